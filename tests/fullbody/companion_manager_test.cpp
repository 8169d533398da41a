// The full-body companion manager: calibration relayed from the application manager's countdown through
// the pose feed's cycle to the blenders, the settings it mirrors, the model's head presentation, and the
// source-puppet body solver's settings operations and binding.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "app/tolvane_manager.hpp"
#include "face/orvat_avatar_face.hpp"
#include "face/orvat_face_cap_result.hpp"
#include "filters/orvat_filter_manager.hpp"
#include "filters/orvat_visibility_manager.hpp"
#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "fullbody/orvat_avatar_body.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "hands/avatar_hand_left.hpp"
#include "hands/avatar_hand_right.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using Phase = ::TolvaneManager::CalibrationPhase;

// Replaces the blender's calibration with a counter. The override does not call the base, so the
// tests read how often and when the hub asked for a calibration, not its effect on a rig.
class CountingBlender : public MoCapAnimBlender {
public:
    void Calibrate() override { ++calibrations; }
    int calibrations = 0;
};

// Builds the whole calibration chain in one world: the application manager that announces phases,
// the source puppet with body and face, the SMPL-X controller, and the hub with its solution, feed
// and two counting blenders. Tests drive it with Countdown(), Pose() and world.Step(), and the
// order of those three calls is what most cases are about.
class CalibrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        pelm = engine::GameObject::Create("TolvaneManager")->AddComponent<::TolvaneManager>();
        pelm->applySettingsAtStart = false;

        engine::GameObject* krbObject = engine::GameObject::Create("TolvaneAvatarKRB");
        krbObject->AddComponent<Tolvane::FilterManager>();
        krbObject->AddComponent<Tolvane::AvatarHandLeft>();
        krbObject->AddComponent<Tolvane::AvatarHandRight>();
        krbObject->AddComponent<Tolvane::VisibilityManager>();
        body = krbObject->AddComponent<Tolvane::AvatarBody>();
        krbObject->AddComponent<Tolvane::FaceCapResult>();
        face = krbObject->AddComponent<Tolvane::AvatarFace>();
        controller = engine::GameObject::Create("TolvaneAvatarAMode")->AddComponent<AvatarControllerSmplx>();

        engine::GameObject* root = engine::GameObject::Create("OrvatRoot");
        solution = root->AddComponent<HolisticTrackingSolution>();
        feed = root->AddComponent<LandmarkWebcamTestMulti>();
        manager = root->AddComponent<TolvaneManager>();
        blender = engine::GameObject::Create("robot")->AddComponent<CountingBlender>();
        mirror = engine::GameObject::Create("mirror")->AddComponent<CountingBlender>();
        // The references are set by hand before the first Step, because Start runs inside that
        // Step and works with what is wired by then.
        solution->multiPoseFeed = feed;
        solution->manager = manager;
        solution->krb = body;
        solution->krf = face;
        solution->deferAutoPlay = true;
        manager->solution = solution;
        manager->krb = body;
        manager->krf = face;
        manager->mcab = blender;
        // The main blender is also in the mirror list on purpose: a hub that walked both without
        // skipping the duplicate would calibrate it twice, and the counts of 1 below would fail.
        manager->mirrorBlenders = {blender, mirror};
        world.Step(1.0 / 30.0);  // every Start

        // Toes 300 mm below the head and 100 mm farther from the camera.
        joints[3 * 179 + 1] = -100.0f;
        joints[3 * 179 + 2] = 2000.0f;
        joints[3 * 194 + 1] = -700.0f;
        joints[3 * 194 + 2] = 2000.0f;
        // Joint 179 is at y -100, z 2000 and both toes are at y -400, z 2100, so the drop is 300
        // and the depth 100. The tilt is atan(100 / 300) = 18.4349 degrees, the size of the level
        // the first test expects. The toes' x values, 90 and -90, cancel in the mean.
        for (int toe : {189, 190}) {
            joints[3 * toe] = toe == 189 ? 90.0f : -90.0f;
            joints[3 * toe + 1] = -400.0f;
            joints[3 * toe + 2] = 2100.0f;
        }
    }

    // One processed pose of the feed (source time advancing with the world).
    void Pose() {
        // Source time moves 0.033 s per call, however far the world was stepped in between. A long
        // wait made with world.Step() is therefore not seen in the pose timestamps.
        ++sourceFrame;
        feed->FeedExternalPose(joints, 555, true, 200, 100, 440, 460, 0.9f, 640, 480, sourceFrame,
                               0.033 * static_cast<double>(sourceFrame));
    }
    // The hub reacts to the change of phase inside SetCalibration: a sample is pending as soon as
    // this returns, without a Step. Starting from Idle makes the final Done a new one even if the
    // last run also ended in Done.
    void Countdown() {
        pelm->SetCalibration(Phase::Idle, 0);
        pelm->SetCalibration(Phase::CountingDown, 3);
        pelm->SetCalibration(Phase::Done, 0);
    }

    // Declared first, so it exists before the other members and is destroyed after them. The raw
    // pointers below own nothing, and the fixture deletes none of them.
    engine::World world;
    ::TolvaneManager* pelm = nullptr;
    Tolvane::AvatarBody* body = nullptr;
    Tolvane::AvatarFace* face = nullptr;
    AvatarControllerSmplx* controller = nullptr;
    HolisticTrackingSolution* solution = nullptr;
    LandmarkWebcamTestMulti* feed = nullptr;
    TolvaneManager* manager = nullptr;
    CountingBlender* blender = nullptr;
    CountingBlender* mirror = nullptr;
    // 555 joints of three floats each, 1665 in all, with joint j at 3 * j. They start at zero, so
    // a joint that SetUp does not place lies at the origin.
    std::array<float, 1665> joints{};
    std::int64_t sourceFrame = 0;
};

