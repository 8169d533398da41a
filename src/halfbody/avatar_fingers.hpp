#pragma once
// Arm, hand and finger solver of the tracked rig: the companion of AvatarBody2 on the same object. It
// writes local rotations of "UpperArm", "LowerArm", "Hand" and the 15 finger bones of each side into
// AvatarBody2's rotation table (HumanBodyBonesRotationTable), which AvatarBody2 copies onto the rig.
//
// Inputs are in AvatarBody2's landmark space (x mirrored as 1 - x, y up in units of the image width, z
// towards the camera). Only x and y place the wrist: the wrist target lies in the avatar's world x-y
// plane, the forearm gets the fixed depth kHandZ (landmark units).
//
// One arm solve (AlignArms), one side:
//   wrist target   the image wrist (hand landmark 0) measured against the image shoulders (pose slots 2
//                  and 3) in shoulder widths along the shoulder line (remapped so that hands meeting at
//                  the midline stay apart, RemapHorizontalRatio) and in face heights across it (eye or
//                  mouth point), laid onto the avatar's own shoulder span and face height;
//   upper arm      aims the elbow at E = target + (elbow - wrist) * k in x-y, depth kHandZ * k in front
//                  of the shoulder, k = forearm length / sqrt(|elbow - wrist|^2 + kHandZ^2);
//   lower arm      swing onto the forearm direction (wrist - elbow, kHandZ), twisted so the palm width
//                  (landmarks 5 - 9) matches, twist clamped to maxForearmTwistDegrees;
//   hand           swing of the model palm normal onto the input one, turned in the palm plane onto
//                  landmark 5, twist about the forearm axis clamped to maxHandTwistDegrees;
//   stability      optional hold of a transient palm flip (enableHandRotationStability).
// A side is skipped for the frame (nothing written) when its geometry has no defined value: image
// shoulders closer than 1e-5, the face point on the shoulder line, or a zero elbow-to-wrist length with
// kHandZ 0. Missing bones skip the steps that need them.
//
// Finger solve (AlignHands): per joint, a curl within the plane of the bind direction and the hand's
// +y, then the rest of the turn; with enableDistalAngleCorrection the intermediate and distal joints of
// index to little are a turn about local z by the measured joint angle (positive on the left hand,
// negated on the right).
//
// Hand memory: the two most recent saves (SaveRotation) of a side's 18 bones; a lost side continues the
// motion between them (unclamped interpolation) while less than resetTimeoutThreshold seconds have
// passed since the older save, then eases to rest at a rate limit. Times are real time in seconds
// (engine::Time::realtimeSinceStartup). Saves sharing one timestamp give no extrapolation; the bones
// go straight to the rate-limited return. Saved rotations are kept per bone, so a bone the rig lacks
// never shifts others. ExtrapolateRotation and Reset are the continuation and the return on their own.
//
// Everything runs on the main thread. The per-frame paths do not allocate: bone ids, finger geometry
// and past poses live in fixed arrays built at binding.
//
// Definitions: avatar_fingers.cpp (binding, rest, arm solve, mapping), avatar_fingers_hands.cpp
// (finger solve, hand memory, rotation stability), avatar_fingers_intake.cpp (AvatarBody2's hand
// intake and pose-wrist fallback).
#include <array>
#include <limits>
#include <span>
#include <string_view>

#include "halfbody/tracked_rig_tables.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace Tolvane {
class AvatarMuscle;
}

class AvatarFingers : public engine::Component {
public:
    static constexpr int kHandLandmarkCount = 21;
    static constexpr int kSavedBoneCount = 18;  // 0 UpperArm, 1 LowerArm, 2 Hand, 3 + 3f + j finger f joint j
    static constexpr float kCosZeroPointOneDegree = 0.9999997f;
    static constexpr float kResetTimeoutSmoothingFactor = 0.5f;

