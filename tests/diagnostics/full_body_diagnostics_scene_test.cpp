// The diagnostics in the main scene in full body, driven by the synthetic performer (as the host runs it
// with --body-mode full):
//   - off: 1000 frames leave no file in the data folder, make no debug object, and a comparison avatar
//     placed in the scene is hidden from the first frame on;
//   - under a test capture: the feed, the controller, the blender and the final-pose sampler fill their
//     rows, and the hips probe steps its timer by half seconds;
//   - with the visibility trace on: the file Python's csv module reads, one row per full-body frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/performer_scene_fixture.hpp"
#include "app/tolvane_manager.hpp"
#include "diagnostics/hand_stability_amode_sampler.hpp"
#include "diagnostics/hand_stability_diagnostics.hpp"
#include "diagnostics/hips_depth_probe.hpp"
#include "diagnostics/motion_blend_diagnostics.hpp"
#include "diagnostics/visibility_trace.hpp"
#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/body_mode_switch.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "platform/android/amode_body_android.hpp"
#include "platform/android/synthetic_body_model.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/time.hpp"

namespace Orvat {
namespace {

namespace fs = std::filesystem;
using engine::GameObject;
using Diag = HandStabilityDiagnostics;
using MB = MotionBlendDiagnostics;

constexpr double kFrame = apptest::PerformerScene::kFrame;

// Lists each entry below the folder, directories included, by its path relative to it. A folder
// that does not exist sets ec and gives an empty set instead of an exception, so two snapshots of
// a folder nobody created compare equal.
std::set<std::string> FilesUnder(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.insert(fs::relative(it->path(), folder).string());
    return out;
}

// The main scene in full body, its data folder a per-process folder under the test data home.
class DiagnosticsScene : public ::testing::Test {
    // A member and not a call in the constructor's body: members are built in declaration order
    // before that body runs, so the reset precedes `scene` only while this stays declared above
    // it.
    struct ResetBodyModel {
        ResetBodyModel() { android::AModeBodyAndroid::ResetForTests(); }
    } resetBodyModel_;  // before the scene, whose start makes the body model

protected:
    DiagnosticsScene() : bodyModel_(scene.performer) {
        scene.performer.SetScript(android::SyntheticPerformer::Script::FullBody);
        scene.performer.SetCamera(android::FullBodyCamera());
        android::BodyModelScript& script = android::AModeBodyAndroid::Script();
        // The script is shared by the process and keeps a plain pointer to a member of this
        // fixture, so the destructor has to clear it before that member goes.
        script.feed = &bodyModel_;
        script.mirror = true;
        bodyModel_.SetTimeOffset(script.modelsReadySeconds);
    }
    // Puts back the process-wide state that the next test would otherwise inherit. It also runs
    // after a failed or skipped SetUp. The members are still alive in this body, and the feed
    // pointer is cleared before they are destroyed.
    ~DiagnosticsScene() override {
        android::AModeBodyAndroid::Script().feed = nullptr;
        VisibilityTrace::Enabled = false;
        VisibilityTrace::Restart();
        Diag::StopCapture();
        MB::StopCapture();
        engine::Application::SetPersistentDataPath("");
        fs::remove_all(dataFolder);
    }