// Follows one calibration through its stages: Done takes the face neutral and leaves the body
// sample pending, the next pose levels and re-anchors, and the blenders follow two Steps later.
TEST_F(CalibrationTest, LevelInTheFeedCycleThenTheBlendersOneFrameAfterTheReanchor) {
    Pose();
    world.Step(1.0 / 30.0);
    face->bsv[3] = 0.4f;
    const int version = feed->ReanchorVersion();
    // Set by hand so that the reset shows: only a true value can be seen to turn false after the
    // pose.
    controller->HasPose = true;

    Countdown();
    EXPECT_EQ(face->init_bs[3], 0.4f) << "face neutral taken at Done";
    EXPECT_TRUE(manager->BodySamplePending());
    EXPECT_EQ(feed->ReanchorVersion(), version) << "nothing before the next pose";

    Pose();  // the level is measured, applied and the avatars re-anchored in this one cycle
    EXPECT_FALSE(manager->BodySamplePending());
    // The toes are farther from the camera than joint 179, which gives a negative correction here:
    // -atan(100 / 300).
    EXPECT_NEAR(feed->LevelCorrectionDeg(), -18.4349f, 1e-3f);
    EXPECT_EQ(feed->ReanchorVersion(), version + 1);
    EXPECT_FALSE(controller->HasPose) << "the controller's calibration was reset";
    EXPECT_TRUE(body->calibrate) << "krb.Calibrate(0)";
    EXPECT_EQ(blender->calibrations, 0);

    world.Step(1.0 / 30.0);  // the routine sees the new version
    EXPECT_EQ(blender->calibrations, 0);
    world.Step(1.0 / 30.0);  // one frame later
    EXPECT_EQ(blender->calibrations, 1);
    EXPECT_EQ(mirror->calibrations, 1) << "the other blenders too, the main one once";
    // Three more seconds of frames without a new countdown, to show that the routine ends after
    // one calibration and does not fire again.
    for (int i = 0; i < 90; ++i) world.Step(1.0 / 30.0);
    EXPECT_EQ(blender->calibrations, 1);
}

TEST_F(CalibrationTest, SampleVoidAfterTwoSecondsWithAWarning) {
    Pose();
    world.Step(1.0 / 30.0);
    const int version = feed->ReanchorVersion();
    Countdown();
    // 21 steps of 0.1 s go just past the two-second limit.
    for (int i = 0; i < 21; ++i) world.Step(0.1);  // 2.1 s without a processed pose
    // The capture opens after the wait, so the warning it finds is logged by the feed cycle inside
    // Pose(), which is where the late sample is dropped.
    engine::LogCapture log;
    Pose();
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "[ORVAT] calibration body sample void"));
    EXPECT_FALSE(manager->BodySamplePending());
    EXPECT_EQ(feed->LevelCorrectionDeg(), 0.0f) << "the late level is not applied";
    EXPECT_EQ(feed->ReanchorVersion(), version);
    // 70 frames are about 2.3 s, long enough for a calibration that was only delayed to show up in
    // the count.
    for (int i = 0; i < 70; ++i) world.Step(1.0 / 30.0);
    EXPECT_EQ(blender->calibrations, 0);
    EXPECT_FALSE(body->calibrate);
}

