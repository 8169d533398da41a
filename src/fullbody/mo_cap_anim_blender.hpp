#pragma once
// The full-body blender: writes the visible output avatar (the application manager's `robot`) in
// full-body mode from three hidden puppets posed earlier in the same late pass:
//   - "TolvaneAvatarAMode", the full-body puppet (SMPL-X controller and its late passes);
//   - "TolvaneAvatarKRB", the source puppet (hand solvers, visibility smoother, dormant body solver);
//   - "TolvaneAvatarAnim", the base-animation puppet (idle clip), the fallback where tracking is not
//     trusted.
// It sits on the output avatar beside the half-body blender; the body-mode switch enables one of the two.
//
// Start binds once (EnsureInitialized): the three puppets by name (active objects only), their rigs,
// the source puppet's components and the rest pose of every bone of `bonesToUse`. A missing puppet
// leaves the blender idle for good, silently. A bone missing on the output avatar or the source puppet
// has empty entries in every per-bone list and is skipped every frame.
//
// One late frame, in order: the visibility weights (from `vm`); the rotation step (source per bone
// group and mode, blend from the base animation by the bone's weight, hemisphere alignment, the virtual
// per-bone filter or a direct write); the hips step (the full-body puppet's hips displacement from
// `srcInitPositionAmode`, weighted and smooth-damped; snapped on the first step after initialisation,
// Calibrate or SnapPositionOnNextFrame); the recording row. Without `manager` or `vm` the frame is
// skipped, and a bone the base-animation puppet lacks is skipped; each is logged once. While a
// motion-blend or hand-stability capture runs, the rotation and hips steps also hand each written
// bone's stage rotations and the frame's weights and hips step to those recorders.
//
// Modes (from the companion manager): E = `enhancedmode` is 1, U = `flat` is upperbody,
// C = `copyHandSmplxFingerAnim`, F = `fingersFromAmode`. Sources per bone index:
//   0-8, 25-27 (torso, shoulders, arms)  E: full-body puppet; else source puppet
//   44-51 (legs)                         E and not U: full-body puppet; else source puppet (and with U the
//                                        leg keeps its world orientation from initialisation)
//   9, 28 (hands)                        E, not U and C: full-body puppet (`handForcedSmplx`); else E and
//                                        F: full-body puppet; else E: the MediaPipe wrist path (hold, then
//                                        fade from the source puppet's world-consistent wrist to the
//                                        full-body one); else source puppet
//   10-24, 29-43 (fingers)               E, not U and C: base animation; else E and F: full-body puppet;
//                                        else source puppet
// Full-body puppet rotations optionally pass the temporal resampling (interpolation or extrapolation
// between body-model results) and are then written unfiltered.
//
// The recording (`recordOutput`) keeps up to `maxRecordFrames` rows of 212 floats (unscaled time, hips
// world position, 52 local rotations x y z w) and writes them once, at quit or destruction, as a CSV file
// in the diagnostics folder (<data folder>/Diagnostics). A failed write is logged and does not count as
// written.
//
// Rotations are unit quaternions, positions metres in the parent's space, times seconds of the motion
// clock. Main thread only. The late step allocates nothing (the recording buffer is made on its first
// row).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/humanoid.hpp"
#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace Orvat {

class TolvaneManager;
class AvatarControllerSmplx;
namespace Tolvane {
class AvatarBody;
class AvatarHandLeft;
class AvatarHandRight;
class VisibilityManager;
}  // namespace Tolvane

class MoCapAnimBlender : public engine::Component {
public:
    static constexpr int BoneCount = 52;
    static constexpr int RecordStride = BoneCount * 4 + 4;
    static constexpr float DefaultHipsHeight = 0.8787938f;
    static constexpr int LeftHandIndex = 9, RightHandIndex = 28;

    // The blended bones; every per-bone list is indexed by the position in this table.
    static const std::array<engine::HumanBodyBones, BoneCount> bonesToUse;
    enum class BoneGroup { Torso, LeftArm, LeftFingers, RightArm, RightFingers, Legs };
    // Torso 0-5, left arm and hand 6-9, left fingers 10-24, right arm and hand 25-28, right fingers 29-43,
    // legs 44-51.
    static BoneGroup GroupOf(int boneIndex);

