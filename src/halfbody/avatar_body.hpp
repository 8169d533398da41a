#pragma once
// Legacy body solver of the half-body line, one per legacy solver rig (robotKRB). It turns the pose's
// world landmarks into world rotations of the rig's bones and a root position. Other components read
// from it the hips world rotation (blender hip weight), the hips local rotation (spine parity
// diagnostic) and, through `rotFromArm` of the hand solvers, the lower-arm world rotations.
//
// Inputs (written in place by the router every routed frame, then FixeUpdate runs one solve):
//   PoseLandmarks / PoseVisibilities       33 image landmarks (x, y in 0..1) and visibilities
//   WorldPoseLandmarks / ...Visibilities   33 world landmarks, metres, camera axes (x right, y down)
//   faceLandmarks                          478 face points (0..467 written), normalised image space
//   received (set once, never cleared), validInput (world pose this frame; cleared by a solve that
//   passes the confidence gate), validFaceInput (face this frame).
// The solve re-levels the world landmarks with the calibration angles and filters them through the
// filter bank in place (only in frames with a world pose), so the arrays then hold the prepared pose.
//
// Binding (Awake, or MapToAvatarBone): 32 body points on the humanoid bones of the rig on this object.
// A failed binding (no rig, not humanoid) logs ErrorMessage and leaves the solver inert: FixeUpdate and
// the pose operations then do nothing and nothing unbound is dereferenced. Optional parts: a missing
// thumb-intermediate or middle-proximal bone disables that side's hand point (the arm is then aimed
// with the torso's forward vector); missing toes or chest disable those points. The shoulder points
// are disabled on every rig.
//
// Angles in degrees; quaternion products apply the right factor first. Degenerate geometry gives zero
// normals and zero angles, never NaN. Main thread only; nothing is allocated per solve.
#include <array>
#include <string>
#include <vector>

#include "halfbody/bone_point.hpp"
#include "halfbody/mo_cap_mode.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace Tolvane {

class AvatarHandLeft;
class AvatarHandRight;
class FilterManager;

class AvatarBody : public engine::Component {
public:
    static constexpr int kBonePointCount = 32;
    static constexpr int kHipsPoint = 24;

    AvatarBody();

    // Finds the filter bank, the hand solvers and the rig on this object and binds the rig.
    void Awake() override;

    // Binds the 32 body points and the root and leg references to `rig`'s humanoid bones; true on success.
    // On failure ErrorMessage says why (also logged as an error) and the solver is unbound, with no body
    // points and no bone references. Re-binding first restores the old rig's rest pose.
    bool MapToAvatarBone(engine::Animator* rig);
    // One solve from the current inputs (name spelled so). Inert until bound and a frame was routed.
    virtual void FixeUpdate();
    // 0 asks the next solve to re-measure the calibration angles; any value then re-bases the hip point.
    virtual void Calibrate(int CalibrateStatus);
    // Lower body visible: spans (2, 5) and base := mean image position of the hips; else base (0.5, 0.5).
    void calibrateHip(int ignored);
    // Image visibilities of both hips, summed in single precision, above 1.9 (compared in double), so
    // 0.95 and 0.95 give false.
    bool LowerBodyVisible() const;
    // Stores the mode and applies the filter bank's upper-body noise (in every mode).
    void SetMoCapMode(MoCapMode mode);
    void SetSensitivity(int sensitivity);
    void InitFilter(int sensitivity);
    void ResetCalibration();
    // Root back to initPosition (world), the rest world rotations back on the torso, arm and leg bones.
    void SetInitTPose();
    bool bound() const { return bound_; }

    // ---- geometry helpers (P[i] = body point i's Pos3D) ----
    // A point number outside the bound points (every number while unbound) reads as the zero vector, and
    // LookAt / SetDefaultRotation on it do nothing.
    // (a - b) x (a - c), unit; zero when its length is 1e-5 or less.
    static engine::Vector3 TriangleNormal(engine::Vector3 a, engine::Vector3 b, engine::Vector3 c);
    engine::Vector3 TriangleNormal(int a, int b, int c) const;
    engine::Vector3 Vector(int a, int b) const;
    static engine::Vector3 Vector(engine::Vector3 a, engine::Vector3 b) { return a - b; }
    // Degrees between two vectors; 0 when the product of their lengths is below 1e-15.
    static float AngleBetween(engine::Vector3 a, engine::Vector3 b);
    // AngleBetween made negative when axis . (from x to) < 0.
    static float SignedAngleBetween(engine::Vector3 from, engine::Vector3 to, engine::Vector3 axis);
    // Angle between P[a] - P[b] and P[c] - P[a].
    float GetVectorAngle(int a, int b, int c) const;
    // When point `index` has a bone: its world rotation := aim(P[index] - P[child], up) * InverseRotation.
    void LookAt(int index, int childIndex, engine::Vector3 upwards);
    // When point `root` has a bone: local rotation nlerps 5 % of the way back to its rest local rotation.
    void SetDefaultRotation(int root, int child, engine::Vector3 forward);
    static engine::Vector3 rotatePointAroundAxis(engine::Vector3 point, float angle, engine::Vector3 axis);

