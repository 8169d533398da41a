/*
 * Ties the puppet's filter bank, hand solvers and rig together and keeps the settings and hip
 * reference derived from them. Start fills the references that are still empty, and the tuning
 * calls reach the bank through fm, so they do nothing to it while fm is unset. mocapmode is shared
 * state: a later sensitivity change reads it to keep the upper-body tuning.
 */
#include "fullbody/orvat_avatar_body.hpp"

#include <cmath>

#include "filters/orvat_filter_manager.hpp"
#include "hands/avatar_hand_left.hpp"
#include "hands/avatar_hand_right.hpp"
#include "platform/engine/humanoid.hpp"

namespace Orvat::Tolvane {

using engine::HumanBodyBones;

void AvatarBody::Start() {
    if (!fm) fm = GetComponent<FilterManager>();
    if (!lh) lh = GetComponent<AvatarHandLeft>();
    if (!rh) rh = GetComponent<AvatarHandRight>();
    movementSenstivity = engine::Vector3(0.005f, 0.005f, 0.005f);
    // The result is dropped here, so a failed binding shows only in ErrorMessage.
    MapToAvatarBone(GetComponent<engine::Animator>());
}

bool AvatarBody::MapToAvatarBone(engine::Animator* rig) {
    ErrorMessage.clear();
    if (rig == nullptr || !rig->isHuman()) {
        ErrorMessage = "Animator is not human.";
        return false;
    }
    // Assigned after the guard, so a failed call keeps the animator and hips_ of an earlier
    // binding.
    animator = rig;
    engine::Transform* hips = rig->GetBoneTransform(HumanBodyBones::Hips);
    hips_ = hips;
    // An upper leg at (or just above) the hips' height would fold the thigh's bind frame; it is moved
    // just below them.
    if (hips != nullptr) {
        const float hipsY = hips->position().y;
        for (HumanBodyBones side : {HumanBodyBones::RightUpperLeg, HumanBodyBones::LeftUpperLeg}) {
            engine::Transform* leg = rig->GetBoneTransform(side);
            if (leg == nullptr) continue;
            const engine::Vector3 p = leg->position();
            // Equal heights count as not below. With hips at 0.90, a leg at 0.95 goes to 0.89,
            // while one at 1.05 is too far off and stays. A second binding finds the moved leg
            // below the hips and leaves it.
            if (!(hipsY > p.y) && std::fabs(hipsY - p.y) < 0.1f) leg->SetPosition(engine::Vector3(p.x, hipsY - 0.01f, p.z));
        }
    }
    return true;
}

void AvatarBody::InitFilter(int sensitivity) {
    if (FilterManager* bank = fm.get()) bank->init(sensitivity);
}

void AvatarBody::SetMoCapMode(MoCapMode mode) {
    mocapmode = mode;
    FilterManager* bank = fm.get();
    if (bank == nullptr) return;
    if (mode == MoCapMode::upperbody) {
        bank->UpdateUpperbodyParams();
    } else {
        bank->RestoreUpperbodyParams();
    }
}

void AvatarBody::SetSensitivity(int sensitivity) {
    FilterManager* bank = fm.get();
    if (bank == nullptr) return;
    bank->UpdateParams(sensitivity);
    // Applied after the general parameters, so a value that both calls write ends up as the
    // upper-body one.
    if (mocapmode == MoCapMode::upperbody) bank->UpdateUpperbodyParams();
}

void AvatarBody::Calibrate(int status) {
    if (status == 0) calibrate = true;
    constexpr int LeftHip = 23, RightHip = 24;
    // The sum makes both hips count: 0.96 + 0.95 passes, 0.99 + 0.90 does not. The fallback branch
    // resets only the base point and leaves both spans as they were.
    if (PoseVisibilities[LeftHip] + PoseVisibilities[RightHip] > 1.9f) {
        baseX = (PoseLandmarks[LeftHip].x + PoseLandmarks[RightHip].x) * 0.5f;
        baseY = (PoseLandmarks[LeftHip].y + PoseLandmarks[RightHip].y) * 0.5f;
        spanX = 2.0f;
        spanZ = 5.0f;
    } else {
        baseX = 0.5f;
        baseY = 0.5f;
    }
}

void AvatarBody::ResetCalibration() {
    pitchdegfeet = 0.0f;
    yawdeg = 0.0f;
    pitchdeglower = 0.0f;
    pitchdegupper = 0.0f;
}

}  // namespace Orvat::Tolvane
