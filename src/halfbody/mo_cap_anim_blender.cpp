/*
 * Blends a tracked rig with an idle rig bone by bone and writes the smoothed result to its own
 * rig. Start resolves the three rigs once, and until it has succeeded LateUpdate does nothing.
 * Each LateUpdate refreshes the visibility weights, the hand confidences and the hips weight
 * before BlendBones, because WeightAt reads all of them. The derived class supplies BlendBones,
 * where Blend gives the target and SmoothDampRenormalized moves the last output towards it.
 * currentJointsRotation carries that output from one pass to the next.
 */
#include "halfbody/mo_cap_anim_blender.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "halfbody/blend_common.hpp"
#include "halfbody/mo_cap_anim_blender4.hpp"
#include "platform/engine/mathf.hpp"
#include "platform/engine/time.hpp"

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Transform;

namespace {

using B = HumanBodyBones;

// Appends the eight leg bones to the other blender's list; the two must add up to kBoneCount, 44 +
// 8 = 52. WeightAt picks weights by position, so reordering either list changes which weight a
// bone gets.
std::array<HumanBodyBones, MoCapAnimBlenderBase::kBoneCount> MakeBoneList() {
    std::array<HumanBodyBones, MoCapAnimBlenderBase::kBoneCount> list{};
    std::size_t i = 0;
    for (HumanBodyBones b : MoCapAnimBlender4::bonesToUse) list[i++] = b;
    for (HumanBodyBones b : {B::LeftUpperLeg, B::LeftLowerLeg, B::LeftFoot, B::LeftToes, B::RightUpperLeg,
                             B::RightLowerLeg, B::RightFoot, B::RightToes})
        list[i++] = b;
    return list;
}

}  // namespace

// Built during static initialisation, so the list it copies from has to be initialised by then.
const std::array<HumanBodyBones, MoCapAnimBlenderBase::kBoneCount> MoCapAnimBlenderBase::bonesToUse = MakeBoneList();

void MoCapAnimBlenderBase::Start() {
    if (inited) return;
    engine::GameObject* source = engine::GameObject::Find("robotKRB");
    engine::GameObject* idle = engine::GameObject::Find("robotAnim");
    if (source == nullptr || idle == nullptr) return;
    Transform* hips = engine::FindFirstInHierarchy(
        source->transform(), [](Transform* t) { return t->gameObject()->name() == "hips"; });
    auto* srcRig = source->GetComponent<engine::Animator>();
    auto* idleRig = idle->GetComponent<engine::Animator>();
    auto* ownRig = GetComponent<engine::Animator>();
    // A missing rig is not in the original contract (it would fail later); here it leaves us unbound.
    if (hips == nullptr || srcRig == nullptr || idleRig == nullptr || ownRig == nullptr) return;

    // Nothing is stored until every required lookup has succeeded, so a failed Start leaves the
    // members as they were.
    srcAnimator = srcRig;
    srcAnimAnimator = idleRig;
    selfAnimator = ownRig;
    // These three may be null without stopping the binding; LateUpdate checks them on each pass.
    vm = source->GetComponent<Tolvane::VisibilityManager>();
    lh = source->GetComponent<Tolvane::AvatarHandLeft>();
    rh = source->GetComponent<Tolvane::AvatarHandRight>();
    hip = hips;
    for (std::size_t i = 0; i < kBoneCount; ++i) {
        Transform* own = ownRig->GetBoneTransform(bonesToUse[i]);
        Transform* src = srcRig->GetBoneTransform(bonesToUse[i]);
        // Keeps the three joint lists in step: if either the own or the source bone is absent, all
        // three entries are emptied and Bound rejects the position.
        const bool both = own != nullptr && src != nullptr;
        srcJoints[i] = both ? src : nullptr;
        selfJoints[i] = both ? own : nullptr;
        srcAnimJoints[i] = both ? idleRig->GetBoneTransform(bonesToUse[i]) : nullptr;
        // Starting from the bone's present pose makes the first smoothing step move on from there
        // instead of jumping.
        currentJointsRotation[i] = own != nullptr ? own->localRotation() : Quaternion::identity();
    }
    // Has to follow the loop, since a generation may copy currentJointsRotation here, as
    // MoCapAnimBlender2 does.
    OnBound();
    inited = true;
}