    // ---- references ----
    engine::Ref<AvatarHandLeft> lefthand;
    engine::Ref<AvatarHandRight> righthand;
    engine::Ref<engine::Animator> AvatarAnimator;
    engine::Ref<engine::GameObject> baseObject;
    std::vector<BonePoint> avatarBonePoint;  // 32 once bound, empty otherwise
    engine::Ref<FilterManager> fm;
    engine::Ref<engine::Transform> root, lhip, lknee, lfoot, ltoe, rhip, rknee, rfoot, rtoe;
    engine::Ref<engine::Transform> lelbow, relbow, neck, head;

    // ---- router inputs ----
    std::array<engine::Vector3, 33> PoseLandmarks{};
    std::array<float, 33> PoseVisibilities{};
    std::array<engine::Vector3, 33> WorldPoseLandmarks{};
    std::array<float, 33> WorldPoseVisibilities{};
    std::array<engine::Vector3, 478> faceLandmarks{};
    bool received = false;
    bool validInput = false;
    bool validFaceInput = false;

    // ---- thresholds and tuning ----
    float EstimatedThreshold = 0.3f;  // mean point confidence below which a solve moves nothing
    float FootCheckThreshold = 0.2f;
    float bottomThreshold = -180.0f;
    bool LockFoot = false;
    bool LockLegs = false;
    bool PoorLowerBodyMode = true;    // recomputed by every solve
    float hipHeight = 1.0f;
    float baseX = 0.5f, baseY = 0.5f;  // image hip base of the root motion
    float spanX = 2.0f, spanZ = 5.0f;
    MoCapMode mocapmode = MoCapMode::jump;
    float headslerp = 1.0f;
    float rotationDecayTime = 0.5f;    // seconds: head drift towards identity without a face
    float rotationSmoothSpeed = 0.15f;  // per-solve fraction towards the face rotation
    std::array<int, 4> facelandmarkInUse{21, 172, 251, 397};

    // ---- calibration (degrees) ----
    float pitchdeg = 0.0f;  // unused
    float pitchdeglower = 0.0f, pitchdegupper = 0.0f, pitchdegfeet = 0.0f, yawdeg = 0.0f;
    float facePitchDeg = 0.0f, yawdegface = 0.0f;
    bool calibrate = false;

    // ---- solve state ----
    engine::Vector3 forwardUpperVec{}, forwardLowerVec{}, upperVec{}, downVec{}, rightUpperVec{}, rightLowerVec{};
    engine::Vector3 lShldrBendF{0.0f, 0.0f, 1.0f}, lForearmBendF{0.0f, 0.0f, 1.0f};
    engine::Vector3 rShldrBendF{0.0f, 0.0f, 1.0f}, rForearmBendF{0.0f, 0.0f, 1.0f};
    float headValidLerp = 0.0f;
    engine::Quaternion lastValidRotationFace = engine::Quaternion::identity();
    engine::Quaternion smoothedRotationFace = engine::Quaternion::identity();
    engine::Vector3 initPosition{};

    std::string ErrorMessage;

private:
    void ResolveNeighbours();
    void BindRootAndLegs(engine::Animator* rig);
    bool HasPoint(int i) const;
    engine::Vector3 PointPos(int i) const;
    bool BindPoints(engine::Animator* rig);
    void PoseUpdate();
    void MeasureCalibration();
    void PrepareLandmarks();
    void FillPoints();
    void CalculateAvatarBones();
    void CheckLeg(int thigh, int shin, int foot, int shoulder);
    void LockPerOptions(int foot);
    bool PassesGate() const;
    void SolveArm(bool leftSide);
    void SolveHead();
    void LegRotate(int thigh, int shin, int foot, int toe);
    void SolveRoot();
    void Fail(const char* message);

    // The re-levelling rotations of one landmark band: pitch (degrees) about world right, then yaw
    // (degrees) about world up. Remade only when the band's angles change bit for bit.
    struct Relevelling {
        float pitchDeg = 0.0f, yawDeg = 0.0f;
        engine::Quaternion pitch, yaw;
        bool identity = false;  // both exactly (+0, +0, +0, 1)
        bool valid = false;
        // yaw * (pitch * p).
        engine::Vector3 Apply(engine::Vector3 p) const;
    };
    enum RelevelBand { kUpperBand, kLegBand, kFeetBand, kFaceBand, kBandCount };
    const Relevelling& Relevel(RelevelBand band, float pitchDeg, float yawDeg);

    bool bound_ = false;
    std::array<Relevelling, kBandCount> relevel_{};
};

}  // namespace Tolvane
