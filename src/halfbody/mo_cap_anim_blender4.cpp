/*
 * Binds three humanoid rigs and, once per late pass, mixes the tracked and idle poses bone by bone
 * into the output rig. Configure resolves the bones and seeds the filters; LateUpdate then
 * refreshes the weights and hands over to SetJointsRotation, which reads them. There a tracked
 * rotation goes through an optional dead zone, is slerped from the idle rotation by its class
 * weight and is smoothed before it is written. The per-bone arrays share one index, the position
 * in bonesToUse, and the filter state carries over from pass to pass.
 */
#include "halfbody/mo_cap_anim_blender4.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "halfbody/blend_common.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mathf.hpp"
#include "platform/engine/time.hpp"

using engine::Animator;
using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Transform;

namespace {

using B = HumanBodyBones;

// The order is a contract with ClassOf, which sorts by position alone: 0 to 5 torso and head, 6 to
// 9 left arm, 10 to 24 left fingers, 25 to 28 right arm, 29 to 43 right fingers. The finger loops
// rely on the enum numbering the 15 bones of a hand consecutively from thumb to little finger.
// Moving or inserting a bone means changing the limits in ClassOf and kHipsPosition too.
constexpr std::array<HumanBodyBones, MoCapAnimBlender4::kBoneCount> MakeBoneList() {
    std::array<HumanBodyBones, MoCapAnimBlender4::kBoneCount> list{};
    const HumanBodyBones head[] = {B::Neck,         B::Head,         B::Hips,         B::Spine,
                                   B::Chest,        B::UpperChest,   B::LeftShoulder, B::LeftUpperArm,
                                   B::LeftLowerArm, B::LeftHand};
    std::size_t i = 0;
    for (HumanBodyBones b : head) list[i++] = b;
    for (int id = static_cast<int>(B::LeftThumbProximal); id <= static_cast<int>(B::LeftLittleDistal); ++id)
        list[i++] = static_cast<HumanBodyBones>(id);
    const HumanBodyBones right[] = {B::RightShoulder, B::RightUpperArm, B::RightLowerArm, B::RightHand};
    for (HumanBodyBones b : right) list[i++] = b;
    for (int id = static_cast<int>(B::RightThumbProximal); id <= static_cast<int>(B::RightLittleDistal); ++id)
        list[i++] = static_cast<HumanBodyBones>(id);
    return list;
}

const char kBindError[] = "MoCapAnimBlender4 could not bind the scene's three-model rig.";
const char kHumanoidError[] = "MoCapAnimBlender4 requires three valid Humanoid Animators.";
const char kSeparateError[] = "MoCapAnimBlender4 requires three separate Animator instances.";
const char kCoreBoneError[] = "MoCapAnimBlender4 could not find compatible core Humanoid bones.";
const char kSourceError[] = "MoCapAnimBlender4 requires visibility and both hand-confidence sources.";

bool ValidHumanoid(const Animator* a) { return a != nullptr && a->alive() && a->isHuman(); }

bool HasCoreBones(const Animator& a) {
    for (HumanBodyBones b : MoCapAnimBlender4::coreBones)
        if (a.GetBoneTransform(b) == nullptr) return false;
    return true;
}

// The legacy rig's hips: its own humanoid Hips bone, else the first descendant named "hips" in any case.
Transform* FindHipsSource(const Tolvane::VisibilityManager& visibility) {
    if (const auto* rig = visibility.GetComponent<Animator>(); rig != nullptr && rig->isHuman()) {
        if (Transform* hips = rig->GetBoneTransform(B::Hips)) return hips;
    }
    // The search begins at the children, so the object carrying the visibility component is not
    // itself tested by name.
    for (Transform* child : visibility.transform()->children()) {
        Transform* found = engine::FindFirstInHierarchy(child, [](Transform* t) {
            const std::string& n = t->gameObject()->name();
            // The whole name has to match: "Hips" and "HIPS" pass, while a name with a prefix
            // fails on its length. Only the letters A to Z are folded to lower case.
            if (n.size() != 4) return false;
            const char* want = "hips";
            for (std::size_t i = 0; i < 4; ++i) {
                const char c = n[i] >= 'A' && n[i] <= 'Z' ? static_cast<char>(n[i] - 'A' + 'a') : n[i];
                if (c != want[i]) return false;
            }
            return true;
        });
        if (found != nullptr) return found;
    }
    return nullptr;
}

}  // namespace

