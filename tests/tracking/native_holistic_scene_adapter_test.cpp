// Frame adapter: acceptance by sequence, upright rotation, settle window, aspect, face points and weights,
// head rotation, and the two submit paths (resampled on Android, direct elsewhere). Frames are handed to
// OnNativeFrame by hand; what reaches the router is read from its raw-frame event, before any mirroring.
#include "tracking/native_holistic_scene_adapter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "halfbody/native_face_pose_driver.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/android/permission.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"
#include "tracking/native_holistic_android.hpp"
#include "tracking/native_holistic_controller.hpp"
#include "tracking/native_tracking_frame.hpp"

namespace {

using Pelm::NativeHolistic::NativeHolisticController;
using Pelm::NativeHolistic::NativeTrackingFlags;
using Pelm::NativeHolistic::NativeTrackingFrame;
using Tolvane::HolisticFrame;
using Tolvane::MediaPipeInputSourceController;
using Tolvane::NativeFacePoseDriver;
using Tolvane::NativeHolisticSceneAdapter;
using engine::Quaternion;

// A binary fraction, so that step counts give exact times: 25 steps are 0.390625 s and 26 are
// 0.40625 s, on either side of the 0.4 s settle window.
constexpr double kFrame = 1.0 / 64.0;

constexpr std::uint32_t Bits(std::initializer_list<NativeTrackingFlags> flags) {
    std::uint32_t b = 0;
    for (NativeTrackingFlags f : flags) b |= static_cast<std::uint32_t>(f);
    return b;
}
// Enough for each part of a frame to be carried. FaceFromFaceRig is left out, so tests of that
// flag have to add it themselves.
constexpr std::uint32_t kEverything =
    Bits({NativeTrackingFlags::PoseTracked, NativeTrackingFlags::LeftHandTracked, NativeTrackingFlags::RightHandTracked,
          NativeTrackingFlags::MediaPipeFaceLandmarks, NativeTrackingFlags::FaceSupported,
          NativeTrackingFlags::FaceTracked});

// What the router saw of one submitted frame.
struct Seen {
    std::uint32_t sequence;
    std::int64_t timestamp;
    float yAspect;
    bool faceFromFaceRig;
    // Copies, not spans: the submitted arrays can be written to by other listeners and belong to
    // the sender. An empty vector means that the part was absent from the frame.
    std::vector<float> pose, poseWorld, face, leftHand, rightHand, blend;
    bool hasTransform;
};

// Feeds the adapter by hand and records what the router announces. SetUp puts router, controller,
// driver and adapter on one object and activates the adapter; a test then edits `frame`, calls
// Push and reads `seen`. On the direct path the result is there when Push returns, while on the
// Android path it takes a Step.
class AdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Application::ResetForTests();
        engine::Application::SetPlatform(engine::RuntimePlatform::LinuxPlayer);  // direct path unless a test says
        android::NativeHolisticTracker::ResetForTests();
        Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
        android::Permission::ResetForTests();
        // The controller never starts here: frames are handed to the adapter by the test.
        android::Permission::SetAnswer(android::Permission::Camera, android::PermissionAnswer::Pending);
        world = std::make_unique<engine::World>();
        engine::GameObject* go = engine::GameObject::Create("MediaPipeInput");
        // All four components share one object, so on activation the adapter finds this controller
        // and this driver there and does not add its own.
        router = go->AddComponent<MediaPipeInputSourceController>();
        controller = go->AddComponent<NativeHolisticController>();
        driver = go->AddComponent<NativeFacePoseDriver>();
        adapter = go->AddComponent<NativeHolisticSceneAdapter>();
        // The event is static and outlives the fixture, so the token has to be kept for removing
        // the listener, which captures `this`.
        token = MediaPipeInputSourceController::RawFrameReceived().Add([this](HolisticFrame& f, bool) {
            auto copy = [](std::span<float> s) { return std::vector<float>(s.begin(), s.end()); };
            seen.push_back({f.sequence, f.timestampMicroseconds, f.yAspect, f.faceFromFaceRig, copy(f.pose),
                            copy(f.poseWorld), copy(f.face), copy(f.leftHand), copy(f.rightHand),
                            copy(f.faceBlendShapes), !f.faceTransform.empty()});
        });
        // Activated once here. Tests that want a fresh start must call Deactivate first, since
        // activating an active adapter does nothing.
        adapter->Activate(router);
        FillFrame(0.2f, 0.3f);
    }
    void TearDown() override {
        // Removed before the world and the fixture go, so that no later frame can call into a
        // destroyed test.
        MediaPipeInputSourceController::RawFrameReceived().Remove(token);
        world.reset();
        Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
        android::Permission::ResetForTests();
        engine::Application::ResetForTests();
    }

    // Every image landmark at (x, y, z = 0.5), world landmarks at (1, 2, 3), visibility 0.9; all parts
    // tracked, orientation Portrait, weights 0.25.
    void FillFrame(float x, float y) {
        auto set = [](auto& block, float lx, float ly, float lz) {
            for (auto& p : block) p = {lx, ly, lz, 0.9f, 1.0f};
        };
        set(frame.PoseImage, x, y, 0.5f);
        set(frame.PoseWorld, 1.0f, 2.0f, 3.0f);
        set(frame.LeftHandImage, x, y, 0.5f);
        set(frame.RightHandImage, x, y, 0.5f);
        set(frame.FaceArmImage, x, y, 0.5f);
        frame.FaceBlendShapes.fill(0.25f);
        // The identity matrix, which gives a valid head rotation of zero. A test that needs the
        // rotation to be absent has to spoil it or clear the face flag.
        frame.FaceTransform = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        frame.Info.Flags = kEverything;
        // The full landmark counts. One fewer makes the adapter leave out the whole part, as the
        // 32 and 20 landmark rows further down show.
        frame.Info.PoseCount = 33;
        frame.Info.LeftHandCount = 21;
        frame.Info.RightHandCount = 21;
        frame.Info.Orientation = Pelm::NativeHolistic::NativeDisplayOrientation::Portrait;
    }
    // Hands the frame over with all three sequences (and the frame sequence) at `seq`.
    void Push(std::uint64_t seq, std::int64_t timestampMs = 0) { Push(seq, seq, seq, timestampMs); }
    void Push(std::uint64_t pose, std::uint64_t hand, std::uint64_t face, std::int64_t timestampMs = 0) {
        // The frame sequence is the highest of the three, so Push(4, 5, 3) gives 5.
        frame.Info.FrameSequence = std::max({pose, hand, face});
        frame.Info.PoseSequence = pose;
        frame.Info.HandSequence = hand;
        frame.Info.FaceSequence = face;
        frame.Info.FrameTimestampMs = timestampMs;
        // The same `frame` object is passed each time, so edits stay in force for later pushes
        // until FillFrame or the test undoes them. FillFrame does not touch the preview size.
        adapter->OnNativeFrame(&frame);
    }
    void SetOrientation(int o) { frame.Info.Orientation = static_cast<Pelm::NativeHolistic::NativeDisplayOrientation>(o); }
    // Moves the clock for the settle window and the warning interval, and runs the adapter's
    // update, which is what submits frames on the Android path.
    void Step(int n = 1) {
        for (int i = 0; i < n; ++i) world->Step(kFrame);
    }

    engine::LogCapture log;
    std::unique_ptr<engine::World> world;
    MediaPipeInputSourceController* router = nullptr;
    NativeHolisticController* controller = nullptr;
    NativeFacePoseDriver* driver = nullptr;
    NativeHolisticSceneAdapter* adapter = nullptr;
    engine::EventToken token;
    NativeTrackingFrame frame;
    std::vector<Seen> seen;
};

