#pragma once
// Hand-stability recorder of the full-body line: a static in-memory recorder of the arm, wrist and
// finger chain (pose feed joints, arm and finger solves, the full-body puppet's final pose, the
// blender's per-bone blend, the muscle clamp's stages), one fixed-capacity table per kind of row.
//
// Off unless a capture runs: no table exists, every hook returns after one flag read (token hooks with
// -1), so callers ask IsActive (or IsBlendSamplingActive) before building a record. Only code starts a
// capture (StartCapture): it allocates every table, raises the generation and binds the companion
// manager; StopCapture switches the hooks off and keeps the rows for reading until the next start.
//
// Capacities: controller poses and SMPL-X captures 4096, arm solves 32768, finger solves 16384, final
// poses, blend rows and human-pose rows 8192. A row arriving at a full table is refused and only
// counted as dropped. Blend and human-pose rows are opened by a token (row + generation x 8192) that the
// follow-up hooks accept only for the row still open in the current generation; anything else (-1, a
// closed row, an earlier capture) is ignored. A record whose unityFrame and unityTime are 0 gets the
// engine frame count and unscaled time.
//
// Rotations are unit quaternions, positions world units. Main thread only; the active flag is read with
// acquire ordering. Recording allocates nothing: the tables are made at the start of a capture.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace engine {
class Animator;
class Component;
class Transform;
}  // namespace engine

