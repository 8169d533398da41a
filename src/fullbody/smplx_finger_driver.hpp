#pragma once
// Finger driver of the full-body puppet: turns the 21 landmarks of one hand into local rotations of the
// hand bone and the 15 finger bones and writes them to the puppet's humanoid rig when the hand late
// pass decides so. A plain object: the full-body tracking solution makes one for the puppet, keeps it
// when Ready() and otherwise drops it and tries again on the next frame.
//
// Landmarks come as the late pass submits them (image units of the frame width, y up). A candidate:
//   1. axis flip into the avatar's frame: (-x, y, -z);
//   2. palm check: n = (W17 - W0) x (W5 - W0) must be finite with |n|^2 > 1e-10, else no candidate;
//   3. depth stretch (DepthStretch): the tracker's depth is compressed, so each finger joint's offset
//      from its finger root along the unit palm normal is scaled by s = 1 + (cap - 1) |n . z|, cap 2
//      (1 with metricDepth); landmarks 0, 1, 5, 9, 13, 17 are copied unchanged;
//   4. the landmark solver (Orvat::AvatarFingers) solves wrist and fingers against the lower arm's
//      world rotation into the candidate table (standard mode: SetHandInput, then AlignHands; a hand
//      it cannot solve keeps the table's previous entries).
// AcceptCandidate copies the candidate (or the reversed-palm alternate) of one side into the accepted
// table and onto the rig; ReapplyLastAccepted* write the accepted pose again; ApplyRelaxedFingers and
// BlendFingersTowardRelaxed use the relaxed pose, pure curls about z from RelaxedCurlZ (left +z,
// right -z).
//
// The stretched landmarks are kept per side, so the solver's reference to them (it keeps one between
// SetHandInput and AlignHands) and the finger-only paths always read the side's own hand.
// No errors are raised or logged: short landmarks, a degenerate palm or a missing lower arm give false.
// The forearm roll from the finger span is switched off (enableForearmRollFromSpan). Main thread only;
// nothing allocates after construction.
#include <array>
#include <span>

#include "diagnostics/hand_stability_diagnostics.hpp"
#include "halfbody/tracked_rig_tables.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace Orvat {

class AvatarFingers;

class SmplxFingerDriver {
public:
    static constexpr int LandmarkCount = 21;
    static constexpr float maxRollStepPerSolveDeg = 15.0f;
    static constexpr bool enableForearmRollFromSpan = false;
    static constexpr const char* FingerNames[5] = {"Thumb", "Index", "Middle", "Ring", "Little"};
    static constexpr const char* PartNames[3] = {"Proximal", "Intermediate", "Distal"};

    struct RelaxedCurl {
        const char* part;
        float z;  // degrees
    };
    static constexpr std::array<RelaxedCurl, 15> RelaxedCurlZ{{
        {"ThumbProximal", 5.9f},   {"ThumbIntermediate", 0.4f},   {"ThumbDistal", 1.1f},
        {"IndexProximal", 0.1f},   {"IndexIntermediate", 24.1f},  {"IndexDistal", 8.7f},
        {"MiddleProximal", 6.4f},  {"MiddleIntermediate", 32.9f}, {"MiddleDistal", 15.6f},
        {"RingProximal", 12.2f},   {"RingIntermediate", 34.5f},   {"RingDistal", 15.1f},
        {"LittleProximal", 15.9f}, {"LittleIntermediate", 19.7f}, {"LittleDistal", 11.2f},
    }};

    float maxForearmTwistDegrees = 90.0f;
    float maxStretchFactor = 2.0f;

    // Binds to the avatar's humanoid rig and its landmark solver (added when the avatar has none).
    explicit SmplxFingerDriver(engine::GameObject* avatar);
    SmplxFingerDriver(const SmplxFingerDriver&) = delete;
    SmplxFingerDriver& operator=(const SmplxFingerDriver&) = delete;

    // The solver found the rig's finger bones and at least one bone is driven; fixed at construction.
    bool Ready() const { return _ready; }

    // ---- candidates ----
    // A standard candidate, accepted at once; false when no candidate results.
    bool Solve(bool isLeftHand, std::span<const engine::Vector3> landmarks, FingerSolveMetadata& diagnosticMetadata,
               bool metricDepth);
    bool CalculateCandidateInternal(bool isLeftHand, std::span<const engine::Vector3> landmarks,
                                    FingerSolveMetadata& diagnosticMetadata, bool calculateAlternate,
                                    bool fingersOnlyFromSmplxHand, bool metricDepth,
                                    engine::Quaternion& handLocalTarget, engine::Quaternion& alternateHandLocalTarget);
    bool CalculateCandidate(bool isLeftHand, std::span<const engine::Vector3> landmarks,
                            FingerSolveMetadata& diagnosticMetadata, engine::Quaternion& handLocalTarget,
                            bool metricDepth);
    bool CalculateFingerOnlyCandidate(bool isLeftHand, std::span<const engine::Vector3> landmarks,
                                      FingerSolveMetadata& diagnosticMetadata, engine::Quaternion& handLocalTarget,
                                      bool metricDepth);

