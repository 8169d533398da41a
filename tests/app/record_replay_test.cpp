// A run recorded from the synthetic performer and replayed from the file reaches the router as the same
// frames: the recording keeps everything the router is given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/main_scene.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/android/permission.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/android/tracker_setup.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/world.hpp"
#include "tracking/holistic_frame.hpp"
#include "tracking/native_holistic_android.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"

namespace Tolvane {
namespace {

struct RouterFrame {
    std::uint32_t sequence;
    std::int64_t timestamp;
    std::vector<float> pose, poseWorld, face, leftHand, rightHand, blendShapes;
    float yAspect;

    bool operator==(const RouterFrame&) const = default;
};

// A fresh tracker stand-in and platform state (screen, orientation) for each run: the tracker copies its
// feed and recorder when it is created.
void FreshTracker() {
    engine::Application::ResetForTests();
    Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
    android::NativeHolisticTracker::ResetForTests();
    android::Permission::ResetForTests();
}

// Runs the main scene for `frames` display frames at 30 fps and returns what reached the router.
std::vector<RouterFrame> RunScene(android::TrackerSetup& setup, int frames) {
    std::vector<RouterFrame> seen;
    engine::World world;
    auto token = MediaPipeInputSourceController::RawFrameReceived().Add([&seen](HolisticFrame& f, bool) {
        auto copy = [](std::span<float> s) { return std::vector<float>(s.begin(), s.end()); };
        seen.push_back({f.sequence, f.timestampMicroseconds, copy(f.pose), copy(f.poseWorld), copy(f.face),
                        copy(f.leftHand), copy(f.rightHand), copy(f.faceBlendShapes), f.yAspect});
    });
    RegisterScenes(world.sceneManager());
    world.sceneManager().LoadScene(kMainSceneName);
    for (int i = 0; i < frames; ++i) world.Step(1.0 / 30.0);
    MediaPipeInputSourceController::RawFrameReceived().Remove(token);
    return seen;
}

TEST(RecordReplay, ReplayedRunReachesTheRouterAsRecorded) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("tolvane-record-replay-" + std::to_string(::getpid()) + ".rec"))
            .string();
    std::string error;

    FreshTracker();
    std::vector<RouterFrame> recorded;
    {
        android::SyntheticPerformer performer;
        ASSERT_TRUE(performer.ok());
        android::TrackerSetup setup;
        setup.UseFeed(&performer);
        ASSERT_TRUE(setup.Record(path, error)) << error;
        recorded = RunScene(setup, 90);
        ASSERT_TRUE(setup.Finish());
    }

    FreshTracker();
    std::vector<RouterFrame> replayed;
    {
        android::TrackerSetup setup;
        ASSERT_TRUE(setup.Replay(path, /*loop=*/false, error)) << error;
        replayed = RunScene(setup, 90);
        setup.Finish();
    }
    FreshTracker();
    std::filesystem::remove(path);

    // Frames flow at the display rate once the tracker runs, with the performer in view; its hands are
    // in the half-body image while the arms hang, and leave it as they rise sideways towards the end.
    ASSERT_GT(recorded.size(), 60u);
    EXPECT_FALSE(recorded.back().pose.empty());
    EXPECT_TRUE(std::any_of(recorded.begin(), recorded.end(),
                            [](const RouterFrame& f) { return !f.leftHand.empty() && !f.rightHand.empty(); }));
    // The replay ends with the recording; the frame adapter's jitter buffer then holds its newest sample
    // for a few display frames, which the recorded run replaced with fresh frames.
    ASSERT_GE(replayed.size(), recorded.size());
    ASSERT_LE(replayed.size(), recorded.size() + 4);
    for (size_t i = 0; i < recorded.size(); ++i) {
        const RouterFrame& a = recorded[i];
        const RouterFrame& b = replayed[i];
        EXPECT_EQ(b.sequence, a.sequence) << i;
        EXPECT_EQ(b.timestamp, a.timestamp) << i;
        EXPECT_EQ(b.pose, a.pose) << i;
        EXPECT_EQ(b.poseWorld, a.poseWorld) << i;
        EXPECT_EQ(b.face, a.face) << i;
        EXPECT_EQ(b.leftHand, a.leftHand) << i;
        EXPECT_EQ(b.rightHand, a.rightHand) << i;
        EXPECT_EQ(b.blendShapes, a.blendShapes) << i;
        EXPECT_EQ(b.yAspect, a.yAspect) << i;
        if (::testing::Test::HasFailure()) break;
    }
}

}  // namespace
}  // namespace Tolvane