    // Where the avatar's face point of the vertical mapping comes from.
    enum class ModelFaceHeightReference { HeadFallback = 0, HumanoidEyes = 1, NamedAnchor = 2, Vrm10LookAtOrigin = 3, HeadEndEstimate = 4 };
    struct MappingConfigSnapshot {
        bool arm02AutomaticVertical = false;
        ModelFaceHeightReference faceHeightReference = ModelFaceHeightReference::HeadFallback;
        float shoulderWidth = 0.0f;
        bool arm05Enabled = false;
    };
    // Hold causes of the rotation stability step (flags).
    enum HandRotationHoldReason : int { HoldNone = 0, HoldPalmGeometry = 1, HoldForearmProjection = 2, HoldRotationSpike = 4 };

    // ---- scene fields (code defaults) ----
    float kHandZ = 0.2f;                          // forearm depth, landmark units
    bool useHorizontalModelShoulderSpan = false;  // avatar shoulder span along world x only
    bool enableHorizontalRatioRemap = true;
    float midlineSpreadRatio = 0.2f;              // 0..0.5 shoulder widths
    float maxForearmTwistDegrees = 90.0f;         // 30..180
    float maxHandTwistDegrees = 45.0f;            // 10..180
    bool enableAutomaticVerticalMapping = false;  // vertical wrist mapping against the avatar face height
    float shoulderWidth = 0.376f;                 // reported in GetMappingConfig only
    float restForearmPronationDegrees = 75.0f;    // 0..90, rest pronation of a lost hand's forearm
    bool enableDistalAngleCorrection = true;
    // Hand rotation stability (off by default).
    bool enableHandRotationStability = false;
    float minPalmCrossMagnitude = 0.08f;          // sine between wrist-to-index and wrist-to-middle
    float minForearmProjectionMagnitude = 0.1f;
    float minPalmNormalContinuity = 0.94f;
    float maxRotationStepDegrees = 40.0f;
    float minSpikeCandidateContinuity = 0.98f;
    // Seconds after the older save during which a lost side keeps extrapolating, per saved bone.
    std::array<float, kSavedBoneCount> resetTimeoutThreshold{};
    // When set, extrapolation is skipped for every bone (shared by both sides).
    std::array<bool, kSavedBoneCount> boneNeedsReset{};

    // Muscle clamp of the rig (looked up by AvatarBody2 at binding); null when the rig has none.
    engine::Ref<Tolvane::AvatarMuscle> am;

    AvatarFingers();

    // ---- binding (called by AvatarBody2::RebindModel) ----
    // Binds to the model object's own humanoid Animator (none: unbound, every solve does nothing):
    // bone lists, bind-time finger offsets, rest rotations, timeouts 0.1 s, reset flags off, the face
    // height reference; adds every rig bone's name to `nameTable` (when missing) and its local
    // position to `positionTable`.
    void SetFingers(engine::GameObject* model, Tolvane::BoneNameTable& nameTable, Tolvane::BonePositionTable& positionTable);
    // Writes one side's rest pose, each bone limited to 180 degrees from its node's rotation: upper arm
    // hanging 10 degrees out, forearm ForearmRestRotation, hand and fingers identity.
    void SetToRestPose(bool isLeftHand, Tolvane::BoneRotationTable& table);
    engine::Animator* BoundAnimator() const { return animator.get(); }

