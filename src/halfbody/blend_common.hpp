#pragma once
// What the half-body blenders share: visibilities mapped onto 0..1, the weight of the legacy rig's hips
// turn (each blender keeps the results in its own public fields of the same names), and the
// component-wise smooth-damp of a rotation.
#include <algorithm>
#include <cmath>

#include "filters/utils.hpp"
#include "filters/visibility_manager.hpp"
#include "platform/engine/mathf.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace blend_common {

// v over range (min, max) onto 0..1, clamped; 1 when min == max.
inline float Remap01(float v, engine::Vector2 range) { return Tolvane::Utils::Remap(v, range.x, range.y, 0.0f, 1.0f); }

// Deviation from 0 of an angle in [0, 360), in degrees 0..180.
inline float Deviation(float degrees) {
    const float a = std::fabs(degrees);
    return std::min(a, 360.0f - a);
}

// The larger of the hips' world yaw and roll deviation from 0, over 0..20 degrees.
inline float HipRotationWeight(const engine::Transform& hips) {
    const engine::Vector3 e = hips.rotation().eulerAngles();
    return Remap01(std::max(Deviation(e.y), Deviation(e.z)), engine::Vector2{0.0f, 20.0f});
}

// The visibilities and weights of nose (landmark 0), wrists (15, 16), hips (23, 24) and ankles (27, 28)
// from the smoothed world-pose visibilities; a confident hand solver keeps the arm tracked even while
// the wrist landmark is barely visible.
template <class Blender>
void UpdateVisibilityWeights(Blender& b, const Tolvane::VisibilityManager& visibility) {
    const auto& f = visibility.FilteredWorldPoseVisibilities;
    b.NoseVisibility = f[0];
    b.NoseWeight = Remap01(f[0], b.NoseVisibilityWeight);
    b.LeftHandVisibility = f[15];
    b.RightHandVisibility = f[16];
    b.LeftHandWeight = std::max(Remap01(f[15], b.HandVisibilityWeight), visibility.LerpLeftHand);
    b.RightHandWeight = std::max(Remap01(f[16], b.HandVisibilityWeight), visibility.LerpRightHand);
    b.HipVisibility = (f[23] + f[24]) * 0.5f;
    b.HipWeight = Remap01(b.HipVisibility, b.HipVisibilityWeight);
    b.LeftFootVisibility = f[27];
    b.RightFootVisibility = f[28];
    b.LegWeight = Remap01((f[27] + f[28]) * 0.5f, b.LegVisibilityWeight);
}

// Each component of `current` smooth-damped towards the nearer sign of `target` (not normalised; the
// engine's smooth-damp sets a component's velocity to 0 on overshoot instead of dividing by dt). dt > 0.
inline engine::Quaternion SmoothDampComponents(engine::Quaternion current, engine::Quaternion target,
                                               engine::Vector4& velocity, float smoothTime, float maxSpeed, float dt) {
    if (engine::Quaternion::Dot(current, target) < 0.0f) target = -target;
    engine::Quaternion r;
    r.x = engine::Mathf::SmoothDamp(current.x, target.x, velocity.x, smoothTime, maxSpeed, dt);
    r.y = engine::Mathf::SmoothDamp(current.y, target.y, velocity.y, smoothTime, maxSpeed, dt);
    r.z = engine::Mathf::SmoothDamp(current.z, target.z, velocity.z, smoothTime, maxSpeed, dt);
    r.w = engine::Mathf::SmoothDamp(current.w, target.w, velocity.w, smoothTime, maxSpeed, dt);
    return r;
}

// The same with the step constants made once for many rotations (bit for bit the call above with the
// step's smoothTime, maxSpeed and dt). step.deltaTime > 0.
inline engine::Quaternion SmoothDampComponents(engine::Quaternion current, engine::Quaternion target,
                                               engine::Vector4& velocity, const engine::Mathf::SmoothDampStep& step) {
    if (engine::Quaternion::Dot(current, target) < 0.0f) target = -target;
    engine::Quaternion r;
    r.x = step(current.x, target.x, velocity.x);
    r.y = step(current.y, target.y, velocity.y);
    r.z = step(current.z, target.z, velocity.z);
    r.w = step(current.w, target.w, velocity.w);
    return r;
}

}  // namespace blend_common