TEST_F(CalibrationTest, DoneTwiceCalibratesOnceAndANewCountdownDropsTheSample) {
    Countdown();
    // Changed after the first Done, so a second neutral capture would copy 0.7 into init_bs. The 0
    // expected below shows that the repeated Done was ignored.
    face->bsv[5] = 0.7f;
    pelm->SetCalibration(Phase::Done, 1);  // Done again without a countdown between
    EXPECT_EQ(face->init_bs[5], 0.0f);
    Pose();
    // Three frames cover the two that the blenders need after the re-anchor.
    for (int i = 0; i < 3; ++i) world.Step(1.0 / 30.0);
    EXPECT_EQ(blender->calibrations, 1);

    pelm->SetCalibration(Phase::Idle, 0);
    pelm->SetCalibration(Phase::CountingDown, 3);
    pelm->SetCalibration(Phase::Done, 0);
    pelm->SetCalibration(Phase::CountingDown, 2);  // a new countdown while the sample is pending
    EXPECT_FALSE(manager->BodySamplePending());
    // With the sample dropped, this pose has nothing to complete, and the count stays at 1 from
    // the first run.
    Pose();
    for (int i = 0; i < 3; ++i) world.Step(1.0 / 30.0);
    EXPECT_EQ(blender->calibrations, 1);
}

// An inactive hub still notes the phase but starts no sample. If it did not note it, the Done sent
// after reactivation would look new and calibrate at an arbitrary moment.
TEST_F(CalibrationTest, InactiveHubRecordsThePhaseOnly) {
    manager->gameObject()->SetActive(false);
    Countdown();
    EXPECT_FALSE(manager->BodySamplePending());
    manager->gameObject()->SetActive(true);
    // The second argument differs from the last call while the phase stays Done, so only a change
    // of phase may start a sample.
    pelm->SetCalibration(Phase::Done, 1);
    EXPECT_FALSE(manager->BodySamplePending()) << "Done was already seen";
}

TEST_F(CalibrationTest, SettingsMirroredWhenTheyChange) {
    EXPECT_EQ(manager->enhancedmode, 1);
    EXPECT_EQ(manager->flat, Tolvane::MoCapMode::jump);
    EXPECT_EQ(body->mocapmode, Tolvane::MoCapMode::jump);
    Tolvane::FilterManager* bank = body->fm.get();
    ASSERT_NE(bank, nullptr);
    ASSERT_EQ(bank->_kalmanFilters.size(), 33u) << "the start built the bank the hand solvers use";

    // The settings are edited in place with no notification. One Step is enough for the hub to
    // copy them and pass them on to the filter bank, face and solution.
    pelm->ipSettings->sensitivity = 2;
    pelm->ipSettings->facecap = 0;
    pelm->ipSettings->dominanteye = 2;
    pelm->isHorizontallyFlipped = false;
    world.Step(1.0 / 30.0);
    EXPECT_EQ(manager->ipSettings.sensitivity, 2);
    EXPECT_EQ(bank->upperbodyR, Tolvane::FilterManager::GetSensitivityParams(2));
    EXPECT_EQ(face->cap, Tolvane::FaceCap::none);
    EXPECT_FALSE(solution->blendshape);
    EXPECT_EQ(face->dominantEye, Tolvane::DominantEye::right);
    EXPECT_FALSE(manager->isHorizontallyFlipped);
    EXPECT_EQ(manager->ipSettings.flipped, 0);

    pelm->ipSettings->facecap = 2;  // qesh counts as ebrin
    world.Step(1.0 / 30.0);
    EXPECT_EQ(face->cap, Tolvane::FaceCap::ebrin);
    EXPECT_TRUE(solution->blendshape);
}

