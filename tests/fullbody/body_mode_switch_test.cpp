// The body-mode switch over scripted timelines: the first apply from the saved mode, half -> full -> half
// and full -> half -> full through the manager's SetFullBody, the same mode twice, the camera, and a
// full-body root that holds the output avatar. A small scene: the manager, the output avatar with both
// blenders and the muscle clamp, the full-body root with the solution, the pose feed, the SMPL-X puppet
// and a visibility smoother, and the main camera.
#include <gtest/gtest.h>

#include "app/tolvane_manager.hpp"
#include "filters/orvat_visibility_manager.hpp"
#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/avatar_muscle_with_preset.hpp"
#include "fullbody/body_mode_switch.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/render/camera.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using engine::GameObject;
using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

constexpr double kFrame = 1.0 / 30.0;

// The half-body blender's place: the switch only turns it on and off.
class HalfBodyBlenderStandIn : public engine::Component {};

bool SameBits(Quaternion a, Quaternion b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

struct SwitchScene {
    // rootHoldsRobot: the output avatar is placed under the full-body root (the warning case).
    explicit SwitchScene(bool fullBody, bool rootHoldsRobot = false, bool stopInHalfBody = true) {
        pelm = GameObject::Create("TolvaneManager")->AddComponent<::TolvaneManager>();
        pelm->applySettingsAtStart = false;
        pelm->ipSettings->fullbody = fullBody ? 1 : 0;
        auto prefab = engine::AvatarPrefab::Default();
        root = GameObject::Create("OrvatRoot");
        robot = prefab->Instantiate("robot", rootHoldsRobot ? root->transform() : nullptr);
        pelm->robot = engine::Ref<GameObject>(robot);
        halfBlender = robot->AddComponent<HalfBodyBlenderStandIn>();
        fullBlender = robot->AddComponent<MoCapAnimBlenderShortestArc>();
        fullBlender->SetEnabled(false);
        muscle = robot->AddComponent<Tolvane::AvatarMuscleWithPreset>();
        muscle->SetEnabled(false);

        puppet = prefab->Instantiate("TolvaneAvatarAMode", root->transform());
        controller = puppet->AddComponent<AvatarControllerSmplx>();
        visibility = GameObject::Create("TolvaneAvatarKRB", root->transform())->AddComponent<Tolvane::VisibilityManager>();
        GameObject* line = GameObject::Create("Orvat", root->transform());
        solution = line->AddComponent<HolisticTrackingSolution>();
        feed = line->AddComponent<LandmarkWebcamTestMulti>();
        solution->multiPoseFeed = engine::Ref<LandmarkWebcamTestMulti>(feed);

        bodyMode = GameObject::Create("BodyMode")->AddComponent<BodyModeSwitch>();
        bodyMode->stopOrvatInHalfBody = stopInHalfBody;
        if (stopInHalfBody) {  // otherwise the root and the solution stay unset, as a scene may leave them
            bodyMode->orvatRoot = engine::Ref<GameObject>(root);
            bodyMode->solution = engine::Ref<HolisticTrackingSolution>(solution);
        }
        bodyMode->pelmBlender = engine::Ref<engine::Component>(halfBlender);
        bodyMode->orvatBlender = engine::Ref<engine::Component>(fullBlender);
        bodyMode->orvatMuscle = engine::Ref<engine::Component>(muscle);

        GameObject* cameraObject = GameObject::Create("Main Camera");
        cameraObject->SetTag("MainCamera");
        cameraObject->AddComponent<engine::Camera>();
        camera = cameraObject->transform();
        camera->SetLocalPosition(kHalfCamera);
        restHipsPosition = Bone(HumanBodyBones::Hips)->localPosition();
    }

    engine::Transform* Bone(HumanBodyBones bone) const {
        return robot->GetComponent<engine::Animator>()->GetBoneTransform(bone);
    }
    // Start, then the first apply one frame later.
    void Begin() {
        world.Step(kFrame);
        world.Step(kFrame);
    }
    // The joints of a person standing 2 m before the camera (only the pelvis matters here) and the
    // visibilities of a tracked frame: the puppet's controller has a pose and captures its pelvis anchor in
    // the next late frame.
    void SetPose() {
        controller->Joints[AvatarControllerSmplx::X_PELV] = Vector3(0.0f, 0.1f, 2.0f);
        controller->hasPelvisForPosition = true;
        visibility->WorldPoseVisibilities.fill(0.9f);
        visibility->FilteredWorldPoseVisibilities.fill(0.8f);
        visibility->received = visibility->valid = true;
    }
    void GivePose() {
        SetPose();
        world.Step(kFrame);
    }
    // What each mode switches on and off.
    void ExpectLine(bool full) const {
        EXPECT_EQ(halfBlender->enabled(), !full);
        EXPECT_EQ(fullBlender->enabled(), full);
        EXPECT_EQ(muscle->enabled(), full);
        EXPECT_EQ(root->activeSelf(), full);
        EXPECT_EQ(solution->Source() != nullptr, full) << "the solution plays in full body only";
        EXPECT_EQ(bodyMode->FullBody(), full);
    }

    static constexpr Vector3 kHalfCamera{0.0f, 1.35f, 2.4f};
    engine::World world;
    ::TolvaneManager* pelm = nullptr;
    GameObject* root = nullptr;
    GameObject* robot = nullptr;
    GameObject* puppet = nullptr;
    HalfBodyBlenderStandIn* halfBlender = nullptr;
    MoCapAnimBlenderShortestArc* fullBlender = nullptr;
    Tolvane::AvatarMuscleWithPreset* muscle = nullptr;
    AvatarControllerSmplx* controller = nullptr;
    Tolvane::VisibilityManager* visibility = nullptr;
    HolisticTrackingSolution* solution = nullptr;
    LandmarkWebcamTestMulti* feed = nullptr;
    BodyModeSwitch* bodyMode = nullptr;
    engine::Transform* camera = nullptr;
    Vector3 restHipsPosition{};  // as built
};

// Saved full body: one frame after start the line is on and the solution plays (its own start was
// deferred); the pose feed is not asked to re-anchor, so the controller keeps its pelvis anchor. Saved
// half body: the line is off, the solution idle, the legs and the camera stay as they are.
TEST(BodyModeSwitchTimeline, TheFirstApplyFollowsTheSavedMode) {
    {
        SwitchScene scene(/*fullBody=*/true);
        scene.GivePose();  // every Start; the controller takes its pelvis anchor
        EXPECT_TRUE(scene.solution->deferAutoPlay);
        EXPECT_FALSE(scene.bodyMode->applied());
        ASSERT_TRUE(scene.controller->PelvAnchorReady());
        // No pose in the next frame, so a re-anchor would leave the anchor dropped.
        scene.controller->Joints.fill(Vector3::zero());
        scene.world.Step(kFrame);  // the first apply, in the frame after Start
        ASSERT_TRUE(scene.bodyMode->applied());
        scene.ExpectLine(true);
        EXPECT_TRUE(scene.controller->PelvAnchorReady()) << "re-anchored on the first apply";
        EXPECT_EQ(scene.camera->localPosition(), scene.bodyMode->fullCameraPosition);
    }
    {
        SwitchScene scene(/*fullBody=*/false);
        const Quaternion knee = Quaternion::AngleAxis(40.0f, Vector3::right());
        scene.Bone(HumanBodyBones::LeftLowerLeg)->SetLocalRotation(knee);
        scene.Begin();
        scene.ExpectLine(false);
        scene.world.Step(kFrame);
        EXPECT_EQ(scene.solution->Source(), nullptr) << "no automatic start of its own";
        EXPECT_TRUE(SameBits(scene.Bone(HumanBodyBones::LeftLowerLeg)->localRotation(), knee));
        EXPECT_EQ(scene.camera->localPosition(), SwitchScene::kHalfCamera);
    }
}

// Half -> full -> half: the return clears every controller's joints, pelvis and pose and every
// visibility smoother's arrays and flags, restores the eight leg bones and the hips, and puts the camera
// back where it was before full body, also when something else moved it during full body.
TEST(BodyModeSwitchTimeline, HalfFullHalfClearsTheFrozenStateAndRestoresLegsHipsAndCamera) {
    SwitchScene scene(/*fullBody=*/false);
    scene.Begin();
    scene.pelm->SetFullBody(true);
    scene.ExpectLine(true);
    scene.GivePose();
    EXPECT_TRUE(scene.controller->HasPose);
    EXPECT_EQ(scene.camera->localPosition(), scene.bodyMode->fullCameraPosition);
    // Something else (the avatar loader's framing) moves the camera during full body: that place is the
    // one to return to, and the camera is held at the full-body place again.
    const Vector3 framed{0.1f, 1.3f, 2.6f};
    scene.camera->SetLocalPosition(framed);
    scene.world.Step(kFrame);
    EXPECT_EQ(scene.camera->localPosition(), scene.bodyMode->fullCameraPosition);

    // The full-body line moved the output avatar's legs and hips.
    for (HumanBodyBones bone : BodyModeSwitch::HalfBodyUntouchedBones)
        scene.Bone(bone)->SetLocalRotation(Quaternion::AngleAxis(30.0f, Vector3::right()));
    engine::Transform* hips = scene.Bone(HumanBodyBones::Hips);
    hips->SetLocalPosition(hips->localPosition() + Vector3(0.2f, -0.3f, 0.1f));
    hips->SetLocalRotation(Quaternion::AngleAxis(25.0f, Vector3::up()));

    scene.pelm->SetFullBody(false);
    scene.ExpectLine(false);
    for (const Vector3& joint : scene.controller->Joints) ASSERT_EQ(joint, Vector3::zero());
    EXPECT_FALSE(scene.controller->hasPelvisForPosition);
    EXPECT_FALSE(scene.controller->HasPose);
    for (float v : scene.visibility->WorldPoseVisibilities) ASSERT_EQ(v, 0.0f);
    for (float v : scene.visibility->FilteredWorldPoseVisibilities) ASSERT_EQ(v, 0.0f);
    EXPECT_FALSE(scene.visibility->received);
    EXPECT_FALSE(scene.visibility->valid);
    // The default avatar's rest: identity leg rotations, the hips at their bind place.
    for (HumanBodyBones bone : BodyModeSwitch::HalfBodyUntouchedBones)
        EXPECT_TRUE(SameBits(scene.Bone(bone)->localRotation(), Quaternion::identity())) << engine::HumanBodyBonesName(bone);
    EXPECT_EQ(hips->localPosition(), scene.restHipsPosition);
    EXPECT_TRUE(SameBits(hips->localRotation(), Quaternion::identity()));
    EXPECT_EQ(scene.camera->localPosition(), framed);
}

// Full -> half -> full: the solution plays again with a new source, the pose feed re-anchors (the
// controller's pelvis anchor is dropped) and the full-body blender snaps its hips on its next frame.
TEST(BodyModeSwitchTimeline, FullHalfFullPlaysAgainReanchorsAndSnaps) {
    SwitchScene scene(/*fullBody=*/true);
    scene.Begin();
    scene.ExpectLine(true);
    const int firstSource = scene.solution->Source() != nullptr
                                ? dynamic_cast<engine::Component*>(scene.solution->Source())->instanceId()
                                : 0;
    scene.pelm->SetFullBody(false);
    scene.ExpectLine(false);
    scene.pelm->SetFullBody(true);
    scene.ExpectLine(true);
    ASSERT_NE(scene.solution->Source(), nullptr);
    EXPECT_NE(dynamic_cast<engine::Component*>(scene.solution->Source())->instanceId(), firstSource);
    EXPECT_TRUE(scene.fullBlender->_snapPositionNext);
    scene.GivePose();
    EXPECT_TRUE(scene.controller->PelvAnchorReady());
    scene.fullBlender->_snapPositionNext = false;

    // Applying the current mode again does nothing: no new source, no re-anchor, no snap.
    const engine::Component* source = dynamic_cast<engine::Component*>(scene.solution->Source());
    scene.pelm->SetFullBody(true);
    scene.bodyMode->Apply(true);
    EXPECT_EQ(dynamic_cast<engine::Component*>(scene.solution->Source()), source);
    EXPECT_TRUE(scene.controller->PelvAnchorReady());
    EXPECT_FALSE(scene.fullBlender->_snapPositionNext);

    scene.pelm->SetFullBody(false);
    scene.pelm->SetFullBody(true);
    EXPECT_FALSE(scene.controller->PelvAnchorReady()) << "re-anchored";
    EXPECT_TRUE(scene.fullBlender->_snapPositionNext);
}

// A full-body root that holds the output avatar: the warning names it, the root stays active in half
// body and only the solution stops.
TEST(BodyModeSwitchTimeline, ARootHoldingTheOutputAvatarIsNotDeactivated) {
    engine::LogCapture log;
    SwitchScene scene(/*fullBody=*/true, /*rootHoldsRobot=*/true);
    scene.Begin();
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning,
                             "[BodyMode] OrvatRoot 下面有 Pelm 的 robot / 主相机 / BodyMode,半身时不停用它,只停 solution"));
    EXPECT_EQ(scene.bodyMode->orvatRoot.get(), nullptr);
    scene.pelm->SetFullBody(false);
    EXPECT_TRUE(scene.root->activeSelf());
    EXPECT_EQ(scene.solution->Source(), nullptr);
    EXPECT_FALSE(scene.fullBlender->enabled());
    EXPECT_TRUE(scene.halfBlender->enabled());
}

