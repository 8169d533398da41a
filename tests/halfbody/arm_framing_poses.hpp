#pragma once
// Arm poses of the synthetic performer at its default (half-body) framing, with the avatar forearm
// each gives at the solver's default forearm depth (kHandZ 0.2 image widths) in mirrored landscape
// frames (640 x 480, aspect 480 / 640).
//
// Expected values are worked out by hand from the performer's pose and the camera, not from the solver:
// - Performer (own left arm; the right arm is its mirror image): shoulder at (-0.175, 1.3887938,
//   0.002470553), upper arm 0.28 m along u, forearm 0.25 m along f (unit vectors in the performer's
//   world: x to its own right, y up, z towards the camera).
// - Camera at (0, 1.3, 1.0) looking along -z, focal 480 px, selfie (flipped) image: a point p lands at
//   u = 320 + 480 p.x / Z, v = 240 + 480 (1.3 - p.y) / Z pixels with Z = 1 - p.z.
// - The avatar mirrors the image: its right arm follows the performer's left one, and the image
//   direction (du, dv) of the performer's forearm (elbow to wrist, pixels) is the avatar's world
//   direction (-du, -dv) in its x-y plane ("image angle" below: atan2(-dv, -du)).
// - Lean of the avatar forearm towards the camera: the fixed depth against the image forearm, both in
//   image widths: atan(0.2 / (|(du, dv)| / 640)). The performer's own lean (asin f.z) is not what the
//   solver gives; it is in the table for comparison only.
// Example, upper arm hanging 10 degrees out, forearm straight up: elbow at (-0.2236, 1.1130, 0.0025)
// -> (212.4, 330.0) px, wrist 0.25 higher -> (212.4, 209.7) px; image angle atan2(120.3, 0) = 90
// degrees, image length 120.3 px = 0.188 widths, lean atan(0.2 / 0.188) = 46.8 degrees. Every forearm
// parallel to the image plane gets that lean; one turned towards the camera leans only as far as its
// image shortens (foreshortening against the nearer end's magnification): 55.8 degrees for a forearm
// raised 45 degrees forwards, 69.9 for one pointing straight at the camera.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/android/synthetic_motion.hpp"
#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace arm_framing {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

inline constexpr float kDeg = 57.29577951308232f;

struct ArmPose {
    const char* name;
    Vector3 upper, forearm;  // directions of the performer's own left arm (normalised when posed)
    float imageAngle;        // avatar right forearm in its x-y plane, degrees from +x towards +y
    float lean;              // avatar forearm towards the camera, degrees
    float performerLean;     // the performer's own, for comparison
};

inline const float kS10 = std::sin(10.0f / kDeg), kC10 = std::cos(10.0f / kDeg);
inline const float kS45 = std::sin(45.0f / kDeg), kS60 = std::sin(60.0f / kDeg);
inline const Vector3 kHanging{-kS10, -kC10, 0.0f};  // 10 degrees out from straight down

// Poses whose hands stay wholly inside the image: at this framing a hanging hand or an arm stretched
// out leaves it, and the solver drops a hand with any landmark outside.
inline const ArmPose kPoses[] = {
    {"upper arm hanging, forearm up", kHanging, {0.0f, 1.0f, 0.0f}, 90.0f, 46.78f, 0.0f},
    {"upper arm out, forearm up", {-kS60, -0.5f, 0.0f}, {0.0f, 1.0f, 0.0f}, 90.0f, 46.78f, 0.0f},
    {"upper arm out, forearm up and out", {-kS45, -kS45, 0.0f}, {-0.5f, kS60, 0.0f}, 60.0f, 46.78f, 0.0f},
    {"forearm across the chest", kHanging, {1.0f, 0.0f, 0.0f}, 180.0f, 46.78f, 0.0f},
    {"forearm across and forwards", {-0.15f, -1.0f, 0.35f}, {1.0f, 0.6f, 0.35f}, 149.83f, 45.60f, 16.7f},
    {"forearm raised forwards", kHanging, {0.0f, kS45, kS45}, 74.58f, 55.75f, 45.0f},
    {"forearm pointing at the camera", kHanging, {0.0f, 0.0f, 1.0f}, -39.90f, 69.87f, 90.0f},
};

// Both arms in the pose (the right one mirrored): world rotations onto the directions from the bind
// T-pose, where the left arm points along -x and the right along +x.
inline android::PerformerPose MakePose(const ArmPose& p) {
    auto unit = [](Vector3 v) { return v / v.magnitude(); };
    android::PerformerPose pose;
    pose.SetRest();
    for (const bool left : {true, false}) {
        const float side = left ? 1.0f : -1.0f;
        const Vector3 bind{-side, 0.0f, 0.0f};
        const Vector3 upper = unit(p.upper), forearm = unit(p.forearm);
        const Quaternion upperWorld = Quaternion::FromToRotation(bind, {side * upper.x, upper.y, upper.z});
        pose[left ? HumanBodyBones::LeftUpperArm : HumanBodyBones::RightUpperArm] = upperWorld;
        pose[left ? HumanBodyBones::LeftLowerArm : HumanBodyBones::RightLowerArm] =
            Quaternion::Inverse(upperWorld) *
            Quaternion::FromToRotation(bind, {side * forearm.x, forearm.y, forearm.z});
    }
    return pose;
}

// The avatar's forearm (hand minus lower arm, world) against the pose: its projection on the image
// plane within 2 degrees of the performer's, its lean within 0.1 degrees of the fixed-depth lean.
inline void ExpectForearm(const ArmPose& p, bool avatarLeft, Vector3 forearm) {
    SCOPED_TRACE(avatarLeft ? "avatar left (performer's right)" : "avatar right (performer's left)");
    // The avatar's left arm is the mirror image of its right one: angle 180 - a.
    const float angle = (avatarLeft ? 180.0f - p.imageAngle : p.imageAngle) / kDeg;
    const Vector3 inPlane{forearm.x, forearm.y, 0.0f};
    EXPECT_LT(Vector3::Angle(inPlane, Vector3{std::cos(angle), std::sin(angle), 0.0f}), 2.0f);
    const float lean = std::atan2(forearm.z, inPlane.magnitude()) * kDeg;
    EXPECT_NEAR(lean, p.lean, 0.1f) << "the performer's own lean is " << p.performerLean;
}

}  // namespace arm_framing
