// The body-mode switch's first apply (play in full body, else the full-body root off) and the full-body
// part of the status line.
#include <gtest/gtest.h>

#include <string>

#include "app/tolvane_manager.hpp"
#include "fullbody/body_mode_switch.hpp"
#include "fullbody/full_body_status.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

// Builds the smallest set-up the switch needs: a manager carrying the saved mode, a root holding
// the solution and its pose feed, and a BodyMode object wired to both. The constructor only wires;
// Start runs in the first world.Step, so a test can still change fields before it. The pointers
// are plain references that Scene never deletes.
struct Scene {
    explicit Scene(bool fullBody) {
        // The leading :: picks the global manager class, whatever an unqualified lookup inside
        // Orvat would find.
        pelm = engine::GameObject::Create("TolvaneManager")->AddComponent<::TolvaneManager>();
        pelm->applySettingsAtStart = false;
        pelm->ipSettings->fullbody = fullBody ? 1 : 0;
        root = engine::GameObject::Create("OrvatRoot");
        solution = root->AddComponent<HolisticTrackingSolution>();
        feed = root->AddComponent<LandmarkWebcamTestMulti>();
        solution->multiPoseFeed = feed;
        bodyMode = engine::GameObject::Create("BodyMode")->AddComponent<BodyModeSwitch>();
        bodyMode->orvatRoot = root;
        bodyMode->solution = solution;
    }
    engine::World world;
    ::TolvaneManager* pelm = nullptr;
    engine::GameObject* root = nullptr;
    HolisticTrackingSolution* solution = nullptr;
    LandmarkWebcamTestMulti* feed = nullptr;
    BodyModeSwitch* bodyMode = nullptr;
};

TEST(BodyModeSwitch, FirstApplyPlaysInFullBodyElseDeactivatesTheRoot) {
    for (bool full : {true, false}) {
        Scene scene(full);
        scene.world.Step(1.0 / 30.0);  // every Start: the solution's own start is deferred
        EXPECT_TRUE(scene.solution->deferAutoPlay);
        EXPECT_FALSE(scene.bodyMode->applied());
        // The apply comes one step after Start, so checking after a single step would still see
        // applied() false.
        scene.world.Step(1.0 / 30.0);  // one frame later
        ASSERT_TRUE(scene.bodyMode->applied());
        EXPECT_EQ(scene.bodyMode->FullBody(), full);
        EXPECT_EQ(scene.root->activeSelf(), full);
        EXPECT_EQ(scene.solution->Source() != nullptr, full) << "played only in full body";
        // A further step would expose a deferred start that merely came late, above all in half
        // body, where the source must stay null.
        scene.world.Step(1.0 / 30.0);
        EXPECT_EQ(scene.solution->Source() != nullptr, full) << "no automatic start of its own";
    }
}

TEST(FullBodyStatus, ModeRateTracksPrimaryAndPelvis) {
    Scene scene(true);
    scene.world.Step(1.0 / 30.0);
    FullBodyStatus status;
    std::string out;
    // This first report opens the rate interval at 10.0; with no results yet it prints 0.0/s,
    // primary -1 and a dash for the pelvis.
    status.Report(10.0, out);
    EXPECT_EQ(out, "mode full results 0.0/s tracks 0 primary -1 pelvis -");

    // Two seconds with 60 tracked poses handed on by the solution (played by the switch in full body).
    scene.root->AddComponent<TolvaneManager>();
    scene.solution->manager = scene.root->GetComponent<TolvaneManager>();
    // Start already ran before the first report, so the switch applies during these steps and the
    // solution is running before frames are handed to it.
    for (int i = 0; i < 3; ++i) scene.world.Step(1.0 / 30.0);
    ASSERT_TRUE(scene.solution->Running());
    AModeNative::NativeTrackingFrame frame;
    frame.Info.Flags = static_cast<std::uint32_t>(AModeNative::NativeFlags::PoseTracked);
    frame.Info.PersonTracked = 1;
    frame.Info.FrameWidth = 640;
    frame.Info.FrameHeight = 480;
    frame.Info.BoxX1 = frame.Info.BoxY1 = 100;
    frame.Info.BoxX2 = 300;
    frame.Info.BoxY2 = 400;
    // The expected pelvis shows the conversion: 320 becomes 0.32, and 2000 becomes -2.00, scaled
    // by a thousandth with z negated.
    frame.Joints3D[3 * 179 + 1] = 320.0f;
    frame.Joints3D[3 * 179 + 2] = 2000.0f;
    for (int i = 0; i < 60; ++i) {
        // Sequence numbers run from 1 to 60, so no frame repeats an earlier one.
        frame.Info.PoseSequence = frame.Info.FrameSequence = static_cast<std::uint64_t>(i + 1);
        frame.Info.PoseTimestampMs = 1000 + 33 * i;
        scene.solution->OnSourceFrame(frame);
    }
    // 60 results over 12.0 - 10.0 seconds give 30.0/s; the 33 ms pose timestamps would give about
    // 30.3.
    status.Report(12.0, out);
    EXPECT_EQ(out, "mode full results 30.0/s tracks 1 primary 0 pelvis (0.00,0.32,-2.00)");

    // Only the root goes off here, not the mode, so the line still says full but drops everything
    // after it.
    scene.root->SetActive(false);
    status.Report(13.0, out);
    EXPECT_EQ(out, "mode full");
}

}  // namespace
}  // namespace Orvat