    // ---- settings ----
    float smoothTime = 0.05f;          // rotation smoothing time handed to the filter; set by the pose feed
    float maxAngularSpeed = 10.0f;     // per quaternion component, for the component-wise filter
    float positionSmoothTime = 0.03f;  // hips smoothing time; set by the pose feed
    float maxPositionSpeed = 15.0f;    // metres per second
    float positionFilter = 0.0f;       // the displacement is scaled by clamp01(1 - positionFilter)
    bool copyHandSmplxFingerAnim = true;
    bool fingersFromAmode = true;
    float handMpHoldSeconds = 0.25f;
    float handMpFadeSeconds = 0.25f;
    float palmAreaFullTrust = 0.002f;  // read by the hand late pass
    float palmAreaNoTrust = 0.001f;
    float palmAreaCutoffHz = 1.0f;
    bool enhancedDirectNoSmooth = false;
    bool enhancedExtrapolate = false;
    float extrapStrength = 1.0f;  // 0..1.2
    bool enhancedInterpolate = false;
    bool offlineDeterministicFrames = false;
    engine::Vector2 NoseVisibilityWeight{0.4f, 0.7f};  // (min, max) mapped onto weight 0..1
    engine::Vector2 HandVisibilityWeight{0.4f, 0.7f};
    engine::Vector2 HipVisibilityWeight{0.4f, 0.7f};
    engine::Vector2 LegVisibilityWeight{0.4f, 0.7f};
    bool recordOutput = false;
    int maxRecordFrames = 18000;
    engine::Ref<TolvaneManager> manager;

    // ---- published state (rewritten every late frame) ----
    float NoseVisibility = 0.0f, LeftHandVisibility = 0.0f, RightHandVisibility = 0.0f;
    float HipVisibility = 0.0f, LeftFootVisibility = 0.0f, RightFootVisibility = 0.0f;
    float NoseWeight = 0.0f, LeftHandWeight = 0.0f, RightHandWeight = 0.0f, HipWeight = 0.0f, LegWeight = 0.0f;
    float hipRotationWeight = 0.0f;
    float handMpTrustLeft = 0.0f, handMpTrustRight = 0.0f;
    bool handForcedSmplx = false;
    int handDetectedPersons = 0;

    // ---- references bound at initialisation ----
    engine::Ref<engine::Transform> srcModel, anim, srcModelAmode;  // the puppets' root transforms
    engine::Ref<Tolvane::AvatarBody> krb;
    engine::Ref<engine::Transform> hip;  // the source puppet's "hips" object
    engine::Ref<Tolvane::VisibilityManager> vm;
    engine::Ref<Tolvane::AvatarHandRight> rh;
    engine::Ref<Tolvane::AvatarHandLeft> lh;
    engine::Ref<engine::Animator> srcAnimator, srcAnimAnimator, srcAnimatorAmode, selfAnimator;
    engine::Ref<AvatarControllerSmplx> _handDiagnosticAmodeController;
    engine::Ref<engine::Transform> srcHipsAmode;

    // ---- per-bone state ----
    std::array<engine::Ref<engine::Transform>, BoneCount> srcJoints{}, srcAnimJoints{}, srcJointsAmode{}, selfJoints{};
    std::array<engine::Quaternion, BoneCount> srcJointsInitRotation{}, selfJointsInitRotation{},
        currentJointsRotation{};
    std::array<engine::Vector4, BoneCount> angularVelocities{};

    // ---- root and hips state ----
    engine::Quaternion srcInitRotation{}, selfInitRotation{};
    engine::Quaternion _amodeHipRestInv{};
    engine::Ref<engine::Transform> srcRoot, selfRoot;
    engine::Vector3 srcInitPosition{}, selfInitPosition{};
    engine::Vector3 srcInitPositionAmode{0.0f, DefaultHipsHeight, 0.0f};
    engine::Vector3 currentPosition{}, positionVelocity{};
    bool _snapPositionNext = true;
    bool inited = false;

    // ---- operations ----
    bool EnsureInitialized();
    // The rotation step of one late frame; returns the hand-stability blend token (-1: inactive).
    int SetJointsRotation();
    // The hips step of one late frame.
    void SetPosition(int handTraceToken);
    void RecordFrame();
    // Writes the recording once (see the file comment); true when it is (or was already) written.
    bool DumpRecording();
    // The per-bone rotation filter: each quaternion component smooth-damped with `angularVelocities`,
    // then normalised. `bone` is the humanoid id of bonesToUse[boneIndex].
    virtual engine::Quaternion FilterJointRotation(int boneIndex, engine::HumanBodyBones bone,
                                                   engine::Quaternion currentRotation,
                                                   engine::Quaternion targetRotation, float responseSmoothTime,
                                                   float deltaTime);
    void ResetLegacyRotationVelocity(int boneIndex);
    // Local rotation giving output bone i the world rotation change source puppet bone i made since
    // initialisation.
    engine::Quaternion WorldConsistentHandLocal(int i) const;
    // Local rotation keeping output bone i at its world orientation from initialisation.
    engine::Quaternion UpperbodyLegVerticalLocal(int i) const;

