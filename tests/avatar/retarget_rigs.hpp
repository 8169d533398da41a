#pragma once
// Rigs for the retargeting tests, built from avatar data (avatar_rig_fixtures.hpp): the default avatar
// (the output rig) and variants of its data with other proportions or fewer mapped bones. Every node of
// the default avatar rests at identity rotation, so a bone's local rotation is its turn from the rest.
//
// Default avatar numbers used by the expectations (metres, avatar root space):
//   hips (0, 0.8787938, 0.002470553); spine +0.1, chest +0.15, neck +0.31, head +0.11 above it;
//   shoulders at chest + (-+0.03, 0.26, 0), upper arms 0.145 further out, upper arm 0.28, lower arm 0.25
//   (upper arm L at x -0.175, hand L at x -0.705, both at y 1.3887938); legs: upper leg at hips +
//   (-+0.09, -0.06, 0), lower leg and foot 0.37 each, toes at (0, -0.06, 0.12) from the foot.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string_view>

#include "avatar/hand_contact_retarget_experiment.hpp"
#include "avatar_rig_fixtures.hpp"
#include "halfbody/mo_cap_anim_blender4.hpp"
#include "platform/engine/avatar_asset.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"

namespace retarget_test {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

inline constexpr float kHipsHeight = 0.8787938f;
inline constexpr float kHipsZ = 0.002470553f;

// Radians between two rotations (q and -q count as the same), exact near zero.
inline double RadiansBetween(Quaternion a, Quaternion b) {
    const Quaternion r = Quaternion::Inverse(a.normalized()) * b.normalized();
    const double v = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
    return 2.0 * std::atan2(v, std::fabs(double(r.w)));
}

using rigfixture::DefaultData;
using rigfixture::Lengthen;
using rigfixture::Unmap;

inline void MoveNode(engine::AvatarAssetData& data, std::string_view node, Vector3 localPosition) {
    data.nodes[static_cast<std::size_t>(rigfixture::Node(data, node))].localPosition = localPosition;
}

// Upper and lower arms 1.25 times as long (0.35 and 0.3125), lower legs and feet 0.8 times (0.296) with
// the hips lowered by the 0.148 m lost (to 0.7307938), the head 0.14 m above the neck instead of 0.11.
inline constexpr float kOtherHipsHeight = 0.7307938f;
inline engine::AvatarAssetData OtherProportions() {
    engine::AvatarAssetData data = DefaultData();
    Lengthen(data, {"forearm.L", "hand.L", "forearm.R", "hand.R"}, 1.25f);
    Lengthen(data, {"lower_leg.L", "foot.L", "lower_leg.R", "foot.R"}, 0.8f);
    MoveNode(data, "hips", {0.0f, kOtherHipsHeight, kHipsZ});
    MoveNode(data, "head", {0.0f, 0.14f, 0.0f});
    return data;
}

// A rig instanced from data; fails the test when the data is not a valid avatar.
inline engine::Animator* Instance(const engine::AvatarAssetData& data, const char* name) {
    auto prefab = engine::AvatarPrefab::Create(data);
    EXPECT_NE(prefab, nullptr) << name;
    if (prefab == nullptr) return nullptr;
    return prefab->Instantiate(name)->GetComponent<engine::Animator>();
}

// A half-body blender whose output rig is `output`, disabled so it never writes: the retargeter's
// source through FindPrimary.
inline MoCapAnimBlender4* AddBlender(engine::Animator* output) {
    auto* blender = output->gameObject()->AddComponent<MoCapAnimBlender4>();
    blender->SetEnabled(false);
    blender->selfAnimator = output;
    return blender;
}

inline engine::Transform* Bone(const engine::Animator* rig, HumanBodyBones bone) { return rig->GetBoneTransform(bone); }

// Places a two-bone arm by world rotations so that the hand lands on `hand`, the elbow bent towards
// `bendTowards`. The rig's arms must rest along -x (left) and +x (right), as the default avatar's do.
inline void PlaceArm(const engine::Animator* rig, bool left, Vector3 hand, Vector3 bendTowards) {
    engine::Transform* upper = Bone(rig, left ? HumanBodyBones::LeftUpperArm : HumanBodyBones::RightUpperArm);
    engine::Transform* lower = Bone(rig, left ? HumanBodyBones::LeftLowerArm : HumanBodyBones::RightLowerArm);
    engine::Transform* wrist = Bone(rig, left ? HumanBodyBones::LeftHand : HumanBodyBones::RightHand);
    const Vector3 rest = left ? Vector3::left() : Vector3::right();
    const Vector3 u = upper->position();
    const float a = Vector3::Distance(u, lower->position());
    const float b = Vector3::Distance(lower->position(), wrist->position());
    const Vector3 toHand = hand - u;
    const float d = toHand.magnitude();
    const Vector3 dir = toHand / d;
    const float along = (a * a - b * b + d * d) / (2.0f * d);
    const Vector3 side = (bendTowards - dir * Vector3::Dot(bendTowards, dir)).normalized();
    const Vector3 elbow = u + dir * along + side * std::sqrt(a * a - along * along);
    upper->SetRotation(Quaternion::FromToRotation(rest, elbow - u));
    lower->SetRotation(Quaternion::FromToRotation(rest, hand - elbow));
}

inline constexpr int kFirstFinger = engine::ToIndex(HumanBodyBones::LeftThumbProximal);
inline constexpr int kLastFinger = engine::ToIndex(HumanBodyBones::RightLittleDistal);
inline constexpr double kRad = 1e-4;

inline HumanBodyBones HandOf(int finger) {
    return finger < kFirstFinger + 15 ? HumanBodyBones::LeftHand : HumanBodyBones::RightHand;
}

// A finger joint of `rig` relative to its hand.
inline Quaternion FingerInHand(const engine::Animator* rig, int finger) {
    return Quaternion::Inverse(Bone(rig, HandOf(finger))->rotation()) * Bone(rig, static_cast<HumanBodyBones>(finger))->rotation();
}

inline void ExpectFingersFollowHands(const engine::Animator* source, const engine::Animator* target) {
    for (int f = kFirstFinger; f <= kLastFinger; ++f) {
        if (Bone(source, static_cast<HumanBodyBones>(f)) == nullptr || Bone(target, static_cast<HumanBodyBones>(f)) == nullptr) continue;
        EXPECT_LT(RadiansBetween(FingerInHand(source, f), FingerInHand(target, f)), kRad)
            << engine::HumanBodyBonesName(static_cast<HumanBodyBones>(f));
    }
}

// Curls every finger joint (not a muscle-space rotation: fingers are copied as world rotations).
inline void CurlFingers(const engine::Animator* rig, float degrees) {
    for (int f = kFirstFinger; f <= kLastFinger; ++f) {
        if (engine::Transform* t = Bone(rig, static_cast<HumanBodyBones>(f))) {
            const float side = f < kFirstFinger + 15 ? -1.0f : 1.0f;
            t->SetLocalRotation(Quaternion::AngleAxis(degrees, Vector3(0.2f, 0.3f, side).normalized()));
        }
    }
}

}  // namespace retarget_test
