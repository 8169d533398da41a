/*
 * Once per late frame this code blends a base-animation puppet with tracked puppets and writes the
 * result to its own avatar's bones. Visibility weights come first, then every bone's local
 * rotation, then the hips position, then the optional recording row; each step reads what the step
 * before it left in the members. One bone table indexes all the per-bone arrays, which hold
 * joints, rest rotations, filter state and resampler state. Sources that feed new poses slower
 * than the frame rate can be interpolated or extrapolated before blending. The derived class at
 * the end replaces only the per-joint rotation filter and its speed limits.
 */
#include "fullbody/mo_cap_anim_blender.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <ctime>
#include <limits>
#include <optional>

#include "diagnostics/diagnostics_files.hpp"
#include "diagnostics/hand_stability_diagnostics.hpp"
#include "diagnostics/motion_blend_diagnostics.hpp"
#include "filters/motion_clock.hpp"
#include "filters/orvat_visibility_manager.hpp"
#include "filters/utils.hpp"
#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "fullbody/orvat_avatar_body.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "halfbody/blend_common.hpp"
#include "hands/avatar_hand_left.hpp"
#include "hands/avatar_hand_right.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mathf.hpp"
#include "platform/engine/time.hpp"

namespace Orvat {
namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Transform;
using engine::Vector3;
using B = HumanBodyBones;

// The order is a contract: 0-5 torso, 6-9 left arm, 10-24 left fingers, 25-28 right arm, 29-43
// right fingers, 44-51 legs. GroupOf hard-codes the same limits. Within a limb the parent comes
// before the child, and the two methods that convert a world rotation to a local one need that.
constexpr std::array<HumanBodyBones, MoCapAnimBlender::BoneCount> MakeBoneTable() {
    std::array<HumanBodyBones, MoCapAnimBlender::BoneCount> table{};
    std::size_t i = 0;
    for (B b : {B::Neck, B::Head, B::Hips, B::Spine, B::Chest, B::UpperChest, B::LeftShoulder, B::LeftUpperArm,
                B::LeftLowerArm, B::LeftHand})
        table[i++] = b;
    // This relies on the finger ids being contiguous in the enum: five fingers with three bones
    // each fill 15 slots per hand.
    for (int id = static_cast<int>(B::LeftThumbProximal); id <= static_cast<int>(B::LeftLittleDistal); ++id)
        table[i++] = static_cast<B>(id);
    for (B b : {B::RightShoulder, B::RightUpperArm, B::RightLowerArm, B::RightHand}) table[i++] = b;
    for (int id = static_cast<int>(B::RightThumbProximal); id <= static_cast<int>(B::RightLittleDistal); ++id)
        table[i++] = static_cast<B>(id);
    for (B b : {B::LeftUpperLeg, B::LeftLowerLeg, B::LeftFoot, B::LeftToes, B::RightUpperLeg, B::RightLowerLeg,
                B::RightFoot, B::RightToes})
        table[i++] = b;
    return table;
}

constexpr float kNewResultDegrees = 0.05f;  // samples moving less are not a new body-model result
// In seconds. An interval at or below this counts as no interval at all, so it is both the mark
// for "no estimate yet" and the guard for the divisions by the interval.
constexpr float kMinInterval = 0.0001f;
constexpr float kIntervalSmoothing = 0.3f;

// Running estimate of the body-model result interval.
float SmoothedInterval(float estimate, float measured) {
    // The first usable measurement is taken whole; later ones move the estimate by 30 percent of
    // the difference. With an estimate of 0.040 s and a measured 0.050 s the result is 0.043 s, so
    // one late result hardly changes the pace.
    return estimate <= kMinInterval ? measured : estimate + (measured - estimate) * kIntervalSmoothing;
}

engine::Animator* AnimatorOf(engine::GameObject* object) {
    return object != nullptr ? object->GetComponent<engine::Animator>() : nullptr;
}

// A missing animator and a missing bone both end as null, so callers need a single test before
// they skip the bone.
Transform* BoneOf(const engine::Animator* rig, HumanBodyBones bone) {
    return rig != nullptr ? rig->GetBoneTransform(bone) : nullptr;
}

// A transform without a parent counts as having an identity parent, which makes its world and
// local rotation the same in the formulas below.
Quaternion ParentRotation(const Transform& bone) {
    const Transform* parent = bone.parent();
    return parent != nullptr ? parent->rotation() : Quaternion::identity();
}

// Opens the hand-stability blend row of this late frame (only while that recorder runs).
int BeginHandStabilityBlendRow(const MoCapAnimBlender& b, const TolvaneManager* m, bool E, bool directWrites) {
    // Reads the person count and the visibility weights from the blender's members, so both must
    // already be updated for this frame. Hand weights and the hip turn weight are added at the end
    // of SetJointsRotation.
    BlendMetadata d;
    if (const AvatarControllerSmplx* c = b._handDiagnosticAmodeController.get()) {
        d.poseSerial = static_cast<std::int64_t>(c->PoseSerial());
        d.amodeControllerId = c->instanceId();
    }
    d.fingersFromAmode = b.fingersFromAmode ? 1 : 0;
    d.copyHand = b.copyHandSmplxFingerAnim ? 1 : 0;
    d.effectiveMulti = b.handDetectedPersons > 1 ? 1 : 0;
    d.detectedPersons = b.handDetectedPersons;
    d.direct = directWrites ? 1 : 0;
    d.interpolate = b.enhancedInterpolate ? 1 : 0;
    d.extrapolate = b.enhancedExtrapolate ? 1 : 0;
    d.offline = b.offlineDeterministicFrames ? 1 : 0;
    d.componentId = b.instanceId();
    if (const engine::Animator* a = b.selfAnimator.get()) d.animatorId = a->instanceId();
    d.noseVisibility = b.NoseVisibility;
    d.hipVisibility = b.HipVisibility;
    d.leftFootVisibility = b.LeftFootVisibility;
    d.rightFootVisibility = b.RightFootVisibility;
    d.noseWeight = b.NoseWeight;
    d.hipWeight = b.HipWeight;
    d.legWeight = b.LegWeight;
    d.enhancedMode = E ? 1 : 0;
    d.mocapMode = m != nullptr ? static_cast<int>(m->flat) : 0;
    const int token = HandStabilityDiagnostics::BeginBlendFrame(d);
    if (const Tolvane::VisibilityManager* v = b.vm.get())
        HandStabilityDiagnostics::SetBlendVisibility(token, v->WorldPoseVisibilities, v->FilteredWorldPoseVisibilities);
    return token;
}

const char kMissingReferences[] =
    "[MoCapAnimBlender] no companion manager or visibility smoother is bound; the blend is skipped";

}  // namespace

