/*
 * Transfers motion between two humanoids as the change since a shared reference moment, so their
 * bones may have quite different local axes and lengths. Binding fills _bones with frames and
 * their inverses, in an order fit for writing, and measures one body frame per avatar. The late
 * pass then moves the hips and turns the bound bones using nothing but those stored values and the
 * source's present pose. Whatever the two avatars look like when Initialize runs becomes the zero
 * point, so the timing of a rebind or recalibration matters.
 */
#include "avatar/humanoid_motion_copy.hpp"

#include "platform/engine/log.hpp"
#include "platform/engine/mathf.hpp"

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Transform;
using engine::Vector3;

namespace {

using B = HumanBodyBones;

// Every bone in ascending number with the upper chest moved right after the chest: each bone then comes
// after its humanoid parent, so a world rotation written later never drags one written earlier.
constexpr std::array<HumanBodyBones, engine::kHumanBoneCount> kWriteOrder = [] {
    // The upper chest is skipped at its own number and inserted after the chest, so n still ends
    // at kHumanBoneCount and no bone appears twice.
    std::array<HumanBodyBones, engine::kHumanBoneCount> order{};
    int n = 0;
    for (int i = 0; i < engine::kHumanBoneCount; ++i) {
        if (i == engine::ToIndex(B::UpperChest)) continue;
        order[n++] = static_cast<HumanBodyBones>(i);
        if (i == engine::ToIndex(B::Chest)) order[n++] = B::UpperChest;
    }
    return order;
}();

// The bone a bone's axis points at; LastBone when none.
HumanBodyBones ChildOf(HumanBodyBones bone) {
    switch (bone) {
        case B::Hips: return B::Spine;
        case B::Spine: return B::Chest;
        case B::Chest: return B::UpperChest;
        case B::UpperChest: return B::Neck;
        case B::Neck: return B::Head;
        case B::LeftShoulder: return B::LeftUpperArm;
        case B::LeftUpperArm: return B::LeftLowerArm;
        case B::LeftLowerArm: return B::LeftHand;
        case B::RightShoulder: return B::RightUpperArm;
        case B::RightUpperArm: return B::RightLowerArm;
        case B::RightLowerArm: return B::RightHand;
        case B::LeftUpperLeg: return B::LeftLowerLeg;
        case B::LeftLowerLeg: return B::LeftFoot;
        case B::LeftFoot: return B::LeftToes;
        case B::RightUpperLeg: return B::RightLowerLeg;
        case B::RightLowerLeg: return B::RightFoot;
        case B::RightFoot: return B::RightToes;
        default: break;
    }
    const int i = engine::ToIndex(bone);
    // Fingers: thumb..little, proximal, intermediate, distal, from 24 (left) and 39 (right).
    if (i >= engine::ToIndex(B::LeftThumbProximal) && i <= engine::ToIndex(B::RightLittleDistal)) {
        // The three joints of a finger have consecutive numbers: 24 gives joint 0 and points at
        // 25, while 26 gives joint 2, a fingertip bone with no humanoid child.
        const int joint = (i - engine::ToIndex(B::LeftThumbProximal)) % 3;
        if (joint < 2) return static_cast<HumanBodyBones>(i + 1);
    }
    return B::LastBone;
}

// The bone a bone's up direction points at; LastBone when none.
HumanBodyBones UpReferenceOf(HumanBodyBones bone) {
    switch (bone) {
        case B::LeftUpperArm:
        case B::LeftLowerArm:
        case B::LeftHand:
        case B::RightUpperArm:
        case B::RightLowerArm:
        case B::RightHand: return B::Spine;
        case B::LeftUpperLeg:
        case B::LeftLowerLeg:
        case B::LeftFoot:
        case B::RightUpperLeg:
        case B::RightLowerLeg:
        case B::RightFoot: return B::Hips;
        default: return B::LastBone;
    }
}

// Takes out the part of v that runs along axis. Dividing by the squared length lets axis have any
// length: v (1,2,0) and axis (0,2,0) give 4 / 4 = 1, leaving (1,0,0). A near-zero axis returns v
// unchanged, which avoids dividing by zero.
Vector3 RemoveAlong(Vector3 v, Vector3 axis) {
    const float sq = axis.sqrMagnitude();
    if (sq < engine::Mathf::Epsilon) return v;
    return v - axis * (Vector3::Dot(v, axis) / sq);
}

}  // namespace

