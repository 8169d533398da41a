// AvatarBody2's hand intake: validation and smoothing of the routed hand landmarks, the ghost check,
// the activation delay, the palm-frame continuity fix, finger plausibility and stretch, then the
// companion's solve; and the pose-wrist fallback that keeps a lost hand's last shape on the pose wrist
// for a grace period. Contract: avatar_body2.hpp.
//
// Invalid input: a sample is complete only when all 21 landmarks have x and y in 0..1 and finite x, y
// and z; the first failing landmark ends the sample (earlier ones have entered their windows), so a
// NaN never reaches a moving average. An incomplete sample counts as a missing frame for the
// activation delay and the validity histories.
#include <cmath>

#include "halfbody/avatar_body2.hpp"
#include "halfbody/avatar_fingers.hpp"
#include "platform/engine/mathf.hpp"
#include "platform/engine/time.hpp"

using engine::Mathf;
using engine::Quaternion;
using engine::Vector2;
using engine::Vector3;

namespace {

using Side = AvatarBody2::HandIntakeSide;
using Landmarks = std::array<Vector3, AvatarBody2::kHandLandmarkCount>;
using Reason = AvatarBody2::HandLandmarkCorrectionReason;
using Info = AvatarBody2::HandLandmarkCorrectionInfo;

constexpr int kN = AvatarBody2::kHandLandmarkCount;

int CountTrue(const Tolvane::FlagQueue& queue) {
    int n = 0;
    for (int i = 0; i < queue.Count(); ++i) n += queue[i] ? 1 : 0;
    return n;
}

void PushTrimmed(Tolvane::FlagQueue& queue, bool flag, int maxCount) {
    // The loop, rather than a single pop, also handles a limit lowered at run time: five flags and
    // a new limit of 3 become six and then three. A limit below 1 counts as 1, so the newest flag
    // stays.
    queue.Push(flag);
    while (queue.Count() > (maxCount < 1 ? 1 : maxCount)) queue.PopFront();
}

void ClearWindows(Side& side) {
    // Empties the averaging windows so that samples from before a jump or gap are not mixed into
    // the next averages. The landmark arrays themselves are not touched.
    for (auto& window : side.landmarkHistory) window.Clear();
}

bool AllFinite(std::span<const Vector3> points) {
    for (const Vector3& p : points)
        if (!p.isFinite()) return false;
    return true;
}

// Look rotation of the palm: forward from the wrist to the knuckles' mean, up across the knuckles.
bool TryBuildPalmFrame(const Landmarks& L, Quaternion& frame) {
    const Vector3 forward = (L[5] + L[9] + L[13] + L[17]) * 0.25f - L[0];
    const Vector3 up = Vector3::Cross(L[5] - L[17], forward);
    // The finite test must come before the length tests: a comparison with NaN is false, so a NaN
    // vector would pass them.
    if (!L[0].isFinite() || !forward.isFinite() || !up.isFinite()) return false;
    // A palm collapsed onto the wrist has no forward, and knuckles in line with forward give no
    // up. Either case is reported as no frame.
    if (forward.sqrMagnitude() < 1e-6f || up.sqrMagnitude() < 1e-8f) return false;
    frame = Quaternion::LookRotation(forward.normalized(), up.normalized());
    return frame.isFinite();
}

void TranslateStableToWrist(Side& s, Vector3 inputWrist) {
    // Taken before the loop, which moves landmark 0 too. The hand keeps its shape and orientation
    // and only its position follows the input.
    const Vector3 delta = inputWrist - s.stableHandLandmarks[0];
    for (Vector3& p : s.stableHandLandmarks) p += delta;
}

void ClearCandidate(Side& s) {
    s.palmRecoveryCandidate = Quaternion::identity();
    s.hasPalmRecoveryCandidate = false;
    s.palmRecoveryCandidateCount = 0;
}

void AcceptFrame(Side& s, const Landmarks& input, Quaternion frame) {
    // Accepting a frame ends any recovery and clears the gap flag, so the next sample is judged by
    // the continuous jump limit instead of the reacquired one.
    s.stableHandLandmarks = input;
    s.stablePalmFrame = frame;
    s.hasStablePalmFrame = true;
    ClearCandidate(s);
    s.palmRecoveryActive = false;
    s.handHadTrackingGap = false;
}

Info Report(Reason reason, float jump, float threshold, int count, int confirmations) {
    Info info;
    // ProcessHandLandmarks clears the averaging windows whenever Applied is set.
    info.Applied = true;
    info.Reason = reason;
    info.JumpDegrees = jump;
    info.ThresholdDegrees = threshold;
    info.CandidateCount = count;
    info.ConfirmationSamples = confirmations;
    return info;
}

// Palm-frame continuity: the stable array follows the input unless the palm frame jumped; a jump keeps
// the previous shape on the new wrist until enough consistent samples confirm the new frame, which is
// then approached by a limited step per sample.
Info PrepareHandLandmarksForAlignment(const AvatarBody2& body, Side& s, const Landmarks& input) {
    const bool enabled = body.enableHandLandmarkDiscontinuityCorrection;
    Quaternion frame;
    if (!TryBuildPalmFrame(input, frame)) {
        Info info;
        // Without a readable palm the last good shape is carried along on the new wrist and its
        // stable frame is kept for later comparison. With the correction off, or no stable frame
        // yet, the input passes through unchanged and the next readable frame is accepted
        // outright.
        if (s.hasStablePalmFrame && enabled) {
            TranslateStableToWrist(s, input[0]);
            info = Report(Reason::InvalidPalmFrame, 0.0f, 0.0f, 0, Mathf::Max(body.palmRecoveryConfirmationSamples, 2));
        } else {
            s.stableHandLandmarks = input;
            s.hasStablePalmFrame = false;
        }
        ClearCandidate(s);
        s.palmRecoveryActive = false;
        s.handHadTrackingGap = true;
        return info;
    }
    if (!s.hasStablePalmFrame || !enabled) {
        AcceptFrame(s, input, frame);
        return {};
    }

    const float jump = Quaternion::Angle(s.stablePalmFrame, frame);
    const float tolerance = Mathf::Max(body.palmRecoveryCandidateToleranceDegrees, 0.0f);
    // At least two samples are needed, so a single outlier cannot confirm itself.
    const int confirmations = Mathf::Max(body.palmRecoveryConfirmationSamples, 2);
    // The candidate is refreshed with each agreeing sample, so the tolerance limits the change
    // from one sample to the next and a slowly turning hand can still be confirmed.
    const bool nearCandidate = s.hasPalmRecoveryCandidate && Quaternion::Angle(s.palmRecoveryCandidate, frame) <= tolerance;

    auto recoveryStep = [&]() -> Info {
        // The floor of 1 degree guarantees progress. With a step of 20 and a jump of 50, the first
        // call turns 20, the second 20 of the remaining 30, and the third accepts the input
        // because only 10 are left, provided the input holds still.
        const float step = Mathf::Max(body.maxPalmRecoveryStepDegrees, 1.0f);
        if (jump <= step) {
            AcceptFrame(s, input, frame);
            return {};
        }
        const Quaternion next = Quaternion::SlerpUnclamped(s.stablePalmFrame, frame, Mathf::Min(step / jump, 1.0f));
        // The turn from the old stable frame to the new one must be computed before
        // stablePalmFrame is overwritten below.
        const Quaternion turn = next * Quaternion::Inverse(s.stablePalmFrame);
        // Copied by value, because the loop overwrites landmark 0 first and the other points still
        // need the old wrist as their centre.
        const Vector3 pivot = s.stableHandLandmarks[0];
        for (Vector3& p : s.stableHandLandmarks) p = input[0] + turn * (p - pivot);
        s.stablePalmFrame = next;
        s.palmRecoveryCandidate = frame;
        s.hasPalmRecoveryCandidate = true;
        // The count is put at the full confirmation number and recovery marked active, so
        // following samples near this candidate continue stepping without confirming again.
        s.palmRecoveryCandidateCount = confirmations;
        s.palmRecoveryActive = true;
        s.handHadTrackingGap = true;
        return Report(Reason::RecoveryStep, jump, step, confirmations, confirmations);
    };
    auto newCandidate = [&](Reason reason, float threshold) -> Info {
        // Holds the old shape on the new wrist while the new orientation is counted as its first
        // sighting.
        TranslateStableToWrist(s, input[0]);
        s.palmRecoveryCandidate = frame;
        s.hasPalmRecoveryCandidate = true;
        s.palmRecoveryCandidateCount = 1;
        s.palmRecoveryActive = false;
        s.handHadTrackingGap = true;
        return Report(reason, jump, threshold, 1, confirmations);
    };

    // Recovery in progress is tested before the jump limit. Otherwise the remaining difference
    // could drop under that limit and the hand would snap the rest of the way.
    if (s.palmRecoveryActive) {
        if (nearCandidate) return recoveryStep();
        return newCandidate(Reason::CandidateReset, tolerance);
    }
    // After a gap the hand may have turned unseen, so a separate limit applies. Every held or
    // stepped sample sets the gap flag, so the samples after a jump are measured with the
    // reacquired limit as well.
    const float limit = Mathf::Max(s.handHadTrackingGap ? body.maxReacquiredPalmFrameJumpDegrees
                                                        : body.maxContinuousPalmFrameJumpDegrees,
                                   0.0f);
    if (jump <= limit) {
        AcceptFrame(s, input, frame);
        return {};
    }
    if (nearCandidate) {
        // With three confirmations, the first jump stores count 1, the second agreeing sample
        // makes it 2, and the third reaches 3 and takes the first recovery step.
        if (s.palmRecoveryCandidateCount + 1 >= confirmations) return recoveryStep();
        TranslateStableToWrist(s, input[0]);
        s.palmRecoveryCandidate = frame;
        s.palmRecoveryCandidateCount += 1;
        s.palmRecoveryActive = false;
        s.handHadTrackingGap = true;
        return Report(Reason::PalmFrameJump, jump, limit, s.palmRecoveryCandidateCount, confirmations);
    }
    return newCandidate(Reason::PalmFrameJump, limit);
}

void CaptureSnapshot(Side& s) {
    s.stableHandLandmarksBackup = s.stableHandLandmarks;
    // The initialisers are positional and must follow the member order of the snapshot type. The
    // landmarks have their own backup array.
    s.landmarkSnapshot = {true,
                          s.stablePalmFrame,
                          s.hasStablePalmFrame,
                          s.palmRecoveryCandidate,
                          s.hasPalmRecoveryCandidate,
                          s.palmRecoveryCandidateCount,
                          s.palmRecoveryActive,
                          s.handHadTrackingGap};
}

void RestoreSnapshot(Side& s) {
    // A snapshot can be restored once. It is marked invalid afterwards, so a second call does
    // nothing.
    if (!s.landmarkSnapshot.Valid) return;
    s.stableHandLandmarks = s.stableHandLandmarksBackup;
    const auto& snap = s.landmarkSnapshot;
    s.stablePalmFrame = snap.StableFrame;
    s.hasStablePalmFrame = snap.HasStableFrame;
    s.palmRecoveryCandidate = snap.Candidate;
    s.hasPalmRecoveryCandidate = snap.HasCandidate;
    s.palmRecoveryCandidateCount = snap.CandidateCount;
    s.palmRecoveryActive = snap.RecoveryActive;
    s.handHadTrackingGap = snap.HadTrackingGap;
    s.landmarkSnapshot.Valid = false;
}

// Deepens the fingers' offsets out of the palm plane by up to maxStretchFactor as the palm turns to face
// the camera; the wrist and the five finger roots stay.
float ComputeStretchedLandmarks(const Landmarks& L, float maxStretchFactor, Landmarks& out) {
    const Vector3 normal = Vector3::Cross(L[17] - L[0], L[5] - L[0]).normalized();
    // The z part of the unit normal tells how squarely the palm faces the camera. With a maximum
    // of 1.5 and z at 0.5 the factor is 1.25; an edge-on palm gives 1 and leaves the points
    // unchanged.
    const float factor = 1.0f + (maxStretchFactor - 1.0f) * Mathf::Min(Mathf::Abs(normal.z), 1.0f);
    for (int i = 0; i < kN; ++i) {
        if (i == 0 || i % 4 == 1) {
            out[static_cast<std::size_t>(i)] = L[static_cast<std::size_t>(i)];
            continue;
        }
        // Integer division finds the finger's root: i = 11 gives 10 / 4 = 2 and so landmark 9.
        const Vector3 root = L[static_cast<std::size_t>(((i - 1) / 4) * 4 + 1)];
        const Vector3 p = L[static_cast<std::size_t>(i)];
        // Only the offset along the normal grows. A point 0.04 off the plane through its root with
        // factor 1.25 moves 0.01 further, to 0.05, and its position within the plane is unchanged.
        out[static_cast<std::size_t>(i)] = p + normal * (Vector3::Dot(normal, p - root) * (factor - 1.0f));
    }
    return factor;
}

Vector2 XY(Vector3 v) { return {v.x, v.y}; }

}  // namespace

