// Tracking controller against the tracker stand-in: permission, version check and start; frame and
// preview events; orientation debounce and start-up lock; model-state properties; the debug frame rate.
// Time is the engine's manual World clock; the tracker's own clock is a variable the test moves.
#include "tracking/native_holistic_controller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/pelm_analytics.hpp"
#include "platform/android/holistic_feed.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/android/permission.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/input.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/screen.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"
#include "tracking/native_holistic_android.hpp"
#include "tracking/native_holistic_stats.hpp"

namespace {

using android::NativeHolisticTracker;
using android::Permission;
using android::TrackerMember;
using engine::DeviceOrientation;
using engine::ScreenOrientation;
using Pelm::NativeHolistic::NativeDisplayOrientation;
using Pelm::NativeHolistic::NativeHolisticAndroid;
using Pelm::NativeHolistic::NativeHolisticController;
using Pelm::NativeHolistic::NativeHolisticStats;
using Pelm::NativeHolistic::NativeStartResult;
using Pelm::NativeHolistic::NativeTrackingFlags;
using Pelm::NativeHolistic::NativeTrackingFrame;

// Ten steps give 0.15625 s and nine give 0.140625 s, which lie on either side of the 0.15 s
// orientation debounce. Changing this value changes the meaning of the step counts written into
// the orientation tests, so those would have to be worked out again.
constexpr double kFrame = 1.0 / 64.0;  // display frame; binary fraction so sums stay exact

// Every frame has a pose; optionally a preview of width x height filled with `fill`.
class TestFeed : public android::HolisticFeed {
public:
    // Off by default, so a test that does not ask for images gets no preview events. It is read on
    // each call, as are the size and the fill, so a change made between two steps applies to the
    // next image made.
    bool preview = false;
    int width = 4;
    int height = 2;
    std::uint8_t fill = 7;

    // Writes just the flags into the raw image and leaves the landmarks alone, since the tests
    // here look at sequences and events and not at positions. Without `preview` the passed
    // PreviewImage is left untouched.
    bool FillFrame(const android::FeedRequest&, std::span<std::byte> image, android::PreviewImage& p) override {
        android::FrameImage::Put<std::uint32_t>(image, android::FrameImage::Flags, android::FrameImage::FlagPoseTracked);
        if (preview) {
            p.present = true;
            p.width = width;
            p.height = height;
            // Differs from the orientation the tracker has at start, which is 1 when no device
            // reading is set. The preview test can therefore tell that PreviewOrientation comes
            // from the image.
            p.orientation = 3;
            // Four bytes per pixel: the default 4 x 2 image takes 32 bytes, an 8 x 2 one 64. The
            // test with a 16-byte preview buffer depends on the first figure.
            p.rgba.assign(static_cast<std::size_t>(width * height * 4), fill);
        }
        return true;
    }
};

// Drives a real controller from two independent clocks. The script is filled before the world is
// made, Make adds the controller, and from then on Step moves World time while trackerClock
// decides whether the tracker has a new frame. Events are collected in two vectors, so a test can
// check how many were raised and in what order.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Application::ResetForTests();
        NativeHolisticTracker::ResetForTests();
        NativeHolisticAndroid::ResetForTests();
        Permission::ResetForTests();
        NativeHolisticStats::ResetForTests();
        PelmAnalytics::ResetForTests();
        // Filled in after the resets, so that none of them can undo it, and before a controller
        // exists, because the controller starts the tracker as soon as it is added.
        auto& script = NativeHolisticTracker::DefaultScript();
        // The lambda reads the member at each call, so a later change to trackerClock is seen
        // without touching the script again.
        script.clock = [this] { return trackerClock; };
        script.feed = &feed;
        world = std::make_unique<engine::World>();
    }
    void TearDown() override {
        // The world goes first, so its components are destroyed while the tracker and permission
        // state they work with is still in place.
        world.reset();
        NativeHolisticAndroid::ResetForTests();
        NativeHolisticTracker::ResetForTests();
        Permission::ResetForTests();
        engine::Application::ResetForTests();
    }

    NativeHolisticController* Make(bool granted = true) {
        // AddComponent already runs the controller's start-up, which is why tests find a start
        // count of 1 with no Step in between. Permission, script and device orientation must
        // therefore be set before that call.
        Permission::SetGranted(Permission::Camera, granted);
        engine::GameObject* go = engine::GameObject::Create("NativeHolisticController");
        NativeHolisticController* c = go->AddComponent<NativeHolisticController>();
        // The listeners are added after start-up, so they record what later steps raise. They
        // capture the fixture, whose vectors outlive the controller because TearDown drops the
        // world first.
        c->FrameUpdated.Add([this](const NativeTrackingFrame& f) { frameEvents.push_back(f.Info.FrameSequence); });
        c->PreviewUpdated.Add([this](engine::Texture2D* t) { previewEvents.push_back(t); });
        return c;
    }
    NativeHolisticTracker* Tracker() { return NativeHolisticTracker::Current(); }
    // One display frame; the tracker's clock moves on by `trackerAdvance`.
    void Step(double dt = kFrame, double trackerAdvance = 0.0) {
        // Moved before the world steps, so the poll inside this frame already sees the new tick.
        // With an advance of 0 the tracker stays in the same tick and offers the same frame again;
        // 1/30 s is one tick at 30 results per second.
        trackerClock += trackerAdvance;
        world->Step(dt);
    }
    // World time passes but trackerClock stands still, so debounce and permission waits can be
    // tested without moving the tracker on to another tick.
    void Steps(int n) {
        for (int i = 0; i < n; ++i) Step();
    }

    engine::LogCapture log;
    TestFeed feed;
    double trackerClock = 0.0;
    std::unique_ptr<engine::World> world;
    std::vector<std::uint64_t> frameEvents;
    std::vector<engine::Texture2D*> previewEvents;
};