namespace Orvat {

class TolvaneManager;

// A pose pushed to a full-body controller.
struct ControllerPoseMapping {
    int controllerId = 0;
    std::int64_t poseSerial = 0, sourceFrame = 0;
    double sourceTime = 0.0;
    int trackId = 0, slotId = 0;
    int unityFrame = 0;
    float unityTime = 0.0f;
};

// One processed primary of the pose feed (byte fields hold 0 or 1).
struct SmplxMetadata {
    std::int64_t sourceFrame = 0;
    double sourceTime = 0.0;
    int unityFrame = 0;
    float unityTime = 0.0f;
    int trackId = 0, slotId = 0;
    std::int64_t poseSerial = 0;
    int sourceWidth = 0, sourceHeight = 0;
    float bboxX = 0.0f, bboxY = 0.0f, bboxW = 0.0f, bboxH = 0.0f, confidence = 0.0f;
    std::uint8_t filterEnabled = 0, filterSeed = 0, filterReset = 0;
    int sensitivity = 0;
    float minCutoff = 0.0f, beta = 0.0f, dCutoff = 0.0f, filterDt = 0.0f;
    std::uint8_t levelEnabled = 0;
    float pitchDeg = 0.0f;
    std::uint8_t homographyValid = 0;
    float h00 = 0.0f, h01 = 0.0f, h02 = 0.0f, h10 = 0.0f, h11 = 0.0f, h12 = 0.0f, h20 = 0.0f, h21 = 0.0f,
          h22 = 0.0f;
    std::uint8_t pelvisForPositionValid = 0;
    engine::Vector3 pelvisForPosition;
    int reanchorVersion = 0, controllerId = 0, animatorId = 0;
    std::uint8_t isPrimary = 0, enhancedMode = 0;
    int mocapMode = 0;
};

// One arm solve of the full-body puppet's controller (per arm and pass).
struct ArmSolveMetadata {
    int unityFrame = 0;
    float unityTime = 0.0f;
    std::uint8_t left = 0;
    int controllerId = 0;
    std::int64_t poseSerial = 0, mpSubmitSerial = 0, packetTimestamp = 0, solveSerial = 0;
    std::uint8_t fresh = 0, reused = 0, solveExecuted = 0, palmDegenerate = 0;
    float sampleAge = 0.0f, elbowAngle = 0.0f;
    std::uint8_t passIndex = 0, elbowBranch = 0;
    std::uint8_t palmFallback = 0, driveShoulders = 0, driveHands = 0, driveHead = 0, drivePosition = 0;
    std::uint8_t shoulderCacheUpdated = 0, forearmCacheUpdated = 0;
    float palmRawMagnitude = 0.0f, palmCondition = 0.0f, palmInputAngle = 0.0f;
    float middle1PalmCondition = 0.0f, middle1PalmInputAngle = 0.0f;
    float wristToMiddleLength = 0.0f, wristToThumbLength = 0.0f, wristToMiddle1Length = 0.0f;
    engine::Vector3 wristToMiddle, wristToThumb, wristToMiddle1, middle1PalmNormal, upperArmDirection,
        lowerArmDirection, palmRaw, shoulderCacheBefore, shoulderCacheAfter, forearmCacheBefore, forearmCacheAfter,
        chosenForearmUp;
    engine::Quaternion shoulderLocal, shoulderWorld, upperArmLocal, upperArmWorld, lowerArmLocal, lowerArmWorld,
        handLocal, handWorld;
};

// One finger solve of the full-body hand chain (byte fields hold 0 or 1 unless noted).
struct FingerSolveMetadata {
    int unityFrame = 0;
    float unityTime = 0.0f;
    std::uint8_t left = 0;
    std::int64_t poseSerial = 0, mpSubmitSerial = 0, packetTimestamp = 0, solveSerial = 0;
    std::uint8_t fresh = 0, reused = 0, solveExecuted = 0;
    float sampleAge = 0.0f;
    std::uint8_t solveMode = 0;   // 0 standard, 1 finger-only, 2 hybrid wrist
    std::uint8_t trustCount = 0;  // consecutive packets counted towards trust
    std::uint8_t trusted = 0, handWritten = 0;
    engine::Vector3 palmNormal;
    float palmDot = 0.0f, dynamicStretch = 0.0f, maxStretch = 0.0f;
    std::uint8_t branchAvailable = 0, selectionApplied = 0, branchSelected = 0, branchReferenceSource = 0;
    std::uint8_t branchSwitched = 0;
    float branch0ReferenceDegrees = 0.0f, branch1ReferenceDegrees = 0.0f, candidateSeparationDegrees = 0.0f;
    engine::Quaternion branchReference;
};

// The final pose of the full-body puppet; the controller fills the leg-support part.
struct AModeFinalMetadata {
    int unityFrame = 0;
    float unityTime = 0.0f;
    std::int64_t poseSerial = 0;
    float poseTime = 0.0f;
    std::uint8_t newPose = 0;
    std::int64_t leftSubmitSerial = 0, rightSubmitSerial = 0, leftSolveSerial = 0, rightSolveSerial = 0;
    std::int64_t leftPacketTimestamp = 0, rightPacketTimestamp = 0;
    float leftSampleAge = 0.0f, rightSampleAge = 0.0f;
    std::uint8_t leftFresh = 0, rightFresh = 0, leftReused = 0, rightReused = 0, leftSolved = 0, rightSolved = 0;
    int controllerId = 0, animatorId = 0, avatarId = 0;
    std::uint8_t enhancedMode = 0;
    int mocapMode = 0;
    std::uint8_t smplxFootUvMask = 0;
    engine::Vector2 smplxLeftAnkleUv, smplxLeftToeUv, smplxLeftHeelUv, smplxRightAnkleUv, smplxRightToeUv,
        smplxRightHeelUv;
    std::uint8_t groundPreMask = 0;
    float preGroundHipsY = 0.0f, preGroundLeftSoleY = 0.0f, preGroundRightSoleY = 0.0f, groundCorrectionY = 0.0f,
          groundReferenceY = 0.0f;
    std::uint8_t leftGroundUsable = 0, rightGroundUsable = 0;
};

// Root and hips transforms of an animated figure (all zero for a missing transform).
struct AnimatorRootState {
    std::uint8_t rootValid = 0, hipsValid = 0;
    engine::Vector3 rootLocalPosition, rootWorldPosition;
    engine::Quaternion rootLocalRotation{0, 0, 0, 0}, rootWorldRotation{0, 0, 0, 0};
    engine::Vector3 rootLocalScale, hipsLocalPosition, hipsWorldPosition;
    engine::Quaternion hipsLocalRotation{0, 0, 0, 0}, hipsWorldRotation{0, 0, 0, 0};
    engine::Vector3 hipsLocalScale;
};

// The blender's state of one late frame.
struct BlendMetadata {
    int unityFrame = 0;
    float unityTime = 0.0f;
    std::int64_t poseSerial = 0, leftSubmitSerial = 0, rightSubmitSerial = 0;
    float leftHandVisibility = 0.0f, rightHandVisibility = 0.0f, leftHandWeight = 0.0f, rightHandWeight = 0.0f;
    float leftReliabilityLerp = 0.0f, rightReliabilityLerp = 0.0f, hipRotationWeight = 0.0f, smoothTime = 0.0f,
          deltaTime = 0.0f;
    std::uint8_t fingersFromAmode = 0, copyHand = 0, effectiveMulti = 0;
    int detectedPersons = 0;
    std::uint8_t direct = 0, interpolate = 0, extrapolate = 0, offline = 0;
    int componentId = 0, animatorId = 0, amodeControllerId = 0;
    float noseVisibility = 0.0f, hipVisibility = 0.0f, leftFootVisibility = 0.0f, rightFootVisibility = 0.0f;
    float noseWeight = 0.0f, hipWeight = 0.0f, legWeight = 0.0f;
    std::uint8_t enhancedMode = 0;
    int mocapMode = 0;
};

// The blender's hips step of one late frame.
struct BlendPositionMetadata {
    engine::Vector3 sourceLocal, sourceInitLocal, rawDelta, filteredDelta, targetLocal, outputBeforeLocal,
        outputAfterLocal, velocity;
    float positionFilter = 0.0f, positionSmoothTime = 0.0f, maxPositionSpeed = 0.0f;
    std::uint8_t usedSnap = 0, enhancedMode = 0, offlineMode = 0;
};

// The muscle clamp of one frame; muscles 39, 40, 42, 48, 49, 51 in turn.
struct HumanPoseMetadata {
    int unityFrame = 0;
    float unityTime = 0.0f;
    int componentId = 0, animatorId = 0;
    std::uint8_t stageMask = 0, boneMask = 0, clampMask = 0;
    float muscle39Before = 0.0f, muscle39Applied = 0.0f, muscle40Before = 0.0f, muscle40Applied = 0.0f,
          muscle42Before = 0.0f, muscle42Applied = 0.0f, muscle48Before = 0.0f, muscle48Applied = 0.0f,
          muscle49Before = 0.0f, muscle49Applied = 0.0f, muscle51Before = 0.0f, muscle51Applied = 0.0f;
    float muscle39Final = 0.0f, muscle40Final = 0.0f, muscle42Final = 0.0f, muscle48Final = 0.0f,
          muscle49Final = 0.0f, muscle51Final = 0.0f;
};

class HandStabilityDiagnostics {
public:
    static constexpr int NoToken = -1;
    static constexpr int TokenStride = 8192;
    static constexpr int SmplxJoints = 42;
    static constexpr int SmplxFirst = 179;
    static constexpr int HandPoints = 21;
    static constexpr int HandRotations = 16;
    static constexpr int TrackedBoneCount = 52;
    static constexpr int HumanPoseBoneCount = 6;
    static constexpr int HumanPoseStages = 5;
    static constexpr int BlendVisibilityCount = 33;
    static constexpr int ControllerPoseCapacity = 4096, SmplxCapacity = 4096, ArmSolveCapacity = 32768,
                         FingerSolveCapacity = 16384, FinalPoseCapacity = 8192, BlendCapacity = 8192,
                         HumanPoseCapacity = 8192;

