/*
 * Answers fixed questions about the humanoid skeleton: bone names, parents, which bones are
 * required, and which muscles belong to which bone. Names come from a table indexed by bone
 * number, and parents from arithmetic for the fingers and a switch for the rest. The muscle
 * queries hold no data of their own; they read MuscleSpace and turn a failed lookup into a neutral
 * value. There is no mutable state here, so calls may come in any order.
 */
#include "platform/engine/humanoid_bones.hpp"

#include "platform/engine/human_pose.hpp"

namespace engine {
namespace {

// Indexed by enumerator value, so the order must match HumanBodyBones exactly; a swapped pair
// would still compile but would misname bones and misparse rigs. The extra slot holds "LastBone"
// at index 55.
constexpr std::array<std::string_view, kHumanBoneCount + 1> kNames{
    "Hips", "LeftUpperLeg", "RightUpperLeg", "LeftLowerLeg", "RightLowerLeg", "LeftFoot", "RightFoot",
    "Spine", "Chest", "Neck", "Head", "LeftShoulder", "RightShoulder", "LeftUpperArm", "RightUpperArm",
    "LeftLowerArm", "RightLowerArm", "LeftHand", "RightHand", "LeftToes", "RightToes", "LeftEye",
    "RightEye", "Jaw", "LeftThumbProximal", "LeftThumbIntermediate", "LeftThumbDistal",
    "LeftIndexProximal", "LeftIndexIntermediate", "LeftIndexDistal", "LeftMiddleProximal",
    "LeftMiddleIntermediate", "LeftMiddleDistal", "LeftRingProximal", "LeftRingIntermediate",
    "LeftRingDistal", "LeftLittleProximal", "LeftLittleIntermediate", "LeftLittleDistal",
    "RightThumbProximal", "RightThumbIntermediate", "RightThumbDistal", "RightIndexProximal",
    "RightIndexIntermediate", "RightIndexDistal", "RightMiddleProximal", "RightMiddleIntermediate",
    "RightMiddleDistal", "RightRingProximal", "RightRingIntermediate", "RightRingDistal",
    "RightLittleProximal", "RightLittleIntermediate", "RightLittleDistal", "UpperChest", "LastBone",
};

using B = HumanBodyBones;

}  // namespace

std::string_view HumanBodyBonesName(HumanBodyBones bone) {
    const int i = ToIndex(bone);
    // The upper bound is inclusive because the table has an entry for LastBone.
    return i >= 0 && i <= kHumanBoneCount ? kNames[i] : std::string_view{};
}

bool TryParseHumanBodyBones(std::string_view name, HumanBodyBones& out) {
    // Stops before index 55, so the text "LastBone" is not accepted as a bone.
    for (int i = 0; i < kHumanBoneCount; ++i) {
        if (kNames[i] == name) {
            out = static_cast<HumanBodyBones>(i);
            return true;
        }
    }
    out = B::LastBone;
    return false;
}

HumanBodyBones ParseHumanBodyBones(std::string_view name) {
    // Needs no initial value: the parse writes its output on both success and failure.
    HumanBodyBones bone;
    TryParseHumanBodyBones(name, bone);
    return bone;
}

// Following the result repeatedly reaches LastBone from any bone, and LastBone maps to itself.
// Loops that climb the skeleton depend on this to end.
HumanBodyBones HumanTrait::GetParentBone(HumanBodyBones bone) {
    const int i = ToIndex(bone);
    // Fingers: the proximal joint hangs off the hand, the others off the previous joint.
    if (i >= ToIndex(B::LeftThumbProximal) && i <= ToIndex(B::RightLittleDistal)) {
        // Fingers are numbered in runs of three from 24. LeftIndexProximal (27) gives 3 % 3 = 0
        // and hangs off a hand, left because 27 <= 38; RightIndexIntermediate (43) gives 19 % 3 =
        // 1, so its parent is 42.
        const int joint = (i - ToIndex(B::LeftThumbProximal)) % 3;
        if (joint != 0) return static_cast<B>(i - 1);
        return i <= ToIndex(B::LeftLittleDistal) ? B::LeftHand : B::RightHand;
    }
    switch (bone) {
        case B::LeftUpperLeg: case B::RightUpperLeg: case B::Spine: return B::Hips;
        case B::LeftLowerLeg: return B::LeftUpperLeg;
        case B::RightLowerLeg: return B::RightUpperLeg;
        case B::LeftFoot: return B::LeftLowerLeg;
        case B::RightFoot: return B::RightLowerLeg;
        case B::LeftToes: return B::LeftFoot;
        case B::RightToes: return B::RightFoot;
        case B::Chest: return B::Spine;
        case B::UpperChest: return B::Chest;
        // These name UpperChest even though it is optional; finding a substitute on a rig without
        // it is the caller's job.
        case B::Neck: case B::LeftShoulder: case B::RightShoulder: return B::UpperChest;
        case B::Head: return B::Neck;
        case B::LeftEye: case B::RightEye: case B::Jaw: return B::Head;
        case B::LeftUpperArm: return B::LeftShoulder;
        case B::RightUpperArm: return B::RightShoulder;
        case B::LeftLowerArm: return B::LeftUpperArm;
        case B::RightLowerArm: return B::RightUpperArm;
        case B::LeftHand: return B::LeftLowerArm;
        case B::RightHand: return B::RightLowerArm;
        default: return B::LastBone;  // Hips, LastBone, out of range
    }
}

// Required bones can have optional ones between them, such as Neck between Head and Spine, so a
// complete rig may still have gaps in its parent chain.
bool HumanTrait::RequiredBone(HumanBodyBones bone) {
    switch (bone) {
        case B::Hips: case B::Spine: case B::Head:
        case B::LeftUpperLeg: case B::RightUpperLeg: case B::LeftLowerLeg: case B::RightLowerLeg:
        case B::LeftFoot: case B::RightFoot:
        case B::LeftUpperArm: case B::RightUpperArm: case B::LeftLowerArm: case B::RightLowerArm:
        case B::LeftHand: case B::RightHand:
            return true;
        default:
            return false;
    }
}

std::string_view HumanTrait::MuscleName(int muscle) {
    const MuscleDefinition* m = MuscleSpace::Muscle(muscle);
    return m != nullptr ? m->name : std::string_view{};
}

int HumanTrait::MuscleFromName(std::string_view name) {
    for (const MuscleDefinition& m : MuscleSpace::Table()) {
        // Returns the index stored in the definition, not the position in the loop.
        if (m.name == name) return m.index;
    }
    return -1;
}

HumanBodyBones HumanTrait::BoneFromMuscle(int muscle) {
    const MuscleDefinition* m = MuscleSpace::Muscle(muscle);
    return m != nullptr ? m->bone : B::LastBone;
}

int HumanTrait::MuscleFromBone(HumanBodyBones bone, int i) {
    // The bone is checked before MuscleSpace::Frame is asked for it, and i is limited to 0..2
    // before it is used as a subscript.
    if (!IsHumanBone(bone) || i < 0 || i > 2) return -1;
    const BoneMuscleFrame& f = MuscleSpace::Frame(bone);
    // A bone with muscleCount 1 yields muscles[0] for i = 0 and -1 for i = 1 or 2.
    return i < f.muscleCount ? f.muscles[i] : -1;
}

float HumanTrait::GetMuscleDefaultMin(int muscle) {
    const MuscleDefinition* m = MuscleSpace::Muscle(muscle);
    // Zero is also a possible limit value, so callers who need to detect a bad index should check
    // the range themselves.
    return m != nullptr ? m->min : 0.0f;
}

float HumanTrait::GetMuscleDefaultMax(int muscle) {
    const MuscleDefinition* m = MuscleSpace::Muscle(muscle);
    return m != nullptr ? m->max : 0.0f;
}

}  // namespace engine