bool AvatarBody2::SetHandData(std::span<const float> data, bool isLeftHand) {
    const int offset = isLeftHand ? 0 : 1;
    Side& s = hands[static_cast<std::size_t>(offset)];
    if (data.empty()) {
        // The fallback is tried first, and while it succeeds ProcessHandLandmarks is skipped, so
        // the validity histories do not advance during the grace period.
        if (TryApplyPoseWristFallback(isLeftHand)) return true;
        ProcessHandLandmarks({}, isLeftHand, offset);
        return false;
    }
    if (!ProcessHandLandmarks(data, isLeftHand, offset)) {
        // Samples still waiting out the activation delay also end here. The state therefore
        // becomes Tracked only after a solve, and grace can start only from Tracked.
        SetHandFallbackLost(isLeftHand);
        return false;
    }
    s.fallbackState = HandFallbackState::Tracked;
    s.fallbackStartedAt = -1.0f;
    // Forgetting the start rotation makes the next grace period capture its own.
    s.hasPoseWristFallbackStartRotation = false;
    s.poseWristFallbackStartRotation = Quaternion::identity();
    return true;
}

bool AvatarBody2::IsPoseWristFallbackActive(bool isLeftHand) {
    return hands[isLeftHand ? 0 : 1].fallbackState == HandFallbackState::Grace;
}

