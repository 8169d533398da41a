/*
 * Converts a live rig between its transforms and muscle values. The constructor finds the bone
 * nodes and stores their bind rotations; reading turns a bone's parent-relative rotation into a
 * body-frame delta for DecomposeBone, and writing runs the same steps backwards from ComposeBone.
 * Hips goes through ReadBody and WriteBody instead and has no memo. The per-bone memos skip the
 * maths when the input bits repeat, and the write memo also lets BonesChangedSinceWrite spot
 * rotations altered elsewhere.
 */
#include "platform/engine/human_pose_handler.hpp"

#include <bit>
#include <cstdint>
#include <limits>

#include "platform/engine/humanoid.hpp"

namespace engine {
namespace {
constexpr int kHips = ToIndex(HumanBodyBones::Hips);
}

HumanPoseHandler::HumanPoseHandler(std::shared_ptr<const Avatar> avatar, Transform* root)
    : avatar_(std::move(avatar)), root_(root) {
    // Returning here leaves bones_ empty and the frame pointers null; valid() then stays false,
    // and the public calls test it before they touch constants_.
    if (avatar_ == nullptr || !avatar_->isValid() || root == nullptr) return;
    for (int i = 0; i < kHumanBoneCount; ++i) {
        const HumanBodyBones b = static_cast<HumanBodyBones>(i);
        const HumanBoneRest* r = avatar_->rest(b);
        BoneConstants& c = constants_[i];
        const HumanBodyBones p = avatar_->parentBone(b);
        c.parent = p == HumanBodyBones::LastBone ? -1 : ToIndex(p);
        c.frame = &MuscleSpace::Frame(b);
        c.restRelative = avatar_->restRelativeRotation(b);
        c.inverseRestRelative = Quaternion::Inverse(c.restRelative);
        if (r != nullptr) {
            bones_[i] = FindAvatarNode(root, r->node);
            c.restRoot = r->rootRotation;
            c.inverseRestRoot = Quaternion::Inverse(c.restRoot);
        }
    }
}

bool HumanPoseHandler::valid() const {
    return avatar_ != nullptr && avatar_->isValid() && root_.alive() && bones_[kHips].alive();
}

void HumanPoseHandler::Dispose() {
    avatar_.reset();
    root_.reset();
    for (auto& b : bones_) b.reset();
    memo_ = {};
    readMemo_ = {};
}

Transform* HumanPoseHandler::ParentNode(int bone) const {
    const int p = constants_[bone].parent;
    return p < 0 ? root_.get() : bones_[p].get();
}

Quaternion HumanPoseHandler::ParentRotation(int bone) const {
    Transform* t = ParentNode(bone);
    // A mapped parent that has been destroyed is replaced by the root.
    return t != nullptr ? t->rotation() : root_->rotation();
}

HumanBoneMask HumanPoseHandler::BonesOfMuscles(std::span<const int> muscles) {
    HumanBoneMask mask;
    for (int m : muscles) {
        if (const MuscleDefinition* d = MuscleSpace::Muscle(m)) mask.set(static_cast<std::size_t>(ToIndex(d->bone)));
    }
    return mask;
}

void HumanPoseHandler::ReadBody(HumanPose& pose) const {
    Transform* root = root_.get();
    Transform* hips = bones_[kHips].get();
    const Quaternion inv = Quaternion::Inverse(root->rotation());
    // The offset is turned into the root frame, then scaled: hips 1.2 above an unrotated root with
    // humanScale 0.8 read as (0, 1.5, 0).
    pose.bodyPosition = inv * (hips->position() - root->position()) / avatar_->humanScale();
    pose.bodyRotation =
        (inv * hips->rotation() * constants_[kHips].inverseRestRoot).normalized();
}

// Writes every muscle of the bone; Hips and a missing bone leave them alone (the callers zero them).
void HumanPoseHandler::ReadBone(int i, HumanPose& pose) const {
    Transform* bone = bones_[i].get();
    if (i == kHips || bone == nullptr) return;
    Transform* parent = ParentNode(i);
    // Directly under its humanoid parent, the bone's local rotation already is the relative one.
    // With nodes in between it comes from world rotations, which take in what those nodes add.
    const Quaternion relative = parent != nullptr && bone->parent() == parent
                                    ? bone->localRotation()
                                    : Quaternion::Inverse(ParentRotation(i)) * bone->rotation();
    const BoneConstants& c = constants_[i];
    const BoneMuscleFrame& f = *c.frame;
    DecomposeMemo& memo = readMemo_[i];
    if (memo.valid && detail::SameBits(memo.relative, relative)) {
        for (int k = 0; k < f.muscleCount; ++k) pose.muscles[f.muscles[k]] = memo.muscles[k];
        return;
    }
    // A bone at its bind rotation gives identity here; restRoot and its inverse then carry the
    // delta from the bone's own axes into the body frame the muscle axes use.
    const Quaternion delta = c.inverseRestRelative * relative;
    MuscleSpace::DecomposeBone(static_cast<HumanBodyBones>(i), c.restRoot * delta * c.inverseRestRoot, pose.muscles.data());
    memo.valid = true;
    memo.relative = relative;
    for (int k = 0; k < f.muscleCount; ++k) memo.muscles[k] = pose.muscles[f.muscles[k]];
}

void HumanPoseHandler::GetHumanPose(HumanPose& pose) const {
    // Zeroing comes first because ReadBone returns without writing for missing bones.
    pose.muscles.fill(0.0f);
    if (!valid()) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        pose.bodyPosition = {nan, nan, nan};
        pose.bodyRotation = Quaternion::identity();
        return;
    }
    ReadBody(pose);
    for (int i = 0; i < kHumanBoneCount; ++i) ReadBone(i, pose);
}