// ---- acceptance ----

TEST_F(AdapterTest, AcceptsOnlyWhenAllThreeSequencesAdvanced) {
    struct Row {
        std::uint64_t pose, hand, face;
        bool accepted;
    };
    // The rows build on one another, so their order matters: each is judged against the sequences
    // taken from the rows before it. A frame passes when pose, hand and face have all moved on,
    // which keeps a frame with one stale part from being submitted.
    const Row rows[] = {
        {0, 1, 1, false},  // no pose result yet
        {1, 1, 1, true},
        {2, 2, 1, false},  // face did not advance
        {3, 3, 1, false},  // ... and still has not
        {4, 4, 2, true},
        {4, 5, 3, false},  // pose did not advance
        {5, 6, 4, true},
        {6, 6, 5, false},  // hands did not advance
    };
    for (const Row& r : rows) {
        const std::size_t before = seen.size();
        Push(r.pose, r.hand, r.face);
        EXPECT_EQ(seen.size() - before, r.accepted ? 1u : 0u) << r.pose << "/" << r.hand << "/" << r.face;
    }
    // Activation forgets the last sequences.
    adapter->Deactivate();
    adapter->Activate(router);
    const std::size_t before = seen.size();
    // The same numbers as the last, rejected row. Hands at 6 had not advanced then; they are
    // accepted now because activation starts from an empty memory.
    Push(6, 6, 5);
    EXPECT_EQ(seen.size(), before + 1);
}

TEST_F(AdapterTest, DroppedWithoutARouterOrAFrame) {
    // The Deactivate is needed: Activate on an active adapter returns without doing anything, and
    // the router from SetUp would stay in use.
    adapter->Deactivate();
    adapter->Activate(nullptr);
    Push(1);
    adapter->OnNativeFrame(nullptr);
    EXPECT_TRUE(seen.empty());
}

// ---- geometry ----

TEST(NativeHolisticSceneAdapterUpright, RotationTable) {
    // The upright mapping behind the rows: 3 gives (y, 1 - x), 4 gives (1 - y, x), 2 gives (1 - x,
    // 1 - y), and other values leave the point as it is. With (0.2, 0.3) the four possible results
    // 0.2, 0.3, 0.7 and 0.8 all differ, so a swapped axis or a missing flip shows up.
    struct Row {
        int orientation;
        float x, y;
    };
    // (0.2, 0.3) in each orientation, worked out by hand from the upright mapping.
    const Row rows[] = {{3, 0.3f, 0.8f}, {4, 0.7f, 0.2f}, {2, 0.8f, 0.7f}, {1, 0.2f, 0.3f}, {0, 0.2f, 0.3f}, {7, 0.2f, 0.3f}};
    for (const Row& r : rows) {
        // Outside the expected range, so an output that is not written fails the check.
        float x = -1, y = -1;
        NativeHolisticSceneAdapter::DecodeToUprightRaw(0.2f, 0.3f, r.orientation, x, y);
        EXPECT_FLOAT_EQ(x, r.x) << r.orientation;
        EXPECT_FLOAT_EQ(y, r.y) << r.orientation;
    }
}

TEST_F(AdapterTest, ImageLandmarksAreRotatedUprightWorldOnesAreNot) {
    SetOrientation(3);
    Push(1);
    ASSERT_EQ(seen.size(), 1u);
    const Seen& s = seen[0];
    // 33 landmarks with four values each: x, y, z and visibility. The last visibility is therefore
    // at 32 x 4 + 3 = 131.
    ASSERT_EQ(s.pose.size(), 132u);
    EXPECT_FLOAT_EQ(s.pose[0], 0.3f);
    EXPECT_FLOAT_EQ(s.pose[1], 0.8f);
    EXPECT_FLOAT_EQ(s.pose[2], 0.5f);
    EXPECT_FLOAT_EQ(s.pose[3], 0.9f);  // visibility
    EXPECT_FLOAT_EQ(s.pose[131], 0.9f);
    EXPECT_EQ(s.poseWorld[0], 1.0f);
    EXPECT_EQ(s.poseWorld[1], 2.0f);
    EXPECT_EQ(s.poseWorld[2], 3.0f);
    EXPECT_FLOAT_EQ(s.poseWorld[3], 0.9f);
    // 21 landmarks with three values each; hands carry no visibility. Index 60 is x of the last
    // landmark and index 61 its y.
    ASSERT_EQ(s.leftHand.size(), 63u);
    ASSERT_EQ(s.rightHand.size(), 63u);
    EXPECT_FLOAT_EQ(s.leftHand[60], 0.3f);
    EXPECT_FLOAT_EQ(s.rightHand[61], 0.8f);
    // The face transform is not handed to the router. The head rotation derived from it goes to
    // the face pose driver.
    EXPECT_FALSE(s.hasTransform);
}

