/*
 * Decides frame by frame whether one hand shows its tracked pose or the body solver's, and eases
 * the wrist between the two. Submit stores a packet under a new serial; Decide then solves it, or
 * reuses the last accepted pose, and applies recovery before the confidence blend. Failed or
 * missing input goes through Lose, which holds and fades the wrist unless the policy is direct.
 * Both easings start from lastOutputPose, the wrist last shown. Decide has to run after the body
 * solver has written the wrist, since it reads that rotation as the fallback.
 */
#include "fullbody/hand_side_transition.hpp"

#include <algorithm>
#include <cmath>

namespace Orvat {

using engine::Quaternion;

const char* HandTrackStateName(HandTrackState state) {
    switch (state) {
        case HandTrackState::Tracked: return "tracked";
        case HandTrackState::Hold: return "hold";
        case HandTrackState::Fade: return "fade";
        case HandTrackState::Body: break;
    }
    return "body";
}

std::int64_t HandSideTransition::Submit(const HandInput& packet, float now) {
    input = packet;
    previousSubmittedAt = submittedAt;
    submittedAt = now;
    return ++submitSerial;
}

void HandSideTransition::ForgetInput() {
    input = HandInput{};
    // Marks the current serial as solved. The serial itself keeps counting and the last valid pose
    // survives, so a hold or fade can still run its course.
    lastSolvedSubmitSerial = submitSerial;
    submittedAt = 0.0f;
    previousSubmittedAt = 0.0f;
}

void HandSideTransition::ResetTransition() {
    input = HandInput{};
    hasValidPose = false;
    wasValid = false;
    recovering = false;
    ClearBranchTracking();
    dropoutPoseReady = false;
    submittedAt = 0.0f;
    previousSubmittedAt = 0.0f;
    lastValidAt = NegativeInfinity;
    state = HandTrackState::Body;
}

// Leaves hasValidPose and lastValidAt alone: later lost frames need them for the hold and fade,
// and a valid pose with wasValid false is what makes the next accepted solve ease in.
void HandSideTransition::ClearTrackedFlags() {
    wasValid = false;
    recovering = false;
    ClearBranchTracking();
}

void HandSideTransition::Lose(HandPoseAccess& hand, const Policy& policy, float now) {
    if (!policy.direct) InvalidTransition(hand, policy, now);
    else state = HandTrackState::Body;
    ClearTrackedFlags();
}

void HandSideTransition::InvalidTransition(HandPoseAccess& hand, const Policy& policy, float now) {
    if (!hasValidPose) {
        state = HandTrackState::Body;
        return;
    }
    fallbackPose = hand.HandLocal();
    // Latched on the first lost frame only. lastOutputPose is rewritten below on each lost frame,
    // so without the latch the fade would start again from its own result.
    if (!dropoutPoseReady) {
        dropoutPose = lastOutputPose;
        dropoutPoseReady = true;
    }
    const float age = std::max(now - lastValidAt, 0.0f);
    const float hold = std::max(policy.holdSeconds, 0.0f);
    const float fade = std::max(policy.fadeSeconds, 0.0f);
    if (age <= hold) {
        hand.SetHandLocal(dropoutPose);
        state = HandTrackState::Hold;
    } else if (fade > 0.0f && age < hold + fade) {
        // With hold and fade both 0.25 s, an age of 0.35 s gives a weight of 0.4 towards the body
        // wrist, which is read anew each frame.
        hand.SetHandLocal(Quaternion::Slerp(dropoutPose, fallbackPose, (age - hold) / fade));
        state = HandTrackState::Fade;
    } else {
        hand.SetHandLocal(fallbackPose);
        state = HandTrackState::Body;
    }
    lastOutputPose = hand.HandLocal();
}

void HandSideTransition::BeginBranchTracking() {
    Quaternion target = mpTargetPose;
    // A quaternion and its negative are the same rotation. Taking the one on the start pose's side
    // makes the anchor side 1.
    if (Quaternion::Dot(target, recoveryFromPose) < 0.0f) target = -target;
    recoveryTargetReference = target;
    recoveryAnchorTargetSide = Quaternion::Dot(recoveryFromPose, target) < 0.0f ? -1 : 1;
    hasRecoveryTargetReference = true;
}

void HandSideTransition::CheckBranch(float now) {
    if (!hasRecoveryTargetReference) {
        BeginBranchTracking();
        return;
    }
    Quaternion target = mpTargetPose;
    // Keeping the sign continuous with the previous target means the dot product below changes
    // sign only when the target really passes 180 degrees from the start. At 170 degrees it is cos
    // 85 = 0.087, at 190 degrees -0.087.
    if (Quaternion::Dot(target, recoveryTargetReference) < 0.0f) target = -target;
    const float f = Quaternion::Dot(target, recoveryFromPose);
    const int side = f < 0.0f ? -1 : 1;
    if (std::fabs(f) > RecoveryBranchDotEpsilon && side != recoveryAnchorTargetSide) {
        // The restart is used once; a further crossing only moves the anchor, so a target wavering
        // around 180 degrees cannot keep resetting the clock.
        if (recoveryRebaseUsed) {
            recoveryAnchorTargetSide = side;
        } else {
            // The shortest arc from the start would flip to the other way round: start again from here.
            recoveryFromPose = lastOutputPose;
            recoveryStartedAt = now;
            recoveryRebaseUsed = true;
            BeginBranchTracking();
            return;
        }
    }
    recoveryTargetReference = target;
}

void HandSideTransition::ApplyRecovery(HandPoseAccess& hand, const Policy& policy, float now) {
    if (!recovering) return;
    CheckBranch(now);
    const float fade = std::max(policy.fadeSeconds, 0.0f);
    const float weight = fade <= 0.0f ? 1.0f : std::clamp((now - recoveryStartedAt) / fade, 0.0f, 1.0f);
    // Aims at the current target, not the one seen at the start, so the wrist meets the tracked
    // pose exactly when the weight reaches 1.
    hand.SetHandLocal(Quaternion::Slerp(recoveryFromPose, mpTargetPose, weight));
    if (weight >= 1.0f) {
        recovering = false;
        ClearBranchTracking();
    }
}

void HandSideTransition::ApplyConfidenceBlend(HandPoseAccess& hand, const Confidence& confidence) {
    if (!confidence.applies) return;
    const float w = confidence.weight;
    if (w >= 0.999f) return;
    if (confWristFallbackValid && hand.HasHandBone())
        hand.SetHandLocal(Quaternion::Slerp(confWristFallback, hand.HandLocal(), w));
    hand.BlendFingersTowardRelaxed(w);
}

void HandSideTransition::Decide(HandPoseAccess& hand, const Policy& policy, const Confidence& confidence, float now,
                                FingerSolveMetadata& record) {
    // Must be read before a solve or reapply overwrites the bone; the confidence blend mixes back
    // towards it.
    confWristFallback = hand.HandLocal();
    confWristFallbackValid = hand.HasHandBone();
    const float hold = policy.direct ? 0.0f : std::max(policy.holdSeconds, 0.0f);
    const bool fresh = Fresh();
    // An already solved packet stays usable up to the hold time, but only if it was the one
    // accepted. After a failed packet the serials differ and the hand is lost at once.
    const bool processed = HasInput() && (fresh || policy.direct ||
                                          (submitSerial == lastAcceptedSubmitSerial && now - lastValidAt <= hold));
    if (!processed) {
        Lose(hand, policy, now);
        return;
    }
    const std::int64_t serial = submitSerial;
    if (policy.direct) {
        // A failed solve is a lost frame: nothing accepted, no valid time, pose or target.
        lastSolvedSubmitSerial = serial;
        if (!hand.Solve(input, record)) {
            Lose(hand, policy, now);
            return;
        }
        lastAcceptedSubmitSerial = serial;
        mpTargetPose = hand.HandLocal();
        lastOutputPose = mpTargetPose;
        lastValidAt = now;
        hasValidPose = true;
        wasValid = true;
        recovering = false;
        ClearBranchTracking();
        dropoutPoseReady = false;
        state = HandTrackState::Tracked;
        return;
    }

    if (!fresh && hasValidPose) {
        hand.ReapplyLastAccepted();
        // Starts from the unblended target, so recovery and confidence are not applied on top of
        // their own earlier output.
        hand.SetHandLocal(mpTargetPose);
    } else {
        bool snap = true;
        if (!hasValidPose) {
            lastOutputPose = hand.HandLocal();
        } else {
            // The first pose and unbroken tracking are taken directly; only a return after a loss
            // eases in.
            snap = wasValid;
        }
        const bool candidate = hand.CalculateCandidate(input, record);
        lastSolvedSubmitSerial = serial;
        if (!candidate) {
            Lose(hand, policy, now);
            return;
        }
        if (!snap) recoveryFromPose = lastOutputPose;
        if (!hand.AcceptCandidate()) {
            Lose(hand, policy, now);
            return;
        }
        lastAcceptedSubmitSerial = serial;
        mpTargetPose = hand.HandLocal();
        lastValidAt = now;
        if (!snap) {
            ClearBranchTracking();
            recoveryStartedAt = now;
            recovering = true;
            // The weight is 0 on this frame, so the wrist starts where it was last shown. Later
            // packets during the recovery take the snap path with recovering still set, which
            // moves the target without restarting the fade.
            BeginBranchTracking();
        } else if (!recovering) {
            ClearBranchTracking();
        }
    }

    hasValidPose = true;
    ApplyRecovery(hand, policy, now);
    ApplyConfidenceBlend(hand, confidence);
    lastOutputPose = hand.HandLocal();
    wasValid = true;
    dropoutPoseReady = false;
    state = HandTrackState::Tracked;
}

}  // namespace Orvat
