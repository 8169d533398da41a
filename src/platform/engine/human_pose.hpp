#pragma once
// Humanoid muscle space: the 95 muscles in the standard order, the pose record, and the per-bone maths
// between a rotation and muscle values. Scene-free; HumanPoseHandler (human_pose_handler.hpp) applies it
// to a rig.
//
// Body frame. Every axis below is given in the avatar's body frame at bind: the avatar's root frame with
// the rig in its T-pose facing +z, +x to the avatar's right, +y up (the left arm points along -x, palms
// down, fingers along the arm, thumbs pointing forward). A bone's "delta" is its rotation away from the
// bind pose, relative to its nearest humanoid parent and expressed in this frame:
//     delta = restRoot * Inverse(restRelative) * currentRelative * Inverse(restRoot)
// where restRoot is the bone's bind rotation relative to the root and *Relative are rotations relative
// to the parent bone (see HumanPoseHandler). Rotations follow the quaternion conventions of
// quaternion.hpp (AngleAxis with a positive angle turns +x towards +y about +z).
//
// Decomposition. Each bone has a twist axis (along the bone) and up to three muscles. The delta is split
// as delta = swing * twist, twist about the twist axis (angle in (-180, 180]) and swing about an axis
// perpendicular to it (rotation vector, angle in [0, 180]). A twist muscle reads the twist angle
// (signed by its axis); a swing muscle reads the swing rotation vector's component along its axis. What
// no muscle of the bone covers (for example a forearm's sideways swing, a finger's twist) is dropped on
// write, as in a muscle space. Rotations made only of a bone's own muscles, at any values, round-trip up
// to rounding: reading gives values that write the same rotation (the same values while each angle stays
// inside a half turn). Within about a degree of a half-turn swing, where the split above is decided by
// rounding, a bone with a single swing muscle takes its twist from the swing axis' components instead,
// and one with two swing muscles but no twist muscle keeps the whole rotation as its swing.
//
// Values. A muscle's degrees run from `min` (value -1) to `max` (value +1), linearly, so a range given
// in degrees maps onto values by v = 2 * (degrees - min) / (max - min) - 1. The degree scale's zero lies
// `center` degrees from the bind pose, so the angle from the bind pose is
//     angle = center + min + (v + 1) / 2 * (max - min)      (min < max)
// and v = -1 and v = +1 stand for center + min and center + max. Values outside [-1, 1] continue the
// same line both ways, on reading and on writing: the rotation goes on past a limit at the rate inside
// the range (one rate per muscle, the same on both sides of 0). Only the clamps that use this space
// limit values.
// Names read "A-B": a negative value moves towards A, a positive one towards B ("Arm Down-Up" > 0
// raises the arm, "Front-Back" > 0 moves back, "Stretched"/"Stretch" > 0 opens the joint, "Jaw Close"
// > 0 closes, "Spread" > 0 spreads the index and middle fingers towards the thumb and the ring and
// little fingers away from it).
#include <array>
#include <string_view>

#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace engine {

inline constexpr int kMuscleCount = 95;
// Muscles 0..54 turn body bones, 55..94 fingers (left hand 55..74, right hand 75..94).
inline constexpr int kBodyMuscleCount = 55;

struct MuscleDefinition {
    int index;
    std::string_view name;
    HumanBodyBones bone;
    Vector3 axis;   // unit rotation axis of a positive value, body frame
    bool twist;     // about the bone's twist axis (else a swing about `axis`)
    float center;   // degrees from the bind pose of the zero of the muscle's degree scale
    float min;      // degrees (from center) at value -1
    float max;      // degrees (from center) at value +1
};

// A bone's muscle layout.
struct BoneMuscleFrame {
    HumanBodyBones bone;
    Vector3 twistAxis;   // unit, body frame, along the bone
    int muscleCount;     // 0..3
    int muscles[3];      // muscle indices, ascending; -1 past muscleCount
};

// A pose in muscle space, relative to the rig's root: body position (the hips position in the root
// frame divided by the avatar's humanScale), body rotation (the hips rotation relative to the root,
// relative to its bind rotation; identity at bind) and the muscle values. No allocation.
struct HumanPose {
    Vector3 bodyPosition{};
    Quaternion bodyRotation = Quaternion::identity();
    std::array<float, kMuscleCount> muscles{};
};

struct MuscleSpace {
    // The whole table in muscle order; row i has index i.
    static const std::array<MuscleDefinition, kMuscleCount>& Table();
    // Null outside 0..94.
    static const MuscleDefinition* Muscle(int index);
    // Layout of a bone; a bone without muscles (Hips) has muscleCount 0. LastBone: the Hips layout.
    static const BoneMuscleFrame& Frame(HumanBodyBones bone);

    // Angle in degrees for a value, per the formula above; not clamped (extrapolates).
    static float ToDegrees(const MuscleDefinition& muscle, float value);
    // Inverse of ToDegrees; not clamped.
    static float ToValue(const MuscleDefinition& muscle, float degrees);

    // Writes the values of `bone`'s muscles (and only those) into muscles[] from a delta rotation
    // (body frame). A non-unit delta is normalised; a zero or non-finite one reads as identity.
    static void DecomposeBone(HumanBodyBones bone, Quaternion delta, float* muscles);
    // The delta rotation (body frame) of `bone` from its muscles' values in muscles[], not clamped; a
    // non-finite value, or one whose angle overflows a float, counts as 0. Identity for a bone without
    // muscles.
    static Quaternion ComposeBone(HumanBodyBones bone, const float* muscles);
};

}  // namespace engine