TEST_F(CalibrationTest, SmoothingTimesSharedWithTheOtherBlenders) {
    // Set on the main blender only; the hub copies both times to the mirror during the next Step.
    blender->SetAdaptiveSmoothTimes(0.07f, 0.04f);
    world.Step(1.0 / 30.0);
    EXPECT_EQ(mirror->smoothTime, 0.07f);
    EXPECT_EQ(mirror->positionSmoothTime, 0.04f);
}

TEST(CompanionManager, FaceCaptureOffHidesTheSeparateHead) {
    engine::World world;
    auto prefab = engine::AvatarPrefab::Default();
    ASSERT_NE(prefab, nullptr);
    engine::GameObject* model = engine::GameObject::Create("model");
    engine::GameObject* robot = prefab->Instantiate("robot", model->transform());
    engine::Transform* head = robot->GetComponent<engine::Animator>()->GetBoneTransform(engine::HumanBodyBones::Head);
    ASSERT_NE(head, nullptr);
    // A scale other than 1 tells the two states apart: 0.5 is the head's own scale, to be restored
    // with face capture on, and 1 is what face capture off sets.
    head->SetLocalScale(engine::Vector3(0.5f, 0.5f, 0.5f));
    auto* headMesh = engine::GameObject::Create("TolvaneHead", head)->AddComponent<engine::SkinnedMeshRenderer>();
    auto* bodyMesh = engine::GameObject::Create("Body", robot->transform())->AddComponent<engine::SkinnedMeshRenderer>();

    engine::GameObject* krbObject = engine::GameObject::Create("TolvaneAvatarKRB");
    auto* store = krbObject->AddComponent<Tolvane::FaceCapResult>();
    auto* face = krbObject->AddComponent<Tolvane::AvatarFace>();
    auto* hub = engine::GameObject::Create("OrvatRoot")->AddComponent<TolvaneManager>();
    hub->model = model;
    hub->krf = face;
    world.Step(1.0 / 30.0);  // start: face capture ebrin (the default option)
    EXPECT_TRUE(headMesh->enabled());
    EXPECT_EQ(head->localScale().x, 0.5f) << "the head keeps its own scale";

    // Non-zero values make the clearing visible: turning face capture off must also zero the
    // stored blendshapes, or the last expression would remain in the store.
    for (auto& entry : store->values) entry.second = 0.4f;
    hub->ApplyFaceCap(0, false);
    EXPECT_FALSE(headMesh->enabled());
    EXPECT_EQ(head->localScale().x, 1.0f);
    for (const auto& entry : store->values) EXPECT_EQ(entry.second, 0.0f);

    hub->ApplyFaceCap(1, false);
    EXPECT_TRUE(headMesh->enabled());
    EXPECT_EQ(head->localScale().x, 0.5f);
    bodyMesh->SetEnabled(false);
    std::vector<engine::SkinnedMeshRenderer*> skins;
    // The search starts at the robot and includes inactive objects, so it also returns the head
    // mesh under the head bone. The presentation call must then leave that mesh off.
    robot->GetComponentsInChildren<engine::SkinnedMeshRenderer>(skins, true);
    for (auto* r : skins) r->SetEnabled(false);
    hub->ApplyPrimaryHeadPresentation();
    EXPECT_FALSE(headMesh->enabled()) << "no body shown, no head";
}

TEST(CompanionManager, WithoutASolutionTheStartStillBuildsTheBank) {
    engine::World world;
    engine::GameObject* krbObject = engine::GameObject::Create("TolvaneAvatarKRB");
    auto* bank = krbObject->AddComponent<Tolvane::FilterManager>();
    auto* body = krbObject->AddComponent<Tolvane::AvatarBody>();
    auto* hub = engine::GameObject::Create("OrvatRoot")->AddComponent<TolvaneManager>();
    // Only the body is wired and the solution stays null, so the start must not depend on it to
    // build the 33 filters.
    hub->krb = body;
    world.Step(1.0 / 30.0);
    EXPECT_EQ(bank->_kalmanFilters.size(), 33u);
    EXPECT_EQ(hub->facecap, Tolvane::FaceCap::ebrin);
}