    // Re-bases the hips displacement on the full-body puppet's current hips and snaps next frame.
    // Virtual so a test can count the calls.
    virtual void Calibrate();
    void SnapPositionOnNextFrame();
    void SetAdaptiveSmoothTimes(float rotationSeconds, float positionSeconds) {
        smoothTime = rotationSeconds;
        positionSmoothTime = positionSeconds;
    }
    void SetAdaptiveSmoothTimes(float seconds) { SetAdaptiveSmoothTimes(seconds, seconds); }
    void ResetCalibration() { srcInitPositionAmode = engine::Vector3(0.0f, DefaultHipsHeight, 0.0f); }
    void SnapPositionNow();
    void ResetState();
    void ResetBaseAnimationPhase();
    engine::Animator* BaseAnimAnimator() const { return srcAnimAnimator.get(); }

    // ---- temporal resampling of full-body puppet rotations ----
    // Plays each new result in over one smoothed result interval (never overshoots).
    engine::Quaternion InterpolateAmode(int i, engine::Quaternion sample);
    // Pushes the newest result on by the rotation of the last interval, scaled by `extrapStrength` and a
    // ramp that rises over one interval and falls back over the next.
    engine::Quaternion ExtrapolateAmode(int i, engine::Quaternion sample);
    void ResetAmodeTemporalState();

    // ---- recording state (read by tests and tools) ----
    int RecordedFrames() const { return _recFrames; }
    bool RecordingWritten() const { return _recDumped; }
    // The path of the written recording; empty before.
    const std::string& RecordingPath() const { return _recPath; }

    void Start() override;
    void LateUpdate() override;
    void OnApplicationQuit() override;
    void OnDestroy() override;

protected:
    // Motion-clock values of the current frame, for the filter and the resampling.
    static float MotionTime();

private:
    void UpdateVisibilityWeights();
    float ComputeHipRotationWeight() const;
    float HandMpTrust(int boneIndex);
    engine::Quaternion FullBodyLocal(int i, engine::Quaternion local);
    std::string RecordingText() const;

    std::vector<float> _recBuf;
    int _recFrames = 0;
    int _recStride = RecordStride;
    bool _recDumped = false;
    std::string _recPath;
    bool _missingReferencesLogged = false;
    bool _missingBaseBoneLogged = false;

    // Resampling state, one entry per bone index; "allocated" means in use (made afresh after a reset).
    bool _ipAllocated = false, _exAllocated = false;
    std::array<engine::Quaternion, BoneCount> _ipFrom{}, _ipTo{}, _ipPrev{}, _ipCur{};
    std::array<float, BoneCount> _ipDt{}, _ipTime{};
    std::array<bool, BoneCount> _ipHas{};
    std::array<engine::Quaternion, BoneCount> _exLast{}, _exDelta{}, _exPrev{};
    std::array<float, BoneCount> _exDt{}, _exTime{};
    std::array<bool, BoneCount> _exHas{};
};

// The component the scene places on the output avatar: the blender in the late pass at order 18300 (after
// every puppet pass) with the per-bone filter replaced by an exponential approach along the shortest arc,
// each step capped by a speed budget per body part. The filter keeps no state.
class MoCapAnimBlenderShortestArc : public MoCapAnimBlender {
public:
    static constexpr int ExecutionOrder = 18300;

    bool useShortestArcFilter = true;     // false: the component-wise filter of the base class
    bool useAngularSpeedBudgets = true;   // cap each step by the bone's budget
    float maxRotationBudgetDeltaTime = 1.0f / 30.0f;  // largest frame time a budget is multiplied by
    float coreMaxDegreesPerSecond = 360.0f;  // Hips, Spine, Chest, UpperChest, Neck and any bone not below
    float headMaxDegreesPerSecond = 480.0f;
    float shoulderMaxDegreesPerSecond = 450.0f;
    float upperArmMaxDegreesPerSecond = 600.0f;
    float lowerArmMaxDegreesPerSecond = 600.0f;
    float handMaxDegreesPerSecond = 600.0f;
    float fingerMaxDegreesPerSecond = 900.0f;  // humanoid ids 24 to 53
    float upperLegMaxDegreesPerSecond = 600.0f;
    float lowerLegMaxDegreesPerSecond = 600.0f;
    float footMaxDegreesPerSecond = 720.0f;  // feet and toes

    int executionOrder() const override { return ExecutionOrder; }

    // The budget of a humanoid bone in degrees per second; 0 or less means no limit.
    float GetMaxDegreesPerSecond(engine::HumanBodyBones bone) const;

    // Angle a between the two (0 below about 0.163 degrees: the target at once). The step is the least
    // of a, (1 - exp(-dt / responseSmoothTime)) * a (a when the smoothing time is 0) and the budget times
    // min(dt, maxRotationBudgetDeltaTime); dt <= 0 leaves the rotation where it is.
    engine::Quaternion FilterJointRotation(int boneIndex, engine::HumanBodyBones bone,
                                           engine::Quaternion currentRotation, engine::Quaternion targetRotation,
                                           float responseSmoothTime, float deltaTime) override;
};

}  // namespace Orvat