// ---- permission, version check, start ----

TEST_F(ControllerTest, GrantedPermissionStartsOnceWithTheModelPath) {
    NativeHolisticController* c = Make(true);
    ASSERT_NE(Tracker(), nullptr);
    EXPECT_EQ(Tracker()->CallCount(TrackerMember::start), 1);
    const android::TrackerStartArgs& args = Tracker()->lastStartArgs();
    const std::filesystem::path expected = std::filesystem::path(engine::Application::streamingAssetsPath()) /
                                           "NativeHolistic" / "holistic_landmarker.task";
    EXPECT_EQ(args.modelPath, expected.string());
    EXPECT_EQ(args.maxInferenceFps, 30);
    EXPECT_EQ(args.previewMaxDimension, 640);
    EXPECT_EQ(args.previewFps, 30);
    EXPECT_TRUE(args.mirrorPreview);
    EXPECT_TRUE(c->IsStarted());
    EXPECT_EQ(c->StartResult(), NativeStartResult::Ok);
    // A second call on a started controller must not reach the tracker: the count stays at 1.
    c->StartTracking();  // already started
    EXPECT_EQ(Tracker()->CallCount(TrackerMember::start), 1);
    EXPECT_EQ(Permission::RequestCount(Permission::Camera), 0);
}

// A refused interface version leaves the same StartResult as a controller that has not started
// yet, InvalidArguments. What tells the two apart is LastError, which is filled here and logged
// once as an error. The tracker object exists, but its start is not called.
TEST_F(ControllerTest, InterfaceVersionMismatchDoesNotStart) {
    NativeHolisticTracker::DefaultScript().abiVersion = 4;
    NativeHolisticController* c = Make(true);
    ASSERT_NE(Tracker(), nullptr);
    EXPECT_EQ(Tracker()->CallCount(TrackerMember::start), 0);
    EXPECT_FALSE(c->IsStarted());
    EXPECT_EQ(c->StartResult(), NativeStartResult::InvalidArguments);
    EXPECT_FALSE(c->LastError().empty());
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 1u);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[NativeHolistic] " + c->LastError()));
    EXPECT_FALSE(c->ModelLoadFailed());
}

TEST_F(ControllerTest, FailedStartCountsAsStartedAndIsLogged) {
    NativeHolisticTracker::DefaultScript().startResult = -3;
    NativeHolisticTracker::DefaultScript().lastError = "model file not found";
    NativeHolisticController* c = Make(true);
    // IsStarted tells that the start call returned, not that it succeeded. The code -3 comes back
    // as ModelMissing and still counts as started, and that pair is what makes ModelLoadFailed
    // true at the end.
    EXPECT_TRUE(c->IsStarted());
    EXPECT_EQ(c->StartResult(), NativeStartResult::ModelMissing);
    EXPECT_EQ(c->LastError(), "model file not found");
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[NativeHolistic] Start returned ModelMissing: model file not found"));
    EXPECT_TRUE(c->ModelLoadFailed());
}

