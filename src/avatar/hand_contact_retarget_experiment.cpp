/*
 * Drives a display avatar from another humanoid rig each late frame. Bind finds both rigs, makes
 * the pose handlers and, the first time it can, records the target's resting hand and finger
 * rotations. LateUpdate then copies the pose, corrects the arms and copies the fingers, in that
 * order: the pose copy would overwrite the arm correction, and the fingers are placed from the
 * corrected hand. A lost rig clears the ready flag, which sends the next late pass back to Bind.
 */
#include "avatar/hand_contact_retarget_experiment.hpp"

#include <cmath>

#include "halfbody/mo_cap_anim_blender4.hpp"

using engine::Animator;
using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Transform;
using hand_contact::BuildProxy;
using hand_contact::SolveHand;

namespace {

// The rest rotation assumed for the source's hand and finger bones: a normalised rig's.
constexpr Quaternion kSourceRest = Quaternion::identity();
// The finger loop adds 0 to 29 to this index, so it relies on the finger bones being consecutive,
// the left hand's 15 before the right hand's.
constexpr int kFirstFingerBone = engine::ToIndex(HumanBodyBones::LeftThumbProximal);

bool IsHumanoid(const Animator* rig) { return rig != nullptr && rig->isHuman(); }

}  // namespace

void HandContactRetargetExperiment::OnEnable() { Bind(); }

void HandContactRetargetExperiment::OnDisable() {
    if (sourceHandler_) sourceHandler_->Dispose();
    if (targetHandler_) targetHandler_->Dispose();
    sourceHandler_.reset();
    targetHandler_.reset();
    ready_ = false;
}

void HandContactRetargetExperiment::Bind() {
    ready_ = false;
    target = GetComponentInParent<Animator>(true);
    if (MoCapAnimBlender4* blender = MoCapAnimBlender4::FindPrimary()) source = blender->OutputAnimator();

    Animator* src = source.get();
    Animator* tgt = target.get();
    // One animator in both roles is refused too, since the avatar would be fed its own corrected
    // pose.
    if (!IsHumanoid(src) || !IsHumanoid(tgt) || src == tgt) {
        bindWarned_ = true;
        return;
    }
    bindWarned_ = false;
    // The avatar's own animation must never write the bones this component drives.
    if (tgt->runtimeAnimatorController() != nullptr) tgt->SetRuntimeAnimatorController(nullptr);

    // A rebind after a lost rig arrives without OnDisable, so the previous handlers can still
    // exist here and are disposed before being replaced.
    if (sourceHandler_) sourceHandler_->Dispose();
    if (targetHandler_) targetHandler_->Dispose();
    sourceHandler_.emplace(src->avatar(), src->transform());
    targetHandler_.emplace(tgt->avatar(), tgt->transform());
    ready_ = true;

    // By a later binding this component has already posed the target, and a fresh capture would
    // take bent fingers for the rest pose. Only the source side is looked up again.
    if (!fingersCaptured_) {
        CaptureFingerRest(*src, *tgt);
    } else if (fingerSourceId_ != src->instanceId()) {
        RetakeSourceBones(*src);
    }
}

void HandContactRetargetExperiment::CaptureFingerRest(Animator& src, Animator& tgt) {
    sHandL_ = src.GetBoneTransform(HumanBodyBones::LeftHand);
    sHandR_ = src.GetBoneTransform(HumanBodyBones::RightHand);
    tHandL_ = tgt.GetBoneTransform(HumanBodyBones::LeftHand);
    tHandR_ = tgt.GetBoneTransform(HumanBodyBones::RightHand);
    // Leaves fingersCaptured_ false, so pose and arms still run while the finger copy waits for a
    // later binding to capture.
    if (!sHandL_ || !sHandR_ || !tHandL_ || !tHandR_) return;

    tgtRootRot0_ = tgt.transform()->rotation();
    // Removes the root's rotation, so the stored rests do not depend on which way the avatar faced
    // at capture.
    const Quaternion toRoot = Quaternion::Inverse(tgtRootRot0_);
    selfInitHandL_ = toRoot * tHandL_->rotation();
    selfInitHandR_ = toRoot * tHandR_->rotation();

    fingerCount_ = 0;
    thumbIdxL_ = -1;
    thumbIdxR_ = -1;
    for (int k = 0; k < kFingerBoneCount; ++k) {
        const auto bone = static_cast<HumanBodyBones>(kFirstFingerBone + k);
        Transform* s = src.GetBoneTransform(bone);
        Transform* t = tgt.GetBoneTransform(bone);
        // Missing bones leave no gap, so a table position is not a bone offset. Without a left
        // thumb proximal the table starts at the next bone found and thumbIdxL_ stays -1.
        if (s == nullptr || t == nullptr) continue;
        if (bone == HumanBodyBones::LeftThumbProximal) thumbIdxL_ = fingerCount_;
        if (bone == HumanBodyBones::RightThumbProximal) thumbIdxR_ = fingerCount_;
        fingers_[static_cast<std::size_t>(fingerCount_++)] =
            FingerJoint{bone, s, t, k < kFingerBoneCount / 2, kSourceRest, toRoot * t->rotation()};
    }
    fingersCaptured_ = true;
    fingerSourceId_ = src.instanceId();
}