    // ---- accepting and writing ----
    // Candidate 1 is the alternate (needs the side's alternate-ready flag, else false and nothing
    // written); any other index the candidate table.
    bool AcceptCandidate(bool isLeftHand, int candidateIndex);
    bool AcceptCandidate(bool isLeftHand) { return AcceptCandidate(isLeftHand, 0); }
    // The side's accepted rotations onto the rig (the second form skips the hand bone); false, writing
    // nothing, when the side has no accepted pose.
    bool ReapplyLastAccepted(bool isLeftHand);
    bool ReapplyLastAcceptedFingers(bool isLeftHand);
    void ApplyRelaxedFingers(bool isLeftHand);
    void ApplyRelaxedFingers();
    // Every driven finger bone of the side := slerp(relaxed, current, clamp(mpWeight, 0, 1)); nothing
    // when mpWeight >= 0.999.
    void BlendFingersTowardRelaxed(bool isLeftHand, float mpWeight);
    // Paths of the palm-frame wrist resolver: fingers relative to the hand bone's current world rotation
    // from the side's last stretched landmarks, accepted and written; the second only copies and writes.
    bool ApplyFingersFromCurrentHand(bool isLeftHand);
    bool AcceptFingerOnlyCandidate(bool isLeftHand);

    // ---- forearm roll (switched off) ----
    void ClearForearmRoll();
    void ApplyForearmRoll(bool isLeftHand, float weight) {}

    // ---- queries and diagnostics ----
    bool TryGetCandidateRotation(engine::HumanBodyBones bone, engine::Quaternion& rotation) const;
    bool HasAcceptedPose(bool isLeftHand) const { return _hasAcceptedPose[Side(isLeftHand)]; }
    bool TryGetAcceptedRotation(engine::HumanBodyBones bone, engine::Quaternion& rotation) const {
        return _acceptedRotations.TryGetValue(bone, rotation);
    }
    bool TryGetRelaxedRotation(engine::HumanBodyBones bone, engine::Quaternion& rotation) const {
        return _relaxedFingerRotations.TryGetValue(bone, rotation);
    }
    std::span<const engine::HumanBodyBones> Driven() const {
        return {_driven.data(), static_cast<std::size_t>(_drivenCount)};
    }
    // The side's last prepared landmarks (flipped and stretched).
    std::span<const engine::Vector3> Stretched(bool isLeftHand) const { return _stretched[Side(isLeftHand)]; }
    AvatarFingers* Fingers() const { return _fingers.get(); }
    void CaptureCalculatedCandidate(bool isLeftHand, FingerSolveMetadata& metadata, bool accepted, int selectedBranch);

    // ---- small functions ----
    // The bone's enumerator name begins with "Left" (left) or "Right".
    static bool IsSide(engine::HumanBodyBones bone, bool left);
    static bool IsHandBone(engine::HumanBodyBones bone) {
        return bone == engine::HumanBodyBones::LeftHand || bone == engine::HumanBodyBones::RightHand;
    }
    static bool IsFinite(engine::Vector3 v) { return v.isFinite(); }
    // Root landmark of a finger landmark: 1, 5, 9, 13 or 17; 0 for the wrist and outside 1..20.
    static int GetFingerRoot(int landmark);
    // Unit normal of (b - a) x (c - a); zero when that cross product is 1e-5 long or shorter.
    static engine::Vector3 TriangleNormal(engine::Vector3 a, engine::Vector3 b, engine::Vector3 c);
    // The depth stretch of 21 landmarks (nothing written when the source is shorter).
    static void DepthStretch(std::span<const engine::Vector3> source, std::span<engine::Vector3> destination,
                             float cap);

private:
    static std::size_t Side(bool isLeftHand) { return isLeftHand ? 0 : 1; }
    void SetLocal(engine::HumanBodyBones bone, engine::Quaternion rotation) const;
    // Copies the side's candidate (or alternate) entries of the driven bones to the accepted table and
    // the rig; fingersOnly skips the hand bones.
    void AcceptFrom(bool isLeftHand, const ::Tolvane::BoneRotationTable& source, bool fingersOnly);

    engine::Ref<engine::Animator> _animator;
    engine::Ref<AvatarFingers> _fingers;
    bool _ready = false;

    ::Tolvane::BoneRotationTable _rotations, _alternateRotations, _acceptedRotations, _relaxedFingerRotations;
    std::array<engine::HumanBodyBones, 32> _driven{};
    int _drivenCount = 0;
    // Handed to the solver at binding; the driver never reads them.
    ::Tolvane::BoneNameTable _nameTable;
    ::Tolvane::BonePositionTable _positionTable;

    std::array<engine::Vector3, LandmarkCount> _world{};
    std::array<std::array<engine::Vector3, LandmarkCount>, 2> _stretched{};

    std::array<bool, 2> _hasAcceptedPose{};
    std::array<engine::Quaternion, 2> _candidateForearmWorld{}, _candidateHandLocal{}, _candidateAlternateHandLocal{};
    std::array<engine::Vector3, 2> _candidatePalmNormal{};
    std::array<float, 2> _candidatePalmDot{}, _candidateDynamicStretch{}, _candidateStretchCap{};
    std::array<bool, 2> _candidateDiagnosticReady{}, _candidateAlternateReady{};
    std::array<std::array<engine::Quaternion, 16>, 2> _diagnosticTargets{}, _diagnosticAlternateTargets{};

    std::array<engine::Vector3, 2> _forearmAxisLocal{}, _bindSpanPerpLocal{};
    std::array<bool, 2> _forearmRollReady{};
    std::array<float, 2> _candidateRollDeg{}, _acceptedRollDeg{}, _prevSolveRollDeg{};
    std::array<bool, 2> _candidateRollValid{}, _hasAcceptedRoll{}, _hasPrevSolveRoll{};
};

}  // namespace Orvat