    // A failed ASSERT or the skip ends SetUp and keeps the test body from running, so the tests
    // use the pointers found here without checking them again.
    void SetUp() override {
        const char* home = std::getenv("XDG_DATA_HOME");
        ASSERT_NE(home, nullptr);
        // Process id and test name together keep parallel runs and the tests of one process apart,
        // as in diagnostics-scene-4711-ACaptureFillsTheRowsOfTheLine. Ids get reused, so a
        // leftover folder of that name is removed first.
        dataFolder = fs::path(home) / ("diagnostics-scene-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dataFolder);
        // Set before the scene loads, because the manager reads its settings in the first step
        // after the load.
        engine::Application::SetPersistentDataPath(dataFolder.string());
        if (!scene.Load()) GTEST_SKIP() << "default avatar not found";
        scene.world.Step(kFrame);  // the starts: the manager loads its settings
        manager = engine::Object::FindObjectOfType<::TolvaneManager>();
        ASSERT_NE(manager, nullptr);
        // Asked for after the settings are loaded, and applied only by the step that follows. That
        // is why the body-mode switch is checked after two steps and not one.
        manager->SetFullBody(true);
        scene.world.Step(kFrame);  // the switch's first apply
        auto* bodyMode = engine::Object::FindObjectOfType<BodyModeSwitch>();
        ASSERT_TRUE(bodyMode != nullptr && bodyMode->FullBody());
        feed = engine::Object::FindObjectOfType<LandmarkWebcamTestMulti>();
        // Inside this namespace the bare name means Orvat's TolvaneManager, a different class from
        // the global ::TolvaneManager found above. Dropping or adding the leading colons picks the
        // other object.
        hub = engine::Object::FindObjectOfType<TolvaneManager>();
        robot = GameObject::Find("robot");
        puppet = GameObject::Find("TolvaneAvatarAMode");
        ASSERT_TRUE(feed && hub && robot && puppet);
        blender = robot->GetComponent<MoCapAnimBlender>();
        controller = puppet->GetComponent<AvatarControllerSmplx>();
        ASSERT_TRUE(blender && controller);
    }
    void Run(int frames) {
        for (int i = 0; i < frames; ++i) scene.world.Step(kFrame);
    }

    fs::path dataFolder;
    apptest::PerformerScene scene;
    ::TolvaneManager* manager = nullptr;
    // This pointer and those below are looked up in SetUp. They point into the loaded scene and
    // are not owned here.
    LandmarkWebcamTestMulti* feed = nullptr;
    TolvaneManager* hub = nullptr;
    GameObject* robot = nullptr;
    GameObject* puppet = nullptr;
    MoCapAnimBlender* blender = nullptr;
    AvatarControllerSmplx* controller = nullptr;

private:
    // Declared after `scene` because it is constructed from scene.performer, and so it is also
    // destroyed before it.
    android::SyntheticBodyModelFeed bodyModel_;
};

TEST_F(DiagnosticsScene, OffForAThousandFramesNoFileNoDebugObjectAndTheComparisonAvatarStaysHidden) {
    GameObject* comparison = GameObject::Create("comparison avatar");
    feed->guardOffPreviewController = comparison->AddComponent<AvatarControllerSmplx>();
    // Taken after SetUp, so files written while the scene started do not count as diagnostics
    // output.
    const std::set<std::string> before = FilesUnder(dataFolder);
    const std::int64_t serialBefore = static_cast<std::int64_t>(controller->PoseSerial());

    Run(1);
    EXPECT_FALSE(comparison->activeSelf()) << "hidden on the first frame";
    // With the single frame above this makes 1000. Index 0 is the second frame, hence i + 2 in the
    // message, and the break reports one failure instead of one for each remaining frame.
    for (int i = 0; i < 999; ++i) {
        scene.world.Step(kFrame);
        if (comparison->activeSelf()) {
            ADD_FAILURE() << "the comparison avatar shows at frame " << i + 2;
            break;
        }
    }
    EXPECT_FALSE(feed->guardOffComparisonActive());
    // The checks for absence mean something only if poses were being made meanwhile: more than 500
    // new serials in 1000 frames is better than one every second frame.
    EXPECT_GT(static_cast<std::int64_t>(controller->PoseSerial()), serialBefore + 500) << "the line ran";

    EXPECT_EQ(FilesUnder(dataFolder), before) << "no diagnostics file";
    EXPECT_FALSE(fs::exists(dataFolder / "Diagnostics"));
    std::vector<engine::Transform*> all;
    // Inactive objects are included, since a debug object that was made and then hidden would
    // otherwise be missed.
    engine::Object::FindObjectsOfType(all, /*includeInactive=*/true);
    for (const engine::Transform* t : all) {
        const std::string& name = t->gameObject()->name();
        for (const char* debug : {"Skeleton3D_", "AMode_RAW_", "joint_id", "edge_", "__BoxOverlay", "[Arm Guard OFF]"})
            EXPECT_EQ(name.find(debug), std::string::npos) << name;
    }
    EXPECT_FALSE(Diag::IsActive());
    // The generation outlives a capture, so a test that ran earlier in this process may have left
    // tables behind. Only at generation 0 must there be none.
    if (Diag::Generation() == 0) {
        EXPECT_EQ(Diag::Capture(), nullptr);
    }
    EXPECT_FALSE(MB::IsActive());
}

// Runs 1000 frames ahead of the engine, so a sample that took the engine's frame by mistake is
// noticed: engine frame 35 has to appear as source frame 1035.
class SourceClock : public MB::SourceClock {
public:
    std::int64_t currentFrame() const override { return engine::Time::frameCount() + 1000; }
    double currentTime() const override { return 2.0; }
};

TEST_F(DiagnosticsScene, ACaptureFillsTheRowsOfTheLine) {
    Run(30);  // the performer is in view and tracked
    Diag::StartCapture(hub);
    SourceClock clock;
    MB::StartCapture(MB::CaptureKind::Direct, 1000, &clock);
    // With three null arguments the sampler finds its target itself; the check below shows that it
    // ends up on the puppet.
    HandStabilityAmodeSampler* sampler = HandStabilityAmodeSampler::Attach(nullptr, nullptr, nullptr);
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(sampler->gameObject(), puppet);
    auto* probe = robot->AddComponent<HipsDepthProbe>();
    probe->blender = blender;

    std::vector<float> nexts;
    for (int i = 0; i < 90; ++i) {
        scene.world.Step(kFrame);
        // Keeps only the changes of next(), starting with the value after the first step. Three
        // seconds with steps of at most about 0.533 leave room for the five values required below.
        if (nexts.empty() || nexts.back() != probe->next()) nexts.push_back(probe->next());
    }
    // Stopping ends the recording but keeps the tables, so they can be read afterwards without
    // more rows coming in.
    Diag::StopCapture();
    const Diag::Tables& t = *Diag::Capture();

    // Controller poses and the feed's SMPL-X rows, about one per body result.
    ASSERT_GT(t.controllerPoses.count, 30);
    EXPECT_EQ(t.controllerPoses.rows[0].controllerId, controller->instanceId());
    // Fatal, because the last row is taken at count - 1, which would be -1 for an empty table.
    ASSERT_GT(t.smplx.count, 30);
    const Diag::SmplxRow& smplx = t.smplx.rows[static_cast<std::size_t>(t.smplx.count - 1)];
    EXPECT_EQ(smplx.metadata.controllerId, controller->instanceId());
    EXPECT_EQ(smplx.metadata.isPrimary, 1);
    EXPECT_EQ(smplx.metadata.enhancedMode, 1);
    EXPECT_NE(smplx.raw[0].z, 0.0f) << "the pelvis, joint 179";

    // One closed blend row per late frame, with the hips step and every bone the blender wrote.
    EXPECT_GE(t.blend.count, 89);
    const Diag::BlendRow& blend = t.blend.rows[10];
    EXPECT_EQ(blend.hasPosition, 1);
    EXPECT_EQ(blend.boneMask & 0x1f, 0x1fu) << "neck, head, hips, spine, chest";
    EXPECT_EQ(blend.metadata.componentId, blender->instanceId());
    EXPECT_NE(blend.worldMask, 0u);

    // Final poses: newPose exactly when the controller's serial moved since the previous frame.
    ASSERT_GE(t.finalPoses.count, 89);
    int newPoses = 0;
    // Starts at 1 because each row is compared with the one before it. Serials 40, 40, 41 must
    // give newPose 0 and then 1.
    for (int i = 1; i < t.finalPoses.count; ++i) {
        const AModeFinalMetadata& a = t.finalPoses.rows[static_cast<std::size_t>(i - 1)].metadata;
        const AModeFinalMetadata& b = t.finalPoses.rows[static_cast<std::size_t>(i)].metadata;
        EXPECT_EQ(b.newPose, b.poseSerial != a.poseSerial ? 1 : 0) << "row " << i;
        newPoses += b.newPose;
        // Neighbouring rows are one engine frame apart, so the sampler neither skips a frame nor
        // writes one twice.
        EXPECT_EQ(b.unityFrame, a.unityFrame + 1);
    }
    EXPECT_GT(newPoses, 30);
    EXPECT_EQ(t.finalPoses.rows[0].root.hipsValid, 1);
    EXPECT_EQ(t.finalPoses.rows[0].metadata.enhancedMode, 1) << "from the bound manager";

    // Motion-blend samples on the source clock.
    ASSERT_GE(MB::Samples().size(), 89u);
    const MB::Sample& sample = MB::Samples()[5];
    EXPECT_EQ(sample.sourceFrame, sample.unityFrame + 1000);
    EXPECT_EQ(sample.hasBlendStages, 1);
    // Compares the weight with itself, which fails only when it is NaN.
    EXPECT_EQ(sample.noseWeight, MB::Samples()[5].noseWeight);

    // The hips probe: 90 frames at 30 per second give steps of half a second (to within one frame).
    ASSERT_GE(nexts.size(), 5u);
    for (std::size_t i = 1; i < nexts.size(); ++i) {
        // The small allowance is for float rounding. At 30 frames per second a step must lie
        // between 0.4999 and about 0.5333.
        EXPECT_GE(nexts[i] - nexts[i - 1], 0.5f - 1e-4f);
        EXPECT_LT(nexts[i] - nexts[i - 1], 0.5f + kFrame);
    }
    EXPECT_NE(probe->amodeHips(), nullptr);
}

TEST_F(DiagnosticsScene, TheTraceHasOneRowPerFullBodyFrameThatPythonReads) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3";
    // Switched on only after SetUp, so its two steps add no rows to the count.
    VisibilityTrace::Enabled = true;
    Run(150);
    // The path and the row count are read before Restart(), while they still describe the run just
    // made.
    const std::string path = VisibilityTrace::FilePath();
    const int rows = VisibilityTrace::Lines();
    VisibilityTrace::Restart();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(fs::path(path).parent_path(), dataFolder / "Diagnostics");
    EXPECT_GT(rows, 100) << "about one row per body result";