TEST_F(ControllerTest, RefusedPermission) {
    // Set before Make, because the request goes out while the controller is being added: the count
    // is already 1 before the first step.
    Permission::SetAnswer(Permission::Camera, android::PermissionAnswer::Denied);
    NativeHolisticController* c = Make(false);
    EXPECT_EQ(Permission::RequestCount(Permission::Camera), 1);
    // The controller gets a few frames to act on the answer. They also show that the denial is
    // passed to the tracker once and not again in each frame.
    Steps(3);
    EXPECT_EQ(c->StartResult(), NativeStartResult::CameraPermissionDenied);
    EXPECT_EQ(c->LastError(), "Camera permission denied.");
    ASSERT_NE(Tracker(), nullptr);
    EXPECT_EQ(Tracker()->CallCount(TrackerMember::markCameraPermissionDenied), 1);
    EXPECT_EQ(Tracker()->CallCount(TrackerMember::start), 0);
    EXPECT_FALSE(c->IsStarted());
    EXPECT_FALSE(c->ModelLoadFailed());
    // Only a new StartTracking asks again.
    c->StartTracking();
    EXPECT_EQ(Permission::RequestCount(Permission::Camera), 2);
}

TEST_F(ControllerTest, OneRequestWhilePendingThenStartOnGrant) {
    Permission::SetAnswer(Permission::Camera, android::PermissionAnswer::Pending);
    NativeHolisticController* c = Make(false);
    c->StartTracking();
    c->StartTracking();
    Steps(2);
    EXPECT_EQ(Permission::RequestCount(Permission::Camera), 1);
    EXPECT_FALSE(c->IsStarted());
    EXPECT_EQ(c->StartResult(), NativeStartResult::InvalidArguments);  // -1: never started

    // Answer settles the open request, and the controller then gets a few steps to act on it. One
    // start is expected although StartTracking was called twice on top of the controller's own
    // attempt.
    Permission::Answer(Permission::Camera, true);
    Steps(3);
    EXPECT_TRUE(c->IsStarted());
    ASSERT_NE(Tracker(), nullptr);
    EXPECT_EQ(Tracker()->CallCount(TrackerMember::start), 1);
}

TEST_F(ControllerTest, ThrowingTrackerIsLoggedNotPropagated) {
    // An exception differs from a failing return code: start does not return, so IsStarted stays
    // false, whereas the -3 case counts as started. The text must appear at Exception level, and
    // nothing may escape from Make.
    NativeHolisticTracker::DefaultScript().throws[TrackerMember::start] = "camera busy";
    NativeHolisticController* c = Make(true);
    EXPECT_FALSE(c->IsStarted());
    EXPECT_TRUE(log.Contains(engine::LogLevel::Exception, "camera busy"));
}

// ---- frames ----

TEST_F(ControllerTest, FrameEventOncePerNewSequenceAndAfterRestart) {
    NativeHolisticController* c = Make(true);
    Step();  // tracker tick 0: frame 1
    ASSERT_EQ(frameEvents, (std::vector<std::uint64_t>{1}));
    EXPECT_TRUE(NativeHolisticStats::IsFresh());

    // Cleared as a marker. Copying a frame fills it with "MP" again, which proves that the second
    // step copied the frame although it raised no event.
    NativeHolisticStats::FaceSource.clear();
    Step();  // same tick: the same frame is copied again, no event
    EXPECT_EQ(frameEvents.size(), 1u);
    EXPECT_EQ(NativeHolisticStats::FaceSource, "MP");  // the copy happened

    // Stopping must make the controller forget the last sequence. The restarted tracker counts
    // from 1 again, and if the old value were kept, frame 1 would look already seen and its event
    // would be lost.
    c->StopTracking();
    EXPECT_FALSE(c->IsStarted());
    c->StartTracking();
    Step();  // the tracker restarts at frame 1: equal to the last one seen, still an event
    Step(kFrame, 1.0 / 30.0);  // next tick: frame 2
    EXPECT_EQ(frameEvents, (std::vector<std::uint64_t>{1, 1, 2}));
    // Addresses are compared: LatestFrame returns a reference to one lasting object. The truth
    // table further down relies on this when it writes flags through it.
    EXPECT_EQ(&c->LatestFrame(), &c->LatestFrame());
    EXPECT_EQ(c->LatestFrame().Info.FrameSequence, 2u);
}