TEST_F(AdapterTest, SparseFaceHoldsOnlyTheFourPoints) {
    frame.FaceArmImage[0] = {0.1f, 0.2f, 0.3f, 1, 1};
    frame.FaceArmImage[1] = {0.4f, 0.5f, 0.6f, 1, 1};
    frame.FaceArmImage[2] = {0.7f, 0.8f, 0.9f, 1, 1};
    frame.FaceArmImage[3] = {0.15f, 0.25f, 0.35f, 1, 1};
    Push(1);
    ASSERT_EQ(seen.size(), 1u);
    const std::vector<float>& f = seen[0].face;
    // 468 points with three values each. The array keeps its full size although just four points
    // are filled, so a reader can index it by face point number.
    ASSERT_EQ(f.size(), 1404u);
    const float expected[4][3] = {{0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {0.7f, 0.8f, 0.9f}, {0.15f, 0.25f, 0.35f}};
    const int points[4] = {13, 14, 133, 362};
    // Four points with three coordinates make 12. The count works because none of the coordinates
    // given above is zero; a test value of 0 would break it.
    int nonZero = 0;
    for (float v : f) nonZero += v != 0.0f;
    EXPECT_EQ(nonZero, 12);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(f[points[i] * 3 + k], expected[i][k]) << i << "," << k;
}

// The router's listeners may write into the submitted arrays; what one wrote into the face array must
// not reach the next frame, on either submit path.
TEST_F(AdapterTest, WritesIntoTheSubmittedFaceDoNotLinger) {
    for (const engine::RuntimePlatform platform : {engine::RuntimePlatform::LinuxPlayer, engine::RuntimePlatform::Android}) {
        engine::Application::SetPlatform(platform);
        // The new activation clears the remembered sequences, so that numbering can start from 1
        // again for the second platform.
        adapter->Deactivate();
        adapter->Activate(router);
        seen.clear();
        // Added after the fixture's own listener, so `seen` holds the array as it was before this
        // write. A non-zero value beyond the 12 expected ones must then have come from an earlier
        // frame.
        const engine::EventToken writer = MediaPipeInputSourceController::RawFrameReceived().Add([](HolisticFrame& f, bool) {
            // Point 200 is not one of the four filled points, so a 9 left behind raises the count
            // of non-zero values from 12 to 15.
            for (std::size_t i = 200 * 3; i < 201 * 3 && i < f.face.size(); ++i) f.face[i] = 9.0f;
        });
        for (std::uint64_t seq = 1; seq <= 3; ++seq) {
            Push(seq, static_cast<std::int64_t>(seq) * 33);
            Step();
        }
        MediaPipeInputSourceController::RawFrameReceived().Remove(writer);
        // One frame would prove nothing, since the write has to happen before a later frame can
        // show it.
        ASSERT_GE(seen.size(), 2u) << static_cast<int>(platform);
        for (const Seen& s : seen) {
            ASSERT_EQ(s.face.size(), 1404u);
            int nonZero = 0;
            for (float v : s.face) nonZero += v != 0.0f;
            EXPECT_EQ(nonZero, 12) << "platform " << static_cast<int>(platform) << ", frame " << s.sequence;
        }
    }
}

// Each fault takes out its own part and no other. The image and world pose go together, and a
// single unusable face point removes the whole face array.
TEST_F(AdapterTest, PartsThatAreNotCarried) {
    struct Row {
        const char* what;
        void (*edit)(NativeTrackingFrame&);
        bool pose, left, right, face;
    };
    const Row rows[] = {
        {"32 pose landmarks", [](NativeTrackingFrame& f) { f.Info.PoseCount = 32; }, false, true, true, true},
        {"no pose flag", [](NativeTrackingFrame& f) { f.Info.Flags &= ~Bits({NativeTrackingFlags::PoseTracked}); }, false, true, true, true},
        {"20 left landmarks", [](NativeTrackingFrame& f) { f.Info.LeftHandCount = 20; }, true, false, true, true},
        {"no right flag", [](NativeTrackingFrame& f) { f.Info.Flags &= ~Bits({NativeTrackingFlags::RightHandTracked}); }, true, true, false, true},
        {"no face-point flag", [](NativeTrackingFrame& f) { f.Info.Flags &= ~Bits({NativeTrackingFlags::MediaPipeFaceLandmarks}); }, true, true, true, false},
        {"NaN face point", [](NativeTrackingFrame& f) { f.FaceArmImage[2].Z = std::numeric_limits<float>::quiet_NaN(); }, true, true, true, false},
        {"infinite face point", [](NativeTrackingFrame& f) { f.FaceArmImage[0].X = std::numeric_limits<float>::infinity(); }, true, true, true, false},
    };
    // Doubles as the expected number of submitted frames: each push is accepted even when a part
    // is missing.
    std::uint64_t seq = 0;
    for (const Row& r : rows) {
        // Restores the flags, counts and landmarks that the previous row changed.
        FillFrame(0.2f, 0.3f);
        r.edit(frame);
        Push(++seq);
        ASSERT_EQ(seen.size(), seq) << r.what;
        const Seen& s = seen.back();
        EXPECT_EQ(!s.pose.empty(), r.pose) << r.what;
        EXPECT_EQ(!s.poseWorld.empty(), r.pose) << r.what;
        EXPECT_EQ(!s.leftHand.empty(), r.left) << r.what;
        EXPECT_EQ(!s.rightHand.empty(), r.right) << r.what;
        EXPECT_EQ(!s.face.empty(), r.face) << r.what;
    }
}

// A block holding a value that is not finite, or too large for the solvers' sums, is absent in that
// frame; the other blocks pass. Denormals and the bound itself are usable.
TEST_F(AdapterTest, ABlockWithABadValueIsAbsentInThatFrame) {
    // 3e38 is finite, but its square overflows a float. -2e6 lies beyond the bound of 1e6 in
    // magnitude, which is itself still accepted at the end of this test.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 3e38f, -2e6f};
    struct Row {
        const char* what;
        void (*spoil)(NativeTrackingFrame&, float);
        bool pose, left, right, face, blend, rotation;  // what is left
    };
    // Values that are not forwarded are checked as well: a bad presence in the world landmarks
    // removes both pose arrays, and a bad visibility removes the face points, although face points
    // are passed on without one.
    const Row rows[] = {
        {"pose image x", [](NativeTrackingFrame& f, float v) { f.PoseImage[0].X = v; }, false, true, true, true, true, true},
        {"pose visibility", [](NativeTrackingFrame& f, float v) { f.PoseImage[23].Visibility = v; }, false, true, true, true, true, true},
        {"world presence", [](NativeTrackingFrame& f, float v) { f.PoseWorld[32].Presence = v; }, false, true, true, true, true, true},
        {"left hand z", [](NativeTrackingFrame& f, float v) { f.LeftHandImage[20].Z = v; }, true, false, true, true, true, true},
        {"right hand y", [](NativeTrackingFrame& f, float v) { f.RightHandImage[4].Y = v; }, true, true, false, true, true, true},
        {"face point visibility", [](NativeTrackingFrame& f, float v) { f.FaceArmImage[3].Visibility = v; }, true, true, true, false, true, true},
        {"weight", [](NativeTrackingFrame& f, float v) { f.FaceBlendShapes[51] = v; }, true, true, true, true, false, true},
        {"face transform", [](NativeTrackingFrame& f, float v) { f.FaceTransform[3] = v; }, true, true, true, true, true, false},
    };
    std::uint64_t seq = 0;
    for (const Row& r : rows) {
        for (const float v : bad) {
            SCOPED_TRACE(std::string(r.what) + " = " + std::to_string(v));
            FillFrame(0.2f, 0.3f);
            r.spoil(frame, v);
            Push(++seq);
            ASSERT_EQ(seen.size(), seq);
            const Seen& s = seen.back();
            EXPECT_EQ(!s.pose.empty(), r.pose);
            EXPECT_EQ(!s.poseWorld.empty(), r.pose);
            EXPECT_EQ(!s.leftHand.empty(), r.left);
            EXPECT_EQ(!s.rightHand.empty(), r.right);
            EXPECT_EQ(!s.face.empty(), r.face);
            EXPECT_EQ(!s.blend.empty(), r.blend);
            // The rotation does not appear in the submitted frame, so its presence is read from
            // the driver.
            EXPECT_EQ(driver->hasFaceRotation(), r.rotation);
            for (const auto* values : {&s.pose, &s.poseWorld, &s.leftHand, &s.rightHand, &s.face, &s.blend})
                for (const float x : *values) ASSERT_TRUE(std::isfinite(x)) << x;
        }
    }

    FillFrame(0.2f, 0.3f);
    frame.PoseWorld[0].X = 1e6f;
    // The smallest positive float must come through unchanged. The frame is in Portrait, which
    // does not alter image coordinates, so the exact comparison below is valid.
    frame.LeftHandImage[0].X = std::numeric_limits<float>::denorm_min();
    Push(++seq);
    ASSERT_FALSE(seen.back().poseWorld.empty());
    EXPECT_EQ(seen.back().poseWorld[0], 1e6f);
    ASSERT_FALSE(seen.back().leftHand.empty());
    EXPECT_EQ(seen.back().leftHand[0], std::numeric_limits<float>::denorm_min());
}

TEST_F(AdapterTest, VisibilitiesAreClampedToScores) {
    FillFrame(0.2f, 0.3f);
    // Out of range for a score but well within the 1e6 bound, so the block is kept and the value
    // is limited to 0 to 1: 3.0 becomes 1, -0.5 becomes 0. Dropping the block is reserved for
    // values the previous test calls bad.
    frame.PoseImage[0].Visibility = 3.0f;
    frame.PoseImage[1].Visibility = -0.5f;
    frame.PoseWorld[2].Visibility = 1e5f;
    frame.PoseWorld[3].Visibility = -1e-40f;
    Push(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].pose[0 * 4 + 3], 1.0f);
    EXPECT_EQ(seen[0].pose[1 * 4 + 3], 0.0f);
    EXPECT_EQ(seen[0].pose[4 * 4 + 3], 0.9f);
    EXPECT_EQ(seen[0].poseWorld[2 * 4 + 3], 1.0f);
    EXPECT_EQ(seen[0].poseWorld[3 * 4 + 3], 0.0f);
}

