#pragma once
// One hand's choice between the tracked hand and the body solver's wrist, frame by frame: the core of
// the full-body hand late pass, apart from the scene. The pass owns one per side and hands in, each
// frame, the time, the policy and an access to the side's hand bone and finger driver.
//
// Policies:
// - direct (input trusted fully, no transition settings, or fingers not taken from the puppet): every
//   frame with a tracked packet solves it (stale packets again); a failed solve counts as a lost frame.
//   Nothing is written to a lost side.
// - transitional: a fresh packet gives a candidate that is accepted; a stale frame within `hold` after the
//   last accepted packet re-applies the accepted hand and fingers. A lost side holds the output frozen at
//   its first lost frame for `hold` seconds, then fades to the body solver's wrist over `fade` seconds,
//   then shows that wrist. A side coming back from a loss blends from its last output to the tracked
//   wrist over `fade` seconds; when the target crosses the start's quaternion hemisphere the blend
//   restarts once from the current output (a second crossing only re-anchors). The first accepted
//   packet after a reset, and every packet while on the tracked hand, snap.
// - after the wrist is chosen, the confidence blend (when it applies and the confidence is below 0.999)
//   pulls the wrist toward this frame's body wrist and the fingers toward the relaxed pose by the
//   confidence. Fingers are never blended by hold, fade or recovery.
// Negative hold or fade count as 0; fade 0 switches at once. Nothing allocates. Main thread only.
#include <cstdint>
#include <limits>
#include <span>

#include "diagnostics/hand_stability_diagnostics.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace Orvat {

// One side's hand packet: the landmarks as (x, -y * H / W, z) of the filtered normalised landmarks
// (always given by the tracking solution, also when not valid: then the side's last ones); raw landmarks
// empty when none are submitted. The spans must stay valid until the next packet of that side.
struct HandInput {
    bool valid = false;
    std::span<const engine::Vector3> landmarks;
    std::span<const engine::Vector3> rawLandmarks;
    std::uint64_t packetTimestamp = 0;  // the solution's hand packet sequence number; diagnostics only
    std::int64_t lossGeneration = 0;    // count of packets in which this side was missing
    bool metricDepth = false;           // metric landmarks: no depth stretch
};

// What the transition reads from and writes to one side of the rig.
class HandPoseAccess {
public:
    virtual ~HandPoseAccess() = default;
    virtual bool HasHandBone() const = 0;
    // The hand bone's local rotation; identity without the bone.
    virtual engine::Quaternion HandLocal() const = 0;
    // Nothing without the bone.
    virtual void SetHandLocal(engine::Quaternion rotation) = 0;
    // Solves and accepts the landmarks (hand and finger bones written); false when no candidate results.
    virtual bool Solve(const HandInput& input, FingerSolveMetadata& record) = 0;
    // A standard candidate from the landmarks; false when none results.
    virtual bool CalculateCandidate(const HandInput& input, FingerSolveMetadata& record) = 0;
    // Accepts the last candidate, writing the hand and finger bones.
    virtual bool AcceptCandidate() = 0;
    virtual bool ReapplyLastAccepted() = 0;
    virtual void BlendFingersTowardRelaxed(float mpWeight) = 0;
};

// Where a side ended its last decision.
enum class HandTrackState { Body = 0, Tracked = 1, Hold = 2, Fade = 3 };
const char* HandTrackStateName(HandTrackState state);

class HandSideTransition {
public:
    static constexpr float RecoveryBranchDotEpsilon = 1e-6f;
    static constexpr int LandmarkCount = 21;
    static constexpr float NegativeInfinity = -std::numeric_limits<float>::infinity();

    struct Policy {
        bool direct = true;
        float holdSeconds = 0.25f;  // negative counts as 0
        float fadeSeconds = 0.25f;  // negative counts as 0
    };
    struct Confidence {
        bool applies = false;  // the blend is on (enhanced full-body mode, not upper body)
        float weight = 1.0f;   // the side's confidence
    };

    // ---- state (read by the pass's other wrist paths and by tests) ----
    HandInput input;
    std::int64_t submitSerial = 0;
    std::int64_t lastSolvedSubmitSerial = 0;
    std::int64_t lastAcceptedSubmitSerial = 0;
    std::int64_t solveSerial = 0;
    float submittedAt = 0.0f, previousSubmittedAt = 0.0f;
    float lastValidAt = NegativeInfinity;
    float recoveryStartedAt = 0.0f;
    bool hasValidPose = false;
    bool wasValid = false;
    bool recovering = false;
    bool hasRecoveryTargetReference = false;
    bool recoveryRebaseUsed = false;
    int recoveryAnchorTargetSide = 0;
    engine::Quaternion recoveryTargetReference{0.0f, 0.0f, 0.0f, 0.0f};
    bool dropoutPoseReady = false;
    engine::Quaternion lastOutputPose, dropoutPose, recoveryFromPose, mpTargetPose, fallbackPose;
    engine::Quaternion confWristFallback;
    bool confWristFallbackValid = false;
    HandTrackState state = HandTrackState::Body;

    // Stores a packet at `now`; returns the new submit serial.
    std::int64_t Submit(const HandInput& packet, float now);
    // The stored packet is forgotten, the current serial counts as solved, both submit times are 0.
    void ForgetInput();
    // Clears the loss and recovery flags and times; serials, poses and the stored packet's serial stay.
    void ResetTransition();

    // The standard per-frame decision.
    void Decide(HandPoseAccess& hand, const Policy& policy, const Confidence& confidence, float now,
                FingerSolveMetadata& record);

    // Building blocks shared with the pass's other wrist paths.
    bool HasInput() const { return input.valid && input.landmarks.size() >= LandmarkCount; }
    bool Fresh() const { return submitSerial != lastSolvedSubmitSerial; }
    // Hold, fade or body wrist of a lost side (nothing before the first valid pose since the last reset).
    void InvalidTransition(HandPoseAccess& hand, const Policy& policy, float now);
    // Clears the flags of a lost side.
    void ClearTrackedFlags();
    void ClearBranchTracking() {
        hasRecoveryTargetReference = false;
        recoveryRebaseUsed = false;
    }
    void BeginBranchTracking();
    void CheckBranch(float now);
    // The recovery blend of this frame onto the hand bone (nothing when not recovering).
    void ApplyRecovery(HandPoseAccess& hand, const Policy& policy, float now);
    void ApplyConfidenceBlend(HandPoseAccess& hand, const Confidence& confidence);

private:
    void Lose(HandPoseAccess& hand, const Policy& policy, float now);
};

}  // namespace Orvat