const std::array<HumanBodyBones, MoCapAnimBlender::BoneCount> MoCapAnimBlender::bonesToUse = MakeBoneTable();

// Maps a table index, not an engine bone id, to its group. Reordering the bone table without
// changing these limits would give bones the wrong source and weight.
MoCapAnimBlender::BoneGroup MoCapAnimBlender::GroupOf(int boneIndex) {
    if (boneIndex <= 5) return BoneGroup::Torso;
    if (boneIndex <= 9) return BoneGroup::LeftArm;
    if (boneIndex <= 24) return BoneGroup::LeftFingers;
    if (boneIndex <= 28) return BoneGroup::RightArm;
    if (boneIndex <= 43) return BoneGroup::RightFingers;
    return BoneGroup::Legs;
}

float MoCapAnimBlender::MotionTime() { return MotionClock::time(); }

// ---- initialisation ----

bool MoCapAnimBlender::EnsureInitialized() {
    // Repeated calls are harmless. Until all three puppets are found the method returns false
    // before it changes any member, so it can be called again later; LateUpdate only tests the
    // flag and does not retry.
    if (inited) return true;
    engine::GameObject* source = engine::GameObject::Find("TolvaneAvatarKRB");
    engine::GameObject* base = engine::GameObject::Find("TolvaneAvatarAnim");
    engine::GameObject* amode = engine::GameObject::Find("TolvaneAvatarAMode");
    if (source == nullptr || base == nullptr || amode == nullptr) return false;

    srcModel = source->transform();
    anim = base->transform();
    srcModelAmode = amode->transform();
    krb = source->GetComponent<Tolvane::AvatarBody>();
    engine::GameObject* hipsObject = Tolvane::Utils::getChildGameObject(source, "hips");
    hip = hipsObject != nullptr ? hipsObject->transform() : nullptr;
    vm = source->GetComponent<Tolvane::VisibilityManager>();
    rh = source->GetComponent<Tolvane::AvatarHandRight>();
    lh = source->GetComponent<Tolvane::AvatarHandLeft>();
    srcAnimator = AnimatorOf(source);
    srcAnimAnimator = AnimatorOf(base);
    srcAnimatorAmode = AnimatorOf(amode);
    selfAnimator = GetComponent<engine::Animator>();
    _handDiagnosticAmodeController = amode->GetComponent<AvatarControllerSmplx>();
    srcHipsAmode = BoneOf(srcAnimatorAmode.get(), B::Hips);
    // Stores the inverse of the hips rotation relative to its puppet's root as it stands now.
    // Multiplying a later relative rotation by it leaves only the turn made since initialisation,
    // so the pose at this moment counts as zero turn.
    _amodeHipRestInv = Quaternion::identity();
    if (const Transform* hips = srcHipsAmode.get())
        _amodeHipRestInv = Quaternion::Inverse(Quaternion::Inverse(srcModelAmode->rotation()) * hips->rotation());
    angularVelocities.fill(engine::Vector4{});

    srcInitRotation = srcModel->rotation();
    selfInitRotation = transform()->rotation();
    // Rest rotations are captured here, so the puppets and this avatar must stand in their
    // reference pose when this runs. Otherwise every world-space retarget carries the difference
    // as a constant offset.
    for (std::size_t i = 0; i < BoneCount; ++i) {
        const HumanBodyBones bone = bonesToUse[i];
        Transform* src = BoneOf(srcAnimator.get(), bone);
        Transform* self = BoneOf(selfAnimator.get(), bone);
        // A bone missing on either the tracked puppet or this avatar is cleared in all four joint
        // arrays, and the null output makes the blend loop skip it for good.
        if (src == nullptr || self == nullptr) {
            srcJoints[i] = srcAnimJoints[i] = srcJointsAmode[i] = selfJoints[i] = nullptr;
            srcJointsInitRotation[i] = selfJointsInitRotation[i] = currentJointsRotation[i] = Quaternion::identity();
            continue;
        }
        srcJoints[i] = src;
        selfJoints[i] = self;
        srcAnimJoints[i] = BoneOf(srcAnimAnimator.get(), bone);
        srcJointsAmode[i] = BoneOf(srcAnimatorAmode.get(), bone);
        // The two offsets are built on opposite sides. Here offset * srcInitRotation gives back
        // the bone's initial world rotation, while on the next line it is selfInitRotation *
        // offset. Code that uses them has to keep that order.
        srcJointsInitRotation[i] = src->rotation() * Quaternion::Inverse(srcInitRotation);
        selfJointsInitRotation[i] = Quaternion::Inverse(selfInitRotation) * self->rotation();
        currentJointsRotation[i] = selfJointsInitRotation[i];
    }

    srcRoot = BoneOf(srcAnimator.get(), B::Hips);
    selfRoot = BoneOf(selfAnimator.get(), B::Hips);
    srcInitPosition = srcRoot ? srcRoot->localPosition() : Vector3{};
    selfInitPosition = selfRoot ? selfRoot->localPosition() : Vector3{};
    currentPosition = selfInitPosition;
    // The first hips update places the avatar straight at its target instead of letting it glide
    // there from the rest position.
    _snapPositionNext = true;
    positionVelocity = Vector3{};
    if (const Transform* hips = srcHipsAmode.get()) srcInitPositionAmode = hips->localPosition();
    inited = true;
    return true;
}