bool HumanoidMotionCopy::IsValidHumanoid(const engine::Animator* animator) {
    return animator != nullptr && animator->alive() && animator->avatar() != nullptr && animator->isHuman();
}

// The squared length must exceed 1e-4, so a child closer than 0.01 local units is passed over: its
// direction would be mostly noise. The same test applies to the first child object before the
// forward axis is used.
Vector3 HumanoidMotionCopy::GetBoneLocalAxis(const engine::Animator& animator, HumanBodyBones bone,
                                             const Transform& boneObject) {
    Vector3 v;
    bool kept = false;
    const HumanBodyBones child = ChildOf(bone);
    if (const Transform* c = child != B::LastBone ? animator.GetBoneTransform(child) : nullptr) {
        v = boneObject.InverseTransformPoint(c->position());
        kept = v.sqrMagnitude() > 1e-4f;
    }
    if (!kept && boneObject.childCount() > 0) {
        v = boneObject.InverseTransformPoint(boneObject.children().front()->position());
        kept = v.sqrMagnitude() > 1e-4f;
    }
    return kept ? v.normalized() : Vector3::forward();
}

Vector3 HumanoidMotionCopy::GetBoneLocalUp(const engine::Animator& animator, HumanBodyBones bone,
                                           const Transform& boneObject, Vector3 a) {
    Vector3 w = Vector3::up();
    const HumanBodyBones reference = UpReferenceOf(bone);
    if (const Transform* r = reference != B::LastBone ? animator.GetBoneTransform(reference) : nullptr) {
        w = (r->position() - boneObject.position()).normalized();
    }
    Vector3 v = RemoveAlong(boneObject.InverseTransformDirection(w), a).normalized();
    // A usable result is a unit vector with squared length 1. The small bound catches a reference
    // direction that ran along the axis, of which nothing was left after the projection.
    if (v.sqrMagnitude() >= 0.001f) return v;
    v = Vector3::Cross(a, Vector3::right()).normalized();
    if (v.sqrMagnitude() >= 0.001f) return v;
    return Vector3::Cross(a, Vector3::forward()).normalized();
}

// The hips are read without a null check, so the caller has to make sure that the bone exists, as
// Initialize does.
HumanoidMotionCopy::BodyFrame HumanoidMotionCopy::MeasureBody(const engine::Animator& animator) {
    BodyFrame f;
    f.hipsInitialWorldPos = animator.GetBoneTransform(B::Hips)->position();
    const Vector3 up = Vector3::up();
    f.initialUp = up;
    const Transform* left = animator.GetBoneTransform(B::LeftUpperLeg);
    const Transform* right = animator.GetBoneTransform(B::RightUpperLeg);
    // Without both upper legs, up x forward: +x for an avatar facing +z, as right - left upper leg is.
    Vector3 r = left != nullptr && right != nullptr ? (right->position() - left->position()).normalized()
                                                    : Vector3::Cross(up, animator.transform()->forward()).normalized();
    // Dropping the vertical part keeps the body's right level when one upper leg joint sits higher
    // than the other.
    r = RemoveAlong(r, up).normalized();
    f.initialRight = r;
    // With right (1,0,0) this product is (0,0,-1). SyncHipsPosition uses the vector both to
    // measure the source's displacement and to rebuild it on the target, so the sign cancels out.
    f.initialForward = Vector3::Cross(up, r).normalized();
    return f;
}