TEST_F(AdapterTest, BadValuesAreReportedOncePerTenSeconds) {
    auto reports = [&] {
        std::size_t n = 0;
        for (const auto& e : log.entries())
            n += e.level == engine::LogLevel::Warning && e.message.find("non-finite or out-of-range") != std::string::npos;
        return n;
    };
    std::uint64_t seq = 0;
    for (int i = 0; i < 20; ++i) {
        FillFrame(0.2f, 0.3f);
        frame.LeftHandImage[0].X = std::numeric_limits<float>::quiet_NaN();
        // Two bad parts in one frame must give a single warning that names both.
        frame.FaceBlendShapes[0] = 3e38f;
        Push(++seq);
        Step();
    }
    // Twenty bad frames within 0.3125 s leave one report, and it carries the number of the first
    // frame.
    EXPECT_EQ(reports(), 1u);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "Tracker frame 1: non-finite or out-of-range values in left "
                                                         "hand, blendshapes; counted as absent for this frame"));
    // Moves real time on without a display frame. `frame` still holds the bad values, so the next
    // push reports again and the one after it is silent.
    world->clock().AdvanceRealtime(10.0);
    Push(++seq);
    EXPECT_EQ(reports(), 2u);
    Push(++seq);
    EXPECT_EQ(reports(), 2u);
}