// ---- lifecycle ----

void MoCapAnimBlender::Start() { EnsureInitialized(); }

// The order matters: the rotation step reads the weights, the position step completes the
// diagnostics row that the rotation step opened, and the recorder reads the transforms both have
// written. With the manager or the smoother gone the bones keep their last pose, and the warning
// is logged once rather than every frame.
void MoCapAnimBlender::LateUpdate() {
    if (!inited) return;
    if (!manager.alive() || !vm.alive()) {
        if (!_missingReferencesLogged) engine::Log::Warning(kMissingReferences, this);
        _missingReferencesLogged = true;
        return;
    }
    UpdateVisibilityWeights();
    const int token = SetJointsRotation();
    SetPosition(token);
    RecordFrame();
}

// Both ends of life try to save. After a successful write the second call does nothing; after a
// failed one it is a second attempt.
void MoCapAnimBlender::OnApplicationQuit() { DumpRecording(); }
void MoCapAnimBlender::OnDestroy() { DumpRecording(); }

// ---- weights ----

void MoCapAnimBlender::UpdateVisibilityWeights() {
    // The reference is taken without a test, because LateUpdate has already returned when the
    // smoother is not alive.
    const Tolvane::VisibilityManager& v = *vm;
    const auto& f = v.FilteredWorldPoseVisibilities;
    NoseVisibility = f[0];
    NoseWeight = blend_common::Remap01(f[0], NoseVisibilityWeight);
    LeftHandVisibility = f[15];
    // The smoother's own lerp value acts as a floor, so the hand weight can stay up while the
    // hand's visibility is low.
    LeftHandWeight = std::max(blend_common::Remap01(f[15], HandVisibilityWeight), v.LerpLeftHand);
    RightHandVisibility = f[16];
    RightHandWeight = std::max(blend_common::Remap01(f[16], HandVisibilityWeight), v.LerpRightHand);
    HipVisibility = (f[23] + f[24]) / 2.0f;
    // Recomputed every frame, which also undoes the zero that SetPosition writes into it in
    // upper-body mode.
    HipWeight = blend_common::Remap01(HipVisibility, HipVisibilityWeight);
    LeftFootVisibility = f[27];
    RightFootVisibility = f[28];
    LegWeight = blend_common::Remap01((f[27] + f[28]) / 2.0f, LegVisibilityWeight);
}

// Measures how far the hips have turned, as a weight. SetJointsRotation takes the maximum of it
// and the visibility weights, so a turned body keeps following the tracked pose even when
// visibility is poor. Without a hips object, or with neither hips nor nose weighted, the result is
// 0.
float MoCapAnimBlender::ComputeHipRotationWeight() const {
    if (!hip.alive() || !(HipWeight > 0.0f || NoseWeight > 0.0f)) return 0.0f;
    Quaternion r;
    if (const Transform* hips = srcHipsAmode.get())
        r = (Quaternion::Inverse(srcModelAmode->rotation()) * hips->rotation()) * _amodeHipRestInv;
    else
        r = hip->rotation();
    // Only the y and z angles count; rotation about x does not raise the weight. The larger of the
    // two deviations is mapped over a range of 0 to 20 degrees.
    const Vector3 e = r.eulerAngles();
    const float turn = std::max(blend_common::Deviation(e.y), blend_common::Deviation(e.z));
    return blend_common::Remap01(turn, engine::Vector2{0.0f, 20.0f});
}

// Trust stays at 1 for the hold time after the last valid hand packet, then falls linearly to 0
// over the fade time. With a hold of 0.2 s and a fade of 0.5 s, a packet 0.45 s old gives (0.45 -
// 0.2) / 0.5 = 0.5, so trust is 0.5. The value is also stored in the member of that side, and some
// callers need only that.
float MoCapAnimBlender::HandMpTrust(int boneIndex) {
    const bool left = boneIndex == LeftHandIndex;
    float lastValid = -std::numeric_limits<float>::infinity();  // no solver: no valid packet, no trust
    if (left && lh.alive()) lastValid = lh->lastValidTime;
    if (!left && rh.alive()) lastValid = rh->lastValidTime;
    // With no solver the age is infinite and the trust 0. The lower bound on the fade prevents a
    // division by zero and turns a zero fade into a practically immediate drop.
    const float a = (MotionClock::unscaledTime() - lastValid - handMpHoldSeconds) / std::max(handMpFadeSeconds, 0.0001f);
    const float trust = a < 0.0f ? 1.0f : 1.0f - std::min(a, 1.0f);
    (left ? handMpTrustLeft : handMpTrustRight) = trust;
    return trust;
}

