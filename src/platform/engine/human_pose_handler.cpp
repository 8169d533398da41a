#include "platform/engine/human_pose_handler.hpp"

#include <limits>

#include "platform/engine/humanoid.hpp"

namespace engine {
namespace {
constexpr int kHips = ToIndex(HumanBodyBones::Hips);
}

HumanPoseHandler::HumanPoseHandler(std::shared_ptr<const Avatar> avatar, Transform* root)
    : avatar_(std::move(avatar)), root_(root) {
    if (avatar_ == nullptr || !avatar_->isValid() || root == nullptr) return;
    for (int i = 0; i < kHumanBoneCount; ++i) {
        const HumanBoneRest* r = avatar_->rest(static_cast<HumanBodyBones>(i));
        if (r != nullptr) bones_[i] = FindAvatarNode(root, r->node);
    }
}

bool HumanPoseHandler::valid() const {
    return avatar_ != nullptr && avatar_->isValid() && root_.alive() && bones_[kHips].alive();
}

void HumanPoseHandler::Dispose() {
    avatar_.reset();
    root_.reset();
    for (auto& b : bones_) b.reset();
}

Quaternion HumanPoseHandler::ParentRotation(int bone) const {
    const HumanBodyBones p = avatar_->parentBone(static_cast<HumanBodyBones>(bone));
    Transform* t = p == HumanBodyBones::LastBone ? root_.get() : bones_[ToIndex(p)].get();
    return t != nullptr ? t->rotation() : root_->rotation();
}

void HumanPoseHandler::GetHumanPose(HumanPose& pose) const {
    pose.muscles.fill(0.0f);
    if (!valid()) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        pose.bodyPosition = {nan, nan, nan};
        pose.bodyRotation = Quaternion::identity();
        return;
    }
    Transform* root = root_.get();
    Transform* hips = bones_[kHips].get();
    const Quaternion inv = Quaternion::Inverse(root->rotation());
    pose.bodyPosition = inv * (hips->position() - root->position()) / avatar_->humanScale();
    pose.bodyRotation =
        (inv * hips->rotation() * Quaternion::Inverse(avatar_->rest(HumanBodyBones::Hips)->rootRotation)).normalized();

    for (int i = 0; i < kHumanBoneCount; ++i) {
        Transform* bone = bones_[i].get();
        if (i == kHips || bone == nullptr) continue;
        const HumanBodyBones b = static_cast<HumanBodyBones>(i);
        const HumanBodyBones p = avatar_->parentBone(b);
        Transform* parent = p == HumanBodyBones::LastBone ? root : bones_[ToIndex(p)].get();
        const Quaternion relative = parent != nullptr && bone->parent() == parent
                                        ? bone->localRotation()
                                        : Quaternion::Inverse(ParentRotation(i)) * bone->rotation();
        const Quaternion restRoot = avatar_->rest(b)->rootRotation;
        const Quaternion delta = Quaternion::Inverse(avatar_->restRelativeRotation(b)) * relative;
        MuscleSpace::DecomposeBone(b, restRoot * delta * Quaternion::Inverse(restRoot), pose.muscles.data());
    }
}

void HumanPoseHandler::SetHumanPose(const HumanPose& pose) {
    if (!valid()) return;
    Transform* root = root_.get();
    Transform* hips = bones_[kHips].get();
    if (pose.bodyPosition.isFinite() && pose.bodyRotation.isFinite()) {
        const Quaternion rootRotation = root->rotation();
        hips->SetRotation(
            (rootRotation * pose.bodyRotation.normalized() * avatar_->rest(HumanBodyBones::Hips)->rootRotation).normalized());
        hips->SetPosition(root->position() + rootRotation * (pose.bodyPosition * avatar_->humanScale()));
    }
    for (HumanBodyBones b : avatar_->bonesInHierarchyOrder()) {
        const int i = ToIndex(b);
        Transform* bone = bones_[i].get();
        if (i == kHips || bone == nullptr) continue;
        const Quaternion restRoot = avatar_->rest(b)->rootRotation;
        const Quaternion delta =
            Quaternion::Inverse(restRoot) * MuscleSpace::ComposeBone(b, pose.muscles.data()) * restRoot;
        const Quaternion relative = (avatar_->restRelativeRotation(b) * delta).normalized();
        const HumanBodyBones p = avatar_->parentBone(b);
        Transform* parent = p == HumanBodyBones::LastBone ? root : bones_[ToIndex(p)].get();
        if (parent != nullptr && bone->parent() == parent) {
            bone->SetLocalRotation(relative);
        } else {
            bone->SetRotation((ParentRotation(i) * relative).normalized());
        }
    }
}

}  // namespace engine
