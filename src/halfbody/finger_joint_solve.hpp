#pragma once
// The per-joint finger solve that both landmark finger solvers run (the half-body `AvatarFingers` and
// the full-body `Orvat::AvatarFingers`). Header-only so that either solver line can use it without
// linking the other.
//
// A joint's rotation turns the bone's bind direction onto the measured direction in two steps: first a
// flexion within the plane perpendicular to the joint's hinge (bind direction x up, the axis a finger
// curls about), then the remaining turn onto the measured direction. Directions are in the joint's
// parent frame; degenerate vectors give identity turns, never NaN.
#include "platform/engine/mathf.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace finger_joint_solve {

// The hinge of a joint with this bind direction: normalise(direction x up); zero when the direction is
// vertical or zero.
inline engine::Vector3 Hinge(engine::Vector3 bindDirection) {
    return engine::Vector3::Cross(bindDirection, engine::Vector3::up()).normalized();
}

// The joint rotation for a unit bind direction, its hinge and the measured direction (any length).
inline engine::Quaternion JointRotation(engine::Vector3 bindDirection, engine::Vector3 hinge,
                                        engine::Vector3 measured) {
    const engine::Vector3 flexed = engine::Vector3::ProjectOnPlane(measured, hinge).normalized();
    const engine::Quaternion flexion = engine::Quaternion::FromToRotation(bindDirection, flexed);
    return engine::Quaternion::FromToRotation(flexion * bindDirection, measured) * flexion;
}

// Angle between two segments in degrees; 0 when the product of their squared lengths is below 1e-15
// (a segment shorter than about 1e-5).
inline float SegmentAngle(engine::Vector3 a, engine::Vector3 b) {
    using engine::Mathf;
    const float product = a.sqrMagnitude() * b.sqrMagnitude();
    if (!(product >= 1e-15f)) return 0.0f;
    return Mathf::Acos(Mathf::Clamp(engine::Vector3::Dot(a, b) / Mathf::Sqrt(product), -1.0f, 1.0f)) * Mathf::Rad2Deg;
}

}  // namespace finger_joint_solve