void AvatarBody2::ClearPoseWristFallbackHistory() {
    _hasPoseForHandFallback = false;
    for (Side& s : hands) {
        // The stored fallback landmarks stay in place, but this flag bars their use until a new
        // solve fills them.
        s.hasUsableHandLandmarks = false;
        s.fallbackState = HandFallbackState::NoHistory;
        s.fallbackStartedAt = -1.0f;
        s.hasPoseWristFallbackStartRotation = false;
        s.poseWristFallbackStartRotation = Quaternion::identity();
        ClearWindows(s);
        s.ResetContinuity();
    }
    if (AvatarFingers* companion = alignFingers.get()) {
        companion->ResetHandRotationStability(true);
        companion->ResetHandRotationStability(false);
        companion->SetInputFaceLandmarksValid(false);
    }
}

void AvatarBody2::SetHandFallbackLost(bool isLeftHand) {
    Side& s = hands[isLeftHand ? 0 : 1];
    // Lost means a usable shape was stored at some time; NoHistory means there is none. Neither
    // state can enter the grace period.
    s.fallbackState = s.hasUsableHandLandmarks ? HandFallbackState::Lost : HandFallbackState::NoHistory;
    s.fallbackStartedAt = -1.0f;
    s.hasPoseWristFallbackStartRotation = false;
    s.poseWristFallbackStartRotation = Quaternion::identity();
}