void HandContactRetargetExperiment::RetakeSourceBones(Animator& src) {
    sHandL_ = src.GetBoneTransform(HumanBodyBones::LeftHand);
    sHandR_ = src.GetBoneTransform(HumanBodyBones::RightHand);
    for (int j = 0; j < fingerCount_; ++j) {
        FingerJoint& joint = fingers_[static_cast<std::size_t>(j)];
        // A bone the new source lacks becomes null and CopyFingers passes over it; the target bone
        // and its rest are kept.
        joint.s = src.GetBoneTransform(joint.bone);
    }
    fingerSourceId_ = src.instanceId();
}

void HandContactRetargetExperiment::LateUpdate() {
    if (!ready_) {
        Bind();
        if (!ready_) return;
    }
    Animator* src = source.get();
    Animator* tgt = target.get();
    if (src == nullptr || tgt == nullptr) {
        ready_ = false;
        return;
    }

    sourceHandler_->GetHumanPose(pose_);
    if (!std::isnan(pose_.bodyPosition.x)) targetHandler_->SetHumanPose(pose_);

    // Cleared first so that a frame without a proxy does not report the previous frame's weights.
    lastLeftWeight = 0.0f;
    lastRightWeight = 0.0f;
    if (BuildProxy(*src, *tgt, proxy_)) {
        lastLeftWeight = SolveHand(true, *src, *tgt, proxy_).weight;
        lastRightWeight = SolveHand(false, *src, *tgt, proxy_).weight;
    }

    if (fingersCaptured_) CopyFingers();
}

void HandContactRetargetExperiment::CopyFingers() {
    // Per side: the hand as the finger chain alone would predict it, and the residual of the actual
    // (pose-copied and arm-solved) hand against that prediction, carried onto every finger.
    const Transform* sL = sHandL_.get();
    const Transform* sR = sHandR_.get();
    const Transform* tL = tHandL_.get();
    const Transform* tR = tHandR_.get();
    const bool leftOk = sL != nullptr && tL != nullptr;
    const bool rightOk = sR != nullptr && tR != nullptr;
    Quaternion rebaseL{}, rebaseR{};
    if (leftOk) {
        const Quaternion predL = tgtRootRot0_ * Quaternion::Inverse(kSourceRest) * sL->rotation() * selfInitHandL_;
        // If the arm solve swung the hand 10 degrees away from the prediction, this holds that 10
        // degree turn and each finger on the side receives it. Any turn of the avatar's root since
        // the capture is carried the same way.
        rebaseL = tL->rotation() * Quaternion::Inverse(predL);
    }
    if (rightOk) {
        const Quaternion predR = tgtRootRot0_ * Quaternion::Inverse(kSourceRest) * sR->rotation() * selfInitHandR_;
        rebaseR = tR->rotation() * Quaternion::Inverse(predR);
    }
    for (int j = 0; j < fingerCount_; ++j) {
        const FingerJoint& joint = fingers_[static_cast<std::size_t>(j)];
        // Without both hands there is no residual for this side, so its fingers keep what the pose
        // copy gave them.
        if (!(joint.leftSide ? leftOk : rightOk)) continue;
        const Transform* s = joint.s.get();
        Transform* t = joint.t.get();
        if (s == nullptr || t == nullptr) continue;
        const Quaternion& rebase = joint.leftSide ? rebaseL : rebaseR;
        // This sets a world rotation, and turning a joint carries its children along, so a parent
        // written after its child would spoil the child's result.
        t->SetRotation(rebase * tgtRootRot0_ * Quaternion::Inverse(joint.srcInit) * s->rotation() * joint.selfInit);
    }
}