// ---- orientation settle ----

TEST_F(AdapterTest, PoseAndHandsBlankedForTheSettleWindow) {
    Push(1);  // first accepted frame: Portrait is remembered, no settle
    ASSERT_FALSE(seen.back().pose.empty());

    Step();
    SetOrientation(3);
    Push(2);  // the change starts a 0.4 s window
    // A reference into `seen`. The next Push can reallocate the vector, so `s` must not be used
    // after it.
    const Seen& s = seen.back();
    EXPECT_TRUE(s.pose.empty() && s.poseWorld.empty() && s.leftHand.empty() && s.rightHand.empty());
    EXPECT_FALSE(s.face.empty());
    EXPECT_FALSE(s.blend.empty());

    // Measured from the push that brought the new orientation. Later frames with the same
    // orientation do not restart the window; if they did, the pose would still be missing at 26
    // steps.
    Step(25);  // 0.390625 s later
    Push(3);
    EXPECT_TRUE(seen.back().pose.empty());
    EXPECT_FALSE(seen.back().face.empty());
    Step();  // 0.40625 s
    Push(4);
    EXPECT_FALSE(seen.back().pose.empty());
    EXPECT_FALSE(seen.back().leftHand.empty());
    EXPECT_FALSE(seen.back().rightHand.empty());

    // The settle state survives a re-activation: the same orientation starts no new window.
    adapter->Deactivate();
    adapter->Activate(router);
    Push(5);
    EXPECT_FALSE(seen.back().pose.empty());
}

// ---- aspect ----

TEST(NativeHolisticSceneAdapterAspect, UprightYAspect) {
    // The ratio is height over width as given, with no swap for the orientation: 640 / 480 = 1.333
    // and 480 / 640 = 0.75.
    EXPECT_FLOAT_EQ(NativeHolisticSceneAdapter::UprightYAspect(480, 640, 1), 1.3333334f);
    EXPECT_FLOAT_EQ(NativeHolisticSceneAdapter::UprightYAspect(640, 480, 3), 0.75f);
    // Without a usable size the orientation decides: 9/16 for 3 and 4, and 16/9 for the others.
    // One zero or negative dimension is enough for this, as the last two checks show.
    for (int o : {3, 4}) EXPECT_EQ(NativeHolisticSceneAdapter::UprightYAspect(0, 0, o), 0.5625f) << o;
    for (int o : {0, 1, 2, 9}) EXPECT_EQ(NativeHolisticSceneAdapter::UprightYAspect(0, 0, o), 1.7777778f) << o;
    EXPECT_EQ(NativeHolisticSceneAdapter::UprightYAspect(480, 0, 1), 1.7777778f);
    EXPECT_EQ(NativeHolisticSceneAdapter::UprightYAspect(-480, 640, 3), 0.5625f);
}

TEST_F(AdapterTest, AspectFollowsPreviewSizeAndOrientation) {
    frame.Info.PreviewWidth = 480;
    frame.Info.PreviewHeight = 640;
    Push(1);
    EXPECT_FLOAT_EQ(seen.back().yAspect, 1.3333334f);
    // A size of zero falls back to the value for the orientation and does not keep the last known
    // ratio.
    frame.Info.PreviewWidth = 0;
    frame.Info.PreviewHeight = 0;
    Push(2);
    EXPECT_FLOAT_EQ(seen.back().yAspect, 1.7777778f);
    // The change also opens a settle window, but the frame is still submitted and its aspect
    // already follows the new orientation.
    SetOrientation(4);
    Push(3);
    EXPECT_FLOAT_EQ(seen.back().yAspect, 0.5625f);
}

// ---- weights ----

TEST_F(AdapterTest, WeightsNeedTheLatchedFaceSupportAndAFace) {
    const std::uint32_t supported = Bits({NativeTrackingFlags::FaceSupported});
    const std::uint32_t tracked = Bits({NativeTrackingFlags::FaceTracked});
    const std::uint32_t rig = Bits({NativeTrackingFlags::FaceFromFaceRig});
    struct Row {
        std::uint32_t flags;
        bool weights, fromRig;
    };
    // Order matters here, because the second row sets a latch that the later ones use. The third
    // row has no FaceSupported flag and still gets weights, and the last has support and the rig
    // flag but no tracked face, so neither weights nor the rig mark come through.
    const Row rows[] = {
        {tracked, false, false},               // face support not seen yet
        {supported, false, false},             // latched, but no face in this frame
        {tracked, true, false},                // the latch holds without the flag
        {tracked | rig, true, true},
        {supported | rig, false, false},       // from-rig only counts with weights
    };
    std::uint64_t seq = 0;
    for (const Row& r : rows) {
        // Replaces all the flags from FillFrame, which include FaceSupported and would set the
        // latch in the first row.
        frame.Info.Flags = Bits({NativeTrackingFlags::PoseTracked}) | r.flags;
        Push(++seq);
        ASSERT_EQ(seen.size(), seq);
        EXPECT_EQ(seen.back().blend.size(), r.weights ? 52u : 0u) << seq;
        EXPECT_EQ(seen.back().faceFromFaceRig, r.fromRig) << seq;
        if (r.weights) {
            EXPECT_EQ(seen.back().blend[51], 0.25f);
        }
    }
    adapter->applyFaceBlendShapes = false;
    frame.Info.Flags = kEverything;
    Push(++seq);
    EXPECT_TRUE(seen.back().blend.empty());
    // Re-activation clears the latch.
    adapter->applyFaceBlendShapes = true;
    adapter->Deactivate();
    adapter->Activate(router);
    // The same flags as in the first row, and again no weights: the support seen before the
    // re-activation no longer counts.
    frame.Info.Flags = tracked;
    Push(++seq);
    EXPECT_TRUE(seen.back().blend.empty());
}

