#pragma once
// Per-axis Euler limits of the 30 humanoid finger bones, and the clamp that both finger-fix components
// (the half-body `FingerFix` and the full-body `Orvat::FingerFix`) run. Header-only so that either solver
// line can use it without linking the other.
//
// Order of the 30 bones: left hand then right, thumb, index, middle, ring, little, proximal to distal
// (humanoid ids 24..53). Limits are local Euler angles in degrees, (x, y, z), min <= max per axis. Curl is
// about local z, positive on the left hand and negative on the right; the intermediate and distal joints
// of the four long fingers have x and y pinned to 0.
//
// Clamp of one bone: read the local rotation as Euler angles (each in [0, 360)), wrap each into
// (-180, 180], clamp each to [min, max], write the rotation of the clamped angles back (always, also when
// nothing was out of range). A missing bone is skipped.
#include <array>

#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace finger_limits {

constexpr int kBoneCount = 30;
constexpr int kFirstBoneId = 24;  // LeftThumbProximal

struct Range {
    engine::Vector3 min;
    engine::Vector3 max;
};

// Default limits in the bone order above.
constexpr std::array<Range, kBoneCount> DefaultLimits() {
    using V = engine::Vector3;
    constexpr Range leftThumb[3] = {{V(0, -40, -10), V(40, 10, 20)},
                                    {V(-10, -90, -25), V(10, 20, 25)},
                                    {V(-10, -90, -20), V(90, 20, 20)}};
    constexpr Range rightThumb[3] = {{V(0, -10, -20), V(40, 40, 10)},
                                     {V(-10, -20, -25), V(10, 90, 25)},
                                     {V(-10, -20, -20), V(90, 90, 20)}};
    constexpr Range leftLong[3] = {{V(-20, -40, 0), V(20, 40, 90)}, {V(0, 0, 0), V(0, 0, 100)}, {V(0, 0, 0), V(0, 0, 80)}};
    constexpr Range rightLong[3] = {
        {V(-20, -40, -90), V(20, 40, 0)}, {V(0, 0, -100), V(0, 0, 0)}, {V(0, 0, -80), V(0, 0, 0)}};
    std::array<Range, kBoneCount> out{};
    for (int hand = 0; hand < 2; ++hand) {
        for (int finger = 0; finger < 5; ++finger) {
            for (int joint = 0; joint < 3; ++joint) {
                const Range* rows = finger == 0 ? (hand == 0 ? leftThumb : rightThumb) : (hand == 0 ? leftLong : rightLong);
                out[static_cast<std::size_t>(hand * 15 + finger * 3 + joint)] = rows[joint];
            }
        }
    }
    return out;
}

// Subtracts 360 while above 180, adds 360 while below -180 (180 stays 180). Non-finite input returns
// unchanged.
inline float NormalizeAngle(float angle) {
    if (!(angle > -1e30f && angle < 1e30f)) return angle;
    while (angle > 180.0f) angle -= 360.0f;
    while (angle < -180.0f) angle += 360.0f;
    return angle;
}

inline float ClampAxis(float v, float lo, float hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// The clamp of one bone described above; nothing for a null bone.
inline void ClampRotation(engine::Transform* bone, engine::Vector3 minAngle, engine::Vector3 maxAngle) {
    if (bone == nullptr) return;
    const engine::Vector3 e = bone->localRotation().eulerAngles();
    const engine::Vector3 c(ClampAxis(NormalizeAngle(e.x), minAngle.x, maxAngle.x),
                            ClampAxis(NormalizeAngle(e.y), minAngle.y, maxAngle.y),
                            ClampAxis(NormalizeAngle(e.z), minAngle.z, maxAngle.z));
    bone->SetLocalRotation(engine::Quaternion::Euler(c));
}

// Intermediate and distal joints of the index, middle, ring and little fingers (either hand), by bone
// position 0..29; false outside that range.
constexpr bool HasForcedZeroAxes(int position) {
    if (position < 0 || position >= kBoneCount) return false;
    const int inHand = position % 15;
    return inHand >= 3 && inHand % 3 != 0;
}

// Position 0..29 of a finger joint: finger 0 thumb .. 4 little, joint 0 proximal .. 2 distal.
constexpr int Position(bool leftHand, int finger, int joint) { return (leftHand ? 0 : 15) + finger * 3 + joint; }

}  // namespace finger_limits