    const fs::path script = dataFolder / "check.py";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // complete on disk before Python starts. It prints the data rows without the header, the rows
    // of a wrong length with the header included, the rows marked present, and the rows where both
    // wNose and hipsY are filled.
    std::ofstream(script) << "import csv, sys\n"
                             "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
                             "h = rows[0]\n"
                             "bad = [i for i, r in enumerate(rows) if len(r) != 114]\n"
                             "present = sum(1 for r in rows[1:] if r[h.index('present')] == '1')\n"
                             "weighted = sum(1 for r in rows[1:] if r[h.index('wNose')] != '' and r[h.index('hipsY')] != '')\n"
                             "print(len(rows) - 1, len(bad), present, weighted)\n";
    const std::string command = "/usr/bin/python3 " + script.string() + " " + path;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    // bad starts at -1, so output that could not be read does not pass for zero bad rows.
    int read = 0, bad = -1, present = 0, weighted = 0;
    EXPECT_EQ(std::fscanf(pipe, "%d %d %d %d", &read, &bad, &present, &weighted), 4);
    // Waits for Python and takes its exit status. A column name missing from the header raises an
    // exception in the script and shows up here as non-zero.
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(read, rows);
    EXPECT_EQ(bad, 0) << "114 columns in the header and every row";
    EXPECT_GT(present, rows / 2) << "the performer is the primary";
    EXPECT_EQ(weighted, rows) << "the blender's weights and the output hips in every row";
}

}  // namespace
}  // namespace Orvat