// ---- rotation step ----

Quaternion MoCapAnimBlender::FullBodyLocal(int i, Quaternion local) {
    // The order sets the priority: deterministic frames bypass both resamplers, and interpolation
    // wins when both are enabled. A bone's resampler state advances only on frames that take its
    // rotation through here.
    if (offlineDeterministicFrames) return local;
    if (enhancedInterpolate) return InterpolateAmode(i, local);
    if (enhancedExtrapolate) return ExtrapolateAmode(i, local);
    return local;
}

// Takes the source hand's world rotation since initialisation, applies it to this avatar's initial
// hand rotation and expresses the result under the present parent. The hand thus keeps its tracked
// world orientation even when the forearm comes from another source. The forearm must already be
// written this frame, which the table order ensures.
Quaternion MoCapAnimBlender::WorldConsistentHandLocal(int i) const {
    const std::size_t k = static_cast<std::size_t>(i);
    const Transform* src = srcJoints[k].get();
    const Transform* self = selfJoints[k].get();
    if (src == nullptr || self == nullptr) return Quaternion::identity();
    return Quaternion::Inverse(ParentRotation(*self)) * src->rotation() *
           Quaternion::Inverse(srcJointsInitRotation[k] * srcInitRotation) *
           (selfInitRotation * selfJointsInitRotation[k]);
}

// Gives the local rotation that holds a leg bone at its initial world orientation whatever the
// hips do. It reads the parent's current rotation, so hips and upper bones have to be written
// first.
Quaternion MoCapAnimBlender::UpperbodyLegVerticalLocal(int i) const {
    const std::size_t k = static_cast<std::size_t>(i);
    const Transform* self = selfJoints[k].get();
    if (self == nullptr) return Quaternion::identity();
    return Quaternion::Inverse(ParentRotation(*self)) * (selfInitRotation * selfJointsInitRotation[k]);
}