    // The blended bones, the same table and order as the full-body blender's bonesToUse.
    static const std::array<engine::HumanBodyBones, TrackedBoneCount>& TrackedBones();
    // LeftUpperArm, LeftLowerArm, LeftHand, RightUpperArm, RightLowerArm, RightHand.
    static const std::array<engine::HumanBodyBones, HumanPoseBoneCount>& HumanPoseBones();
    // Index of `bone` in TrackedBones, -1 when absent.
    static int TrackedBoneIndex(engine::HumanBodyBones bone);

    static bool IsActive() { return _active.load(std::memory_order_acquire); }
    static bool IsBlendSamplingActive() { return IsActive(); }
    // Raised by every capture start; 0 before the first.
    static int Generation() { return _generation; }

    // ---- capture runs (code only) ----
    // Allocates every table empty, raises the generation, binds `manager` (may be null) and switches
    // the hooks on.
    static void StartCapture(TolvaneManager* manager);
    // Switches the hooks off; the rows stay readable until the next start.
    static void StopCapture();

    // ---- hooks ----
    // A pose pushed to a full-body controller (null: id 0).
    static void RecordControllerPose(const engine::Component* controller, std::int64_t poseSerial,
                                     std::int64_t sourceFrame, double sourceTime, int trackId, int slotId);
    // The pose feed's joints as taken, filtered and level-corrected: up to 42 points of each list, from
    // entry 179 when a list has more than 220 entries, else from entry 0.
    static void CaptureSmplx(const SmplxMetadata& metadata, std::span<const engine::Vector3> raw,
                             std::span<const engine::Vector3> filtered, std::span<const engine::Vector3> corrected);
    // One arm solve with the forearm's and the hand's world rotations (before and after), the palm normal
    // and the bend reference it used. A 0 submit serial or packet timestamp takes the side's last value.
    static void CaptureArmSolve(const ArmSolveMetadata& metadata, engine::Quaternion forearmWorld,
                                engine::Quaternion handWorldBefore, engine::Quaternion handWorldAfter,
                                engine::Vector3 palmNormal, engine::Vector3 bendReference);
    // One finger solve: the record, the 21 controller-frame and 21 stretched landmarks, the forearm's world
    // and the hand's local target rotation, and up to 16 target and 16 alternate rotations (hand bone, then
    // thumb to little, proximal to distal).
    static void CaptureFingerSolve(const FingerSolveMetadata& metadata, std::span<const engine::Vector3> controller21,
                                   std::span<const engine::Vector3> stretched21, engine::Quaternion forearmWorld,
                                   engine::Quaternion handTargetLocal,
                                   std::span<const engine::Quaternion> targetHandAndFingers,
                                   std::span<const engine::Quaternion> alternateHandAndFingers);
    // The full-body puppet's final pose (nothing without animator): per-side fields left 0 take the last
    // remembered values, ids left 0 the animator's and its object's, the modes come from the bound manager.
    static void CaptureAmodeFinal(const engine::Animator* animator, const AModeFinalMetadata& metadata);