const std::array<HumanBodyBones, MoCapAnimBlender4::kBoneCount> MoCapAnimBlender4::bonesToUse = MakeBoneList();

const std::array<HumanBodyBones, 9> MoCapAnimBlender4::coreBones = {
    B::Hips, B::Spine, B::Head, B::LeftUpperArm, B::LeftLowerArm, B::LeftHand,
    B::RightUpperArm, B::RightLowerArm, B::RightHand};

// Position 24 is still a left finger and 25 is the right shoulder. The position is not
// range-checked: a negative one comes out as Body and one above 43 as RightFinger.
MoCapAnimBlender4::BoneClass MoCapAnimBlender4::ClassOf(int position) {
    if (position <= 5) return BoneClass::Body;
    if (position <= 9) return BoneClass::LeftLimb;
    if (position <= 24) return BoneClass::LeftFinger;
    if (position <= 28) return BoneClass::RightLimb;
    return BoneClass::RightFinger;
}

MoCapAnimBlender4* MoCapAnimBlender4::FindPrimary() {
    if (ManagerRobotLookup != nullptr) {
        if (engine::GameObject* robot = ManagerRobotLookup()) {
            if (auto* blender = robot->GetComponent<MoCapAnimBlender4>()) return blender;
        }
    }
    return FindObjectOfType<MoCapAnimBlender4>();
}

bool MoCapAnimBlender4::Configure(Animator* tracked, Animator* idle, Animator* output,
                                  Tolvane::VisibilityManager* visibility, Tolvane::AvatarHandLeft* leftHand,
                                  Tolvane::AvatarHandRight* rightHand) {
    if (!ValidHumanoid(tracked) || !ValidHumanoid(idle) || !ValidHumanoid(output)) {
        engine::Log::Error(kHumanoidError, this);
        return false;
    }
    // With a shared rig the blender would read back its own output as an input, and the blend
    // would feed on itself.
    if (tracked == idle || tracked == output || idle == output) {
        engine::Log::Error(kSeparateError, this);
        return false;
    }
    if (!HasCoreBones(*tracked) || !HasCoreBones(*idle) || !HasCoreBones(*output)) {
        engine::Log::Error(kCoreBoneError, this);
        return false;
    }
    if (visibility == nullptr || !visibility->alive() || leftHand == nullptr || !leftHand->alive() ||
        rightHand == nullptr || !rightHand->alive()) {
        engine::Log::Error(kSourceError, this);
        return false;
    }

    // No refusal can happen from here on. The checks that can return false all come before this
    // first write, which is what keeps an earlier binding intact.
    inited = false;
    srcAnimator = tracked;
    srcAnimAnimator = idle;
    selfAnimator = output;
    vm = visibility;
    lh = leftHand;
    rh = rightHand;
    hip = FindHipsSource(*visibility);

    // Identity stands in for positions whose output bone is missing. The target memo needs no
    // reset here, because its entries are matched by the values they were made from and not by the
    // rig.
    boneRotFilter.fill(Quaternion::identity());
    boneRotVelocity.fill(engine::Vector4{});
    trackedDeadZoneHold.fill(Quaternion::identity());
    trackedDeadZoneHoldValid.fill(false);
    for (int i = 0; i < kBoneCount; ++i) {
        const HumanBodyBones b = bonesToUse[static_cast<std::size_t>(i)];
        srcJoints[static_cast<std::size_t>(i)] = tracked->GetBoneTransform(b);
        srcAnimJoints[static_cast<std::size_t>(i)] = idle->GetBoneTransform(b);
        selfJoints[static_cast<std::size_t>(i)] = output->GetBoneTransform(b);
        // Seeding from the pose on display lets the first smoothing step start there instead of
        // swinging in from identity.
        if (Transform* out = selfJoints[static_cast<std::size_t>(i)].get())
            boneRotFilter[static_cast<std::size_t>(i)] = out->localRotation();
    }
    inited = true;
    return true;
}