void AvatarBody2::MarkHandLandmarkTrackingGap(bool isLeftHand) {
    Side& s = hands[isLeftHand ? 0 : 1];
    // An invalid snapshot prevents a later restore from bringing back state from before the gap. A
    // caller that wants to restore must do so before calling this.
    s.landmarkSnapshot.Valid = false;
    s.handHadTrackingGap = true;
    ClearCandidate(s);
    s.palmRecoveryActive = false;
}

bool AvatarBody2::ProcessHandLandmarks(std::span<const float> values, bool isLeftHand, int offset) {
    AvatarFingers* companion = alignFingers.get();
    if (companion == nullptr) return false;
    Side& s = hands[isLeftHand ? 0 : 1];
    const Side& other = hands[isLeftHand ? 1 : 0];
    // Counted before this sample is queued, so the comparison of the two hands rests on earlier
    // samples.
    const int validLeft = CountTrue(hands[0].lastLandmarksStatLong);
    const int validRight = CountTrue(hands[1].lastLandmarksStatLong);
    const float resetRate = AvatarFingers::GetMaxDegreesDeltaForReset(handDownSpeedMultiplier, timeDeltaBetweenMessages);

    bool sampleValid = false;
    bool result = false;
    if (values.size() < static_cast<std::size_t>(kHandValueCount)) {
        MarkHandLandmarkTrackingGap(isLeftHand);
        s.consecutiveValidFrames = 0;
        companion->ResetHandRotationStability(isLeftHand);
        // The reset waits until the short history holds no valid sample. With resetDelayFrames at
        // 3 and three valid flags queued, three missing samples push them out and the fourth
        // starts the reset, unless immediateReset is set.
        if (immediateReset || CountTrue(s.lastLandmarksStat) == 0) {
            companion->ExtrapolateOrResetRotation(isLeftHand, HumanBodyBonesRotationTable, {}, true, resetRate);
            s.lastLandmarksStatLong.Clear();
        }
    } else {
        const int n = numKeepHandLandmarksHistory < 1 ? 1 : numKeepHandLandmarksHistory;
        const float invN = 1.0f / static_cast<float>(n);
        bool complete = true;
        for (int i = 0; i < kN; ++i) {
            const float x = values[static_cast<std::size_t>(3 * i)];
            const float y = values[static_cast<std::size_t>(3 * i + 1)];
            const float z = values[static_cast<std::size_t>(3 * i + 2)];
            s.rawLandmarks[static_cast<std::size_t>(i)] = {x, y, z};
            // The range tests alone would let NaN through, since its comparisons are false; the
            // isfinite calls catch it before it enters a window.
            if (x < 0.0f || x > 1.0f || y < 0.0f || y > 1.0f || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
                complete = false;
                break;
            }
            // Converts image coordinates to the solver's axes: x is flipped when mirrored, so 0.25
            // becomes 0.75, y is negated and scaled, and z is negated.
            const Vector3 value(mirrorEnabled ? 1.0f - x : x, -y * yScale, -z);
            s.landmarks[static_cast<std::size_t>(i)] =
                AverageLandmark(s.landmarks[static_cast<std::size_t>(i)], &s.landmarkHistory[static_cast<std::size_t>(i)], value, n, invN);
        }

        // A second copy of the other hand: nearly the same image points, and the hand with fewer valid
        // samples of late. It is still solved, but queued as invalid.
        float distance = 0.0f;
        for (int i = 0; i < kN; ++i) {
            distance += Mathf::Abs(s.landmarks[static_cast<std::size_t>(i)].x - other.landmarks[static_cast<std::size_t>(i)].x) +
                        Mathf::Abs(s.landmarks[static_cast<std::size_t>(i)].y - other.landmarks[static_cast<std::size_t>(i)].y);
        }
        // The sum runs over 42 coordinate differences, so 1.5 means about 0.036 each on average.
        // Equal valid counts mark neither hand, since there is then no ground for choosing one.
        const bool ghost = validLeft != validRight && distance < 1.5f &&
                           (isLeftHand ? validLeft < validRight : validRight < validLeft);

        if (!complete) {
            s.consecutiveValidFrames = 0;
            MarkHandLandmarkTrackingGap(isLeftHand);
            companion->ResetHandRotationStability(isLeftHand);
        } else {
            s.consecutiveValidFrames += 1;
            sampleValid = !ghost;
            // With a delay of 3, the third complete sample in a row is the first to be solved.
            // Earlier ones still fill the averaging windows.
            if (s.consecutiveValidFrames >= activateDelayFrames) {
                // Taken before the continuity step changes the stable state, so a sample rejected
                // further down can be undone.
                CaptureSnapshot(s);
                const Info correction = PrepareHandLandmarksForAlignment(*this, s, s.landmarks);
                // A correction means the input disagreed with the stable hand; clearing the
                // windows lets the next average start from fresh samples instead of a blend of
                // both.
                if (correction.Applied) ClearWindows(s);
                if (companion->IsDetectedFingersInvalid(s.stableHandLandmarks, isLeftHand)) {
                    // Restoring must come before MarkHandLandmarkTrackingGap, which invalidates
                    // the snapshot and would turn the restore into a no-op.
                    RestoreSnapshot(s);
                    MarkHandLandmarkTrackingGap(isLeftHand);
                    ClearWindows(s);
                    s.consecutiveValidFrames = 0;
                    companion->ResetHandRotationStability(isLeftHand);
                    if (CountTrue(s.lastLandmarksStat) == 0) {
                        // Flagging the bones makes the call below skip extrapolation and go
                        // straight to the reset.
                        companion->SetBoneNeedsReset(isLeftHand, true);
                        companion->ExtrapolateOrResetRotation(isLeftHand, HumanBodyBonesRotationTable, {}, true, resetRate);
                    }
                } else {
                    _dynamicStretchFactor = ComputeStretchedLandmarks(s.stableHandLandmarks, maxStretchFactor, stretchedLandmarks);
                    s.stretchedLandmarks = stretchedLandmarks;
                    companion->Align(poseLandmarks, s.stretchedLandmarks, isLeftHand, offset, mirrorEnabled, XY(lipPos),
                                     XY(eyeLeftPos), XY(eyeRightPos), isEyeBonesExist, HumanBodyBonesRotationTable);
                    const float now = engine::Time::realtimeSinceStartup();
                    if (companion->WasHandRotationHeld(isLeftHand)) {
                        // A held hand means this sample was not trusted, so the stable landmarks
                        // and recovery state go back to their earlier values and the fallback
                        // shape is not replaced. The pose in the table is still saved for later
                        // extrapolation.
                        RestoreSnapshot(s);
                        companion->SaveRotation(isLeftHand, HumanBodyBonesRotationTable, now);
                        ClearWindows(s);
                    } else {
                        s.landmarkSnapshot.Valid = false;
                        companion->SaveRotation(isLeftHand, HumanBodyBonesRotationTable, now);
                        // Only an accepted solve supplies the shape that the pose-wrist fallback
                        // will carry.
                        s.fallbackHandLandmarks = s.stretchedLandmarks;
                        s.hasUsableHandLandmarks = true;
                    }
                    result = true;
                }
            }
        }
    }

    // Queued at the end so the tests above saw earlier samples only. A ghost hand enters as
    // invalid here even if it was solved.
    PushTrimmed(s.lastLandmarksStat, sampleValid, resetDelayFrames);
    PushTrimmed(s.lastLandmarksStatLong, sampleValid, numFilterFramesLong);
    return result;
}