// ---- head rotation ----

// Face transform (column-major) whose third column is c2 and second column c1.
std::array<float, 16> Transform(engine::Vector3 c1, engine::Vector3 c2) {
    // Elements 4 to 6 are the second column and 8 to 10 the third, so m12 in the test's notation
    // is element 9. The first column stays (1, 0, 0) even where it does not fit the other two,
    // which is harmless because the rotation is built from those two alone.
    return {1, 0, 0, 0, c1.x, c1.y, c1.z, 0, c2.x, c2.y, c2.z, 0, 0, 0, 0, 1};
}

TEST(NativeHolisticSceneAdapterFaceRotation, FromTheFaceTransform) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float h = 0.70710678f;
    struct Row {
        const char* what;
        std::array<float, 16> m;
        bool ok;
        Quaternion expected;
    };
    // forward = (-m02, -m12, m22), up = (m01, m11, -m21): a face looking at the camera (identity) gives no
    // rotation; third column (-1, 0, 0) gives forward +x, a quarter turn about +y; forward -y with up +z is
    // a quarter turn about +x; forward +z with up -x a quarter turn about +z.
    const Row rows[] = {
        {"identity", Transform({0, 1, 0}, {0, 0, 1}), true, Quaternion(0, 0, 0, 1)},
        {"quarter turn about y", Transform({0, 1, 0}, {-1, 0, 0}), true, Quaternion(0, h, 0, h)},
        {"quarter turn about x", Transform({0, 0, -1}, {0, 1, 0}), true, Quaternion(h, 0, 0, h)},
        {"quarter turn about z", Transform({-1, 0, 0}, {0, 0, 1}), true, Quaternion(0, 0, h, h)},
        {"scaled columns", Transform({0, 3, 0}, {0, 0, 2}), true, Quaternion(0, 0, 0, 1)},
        {"zero columns", Transform({0, 0, 0}, {0, 0, 0}), false, Quaternion::identity()},
        {"short column", Transform({0, 0.0009f, 0}, {0, 0, 1}), false, Quaternion::identity()},
        {"up along forward", Transform({0, 0, -1}, {0, 0, 1}), false, Quaternion::identity()},
        {"NaN", Transform({0, nan, 0}, {0, 0, 1}), false, Quaternion::identity()},
        {"too large to square", Transform({0, 3e38f, 0}, {0, 0, 1}), false, Quaternion::identity()},
        {"NaN translation", [] {
             // Element 12 belongs to the translation, which the rotation does not use. The matrix
             // is refused all the same, since one bad value makes the whole transform unusable.
             auto m = Transform({0, 1, 0}, {0, 0, 1});
             m[12] = std::numeric_limits<float>::quiet_NaN();
             return m;
         }(), false, Quaternion::identity()},
    };
    for (const Row& r : rows) {
        // Far from a valid rotation, so the rows that fail also prove that the output is set to
        // identity and not left alone.
        Quaternion q(9, 9, 9, 9);
        EXPECT_EQ(NativeHolisticSceneAdapter::TryGetFaceRotation(r.m.data(), q), r.ok) << r.what;
        EXPECT_NEAR(q.x, r.expected.x, 1e-6) << r.what;
        EXPECT_NEAR(q.y, r.expected.y, 1e-6) << r.what;
        EXPECT_NEAR(q.z, r.expected.z, 1e-6) << r.what;
        EXPECT_NEAR(q.w, r.expected.w, 1e-6) << r.what;
    }
}

TEST_F(AdapterTest, HeadRotationReachesTheDriverMirroredOrNot) {
    const float h = 0.70710678f;
    struct Row {
        const char* what;
        std::array<float, 16> m;
        bool mirror;
        Quaternion expected;  // derived (x, y, z, w) -> mirrored (-x, y, -z, w), else (-x, -y, z, w)
    };
    // The two x rows expect the same result, because both forms negate x; the y and z rows are
    // what tell the two forms apart. A quarter turn about y stays (0, h, 0, h) when mirrored and
    // becomes (0, -h, 0, h) when not.
    const Row rows[] = {
        {"y turn, mirrored", Transform({0, 1, 0}, {-1, 0, 0}), true, Quaternion(0, h, 0, h)},
        {"y turn, not mirrored", Transform({0, 1, 0}, {-1, 0, 0}), false, Quaternion(0, -h, 0, h)},
        {"x turn, mirrored", Transform({0, 0, -1}, {0, 1, 0}), true, Quaternion(-h, 0, 0, h)},
        {"x turn, not mirrored", Transform({0, 0, -1}, {0, 1, 0}), false, Quaternion(-h, 0, 0, h)},
        {"z turn, mirrored", Transform({-1, 0, 0}, {0, 0, 1}), true, Quaternion(0, 0, -h, h)},
        {"z turn, not mirrored", Transform({-1, 0, 0}, {0, 0, 1}), false, Quaternion(0, 0, h, h)},
    };
    std::uint64_t seq = 0;
    for (const Row& r : rows) {
        // Changed while the adapter is active: the setting has to be taken into account for the
        // next frame, without a new activation.
        router->MirrorInput = r.mirror;
        frame.FaceTransform = r.m;
        Push(++seq);
        ASSERT_TRUE(driver->hasFaceRotation()) << r.what;
        const Quaternion q = driver->faceRotation();
        EXPECT_NEAR(q.x, r.expected.x, 1e-6) << r.what;
        EXPECT_NEAR(q.y, r.expected.y, 1e-6) << r.what;
        EXPECT_NEAR(q.z, r.expected.z, 1e-6) << r.what;
        EXPECT_NEAR(q.w, r.expected.w, 1e-6) << r.what;
    }

    router->MirrorInput = true;
    // The driver still holds the last row's rotation. An unusable transform has to remove it, or
    // the head would stay frozen in its old pose.
    frame.FaceTransform.fill(0.0f);
    Push(++seq);
    EXPECT_FALSE(driver->hasFaceRotation());  // degenerate transform: cleared

    frame.FaceTransform = rows[0].m;
    frame.Info.Flags &= ~Bits({NativeTrackingFlags::FaceTracked});
    Push(++seq);
    EXPECT_FALSE(driver->hasFaceRotation());  // no face: cleared
    frame.Info.Flags = kEverything;
    Push(++seq);
    EXPECT_TRUE(driver->hasFaceRotation());
    // The frame itself is good, so the cleared rotation can come just from the switch.
    adapter->applyIosFacePose = false;
    Push(++seq);
    EXPECT_FALSE(driver->hasFaceRotation());
}