// Components that are missing on the found objects arrive in Configure as null and are refused
// there. In that case two errors are logged, the specific reason and then the general one; a
// missing object logs just the general one.
void MoCapAnimBlender4::Start() {
    if (inited) return;
    engine::GameObject* legacy = engine::GameObject::Find("robotKRB");
    engine::GameObject* idle = engine::GameObject::Find("robotAnim");
    engine::GameObject* tracked = engine::GameObject::Find("robotER");
    if (legacy != nullptr && idle != nullptr && tracked != nullptr &&
        Configure(tracked->GetComponent<Animator>(), idle->GetComponent<Animator>(), GetComponent<Animator>(),
                  legacy->GetComponent<Tolvane::VisibilityManager>(), legacy->GetComponent<Tolvane::AvatarHandLeft>(),
                  legacy->GetComponent<Tolvane::AvatarHandRight>())) {
        return;
    }
    engine::Log::Error(kBindError, this);
}

void MoCapAnimBlender4::RefreshVisibilityWeights() {
    if (const Tolvane::VisibilityManager* visibility = vm.get()) UpdateWeights(*visibility);
}

// Only the smoothing state is reseeded; the dead-zone holds and the weights stay as they are.
void MoCapAnimBlender4::Calibrate() {
    for (std::size_t i = 0; i < kBoneCount; ++i) {
        Transform* out = selfJoints[i].get();
        if (out == nullptr || srcJoints[i].get() == nullptr) continue;
        boneRotFilter[i] = out->localRotation();
        boneRotVelocity[i] = engine::Vector4{};
    }
}

void MoCapAnimBlender4::LateUpdate() {
    if (!inited) return;
    if (!srcAnimator.alive() || !srcAnimAnimator.alive() || !selfAnimator.alive()) {
        inited = false;
        return;
    }
    // A destroyed visibility source keeps the last weights.
    RefreshVisibilityWeights();
    SetJointsRotation();
}

void MoCapAnimBlender4::UpdateWeights(const Tolvane::VisibilityManager& visibility) {
    blend_common::UpdateVisibilityWeights(*this, visibility);
}

Quaternion MoCapAnimBlender4::SmoothDampQuaternion(Quaternion current, Quaternion target, engine::Vector4& velocity,
                                                   float smoothTime, float maxSpeed, float dt) {
    return SmoothDampQuaternion(current, target, velocity, engine::Mathf::SmoothDampStep(smoothTime, maxSpeed, dt));
}

Quaternion MoCapAnimBlender4::SmoothDampQuaternion(Quaternion current, Quaternion target, engine::Vector4& velocity,
                                                   const engine::Mathf::SmoothDampStep& step) {
    // No time passed (or a negative delta): hold and stop. The spring's own overshoot rule would divide
    // by the frame time here.
    if (!(step.deltaTime > 0.0f)) {
        // The negated comparison above also sends a NaN delta into this branch. Clearing the
        // velocity keeps motion from before a pause from carrying on afterwards.
        velocity = engine::Vector4{};
        const float n = std::sqrt(Quaternion::Dot(current, current));
        return n > 0.0001f ? Quaternion(current.x / n, current.y / n, current.z / n, current.w / n) : current;
    }
    Quaternion r = blend_common::SmoothDampComponents(current, target, velocity, step);
    // Damping the four components separately leaves unit length. Halfway between identity and a 90
    // degree turn, for example, the length is about 0.92. A result close to zero length is
    // returned as it is, since dividing by it would blow up.
    const float length = std::sqrt(Quaternion::Dot(r, r));
    if (length > 0.0001f) r = Quaternion(r.x / length, r.y / length, r.z / length, r.w / length);
    return r;
}

