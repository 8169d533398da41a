/*
 * Keeps humanoid muscles within limits at late update, through a pose handler that reads the
 * skeleton as muscle values and writes it back. AvatarMuscleWithPreset turns degree ranges into
 * muscle limits for six arm muscles and touches the skeleton only on frames where one of them lies
 * outside its range. It then writes the pose twice, unclamped and clamped, puts the whole skeleton
 * back and applies just the difference between the two writes to the affected arm bones.
 * AvatarMuscle is the plain variant, which clamps the body muscles to -1..1 and writes the full
 * pose every frame. In both, Start must have found a humanoid Animator, or LateUpdate returns at
 * once.
 */
#include "fullbody/avatar_muscle_with_preset.hpp"

#include <span>
#include <string>

#include "diagnostics/hand_stability_diagnostics.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mathf.hpp"

namespace Orvat::Tolvane {
namespace {

using engine::HumanBodyBones;
using engine::Mathf;

// Start walks the ids from the first to the last of these, so it relies on the finger bones of
// both hands having consecutive ids.
constexpr int kFirstFingerBone = static_cast<int>(HumanBodyBones::LeftThumbProximal);
constexpr int kLastFingerBone = static_cast<int>(HumanBodyBones::RightLittleDistal);

// The humanoid Animator on `self`'s object, or null with a warning.
engine::Animator* HumanoidOf(engine::Component& self, const char* prefix) {
    engine::Animator* animator = self.GetComponent<engine::Animator>();
    if (animator != nullptr && animator->isHuman()) return animator;
    engine::Log::Warning(std::string(prefix) + "'" + self.name() +
                             "' has no valid Humanoid Animator/Avatar; the muscle clamp does nothing.",
                         &self);
    return nullptr;
}

}  // namespace

// Maps degrees linearly so that minDegrees becomes -1 and maxDegrees becomes 1. With min -60, max
// 100 and a range of -20 to 60, the span is 160, lo is 2 * 40 / 160 - 1 = -0.5 and hi is 2 * 120 /
// 160 - 1 = 0.5. A range reaching past min or max gives limits beyond -1..1, as nothing is cut off
// here.
MuscleRangeLimits MuscleLimitsOfRange(engine::Vector2 rangeDegrees, float minDegrees, float maxDegrees) {
    MuscleRangeLimits limits;
    const float span = maxDegrees - minDegrees;
    limits.lo = 2.0f * (rangeDegrees.x - minDegrees) / span - 1.0f;
    limits.hi = 2.0f * (rangeDegrees.y - minDegrees) / span - 1.0f;
    // The division above has already run, so a zero span shows up as infinite or NaN limits; the
    // flag is what keeps callers from clamping with them.
    limits.usable = span != 0.0f && Mathf::IsFinite(rangeDegrees.x) && Mathf::IsFinite(rangeDegrees.y) &&
                    Mathf::IsFinite(minDegrees) && Mathf::IsFinite(maxDegrees) && Mathf::IsFinite(limits.lo) &&
                    Mathf::IsFinite(limits.hi);
    return limits;
}

// ---- AvatarMuscleWithPreset ----

namespace {

using Diag = Orvat::HandStabilityDiagnostics;

// Opens the hand-stability human-pose row of this frame with the arm bones as they stand (stage 0).
int BeginHumanPoseRow(const engine::Component& clamp, unsigned changed, std::span<const float> before,
                      std::span<const float> applied, std::span<const engine::Transform* const> bones) {
    Orvat::HumanPoseMetadata m;
    m.componentId = clamp.instanceId();
    if (const engine::Animator* animator = clamp.GetComponent<engine::Animator>()) m.animatorId = animator->instanceId();
    m.clampMask = static_cast<std::uint8_t>(changed);
    // The rows follow the order of the clamped muscle list, since before[i] and applied[i] are
    // copied by position; reordering one without the other would file values under the wrong
    // muscle.
    float* pairs[][2] = {{&m.muscle39Before, &m.muscle39Applied}, {&m.muscle40Before, &m.muscle40Applied},
                         {&m.muscle42Before, &m.muscle42Applied}, {&m.muscle48Before, &m.muscle48Applied},
                         {&m.muscle49Before, &m.muscle49Applied}, {&m.muscle51Before, &m.muscle51Applied}};
    for (std::size_t i = 0; i < 6; ++i) {
        *pairs[i][0] = before[i];
        *pairs[i][1] = applied[i];
    }
    return Diag::BeginHumanPoseFrame(m, bones);
}

}  // namespace

// Without a humanoid Animator the handler stays empty, which is the state LateUpdate tests for.
// The bone table is indexed by bone id and keeps a null entry for each bone the rig lacks, so its
// users check every entry.
void AvatarMuscleWithPreset::Start() {
    engine::Animator* animator = HumanoidOf(*this, "[AvatarMuscleWithPreset] ");
    if (animator == nullptr) return;
    poseHandler_ = std::make_unique<engine::HumanPoseHandler>(animator->avatar(), transform());
    constrainedMask_ = engine::HumanPoseHandler::BonesOfMuscles(kClampedMuscles);
    hipBone_ = engine::Ref<engine::Transform>(animator->GetBoneTransform(HumanBodyBones::Hips));
    for (int id = 0; id < engine::kHumanBoneCount; ++id)
        humanoidBones_[static_cast<std::size_t>(id)] =
            engine::Ref<engine::Transform>(animator->GetBoneTransform(static_cast<HumanBodyBones>(id)));
    // Holds just the finger bones that exist, so its indices are not bone ids; fingerRotations_
    // runs parallel to it and is sized here once, before any capture writes into it.
    fingerBones_.clear();
    for (int id = kFirstFingerBone; id <= kLastFingerBone; ++id)
        if (engine::Transform* bone = humanoidBones_[static_cast<std::size_t>(id)].get())
            fingerBones_.emplace_back(bone);
    fingerRotations_.assign(fingerBones_.size(), engine::Quaternion::identity());
}

// The pair number is shared by the left and right muscle of a range, so an unusable range is
// reported once and not once per side or per frame. The value then passes through unchanged, which
// also keeps its bit out of the changed mask.
float AvatarMuscleWithPreset::Clamp(float value, const MuscleRangeLimits& limits, int pair, const char* name) {
    if (limits.usable) return Mathf::Clamp(value, limits.lo, limits.hi);
    if ((loggedPairs_ & (1u << pair)) == 0) {
        loggedPairs_ |= 1u << pair;
        engine::Log::Warning(std::string("[AvatarMuscleWithPreset] the ") + name +
                                 " range gives no finite muscle limits (its max equals its min, or a value is "
                                 "not finite); those muscles are not clamped.",
                             this);
    }
    return value;
}

void AvatarMuscleWithPreset::LateUpdate() {
    // Cleared before the early return, so a frame without a valid handler does not keep the mask
    // of an earlier one.
    lastChangedMask_ = 0;
    engine::HumanPoseHandler* handler = poseHandler_.get();
    if (handler == nullptr || !handler->valid()) return;
    // Only the arm bones' muscles decide whether anything is written; they read exactly as in a full read.
    handler->GetHumanPose(pose_, constrainedMask_);
    std::array<float, kClampedMuscles.size()> unclamped{};
    for (std::size_t i = 0; i < kClampedMuscles.size(); ++i)
        unclamped[i] = pose_.muscles[static_cast<std::size_t>(kClampedMuscles[i])];

    const MuscleRangeLimits upDown = MuscleLimitsOfRange(armUpDownRange, minarm, maxarm);
    const MuscleRangeLimits frontBack = MuscleLimitsOfRange(armFrontBackRange, minarmfrontback, maxarmfrontback);
    const MuscleRangeLimits forearm = MuscleLimitsOfRange(forearmStretchRange, minforearmstretch, maxforearmstretch);
    // Published even when a range is unusable, so these fields can hold infinite or NaN values.
    muscleMin = upDown.lo;
    muscleMax = upDown.hi;
    muscleFrontBackMin = frontBack.lo;
    muscleFrontBackMax = frontBack.hi;
    muscleForearmMin = forearm.lo;
    muscleForearmMax = forearm.hi;
    std::array<float, kClampedMuscles.size()> clamped{
        Clamp(unclamped[0], upDown, 0, "arm down-up"),     Clamp(unclamped[1], frontBack, 1, "arm front-back"),
        Clamp(unclamped[2], forearm, 2, "forearm stretch"), Clamp(unclamped[3], upDown, 0, "arm down-up"),
        Clamp(unclamped[4], frontBack, 1, "arm front-back"), Clamp(unclamped[5], forearm, 2, "forearm stretch")};
    // Bit i stands for entry i of the clamped muscle list: a forearm value of 0.9 against an upper
    // limit of 0.5 at index 2 sets bit 2. The finite test matters because NaN compares unequal to
    // itself and would otherwise count as a change every frame.
    unsigned changed = 0;
    for (std::size_t i = 0; i < clamped.size(); ++i)
        if (Mathf::IsFinite(unclamped[i]) && clamped[i] != unclamped[i]) changed |= 1u << i;
    lastChangedMask_ = changed;

    // Hand-stability human-pose row, only while that recorder runs.
    int diagnosticsToken = Diag::NoToken;
    std::array<const engine::Transform*, Diag::HumanPoseBoneCount> diagnosticBones{};
    if (Diag::IsActive()) {
        for (std::size_t b = 0; b < diagnosticBones.size(); ++b)
            diagnosticBones[b] = humanoidBones_[static_cast<std::size_t>(Diag::HumanPoseBones()[b])].get();
        diagnosticsToken = BeginHumanPoseRow(*this, changed, unclamped, clamped, diagnosticBones);
    }
    // With all muscles inside their limits the skeleton is left exactly as it was read, without a
    // round trip through the handler; an open diagnostic row still has to be finished.
    if (changed == 0) {
        if (diagnosticsToken >= 0) Diag::FinishHumanPoseFrame(diagnosticsToken);
        return;
    }

    // Reading the pose moves nothing, so what stood before it is noted here. The root is put back through
    // its local pose (its parent does not move meanwhile), bit for bit.
    engine::Transform* root = transform();
    const engine::Vector3 rootPosition = root->localPosition();
    const engine::Quaternion rootRotation = root->localRotation();
    engine::Transform* hips = hipBone_.get();
    const engine::Vector3 hipsLocalPosition = hips != nullptr ? hips->localPosition() : engine::Vector3::zero();
    // Must come before the first SetHumanPose, as must the snapshot below, because both writes
    // move the skeleton away from the pose that is to be kept.
    CaptureFingers();
    handler->GetHumanPose(pose_);
    SnapshotHumanoidPose();
    // Both writes start from the same pose_ and differ only in these six muscles. Whatever the
    // handler's own round trip does to a bone is therefore in the baseline as well and cancels out
    // of the difference.
    for (std::size_t i = 0; i < kClampedMuscles.size(); ++i)
        pose_.muscles[static_cast<std::size_t>(kClampedMuscles[i])] = unclamped[i];
    handler->SetHumanPose(pose_);
    CaptureConstrainedRotations(baselineConstrainedRotations_);
    if (diagnosticsToken >= 0) Diag::CaptureHumanPoseStage(diagnosticsToken, 1, diagnosticBones);
    for (std::size_t i = 0; i < kClampedMuscles.size(); ++i)
        pose_.muscles[static_cast<std::size_t>(kClampedMuscles[i])] = clamped[i];
    handler->SetHumanPose(pose_);
    CaptureConstrainedRotations(clampedConstrainedRotations_);
    if (diagnosticsToken >= 0) Diag::CaptureHumanPoseStage(diagnosticsToken, 2, diagnosticBones);
    // Replaces the fingers noted earlier with those of the clamped write. This has to happen
    // before the restore, which puts every humanoid bone, fingers included, back to the snapshot.
    if (!restoreFingers) CaptureFingers();
    RestoreHumanoidPose();
    if (diagnosticsToken >= 0) Diag::CaptureHumanPoseStage(diagnosticsToken, 3, diagnosticBones);
    // Bits: 0 and 1 left arm, 2 left forearm, 3 and 4 right arm, 5 right forearm.
    if ((changed & 0b000011u) != 0) ApplyConstrainedDelta(0);
    if ((changed & 0b000100u) != 0) ApplyConstrainedDelta(1);
    if ((changed & 0b011000u) != 0) ApplyConstrainedDelta(2);
    if ((changed & 0b100000u) != 0) ApplyConstrainedDelta(3);
    if (!restoreFingers) WriteFingers();
    root->SetLocalPosition(rootPosition);
    root->SetLocalRotation(rootRotation);
    if (hips != nullptr) hips->SetLocalPosition(hipsLocalPosition);
    if (restoreFingers) WriteFingers();
    if (diagnosticsToken >= 0) {
        Diag::CaptureHumanPoseStage(diagnosticsToken, 4, diagnosticBones);
        // Reads the muscles back from the finished skeleton, so the row records what the corrected
        // bones really give and not the clamped values that were asked for.
        handler->GetHumanPose(pose_, constrainedMask_);
        const auto final = [&](std::size_t i) { return pose_.muscles[static_cast<std::size_t>(kClampedMuscles[i])]; };
        Diag::UpdateHumanPoseFinalMuscles(diagnosticsToken, final(0), final(1), final(2), final(3), final(4), final(5));
        Diag::FinishHumanPoseFrame(diagnosticsToken);
    }
}

// Local values are stored for the root and every bone present; entries of missing bones keep old
// contents, which is harmless because the restore skips the same bones.
void AvatarMuscleWithPreset::SnapshotHumanoidPose() {
    engine::Transform* root = transform();
    rootPosition_ = root->localPosition();
    rootRotation_ = root->localRotation();
    rootLocalScale_ = root->localScale();
    for (std::size_t id = 0; id < humanoidBones_.size(); ++id) {
        engine::Transform* bone = humanoidBones_[id].get();
        if (bone == nullptr) continue;
        humanoidLocalPositions_[id] = bone->localPosition();
        humanoidLocalRotations_[id] = bone->localRotation();
        humanoidLocalScales_[id] = bone->localScale();
    }
}

void AvatarMuscleWithPreset::RestoreHumanoidPose() {
    engine::Transform* root = transform();
    root->SetLocalPosition(rootPosition_);
    root->SetLocalRotation(rootRotation_);
    root->SetLocalScale(rootLocalScale_);
    for (std::size_t id = 0; id < humanoidBones_.size(); ++id) {
        engine::Transform* bone = humanoidBones_[id].get();
        if (bone == nullptr) continue;
        bone->SetLocalPosition(humanoidLocalPositions_[id]);
        bone->SetLocalRotation(humanoidLocalRotations_[id]);
        bone->SetLocalScale(humanoidLocalScales_[id]);
    }
}

// Called once after each of the two writes. A missing bone yields identity in both results, and
// the correction step skips it.
void AvatarMuscleWithPreset::CaptureConstrainedRotations(std::array<engine::Quaternion, 4>& destination) const {
    for (std::size_t i = 0; i < constrainedBones.size(); ++i) {
        const engine::Transform* bone = humanoidBones_[static_cast<std::size_t>(constrainedBones[i])].get();
        destination[i] = bone != nullptr ? bone->localRotation() : engine::Quaternion::identity();
    }
}

// Result is snapshot * inverse(baseline) * clamped. For turns about one axis, a snapshot of 10
// degrees, a baseline of 12 and a clamped 30 give 10 - 12 + 30 = 28, so the bone moves by the 18
// degrees the clamp caused. It starts from the stored snapshot and not from the bone's current
// rotation, so a repeated call does not add up.
void AvatarMuscleWithPreset::ApplyConstrainedDelta(int constrainedBoneIndex) {
    const auto i = static_cast<std::size_t>(constrainedBoneIndex);
    const auto id = static_cast<std::size_t>(constrainedBones[i]);
    engine::Transform* bone = humanoidBones_[id].get();
    if (bone == nullptr) return;
    bone->SetLocalRotation(humanoidLocalRotations_[id] * engine::Quaternion::Inverse(baselineConstrainedRotations_[i]) *
                           clampedConstrainedRotations_[i]);
}

void AvatarMuscleWithPreset::CaptureFingers() {
    for (std::size_t i = 0; i < fingerBones_.size(); ++i)
        if (const engine::Transform* bone = fingerBones_[i].get()) fingerRotations_[i] = bone->localRotation();
}

void AvatarMuscleWithPreset::WriteFingers() {
    for (std::size_t i = 0; i < fingerBones_.size(); ++i)
        if (engine::Transform* bone = fingerBones_[i].get()) bone->SetLocalRotation(fingerRotations_[i]);
}

// ---- AvatarMuscle ----

void AvatarMuscle::Start() {
    if (engine::Animator* animator = HumanoidOf(*this, "[AvatarMuscle] "))
        poseHandler_ = std::make_unique<engine::HumanPoseHandler>(animator->avatar(), transform());
}

void AvatarMuscle::LateUpdate() {
    engine::HumanPoseHandler* handler = poseHandler_.get();
    if (handler == nullptr || !handler->valid()) return;
    engine::Transform* root = transform();
    const engine::Vector3 position = root->position();
    const engine::Quaternion rotation = root->rotation();
    // The root stands unrotated at the world origin during the read, so the pose does not depend
    // on where the avatar is placed; it is put back before the muscles are written.
    root->SetPosition(engine::Vector3::zero());
    root->SetRotation(engine::Quaternion::identity());
    handler->GetHumanPose(pose_);
    root->SetPosition(position);
    root->SetRotation(rotation);
    // Stops at the body muscles, so the remaining entries of pose_ are written back as read. A
    // value of 1.3 becomes 1, while 0.4 stays as it is.
    for (int m = 0; m < engine::kBodyMuscleCount; ++m) {
        float& value = pose_.muscles[static_cast<std::size_t>(m)];
        value = Mathf::Clamp(value, -1.0f, 1.0f);
    }
    handler->SetHumanPose(pose_);
}

}  // namespace Orvat::Tolvane
