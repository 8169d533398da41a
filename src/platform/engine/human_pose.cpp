// Muscle table and the per-bone rotation <-> muscle maths. Conventions: see human_pose.hpp.
#include "platform/engine/human_pose.hpp"

#include <cmath>
#include <numbers>

namespace engine {
namespace {

using B = HumanBodyBones;
constexpr float kS = 0.70710678f;  // 1/sqrt(2)

// The muscle table, standard order. Axes are the rotation axis of a positive value in the body frame
// (left side defined, right side mirrored through the x = 0 plane: axis (x, y, z) -> (x, -y, -z)).
// Limits: arm down-up (-60, 120), arm front-back (-100, 60) and forearm stretch (-80, 80) degrees are
// fixed by the solvers' clamps; the others are typical humanoid defaults. `center` is non-zero where a
// joint's natural range is one-sided from the bind pose: the arms' down-up range is centred 40 degrees
// below the T-pose (so -1..1 spans 100 degrees down to 80 up and hanging arms stay reachable); elbows
// and knees are centred at a 70 degree bend (-1..1 = bent 150 .. over-stretched 10); the long fingers
// are centred half-curled so -1 is a full curl and +1 just past straight.
//   index, name, bone, axis, twist, center, min, max
constexpr std::array<MuscleDefinition, kMuscleCount> kMuscles{{
    {0, "Spine Front-Back", B::Spine, {-1.0f, 0.0f, 0.0f}, false, 0.0f, -40.0f, 40.0f},
    {1, "Spine Left-Right", B::Spine, {0.0f, 0.0f, -1.0f}, false, 0.0f, -40.0f, 40.0f},
    {2, "Spine Twist Left-Right", B::Spine, {0.0f, 1.0f, 0.0f}, true, 0.0f, -40.0f, 40.0f},
    {3, "Chest Front-Back", B::Chest, {-1.0f, 0.0f, 0.0f}, false, 0.0f, -40.0f, 40.0f},
    {4, "Chest Left-Right", B::Chest, {0.0f, 0.0f, -1.0f}, false, 0.0f, -40.0f, 40.0f},
    {5, "Chest Twist Left-Right", B::Chest, {0.0f, 1.0f, 0.0f}, true, 0.0f, -40.0f, 40.0f},
    {6, "UpperChest Front-Back", B::UpperChest, {-1.0f, 0.0f, 0.0f}, false, 0.0f, -20.0f, 20.0f},
    {7, "UpperChest Left-Right", B::UpperChest, {0.0f, 0.0f, -1.0f}, false, 0.0f, -20.0f, 20.0f},
    {8, "UpperChest Twist Left-Right", B::UpperChest, {0.0f, 1.0f, 0.0f}, true, 0.0f, -20.0f, 20.0f},
    {9, "Neck Nod Down-Up", B::Neck, {-1.0f, 0.0f, 0.0f}, false, 0.0f, -40.0f, 40.0f},
    {10, "Neck Tilt Left-Right", B::Neck, {0.0f, 0.0f, -1.0f}, false, 0.0f, -40.0f, 40.0f},
    {11, "Neck Turn Left-Right", B::Neck, {0.0f, 1.0f, 0.0f}, true, 0.0f, -40.0f, 40.0f},
    {12, "Head Nod Down-Up", B::Head, {-1.0f, 0.0f, 0.0f}, false, 0.0f, -40.0f, 40.0f},
    {13, "Head Tilt Left-Right", B::Head, {0.0f, 0.0f, -1.0f}, false, 0.0f, -40.0f, 40.0f},
    {14, "Head Turn Left-Right", B::Head, {0.0f, 1.0f, 0.0f}, true, 0.0f, -40.0f, 40.0f},
    {15, "Left Eye Down-Up", B::LeftEye, {-1.0f, 0.0f, 0.0f}, false, 0.0f, -10.0f, 15.0f},
    {16, "Left Eye In-Out", B::LeftEye, {0.0f, -1.0f, 0.0f}, false, 0.0f, -20.0f, 20.0f},
    {17, "Right Eye Down-Up", B::RightEye, {-1.0f, 0.0f, 0.0f}, false, 0.0f, -10.0f, 15.0f},
    {18, "Right Eye In-Out", B::RightEye, {0.0f, 1.0f, 0.0f}, false, 0.0f, -20.0f, 20.0f},
    {19, "Jaw Close", B::Jaw, {-1.0f, 0.0f, 0.0f}, false, 0.0f, -30.0f, 10.0f},
    {20, "Jaw Left-Right", B::Jaw, {0.0f, 1.0f, 0.0f}, false, 0.0f, -10.0f, 10.0f},
    {21, "Left Upper Leg Front-Back", B::LeftUpperLeg, {1.0f, 0.0f, 0.0f}, false, 0.0f, -90.0f, 50.0f},
    {22, "Left Upper Leg In-Out", B::LeftUpperLeg, {0.0f, 0.0f, -1.0f}, false, 0.0f, -60.0f, 60.0f},
    {23, "Left Upper Leg Twist In-Out", B::LeftUpperLeg, {0.0f, -1.0f, 0.0f}, true, 0.0f, -60.0f, 60.0f},
    {24, "Left Lower Leg Stretch", B::LeftLowerLeg, {-1.0f, 0.0f, 0.0f}, false, -70.0f, -80.0f, 80.0f},
    {25, "Left Lower Leg Twist In-Out", B::LeftLowerLeg, {0.0f, -1.0f, 0.0f}, true, 0.0f, -90.0f, 90.0f},
    {26, "Left Foot Up-Down", B::LeftFoot, {1.0f, 0.0f, 0.0f}, false, 0.0f, -50.0f, 50.0f},
    {27, "Left Foot Twist In-Out", B::LeftFoot, {0.0f, -1.0f, 0.0f}, false, 0.0f, -30.0f, 30.0f},
    {28, "Left Toes Up-Down", B::LeftToes, {1.0f, 0.0f, 0.0f}, false, 0.0f, -50.0f, 50.0f},
    {29, "Right Upper Leg Front-Back", B::RightUpperLeg, {1.0f, 0.0f, 0.0f}, false, 0.0f, -90.0f, 50.0f},
    {30, "Right Upper Leg In-Out", B::RightUpperLeg, {0.0f, 0.0f, 1.0f}, false, 0.0f, -60.0f, 60.0f},
    {31, "Right Upper Leg Twist In-Out", B::RightUpperLeg, {0.0f, 1.0f, 0.0f}, true, 0.0f, -60.0f, 60.0f},
    {32, "Right Lower Leg Stretch", B::RightLowerLeg, {-1.0f, 0.0f, 0.0f}, false, -70.0f, -80.0f, 80.0f},
    {33, "Right Lower Leg Twist In-Out", B::RightLowerLeg, {0.0f, 1.0f, 0.0f}, true, 0.0f, -90.0f, 90.0f},
    {34, "Right Foot Up-Down", B::RightFoot, {1.0f, 0.0f, 0.0f}, false, 0.0f, -50.0f, 50.0f},
    {35, "Right Foot Twist In-Out", B::RightFoot, {0.0f, 1.0f, 0.0f}, false, 0.0f, -30.0f, 30.0f},
    {36, "Right Toes Up-Down", B::RightToes, {1.0f, 0.0f, 0.0f}, false, 0.0f, -50.0f, 50.0f},
    {37, "Left Shoulder Down-Up", B::LeftShoulder, {0.0f, 0.0f, -1.0f}, false, 0.0f, -15.0f, 30.0f},
    {38, "Left Shoulder Front-Back", B::LeftShoulder, {0.0f, -1.0f, 0.0f}, false, 0.0f, -15.0f, 15.0f},
    {39, "Left Arm Down-Up", B::LeftUpperArm, {0.0f, 0.0f, -1.0f}, false, -40.0f, -60.0f, 120.0f},
    {40, "Left Arm Front-Back", B::LeftUpperArm, {0.0f, -1.0f, 0.0f}, false, 0.0f, -100.0f, 60.0f},
    {41, "Left Arm Twist In-Out", B::LeftUpperArm, {-1.0f, 0.0f, 0.0f}, true, 0.0f, -90.0f, 90.0f},
    {42, "Left Forearm Stretch", B::LeftLowerArm, {0.0f, -1.0f, 0.0f}, false, -70.0f, -80.0f, 80.0f},
    {43, "Left Forearm Twist In-Out", B::LeftLowerArm, {-1.0f, 0.0f, 0.0f}, true, 0.0f, -90.0f, 90.0f},
    {44, "Left Hand Down-Up", B::LeftHand, {0.0f, 0.0f, -1.0f}, false, 0.0f, -80.0f, 80.0f},
    {45, "Left Hand In-Out", B::LeftHand, {0.0f, -1.0f, 0.0f}, false, 0.0f, -40.0f, 40.0f},
    {46, "Right Shoulder Down-Up", B::RightShoulder, {0.0f, 0.0f, 1.0f}, false, 0.0f, -15.0f, 30.0f},
    {47, "Right Shoulder Front-Back", B::RightShoulder, {0.0f, 1.0f, 0.0f}, false, 0.0f, -15.0f, 15.0f},
    {48, "Right Arm Down-Up", B::RightUpperArm, {0.0f, 0.0f, 1.0f}, false, -40.0f, -60.0f, 120.0f},
    {49, "Right Arm Front-Back", B::RightUpperArm, {0.0f, 1.0f, 0.0f}, false, 0.0f, -100.0f, 60.0f},
    {50, "Right Arm Twist In-Out", B::RightUpperArm, {-1.0f, 0.0f, 0.0f}, true, 0.0f, -90.0f, 90.0f},
    {51, "Right Forearm Stretch", B::RightLowerArm, {0.0f, 1.0f, 0.0f}, false, -70.0f, -80.0f, 80.0f},
    {52, "Right Forearm Twist In-Out", B::RightLowerArm, {-1.0f, 0.0f, 0.0f}, true, 0.0f, -90.0f, 90.0f},
    {53, "Right Hand Down-Up", B::RightHand, {0.0f, 0.0f, 1.0f}, false, 0.0f, -80.0f, 80.0f},
    {54, "Right Hand In-Out", B::RightHand, {0.0f, 1.0f, 0.0f}, false, 0.0f, -40.0f, 40.0f},
    {55, "LeftHand.Thumb.1 Stretched", B::LeftThumbProximal, {-kS, 0.0f, -kS}, false, 0.0f, -20.0f, 20.0f},
    {56, "LeftHand.Thumb.Spread", B::LeftThumbProximal, {0.0f, 1.0f, 0.0f}, false, 0.0f, -25.0f, 25.0f},
    {57, "LeftHand.Thumb.2 Stretched", B::LeftThumbIntermediate, {-kS, 0.0f, -kS}, false, 0.0f, -40.0f, 35.0f},
    {58, "LeftHand.Thumb.3 Stretched", B::LeftThumbDistal, {-kS, 0.0f, -kS}, false, 0.0f, -40.0f, 35.0f},
    {59, "LeftHand.Index.1 Stretched", B::LeftIndexProximal, {0.0f, 0.0f, -1.0f}, false, -40.0f, -50.0f, 50.0f},
    {60, "LeftHand.Index.Spread", B::LeftIndexProximal, {0.0f, 1.0f, 0.0f}, false, 0.0f, -20.0f, 20.0f},
    {61, "LeftHand.Index.2 Stretched", B::LeftIndexIntermediate, {0.0f, 0.0f, -1.0f}, false, -45.0f, -55.0f, 55.0f},
    {62, "LeftHand.Index.3 Stretched", B::LeftIndexDistal, {0.0f, 0.0f, -1.0f}, false, -35.0f, -45.0f, 45.0f},
    {63, "LeftHand.Middle.1 Stretched", B::LeftMiddleProximal, {0.0f, 0.0f, -1.0f}, false, -40.0f, -50.0f, 50.0f},
    {64, "LeftHand.Middle.Spread", B::LeftMiddleProximal, {0.0f, 1.0f, 0.0f}, false, 0.0f, -7.5f, 7.5f},
    {65, "LeftHand.Middle.2 Stretched", B::LeftMiddleIntermediate, {0.0f, 0.0f, -1.0f}, false, -45.0f, -55.0f, 55.0f},
    {66, "LeftHand.Middle.3 Stretched", B::LeftMiddleDistal, {0.0f, 0.0f, -1.0f}, false, -35.0f, -45.0f, 45.0f},
    {67, "LeftHand.Ring.1 Stretched", B::LeftRingProximal, {0.0f, 0.0f, -1.0f}, false, -40.0f, -50.0f, 50.0f},
    {68, "LeftHand.Ring.Spread", B::LeftRingProximal, {0.0f, -1.0f, 0.0f}, false, 0.0f, -7.5f, 7.5f},
    {69, "LeftHand.Ring.2 Stretched", B::LeftRingIntermediate, {0.0f, 0.0f, -1.0f}, false, -45.0f, -55.0f, 55.0f},
    {70, "LeftHand.Ring.3 Stretched", B::LeftRingDistal, {0.0f, 0.0f, -1.0f}, false, -35.0f, -45.0f, 45.0f},
    {71, "LeftHand.Little.1 Stretched", B::LeftLittleProximal, {0.0f, 0.0f, -1.0f}, false, -40.0f, -50.0f, 50.0f},
    {72, "LeftHand.Little.Spread", B::LeftLittleProximal, {0.0f, -1.0f, 0.0f}, false, 0.0f, -20.0f, 20.0f},
    {73, "LeftHand.Little.2 Stretched", B::LeftLittleIntermediate, {0.0f, 0.0f, -1.0f}, false, -45.0f, -55.0f, 55.0f},
    {74, "LeftHand.Little.3 Stretched", B::LeftLittleDistal, {0.0f, 0.0f, -1.0f}, false, -35.0f, -45.0f, 45.0f},
    {75, "RightHand.Thumb.1 Stretched", B::RightThumbProximal, {-kS, 0.0f, kS}, false, 0.0f, -20.0f, 20.0f},
    {76, "RightHand.Thumb.Spread", B::RightThumbProximal, {0.0f, -1.0f, 0.0f}, false, 0.0f, -25.0f, 25.0f},
    {77, "RightHand.Thumb.2 Stretched", B::RightThumbIntermediate, {-kS, 0.0f, kS}, false, 0.0f, -40.0f, 35.0f},
    {78, "RightHand.Thumb.3 Stretched", B::RightThumbDistal, {-kS, 0.0f, kS}, false, 0.0f, -40.0f, 35.0f},
    {79, "RightHand.Index.1 Stretched", B::RightIndexProximal, {0.0f, 0.0f, 1.0f}, false, -40.0f, -50.0f, 50.0f},
    {80, "RightHand.Index.Spread", B::RightIndexProximal, {0.0f, -1.0f, 0.0f}, false, 0.0f, -20.0f, 20.0f},
    {81, "RightHand.Index.2 Stretched", B::RightIndexIntermediate, {0.0f, 0.0f, 1.0f}, false, -45.0f, -55.0f, 55.0f},
    {82, "RightHand.Index.3 Stretched", B::RightIndexDistal, {0.0f, 0.0f, 1.0f}, false, -35.0f, -45.0f, 45.0f},
    {83, "RightHand.Middle.1 Stretched", B::RightMiddleProximal, {0.0f, 0.0f, 1.0f}, false, -40.0f, -50.0f, 50.0f},
    {84, "RightHand.Middle.Spread", B::RightMiddleProximal, {0.0f, -1.0f, 0.0f}, false, 0.0f, -7.5f, 7.5f},
    {85, "RightHand.Middle.2 Stretched", B::RightMiddleIntermediate, {0.0f, 0.0f, 1.0f}, false, -45.0f, -55.0f, 55.0f},
    {86, "RightHand.Middle.3 Stretched", B::RightMiddleDistal, {0.0f, 0.0f, 1.0f}, false, -35.0f, -45.0f, 45.0f},
    {87, "RightHand.Ring.1 Stretched", B::RightRingProximal, {0.0f, 0.0f, 1.0f}, false, -40.0f, -50.0f, 50.0f},
    {88, "RightHand.Ring.Spread", B::RightRingProximal, {0.0f, 1.0f, 0.0f}, false, 0.0f, -7.5f, 7.5f},
    {89, "RightHand.Ring.2 Stretched", B::RightRingIntermediate, {0.0f, 0.0f, 1.0f}, false, -45.0f, -55.0f, 55.0f},
    {90, "RightHand.Ring.3 Stretched", B::RightRingDistal, {0.0f, 0.0f, 1.0f}, false, -35.0f, -45.0f, 45.0f},
    {91, "RightHand.Little.1 Stretched", B::RightLittleProximal, {0.0f, 0.0f, 1.0f}, false, -40.0f, -50.0f, 50.0f},
    {92, "RightHand.Little.Spread", B::RightLittleProximal, {0.0f, 1.0f, 0.0f}, false, 0.0f, -20.0f, 20.0f},
    {93, "RightHand.Little.2 Stretched", B::RightLittleIntermediate, {0.0f, 0.0f, 1.0f}, false, -45.0f, -55.0f, 55.0f},
    {94, "RightHand.Little.3 Stretched", B::RightLittleDistal, {0.0f, 0.0f, 1.0f}, false, -35.0f, -45.0f, 45.0f},
}};

// Twist axes (along the bone, body frame) per bone; right side = left with x negated.
constexpr Vector3 TwistAxisOf(HumanBodyBones bone) {
    switch (bone) {
        case B::Hips: case B::Spine: case B::Chest: case B::UpperChest: case B::Neck: case B::Head:
            return {0.0f, 1.0f, 0.0f};
        case B::LeftEye: case B::RightEye: case B::Jaw:
        case B::LeftFoot: case B::RightFoot: case B::LeftToes: case B::RightToes:
            return {0.0f, 0.0f, 1.0f};
        case B::LeftUpperLeg: case B::RightUpperLeg: case B::LeftLowerLeg: case B::RightLowerLeg:
            return {0.0f, -1.0f, 0.0f};
        case B::LeftThumbProximal: case B::LeftThumbIntermediate: case B::LeftThumbDistal:
            return {-kS, 0.0f, kS};
        case B::RightThumbProximal: case B::RightThumbIntermediate: case B::RightThumbDistal:
            return {kS, 0.0f, kS};
        default:
            break;
    }
    // Shoulders, arms, hands and the long fingers lie along x.
    const int i = ToIndex(bone);
    const bool left = bone == B::LeftShoulder || bone == B::LeftUpperArm || bone == B::LeftLowerArm ||
                      bone == B::LeftHand || (i >= 24 && i <= 38);
    return {left ? -1.0f : 1.0f, 0.0f, 0.0f};
}

struct Frames {
    std::array<BoneMuscleFrame, kHumanBoneCount> frames{};
    std::array<bool, kHumanBoneCount> hasTwist{};  // a twist muscle reads the bone's twist angle
    std::array<int, kHumanBoneCount> swingCount{};
    std::array<Vector3, kHumanBoneCount> swingAxis{};  // the axis of a bone's only swing muscle
    constexpr Frames() {
        for (int b = 0; b < kHumanBoneCount; ++b) {
            BoneMuscleFrame& f = frames[b];
            f.bone = static_cast<HumanBodyBones>(b);
            f.twistAxis = TwistAxisOf(f.bone);
            f.muscleCount = 0;
            f.muscles[0] = f.muscles[1] = f.muscles[2] = -1;
        }
        for (const MuscleDefinition& m : kMuscles) {
            BoneMuscleFrame& f = frames[ToIndex(m.bone)];
            f.muscles[f.muscleCount++] = m.index;
            if (m.twist) {
                hasTwist[ToIndex(m.bone)] = true;
            } else {
                swingCount[ToIndex(m.bone)] += 1;
                swingAxis[ToIndex(m.bone)] = m.axis;
            }
        }
    }
};

// Built at compile time, so there is no first-use guard on the per-bone paths.
constexpr Frames kFrames{};
constexpr const Frames& AllFrames() { return kFrames; }

// Below this cosine of half the swing angle (a swing within about 1.15 degrees of a half turn) the usual
// split into swing and twist magnifies rounding in the input by about 1 / cosine.
constexpr double kHalfTurnZone = 1e-2;

struct Quatd {
    double x, y, z, w;
};

Quatd Mul(const Quatd& a, const Quatd& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
            a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Rotation of `degrees` about the unit axis (ax, ay, az). A zero angle (common: a bone's unused twist)
// skips the library calls; sin(+-0) is +-0 and cos(+-0) is 1 exactly, so the bits are the same.
Quatd AxisAngle(double ax, double ay, double az, double degrees) {
    const double half = degrees * (std::numbers::pi / 360.0);
    if (half == 0.0) return {ax * half, ay * half, az * half, 1.0};
    const double s = std::sin(half);
    return {ax * s, ay * s, az * s, std::cos(half)};
}

}  // namespace

const std::array<MuscleDefinition, kMuscleCount>& MuscleSpace::Table() { return kMuscles; }

const MuscleDefinition* MuscleSpace::Muscle(int index) {
    return index >= 0 && index < kMuscleCount ? &kMuscles[index] : nullptr;
}

const BoneMuscleFrame& MuscleSpace::Frame(HumanBodyBones bone) {
    const int i = IsHumanBone(bone) ? ToIndex(bone) : 0;
    return AllFrames().frames[i];
}

float MuscleSpace::ToDegrees(const MuscleDefinition& m, float value) {
    return m.center + m.min + (value + 1.0f) * 0.5f * (m.max - m.min);
}

float MuscleSpace::ToValue(const MuscleDefinition& m, float degrees) {
    return 2.0f * (degrees - m.center - m.min) / (m.max - m.min) - 1.0f;
}

void MuscleSpace::DecomposeBone(HumanBodyBones bone, Quaternion delta, float* muscles) {
    const BoneMuscleFrame& f = Frame(bone);
    if (f.muscleCount == 0 || !IsHumanBone(bone)) return;

    Quatd q{delta.x, delta.y, delta.z, delta.w};
    const double len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (!std::isfinite(len) || len < 1e-12) {
        q = {0.0, 0.0, 0.0, 1.0};
    } else {
        q = {q.x / len, q.y / len, q.z / len, q.w / len};
    }
    if (q.w < 0.0) q = {-q.x, -q.y, -q.z, -q.w};

    const double tx = f.twistAxis.x, ty = f.twistAxis.y, tz = f.twistAxis.z;
    // Twist: the quaternion's part about the twist axis; swing = q * Inverse(twist).
    const double p = q.x * tx + q.y * ty + q.z * tz;
    const double tl = std::sqrt(p * p + q.w * q.w);
    const int b = ToIndex(bone);
    const bool hasTwist = AllFrames().hasTwist[b];
    const int swings = AllFrames().swingCount[b];
    // With two swing muscles and a twist muscle every split gives back q, whatever the rounding.
    const bool allAxes = hasTwist && swings == 2;
    double twistDeg = 0.0;
    Quatd swing = q;
    if (tl >= kHalfTurnZone || (allAxes && tl > 1e-12)) {
        const Quatd twist{tx * p / tl, ty * p / tl, tz * p / tl, q.w / tl};
        // Only a twist muscle reads the angle.
        if (hasTwist) twistDeg = 2.0 * std::atan2(p, q.w) * (180.0 / std::numbers::pi);
        swing = Mul(q, Quatd{-twist.x, -twist.y, -twist.z, twist.w});
    } else if (swings == 1) {
        // Near a half turn p and w are small and carry the input's rounding, so the twist comes from the
        // two components that the swing axis m carries: for q = swing(a, m) * twist(c, t),
        // q.m = sin(a/2) cos(c/2) and q.(m x t) = sin(a/2) sin(c/2).
        const Vector3 m = AllFrames().swingAxis[b];
        const double kx = m.y * tz - m.z * ty, ky = m.z * tx - m.x * tz, kz = m.x * ty - m.y * tx;
        double half = std::atan2(q.x * kx + q.y * ky + q.z * kz, q.x * m.x + q.y * m.y + q.z * m.z);
        if (half > 0.5 * std::numbers::pi) half -= std::numbers::pi;
        if (half <= -0.5 * std::numbers::pi) half += std::numbers::pi;
        if (hasTwist) twistDeg = 2.0 * half * (180.0 / std::numbers::pi);
        swing = Mul(q, Quatd{-tx * std::sin(half), -ty * std::sin(half), -tz * std::sin(half), std::cos(half)});
    }
    // Otherwise two swing muscles without a twist muscle near a half turn: the twist q shows there is
    // mostly rounding, so it stays in the swing, whose part along the twist axis no muscle reads.
    if (swing.w < 0.0) swing = {-swing.x, -swing.y, -swing.z, -swing.w};
    const double sl = std::sqrt(swing.x * swing.x + swing.y * swing.y + swing.z * swing.z);
    double sx = 0.0, sy = 0.0, sz = 0.0;  // swing rotation vector, degrees
    if (sl > 0.0) {
        const double k = 2.0 * std::atan2(sl, swing.w) * (180.0 / std::numbers::pi) / sl;
        sx = swing.x * k;
        sy = swing.y * k;
        sz = swing.z * k;
    }

    for (int i = 0; i < f.muscleCount; ++i) {
        const MuscleDefinition& m = kMuscles[f.muscles[i]];
        const double deg = m.twist ? twistDeg * (m.axis.x * tx + m.axis.y * ty + m.axis.z * tz)
                                   : sx * m.axis.x + sy * m.axis.y + sz * m.axis.z;
        muscles[m.index] = ToValue(m, static_cast<float>(deg));
    }
}

Quaternion MuscleSpace::ComposeBone(HumanBodyBones bone, const float* muscles) {
    const BoneMuscleFrame& f = Frame(bone);
    if (f.muscleCount == 0 || !IsHumanBone(bone)) return Quaternion::identity();

    const double tx = f.twistAxis.x, ty = f.twistAxis.y, tz = f.twistAxis.z;
    double twistDeg = 0.0, sx = 0.0, sy = 0.0, sz = 0.0;
    for (int i = 0; i < f.muscleCount; ++i) {
        const MuscleDefinition& m = kMuscles[f.muscles[i]];
        float degrees = ToDegrees(m, muscles[m.index]);
        // A non-finite value, or one so large that its angle overflows, counts as 0.
        if (!std::isfinite(degrees)) degrees = ToDegrees(m, 0.0f);
        const double deg = degrees;
        if (m.twist) {
            twistDeg += deg * (m.axis.x * tx + m.axis.y * ty + m.axis.z * tz);
        } else {
            sx += deg * m.axis.x;
            sy += deg * m.axis.y;
            sz += deg * m.axis.z;
        }
    }
    const Quatd twist = AxisAngle(tx, ty, tz, twistDeg);
    const double sa = std::sqrt(sx * sx + sy * sy + sz * sz);
    const Quatd swing = sa > 0.0 ? AxisAngle(sx / sa, sy / sa, sz / sa, sa) : Quatd{0.0, 0.0, 0.0, 1.0};
    const Quatd r = Mul(swing, twist);
    return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.z), static_cast<float>(r.w)};
}

}  // namespace engine