// ---- submit paths ----

TEST_F(AdapterTest, DirectPathNumbersByTheTrackerSequence) {
    // The submitted number is 32 bits wide, so the upper half is cut off: 2^32 + 5 becomes 5. The
    // timestamp goes from milliseconds to microseconds, 1500 to 1,500,000.
    Push(std::uint64_t{1} << 32 | 5, 1500);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].sequence, 5u);
    EXPECT_EQ(seen[0].timestamp, 1500000);
    EXPECT_EQ(adapter->resampler(), nullptr);
}

TEST_F(AdapterTest, AndroidPathResamplesOneFramePerUpdate) {
    // Set after the adapter was activated in SetUp, and still in effect for the frames pushed
    // below.
    engine::Application::SetPlatform(engine::RuntimePlatform::Android);
    Step();
    // The tracker number 500 does not reach the router. Resampled frames are counted from 1 by
    // themselves, as the checks on `sequence` show.
    Push(500, 1000);  // sample time 1.0 s, arrives at T
    EXPECT_TRUE(seen.empty());  // nothing until the adapter's update
    ASSERT_NE(adapter->resampler(), nullptr);

    Step(3);  // T + 1/64 .. T + 3/64: the target is before the only sample, which is copied
    frame.FaceArmImage[0].X = 0.6f;
    Push(501, 1050);  // 1.05 s, arrives at T + 3/64 with the smaller transit: offset T - 1.003125
    Step();  // target (T + 4/64) - (T - 1.003125) - 0.05 x 1.25 = 1.003125, between the samples

    // Three copies of the first sample and one blended frame, one for each update after the first
    // push. Two tracker frames thus gave four submitted ones.
    ASSERT_EQ(seen.size(), 4u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].sequence, i + 1);
        EXPECT_EQ(seen[i].timestamp, 1000000);
    }
    // Blending puts the time between the samples: 1,000,000 + 0.0625 x 50,000 = 1,003,125
    // microseconds.
    EXPECT_EQ(seen[3].sequence, 4u);
    EXPECT_NEAR(static_cast<double>(seen[3].timestamp), 1003125.0, 1.0);
    // Face point 13's x blended from 0.2 towards 0.6 by u = 0.003125 / 0.05 = 0.0625.
    EXPECT_NEAR(seen[3].face[13 * 3], 0.2 + 0.4 * 0.0625, 1e-6);
    EXPECT_FALSE(seen[3].pose.empty());
    EXPECT_EQ(seen[3].blend.size(), 52u);

    // A stalled stream submits nothing; the head rotation came with every resampled frame.
    EXPECT_TRUE(driver->hasFaceRotation());
    // 40 steps are 0.625 s. The count is taken after them because frames may still be submitted
    // until the stream is held to have stalled.
    Step(40);  // more than 0.5 s after the newest sample
    const std::size_t stalled = seen.size();
    Step(5);
    EXPECT_EQ(seen.size(), stalled);
}

// ---- activation ----

TEST(NativeHolisticSceneAdapterActivation, AddsWhatIsMissingAndUndoesItOnDeactivate) {
    engine::Application::ResetForTests();
    android::Permission::ResetForTests();
    android::Permission::SetAnswer(android::Permission::Camera, android::PermissionAnswer::Pending);
    engine::LogCapture log;
    {
        // The inner scope destroys the world before the shared state is reset at the end. No
        // fixture does this here.
        engine::World world;
        // The router sits on another object, so the adapter starts without a controller or driver
        // beside it and has to add both to its own object.
        engine::GameObject* routerObject = engine::GameObject::Create("Router");
        auto* router = routerObject->AddComponent<MediaPipeInputSourceController>();
        engine::GameObject* go = engine::GameObject::Create("Adapter");
        auto* adapter = go->AddComponent<NativeHolisticSceneAdapter>();
        EXPECT_FALSE(adapter->IsActive());
        adapter->Activate(router);
        EXPECT_TRUE(adapter->IsActive());
        NativeHolisticController* controller = go->GetComponent<NativeHolisticController>();
        ASSERT_NE(controller, nullptr);
        EXPECT_EQ(adapter->NativeSource(), controller);
        ASSERT_NE(go->GetComponent<NativeFacePoseDriver>(), nullptr);
        EXPECT_EQ(controller->FrameUpdated.size(), 1u);
        EXPECT_EQ(controller->PreviewUpdated.size(), 1u);
        // The added controller asks for the camera at once. The pending answer set above keeps it
        // from starting the tracker.
        EXPECT_EQ(android::Permission::RequestCount(android::Permission::Camera), 1);

        // Gives Deactivate something to clear; without it the later check would pass on a driver
        // that had no rotation to begin with.
        go->GetComponent<NativeFacePoseDriver>()->SetFaceRotation(Quaternion(0, 1, 0, 0));
        // If the second call subscribed again, each tracker frame would be handled twice.
        adapter->Activate(router);  // already active: nothing
        EXPECT_EQ(controller->FrameUpdated.size(), 1u);

        adapter->Deactivate();
        EXPECT_FALSE(adapter->IsActive());
        EXPECT_EQ(controller->FrameUpdated.size(), 0u);
        EXPECT_EQ(controller->PreviewUpdated.size(), 0u);
        EXPECT_FALSE(go->GetComponent<NativeFacePoseDriver>()->hasFaceRotation());

        adapter->Activate(router);
        adapter->SetEnabled(false);  // disabling deactivates
        EXPECT_FALSE(adapter->IsActive());
        EXPECT_EQ(controller->FrameUpdated.size(), 0u);
    }
    android::Permission::ResetForTests();
    engine::Application::ResetForTests();
}