// Rebuilds the binding from the poses of this moment. The body frames are replaced when both
// avatars have hips and a head; otherwise the earlier ones stay, while the bone list is rebuilt in
// either case.
void HumanoidMotionCopy::Initialize() {
    _boneCount = 0;
    const engine::Animator* src = sourceAnimator.get();
    const engine::Animator* tgt = targetAnimator.get();
    if (src == nullptr || tgt == nullptr) return;
    if (src->GetBoneTransform(B::Hips) != nullptr && src->GetBoneTransform(B::Head) != nullptr &&
        tgt->GetBoneTransform(B::Hips) != nullptr && tgt->GetBoneTransform(B::Head) != nullptr) {
        _source = MeasureBody(*src);
        _target = MeasureBody(*tgt);
    }
    for (const HumanBodyBones bone : kWriteOrder) {
        Transform* s = src->GetBoneTransform(bone);
        Transform* t = tgt->GetBoneTransform(bone);
        if (s == nullptr || t == nullptr) continue;
        // Entries are packed without gaps and keep the order of kWriteOrder, so the late pass can
        // walk the first _boneCount of them and still write parents first.
        BoneBinding& b = _bones[_boneCount++];
        b.source = s;
        b.target = t;
        b.sourceLocalAxis = GetBoneLocalAxis(*src, bone, *s);
        b.sourceLocalUp = GetBoneLocalUp(*src, bone, *s, b.sourceLocalAxis);
        b.targetLocalAxis = GetBoneLocalAxis(*tgt, bone, *t);
        b.targetLocalUp = GetBoneLocalUp(*tgt, bone, *t, b.targetLocalAxis);
        // Kept inverted so that the current source frame times this value is the world rotation
        // since binding.
        b.sourceInitialFrameInverse = Quaternion::Inverse(
            Quaternion::LookRotation(s->TransformDirection(b.sourceLocalAxis), s->TransformDirection(b.sourceLocalUp)));
        b.targetInitialAxisWorld = t->TransformDirection(b.targetLocalAxis);
        b.targetInitialUpWorld = t->TransformDirection(b.targetLocalUp);
        // A bone's world rotation times its local frame gives its world frame. Multiplying a
        // wanted world frame by this inverse therefore gives the rotation to write.
        b.targetLocalFrameInverse = Quaternion::Inverse(Quaternion::LookRotation(b.targetLocalAxis, b.targetLocalUp));
    }
}

// Both sides are checked before the first member of the binding changes, which is what lets a
// refusal keep the old one. The target is looked up here as well, so a call made before Start can
// succeed.
bool HumanoidMotionCopy::RebindSource(engine::Animator* source) {
    if (!targetAnimator) targetAnimator = GetComponent<engine::Animator>();
    if (!IsValidHumanoid(source) || !IsValidHumanoid(targetAnimator.get())) return false;
    sourceAnimator = source;
    ClearBindingCaches();
    Initialize();
    _bound = true;
    return true;
}

void HumanoidMotionCopy::Recalibrate() {
    if (!sourceAnimator) return;
    ClearBindingCaches();
    Initialize();
}

// Binds to the source set in the scene, or measures anew when RebindSource has already set one. If
// the bind is refused and none came before, _bound stays false and the late pass does nothing.
void HumanoidMotionCopy::Start() {
    targetAnimator = GetComponent<engine::Animator>();
    if (!RebindSource(sourceAnimator.get())) {
        engine::Log::Error("HumanoidMotionCopy requires valid source and target Humanoid Animators.", this);
    }
}

void HumanoidMotionCopy::SyncHipsPosition() {
    const engine::Animator* src = sourceAnimator.get();
    const engine::Animator* tgt = targetAnimator.get();
    if (src == nullptr || tgt == nullptr) return;
    const Transform* sourceHips = src->GetBoneTransform(B::Hips);
    Transform* targetHips = tgt->GetBoneTransform(B::Hips);
    if (sourceHips == nullptr || targetHips == nullptr) return;
    // The displacement is measured from binding and not from the last frame, so errors do not add
    // up. With heightScale 0.5, a source step of 0.2 along its forward moves the target 0.1 along
    // its own.
    const Vector3 d = sourceHips->position() - _source.hipsInitialWorldPos;
    const float f = heightScale * Vector3::Dot(d, _source.initialForward);
    const float r = heightScale * Vector3::Dot(d, _source.initialRight);
    const float u = heightScale * Vector3::Dot(d, _source.initialUp);
    targetHips->SetPosition(_target.hipsInitialWorldPos + _target.initialForward * f + _target.initialRight * r +
                            _target.initialUp * u);
}

void HumanoidMotionCopy::LateUpdate() {
    if (!_bound || !sourceAnimator) return;
    SyncHipsPosition();
    for (int i = 0; i < _boneCount; ++i) {
        const BoneBinding& b = _bones[i];
        const Transform* s = b.source.get();
        Transform* t = b.target.get();
        if (s == nullptr || t == nullptr) continue;
        // Right after binding the current frame equals the stored one, delta is the identity, and
        // the line below reproduces the target's rotation at binding.
        const Quaternion delta =
            Quaternion::LookRotation(s->TransformDirection(b.sourceLocalAxis), s->TransformDirection(b.sourceLocalUp)) *
            b.sourceInitialFrameInverse;
        t->SetRotation(Quaternion::LookRotation(delta * b.targetInitialAxisWorld, delta * b.targetInitialUpWorld) *
                       b.targetLocalFrameInverse);
    }
}