    // ---- solve (called by the hand intake) ----
    // Arm solve of a tracked sample, then the muscle clamp (when bound), then the finger solve.
    // pose: the 8 pose slots; hand: 21 landmarks; offset 0 left, 1 right; lip/eye: x-y of the mouth and
    // inner-eye points.
    void Align(std::span<const engine::Vector3> pose, std::span<const engine::Vector3> hand, bool isLeftHand, int offset,
               bool mirrorEnabled, engine::Vector2 lipPos, engine::Vector2 eyeLeftImgPos, engine::Vector2 eyeRightImgPos,
               bool isEyeBonesExist, Tolvane::BoneRotationTable& table);
    // The arm solve alone (see the file comment); isTrackedHandSample false for the pose-wrist fallback.
    void AlignArms(std::span<const engine::Vector3> pose, std::span<const engine::Vector3> hand, bool isLeftHand, int offset,
                   bool mirrorEnabled, engine::Vector2 lipPos, engine::Vector2 eyeLeftImgPos, engine::Vector2 eyeRightImgPos,
                   bool isEyeBonesExist, Tolvane::BoneRotationTable& table, bool isTrackedHandSample);
    // Finger solve of the side's last arm solve; skipped while the side is held, unbound, or before a
    // first arm solve.
    void AlignHands(bool isLeftHand, Tolvane::BoneRotationTable& table);

    // ---- face flag (AvatarBody2's face step) ----
    void SetInputFaceLandmarksValid(bool valid) { _hasValidInputFaceLandmarks = valid; }
    void ResetVerticalMappingInputCache() { _hasValidInputFaceLandmarks = false; }
    bool HasValidInputFaceLandmarks() const { return _hasValidInputFaceLandmarks; }

    // ---- hand memory ----
    // Shifts the newer save to the older slot and stores the side's current table rotations (bones
    // with an entry) at `time`; nothing when the table has no entry for the side's upper arm.
    void SaveRotation(bool isLeftHand, const Tolvane::BoneRotationTable& table, float time);
    // Lost side: each bone continues between the two saves while now - older save time < its timeout
    // (and its reset flag is off and the older time > 0); otherwise, when shouldReset, it moves towards
    // its rest rotation by at most maxDegreesDelta (<= 0: set at once). targets (optional, by saved-bone
    // position) replace the rest rotations with their nodes' local rotations and halve the timeout.
    void ExtrapolateOrResetRotation(bool isLeftHand, Tolvane::BoneRotationTable& table, std::span<engine::Transform* const> targets,
                                    bool shouldReset, float maxDegreesDelta);
    // The continuation alone, without the timeout: each bone in both saves goes to the unclamped
    // interpolation between them at now; nothing when the side lacks its two saves or they share a
    // time. A bone whose reset flag is set is skipped.
    void ExtrapolateRotation(bool isLeftHand, Tolvane::BoneRotationTable& table);
    // The return alone: each bone of the side moves towards its rest rotation (or its node in targets,
    // as above) by at most maxDegreesDelta (<= 0: set at once). Needs no saves.
    void Reset(bool isLeftHand, Tolvane::BoneRotationTable& table, std::span<engine::Transform* const> targets,
               float maxDegreesDelta);
    // Sets every reset flag (the side is not used: the flags are shared).
    void SetBoneNeedsReset(bool isLeftHand, bool value) { boneNeedsReset.fill(value); }
    void SetResetTimeoutThresholds(float seconds) { resetTimeoutThreshold.fill(seconds); }
    // Ignored outside 0..17.
    void SetResetTimeoutThreshold(int index, float seconds);
    // (multiplier * 100 + 300) * message gap, degrees.
    static float GetMaxDegreesDeltaForReset(float handDownSpeedMultiplier, float timeDeltaBetweenMessages) {
        return (handDownSpeedMultiplier * 100.0f + 300.0f) * timeDeltaBetweenMessages;
    }

    // ---- rotation stability ----
    bool WasHandRotationHeld(bool isLeftHand) const { return side(isLeftHand).handRotationHeld; }
    bool IsFingerAlignmentSuppressed(bool isLeftHand) const { return side(isLeftHand).suppressFingerAlignment; }
    // Previous and pending palm normals cleared, held and suppression off, spike candidate cleared.
    void ResetHandRotationStability(bool isLeftHand);
    void ClearSpikeCandidate(bool isLeftHand);
    // The palm normal of the last accepted tracked sample (lower-arm frame); false when none.
    bool TryGetPreviousPalmNormal(bool isLeftHand, engine::Vector3& normal) const;