// ---- the whole road: tracker stand-in, controller, adapter, router ----

class PoseFeed : public android::HolisticFeed {
public:
    bool FillFrame(const android::FeedRequest&, std::span<std::byte> image, android::PreviewImage&) override {
        using FI = android::FrameImage;
        FI::Put<std::uint32_t>(image, FI::Flags, FI::FlagPoseTracked | FI::FlagLeftHandTracked | FI::FlagFaceTracked);
        // The image centre maps to itself in each orientation, so the pose does not depend on how
        // the device is held.
        for (std::size_t i = 0; i < 33; ++i) FI::PutLandmark(image, FI::PoseImage, i, 0.5f, 0.5f, 0.0f, 1.0f, 1.0f);
        return true;
    }
};

struct PipelineCase {
    const char* name;
    engine::RuntimePlatform platform;
    double displayRate;
    // Selects which rule for the number of submitted frames the test applies.
    bool everyDisplayFrame;  // resampled: one frame per display frame; direct: one per tracker frame
};

class NativeHolisticPipeline : public ::testing::TestWithParam<PipelineCase> {};

// Runs two seconds of display frames through the complete chain and counts what the router
// announces. Everything static is reset by hand at both ends, as no fixture does it, and platform,
// permission and feed are set before the world exists because the chain starts by itself.
TEST_P(NativeHolisticPipeline, FramesReachTheRouter) {
    const PipelineCase& p = GetParam();
    engine::Application::ResetForTests();
    engine::Application::SetPlatform(p.platform);
    android::NativeHolisticTracker::ResetForTests();
    Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
    android::Permission::ResetForTests();
    android::Permission::SetGranted(android::Permission::Camera, true);
    PoseFeed feed;
    android::NativeHolisticTracker::DefaultScript().feed = &feed;  // 30 results per second
    engine::LogCapture log;
    std::vector<std::uint32_t> sequences;
    std::vector<std::int64_t> times;
    // Captures local vectors by reference, so the listener has to be removed before the function
    // ends.
    const engine::EventToken token = MediaPipeInputSourceController::RawFrameReceived().Add([&](HolisticFrame& f, bool pre) {
        EXPECT_TRUE(pre);
        EXPECT_EQ(f.pose.size(), 132u);
        sequences.push_back(f.sequence);
        times.push_back(f.timestampMicroseconds);
    });
    {
        engine::World world;
        // Just the router is added. Adapter and controller are not created by the test, so they
        // have to come into being from it for frames to arrive.
        engine::GameObject::Create("MediaPipeInput")->AddComponent<MediaPipeInputSourceController>();
        int framesWithoutSubmit = 0;
        const int displayFrames = static_cast<int>(2.0 * p.displayRate);
        for (int i = 0; i < displayFrames; ++i) {
            const std::size_t before = sequences.size();
            world.Step(1.0 / p.displayRate);
            // Counting begins with the first submitted frame, so the start-up frames are not held
            // against the resampled path, but a later gap is.
            if (!sequences.empty() && sequences.size() == before) ++framesWithoutSubmit;
            EXPECT_LE(sequences.size() - before, 1u);
        }
        ASSERT_FALSE(sequences.empty());
        ASSERT_NE(android::NativeHolisticTracker::Current(), nullptr);
        const double trackerFrames = static_cast<double>(android::NativeHolisticTracker::Current()->frameSequence());
        EXPECT_NEAR(trackerFrames, 60.0, 2.0);  // 2 s at 30 per second
        if (p.everyDisplayFrame) {
            EXPECT_EQ(framesWithoutSubmit, 0);
            // Three frames are allowed for start-up: at a display rate of 60 that means at least
            // 117 of 120, although the tracker made about 60.
            EXPECT_GE(static_cast<double>(sequences.size()), displayFrames - 3.0);
            for (std::size_t i = 0; i < sequences.size(); ++i) EXPECT_EQ(sequences[i], i + 1);
        } else {
            // On the direct path the tracker sets the pace, so about half of the 120 display
            // frames bring nothing, and the last number is the tracker's own.
            EXPECT_NEAR(static_cast<double>(sequences.size()), trackerFrames, 1.0);
            EXPECT_EQ(sequences.back(), static_cast<std::uint32_t>(trackerFrames));
        }
        // Equal times are allowed, because resampling repeats the first sample's time until a
        // second one arrives. Going back is not.
        for (std::size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i], times[i - 1]);
    }
    MediaPipeInputSourceController::RawFrameReceived().Remove(token);
    Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
    android::NativeHolisticTracker::ResetForTests();
    android::Permission::ResetForTests();
    engine::Application::ResetForTests();
}

// The Android case at 30 has a display no faster than the tracker, where resampling must still
// give one frame for each display frame.
INSTANTIATE_TEST_SUITE_P(Paths, NativeHolisticPipeline,
                         ::testing::Values(PipelineCase{"Android60", engine::RuntimePlatform::Android, 60.0, true},
                                           PipelineCase{"Android30", engine::RuntimePlatform::Android, 30.0, true},
                                           PipelineCase{"Direct60", engine::RuntimePlatform::LinuxPlayer, 60.0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
