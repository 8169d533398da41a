// The holistic tracker stand-in: scripted answers, exceptions, frame publication on its clock, the
// header fields it owns, previews, face-rig states and the static members.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/android/holistic_feed.hpp"
#include "platform/android/java.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/engine/log.hpp"

namespace {

using android::FeedRequest;
using android::FrameImage;
using android::JavaException;
using android::NativeHolisticTracker;
using android::PreviewImage;
using android::TrackerMember;

// Writes recognisable values into the feed-owned fields and junk into tracker-owned ones; remembers the
// requests.
class ScriptedFeed : public android::HolisticFeed {
public:
    // Holds one entry per FillFrame call, so its size tells how often the tracker asked for a
    // frame, which can be less often than it was polled.
    std::vector<FeedRequest> requests;
    int restarts = 0;
    bool give = true;
    std::uint32_t flags = FrameImage::FlagPoseTracked | FrameImage::FlagFaceTracked | FrameImage::FlagRunning;
    bool withPreview = false;

    // Logs the request before anything else, so a refused frame is counted too. The values go
    // straight into the tracker's span by byte offset, and the tests read them back at the same
    // offsets.
    bool FillFrame(const FeedRequest& request, std::span<std::byte> image, PreviewImage& preview) override {
        requests.push_back(request);
        if (!give) return false;
        FrameImage::Put<std::uint32_t>(image, FrameImage::Flags, flags);
        FrameImage::Put<std::uint64_t>(image, FrameImage::FrameSequence, 999);  // tracker-owned: replaced
        FrameImage::Put<std::int32_t>(image, FrameImage::CameraWidth, 640);     // feed-owned: kept
        // A landmark is five consecutive floats: x, y, z, visibility and presence. Here visibility
        // 0.9 lands at PoseImage + 12, where a later test looks for it.
        FrameImage::PutLandmark(image, FrameImage::PoseImage, 0, 0.25f, 0.5f, -0.1f, 0.9f, 1.0f);
        FrameImage::Put<float>(image, FrameImage::BlendShapes + 17 * 4, 0.75f);  // JawOpen
        if (withPreview) {
            preview.present = true;
            preview.width = 2;
            preview.height = 2;
            preview.orientation = 3;
            // Two by two pixels at four bytes each make 16. The bytes 10 to 25 are all different,
            // so a shifted or partial copy shows up.
            preview.rgba.assign(16, 0);
            for (int i = 0; i < 16; ++i) preview.rgba[i] = static_cast<std::uint8_t>(10 + i);
        }
        return true;
    }
    void Restart() override { ++restarts; }
};

class TrackerTest : public ::testing::Test {
protected:
    // The default script is static and outlives a test, so it is reset first and the clock and
    // feed are set afterwards. In the other order the reset would drop the feed again.
    void SetUp() override {
        NativeHolisticTracker::ResetForTests();
        // The lambda reads the member on every call, so a test moves time just by assigning `now`.
        // It captures this fixture, which is why TearDown has to reset the script before the
        // fixture is destroyed.
        NativeHolisticTracker::DefaultScript().clock = [this] { return now; };
        NativeHolisticTracker::DefaultScript().feed = &feed;
    }
    void TearDown() override { NativeHolisticTracker::ResetForTests(); }

    // Gives a view of the tracker's buffer without copying it. The span outlives the local handle,
    // so it relies on the tracker keeping the buffer, and a later copyLatestFrame changes what it
    // shows. It also adds to the call count of getFrameBuffer.
    std::span<const std::byte> Buffer(NativeHolisticTracker& t) {
        auto b = t.getFrameBuffer();
        return {b->address(), static_cast<std::size_t>(b->capacity())};
    }
    // Reads one value at a byte offset. T has to match the width and kind stored there, such as
    // uint64 for sequences and int32 for sizes, because the offset carries no type.
    template <class T>
    T Field(NativeHolisticTracker& t, std::size_t offset) {
        return FrameImage::Get<T>(Buffer(t), offset);
    }