int MoCapAnimBlender::SetJointsRotation() {
    const TolvaneManager* m = manager.get();
    // Reset first, so a missing manager, solution or feed reports zero persons rather than last
    // frame's count.
    handDetectedPersons = 0;
    if (m != nullptr) {
        if (const HolisticTrackingSolution* solution = m->solution.get()) {
            if (const LandmarkWebcamTestMulti* feed = solution->multiPoseFeed.get())
                handDetectedPersons = feed->DetectedPersonCount();
        }
    }
    const bool E = m != nullptr && m->enhancedmode == 1;
    const bool U = m != nullptr && m->flat == Tolvane::MoCapMode::upperbody;
    const bool C = copyHandSmplxFingerAnim;
    const bool F = fingersFromAmode;
    // In any of these modes full-body rotations go to the bone undamped. Bones taken from another
    // source still pass through the joint filter.
    const bool directWrites = offlineDeterministicFrames || enhancedDirectNoSmooth || enhancedExtrapolate ||
                              enhancedInterpolate;
    hipRotationWeight = ComputeHipRotationWeight();
    // A missing hand solver counts as not trusting its hand.
    const float leftLerp = lh.alive() ? lh->lerp : 0.0f;
    const float rightLerp = rh.alive() ? rh->lerp : 0.0f;
    const float dt = MotionClock::deltaTime();

    // Diagnostics, off unless a capture runs.
    std::optional<MotionBlendDiagnostics::Sample> sample;
    if (MotionBlendDiagnostics::IsBlendSamplingActive()) sample = MotionBlendDiagnostics::CreateBlendSample();
    const int token = HandStabilityDiagnostics::IsBlendSamplingActive()
                          ? BeginHandStabilityBlendRow(*this, m, E, directWrites)
                          : HandStabilityDiagnostics::NoToken;

    for (int i = 0; i < BoneCount; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        Transform* out = selfJoints[k].get();
        if (out == nullptr) continue;
        const Transform* fullBody = srcJointsAmode[k].get();
        const Transform* source = srcJoints[k].get();
        // Enhanced mode needs the bone on the full-body puppet, the other modes on the tracked
        // puppet. A bone without its main source keeps its present rotation.
        if (E ? fullBody == nullptr : source == nullptr) continue;
        const Transform* base = srcAnimJoints[k].get();
        // The base rotation is the lower end of the blend, so without it there is nothing to mix.
        // Only the first such bone is logged, as this would otherwise repeat for every bone and
        // frame.
        if (base == nullptr) {
            if (!_missingBaseBoneLogged) {
                engine::Log::Warning("[MoCapAnimBlender] the base-animation puppet has no " +
                                         std::string(engine::HumanBodyBonesName(bonesToUse[k])) +
                                         " bone; such bones are skipped",
                                     this);
                _missingBaseBoneLogged = true;
            }
            continue;
        }

        // Source rotation S; `direct` marks a full-body puppet source.
        Quaternion S;
        bool direct = false;
        // The only way to a direct write: it runs the resampler and marks the source, so a branch
        // that reads the puppet itself stays on the damped path.
        auto takeFullBody = [&] {
            S = FullBodyLocal(i, fullBody->localRotation());
            direct = true;
        };
        const BoneGroup group = GroupOf(i);
        const bool hand = i == LeftHandIndex || i == RightHandIndex;
        const bool finger = group == BoneGroup::LeftFingers || group == BoneGroup::RightFingers;
        if (hand) {
            if (E && !U && C) {
                takeFullBody();
                handForcedSmplx = true;
                // The returned trust is not needed here; the call keeps the stored trust of this
                // side up to date while the full-body hand is in use.
                HandMpTrust(i);
            } else if (E && F) {
                takeFullBody();
            } else if (E) {
                const float trust = HandMpTrust(i);
                handForcedSmplx = false;
                // The two ends are taken whole instead of through a slerp. At zero trust the hand
                // therefore goes through the resampler and may be written directly, like the rest
                // of the arm.
                if (trust >= 0.999f) {
                    S = WorldConsistentHandLocal(i);
                } else if (trust <= 0.001f) {
                    takeFullBody();
                } else {
                    // The mix uses the puppet's rotation as it is, without resampling, and leaves
                    // `direct` false, so the joint filter smooths the change from one source to
                    // the other.
                    S = Quaternion::Slerp(fullBody->localRotation(), WorldConsistentHandLocal(i), trust);
                }
            } else {
                S = source->localRotation();
            }
        } else if (finger) {
            // Here source and base are the same rotation, so the blend returns the base
            // animation's fingers whatever the weight.
            if (E && !U && C)
                S = base->localRotation();
            else if (E && F)
                takeFullBody();
            else
                S = source->localRotation();
        } else if (group == BoneGroup::Legs) {
            // In upper-body mode this value only feeds the diagnostics, because the blended leg
            // target is replaced further down.
            if (E && !U)
                takeFullBody();
            else
                S = source->localRotation();
        } else if (E) {
            takeFullBody();
        } else {
            S = source->localRotation();
        }

        float w = 0.0f;
        // Each group follows its own visibility or the hip turn, whichever is larger: 0.2 and 0.7
        // give 0.7. Fingers are further capped by their solver's lerp, so 0.4 with a hand weight
        // of 0.9 gives 0.4, and a missing solver gives 0, which is pure base animation.
        switch (group) {
            case BoneGroup::Torso:
            case BoneGroup::Legs: w = std::max(NoseWeight, hipRotationWeight); break;
            case BoneGroup::LeftArm: w = std::max(LeftHandWeight, hipRotationWeight); break;
            case BoneGroup::RightArm: w = std::max(RightHandWeight, hipRotationWeight); break;
            case BoneGroup::LeftFingers: w = std::min(leftLerp, std::max(LeftHandWeight, hipRotationWeight)); break;
            case BoneGroup::RightFingers: w = std::min(rightLerp, std::max(RightHandWeight, hipRotationWeight)); break;
        }
        Quaternion T = Quaternion::Slerp(base->localRotation(), S, engine::Mathf::Clamp01(w));
        if (group == BoneGroup::Legs && U) T = UpperbodyLegVerticalLocal(i);

        // Keep the filter on the current rotation's hemisphere so it never takes the long way.
        if (Quaternion::Dot(T, currentJointsRotation[k]) < 0.0f) T = -T;

        // The filter state follows the direct write and its velocity is cleared. If the bone later
        // returns to the damped path, it starts from what is on screen with no old speed.
        if (direct && directWrites) {
            out->SetLocalRotation(T);
            currentJointsRotation[k] = T;
            angularVelocities[k] = engine::Vector4{};
        } else {
            const Quaternion r = FilterJointRotation(i, bonesToUse[k], currentJointsRotation[k], T, smoothTime, dt);
            out->SetLocalRotation(r);
            currentJointsRotation[k] = r;
        }

        // Runs after the write, so the output read back from the bone is the one applied this
        // frame.
        if (sample || token >= 0) {
            const Quaternion raw = fullBody != nullptr ? fullBody->localRotation() : Quaternion::identity();
            if (sample)
                MotionBlendDiagnostics::SetBlendBone(*sample, i, raw, S, base->localRotation(), T, out->localRotation());
            if (token >= 0)
                HandStabilityDiagnostics::SetBlendBone(token, bonesToUse[k], raw, S, base->localRotation(), T,
                                                       out->localRotation());
        }
    }

    if (sample)
        MotionBlendDiagnostics::FinishBlendSample(*sample, NoseVisibility, HipVisibility, NoseWeight, HipWeight,
                                                  hipRotationWeight);
    if (token >= 0) {
        // The row marks a missing hand solver as NaN, which keeps it apart from a solver whose
        // lerp really is 0; the blend above uses 0 for both.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        HandStabilityDiagnostics::UpdateBlendFrame(token, LeftHandVisibility, RightHandVisibility, LeftHandWeight,
                                                   RightHandWeight, lh.alive() ? lh->lerp : nan,
                                                   rh.alive() ? rh->lerp : nan, hipRotationWeight, smoothTime, dt);
    }
    // Handed on to SetPosition, which adds the hips data and closes the row.
    return token;
}

Quaternion MoCapAnimBlender::FilterJointRotation(int boneIndex, HumanBodyBones bone, Quaternion currentRotation,
                                                 Quaternion targetRotation, float responseSmoothTime,
                                                 float deltaTime) {
    // The velocity persists per bone between frames, so each bone should be filtered once per
    // frame with its own table index.
    engine::Vector4& velocity = angularVelocities[static_cast<std::size_t>(boneIndex)];
    const Quaternion r = blend_common::SmoothDampComponents(currentRotation, targetRotation, velocity,
                                                            responseSmoothTime, maxAngularSpeed, deltaTime);
    // Damping the four components separately does not keep unit length, so the result is
    // normalised before it is used as a rotation.
    return Quaternion::Normalize(r);
}

void MoCapAnimBlender::ResetLegacyRotationVelocity(int boneIndex) {
    if (boneIndex >= 0 && boneIndex < BoneCount) angularVelocities[static_cast<std::size_t>(boneIndex)] = engine::Vector4{};
}