    // ---- rest rotations ----
    // Identity when restForearmPronationDegrees <= 0, else the side's rest pronation.
    engine::Quaternion ForearmRestRotation(bool isLeftHand) const;
    engine::Quaternion ShoulderRestRotation(bool isLeftHand) const { return side(isLeftHand).shoulderRestQ; }
    // Both forearm rest rotations from the bound "Hand" offsets: +angle (left) / -angle (right) about
    // the offset's direction, when its squared length (normalised) is at least 0.5.
    void RebuildForearmRestRotations();

    // ---- mapping and diagnostics ----
    MappingConfigSnapshot GetMappingConfig() const;
    float LastLeftHorizontalRatioRaw() const { return sides_[0].horizontalRatioRaw; }
    float LastLeftHorizontalRatioRemapped() const { return sides_[0].horizontalRatioRemapped; }
    float LastRightHorizontalRatioRaw() const { return sides_[1].horizontalRatioRaw; }
    float LastRightHorizontalRatioRemapped() const { return sides_[1].horizontalRatioRemapped; }
    void SetLastHorizontalRatios(bool isLeftHand, float raw, float remapped);
    ModelFaceHeightReference faceHeightReference() const { return _modelFaceHeightReference; }
    // The avatar face point in world space; false without a binding.
    bool TryGetModelFacePoint(engine::Vector3& point) const;
    // The wrist target (avatar world x-y) of the side's last arm solve; false before one.
    bool TryGetLastWristTarget(bool isLeftHand, engine::Vector2& target) const;
    // Count of tracked samples the side has solved since binding.
    int TrackedHandSampleSerial(bool isLeftHand) const { return side(isLeftHand).trackedHandSampleSerial; }

    // The side's world-to-hand-frame rotation and the landmarks of its last arm solve (finger solve
    // input); false before a first solve.
    bool TryGetCachedHand(bool isLeftHand, engine::Quaternion& armQuaternion, std::span<const engine::Vector3>& landmarks) const;

    // The midline spread: num unchanged when the remap is off, num <= 0 or >= 1, or the spread <= 0;
    // else c = 0.5 -/+ spread (left/right) and 2 c num below 0.5, c + (num - 0.5) * 2 (1 - c) above.
    float RemapHorizontalRatio(float num, bool isLeftHand) const;
    // Wrist target of the base mapping without the midline remap and span option, then the automatic
    // vertical mapping. False when the geometry is degenerate (as in AlignArms).
    bool MapArmTarget(std::span<const engine::Vector3> pose, engine::Vector2 wrist, bool mirrorEnabled, engine::Vector2 lipPos,
                      engine::Vector2 eyeLeftImgPos, engine::Vector2 eyeRightImgPos, bool isEyeBonesExist,
                      engine::Vector2& target) const;

    // Finger plausibility of 21 landmarks: true when most bent middle joints of index to little (bent:
    // segment cosine <= 0.966) bend against the hand's natural direction and more than one is bent.
    bool IsDetectedFingersInvalid(std::span<const engine::Vector3> landmarks, bool isLeftHand) const;

    // ---- helpers with engine semantics ----
    // Limits the twist of q about a unit axis to +-maxDegrees, keeping the swing.
    static engine::Quaternion ClampTwist(engine::Quaternion q, engine::Vector3 axis, float maxDegrees);
    // rotation or its negation, whichever has a non-negative dot product with reference.
    static engine::Quaternion MatchQuaternionHemisphere(engine::Quaternion rotation, engine::Quaternion reference);
    // Table entry := q, added when missing. With maxDegreesDelta > 0 and the bone's node present, q is
    // first limited to that many degrees from the node's current local rotation (unclamped slerp).
    void SetQuaternionToBone(Tolvane::BoneRotationTable& table, engine::HumanBodyBones bone, engine::Quaternion q,
                             float maxDegreesDelta) const;

