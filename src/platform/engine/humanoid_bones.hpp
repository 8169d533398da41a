#pragma once
// The humanoid bone set: identifiers 0..54 with the engine's enumerator names, 55 (LastBone) meaning
// "no bone". Code that walks every bone walks them in ascending number, so UpperChest (54) comes after
// the fingers. Names parse exactly (case-sensitive, no trimming, no numbers).
#include <array>
#include <string_view>

namespace engine {

enum class HumanBodyBones : int {
    Hips = 0,
    LeftUpperLeg = 1,
    RightUpperLeg = 2,
    LeftLowerLeg = 3,
    RightLowerLeg = 4,
    LeftFoot = 5,
    RightFoot = 6,
    Spine = 7,
    Chest = 8,
    Neck = 9,
    Head = 10,
    LeftShoulder = 11,
    RightShoulder = 12,
    LeftUpperArm = 13,
    RightUpperArm = 14,
    LeftLowerArm = 15,
    RightLowerArm = 16,
    LeftHand = 17,
    RightHand = 18,
    LeftToes = 19,
    RightToes = 20,
    LeftEye = 21,
    RightEye = 22,
    Jaw = 23,
    LeftThumbProximal = 24,
    LeftThumbIntermediate = 25,
    LeftThumbDistal = 26,
    LeftIndexProximal = 27,
    LeftIndexIntermediate = 28,
    LeftIndexDistal = 29,
    LeftMiddleProximal = 30,
    LeftMiddleIntermediate = 31,
    LeftMiddleDistal = 32,
    LeftRingProximal = 33,
    LeftRingIntermediate = 34,
    LeftRingDistal = 35,
    LeftLittleProximal = 36,
    LeftLittleIntermediate = 37,
    LeftLittleDistal = 38,
    RightThumbProximal = 39,
    RightThumbIntermediate = 40,
    RightThumbDistal = 41,
    RightIndexProximal = 42,
    RightIndexIntermediate = 43,
    RightIndexDistal = 44,
    RightMiddleProximal = 45,
    RightMiddleIntermediate = 46,
    RightMiddleDistal = 47,
    RightRingProximal = 48,
    RightRingIntermediate = 49,
    RightRingDistal = 50,
    RightLittleProximal = 51,
    RightLittleIntermediate = 52,
    RightLittleDistal = 53,
    UpperChest = 54,
    LastBone = 55,
};

// Number of real bones (0..54); also the value of LastBone.
inline constexpr int kHumanBoneCount = 55;

constexpr int ToIndex(HumanBodyBones bone) { return static_cast<int>(bone); }
constexpr bool IsHumanBone(HumanBodyBones bone) {
    return static_cast<int>(bone) >= 0 && static_cast<int>(bone) < kHumanBoneCount;
}
// Bone for an index; LastBone outside 0..54.
constexpr HumanBodyBones HumanBoneFromIndex(int index) {
    return index >= 0 && index < kHumanBoneCount ? static_cast<HumanBodyBones>(index) : HumanBodyBones::LastBone;
}

// Enumerator name ("LeftUpperArm"); "LastBone" for LastBone; empty for a value outside 0..55.
std::string_view HumanBodyBonesName(HumanBodyBones bone);

// Exact, case-sensitive parse of a bone name 0..54. "LastBone", unknown or empty names return false
// and set `out` to LastBone.
bool TryParseHumanBodyBones(std::string_view name, HumanBodyBones& out);
// As above, returning LastBone when the name is not a bone name.
HumanBodyBones ParseHumanBodyBones(std::string_view name);

// Static facts about the humanoid skeleton (engine naming).
struct HumanTrait {
    static constexpr int BoneCount = kHumanBoneCount;
    static constexpr int MuscleCount = 95;
    static constexpr int RequiredBoneCount = 15;

    // The bone's humanoid parent in the full skeleton (Hips: LastBone). Optional bones are parents too:
    // Neck's parent is UpperChest, UpperChest's is Chest; use the nearest present ancestor on a rig
    // that lacks some (see Avatar).
    static HumanBodyBones GetParentBone(HumanBodyBones bone);
    // The 15 bones a valid humanoid must map: Hips, Spine, Head, both upper and lower legs, feet,
    // upper and lower arms and hands. Everything else is optional.
    static bool RequiredBone(HumanBodyBones bone);
    // Muscle name in the standard order ("Left Arm Down-Up"); empty outside 0..94.
    static std::string_view MuscleName(int muscle);
    // Index of a muscle name (exact), or -1.
    static int MuscleFromName(std::string_view name);
    // The bone a muscle turns; LastBone outside 0..94.
    static HumanBodyBones BoneFromMuscle(int muscle);
    // The i-th (0..2) muscle of a bone in muscle-index order, or -1 when it has fewer.
    static int MuscleFromBone(HumanBodyBones bone, int i);
    // Limits of a muscle in degrees, relative to the muscle's center (human_pose.hpp); 0 outside 0..94.
    static float GetMuscleDefaultMin(int muscle);
    static float GetMuscleDefaultMax(int muscle);
};

}  // namespace engine