// stopOrvatInHalfBody off with neither solution nor root set: the full-body line keeps running in half
// body (its solution starts by itself and its state is not cleared); only the blenders, the muscle clamp
// and the camera change.
TEST(BodyModeSwitchTimeline, WithoutStopInHalfBodyOnlyBlendersClampAndCameraChange) {
    SwitchScene scene(/*fullBody=*/false, /*rootHoldsRobot=*/false, /*stopInHalfBody=*/false);
    scene.Begin();
    scene.world.Step(kFrame);
    EXPECT_FALSE(scene.solution->deferAutoPlay);
    EXPECT_TRUE(scene.root->activeSelf());
    EXPECT_NE(scene.solution->Source(), nullptr) << "its own start";
    EXPECT_TRUE(scene.halfBlender->enabled());
    scene.pelm->SetFullBody(true);
    scene.GivePose();
    EXPECT_FALSE(scene.halfBlender->enabled());
    EXPECT_TRUE(scene.fullBlender->enabled());
    EXPECT_TRUE(scene.muscle->enabled());
    EXPECT_EQ(scene.camera->localPosition(), scene.bodyMode->fullCameraPosition);
    scene.pelm->SetFullBody(false);
    EXPECT_TRUE(scene.halfBlender->enabled());
    EXPECT_FALSE(scene.fullBlender->enabled());
    EXPECT_FALSE(scene.muscle->enabled());
    EXPECT_TRUE(scene.root->activeSelf());
    EXPECT_NE(scene.solution->Source(), nullptr);
    EXPECT_TRUE(scene.controller->HasPose);
    EXPECT_EQ(scene.visibility->WorldPoseVisibilities[0], 0.9f);
    EXPECT_EQ(scene.camera->localPosition(), SwitchScene::kHalfCamera);
}

}  // namespace
}  // namespace Orvat