    // Opens a blend row; its token, or -1.
    static int BeginBlendFrame(const BlendMetadata& metadata);
    // 33 values of each list (NaN past a list's end) and the masks of the non-NaN ones.
    static void SetBlendVisibility(int token, std::span<const float> world33, std::span<const float> filtered33);
    // The five stage rotations of a bone of TrackedBones (other bones are ignored).
    static void SetBlendBone(int token, engine::HumanBodyBones bone, engine::Quaternion amodeRaw,
                             engine::Quaternion selected, engine::Quaternion baseAnimation,
                             engine::Quaternion blendTarget, engine::Quaternion output);
    static void UpdateBlendFrame(int token, float leftVisibility, float rightVisibility, float leftWeight,
                                 float rightWeight, float leftReliabilityLerp, float rightReliabilityLerp,
                                 float hipRotationWeight, float smoothTime, float deltaTime);
    static void UpdateBlendPosition(int token, const BlendPositionMetadata& position);
    // Closes the blend row.
    static void FinishBlendFrame(int token);

    // Opens a human-pose row with stage 0 of up to six bones (HumanPoseBones order; null entries are
    // absent); its token, or -1.
    static int BeginHumanPoseFrame(const HumanPoseMetadata& metadata,
                                   std::span<const engine::Transform* const> bones);
    // Stage 1..4 of the same bones; other stage numbers are ignored.
    static void CaptureHumanPoseStage(int token, int stage, std::span<const engine::Transform* const> bones);
    // The final values of muscles 39, 40, 42, 48, 49, 51.
    static void UpdateHumanPoseFinalMuscles(int token, float m39, float m40, float m42, float m48, float m49,
                                            float m51);
    static void FinishHumanPoseFrame(int token);

