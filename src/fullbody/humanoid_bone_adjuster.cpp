/*
 * Raises the hips in the late pass, when needed, by an amount taken from the lowest counted bone.
 * Adjust first settles whether the torso faces up, which picks the bones that compete for lowest,
 * then turns the winner's height into a rise by one of two rules and writes it to the hips. The
 * Last fields report what was decided. Start fills in empty component references, and Adjust copes
 * with a null controller or rig.
 */
#include "fullbody/humanoid_bone_adjuster.hpp"

#include <algorithm>
#include <cmath>

namespace Orvat {
namespace {

using engine::HumanBodyBones;
using engine::Vector3;

// Writes left only when b is a leg bone, so the caller gives it a value beforehand.
bool IsLegBone(HumanBodyBones b, bool& left) {
    switch (b) {
        case HumanBodyBones::LeftUpperLeg:
        case HumanBodyBones::LeftLowerLeg:
        case HumanBodyBones::LeftFoot:
        case HumanBodyBones::LeftToes: left = true; return true;
        case HumanBodyBones::RightUpperLeg:
        case HumanBodyBones::RightLowerLeg:
        case HumanBodyBones::RightFoot:
        case HumanBodyBones::RightToes: left = false; return true;
        default: return false;
    }
}

// Feet, toes and arms: a contact that lifts only once it is below the floor.
bool IsFootLike(HumanBodyBones b) {
    switch (b) {
        case HumanBodyBones::LeftFoot:
        case HumanBodyBones::RightFoot:
        case HumanBodyBones::LeftToes:
        case HumanBodyBones::RightToes:
        case HumanBodyBones::LeftUpperArm:
        case HumanBodyBones::RightUpperArm:
        case HumanBodyBones::LeftLowerArm:
        case HumanBodyBones::RightLowerArm:
        case HumanBodyBones::LeftHand:
        case HumanBodyBones::RightHand: return true;
        default: return false;
    }
}

}  // namespace

void HumanoidBoneAdjuster::Start() {
    if (animator.get() == nullptr) animator = GetComponent<engine::Animator>();
    if (smplxController.get() == nullptr) smplxController = GetComponent<AvatarControllerSmplx>();
}

void HumanoidBoneAdjuster::LateUpdate() { Adjust(); }

void HumanoidBoneAdjuster::Adjust() {
    AvatarControllerSmplx* controller = smplxController.get();
    // Called before the two usable queries further down, so that they are asked after the refresh.
    if (controller != nullptr) controller->RefreshGroundLegGeometryGuard();
    LastHipLiftY = 0.0f;
    engine::Animator* rig = animator.get();
    engine::Transform* hips = rig != nullptr ? rig->GetBoneTransform(HumanBodyBones::Hips) : nullptr;
    if (hips == nullptr) return;

    bool facingUp = false;
    for (HumanBodyBones b : {HumanBodyBones::Hips, HumanBodyBones::Spine, HumanBodyBones::Chest}) {
        const engine::Transform* t = rig->GetBoneTransform(b);
        if (t == nullptr) continue;
        const Vector3 f = t->forward();
        // One bone within the angle is enough, and a zero forward vector, which has no angle to
        // measure, also counts as facing up.
        if (f.sqrMagnitude() == 0.0f || Vector3::Angle(f, Vector3::up()) <= 30.0f) facingUp = true;
    }
    LastTorsoFacingUp = facingUp;

    HumanBodyBones lowest = HumanBodyBones::LastBone;
    float h = std::numeric_limits<float>::max();
    auto consider = [&](HumanBodyBones b) {
        const engine::Transform* t = rig->GetBoneTransform(b);
        if (t == nullptr) return;
        const float y = t->position().y;
        if (y < h) {
            h = y;
            lowest = b;
        }
    };
    if (facingUp) {
        for (HumanBodyBones b : {HumanBodyBones::Hips, HumanBodyBones::Spine, HumanBodyBones::Chest, HumanBodyBones::UpperChest})
            consider(b);
    } else {
        const bool usable[2] = {controller == nullptr || controller->LeftGroundLegUsable(),
                                controller == nullptr || controller->RightGroundLegUsable()};
        // Every bone but the fingers: 0..23 and UpperChest.
        for (int i = 0; i < engine::kHumanBoneCount; ++i) {
            const HumanBodyBones b = engine::HumanBoneFromIndex(i);
            if (i > engine::ToIndex(HumanBodyBones::Jaw) && b != HumanBodyBones::UpperChest) continue;
            bool left = false;
            if (IsLegBone(b, left) && !usable[left ? 0 : 1]) continue;
            consider(b);
        }
    }
    LastLowestBone = lowest;
    LastLowestY = h;
    LastLowestIsFoot = !facingUp && IsFootLike(lowest);
    // No counted bone exists, so h is still the float maximum and there is nothing to lift from.
    if (lowest == HumanBodyBones::LastBone) return;

    float rise = 0.0f;
    if (LastLowestIsFoot) {
        // A bone at -0.03 with footOffset 0.02 gives a rise of 0.05; at 0 or above nothing moves.
        if (h < 0.0f) rise = std::fabs(h) + footOffset;
    } else if (h < 0.1f) {
        const float p = std::max(0.1f - h, 0.0f);
        // With elseOffset 0.1, a height of 0.05 gives p = 0.05, a = 0.5 and a rise of 0.05 + 0.1 *
        // 0.5 = 0.10. An elseOffset of 0 or less skips the division and lifts by p alone.
        if (elseOffset > 0.0f) {
            const float a = engine::Mathf::Clamp01(p / elseOffset);
            rise = p + elseOffset * (a * a * (3.0f - 2.0f * a));
        } else {
            rise = p;
        }
    }
    if (rise != 0.0f) {
        const Vector3 p = hips->position();
        hips->SetPosition(Vector3(p.x, p.y + rise, p.z));
    }
    LastHipLiftY = rise;
}

}  // namespace Orvat
