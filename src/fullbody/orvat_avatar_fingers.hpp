#pragma once
// Landmark hand and finger solver of the full-body puppet: turns the 21 landmarks of one hand into the
// local rotation of that hand's wrist bone (relative to the lower arm) and of its 15 finger bones. It
// never moves a bone: every result goes into a rotation table the caller owns and passes in. The
// finger driver (SmplxFingerDriver) gets or adds it on the puppet, binds it once (SetFingers) and then
// calls, per hand and solve, either SetHandInput + WasHandRotationHeld + AlignHands, or
// CalculateHandAndFingerCandidate (measured and reversed palm normal), or CalculateFingersFromHandFrame.
//
// Inputs: the landmarks are in the same world frame as the forearm rotation passed (the driver flips
// and stretches them); the forearm rotation is the side's lower-arm world rotation.
//
// Wrist solve: the model palm normal (index x middle knuckle offsets of the bound rig) is turned onto
// the measured one (wrist-to-index x wrist-to-middle, in the forearm frame), then about it so the index
// directions agree. Stability (enableHandRotationStability): the twist about the forearm axis is
// limited to maxHandTwistDegrees; a palm normal that jumps (dot below minPalmNormalContinuity) together
// with a wrist step above maxRotationStepDegrees returns the last accepted rotation (WasHandRotationHeld)
// unless it confirms the previous rejected normal (dot at least minSpikeCandidateContinuity). The state
// is per side and shared by every wrist solve of that side, whichever palm branch it uses.
//
// Finger solve: per joint, a flexion about the hinge (bind direction x +y), then the remaining turn;
// with enableDistalAngleCorrection the middle and end joints of index to little are instead a turn by
// the measured joint angle about local z (positive on the left hand, negative on the right).
//
// SetHandInput keeps a reference to the caller's landmark array (not a copy) for the next AlignHands of
// that side: the two run back to back, so the array must not change in between.
//
// Short landmarks (fewer than 21), no bound rig or a side without its local coordinate table: the solve
// returns false (or does nothing) and writes nothing. Degenerate vectors give identity rotations, never
// NaN. Main thread only; the solves do not allocate (bone ids are resolved at binding).
#include <array>
#include <span>
#include <string>

#include "halfbody/tracked_rig_tables.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace Orvat {

class AvatarFingers : public engine::Component {
public:
    static constexpr int LandmarkCount = 21;
    // The marker of a name that is no humanoid bone (the count of humanoid bones).
    static constexpr engine::HumanBodyBones NoBone = engine::HumanBodyBones::LastBone;

    // ---- settings (code defaults; a scene may replace them) ----
    std::array<std::string, 5> fingerNames{"Thumb", "Index", "Middle", "Ring", "Little"};
    // The fourth entry fills the fingertip slot of the local coordinate table with the distal bone again.
    std::array<std::string, 4> partNames{"Proximal", "Intermediate", "Distal", "Distal"};
    bool enableDistalAngleCorrection = true;
    bool enableHandRotationStability = true;
    bool suppressHandStabilityForOffline = false;
    float maxHandTwistDegrees = 135.0f;
    float minPalmNormalContinuity = 0.94f;
    float maxRotationStepDegrees = 40.0f;
    float minSpikeCandidateContinuity = 0.98f;

    // ---- binding ----
    // Binds to the model's humanoid rig (none: unbound) and builds both local coordinate tables
    // (entry 1 + 4f + s: local position of finger f's bone partNames[s]; entry 0 and missing bones
    // zero). Adds every rig bone's name to `nameMap` (when absent) and its local position to
    // `positionMap`. Binding again rebuilds the tables; the stability state and forearm axes stay.
    void SetFingers(engine::GameObject* model, ::Tolvane::BoneNameTable& nameMap,
                    ::Tolvane::BonePositionTable& positionMap);
    // A humanoid rig is bound and the left local coordinate table exists.
    bool FingersReady() const;