bool MoCapAnimBlenderBase::Bound(int position) const {
    const auto i = static_cast<std::size_t>(position);
    return selfJoints[i].get() != nullptr && srcJoints[i].get() != nullptr && srcAnimJoints[i].get() != nullptr;
}

void MoCapAnimBlenderBase::LateUpdate() {
    if (!inited) return;
    const Tolvane::VisibilityManager* visibility = vm.get();
    if (visibility == nullptr || !lh.alive() || !rh.alive()) return;
    UpdateWeights(*visibility);
    leftLerp_ = lh->lerp;
    rightLerp_ = rh->lerp;
    UpdateHipRotationWeight();
    // A negative frame time becomes 0, which the smoothing step treats as a hold.
    BlendBones(std::max(0.0f, engine::Time::deltaTime()));
}

void MoCapAnimBlenderBase::UpdateWeights(const Tolvane::VisibilityManager& visibility) {
    blend_common::UpdateVisibilityWeights(*this, visibility);
}

void MoCapAnimBlenderBase::UpdateHipRotationWeight() {
    // Reset before the early return, so with neither hips nor nose visible a turned hips bone
    // cannot raise the other weights.
    hipRotationWeight = 0.0f;
    const Transform* hips = hip.get();
    if (hips == nullptr || (HipWeight <= 0.0f && NoseWeight <= 0.0f)) return;
    hipRotationWeight = blend_common::HipRotationWeight(*hips);
}

// With LeftHandWeight 0.2, hipRotationWeight 0.6 and a left confidence of 0.5, the left arm gets
// max(0.2, 0.6) = 0.6 and the left fingers min(0.5, 0.6) = 0.5.
float MoCapAnimBlenderBase::WeightAt(int position) const {
    float w;
    if (position >= 6 && position <= 9)
        w = std::max(LeftHandWeight, hipRotationWeight);
    else if (position >= 10 && position <= 24)
        w = std::min(leftLerp_, std::max(LeftHandWeight, hipRotationWeight));
    else if (position >= 25 && position <= 28)
        w = std::max(RightHandWeight, hipRotationWeight);
    else if (position >= 29 && position <= 43)
        w = std::min(rightLerp_, std::max(RightHandWeight, hipRotationWeight));
    else
        w = std::max(NoseWeight, hipRotationWeight);
    return engine::Mathf::Clamp01(w);
}

Quaternion MoCapAnimBlenderBase::Blend(int position, Quaternion source) const {
    const Transform* idle = srcAnimJoints[static_cast<std::size_t>(position)].get();
    return Quaternion::Slerp(idle->localRotation(), source, WeightAt(position));
}

Quaternion SmoothDampRenormalized(Quaternion current, Quaternion target, engine::Vector4& velocity, float smoothTime,
                                  float maxSpeed, float dt) {
    if (!(dt > 0.0f)) {  // no time passed: hold and stop
        velocity = engine::Vector4{};
        return current;
    }
    // The velocity is updated in place and must be kept per bone between calls. Damping the four
    // components separately does not preserve unit length, hence the division below.
    Quaternion r = blend_common::SmoothDampComponents(current, target, velocity, smoothTime, maxSpeed, dt);
    const float length = std::sqrt(Quaternion::Dot(r, r));
    // The negated test also catches a NaN length, which a plain comparison with 0 would let
    // through.
    if (!(length > 0.0f)) return current;
    return Quaternion(r.x / length, r.y / length, r.z / length, r.w / length);
}

void MoCapAnimBlender::OnBound() { angularVelocities.fill(engine::Vector4{}); }

void MoCapAnimBlender::Calibrate() {
    if (const engine::Animator* src = srcAnimator.get()) initPosition = src->transform()->position();
}

void MoCapAnimBlender::BlendBones(float dt) {
    for (int i = 0; i < kBoneCount; ++i) {
        if (!Bound(i)) continue;
        const auto k = static_cast<std::size_t>(i);
        const Quaternion blended = Blend(i, srcJoints[k]->localRotation());
        const Quaternion out = SmoothDampRenormalized(currentJointsRotation[k], blended, angularVelocities[k],
                                                      smoothTime, maxAngularSpeed, dt);
        selfJoints[k]->SetLocalRotation(out);
        // The next step starts from this stored output, not from the bone, so rotations written to
        // the bone by other code do not enter the smoothing.
        currentJointsRotation[k] = out;
    }
}
