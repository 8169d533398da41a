/*
 * Hands the output avatar from one blender to the other whenever the body mode changes. Start
 * gathers the references and the rest pose, then a coroutine subscribes to the manager and applies
 * the first mode; later changes arrive through the event. Apply uses `applied_` to tell the first
 * call from later ones, since some steps only make sense once the other mode has run. LateUpdate
 * reads the mode Apply stored, holds the camera and remembers the position that Apply later puts
 * back.
 */
#include "fullbody/body_mode_switch.hpp"

#include <string>
#include <vector>

#include "app/tolvane_manager.hpp"
#include "filters/orvat_visibility_manager.hpp"
#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/render/camera.hpp"

namespace Orvat {
namespace {

void SetEnabledIfAny(engine::Component* c, bool enabled) {
    if (c != nullptr) c->SetEnabled(enabled);
}

bool Under(const engine::Transform* t, const engine::Transform* root) { return t != nullptr && t->IsChildOf(root); }

}  // namespace

void BodyModeSwitch::Start() {
    pelm_ = engine::Ref<::TolvaneManager>(FindObjectOfType<::TolvaneManager>(/*includeInactive=*/true));
    if (engine::Camera* camera = engine::Camera::main()) camera_ = engine::Ref<engine::Transform>(camera->transform());
    // Needs the manager and the camera found above, because the root is checked against both
    // before it may be deactivated.
    ResolveOrvatChain();
    if (stopOrvatInHalfBody)
        if (HolisticTrackingSolution* s = solution.get()) s->deferAutoPlay = true;
    // Captured before the coroutine's first Apply, so the stored pose is the one the avatar holds
    // at start.
    CaptureRobotRest();
    StartCoroutine(SubscribeAndApply());
}

engine::Routine BodyModeSwitch::SubscribeAndApply() {
    co_await engine::NextFrame{};
    ::TolvaneManager* manager = pelm_.get();
    // Connected before the first Apply so that no change falls between the two; a repeated mode
    // returns early there.
    if (manager != nullptr) bodyModeChanged_ = manager->BodyModeChanged.Connect([this](bool full) { Apply(full); });
    Apply(manager != nullptr && manager->FullBody());
}

// The connected lambda holds `this`, so it must not outlive the component.
void BodyModeSwitch::OnDestroy() { bodyModeChanged_.Disconnect(); }

void BodyModeSwitch::ResolveOrvatChain() {
    if (!stopOrvatInHalfBody) return;
    if (solution.get() == nullptr)
        solution = engine::Ref<HolisticTrackingSolution>(FindObjectOfType<HolisticTrackingSolution>(/*includeInactive=*/true));
    if (orvatRoot.get() == nullptr)
        if (HolisticTrackingSolution* s = solution.get()) orvatRoot = engine::Ref<engine::GameObject>(s->transform()->root()->gameObject());
    engine::GameObject* root = orvatRoot.get();
    if (root == nullptr) return;
    const ::TolvaneManager* manager = pelm_.get();
    const engine::GameObject* robot = manager != nullptr ? manager->robot.get() : nullptr;
    const engine::Transform* top = root->transform();
    // Deactivating the root takes everything beneath it down as well, which would switch off the
    // avatar, the camera or this component along with the tracking.
    if (Under(robot != nullptr ? robot->transform() : nullptr, top) || Under(camera_.get(), top) ||
        Under(transform(), top)) {
        engine::Log::Warning("[BodyMode] " + root->name() +
                                 " 下面有 Pelm 的 robot / 主相机 / BodyMode,半身时不停用它,只停 solution",
                             this);
        // With the root empty, Apply skips its activation steps in both directions.
        orvatRoot = nullptr;
    }
}

void BodyModeSwitch::CaptureRobotRest() {
    engine::Component* blender = pelmBlender.get();
    engine::Animator* animator = blender != nullptr ? blender->GetComponent<engine::Animator>() : nullptr;
    // Without a humanoid the bone references stay empty, and RestoreRobotRest then writes nothing.
    if (animator == nullptr || !animator->isHuman()) return;
    for (std::size_t i = 0; i < HalfBodyUntouchedBones.size(); ++i) {
        engine::Transform* bone = animator->GetBoneTransform(HalfBodyUntouchedBones[i]);
        restBones_[i] = engine::Ref<engine::Transform>(bone);
        if (bone != nullptr) restRotations_[i] = bone->localRotation();
    }
    engine::Transform* hips = animator->GetBoneTransform(engine::HumanBodyBones::Hips);
    robotHips_ = engine::Ref<engine::Transform>(hips);
    // The hips need their position back as well as their rotation; for the leg bones the local
    // rotation is enough.
    if (hips != nullptr) {
        restHipsPosition_ = hips->localPosition();
        restHipsRotation_ = hips->localRotation();
    }
}

void BodyModeSwitch::RestoreRobotRest() {
    for (std::size_t i = 0; i < restBones_.size(); ++i)
        if (engine::Transform* bone = restBones_[i].get()) bone->SetLocalRotation(restRotations_[i]);
    if (engine::Transform* hips = robotHips_.get()) {
        hips->SetLocalPosition(restHipsPosition_);
        hips->SetLocalRotation(restHipsRotation_);
    }
}

void BodyModeSwitch::ClearFrozenFullBodyState() {
    // Only at a mode change, so the lists are made here.
    std::vector<AvatarControllerSmplx*> controllers;
    FindObjectsOfType<AvatarControllerSmplx>(controllers, /*includeInactive=*/true);
    for (AvatarControllerSmplx* c : controllers) {
        c->Joints.fill(engine::Vector3::zero());
        c->hasPelvisForPosition = false;
        // Without a pose the controller writes nothing, while the bone offsets after it would keep
        // turning the puppet's bones every frame.
        c->HasPose = false;
    }
    std::vector<Tolvane::VisibilityManager*> smoothers;
    FindObjectsOfType<Tolvane::VisibilityManager>(smoothers, /*includeInactive=*/true);
    for (Tolvane::VisibilityManager* v : smoothers) {
        v->WorldPoseVisibilities.fill(0.0f);
        v->FilteredWorldPoseVisibilities.fill(0.0f);
        v->received = false;
        v->valid = false;
    }
}

void BodyModeSwitch::Apply(bool full) {
    // `fullBody_` starts out false, so without `applied_` a first Apply(false) would look like a
    // repeat and leave the full-body line running.
    if (applied_ && full == fullBody_) return;
    const bool first = !applied_;
    applied_ = true;
    fullBody_ = full;
    HolisticTrackingSolution* s = solution.get();
    engine::GameObject* root = orvatRoot.get();
    if (full) {
        // The half-body blender goes off before the full-body one comes on, so the two are not
        // enabled together; the half-body branch keeps the same order in reverse.
        SetEnabledIfAny(pelmBlender.get(), false);
        // Comes before Play, so a solution under this root is already active when it is started.
        if (root != nullptr && !root->activeSelf()) root->SetActive(true);
        if (engine::Component* blender = orvatBlender.get()) {
            blender->SetEnabled(true);
            if (auto* mcab = dynamic_cast<MoCapAnimBlender*>(blender)) mcab->SnapPositionOnNextFrame();
        }
        SetEnabledIfAny(orvatMuscle.get(), true);
        if (s != nullptr) {
            // A solution that was not deferred starts by itself, so playing it here would start it
            // twice. Returning skips nothing else, as the first apply ends below anyway.
            if (first && !s->deferAutoPlay) return;
            s->Play();
        }
        if (first) return;
        // Looked up only on a later switch to full body, and again on each such switch while the
        // reference is empty.
        if (multi.get() == nullptr)
            multi = engine::Ref<LandmarkWebcamTestMulti>(FindObjectOfType<LandmarkWebcamTestMulti>());
        if (LandmarkWebcamTestMulti* feed = multi.get()) feed->ReanchorOnSceneChange();
        return;
    }
    // Must precede the root's deactivation: a solution under an inactive root no longer counts as
    // active, and Stop would be skipped.
    if (s != nullptr && s->isActiveAndEnabled()) s->Stop();
    if (!first && stopOrvatInHalfBody) ClearFrozenFullBodyState();
    SetEnabledIfAny(orvatBlender.get(), false);
    SetEnabledIfAny(orvatMuscle.get(), false);
    if (root != nullptr && root->activeSelf()) root->SetActive(false);
    // Runs between disabling one blender and enabling the other, so the half-body blender starts
    // from the rest legs and hips.
    if (!first) RestoreRobotRest();
    SetEnabledIfAny(pelmBlender.get(), true);
    // `hasHalfCamera_` stays false until LateUpdate has moved the camera once; before that the
    // stored position is only its initial value and must not be written.
    if (engine::Transform* camera = camera_.get(); moveCamera && camera != nullptr && hasHalfCamera_)
        camera->SetLocalPosition(halfCameraPosition_);
}

void BodyModeSwitch::LateUpdate() {
    engine::Transform* camera = camera_.get();
    if (!moveCamera || !fullBody_ || camera == nullptr) return;
    // The squared limit 1e-10 is a distance of 0.00001. Without this return, the frame after a
    // move would store the full-body position as the half-body one.
    if ((camera->localPosition() - fullCameraPosition).sqrMagnitude() < 1e-10f) return;
    halfCameraPosition_ = camera->localPosition();
    hasHalfCamera_ = true;
    camera->SetLocalPosition(fullCameraPosition);
}

}  // namespace Orvat