// ---- hips step ----

void MoCapAnimBlender::SetPosition(int handTraceToken) {
    // A zero weight makes the offset below vanish, so in upper-body mode the hips settle at this
    // avatar's initial position.
    if (krb.alive() && krb->mocapmode == Tolvane::MoCapMode::upperbody) HipWeight = 0.0f;
    Transform* hips = selfRoot.get();
    if (hips == nullptr) return;
    const TolvaneManager* m = manager.get();
    const bool E = m != nullptr && m->enhancedmode == 1;
    Vector3 p, o;
    if (E) {
        o = srcInitPositionAmode;
        // A missing hips bone falls back to the origin itself, giving a zero offset instead of a
        // jump.
        p = srcHipsAmode ? srcHipsAmode->localPosition() : o;
    } else {
        o = srcInitPosition;
        p = srcRoot ? srcRoot->localPosition() : o;
    }
    // Only the movement away from the source's origin is carried over, never its absolute
    // position. An offset of 0.10 with a hip weight of 0.5 and a positionFilter of 0.2 becomes
    // 0.05 and then 0.04.
    const Vector3 d = (p - o) * HipWeight;
    // positionFilter is the share taken away: 0 passes the full movement and 1 pins the hips at
    // the initial position.
    const Vector3 filtered = d * engine::Mathf::Clamp01(1.0f - positionFilter);
    const Vector3 target = selfInitPosition + filtered;
    const Vector3 before = hips->localPosition();
    const bool snap = _snapPositionNext || offlineDeterministicFrames;
    if (snap) {
        hips->SetLocalPosition(target);
        currentPosition = target;
        _snapPositionNext = false;
        positionVelocity = Vector3{};
    } else {
        // Damping starts from the stored position, not from the transform, so a hips position
        // written by something else in between does not enter the filter.
        hips->SetLocalPosition(Vector3::SmoothDamp(currentPosition, target, positionVelocity, positionSmoothTime,
                                                   maxPositionSpeed, MotionClock::deltaTime()));
        currentPosition = hips->localPosition();
    }
    if (handTraceToken >= 0) {
        BlendPositionMetadata record;
        record.sourceLocal = p;
        record.sourceInitLocal = o;
        record.rawDelta = d;
        record.filteredDelta = filtered;
        record.targetLocal = target;
        record.outputBeforeLocal = before;
        record.outputAfterLocal = hips->localPosition();
        record.velocity = positionVelocity;
        record.positionFilter = positionFilter;
        record.positionSmoothTime = positionSmoothTime;
        record.maxPositionSpeed = maxPositionSpeed;
        record.usedSnap = snap ? 1 : 0;
        record.enhancedMode = E ? 1 : 0;
        record.offlineMode = offlineDeterministicFrames ? 1 : 0;
        HandStabilityDiagnostics::UpdateBlendPosition(handTraceToken, record);
        HandStabilityDiagnostics::FinishBlendFrame(handTraceToken);
    }
}

// Makes the full-body puppet's present hips position the new zero for enhanced mode; the origin
// used in the other modes stays. The snap avoids a visible glide caused by the shifted origin.
void MoCapAnimBlender::Calibrate() {
    if (const Transform* hips = srcHipsAmode.get()) srcInitPositionAmode = hips->localPosition();
    SnapPositionOnNextFrame();
}

void MoCapAnimBlender::SnapPositionOnNextFrame() {
    _snapPositionNext = true;
    positionVelocity = Vector3{};
}

// Applies the snap at once and uses up the request, so the next late frame damps normally. It
// works with the weights of the latest update, and the negative token keeps it out of the
// diagnostics.
void MoCapAnimBlender::SnapPositionNow() {
    if (!inited || !selfRoot.alive()) return;
    SnapPositionOnNextFrame();
    SetPosition(-1);
}

// Clears history only: no bone is moved here, and the new state shows at the next late frame.
// Clearing the velocities together with the stored rotations stops old motion from carrying over.
void MoCapAnimBlender::ResetState() {
    if (!inited) return;
    ResetAmodeTemporalState();
    angularVelocities.fill(engine::Vector4{});
    SnapPositionOnNextFrame();
    currentJointsRotation = selfJointsInitRotation;
    currentPosition = selfRoot ? selfRoot->localPosition() : selfInitPosition;
}

// Restarts the state now playing from its beginning; the zero-length update then evaluates the
// pose without advancing time. An animator that reports no state name only gets that update.
void MoCapAnimBlender::ResetBaseAnimationPhase() {
    engine::Animator* base = srcAnimAnimator.get();
    if (base == nullptr) return;
    const std::string state(base->currentStateName());
    if (!state.empty()) base->Play(state, 0, 0.0f);
    base->Update(0.0f);
}

// ---- temporal resampling ----

