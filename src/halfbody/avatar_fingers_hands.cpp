// AvatarFingers: finger solve, hand memory and hand rotation stability.
#include <cmath>
#include <limits>

#include "halfbody/avatar_fingers.hpp"
#include "halfbody/finger_joint_solve.hpp"
#include "platform/engine/mathf.hpp"
#include "platform/engine/time.hpp"

using engine::HumanBodyBones;
using engine::Mathf;
using engine::Quaternion;
using engine::Transform;
using engine::Vector2;
using engine::Vector3;

using finger_joint_solve::SegmentAngle;

// ---------------------------------------------------------------------------------------------------
// Finger solve
// ---------------------------------------------------------------------------------------------------

void AvatarFingers::AlignHands(bool isLeftHand, Tolvane::BoneRotationTable& table) {
    // Three gates leave the finger entries of the table as they are: no animator, no cached
    // landmarks, or suppression, which ApplyHandRotationStability switches on while it holds the
    // hand. The arm solve has to come first, because both the landmarks and cachedArmQuaternion
    // are read from the side's cache.
    Side& s = side(isLeftHand);
    if (s.suppressFingerAlignment || animator.get() == nullptr || !s.hasCachedHandLandmarks) return;
    const std::array<Vector3, kHandLandmarkCount>& L = s.cachedHandLandmarks;

    std::array<float, 5> pip{}, dip{};
    if (enableDistalAngleCorrection) {
        for (int f = 1; f < 5; ++f) {
            // Finger f owns landmarks 4f+1 to 4f+4. For f = 2, r is 9, so pip compares segment
            // 9-10 with 10-11 and dip compares 10-11 with 11-12. Finger 0 is skipped here and goes
            // through the direction solve for all three joints.
            const int r = 4 * f + 1;
            pip[f] = SegmentAngle(L[r + 1] - L[r], L[r + 2] - L[r + 1]);
            dip[f] = SegmentAngle(L[r + 2] - L[r + 1], L[r + 3] - L[r + 2]);
        }
    }
    // Both hands bend about the same local forward axis, so the measured angle needs opposite
    // signs for left and right.
    const float sign = isLeftHand ? 1.0f : -1.0f;

    for (int f = 0; f < 5; ++f) {
        // World directions into the frame of the joint being solved, joint after joint.
        Quaternion F = s.cachedArmQuaternion;
        for (int j = 0; j < 3; ++j) {
            Quaternion q;
            if (enableDistalAngleCorrection && f >= 1 && j >= 1) {
                // The measured joint angle stands in for the direction solve, which is then not needed.
                q = Quaternion::AngleAxis(sign * (j == 1 ? pip[f] : dip[f]), Vector3::forward());
            } else {
                // The segment leaving joint j of finger f ends at landmark 4f+j+2; for f = 2, j =
                // 1 that is 11, giving the direction from 10 to 11. F turns it into the joint's
                // own frame, where it can be compared with the bind direction.
                const int next = 4 * f + j + 2;
                const Vector3 model = s.fingerBindDirection[static_cast<std::size_t>(f)][static_cast<std::size_t>(j)];
                const Vector3 target = F * (L[next] - L[next - 1]).normalized();
                q = finger_joint_solve::JointRotation(model, s.fingerCurlAxis[static_cast<std::size_t>(f)][static_cast<std::size_t>(j)],
                                                      target);
            }
            const HumanBodyBones bone = s.fingers[f][j];
            // Saved bones hold three arm bones first and then three per finger, hence the offset
            // of 3. A missing bone skips the write but q still advances F below, so the next joint
            // is measured in the right frame.
            if (s.hasBone[3 + 3 * f + j]) SetQuaternionToBone(table, bone, q, -1.0f);
            // Only a later joint solved by direction reads the frame.
            if (j < 2 && !(enableDistalAngleCorrection && f >= 1)) F = Quaternion::Inverse(q) * F;
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Hand memory
// ---------------------------------------------------------------------------------------------------

void AvatarFingers::SaveRotation(bool isLeftHand, const Tolvane::BoneRotationTable& table, float time) {
    Side& s = side(isLeftHand);
    // Without an upper arm entry the table holds no arm pose worth remembering, so both earlier
    // saves stay untouched.
    if (!table.Contains(s.upperArm)) return;
    // The newer save must move to slot 0 before slot 1 is cleared through the reference below, or
    // the older end of the extrapolation would be lost.
    s.past[0] = s.past[1];
    s.hasPast[0] = s.hasPast[1];
    SavedPose& pose = s.past[1];
    pose = SavedPose{};
    for (int i = 0; i < kSavedBoneCount; ++i) {
        // A bone the avatar lacks, or one with no table entry, stays marked absent. Continue then
        // refuses that bone instead of blending from a default rotation.
        const Quaternion* q = s.hasBone[i] ? table.Find(s.savedBones[i]) : nullptr;
        if (q == nullptr) continue;
        pose.rotation[i] = *q;
        pose.present[i] = true;
        ++pose.count;
    }
    pose.time = time;
    s.hasPast[1] = true;
}

bool AvatarFingers::HasTwoSaves(const Side& s) {
    // The older save needs at least one bone and the newer at least two. This tests the saves as a
    // whole; whether a given bone is in both is left to Continue.
    return s.hasPast[0] && s.hasPast[1] && s.past[0].count >= 1 && s.past[1].count > 1;
}

float AvatarFingers::SaveFraction(const Side& s, float now) {
    const float interval = s.past[1].time - s.past[0].time;
    // Two saves at one instant define no motion.
    if (interval == 0.0f) return std::numeric_limits<float>::quiet_NaN();
    // Zero is the older save and one the newer. Saves at 10.0 s and 10.1 s read at 10.15 s give
    // 0.15 / 0.1 = 1.5, half an interval beyond the newest pose. The NaN above is turned away by
    // the isfinite test in Continue.
    return (now - s.past[0].time) / interval;
}

bool AvatarFingers::Continue(const Side& s, int i, float u, Tolvane::BoneRotationTable& table) {
    const std::size_t k = static_cast<std::size_t>(i);
    // Returning false means the table was not touched, so the caller can still choose a reset for
    // this bone.
    if (!s.past[0].present[k] || !s.past[1].present[k] || !std::isfinite(u)) return false;
    // The unclamped slerp is what lets u above 1 carry the motion on past the newer save; a
    // clamped one would freeze there.
    table.Set(s.savedBones[k], Quaternion::SlerpUnclamped(s.past[0].rotation[k], s.past[1].rotation[k], u));
    return true;
}

Quaternion AvatarFingers::ResetTarget(bool isLeftHand, int i, std::span<Transform* const> targets) const {
    const std::size_t k = static_cast<std::size_t>(i);
    // Targets are indexed in savedBones order. An empty or short span, or a null element, falls
    // back to the rest rotation for that bone.
    if (k < targets.size() && targets[k] != nullptr) return targets[k]->localRotation();
    return RestRotation(isLeftHand, i);
}

void AvatarFingers::ExtrapolateOrResetRotation(bool isLeftHand, Tolvane::BoneRotationTable& table,
                                               std::span<Transform* const> targets, bool shouldReset, float maxDegreesDelta) {
    const Side& s = side(isLeftHand);
    // With fewer than two usable saves nothing is written, not even a reset; Reset is the call
    // that works without saves.
    if (!HasTwoSaves(s)) return;
    const float now = engine::Time::realtimeSinceStartup();
    const float t0 = s.past[0].time;
    const float u = SaveFraction(s, now);
    // The timeouts are scaled only when the caller supplies target transforms; with an empty span
    // they apply as configured.
    const float timeoutFactor = targets.empty() ? 1.0f : kResetTimeoutSmoothingFactor;

    for (int i = 0; i < kSavedBoneCount; ++i) {
        if (!s.hasBone[i]) continue;
        const float timeout = resetTimeoutThreshold[static_cast<std::size_t>(i)] * timeoutFactor;
        // Age counts from the older save. With a threshold of 0.5 and saves at 10.0 and 10.1, the
        // bone is extrapolated at 10.4 and has timed out at 10.5. Continue has to stay last in the
        // chain because it writes to the table, and it must not run for a bone that is flagged or
        // too old.
        if (!boneNeedsReset[static_cast<std::size_t>(i)] && t0 > 0.0f && now - t0 < timeout && Continue(s, i, u, table)) continue;
        // When shouldReset is false, a bone that could not be continued keeps its present table
        // entry. Otherwise it moves to its target under maxDegreesDelta.
        if (shouldReset) SetQuaternionToBone(table, s.savedBones[i], ResetTarget(isLeftHand, i, targets), maxDegreesDelta);
    }
}

void AvatarFingers::ExtrapolateRotation(bool isLeftHand, Tolvane::BoneRotationTable& table) {
    const Side& s = side(isLeftHand);
    if (!HasTwoSaves(s)) return;
    const float u = SaveFraction(s, engine::Time::realtimeSinceStartup());
    for (int i = 0; i < kSavedBoneCount; ++i) {
        // No timeout applies here, so u keeps growing until a new save arrives. Flagged bones, and
        // bones missing from a save, keep their entries.
        if (s.hasBone[i] && !boneNeedsReset[static_cast<std::size_t>(i)]) Continue(s, i, u, table);
    }
}

void AvatarFingers::Reset(bool isLeftHand, Tolvane::BoneRotationTable& table, std::span<Transform* const> targets,
                          float maxDegreesDelta) {
    const Side& s = side(isLeftHand);
    for (int i = 0; i < kSavedBoneCount; ++i) {
        // Unlike ExtrapolateOrResetRotation, this needs no saves and ignores the timeouts and the
        // boneNeedsReset flags.
        if (s.hasBone[i]) SetQuaternionToBone(table, s.savedBones[i], ResetTarget(isLeftHand, i, targets), maxDegreesDelta);
    }
}

// ---------------------------------------------------------------------------------------------------
// Hand rotation stability
// ---------------------------------------------------------------------------------------------------

void AvatarFingers::ResetHandRotationStability(bool isLeftHand) {
    // Forgetting the previous normal means the next sample has nothing to be compared with and so
    // cannot count as a spike. Dropping the suppression lets AlignHands write the fingers again.
    Side& s = side(isLeftHand);
    s.previousPalmNormal = Vector3::zero();
    s.hasPreviousPalmNormal = false;
    s.pendingPalmNormal = Vector3::zero();
    s.hasPendingPalmNormal = false;
    s.handRotationHeld = false;
    s.suppressFingerAlignment = false;
    ClearSpikeCandidate(isLeftHand);
}

void AvatarFingers::ClearSpikeCandidate(bool isLeftHand) {
    Side& s = side(isLeftHand);
    s.spikeCandidatePalmNormal = Vector3::zero();
    s.hasSpikeCandidatePalmNormal = false;
    s.spikeCandidateSampleSerial = -1;
}

bool AvatarFingers::TryGetPreviousPalmNormal(bool isLeftHand, Vector3& normal) const {
    const Side& s = side(isLeftHand);
    // On false the caller's normal is left unchanged.
    if (!s.hasPreviousPalmNormal) return false;
    normal = s.previousPalmNormal;
    return true;
}

bool AvatarFingers::ConfirmOrUpdateSpikeCandidate(bool isLeftHand, Vector3 normal, int serial) {
    Side& s = side(isLeftHand);
    // A different serial is required so that one sample processed twice cannot confirm itself. If
    // serial 7 stores a normal, serial 8 confirms it when the dot product reaches
    // minSpikeCandidateContinuity.
    if (s.hasSpikeCandidatePalmNormal && serial != s.spikeCandidateSampleSerial &&
        Vector3::Dot(normal, s.spikeCandidatePalmNormal) >= minSpikeCandidateContinuity) {
        return true;
    }
    // A first or disagreeing normal replaces the candidate, so confirmation restarts from the
    // latest sample rather than an outdated one.
    s.spikeCandidatePalmNormal = normal;
    s.hasSpikeCandidatePalmNormal = true;
    s.spikeCandidateSampleSerial = serial;
    return false;
}

bool AvatarFingers::TryBuildLowerArmRotationWithHeldTwist(Quaternion swing, Quaternion previousLowerArm, Vector3 modelWidth,
                                                         Vector3 forearmDirection, Quaternion& result) {
    // Set first, so that each failing return below hands back the plain swing.
    result = swing;
    if (!swing.isFinite() || !previousLowerArm.isFinite() || !modelWidth.isFinite() || !forearmDirection.isFinite()) return false;
    if (modelWidth.sqrMagnitude() < 1e-6f || forearmDirection.sqrMagnitude() < 1e-6f) return false;
    const Vector3 t = forearmDirection.normalized();
    // Twist is judged by where the model width points around the forearm, so both widths are
    // flattened onto the plane across it. A width nearly parallel to the forearm leaves no usable
    // direction and fails the length test below.
    const Vector3 a = Vector3::ProjectOnPlane(swing * modelWidth, t);
    const Vector3 b = Vector3::ProjectOnPlane(previousLowerArm * modelWidth, t);
    if (a.sqrMagnitude() < 1e-6f || b.sqrMagnitude() < 1e-6f) return false;
    const float theta = Vector3::SignedAngle(a, b, t);
    // Turning about the forearm itself changes twist without moving the forearm direction. If the
    // swing puts the width at 10 degrees and the previous rotation had it at 40, theta is 30 and
    // the old twist is restored.
    const Quaternion held = Quaternion::AngleAxis(theta, t) * swing;
    if (!held.isFinite()) return false;
    result = held;
    return true;
}

void AvatarFingers::ApplyHandRotationStability(bool isLeftHand, const ArmSolveFrame& arm, bool isTrackedHandSample,
                                               int sampleSerial, Baseline lowerArmBaseline, Baseline handBaseline,
                                               Tolvane::BoneRotationTable& table) {
    Side& s = side(isLeftHand);
    const Quaternion* lowerEntry = table.Find(s.lowerArm);
    const Quaternion* handEntry = table.Find(s.hand);
    if (lowerEntry == nullptr || handEntry == nullptr || !lowerEntry->isFinite() || !handEntry->isFinite()) return;
    if (arm.upperParent == nullptr) return;
    if (arm.elbowToWrist.sqrMagnitude() < 1e-6f) return;

    // The arm solve's upper-arm frame and forearm swing, as the solve built them from the wrist target.
    const Quaternion M = arm.M;
    const Vector3 forearm = arm.forearm;
    const Quaternion swing = arm.swing;

    const std::array<Vector3, kHandLandmarkCount>& C = s.fingerLocalCoord;
    const Vector3 modelWidth = arm.modelWidth;
    const Vector3 projectedModelWidth = arm.projectedModelWidth;
    const Vector3 projectedInputWidth = arm.projectedInputWidth;

    const Vector3 toIndex = arm.toIndex;
    const Vector3 toMiddle = arm.toMiddle;
    const Vector3 imageNormal = Vector3::Cross(toIndex, toMiddle).normalized();

    // K carries the input vectors into the lower arm's local frame. The palm normal compared
    // between samples is therefore relative to the forearm, and moving the whole arm does not look
    // like a palm flip.
    const Quaternion K = Quaternion::Inverse(*lowerEntry) * M;
    const Vector3 c = Vector3::Cross(K * toIndex, K * toMiddle);
    const float sine = c.magnitude();
    // The infinite vector avoids a division by zero and makes the isFinite test in geometryValid
    // fail.
    const Vector3 localNormal = sine > 0.0f ? c / sine : Vector3{Mathf::Infinity, 0.0f, 0.0f};

    const bool geometryValid = sine > 1e-6f && Vector3::Cross(C[5], C[9]).sqrMagnitude() > 1e-12f && localNormal.isFinite() &&
                               handEntry->isFinite();
    const bool hasContinuity = sine > 1e-6f && s.hasPreviousPalmNormal;
    // With no earlier normal, continuity is 1, meaning no change. Missing baselines likewise count
    // as a step of 0 degrees.
    const float continuity = hasContinuity ? Vector3::Dot(localNormal, s.previousPalmNormal) : 1.0f;
    const float lowerStep = lowerArmBaseline.has ? Quaternion::Angle(lowerArmBaseline.rotation, *lowerEntry) : 0.0f;
    const float handStep = handBaseline.has ? Quaternion::Angle(handBaseline.rotation, *handEntry) : 0.0f;

    const bool palmGeometryFailure = !geometryValid || sine < minPalmCrossMagnitude;
    const bool forearmProjectionFailure = projectedModelWidth.magnitude() < minForearmProjectionMagnitude ||
                                          projectedInputWidth.magnitude() < minForearmProjectionMagnitude;
    bool rotationSpike = false;
    if (geometryValid && isTrackedHandSample && hasContinuity && continuity < minPalmNormalContinuity) {
        // A turned normal alone is not enough: the lower arm or the hand must also have stepped by
        // more than maxRotationStepDegrees.
        rotationSpike = Mathf::Max(lowerStep, handStep) > maxRotationStepDegrees;
        if (rotationSpike && enableHandRotationStability) {
            // The first spiking sample is held and remembered. A later sample whose image normal
            // agrees is accepted as a real turn, so a true flip costs a short hold rather than a
            // lasting one.
            rotationSpike = !ConfirmOrUpdateSpikeCandidate(isLeftHand, imageNormal, sampleSerial);
        }
    }
    // A candidate must not survive a sample with unusable geometry, or the next spike could be
    // confirmed across the gap.
    if (palmGeometryFailure || forearmProjectionFailure) ClearSpikeCandidate(isLeftHand);

    const bool hold = enableHandRotationStability && isTrackedHandSample &&
                      (rotationSpike || palmGeometryFailure || forearmProjectionFailure);
    // The normal is only parked here; CommitHandAlignmentState makes it the reference for the next
    // sample.
    const bool pending = geometryValid && isTrackedHandSample && !hold;
    if (!hold) {
        s.hasPendingPalmNormal = pending;
        if (pending) s.pendingPalmNormal = localNormal;
        s.suppressFingerAlignment = false;
        s.handRotationHeld = false;
        return;
    }

    // Held: follow the new forearm direction with the previous twist, keep the previous hand.
    Quaternion lowerRotation = swing;
    if (lowerArmBaseline.has) {
        Quaternion held;
        if (TryBuildLowerArmRotationWithHeldTwist(swing, lowerArmBaseline.rotation, modelWidth, forearm, held)) lowerRotation = held;
        // A quaternion and its negative are the same rotation. Matching the baseline's sign keeps
        // later blends from taking the long way round.
        lowerRotation = MatchQuaternionHemisphere(lowerRotation, lowerArmBaseline.rotation);
    }
    const Quaternion handRotation = handBaseline.has ? handBaseline.rotation : *handEntry;
    SetQuaternionToBone(table, s.lowerArm, lowerRotation, -1.0f);
    SetQuaternionToBone(table, s.hand, handRotation, -1.0f);
    // The cached frame must match the rotations just written, not the rejected solve, since it
    // maps input directions into the hand's frame.
    s.cachedArmQuaternion = Quaternion::Inverse(handRotation) * Quaternion::Inverse(lowerRotation) * M;
    // With nothing pending, the commit keeps the last accepted normal, so following samples are
    // still compared with it.
    s.hasPendingPalmNormal = false;
    s.suppressFingerAlignment = true;
    s.handRotationHeld = true;
}

void AvatarFingers::CommitHandAlignmentState(bool isLeftHand, bool isTrackedHandSample) {
    Side& s = side(isLeftHand);
    if (isTrackedHandSample) {
        // A held sample arrives here with nothing pending. Its spike candidate is kept on purpose,
        // because the next sample may confirm it.
        if (s.hasPendingPalmNormal) {
            s.previousPalmNormal = s.pendingPalmNormal;
            s.hasPreviousPalmNormal = true;
            ClearSpikeCandidate(isLeftHand);
        }
        return;
    }
    // An untracked sample drops the pending normal and the candidate but keeps previousPalmNormal,
    // so continuity can still be checked when tracking returns.
    s.pendingPalmNormal = Vector3::zero();
    s.hasPendingPalmNormal = false;
    ClearSpikeCandidate(isLeftHand);
}