bool AvatarBody2::TryApplyPoseWristFallback(bool isLeftHand) {
    Side& s = hands[isLeftHand ? 0 : 1];
    const int offset = isLeftHand ? 0 : 1;
    // Done on every call, so when the hand returns its palm frame is judged by the reacquired jump
    // limit.
    MarkHandLandmarkTrackingGap(isLeftHand);
    const float now = engine::Time::realtimeSinceStartup();

    if (s.fallbackState != HandFallbackState::Grace) {
        // Grace begins on the first empty sample after a tracked one. Its start time is not
        // renewed on later calls, so the period cannot be prolonged by further empty samples.
        if (s.fallbackState == HandFallbackState::Tracked && enablePoseWristHandFallback && _hasPoseForHandFallback) {
            s.fallbackStartedAt = now;
            s.fallbackState = HandFallbackState::Grace;
            // Zeroing the count makes a returning hand pass the activation delay again.
            s.consecutiveValidFrames = 0;
            ClearWindows(s);
        } else {
            SetHandFallbackLost(isLeftHand);
            return false;
        }
    }

    AvatarFingers* companion = alignFingers.get();
    // The minimum of 0.05 s also keeps the division by grace below from dividing by zero.
    const float grace = Mathf::Max(poseWristHandFallbackSeconds, 0.05f);
    const float elapsed = now - s.fallbackStartedAt;
    const Vector3 wrist = poseLandmarks[static_cast<std::size_t>(6 + offset)];
    const Vector3 elbow = poseLandmarks[static_cast<std::size_t>(4 + offset)];
    const Vector3 shoulders = poseLandmarks[3] - poseLandmarks[2];
    // Checked anew on each call, so a pose that goes missing, a collapsed arm or an expired period
    // ends the grace at once. The length tests reject shoulders or a forearm too short to give a
    // direction.
    const bool usable = enablePoseWristHandFallback && _hasPoseForHandFallback && companion != nullptr &&
                        s.fallbackStartedAt >= 0.0f && elapsed <= grace && s.hasUsableHandLandmarks && wrist.isFinite() &&
                        elbow.isFinite() && shoulders.isFinite() && shoulders.sqrMagnitude() >= 1e-6f &&
                        (elbow - wrist).sqrMagnitude() >= 1e-6f && AllFinite(s.fallbackHandLandmarks);
    if (!usable) {
        SetHandFallbackLost(isLeftHand);
        return false;
    }

    // The stored shape is moved in place by the difference to the current wrist, so repeated calls
    // follow the wrist without adding up error from earlier shifts.
    const Vector3 shift = wrist - s.fallbackHandLandmarks[0];
    for (Vector3& p : s.fallbackHandLandmarks) p += shift;
    companion->AlignArms(poseLandmarks, s.fallbackHandLandmarks, isLeftHand, offset, mirrorEnabled, XY(lipPos), XY(eyeLeftPos),
                         XY(eyeRightPos), isEyeBonesExist, HumanBodyBonesRotationTable, false);

    const engine::HumanBodyBones handBone = companion->HandBone(isLeftHand);
    const Quaternion* handEntry = HumanBodyBonesRotationTable.Find(handBone);
    if (handEntry == nullptr || !handEntry->isFinite()) {
        SetHandFallbackLost(isLeftHand);
        return false;
    }
    const float t = Mathf::Clamp01(elapsed / grace);
    // Captured once per grace period. Blending from this fixed start makes progress depend on
    // elapsed time alone: 0.2 s into a 0.5 s grace gives t = 0.4.
    if (!s.hasPoseWristFallbackStartRotation) {
        s.poseWristFallbackStartRotation = *handEntry;
        s.hasPoseWristFallbackStartRotation = true;
    }
    HumanBodyBonesRotationTable.Set(handBone, Quaternion::Slerp(s.poseWristFallbackStartRotation, Quaternion::identity(), t));
    const engine::HumanBodyBones lowerBone = companion->LowerArmBone(isLeftHand);
    if (const Quaternion* lowerEntry = HumanBodyBonesRotationTable.Find(lowerBone); lowerEntry != nullptr && lowerEntry->isFinite()) {
        // The forearm blends from its current entry rather than a stored start, so it keeps
        // following the pose while its rotation fades towards rest.
        HumanBodyBonesRotationTable.Set(lowerBone, Quaternion::Slerp(*lowerEntry, companion->ForearmRestRotation(isLeftHand), t));
    }
    // Saving the blended pose lets later extrapolation continue from what was shown during the
    // grace period instead of from the last tracked hand.
    companion->SaveRotation(isLeftHand, HumanBodyBonesRotationTable, now);
    return true;
}