Quaternion MoCapAnimBlender::InterpolateAmode(int i, Quaternion sample) {
    if (i < 0 || i >= BoneCount) return sample;
    // The flag is dropped by ResetAmodeTemporalState; the per-bone marks are then cleared on the
    // next call, and each bone starts again from its own first sample.
    if (!_ipAllocated) {
        _ipHas.fill(false);
        _ipAllocated = true;
    }
    const std::size_t k = static_cast<std::size_t>(i);
    const float now = MotionTime();
    if (!_ipHas[k]) {
        _ipCur[k] = _ipPrev[k] = _ipTo[k] = _ipFrom[k] = sample;
        _ipDt[k] = 0.0f;
        _ipTime[k] = now;
        _ipHas[k] = true;
        return sample;
    }
    // The comparison is with the previous frame's sample, because the puppet repeats a pose until
    // a new one arrives. When a change is seen, the old target becomes the start of the next
    // segment.
    if (Quaternion::Angle(sample, _ipPrev[k]) > kNewResultDegrees) {
        const float interval = now - _ipTime[k];
        if (interval > kMinInterval) _ipDt[k] = SmoothedInterval(_ipDt[k], interval);
        _ipFrom[k] = _ipTo[k];
        _ipTo[k] = sample;
        _ipTime[k] = now;
    }
    _ipPrev[k] = sample;
    float u = 1.0f;
    // With an interval of 0.040 s, a frame 0.010 s after the change gets u = 0.25. A late result
    // leaves u at 1, so the bone rests on the last target. Without an estimate u stays at 1 as
    // well.
    if (_ipDt[k] > kMinInterval) u = engine::Mathf::Clamp01((now - _ipTime[k]) / _ipDt[k]);
    _ipCur[k] = Quaternion::Slerp(_ipFrom[k], _ipTo[k], u);
    return _ipCur[k];
}

// Carries the last change of rotation forward from the newest result, which avoids the delay of
// interpolation but can overshoot when the motion turns.
Quaternion MoCapAnimBlender::ExtrapolateAmode(int i, Quaternion sample) {
    if (i < 0 || i >= BoneCount) return sample;
    if (!_exAllocated) {
        _exHas.fill(false);
        _exAllocated = true;
    }
    const std::size_t k = static_cast<std::size_t>(i);
    const float now = MotionTime();
    if (!_exHas[k]) {
        _exLast[k] = _exPrev[k] = sample;
        _exDelta[k] = Quaternion::identity();
        _exDt[k] = 0.0f;
        _exTime[k] = now;
        _exHas[k] = true;
        return sample;
    }
    if (Quaternion::Angle(sample, _exPrev[k]) > kNewResultDegrees) {
        const float interval = now - _exTime[k];
        if (interval > kMinInterval) {
            // Must be taken before _exLast is overwritten. The change is on the left of the
            // product, and the return statement applies it on the same side.
            _exDelta[k] = sample * Quaternion::Inverse(_exLast[k]);
            _exDt[k] = SmoothedInterval(_exDt[k], interval);
        }
        _exLast[k] = sample;
        _exTime[k] = now;
    }
    _exPrev[k] = sample;
    if (_exDt[k] <= kMinInterval) return _exLast[k];
    const float u = (now - _exTime[k]) / _exDt[k];
    // The prediction grows to one full step after one interval and shrinks back to nothing after
    // two, so a stalled source does not keep turning the bone. For an interval of 0.040 s and
    // strength 1, 0.020 s gives 0.5, 0.060 s gives 0.5 again and 0.080 s gives 0.
    const float ramp = u <= 1.0f ? u : std::max(2.0f - u, 0.0f);
    const float strength = engine::Mathf::Clamp(extrapStrength, 0.0f, 1.2f) * ramp;
    if (strength <= 0.0001f) return _exLast[k];
    // The unclamped slerp is needed because strength may reach 1.2, which goes beyond the last
    // measured change.
    return Quaternion::SlerpUnclamped(Quaternion::identity(), _exDelta[k], strength) * _exLast[k];
}

void MoCapAnimBlender::ResetAmodeTemporalState() {
    _ipAllocated = false;
    _exAllocated = false;
}

// ---- recording ----

void MoCapAnimBlender::RecordFrame() {
    if (!recordOutput || _recDumped) return;
    _recStride = RecordStride;
    if (_recBuf.empty()) {
        // Computed in 64 bits so that a large frame limit cannot overflow before it is tested. An
        // unusable limit turns recording off instead of failing again each frame.
        const long long count = static_cast<long long>(maxRecordFrames) * _recStride;
        if (maxRecordFrames <= 0 || count > std::numeric_limits<std::int32_t>::max()) {
            recordOutput = false;
            return;
        }
        _recBuf.assign(static_cast<std::size_t>(count), 0.0f);
    }
    // The buffer's own size bounds the rows, whatever maxRecordFrames says later.
    const int capacity = std::min(maxRecordFrames, static_cast<int>(_recBuf.size() / static_cast<std::size_t>(_recStride)));
    if (_recFrames < capacity) {
        // A row is the time, the hips world position and four values per bone: 4 + 52 x 4 = 212
        // floats. RecordingText writes its column names in the same order, so both must change
        // together.
        float* row = _recBuf.data() + static_cast<std::size_t>(_recFrames) * static_cast<std::size_t>(_recStride);
        const Vector3 hips = selfRoot ? selfRoot->position() : Vector3{};
        *row++ = engine::Time::unscaledTime();
        *row++ = hips.x;
        *row++ = hips.y;
        *row++ = hips.z;
        for (std::size_t i = 0; i < BoneCount; ++i) {
            const Quaternion q = selfJoints[i] ? selfJoints[i]->localRotation() : Quaternion::identity();
            *row++ = q.x;
            *row++ = q.y;
            *row++ = q.z;
            *row++ = q.w;
        }
        ++_recFrames;
    }
    // Reaching the limit stops the capture but keeps the rows in memory until DumpRecording writes
    // them.
    if (_recFrames >= capacity) recordOutput = false;
}