    // Starts away from zero so that times taken relative to the tracker differ from raw clock
    // readings: 550 ms after construction must not come out as 100550.
    double now = 100.0;
    ScriptedFeed feed;
};

TEST_F(TrackerTest, ScriptedAnswers) {
    auto& script = NativeHolisticTracker::DefaultScript();
    script.abiVersion = 4;
    script.startResult = -3;
    script.lastError = "model file not found";
    script.cameraAuthorizationStatus = android::CameraAuthorization::NotDetermined;
    NativeHolisticTracker tracker(android::CurrentActivity());

    EXPECT_EQ(tracker.getAbiVersion(), 4);
    EXPECT_EQ(tracker.start("m.task", 30, 640, 30, true), -3);
    EXPECT_FALSE(tracker.running()) << "a failed start leaves the tracker stopped";
    // A failed start gives the same 0 as a tracker that was never started, so the poll result
    // alone does not tell the two apart.
    EXPECT_EQ(tracker.copyLatestFrame(), 0);
    EXPECT_EQ(tracker.getLastError(), std::optional<std::string>("model file not found"));
    // The literal also pins the number behind NotDetermined, which was scripted above.
    EXPECT_EQ(tracker.getCameraAuthorizationStatus(), 0);
    // From here the denial takes precedence over the scripted NotDetermined status.
    tracker.markCameraPermissionDenied();
    EXPECT_EQ(tracker.getCameraAuthorizationStatus(), android::CameraAuthorization::Denied);

    // The default script is changed between the two constructions, and the second tracker answers
    // with the change.
    script.lastError.reset();
    NativeHolisticTracker second(android::CurrentActivity());
    EXPECT_EQ(second.getLastError(), std::nullopt) << "a null Java string";
    EXPECT_EQ(NativeHolisticTracker::ConstructionCount(), 2);
    // Current follows the latest successful construction, even though the first tracker is still
    // alive.
    EXPECT_EQ(NativeHolisticTracker::Current(), &second);
}

TEST_F(TrackerTest, ScriptedExceptionsCarryTheirMessage) {
    NativeHolisticTracker tracker(android::CurrentActivity());
    struct Case {
        TrackerMember member;
        std::function<void()> call;
    };
    // None of these calls needs a running tracker: start itself throws here, so the members after
    // it are called on a stopped one.
    const std::vector<Case> cases = {
        {TrackerMember::getAbiVersion, [&] { tracker.getAbiVersion(); }},
        {TrackerMember::start, [&] { tracker.start("m", 30, 640, 30, true); }},
        {TrackerMember::getFrameBuffer, [&] { tracker.getFrameBuffer(); }},
        {TrackerMember::copyLatestFrame, [&] { tracker.copyLatestFrame(); }},
        {TrackerMember::getConfigSummary, [&] { tracker.getConfigSummary(); }},
        {TrackerMember::setOrientation, [&] { tracker.setOrientation(3); }},
        {TrackerMember::copyPreview, [&] { tracker.copyPreview(1); }},
    };
    for (const Case& c : cases) {
        // Assigning the whole collection drops the previous case's entry, so just the member under
        // test throws.
        tracker.script().throws = {{c.member, "java.lang.IllegalStateException: boom"}};
        try {
            c.call();
            // Reached only if the call returned normally. It records a failure and lets the loop
            // go on to the next member.
            ADD_FAILURE() << "member " << static_cast<int>(c.member) << " did not throw";
        } catch (const JavaException& e) {
            EXPECT_STREQ(e.what(), "java.lang.IllegalStateException: boom");
        }
        EXPECT_EQ(tracker.CallCount(c.member), 1) << "the call is counted even when it throws";
    }

    // There is no instance to script yet, so an exception for the constructor has to be set on the
    // default script.
    NativeHolisticTracker::DefaultScript().throws = {{TrackerMember::Constructor, "no camera service"}};
    EXPECT_THROW(NativeHolisticTracker{android::CurrentActivity()}, JavaException);
    // Attempts are counted, not successes: the first tracker and the one that threw make 2.
    EXPECT_EQ(NativeHolisticTracker::ConstructionCount(), 2);
    EXPECT_EQ(NativeHolisticTracker::Current(), &tracker) << "a failed construction leaves no tracker";
}

TEST_F(TrackerTest, FramesFollowTheClockAtTheStartRate) {
    NativeHolisticTracker tracker(android::CurrentActivity());
    EXPECT_EQ(tracker.copyLatestFrame(), 0) << "not started";
    ASSERT_EQ(tracker.start("m", 20, 640, 30, true), 0);
    const double start = now;

    // Poll times (seconds after start) and the frame sequence each poll should leave in the buffer.
    struct Poll {
        double at;
        // Counts the frames made in this run, not the ticks that passed, so a skipped tick leaves
        // no gap.
        std::uint64_t sequence;
        // Running total of requests, which stays put when a poll falls into a tick already served.
        std::size_t feedRequests;
    };
    // At 20 frames per second the tick is elapsed time times 20, rounded down: 0.52 s gives 10.4,
    // so tick 10. The boundaries need some tolerance, because 100.05 - 100 in doubles falls just
    // short of 0.05 and must still count as tick 1.
    const std::vector<Poll> polls = {
        {0.0, 1, 1},    // tick 0
        {0.01, 1, 1},   // same tick: the same frame again, no new request
        {0.05, 2, 2},   // tick 1 (1/20 s)
        {0.52, 3, 3},   // ticks 2-10 passed: only the newest (10) is made
        {0.55, 4, 4},   // tick 11
    };
    for (const Poll& p : polls) {
        now = start + p.at;
        // The result is 1 for a repeated frame as well, so a caller has to compare sequences to
        // learn whether anything is new.
        ASSERT_EQ(tracker.copyLatestFrame(), 1) << p.at;
        EXPECT_EQ(Field<std::uint64_t>(tracker, FrameImage::FrameSequence), p.sequence) << p.at;
        // The pose, hand and face sequences move along with the frame sequence, although this feed
        // supplies no hand data.
        EXPECT_EQ(Field<std::uint64_t>(tracker, FrameImage::PoseSequence), p.sequence) << p.at;
        EXPECT_EQ(Field<std::uint64_t>(tracker, FrameImage::HandSequence), p.sequence) << p.at;
        EXPECT_EQ(Field<std::uint64_t>(tracker, FrameImage::FaceSequence), p.sequence) << p.at;
        EXPECT_EQ(feed.requests.size(), p.feedRequests) << p.at;
    }
    ASSERT_EQ(feed.requests.size(), 4u);
    // The feed is given the time of the tick, not of the poll. The poll at 0.52 s therefore asked
    // for 0.5 s, and both values count from the start of the run.
    EXPECT_DOUBLE_EQ(feed.requests[3].captureTimeSeconds, 11.0 / 20.0);
    EXPECT_DOUBLE_EQ(feed.requests[2].captureTimeSeconds, 10.0 / 20.0);
    EXPECT_EQ(feed.requests[0].rate, 20.0);
    // Capture time in ms since construction (the constructor read the clock at `start`): tick 11 = 550 ms.
    EXPECT_EQ(Field<std::int64_t>(tracker, FrameImage::FrameTimestampMs), 550);
    EXPECT_EQ(Field<std::int64_t>(tracker, FrameImage::FaceTimestampMs), 550);

    // Paused: no new frames, the buffer still holds the last one and says so.
    tracker.setPaused(true);
    // Two seconds is tick 40 at this rate, so a frame would be due if the tracker were not paused.
    now = start + 2.0;
    ASSERT_EQ(tracker.copyLatestFrame(), 1);
    EXPECT_EQ(Field<std::uint64_t>(tracker, FrameImage::FrameSequence), 4u);
    EXPECT_TRUE(Field<std::uint32_t>(tracker, FrameImage::Flags) & FrameImage::FlagPaused);
    tracker.setPaused(false);

    tracker.stop();
    EXPECT_EQ(tracker.copyLatestFrame(), 0);
    ASSERT_EQ(tracker.start("m", 20, 640, 30, true), 0);
    // Each start restarts the feed, the first one included, hence 2.
    EXPECT_EQ(feed.restarts, 2);
    // The clock has not moved since the second start, yet a frame is ready: ticks count from the
    // new start, and tick 0 is due at once.
    ASSERT_EQ(tracker.copyLatestFrame(), 1);
    EXPECT_EQ(Field<std::uint64_t>(tracker, FrameImage::FrameSequence), 1u) << "a new run counts from 1";
}

TEST_F(TrackerTest, TrackerOwnedFieldsAreStampedFeedFieldsKept) {
    NativeHolisticTracker tracker(android::CurrentActivity());
    ASSERT_EQ(tracker.start("m", 30, 640, 30, true), 0);
    // Set before the first poll, because the request made during that poll carries the
    // orientation.
    tracker.setOrientation(3);
    ASSERT_EQ(tracker.copyLatestFrame(), 1);

    EXPECT_EQ(feed.requests.at(0).orientation, 3);
    EXPECT_TRUE(feed.requests.at(0).mirror);
    EXPECT_EQ(Field<std::uint32_t>(tracker, FrameImage::AbiVersion), 5u);
    // The feed wrote 999 here, so a 1 shows that the tracker stamps its own fields after the feed
    // has run.
    EXPECT_EQ(Field<std::uint64_t>(tracker, FrameImage::FrameSequence), 1u);
    EXPECT_EQ(Field<std::int32_t>(tracker, FrameImage::Orientation), 3);
    // The feed writes neither count. It flags the pose as tracked and no hand, which goes with 33
    // points for the pose and 0 for the left hand.
    EXPECT_EQ(Field<std::int32_t>(tracker, FrameImage::PoseCount), 33);
    EXPECT_EQ(Field<std::int32_t>(tracker, FrameImage::LeftHandCount), 0);
    EXPECT_EQ(Field<float>(tracker, FrameImage::PoseFps), 30.0f);
    EXPECT_EQ(Field<float>(tracker, FrameImage::FaceFps), 30.0f);
    EXPECT_EQ(Field<std::int32_t>(tracker, FrameImage::CameraWidth), 640);
    EXPECT_EQ(Field<float>(tracker, FrameImage::PoseImage), 0.25f);
    EXPECT_EQ(Field<float>(tracker, FrameImage::PoseImage + 12), 0.9f);
    EXPECT_EQ(Field<float>(tracker, FrameImage::BlendShapes + 17 * 4), 0.75f);
    // The pose and face tracking bits come from the feed, and the others describe the tracker's
    // own state. Comparing for equality also catches a bit that should be clear.
    const std::uint32_t want = FrameImage::FlagRunning | FrameImage::FlagCameraFrame | FrameImage::FlagFaceSupported |
                               FrameImage::FlagMediaPipeReady | FrameImage::FlagPoseTracked |
                               FrameImage::FlagFaceTracked;
    EXPECT_EQ(Field<std::uint32_t>(tracker, FrameImage::Flags), want);
}

TEST_F(TrackerTest, WithoutFeedFramesCarryOnlyStatus) {
    NativeHolisticTracker::DefaultScript().feed = nullptr;
    NativeHolisticTracker tracker(android::CurrentActivity());
    ASSERT_EQ(tracker.start("m", 30, 640, 30, true), 0);
    ASSERT_EQ(tracker.copyLatestFrame(), 1);
    EXPECT_EQ(Field<std::uint32_t>(tracker, FrameImage::Flags) & FrameImage::FeedFlags, 0u);
    EXPECT_EQ(Field<std::uint64_t>(tracker, FrameImage::PoseSequence), 1u) << "sequences advance all the same";
}

TEST_F(TrackerTest, ModelLoadingAndFaceRigStates) {
    auto& script = NativeHolisticTracker::DefaultScript();
    script.modelLoadSeconds = 1.0;
    script.faceRigLoadSeconds = 0.5;
    NativeHolisticTracker tracker(android::CurrentActivity());
    // At 10 frames per second the steps at 0.0, 0.6 and 1.0 s fall into different ticks, so each
    // poll makes a new frame with fresh flags.
    ASSERT_EQ(tracker.start("m", 10, 640, 30, true), 0);
    const double start = now;
    tracker.setFaceRigEnabled(true);

    struct Step {
        double at;
        bool ready;
        std::uint32_t rigBits;
    };
    // Masks out the four rig bits so they can be compared as one value. That way a stale Loading
    // bit next to Ready fails the test.
    constexpr std::uint32_t kRigBits = FrameImage::FlagFaceRigLoading | FrameImage::FlagFaceRigReady |
                                       FrameImage::FlagFaceRigFailed | FrameImage::FlagFaceFromFaceRig;
    const std::vector<Step> steps = {
        {0.0, false, FrameImage::FlagFaceRigLoading},
        {0.6, false, FrameImage::FlagFaceRigReady},  // no face in an unready frame: no FaceFromFaceRig
        {1.0, true, FrameImage::FlagFaceRigReady | FrameImage::FlagFaceFromFaceRig},
    };
    for (const Step& s : steps) {
        now = start + s.at;
        ASSERT_EQ(tracker.copyLatestFrame(), 1);
        const auto flags = Field<std::uint32_t>(tracker, FrameImage::Flags);
        EXPECT_EQ((flags & FrameImage::FlagMediaPipeReady) != 0, s.ready) << s.at;
        EXPECT_EQ((flags & FrameImage::FlagPoseTracked) != 0, s.ready) << "the feed is asked only when ready";
        EXPECT_EQ(flags & kRigBits, s.rigBits) << s.at;
    }
    // Three frames were made but the feed was asked once, at 1.0 s, when the model had just become
    // ready. A load time that has exactly elapsed counts as done.
    EXPECT_EQ(feed.requests.size(), 1u);

    // Changed on the live tracker after the rig had loaded. The next poll reports Failed in place
    // of Ready, and FaceFromFaceRig goes off with it.
    tracker.script().faceRigFails = true;
    now = start + 1.1;
    ASSERT_EQ(tracker.copyLatestFrame(), 1);
    EXPECT_EQ(Field<std::uint32_t>(tracker, FrameImage::Flags) & kRigBits, FrameImage::FlagFaceRigFailed);
}

TEST_F(TrackerTest, PreviewDescriptionAndCopy) {
    feed.withPreview = true;
    NativeHolisticTracker tracker(android::CurrentActivity());
    ASSERT_EQ(tracker.start("m", 30, 640, 30, true), 0);
    EXPECT_EQ(tracker.getPreviewInfo(), 0) << "no preview yet";
    ASSERT_EQ(tracker.copyLatestFrame(), 1);
    ASSERT_EQ(tracker.getPreviewInfo(), 1);
    EXPECT_EQ(Field<std::uint64_t>(tracker, FrameImage::PreviewSequence), 1u);
    EXPECT_EQ(Field<std::int32_t>(tracker, FrameImage::PreviewWidthBlock), 2);
    EXPECT_EQ(Field<std::int32_t>(tracker, FrameImage::PreviewHeightBlock), 2);
    EXPECT_EQ(Field<std::int32_t>(tracker, FrameImage::PreviewByteCount), 16);
    EXPECT_EQ(Field<std::int32_t>(tracker, FrameImage::PreviewOrientation), 3);
    EXPECT_EQ(Field<std::int32_t>(tracker, FrameImage::PreviewWidth), 2) << "the header reports the preview size";
    EXPECT_TRUE(Field<std::uint32_t>(tracker, FrameImage::Flags) & FrameImage::FlagPreviewReady);

    // The caller names the sequence it wants. Any mismatch gives 0, and a match gives the image's
    // byte count.
    EXPECT_EQ(tracker.copyPreview(2), 0) << "not the newest sequence";
    ASSERT_EQ(tracker.copyPreview(1), 16);
    auto preview = tracker.getPreviewBuffer();
    // The capacity follows from the 640 passed to start, as a square RGBA image, and not from the
    // 2x2 preview that fills just its first 16 bytes.
    EXPECT_EQ(preview->capacity(), 640 * 640 * 4);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(static_cast<int>(preview->address()[i]), 10 + i);

    // A buffer smaller than the image: only what fits is written, the full count is still reported.
    tracker.script().previewBufferCapacity = 8;
    // Starting again while running is allowed and picks up the new capacity. The sequence begins
    // at 1 again, which is why copyPreview(1) matches below.
    ASSERT_EQ(tracker.start("m", 30, 640, 30, true), 0);
    ASSERT_EQ(tracker.copyLatestFrame(), 1);
    EXPECT_EQ(tracker.getPreviewBuffer()->capacity(), 8);
    // The result is the size of the image, so it can exceed the buffer. A caller must take the
    // smaller of the two before reading.
    EXPECT_EQ(tracker.copyPreview(1), 16);
}

TEST_F(TrackerTest, ConfigSummaryIsSemicolonSeparatedKeyValueItems) {
    NativeHolisticTracker tracker(android::CurrentActivity());
    ASSERT_EQ(tracker.start("/assets/NativeHolistic/holistic_landmarker.task", 30, 640, 24, true), 0);
    const std::string summary = tracker.getConfigSummary().value();

    std::map<std::string, std::string> items;
    std::size_t begin = 0;
    // Using <= makes a trailing semicolon visible: "a=1;" has size 4, so a last pass at 4 finds an
    // empty item and fails. Without one, the final step goes to size + 1 and the loop ends.
    while (begin <= summary.size()) {
        // find gives npos for the last item, and the minimum turns that into the end of the
        // string.
        const std::size_t end = std::min(summary.find(';', begin), summary.size());
        const std::string item = summary.substr(begin, end - begin);
        const std::size_t eq = item.find('=');
        ASSERT_NE(eq, std::string::npos) << item;
        ASSERT_GT(eq, 0u) << item;
        // A second equals sign would make the split ambiguous, so values may not contain one
        // either.
        ASSERT_EQ(item.find('=', eq + 1), std::string::npos) << item;
        EXPECT_TRUE(items.emplace(item.substr(0, eq), item.substr(eq + 1)).second) << "duplicate key in " << summary;
        begin = end + 1;
    }
    EXPECT_EQ(items["model"], "/assets/NativeHolistic/holistic_landmarker.task");
    // The rate passed for previews, 24, differs from the camera's 30, so swapped arguments would
    // be noticed.
    EXPECT_EQ(items["previewFps"], "24");
    EXPECT_EQ(items["mirror"], "true");

    tracker.script().configSummaryNull = true;
    EXPECT_EQ(tracker.getConfigSummary(), std::nullopt);
}

TEST_F(TrackerTest, StaticMembers) {
    // The property is looked up as an environment variable of the same name, so an inherited value
    // has to be removed before the unset case is checked.
    const char* name = "debug.pelm.fps";
    ::unsetenv(name);
    EXPECT_EQ(NativeHolisticTracker::getDebugProp(name), std::nullopt);
    ::setenv(name, "45", 1);
    EXPECT_EQ(NativeHolisticTracker::getDebugProp(name), std::optional<std::string>("45"));
    ::unsetenv(name);

    EXPECT_TRUE(NativeHolisticTracker::acquireMulticastLock(android::CurrentActivity()));
    // Static members have no instance script and answer from the default one, as it is at the time
    // of the call.
    NativeHolisticTracker::DefaultScript().multicastLockResult = false;
    EXPECT_FALSE(NativeHolisticTracker::acquireMulticastLock(android::CurrentActivity()));

    {
        engine::LogCapture capture;
        NativeHolisticTracker::openAppSettings(android::CurrentActivity());
        EXPECT_EQ(capture.Count(engine::LogLevel::Info), 1u);
    }
    NativeHolisticTracker::DefaultScript().throws = {{TrackerMember::getDebugProp, "denied"},
                                                     {TrackerMember::openAppSettings, "no activity"}};
    EXPECT_THROW(NativeHolisticTracker::getDebugProp(name), JavaException);
    EXPECT_THROW(NativeHolisticTracker::openAppSettings(android::CurrentActivity()), JavaException);
    // Two calls that returned and one that threw: static calls are also counted before the
    // exception.
    EXPECT_EQ(NativeHolisticTracker::StaticCallCount(TrackerMember::getDebugProp), 3);
    EXPECT_EQ(NativeHolisticTracker::StaticCallCount(TrackerMember::openAppSettings), 2);
}

}  // namespace