TEST_F(ControllerTest, AnalyticsSampledInEveryStartedFrame) {
    Permission::SetAnswer(Permission::Camera, android::PermissionAnswer::Pending);
    NativeHolisticController* c = Make(false);
    Steps(2);
    EXPECT_EQ(PelmAnalytics::sampleCount(), 0);
    // The loop that follows is limited by the frame index, so a controller that fails to start
    // makes the checks fail and does not hang the run.
    Permission::Answer(Permission::Camera, true);
    while (!c->IsStarted() && world->frameIndex() < 10) Step();
    // Read after the loop, since the step in which the controller started may already have taken a
    // sample.
    const int before = PelmAnalytics::sampleCount();
    Steps(3);
    EXPECT_EQ(PelmAnalytics::sampleCount(), before + 3);
    EXPECT_EQ(PelmAnalytics::lastController(), c);
}

// ---- preview ----

TEST_F(ControllerTest, PreviewTextureRateAndSizeChange) {
    feed.preview = true;
    NativeHolisticController* c = Make(true);
    EXPECT_STREQ(c->PreviewTransport(), "--");
    // An image made in one step is published in the next, so the event counts in this test run one
    // step behind the feed.
    Step(kFrame);  // frame and preview 1 are made during the frame poll
    ASSERT_TRUE(previewEvents.empty());

    Step(kFrame, 1.0 / 30.0);  // preview 1 is published; preview 2 made
    ASSERT_EQ(previewEvents.size(), 1u);
    engine::Texture2D* first = c->PreviewTexture();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(previewEvents[0], first);
    EXPECT_EQ(first->name, "Native Holistic Camera Preview (CPU fallback)");
    EXPECT_EQ(first->width(), 4);
    EXPECT_EQ(first->height(), 2);
    EXPECT_EQ(first->format(), engine::TextureFormat::RGBA32);
    EXPECT_FALSE(first->isLinear());
    EXPECT_EQ(first->mipmapCount(), 1);
    EXPECT_EQ(first->wrapMode, engine::TextureWrapMode::Clamp);
    EXPECT_EQ(first->filterMode, engine::FilterMode::Bilinear);
    EXPECT_EQ(first->updateCount(), 1u);
    const auto raw = first->GetRawTextureData();
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](std::uint8_t b) { return b == 7; }));
    EXPECT_EQ(c->PreviewOrientation(), NativeDisplayOrientation::LandscapeLeft);
    EXPECT_EQ(c->PreviewFps(), 0.0f);  // no rate from the first image
    EXPECT_STREQ(c->PreviewTransport(), "CPU");

    // The rate comes from World time between two published images, not from the tracker's clock,
    // which would give 30: 1 / 0.033 = 30.303. With no earlier rate to blend with, it is taken
    // whole.
    Step(0.033, 1.0 / 30.0);  // +33 ms
    ASSERT_EQ(previewEvents.size(), 2u);
    EXPECT_EQ(c->PreviewTexture(), first);  // same size: reused
    EXPECT_NEAR(c->PreviewFps(), 30.3030303, 1e-4);

    feed.width = 8;  // the image made now has a new size
    // 1 / 0.05 = 20, so the smoothed value moves to 30.303 - 10.303 x 0.2 = 28.242. The image
    // published here is still 4 wide, as the 8-wide one is made in this same step.
    Step(0.05, 1.0 / 30.0);  // +50 ms: 20 per second, a fifth of the way
    ASSERT_EQ(previewEvents.size(), 3u);
    EXPECT_NEAR(c->PreviewFps(), 30.3030303 + (20.0 - 30.3030303) * 0.2, 1e-4);
    Step(kFrame, 1.0 / 30.0);  // the 8-wide image arrives
    ASSERT_EQ(previewEvents.size(), 4u);
    engine::Texture2D* second = c->PreviewTexture();
    ASSERT_NE(second, nullptr);
    // A size change gives a new texture and destroys the old one, so a user of the preview must
    // take the pointer from the latest event or from PreviewTexture and not keep an earlier one.
    EXPECT_NE(second, first);
    EXPECT_EQ(second->width(), 8);
    EXPECT_EQ(second->name, "Native Holistic Camera Preview (CPU fallback)");
    EXPECT_TRUE(first->destroyed());

    c->StopTracking();
    EXPECT_EQ(c->PreviewTexture(), nullptr);
    EXPECT_TRUE(second->destroyed());
    EXPECT_EQ(c->PreviewFps(), 0.0f);
    EXPECT_STREQ(c->PreviewTransport(), "--");
}