TEST(CompanionManager, InputErrorLogsNonZeroCodes) {
    engine::World world;
    auto* hub = engine::GameObject::Create("OrvatRoot")->AddComponent<TolvaneManager>();
    engine::LogCapture log;
    hub->InputError(0, "x");
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 0u);
    hub->InputError(3, "5054");
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[ORVAT] 数据源错误 3 5054"));
}

// In upperbody mode the filters at 11, 12, 23 and 24 keep the fixed UpperbodyR whatever the
// sensitivity, while the others, checked at index 0, take the sensitivity's value.
TEST(SourcePuppetBody, UpperbodyKeepsShouldersAndHipsAtTheirNoise) {
    engine::World world;
    engine::GameObject* krbObject = engine::GameObject::Create("TolvaneAvatarKRB");
    auto* bank = krbObject->AddComponent<Tolvane::FilterManager>();
    auto* body = krbObject->AddComponent<Tolvane::AvatarBody>();
    world.Step(1.0 / 30.0);
    body->InitFilter(3);
    body->SetMoCapMode(Tolvane::MoCapMode::upperbody);
    body->SetSensitivity(1);
    const float r1 = Tolvane::FilterManager::GetSensitivityParams(1);
    for (int i : {11, 12, 23, 24}) EXPECT_EQ(bank->_kalmanFilters[i].paramR, Tolvane::FilterManager::UpperbodyR) << i;
    EXPECT_EQ(bank->_kalmanFilters[0].paramR, r1);
    // Leaving upperbody mode must by itself put the sensitivity's noise back on the four filters,
    // as SetSensitivity is not called again.
    body->SetMoCapMode(Tolvane::MoCapMode::flat);
    for (int i : {11, 12, 23, 24}) EXPECT_EQ(bank->_kalmanFilters[i].paramR, r1) << i;

    body->PoseVisibilities[23] = body->PoseVisibilities[24] = 0.9f;
    body->yawdeg = 4.0f;
    // Only the argument 0 requests a calibration: after 1 the flag is still false, after 0 it is
    // true.
    body->Calibrate(1);
    EXPECT_FALSE(body->calibrate);
    EXPECT_EQ(body->baseX, 0.5f);
    body->Calibrate(0);
    EXPECT_TRUE(body->calibrate);
    body->ResetCalibration();
    EXPECT_EQ(body->yawdeg, 0.0f);
}

TEST(SourcePuppetBody, BindingMovesHighUpperLegsBelowTheHips) {
    engine::World world;
    auto prefab = engine::AvatarPrefab::Default();
    ASSERT_NE(prefab, nullptr);
    engine::GameObject* puppet = prefab->Instantiate("TolvaneAvatarKRB");
    auto* rig = puppet->GetComponent<engine::Animator>();
    engine::Transform* hips = rig->GetBoneTransform(engine::HumanBodyBones::Hips);
    engine::Transform* leftLeg = rig->GetBoneTransform(engine::HumanBodyBones::LeftUpperLeg);
    engine::Transform* rightLeg = rig->GetBoneTransform(engine::HumanBodyBones::RightUpperLeg);
    const float hipsY = hips->position().y;
    const engine::Vector3 l = leftLeg->position();
    // Raises the left leg 0.05 above the hips before the body is added, because the binding
    // happens at its start in the next Step. The leg should end 0.01 below the hips with x
    // unchanged.
    leftLeg->SetPosition(engine::Vector3(l.x, hipsY + 0.05f, l.z));
    const float rightY = rightLeg->position().y;  // the rig's own: below the hips
    auto* body = puppet->AddComponent<Tolvane::AvatarBody>();
    world.Step(1.0 / 30.0);
    EXPECT_TRUE(body->ErrorMessage.empty());
    EXPECT_NEAR(leftLeg->position().y, hipsY - 0.01f, 1e-5f);
    EXPECT_NEAR(leftLeg->position().x, l.x, 1e-6f);
    // Compared exactly, since a leg already below the hips must not be moved at all.
    EXPECT_EQ(rightLeg->position().y, rightY);

    // A null animator is refused with false and a message, which replaces the empty one left by
    // the successful binding.
    EXPECT_FALSE(body->MapToAvatarBone(nullptr));
    EXPECT_EQ(body->ErrorMessage, "Animator is not human.");
}

}  // namespace
}  // namespace Orvat
