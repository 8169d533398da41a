#pragma once
// SMPL-X avatar controller of the full-body puppet: turns the joints the pose feed pushes into the
// puppet's bone rotations, places the hips, guards the legs and clamps the puppet to the floor.
//
// Joints: `Joints` holds the body model's camera-space joints in metres with y up (the feed writes them
// in place); the controller reads entry i as G(i) = (-x, y, -z), so the puppet faces the camera with the
// imaged person's right side on its right, +Y up and +Z towards the camera. Only the SMPL-X block
// 179..220 is read.
//
// Each late frame (order 0, before the bone offsets at 1000), while the pelvis joint is non-zero:
//   1. HasPose, ground-leg guard refresh (once per new pose);
//   2. hips position (drivePosition);
//   3. hips, spine, chest, upper chest, neck and (driveHead) head: world rotation
//      rootInit * LookRotation(cross(side, up), up) - these bones need world-aligned rest axes;
//   4. shoulders, upper and lower arms and hands: a frame with +X along the bone times an inverse rest
//      frame captured at start (the root's start rotation is not applied to the arm chain);
//   5. legs, left first: upper leg, lower leg (its forward turns to the knee's direction with the bend),
//      foot;
//   6. collapsed-leg pose guard, then the ground clamp.
// Every bone gets a world rotation, parents before children. Degenerate directions leave a bone as it
// was this frame; missing bones are skipped; a rig that is not humanoid leaves the controller inert.
// An all-zero pelvis joint (before the first pose, after the joints were cleared) writes nothing.
//
// The leg guards work per new pose (pose serial plus the knee and ankle joints), not per frame: a shin
// much shorter than the other excludes that leg from the floor contact and holds its rotations, a
// left/right swap of the legs holds both (1 s at most), and a held leg blends back over
// collapsedLegRecoveryPoseCount poses. The ground clamp shifts the hips so the lowest usable foot
// contact sits at groundY (Flat both ways, Jump only upwards, Raw never).
//
// Main thread only. Nothing here allocates per frame once started (the foot key point history is sized
// when the key point list changes length).
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace Orvat {

class HandContactRetarget;
class LandmarkWebcamTestMulti;
struct AModeFinalMetadata;

// Upper-body joints of the last pose as the controller reads them (G of each joint).
struct CapturedUpperBody {
    engine::Vector3 pelv, spine, neck, head, lsho, lelb, lwri, rsho, relb, rwri;
};

enum class LegPoseGuardPhase : std::uint8_t { Tracking = 0, Holding = 1, Recovering = 2 };

// One leg's collapsed-leg pose guard: the last trustworthy local rotations of upper leg, lower leg and
// foot, and the blend back after a hold.
struct LegPoseGuardState {
    LegPoseGuardPhase phase = LegPoseGuardPhase::Tracking;
    bool outputValid = false;
    engine::Quaternion outputUpper, outputLower, outputFoot;
    engine::Quaternion recoveryStartUpper, recoveryStartLower, recoveryStartFoot;
    int recoveryPose = 0;
    std::int64_t lastAppliedUpdateId = std::numeric_limits<std::int64_t>::min();
};

// One leg's points in the pelvis frame (metres).
struct LegIdentityChain {
    engine::Vector3 knee, ankle, toe, heel;
};
struct LegIdentityPose {
    LegIdentityChain left, right;
    float scale = 0.0f;
    int trackId = -1, slotId = -1;
};

class AvatarControllerSmplx : public engine::Component {
public:
    static constexpr int JointCapacity = 555;

    // SMPL-X joints read by the controller.
    static constexpr int X_PELV = 179, X_LHIP = 180, X_RHIP = 181, X_BELL = 182, X_LKNE = 183, X_RKNE = 184,
                         X_SPIN = 185, X_LANK = 186, X_RANK = 187, X_THOR = 188, X_LTOE = 189, X_RTOE = 190,
                         X_NECK = 191, X_LCLA = 192, X_RCLA = 193, X_HEAD = 194, X_LSHO = 195, X_RSHO = 196,
                         X_LELB = 197, X_RELB = 198, X_LWRI = 199, X_RWRI = 200, X_LMID1 = 204, X_RMID1 = 205,
                         X_REYE = 207, X_LEYE = 208, X_REAR = 209, X_LEAR = 210, X_LHEE = 213, X_RHEE = 216,
                         X_LTHU = 217, X_LMID = 218, X_RTHU = 219, X_RMID = 220;

    // Longest hold of the swap and collapsed-leg guards (unscaled seconds).
    static constexpr float LegLockTimeoutSeconds = 1.0f;
    static constexpr float LegLockProgressIntervalSeconds = 1.0f;

    enum class MocapMode { Raw = 0, Jump = 1, Flat = 2 };

    // ---- Input, written by the pose feed ----
    std::array<engine::Vector3, JointCapacity> Joints{};
    bool hasPelvisForPosition = false;
    engine::Vector3 pelvisForPosition{};

    // ---- Settings ----
    bool drivePosition = true;
    float positionGain = 1.0f;
    engine::Vector3 hipsOffset{};
    MocapMode mocapMode = MocapMode::Flat;
    float groundY = 0.1f;
    // Contact points placed under the feet (children of the foot bones); empty: the foot bones.
    std::vector<engine::Ref<engine::Transform>> footGroundPoints;
    bool guardGroundByLegLength = true;
    float groundLegRejectRatio = 0.6f;
    float groundLegRecoverRatio = 0.8f;
    int groundLegRecoverPoseCount = 2;
    bool stabilizeCollapsedLegPose = true;
    int collapsedLegRecoveryPoseCount = 6;
    bool guardLegIdentitySwap = true;
    float legIdentityMinKeepCost = 0.8f;
    float legIdentitySwapCostRatio = 0.55f;
    float legIdentityPerSideCostRatio = 0.65f;
    bool usePerpendicularUp = false;
    bool driveShoulders = true;
    bool driveHead = false;
    bool anchorToFirstFrame = true;
    bool gateDepthByFoot2D = false;
    engine::Ref<LandmarkWebcamTestMulti> multiSource;  // found by type when empty
    std::vector<int> footKeypoints2D{186, 189, 213, 187, 190, 216};
    float foot2DLowThresh = 0.0002f;
    float foot2DHighThresh = 0.002f;
    bool logFoot2D = false;
    char foot2DProbeKey = 'G';  // not read
    bool useFilteredAbsoluteDepth = false;
    float depthStableWindow = 1.0f;
    float depthStableMaxFrac = 0.1f;
    bool driveHands = true;
    bool handContactCorrection = true;

    // ---- Pose bookkeeping ----
    // True once a frame found a non-zero pelvis joint; cleared by ResetCalibration and by the body-mode
    // switch when it clears the joints.
    bool HasPose = false;
    std::int64_t DiagnosticSourceFrame = -1;
    double DiagnosticSourceTime = std::numeric_limits<double>::quiet_NaN();
    int DiagnosticTrackId = -1;
    int DiagnosticSlotId = -1;

    // Poses received.
    std::uint64_t PoseSerial() const { return poseSerial_; }
    // Motion-clock time of the last pose.
    float PoseTime() const { return poseTime_; }
    engine::Quaternion CaptureFrameRotation() const { return _rootInit; }
    bool PelvAnchorReady() const { return _initialPelvCaptured; }
    // The hips depth follows the pelvis (its depth was stable for depthStableWindow).
    bool DepthBaselineReady() const { return _depthBaseReady; }

    // A new pose was written: serial + 1, pose time, the source stamps.
    void MarkPoseUpdated(std::int64_t sourceFrame, double sourceTime, int trackId, int slotId);
    void MarkPoseUpdated() { MarkPoseUpdated(-1, std::numeric_limits<double>::quiet_NaN(), -1, -1); }
    // Clears the pelvis anchor, HasPose, the depth state and the leg guards.
    void ResetCalibration();
    // A tracked person returned after a gap: depth re-stabilises, no stale leg reference is compared.
    void ResyncDepth();
    void ResetDepthBaseline();
    void ResetLegIdentitySwapTracking();

    // False with an all-zero record when there is no pose.
    bool TryGetCapturedUpperBody(CapturedUpperBody& out) const;

    // ---- Leg guards ----
    // Processes the current pose once; repeated calls for the same pose return at once.
    void RefreshGroundLegGeometryGuard();
    void ResetGroundLegGeometryGuard();
    bool LeftGroundLegUsable() const { return GroundLegUsable(_leftGroundLegUsable, _leftLegPoseGuard); }
    bool RightGroundLegUsable() const { return GroundLegUsable(_rightGroundLegUsable, _rightLegPoseGuard); }
    bool LeftLegPoseGuardOn() const { return stabilizeCollapsedLegPose && _leftLegPoseGuard.phase != LegPoseGuardPhase::Tracking; }
    bool RightLegPoseGuardOn() const { return stabilizeCollapsedLegPose && _rightLegPoseGuard.phase != LegPoseGuardPhase::Tracking; }
    bool LeftCollapsedLegPoseHolding() const { return PhaseIs(_leftLegPoseGuard, LegPoseGuardPhase::Holding); }
    bool RightCollapsedLegPoseHolding() const { return PhaseIs(_rightLegPoseGuard, LegPoseGuardPhase::Holding); }
    bool LeftCollapsedLegPoseRecovering() const { return PhaseIs(_leftLegPoseGuard, LegPoseGuardPhase::Recovering); }
    bool RightCollapsedLegPoseRecovering() const { return PhaseIs(_rightLegPoseGuard, LegPoseGuardPhase::Recovering); }
    bool LeftHeldGroundContactUsable() const { return HeldUsable(_leftLegPoseGuard); }
    bool RightHeldGroundContactUsable() const { return HeldUsable(_rightLegPoseGuard); }
    // "左小腿=<mm>mm 右小腿=<mm>mm 长度比=<ratio>" for shin lengths in metres (for hold messages).
    static std::string LegLockShins(float leftLength, float rightLength, float ratio);
    const LegPoseGuardState& leftLegPoseGuard() const { return _leftLegPoseGuard; }
    const LegPoseGuardState& rightLegPoseGuard() const { return _rightLegPoseGuard; }
    bool legIdentitySwapActive() const { return _legIdentitySwapActive; }

    // ---- Hips and ground results ----
    float LastDrivenHipsY = 0.0f;
    int LastDriveFrame = -1;
    float LastGroundClampY = 0.0f;
    float LastLowestFootY = std::numeric_limits<float>::infinity();
    int LastGroundClampCalls = 0;

    // ---- Solves also run by the late passes ----
    // Upper and lower arms of both sides (also the arms late pass at order 2000).
    void ApplyUpperLowerArms();
    // Hips height so the lowest usable foot contact sits at groundY (also the late clamp at 2950).
    void GroundClampToFloor();
    // The leg-support part of the final-pose record (hand-stability sampler only).
    void PopulateLegSupportDiagnostics(AModeFinalMetadata& record);

    // ---- Frame helpers ----
    engine::Vector3 G(int index) const {
        const engine::Vector3 v = Joints[static_cast<std::size_t>(index)];
        return {-v.x, v.y, -v.z};
    }
    // Unit cross(a - b, a - c); (0, 0, 1) when its squared length is below 1e-8.
    static engine::Vector3 TriangleNormal(engine::Vector3 a, engine::Vector3 b, engine::Vector3 c);
    // The lower leg's forward: the hip line's forward below 20 degrees of knee bend, the knee's
    // direction from 40 degrees, interpolated in between.
    static engine::Vector3 ShinFwd(engine::Vector3 hip, engine::Vector3 knee, engine::Vector3 ankle,
                                   engine::Vector3 hipX, engine::Vector3 shinUp);
    // Keeps the shoulder plane (upper arm and lower spine) while the arm is not along that line.
    static void UpdateBendRef(engine::Vector3& cached, engine::Vector3 sho, engine::Vector3 elb, engine::Vector3 spineRef);
    // The forearm's up: the palm normal below 20 degrees of elbow bend, the elbow plane from 90.
    static engine::Vector3 ForearmBendUp(engine::Vector3& cachedBend, engine::Vector3 sho, engine::Vector3 elb,
                                         engine::Vector3 wri, engine::Vector3 palmNormal);

    // Bound bones (null when the rig lacks them or before start).
    engine::Animator* animator() const { return _animator.get(); }
    engine::Transform* Bone(engine::HumanBodyBones bone) const;

    void Start() override;
    void LateUpdate() override;

private:
    enum BoneSlot {
        kHips, kSpine, kChest, kUpperChest, kNeck, kHead,
        kLShoulder, kRShoulder, kLUpperArm, kRUpperArm, kLLowerArm, kRLowerArm, kLHand, kRHand,
        kLUpperLeg, kRUpperLeg, kLLowerLeg, kRLowerLeg, kLFoot, kRFoot,
        kSlotCount
    };
    engine::Transform* B(BoneSlot slot) const { return _bones[slot].get(); }

    static bool PhaseIs(const LegPoseGuardState& s, LegPoseGuardPhase p) { return s.phase == p; }
    bool GroundLegUsable(bool flag, const LegPoseGuardState& s) const;
    bool HeldUsable(const LegPoseGuardState& s) const {
        return stabilizeCollapsedLegPose && s.phase != LegPoseGuardPhase::Tracking && s.outputValid;
    }

    void ApplyLook(engine::Transform* bone, engine::Vector3 fwd, engine::Vector3 up) const;
    static bool XLookZ(engine::Vector3 xDir, engine::Vector3 upHint, engine::Vector3& z);
    static void ApplyXLookInv(engine::Transform* bone, engine::Vector3 xDir, engine::Vector3 upHint, engine::Quaternion inv);
    // The ApplyXLookInv frame written through ApplyLook (root rotation, no rest inverse).
    void ApplyXLook(engine::Transform* bone, engine::Vector3 xDir, engine::Vector3 upHint) const;
    static engine::Quaternion ComputeXLookInverse(engine::Transform* bone, engine::Vector3 xDirBind, engine::Vector3 upHint);
    void CaptureArmRest();
    void ApplyShouldersArmsHands();
    void ApplyLeg(bool left, engine::Vector3 hipX);
    void DriveHips();
    float GateDepthByFoot2D(float z);
    float Foot2DMotion(LandmarkWebcamTestMulti& feed);
    void ResetFootMotionHistory();
    // The foot key points' frame coordinates as " id<n>=(<u>,<v>)" each (NaN when missing); keeps them
    // as the reference of the next probe. A manual probe: nothing calls it.
    std::string ProbeFoot2D();
    float LowestFootContactY() const;
    int ContactSide(const engine::Transform* point) const;  // 0 left, 1 right, -1 none
    float SoleY(bool left, bool& found) const;
    void CaptureGroundDiagnostics(int frame);

    // Leg guard pieces.
    void SeedLegPoseGuards();
    void ApplyCollapsedLegPoseGuard();
    void GuardLeg(bool left, LegPoseGuardState& state);
    void HoldSide(LegPoseGuardState& s);
    void ReleaseSide(LegPoseGuardState& s);
    void ResetLegPoseGuardKeepOutput(LegPoseGuardState& s);
    void SetBothUsable(bool usable) { _leftGroundLegUsable = _rightGroundLegUsable = usable; }
    void ClearLegIdentityReference();
    void GuardsIdle();
    bool TryBuildLegIdentityPose(LegIdentityPose& out) const;
    bool LegIdentitySourceChanged(const LegIdentityPose& current) const;
    bool IsStrongLegIdentitySwap(const LegIdentityPose& current, const LegIdentityPose& reference) const;

    std::uint64_t poseSerial_ = 0;
    float poseTime_ = 0.0f;

    engine::Ref<engine::Animator> _animator;
    std::array<engine::Ref<engine::Transform>, kSlotCount> _bones{};
    engine::Ref<HandContactRetarget> _handContact;
    bool _bound = false;

    // Rest data.
    engine::Quaternion _rootInit;
    engine::Vector3 _initialHipsPos{};
    engine::Quaternion _leftShoulderBindLocal, _rightShoulderBindLocal;
    engine::Quaternion _leftShoulderInv, _rightShoulderInv, _leftUpperArmInv, _rightUpperArmInv;
    engine::Quaternion _leftLowerArmInv, _rightLowerArmInv, _leftHandInv, _rightHandInv;
    engine::Vector3 _lShldrBendF{0, 0, 1}, _rShldrBendF{0, 0, 1}, _lForearmBendF{0, 0, 1}, _rForearmBendF{0, 0, 1};

    // Hips position and depth.
    engine::Vector3 _initialPelv{};
    bool _initialPelvCaptured = false;
    bool _depthBaseReady = false;
    float _depthStableElapsed = 0.0f;
    float _depthStablePrevZ = 0.0f;
    bool _depthStablePrevValid = false;
    float _heldZ = 0.0f, _drivenZPrev = 0.0f;
    bool _heldZValid = false;
    std::vector<engine::Vector3> _foot2DPrev;
    bool _foot2DPrevValid = false;
    int _foot2DLogCounter = 0;
    std::vector<engine::Vector3> _probeRef;
    bool _probeHasRef = false;
    bool _multiSourceSearched = false;

    // Leg guards.
    std::int64_t _groundLegGuardPoseSerial = std::numeric_limits<std::int64_t>::min();
    bool _groundLegGuardSnapshotValid = false;
    engine::Vector3 _groundLegGuardLeftKnee, _groundLegGuardLeftAnkle, _groundLegGuardRightKnee,
        _groundLegGuardRightAnkle;
    std::int64_t _groundLegGuardUpdateId = 0;
    bool _groundLegGuardGeometryValid = false;
    bool _leftGroundLegUsable = true, _rightGroundLegUsable = true;
    int _groundLegRecoveryCount = 0;
    LegIdentityPose _legIdentityReference;
    bool _legIdentityReferenceValid = false;
    bool _legIdentitySwapActive = false;
    int _legIdentityGoodPoseCount = 0;
    float _legIdentityHoldStart = -1.0f;
    float _collapsedLegHoldStart = -1.0f;
    bool _collapsedLegTimeoutLatched = false;
    LegPoseGuardState _leftLegPoseGuard, _rightLegPoseGuard;

    // Ground clamp bookkeeping.
    int _groundClampFrame = -1;
    int _groundDiagnosticFrame = std::numeric_limits<int>::min();
    std::uint8_t _groundDiagnosticPreMask = 0;
    float _groundDiagnosticPreHipsY = 0.0f, _groundDiagnosticPreLeftSoleY = 0.0f, _groundDiagnosticPreRightSoleY = 0.0f;
    float _groundDiagnosticCorrectionY = 0.0f;
    int _diagnosticMultiSourceLookupGeneration = std::numeric_limits<int>::min();

    // Arm-solve diagnostics.
    int _armDiagnosticFrame = -1;
    int _armDiagnosticPass = 0;
    std::int64_t _armDiagnosticSolveSerial = 0;
    std::int64_t _armDiagnosticLastPoseSerial = -1;
    bool _armDiagnosticFreshThisFrame = false;
};

}  // namespace Orvat