    // ---- rows (for reading after or during a capture) ----
    struct SmplxRow {
        SmplxMetadata metadata;
        std::array<engine::Vector3, SmplxJoints> raw{}, filtered{}, corrected{};
    };
    struct ArmSolveRow {
        ArmSolveMetadata metadata;
        engine::Quaternion forearmWorld, handWorldBefore, handWorldAfter;
        engine::Vector3 palmNormal, bendReference;
    };
    struct FingerSolveRow {
        FingerSolveMetadata metadata;
        std::array<engine::Vector3, HandPoints> controller{}, stretched{};
        engine::Quaternion forearmWorld, handTargetLocal;
        std::array<engine::Quaternion, HandRotations> target{}, alternate{};
        int targetCount = 0, alternateCount = 0;
    };
    struct FinalPoseRow {
        AModeFinalMetadata metadata;
        std::array<engine::Quaternion, TrackedBoneCount> localRotation{}, worldRotation{};
        std::array<engine::Vector3, TrackedBoneCount> worldPosition{};
        std::uint64_t presentMask = 0;
        AnimatorRootState root;
    };
    struct BlendBoneStages {
        engine::Quaternion amodeRaw, selected, baseAnimation, blendTarget, output;
    };
    struct BlendRow {
        BlendMetadata metadata;
        std::array<BlendBoneStages, TrackedBoneCount> bones{};
        std::uint64_t boneMask = 0;
        BlendPositionMetadata position;
        std::uint8_t hasPosition = 0;
        std::array<float, BlendVisibilityCount> world{}, filtered{};
        std::uint64_t worldMask = 0, filteredMask = 0;
    };
    struct HumanPoseRow {
        HumanPoseMetadata metadata;
        // [stage][bone]
        std::array<std::array<engine::Quaternion, HumanPoseBoneCount>, HumanPoseStages> local{}, world{};
    };
    template <class Row>
    struct Table {
        std::unique_ptr<Row[]> rows;
        int capacity = 0, count = 0, dropped = 0;
        std::span<const Row> view() const { return {rows.get(), static_cast<std::size_t>(count)}; }
    };
    struct Tables {
        Table<ControllerPoseMapping> controllerPoses;
        Table<SmplxRow> smplx;
        Table<ArmSolveRow> armSolves;
        Table<FingerSolveRow> fingerSolves;
        Table<FinalPoseRow> finalPoses;
        Table<BlendRow> blend;
        Table<HumanPoseRow> humanPose;
    };
    // Null until the first capture starts.
    static const Tables* Capture();

    // Last values seen per side (0 left, 1 right).
    struct SideState {
        std::int64_t submitSerial = 0, solveSerial = 0, packetTimestamp = 0;
        float sampleAge = 0.0f;
        std::uint8_t fresh = 0, reused = 0, solved = 0;
    };
    static const SideState& LastSide(int side);
    static std::int64_t LastSourceFrame();
    static double LastSourceTime();

private:
    static inline std::atomic<bool> _active{false};
    static inline int _generation = 0;
};

}  // namespace Orvat