void MoCapAnimBlender4::SetJointsRotation() {
    // Cleared first, so a lost hips bone, or hips and nose both at zero weight, leaves no stale
    // value to lift the weights below.
    hipRotationWeight = 0.0f;
    if (const Transform* hips = hip.get(); hips != nullptr && (HipWeight > 0.0f || NoseWeight > 0.0f)) {
        hipRotationWeight = blend_common::HipRotationWeight(*hips);
    }
    // A destroyed hand solver counts as not trusting its hand.
    const float leftLerp = lh.alive() ? lh->lerp : 0.0f;
    const float rightLerp = rh.alive() ? rh->lerp : 0.0f;
    const float dt = engine::Time::deltaTime();
    // The settings do not change within the pass: one set of smooth-damp constants per bone class.
    const engine::Mathf::SmoothDampStep bodyStep(bodySmoothTime, bodyMaxSpeed, dt);
    const engine::Mathf::SmoothDampStep fingerStep(fingerSmoothTime, fingerMaxSpeed, dt);
    const engine::Mathf::SmoothDampStep limbStep(limbSmoothTime, limbMaxSpeed, dt);

    for (std::size_t i = 0; i < kBoneCount; ++i) {
        if (i == kHipsPosition) continue;
        Transform* out = selfJoints[i].get();
        const Transform* src = srcJoints[i].get();
        const Transform* idle = srcAnimJoints[i].get();
        if (out == nullptr || src == nullptr || idle == nullptr) continue;

        const BoneClass cls = ClassOf(static_cast<int>(i));
        const bool body = cls == BoneClass::Body;
        const bool finger = cls == BoneClass::LeftFinger || cls == BoneClass::RightFinger;
        Quaternion t = src->localRotation();

        if (enableDeadZone) {
            // The hold moves only when the zone is left, and then straight to the new rotation.
            // With a finger zone of 1.0 and a steady drift of 0.4 degrees per pass, 0.4 and 0.8
            // are held back and 1.2 is taken whole. The first pass has no hold to compare with and
            // adopts its input.
            if (trackedDeadZoneHoldValid[i]) {
                const float zone = body ? bodyDeadZone : (finger ? fingerDeadZone : limbDeadZone);
                if (Quaternion::Angle(trackedDeadZoneHold[i], t) < zone)
                    t = trackedDeadZoneHold[i];
                else
                    trackedDeadZoneHold[i] = t;
            } else {
                trackedDeadZoneHold[i] = t;
                trackedDeadZoneHoldValid[i] = true;
            }
        }

        // Turned hips raise a weight but do not lower it, and a finger is further capped by its
        // hand's confidence. With LeftHandWeight 0.2, hipRotationWeight 0.5 and leftLerp 0.3, the
        // left arm gets 0.5 and the left fingers get 0.3.
        float w = 0.0f;
        switch (cls) {
            case BoneClass::Body: w = std::max(NoseWeight, hipRotationWeight); break;
            case BoneClass::LeftLimb: w = std::max(LeftHandWeight, hipRotationWeight); break;
            case BoneClass::RightLimb: w = std::max(RightHandWeight, hipRotationWeight); break;
            case BoneClass::LeftFinger: w = std::min(leftLerp, std::max(LeftHandWeight, hipRotationWeight)); break;
            case BoneClass::RightFinger: w = std::min(rightLerp, std::max(RightHandWeight, hipRotationWeight)); break;
        }
        const Quaternion idleRotation = idle->localRotation();
        const float weight = engine::Mathf::Clamp01(w);
        TargetMemo& memo = targetMemo_[i];
        // The comparison uses the tracked rotation after the dead zone, so a held bone over a
        // still idle pose reuses its target. Comparing bits errs on the side of recomputing: 0 and
        // -0 count as different, which merely costs one slerp.
        if (!memo.valid || !engine::detail::SameBits(memo.idle, idleRotation) || !engine::detail::SameBits(memo.tracked, t) ||
            std::bit_cast<std::uint32_t>(memo.weight) != std::bit_cast<std::uint32_t>(weight)) {
            memo.target = Quaternion::Slerp(idleRotation, t, weight);
            memo.idle = idleRotation;
            memo.tracked = t;
            memo.weight = weight;
            memo.valid = true;
        }
        const Quaternion target = memo.target;

        // A reference, so the smoothed result is stored for the next pass. The filter continues
        // from this value and not from what the bone holds by then.
        Quaternion& f = boneRotFilter[i];
        if (useLegacySlerp) {
            // The filter is the share kept: bodyFilter 0.5 closes half of the remaining gap per
            // pass, and handFilter 0.2, used for limbs and fingers alike, closes 80 percent. Frame
            // time plays no part, so the speed follows the frame rate.
            f = Quaternion::Slerp(f, target, 1.0f - (body ? bodyFilter : handFilter));
        } else {
            f = SmoothDampQuaternion(f, target, boneRotVelocity[i], body ? bodyStep : (finger ? fingerStep : limbStep));
        }
        out->SetLocalRotation(f);
    }
}