void HumanPoseHandler::GetHumanPose(HumanPose& pose, const HumanBoneMask& bones) const {
    if (!valid()) {
        GetHumanPose(pose);
        return;
    }
    if (bones.test(kHips)) ReadBody(pose);
    for (int i = 0; i < kHumanBoneCount; ++i) {
        if (!bones.test(static_cast<std::size_t>(i))) continue;
        if (i != kHips && bones_[i].alive()) {
            ReadBone(i, pose);  // writes every muscle of the bone
            continue;
        }
        // There is no fill in this overload, so a missing bone's old values have to be zeroed
        // here.
        const BoneMuscleFrame& f = *constants_[i].frame;
        for (int k = 0; k < f.muscleCount; ++k) pose.muscles[f.muscles[k]] = 0.0f;
    }
}

void HumanPoseHandler::WriteBody(const HumanPose& pose) {
    // Both parts are tested before either is written, so one bad value leaves the hips wholly as
    // they were.
    if (!pose.bodyPosition.isFinite() || !pose.bodyRotation.isFinite()) return;
    Transform* root = root_.get();
    Transform* hips = bones_[kHips].get();
    const Quaternion rootRotation = root->rotation();
    hips->SetRotation(
        (rootRotation * pose.bodyRotation.normalized() * constants_[kHips].restRoot).normalized());
    hips->SetPosition(root->position() + rootRotation * (pose.bodyPosition * avatar_->humanScale()));
}

void HumanPoseHandler::WriteBone(int i, const HumanPose& pose) {
    Transform* bone = bones_[i].get();
    if (i == kHips || bone == nullptr) return;
    const BoneConstants& c = constants_[i];
    const BoneMuscleFrame& f = *c.frame;
    ComposeMemo& memo = memo_[i];
    bool same = memo.valid;
    for (int k = 0; k < f.muscleCount && same; ++k) {
        // Comparing bits lets a repeated NaN count as the same and keeps 0 and -0 apart; a
        // mismatch merely costs a recomputation.
        same = std::bit_cast<std::uint32_t>(memo.muscles[k]) == std::bit_cast<std::uint32_t>(pose.muscles[f.muscles[k]]);
    }
    Quaternion relative;
    if (same) {
        relative = memo.relative;
    } else {
        // Undoes ReadBone's conversion: the delta goes from the body frame back to the bone's own
        // axes, and restRelative puts the bind rotation in front. An identity delta therefore
        // gives restRelative.
        const Quaternion delta =
            c.inverseRestRoot * MuscleSpace::ComposeBone(static_cast<HumanBodyBones>(i), pose.muscles.data()) * c.restRoot;
        relative = (c.restRelative * delta).normalized();
        memo.valid = true;
        memo.relative = relative;
        for (int k = 0; k < f.muscleCount; ++k) memo.muscles[k] = pose.muscles[f.muscles[k]];
    }
    Transform* parent = ParentNode(i);
    // Remembered because BonesChangedSinceWrite can compare the local rotation with memo.relative
    // just when this write set it.
    memo.wroteLocal = parent != nullptr && bone->parent() == parent;
    if (memo.wroteLocal) {
        bone->SetLocalRotation(relative);
    } else {
        bone->SetRotation((ParentRotation(i) * relative).normalized());
    }
}

void HumanPoseHandler::SetHumanPose(const HumanPose& pose) {
    if (!valid()) return;
    WriteBody(pose);
    // Parents must come first: with nodes in between, WriteBone multiplies by the parent's current
    // world rotation, which would otherwise be stale.
    for (HumanBodyBones b : avatar_->bonesInHierarchyOrder()) WriteBone(ToIndex(b), pose);
}

void HumanPoseHandler::SetHumanPose(const HumanPose& pose, const HumanBoneMask& bones) {
    if (!valid()) return;
    if (bones.test(kHips)) WriteBody(pose);
    for (HumanBodyBones b : avatar_->bonesInHierarchyOrder()) {
        const int i = ToIndex(b);
        if (bones.test(static_cast<std::size_t>(i))) WriteBone(i, pose);
    }
}

HumanBoneMask HumanPoseHandler::BonesChangedSinceWrite() const {
    HumanBoneMask changed;
    if (!valid()) return changed.set();
    changed.set(kHips);
    for (int i = 0; i < kHumanBoneCount; ++i) {
        const Transform* bone = bones_[i].get();
        // Missing bones stay out of the set, as they have no rotation to compare.
        if (i == kHips || bone == nullptr) continue;
        const ComposeMemo& memo = memo_[i];
        const Transform* parent = ParentNode(i);
        // A bone moved under another node since the write also counts as changed, because its
        // stored rotation was relative to the old parent.
        const bool same = memo.valid && memo.wroteLocal && parent != nullptr && bone->parent() == parent &&
                          detail::SameBits(bone->localRotation(), memo.relative);
        if (!same) changed.set(static_cast<std::size_t>(i));
    }
    return changed;
}

}  // namespace engine