std::string MoCapAnimBlender::RecordingText() const {
    std::string text;
    // Room for about nine characters per value plus the header. It only saves reallocations;
    // longer values still fit because the string grows.
    text.reserve(static_cast<std::size_t>(_recFrames) * static_cast<std::size_t>(_recStride) * 9 + 8192);
    // Readers of the file must skip the two lines that begin with '#' before they reach the column
    // names.
    text += "# MoCapAnimBlender 混合后的最终骨骼状态(local rotation,四元数)\n";
    text += "# hip 是 Hips 的世界位置\n";
    text += "time,hipX,hipY,hipZ";
    for (HumanBodyBones bone : bonesToUse) {
        const std::string_view name = engine::HumanBodyBonesName(bone);
        for (const char* suffix : {"_x", "_y", "_z", "_w"}) {
            text += ',';
            text += name;
            text += suffix;
        }
    }
    text += '\n';
    for (int r = 0; r < _recFrames; ++r) {
        const float* row = _recBuf.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(_recStride);
        ::Tolvane::DiagnosticsFiles::AppendFixed(text, row[0], 4);
        for (int c = 1; c < _recStride; ++c) {
            text += ',';
            ::Tolvane::DiagnosticsFiles::AppendFixed(text, row[c], 5);
        }
        text += '\n';
    }
    return text;
}

// True means that a file exists, including one written by an earlier call; with no rows the result
// is false. Only a successful write sets the flag, so a failed one can be tried again, while a
// successful one also ends further recording.
bool MoCapAnimBlender::DumpRecording() {
    if (_recDumped) return true;
    if (_recFrames <= 0) return false;
    const std::string name =
        "mcab_output_" + ::Tolvane::DiagnosticsFiles::LocalTimestamp(std::time(nullptr)) + ".csv";
    std::string error;
    const std::string path = ::Tolvane::DiagnosticsFiles::WriteNew(name, RecordingText(), &error);
    if (path.empty()) {
        engine::Log::Error("[MoCapAnimBlender] the recording could not be written: " + error, this);
        return false;
    }
    _recDumped = true;
    _recPath = path;
    engine::Log::Info("[MoCapAnimBlender] recording written: " + path, this);
    return true;
}

// ---- shortest-arc filter ----

float MoCapAnimBlenderShortestArc::GetMaxDegreesPerSecond(HumanBodyBones bone) const {
    // One range test covers both hands, which relies on the finger ids running without a gap from
    // the left thumb to the right little finger.
    const int id = static_cast<int>(bone);
    if (id >= static_cast<int>(B::LeftThumbProximal) && id <= static_cast<int>(B::RightLittleDistal))
        return fingerMaxDegreesPerSecond;
    switch (bone) {
        case B::Head: return headMaxDegreesPerSecond;
        case B::LeftShoulder:
        case B::RightShoulder: return shoulderMaxDegreesPerSecond;
        case B::LeftUpperArm:
        case B::RightUpperArm: return upperArmMaxDegreesPerSecond;
        case B::LeftLowerArm:
        case B::RightLowerArm: return lowerArmMaxDegreesPerSecond;
        case B::LeftHand:
        case B::RightHand: return handMaxDegreesPerSecond;
        case B::LeftUpperLeg:
        case B::RightUpperLeg: return upperLegMaxDegreesPerSecond;
        case B::LeftLowerLeg:
        case B::RightLowerLeg: return lowerLegMaxDegreesPerSecond;
        case B::LeftFoot:
        case B::RightFoot:
        case B::LeftToes:
        case B::RightToes: return footMaxDegreesPerSecond;
        default: return coreMaxDegreesPerSecond;
    }
}

Quaternion MoCapAnimBlenderShortestArc::FilterJointRotation(int boneIndex, HumanBodyBones bone,
                                                            Quaternion currentRotation, Quaternion targetRotation,
                                                            float responseSmoothTime, float deltaTime) {
    if (!useShortestArcFilter)
        return MoCapAnimBlender::FilterJointRotation(boneIndex, bone, currentRotation, targetRotation,
                                                     responseSmoothTime, deltaTime);
    // The component velocities are not used on this path. Keeping them at zero lets the inherited
    // filter start from rest when the shortest-arc option is switched off.
    ResetLegacyRotationVelocity(boneIndex);
    const float a = Quaternion::Angle(currentRotation, targetRotation);
    // Also protects the division by the angle at the end.
    if (a <= engine::Mathf::Epsilon) return targetRotation;
    const float dt = std::max(deltaTime, 0.0f);
    // Exponential approach, which depends on elapsed time rather than on the number of frames. For
    // 40 degrees to go, a frame of 0.02 s and a smooth time of 0.1 s, it covers 1 - exp(-0.2) = 18
    // percent, about 7.3 degrees.
    const float smoothStep = responseSmoothTime <= engine::Mathf::Epsilon
                                 ? a
                                 : (1.0f - engine::Mathf::Exp(-dt / responseSmoothTime)) * a;
    float cap = a;
    const float budget = GetMaxDegreesPerSecond(bone);
    // A budget of 240 degrees per second allows 4.8 degrees in 0.02 s, so the 7.3 degrees above
    // would be cut to 4.8 and the slerp factor would be 0.12. Limiting the time counted keeps one
    // long frame from releasing a large jump. A budget of 0 or less means no limit.
    if (useAngularSpeedBudgets && budget > 0.0f) cap = budget * std::min(dt, std::max(maxRotationBudgetDeltaTime, 0.0f));
    const float step = std::min({a, smoothStep, cap});
    return Quaternion::Slerp(currentRotation, targetRotation, std::min(step / a, 1.0f));
}

}  // namespace Orvat