TEST_F(ControllerTest, PreviewLargerThanItsBufferRaisesNothing) {
    feed.preview = true;
    NativeHolisticTracker::DefaultScript().previewBufferCapacity = 16;  // the 4 x 2 image needs 32 bytes
    NativeHolisticController* c = Make(true);
    Step();
    Step(kFrame, 1.0 / 30.0);
    // A third step, because an image is published one step after it is made: the lack of events is
    // then due to the buffer size and not to that delay.
    Step(kFrame, 1.0 / 30.0);
    EXPECT_TRUE(previewEvents.empty());
    EXPECT_EQ(c->PreviewTexture(), nullptr);
    EXPECT_FALSE(frameEvents.empty());  // frames still flow
}

// ---- orientation ----

TEST_F(ControllerTest, FirstDeviceReadingIsTakenAtOnce) {
    engine::Input::SetDeviceOrientation(DeviceOrientation::LandscapeLeft);
    NativeHolisticController* c = Make(true);
    // No Step has run. The first reading is applied during start-up without the debounce, and it
    // is already written into LatestFrame although no display frame has passed.
    EXPECT_EQ(Tracker()->orientation(), 3);
    EXPECT_EQ(c->CurrentOrientation(), NativeDisplayOrientation::LandscapeLeft);
    EXPECT_EQ(c->LatestFrame().Info.Orientation, NativeDisplayOrientation::LandscapeLeft);
}

TEST_F(ControllerTest, DebounceAndStartUpLock) {
    NativeHolisticController* c = Make(true);
    EXPECT_EQ(engine::Screen::orientation(), ScreenOrientation::LandscapeLeft);  // launch layout
    ASSERT_EQ(Tracker()->orientation(), 1);
    // Start-up may have sent an orientation of its own, so later calls are counted from here.
    const int calls = Tracker()->CallCount(TrackerMember::setOrientation);

    // Landscape-right seen for 9 frames (0.140625 s after it was first seen), then back: no change.
    engine::Input::SetDeviceOrientation(DeviceOrientation::LandscapeRight);
    Steps(10);
    engine::Input::SetDeviceOrientation(DeviceOrientation::Portrait);
    // One frame back at the stable orientation drops the waiting candidate. If its time were kept,
    // the second hold below would be taken before its full 0.15 s.
    Step();
    EXPECT_EQ(Tracker()->orientation(), 1);
    EXPECT_EQ(Tracker()->CallCount(TrackerMember::setOrientation), calls);

    // Held: unchanged at 0.140625 s, taken at 0.15625 s (the first frame past 0.15 s).
    engine::Input::SetDeviceOrientation(DeviceOrientation::LandscapeRight);
    Steps(10);
    EXPECT_EQ(Tracker()->orientation(), 1);
    Step();
    EXPECT_EQ(Tracker()->orientation(), 4);
    EXPECT_EQ(Tracker()->CallCount(TrackerMember::setOrientation), calls + 1);
    EXPECT_EQ(c->CurrentOrientation(), NativeDisplayOrientation::LandscapeRight);

    // The display stays in the launch layout until 0.5 s, then follows.
    while (world->clock().unscaledTimeAsDouble() < 0.5 - kFrame / 2) {
        // 22 steps have run by now, 0.34375 s, so this check is made ten times before step 32
        // brings the time to 0.5 s. The half-frame margin in the condition keeps the loop from
        // depending on an exact comparison.
        EXPECT_EQ(engine::Screen::orientation(), ScreenOrientation::LandscapeLeft);
        Step();
    }
    EXPECT_EQ(engine::Screen::orientation(), ScreenOrientation::LandscapeRight);
    EXPECT_EQ(Tracker()->CallCount(TrackerMember::setOrientation), calls + 1);
}