    // Bone ids of a side.
    engine::HumanBodyBones UpperArmBone(bool isLeftHand) const { return side(isLeftHand).upperArm; }
    engine::HumanBodyBones LowerArmBone(bool isLeftHand) const { return side(isLeftHand).lowerArm; }
    engine::HumanBodyBones HandBone(bool isLeftHand) const { return side(isLeftHand).hand; }
    // Finger 0 thumb .. 4 little, joint 0 proximal .. 2 distal.
    engine::HumanBodyBones FingerBone(bool isLeftHand, int finger, int joint) const { return side(isLeftHand).fingers[finger][joint]; }
    // Bind-time local position of finger bones in landmark order (entry 1 + 4f + p; entry 0 zero).
    const std::array<engine::Vector3, kHandLandmarkCount>& FingerLocalCoords(bool isLeftHand) const { return side(isLeftHand).fingerLocalCoord; }

private:
    struct SavedPose {
        std::array<engine::Quaternion, kSavedBoneCount> rotation{};
        std::array<bool, kSavedBoneCount> present{};
        int count = 0;
        float time = 0.0f;
    };
    struct Side {
        engine::HumanBodyBones upperArm = engine::HumanBodyBones::LastBone;
        engine::HumanBodyBones lowerArm = engine::HumanBodyBones::LastBone;
        engine::HumanBodyBones hand = engine::HumanBodyBones::LastBone;
        std::array<std::array<engine::HumanBodyBones, 3>, 5> fingers{};
        // Saved-bone layout ids and whether the rig has each (the "bones to reset").
        std::array<engine::HumanBodyBones, kSavedBoneCount> savedBones{};
        std::array<bool, kSavedBoneCount> hasBone{};
        std::array<engine::Vector3, kHandLandmarkCount> fingerLocalCoord{};
        // Per finger and joint, from fingerLocalCoord at binding: the normalized bind direction of the
        // next segment and the curl axis (bind direction x up, normalized) the finger solve uses.
        std::array<std::array<engine::Vector3, 3>, 5> fingerBindDirection{};
        std::array<std::array<engine::Vector3, 3>, 5> fingerCurlAxis{};
        engine::Quaternion shoulderRestQ = engine::Quaternion::identity();
        engine::Quaternion forearmRestQ = engine::Quaternion::identity();
        std::array<SavedPose, 2> past{};  // older, newer
        bool hasPast[2] = {false, false};
        float horizontalRatioRaw = std::numeric_limits<float>::quiet_NaN();
        float horizontalRatioRemapped = std::numeric_limits<float>::quiet_NaN();
        int trackedHandSampleSerial = 0;
        bool suppressFingerAlignment = false;
        bool handRotationHeld = false;
        engine::Quaternion cachedArmQuaternion{0.0f, 0.0f, 0.0f, 0.0f};
        std::array<engine::Vector3, kHandLandmarkCount> cachedHandLandmarks{};
        bool hasCachedHandLandmarks = false;
        engine::Vector2 lastWristTarget{};
        bool hasLastWristTarget = false;
        // Rotation stability.
        engine::Vector3 previousPalmNormal{};
        bool hasPreviousPalmNormal = false;
        engine::Vector3 pendingPalmNormal{};
        bool hasPendingPalmNormal = false;
        engine::Vector3 spikeCandidatePalmNormal{};
        bool hasSpikeCandidatePalmNormal = false;
        int spikeCandidateSampleSerial = -1;
    };
    struct Baseline {
        bool has = false;
        engine::Quaternion rotation = engine::Quaternion::identity();
    };
    // Values of one arm solve that the hand rotation stability check needs as well (it would rebuild
    // them from the same inputs with the same expressions).
    struct ArmSolveFrame {
        const engine::Transform* upperParent = nullptr;  // null: no stability check
        engine::Vector2 elbowToWrist{};                  // image elbow - wrist
        engine::Quaternion M{};                          // world into the solved upper arm
        engine::Quaternion swing{};                      // forearm swing of the lower arm
        engine::Vector3 forearm{};                       // image forearm direction in the upper arm frame
        engine::Vector3 modelWidth{};                    // unit model palm width (index - middle root)
        engine::Vector3 projectedModelWidth{};           // swing * modelWidth projected off the forearm
        engine::Vector3 projectedInputWidth{};           // input palm width in M, projected off the forearm
        engine::Vector3 toIndex{}, toMiddle{};           // unit wrist-to-index and wrist-to-middle inputs
    };