    // ---- solves ----
    // Wrist solve for the chosen palm branch, then the finger solve, into `table`. False (nothing
    // written, handLocalTarget identity) under the guards above.
    bool CalculateHandAndFingerCandidate(bool isLeftHand, std::span<const engine::Vector3> landmarks,
                                         engine::Quaternion forearmWorldRotation, bool reversePalmNormal,
                                         ::Tolvane::BoneRotationTable& table, engine::Quaternion& handLocalTarget);
    // Wrist solve with the measured palm normal; on success keeps the hand frame and a reference to
    // `landmarks` for AlignHands. Under the guards: nothing written, the kept values stay.
    void SetHandInput(bool isLeftHand, std::span<const engine::Vector3> landmarks,
                      engine::Quaternion forearmWorldRotation, ::Tolvane::BoneRotationTable& table);
    // Finger solve from the side's kept hand frame and landmarks; nothing when unbound or nothing kept.
    void AlignHands(bool isLeftHand, ::Tolvane::BoneRotationTable& table);
    // Finger solve relative to a given hand world rotation; false under the guards.
    bool CalculateFingersFromHandFrame(bool isLeftHand, std::span<const engine::Vector3> landmarks,
                                       engine::Quaternion handWorldRotation, ::Tolvane::BoneRotationTable& table);
    // Whether the side's last wrist solve returned the held rotation.
    bool WasHandRotationHeld(bool isLeftHand) const { return sides_[SideIndex(isLeftHand)].wasHeld; }

    // ---- utilities ----
    // Bone of a humanoid bone name (exact), from the name cache; NoBone when the name is none.
    engine::HumanBodyBones HumanBodyBonesLookup(std::string_view name);
    // Table entry := q (added when missing). With maxDegreesDelta > 0 and the bone on the rig, q is
    // first limited to that many degrees from the bone's current local rotation (unclamped slerp).
    void SetQuaternionToBone(::Tolvane::BoneRotationTable& table, engine::HumanBodyBones bone, engine::Quaternion q,
                             float maxDegreesDelta) const;
    // Signed twist of q about the unit axis, degrees in [-180, 180]; 0 when q has no twist part.
    static float SignedTwistDeg(engine::Quaternion q, engine::Vector3 axis);
    // q with its twist about the unit axis limited to maxDegrees (the swing kept).
    static engine::Quaternion ClampTwist(engine::Quaternion q, engine::Vector3 axis, float maxDegrees);

    // Bound local coordinate table of a side (entry 1 + 4f + s, see SetFingers).
    const std::array<engine::Vector3, LandmarkCount>& FingerLocalCoord(bool isLeftHand) const {
        return sides_[SideIndex(isLeftHand)].localCoord;
    }
    engine::Animator* BoundAnimator() const { return animator_.get(); }

private:
    struct Side {
        // Bound values.
        std::array<engine::Vector3, LandmarkCount> localCoord{};
        bool hasLocalCoord = false;
        engine::HumanBodyBones lowerArm = NoBone;
        engine::HumanBodyBones hand = NoBone;
        std::array<std::array<engine::HumanBodyBones, 3>, 5> fingers{};
        // Wrist stability.
        engine::Vector3 prevPalmNormal{};
        bool hasPrevPalmNormal = false;
        engine::Quaternion baseline = engine::Quaternion::identity();
        bool hasBaseline = false;
        engine::Vector3 spikeCandidate{};
        bool hasSpikeCandidate = false;
        bool wasHeld = false;
        engine::Vector3 twistAxis{};
        bool hasTwistAxis = false;
        // Kept by SetHandInput: world-to-hand rotation and the caller's landmarks.
        engine::Quaternion cachedArmQuaternion{0.0f, 0.0f, 0.0f, 0.0f};
        std::span<const engine::Vector3> cachedLandmarks;
    };

    static int SideIndex(bool isLeftHand) { return isLeftHand ? 0 : 1; }
    bool CanSolve(bool isLeftHand, std::span<const engine::Vector3> landmarks) const;
    // The wrist local rotation q (stability applied), written for the hand bone; worldToHand out.
    engine::Quaternion SolveWrist(bool isLeftHand, std::span<const engine::Vector3> P, engine::Quaternion forearm,
                                  bool reversePalmNormal, ::Tolvane::BoneRotationTable& table,
                                  engine::Quaternion& worldToHand);
    engine::Vector3 ForearmAxis(Side& s) const;
    void AlignHandsCore(bool isLeftHand, std::span<const engine::Vector3> P, engine::Quaternion worldToHand,
                        ::Tolvane::BoneRotationTable& table);

    engine::Ref<engine::Animator> animator_;
    ::Tolvane::BoneNameTable HumanBodyBonesTable;
    std::array<Side, 2> sides_{};
    std::array<float, 5> _intermediateAnglesScratch{};
    std::array<float, 5> _distalAnglesScratch{};
};

}  // namespace Orvat