TEST_F(ControllerTest, FlatDeviceKeepsTheStableOrientation) {
    engine::Input::SetDeviceOrientation(DeviceOrientation::LandscapeLeft);
    Make(true);
    // FaceUp does not say which way the display is turned, so it must not become a candidate.
    // Twenty frames are 0.3125 s, about twice the debounce time, which rules out a change that is
    // merely late.
    engine::Input::SetDeviceOrientation(DeviceOrientation::FaceUp);
    Steps(20);
    EXPECT_EQ(Tracker()->orientation(), 3);
}

TEST_F(ControllerTest, PauseIsForwardedAndResumeForcesTheOrientation) {
    Make(true);
    world->Pause(true);
    EXPECT_TRUE(Tracker()->paused());
    const int calls = Tracker()->CallCount(TrackerMember::setOrientation);
    // Resuming sends the orientation again although it has not changed, so the tracker is up to
    // date after a pause.
    world->Pause(false);
    EXPECT_FALSE(Tracker()->paused());
    EXPECT_EQ(Tracker()->CallCount(TrackerMember::setOrientation), calls + 1);
}

TEST(NativeHolisticControllerConversions, OrientationMaps) {
    for (int v : {-1, 0, 1, 5, 7}) {
        EXPECT_EQ(NativeHolisticController::ToNativeOrientation(v), NativeDisplayOrientation::Portrait) << v;
        EXPECT_EQ(NativeHolisticController::ToScreenOrientation(v), ScreenOrientation::Portrait) << v;
    }
    for (int v : {2, 3, 4}) {
        EXPECT_EQ(static_cast<int>(NativeHolisticController::ToNativeOrientation(v)), v);
        EXPECT_EQ(static_cast<int>(NativeHolisticController::ToScreenOrientation(v)), v);
    }
    NativeDisplayOrientation o;
    EXPECT_TRUE(NativeHolisticController::TryToNativeOrientation(1, o));
    EXPECT_EQ(o, NativeDisplayOrientation::Portrait);
    // The Try form reports failure for 5, where ToNativeOrientation gives Portrait, and overwrites
    // the output with 0. Reusing `o`, which still holds Portrait, makes that write visible.
    EXPECT_FALSE(NativeHolisticController::TryToNativeOrientation(5, o));
    EXPECT_EQ(static_cast<int>(o), 0);
}

// ---- model and face-rig state ----

enum class StartState { NotStarted, Ok, ModelMissing, DeniedByTracker };

struct StateCase {
    // Also becomes the suffix of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* name;
    StartState state;
    std::uint32_t flags;
    // ModelLoading, ModelReady, ModelLoadFailed, FaceRigLoading, FaceRigReady, FaceRigFailed
    bool expected[6];
};

constexpr std::uint32_t F(NativeTrackingFlags f) { return static_cast<std::uint32_t>(f); }
constexpr std::uint32_t kReady = F(NativeTrackingFlags::MediaPipeReady);
constexpr std::uint32_t kError = F(NativeTrackingFlags::Error);
constexpr std::uint32_t kRigLoading = F(NativeTrackingFlags::FaceRigLoading);
constexpr std::uint32_t kRigReady = F(NativeTrackingFlags::FaceRigReady);
constexpr std::uint32_t kRigFailed = F(NativeTrackingFlags::FaceRigFailed);

// WithParamInterface is used and not TestWithParam, because ControllerTest already derives from
// ::testing::Test and a second copy of that base would make its members ambiguous.
class ControllerState : public ControllerTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ControllerState, TruthTable) {
    const StateCase& p = GetParam();
    if (p.state == StartState::ModelMissing) NativeHolisticTracker::DefaultScript().startResult = -3;
    if (p.state == StartState::DeniedByTracker) NativeHolisticTracker::DefaultScript().startResult = -7;
    if (p.state == StartState::NotStarted) Permission::SetAnswer(Permission::Camera, android::PermissionAnswer::Pending);
    NativeHolisticController* c = Make(p.state != StartState::NotStarted);
    // Written straight into the controller's own frame, with no step afterwards that could replace
    // it.
    c->LatestFrame().Info.Flags = p.flags;
    const bool got[6] = {c->ModelLoading(),   c->ModelReady(),   c->ModelLoadFailed(),
                         c->FaceRigLoading(), c->FaceRigReady(), c->FaceRigFailed()};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], p.expected[i]) << p.name << " property " << i;
}