    Side& side(bool isLeftHand) { return sides_[isLeftHand ? 0 : 1]; }
    const Side& side(bool isLeftHand) const { return sides_[isLeftHand ? 0 : 1]; }
    engine::Transform* Node(engine::HumanBodyBones bone) const;
    // The wrist target of the base mapping (with the midline remap and span option when `full`).
    bool ComputeWristTarget(std::span<const engine::Vector3> pose, engine::Vector2 wrist, bool isLeftHand, bool mirrorEnabled,
                            engine::Vector2 lipPos, engine::Vector2 eyeLeftImgPos, engine::Vector2 eyeRightImgPos,
                            bool isEyeBonesExist, bool full, float* rawRatio, float* remappedRatio,
                            engine::Vector2& target) const;
    void ApplyAutomaticArmMapping(std::span<const engine::Vector3> pose, engine::Vector2 wrist, bool mirrorEnabled,
                                  engine::Vector2 lipPos, engine::Vector2 eyeLeftImgPos, engine::Vector2 eyeRightImgPos,
                                  engine::Vector2& target) const;
    void ResolveModelFaceHeightReference();
    void ApplyHandRotationStability(bool isLeftHand, const ArmSolveFrame& arm, bool isTrackedHandSample, int sampleSerial,
                                    Baseline lowerArmBaseline, Baseline handBaseline, Tolvane::BoneRotationTable& table);
    void CommitHandAlignmentState(bool isLeftHand, bool isTrackedHandSample);
    // True when the new normal confirms the stored spike candidate (another sample within continuity).
    bool ConfirmOrUpdateSpikeCandidate(bool isLeftHand, engine::Vector3 normal, int serial);
    static bool TryBuildLowerArmRotationWithHeldTwist(engine::Quaternion swing, engine::Quaternion previousLowerArm,
                                                      engine::Vector3 modelWidth, engine::Vector3 forearmDirection,
                                                      engine::Quaternion& result);
    // Rest target of saved-bone position i.
    engine::Quaternion RestRotation(bool isLeftHand, int i) const;
    // Rest target of saved-bone position i for a lost side: the node at position i of a non-empty
    // `targets` (its local rotation) when there is one, else RestRotation.
    engine::Quaternion ResetTarget(bool isLeftHand, int i, std::span<engine::Transform* const> targets) const;
    // Whether the side holds the two saves a continuation needs.
    static bool HasTwoSaves(const Side& s);
    // Where `now` lies between the side's older (0) and newer (1) save; not finite when they share a time.
    static float SaveFraction(const Side& s, float now);
    // Sets saved-bone position i to the unclamped interpolation between the saves at u; false (nothing
    // set) when a save lacks the bone or u is not finite.
    static bool Continue(const Side& s, int i, float u, Tolvane::BoneRotationTable& table);

    engine::Ref<engine::Animator> animator;
    engine::Ref<engine::Transform> _modelSearchRoot;
    Tolvane::BoneNameTable HumanBodyBonesTable;  // own name cache
    bool _hasValidInputFaceLandmarks = false;
    engine::Ref<engine::Transform> _modelFaceReferenceSpace;
    engine::Vector3 _modelFaceReferenceLocalPosition{};
    ModelFaceHeightReference _modelFaceHeightReference = ModelFaceHeightReference::HeadFallback;
    float invSqrHandZ = 25.0f;
    std::array<Side, 2> sides_{};
};
