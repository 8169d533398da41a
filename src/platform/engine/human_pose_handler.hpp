#pragma once
// Reads and writes a rig's pose in muscle space (human_pose.hpp), relative to a root transform.
//
// Built from an avatar description and a root: the avatar's bone nodes are looked up below the root
// (as Animator does) once, at construction. Per bone the current rotation relative to its nearest
// mapped humanoid ancestor (the root for Hips) is compared with the bind one; the root's scale is
// taken as 1.
//   bodyPosition = Inverse(rootRotation) * (hipsPosition - rootPosition) / humanScale
//   bodyRotation = Inverse(rootRotation) * hipsRotation * Inverse(hipsBindRootRotation)
// GetHumanPose on a handler that is not valid (no valid humanoid avatar, root destroyed, Hips missing
// or destroyed) gives bodyPosition (NaN, NaN, NaN), identity rotation and zero muscles. Muscles of
// unmapped or destroyed bones read 0 and are ignored on write.
// SetHumanPose writes Hips (world position and rotation from the body values; skipped when either is
// not finite) and the rotation of every other bone with muscles, parents before children, with the
// muscle values as they are (not clamped), so writing back what was read leaves every rotation made of
// the bones' own muscles where it was. Bone positions other than the hips are not touched. No
// allocation per call.
// The handler remembers, per bone, the last muscle values it wrote and the rotation made from them, and
// the last relative rotation it read and the muscle values made from it; either is reused when the
// same bits come again (the maths is a pure function of them and of the avatar's bind data).
#include <array>
#include <bitset>
#include <memory>
#include <span>

#include "platform/engine/human_pose.hpp"
#include "platform/engine/humanoid_avatar.hpp"
#include "platform/engine/object.hpp"

namespace engine {

// A set of humanoid bones: bit i stands for HumanBodyBones(i).
using HumanBoneMask = std::bitset<kHumanBoneCount>;

class HumanPoseHandler {
public:
    HumanPoseHandler(std::shared_ptr<const Avatar> avatar, Transform* root);

    // The bones that own any of the given muscle indices; numbers outside 0..94 are skipped.
    static HumanBoneMask BonesOfMuscles(std::span<const int> muscles);

    // See the file comment.
    bool valid() const;
    void GetHumanPose(HumanPose& pose) const;
    void SetHumanPose(const HumanPose& pose);

    // GetHumanPose restricted to `bones`: writes the muscles of the masked bones with exactly the values
    // the full call gives (0 for an unmapped or destroyed one), and bodyPosition/bodyRotation only when
    // Hips is in the mask; every other field of `pose` keeps its value. Not valid: as the full call.
    void GetHumanPose(HumanPose& pose, const HumanBoneMask& bones) const;
    // SetHumanPose restricted to `bones`: writes the hips only when Hips is in the mask and the rotation
    // of every other masked bone, parents before children, with the full call's formulas; bones outside
    // the mask are not touched. A masked bone gets exactly what the full call writes to it when its
    // unmasked ancestors already hold what the full call would write to them. (The full call rewrites
    // every bone to its muscle-space value, so an unmasked bone whose rotation has parts no muscle
    // covers keeps them here.)
    void SetHumanPose(const HumanPose& pose, const HumanBoneMask& bones);

    // The bones whose rotation may differ from what this handler last wrote to them: Hips always, every
    // bone not yet written, every bone whose local rotation has changed since (bitwise), and every bone
    // with a node between it and its humanoid parent (its relative rotation depends on more than its own
    // node). A bone outside the set holds the rotation this handler made from the muscle values it last
    // wrote, so reading and writing it again would give it back up to rounding.
    HumanBoneMask BonesChangedSinceWrite() const;

    // Releases the bindings; afterwards the handler is not valid.
    void Dispose();

private:
    // What the avatar fixes per bone, gathered once at construction.
    struct BoneConstants {
        int parent = -1;  // nearest mapped humanoid ancestor; -1: the root
        const BoneMuscleFrame* frame = nullptr;
        Quaternion restRoot{}, inverseRestRoot{};          // bind rotation relative to the root
        Quaternion restRelative{}, inverseRestRelative{};  // bind rotation relative to `parent`
    };

    Transform* ParentNode(int bone) const;      // node of the nearest mapped ancestor (or the root); may be null
    Quaternion ParentRotation(int bone) const;  // world rotation of the nearest mapped ancestor (or root)
    void ReadBody(HumanPose& pose) const;
    void ReadBone(int bone, HumanPose& pose) const;
    void WriteBody(const HumanPose& pose);
    void WriteBone(int bone, const HumanPose& pose);

    // Last muscle values written to a bone and the relative rotation made from them (file comment).
    struct ComposeMemo {
        bool valid = false;
        bool wroteLocal = false;  // the last write set the bone's local rotation to `relative`
        float muscles[3] = {};    // in the bone's muscle order
        Quaternion relative{};
    };

    // Last relative rotation read from a bone and the muscle values made from it (file comment).
    struct DecomposeMemo {
        bool valid = false;
        Quaternion relative{};
        float muscles[3] = {};  // in the bone's muscle order
    };

    std::shared_ptr<const Avatar> avatar_;
    Ref<Transform> root_;
    std::array<Ref<Transform>, kHumanBoneCount> bones_{};
    std::array<BoneConstants, kHumanBoneCount> constants_{};
    std::array<ComposeMemo, kHumanBoneCount> memo_{};
    mutable std::array<DecomposeMemo, kHumanBoneCount> readMemo_{};
};

}  // namespace engine