// The rows fix the precedence. Before a start nothing is true, whatever the flags say. After one,
// ready beats error, error without ready means failed, and ModelMissing means failed unless the
// ready flag is set. A denied start with no flags is neither loading nor failed. The rig flags are
// judged apart from the model's: a failed rig leaves the model loading, and rig-ready beats
// rig-loading.
INSTANTIATE_TEST_SUITE_P(
    Properties, ControllerState,
    ::testing::Values(
        StateCase{"NotStartedReady", StartState::NotStarted, kReady | kRigReady, {false, false, false, false, false, false}},
        StateCase{"OkLoading", StartState::Ok, 0, {true, false, false, false, false, false}},
        StateCase{"OkReady", StartState::Ok, kReady, {false, true, false, false, false, false}},
        StateCase{"OkError", StartState::Ok, kError, {false, false, true, false, false, false}},
        StateCase{"OkReadyError", StartState::Ok, kReady | kError, {false, true, false, false, false, false}},
        StateCase{"OkRigLoading", StartState::Ok, kReady | kRigLoading, {false, true, false, true, false, false}},
        StateCase{"OkRigFailed", StartState::Ok, kRigFailed, {true, false, false, false, false, true}},
        StateCase{"MissingNothing", StartState::ModelMissing, 0, {false, false, true, false, false, false}},
        StateCase{"MissingRig", StartState::ModelMissing, kReady | kRigLoading | kRigReady,
                  {false, true, false, false, true, false}},
        StateCase{"DeniedNothing", StartState::DeniedByTracker, 0, {false, false, false, false, false, false}},
        StateCase{"DeniedError", StartState::DeniedByTracker, kError, {false, false, true, false, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- debug frame rate ----

struct DebugFpsCase {
    const char* name;
    const char* value;  // null: unset
    bool throws;
    // -1 means the target is left at its default. A positive number is also expected in the log
    // line.
    int expectedTarget;
};

class ControllerDebugFps : public ControllerTest, public ::testing::WithParamInterface<DebugFpsCase> {
protected:
    void TearDown() override {
        // The environment belongs to the whole process. The test leaves "50" in it, which a
        // following case that expects the variable to be unset would otherwise read.
        unsetenv("debug.pelm.fps");
        ControllerTest::TearDown();
    }
};

TEST_P(ControllerDebugFps, ReadOnceAfterThreeSeconds) {
    const DebugFpsCase& p = GetParam();
    if (p.value != nullptr) setenv("debug.pelm.fps", p.value, 1);
    // The case that throws also sets the value 45, so a target still at -1 shows that the
    // exception kept it from being used.
    if (p.throws) NativeHolisticTracker::DefaultScript().throws[TrackerMember::getDebugProp] = "no property service";
    Make(true);
    Step(1.0);
    Step(1.0);
    EXPECT_EQ(NativeHolisticTracker::StaticCallCount(TrackerMember::getDebugProp), 0);
    Step(1.0);  // real time reaches 3 s
    EXPECT_EQ(NativeHolisticTracker::StaticCallCount(TrackerMember::getDebugProp), 1);
    EXPECT_EQ(engine::Application::targetFrameRate(), p.expectedTarget);
    const std::string line = "[NativeHolistic] debug.pelm.fps \u2192 targetFrameRate " + std::to_string(p.expectedTarget);
    // Compares two booleans, so for a refused value it also demands that no line with
    // "targetFrameRate -1" is logged.
    EXPECT_EQ(log.Contains(engine::LogLevel::Info, line), p.expectedTarget > 0);

    // A valid value set after the first read must be ignored. The count stays at 1 even when that
    // read threw or found nothing, so a failed attempt is not repeated.
    setenv("debug.pelm.fps", "50", 1);
    Step(1.0);
    Step(1.0);
    EXPECT_EQ(NativeHolisticTracker::StaticCallCount(TrackerMember::getDebugProp), 1);
    EXPECT_EQ(engine::Application::targetFrameRate(), p.expectedTarget);
}

INSTANTIATE_TEST_SUITE_P(Values, ControllerDebugFps,
                         ::testing::Values(DebugFpsCase{"FortyFive", "45", false, 45},
                                           DebugFpsCase{"Zero", "0", false, -1},
                                           DebugFpsCase{"Negative", "-5", false, -1},
                                           DebugFpsCase{"NotANumber", "x", false, -1},
                                           DebugFpsCase{"Empty", "", false, -1},
                                           DebugFpsCase{"Unset", nullptr, false, -1},
                                           DebugFpsCase{"Throws", "45", true, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
