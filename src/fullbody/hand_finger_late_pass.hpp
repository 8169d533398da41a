#pragma once
// Hand late pass of the full-body puppet (late order 2100, after the body controller and its arms pass,
// before the finger clamp at 2200 and the blender at 18300): per hand, the hand bone and the 15 finger
// bones follow the submitted hand landmarks (solved by the finger driver) or keep the body solver's
// wrist, with the hold, fade, recovery and confidence blend of HandSideTransition; the quality of every
// submitted packet feeds the hand's confidence (HandQualitySignals).
//
// The tracking solution adds it once the finger driver is Ready, calls Init, sets trustInputFully false,
// submits the left and then the right hand after every hand packet, and calls ResetInputTrust when it
// stops and when the source frame size changes.
//
// Each late frame, nothing until the driver exists and is Ready. Then:
// - relaxed-finger mode (FullBodySmplxHandsRequested: settings with their companion manager, enhanced
//   mode, not upper body, copyHandSmplxFingerAnim): only the relaxed fingers of left then right; the
//   wrists stay as the body solver wrote them. A change of this mode resets the input trust and the
//   transition state.
// - otherwise the standard decision of left then right. Two further paths sit behind static switches
//   that are off: the hybrid wrist (the tracked wrist replaces the body wrist only after 3 consistent
//   packets of good palm quality) and the finger-only experiment (tracked fingers, body wrist).
// Settings come from the transition settings (the full-body blender); without them the direct policy
// and the fallback palm-area values apply. Missing bones are skipped. Nothing is logged. Main thread only;
// no allocation per frame once the quality lists have grown.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "fullbody/amode_wrist_resolver.hpp"
#include "fullbody/hand_quality_signals.hpp"
#include "fullbody/hand_side_transition.hpp"
#include "halfbody/finger_fix.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace engine {
class Animator;
}

namespace Orvat {

class AvatarControllerSmplx;
class LandmarkWebcamTestMulti;
class MoCapAnimBlender;
class SmplxFingerDriver;

class HandFingerLatePass : public engine::Component {
public:
    static constexpr int PoseBoneCount = 1;
    static constexpr float PalmAreaFullFallback = 0.002f;
    static constexpr float PalmAreaNoneFallback = 0.001f;
    static constexpr float PalmAreaCutoffFallback = 1.0f;

    // ---- the hybrid wrist and finger-only paths ----
    static inline bool UseHybridMpWristTrust = false;
    static inline bool UseSmplxWristFingerOnlyExperiment = false;
    static constexpr int HybridEntryRequiredPackages = 3;
    static constexpr float HybridMaximumObservationGapSeconds = 0.5f;
    static constexpr double HybridMinimumGeometryQuality = 0.2;
    static constexpr double HybridMinimumTriangleConsensus = 0.55;
    static constexpr double HybridMinimumLegacyCondition = 0.08;
    static constexpr float HybridMaximumEntryMpStepDegrees = 15.0f;
    static constexpr float HybridMaximumEntryRelativeStepDegrees = 15.0f;
    static constexpr float HybridMaximumEntryBaseStepDegrees = 10.0f;
    static constexpr float HybridMaximumEntryForearmStepDegrees = 10.0f;
    static constexpr float HybridMaximumEntryOffsetDegrees = 75.0f;
    static constexpr float HybridUnsupportedStepDegrees = 30.0f;
    static constexpr int FingerTrustRequiredPackages = 3;
    static constexpr float FingerCallbackSilenceTimeoutFloor = 0.25f;

    int executionOrder() const override { return 2100; }

    // True selects the direct policy (the solution sets it false).
    bool trustInputFully = true;

    void Init(SmplxFingerDriver* fingers, MoCapAnimBlender* transitionSettings);
    // Quality accumulation on the packet, then stores it for the side; returns the side's new serial.
    std::int64_t Submit(bool isLeft, const HandInput& input);
    void ResetInputTrust();
    void ResetHybridTrust(int side, std::string_view reason, bool clearObservation);
    void ResetFingerTrust(int side, std::string_view reason);
    void ResetTransitionState();

    void LateUpdate() override;

    SmplxFingerDriver* FingerDriver() const { return _fingers; }
    bool FullBodySmplxHandsRequested() const;
    bool ConfidenceBlendApplies() const;
    bool HybridWristRequested() const { return UseHybridMpWristTrust; }
    bool HybridWristEnabled() const;
    // More than 3 long fingers of the side's candidate bent backwards at the knuckle or over-curled at
    // the middle joint, by the finger clamp's limits; false without clamp, driver or candidate bones.
    bool CandidateAnatomicallyImpossible(bool isLeft);

    // ---- quality queries ----
    float MpHandConfidence(bool isLeft) const { return Quality(isLeft).Confidence(); }
    float MpPalmAreaRaw(bool isLeft) const { return Quality(isLeft).PalmAreaRaw(); }
    float MpPalmAreaScore(bool isLeft) const { return Quality(isLeft).PalmAreaScore(); }
    float MpHandAxisRate(bool isLeft) const { return Quality(isLeft).HandAxisRate(); }
    bool MpBoneRatioBad(bool isLeft) const { return Quality(isLeft).BoneRatioBad(); }
    float MpPalmFacingRatio(bool isLeft) const { return Quality(isLeft).PalmFacingRatio(); }
    bool MpGeometrySane(bool isLeft) const { return Quality(isLeft).GeometrySane(); }
    engine::Vector4 MpGeometryDetail(bool isLeft) const { return Quality(isLeft).GeometryDetail(); }
    float PalmAreaFull() const;
    float PalmAreaNone() const;
    // At least 0.05 Hz.
    float PalmAreaCutoffHz() const;

    // Where the side ended its last decision (body in the relaxed-finger mode and before any frame).
    HandTrackState TrackState(bool isLeft) const { return _side[isLeft ? 0 : 1].state; }
    const HandSideTransition& Side(bool isLeft) const { return _side[isLeft ? 0 : 1]; }

    // Wraps an angle into -180..180 by a floating remainder of 360.
    static float Norm180(float degrees);
    // value or -value, whichever has a non-negative dot product with reference.
    static engine::Quaternion MatchQuaternionHemisphere(engine::Quaternion reference, engine::Quaternion value);

    // Palm quality of the hybrid path from the landmarks (and the raw landmarks' legacy condition when
    // they have 21 entries and their frame builds); false, all 0, for fewer than 21 landmarks.
    static bool TryGetHybridPalmQuality(std::span<const engine::Vector3> landmarks,
                                        std::span<const engine::Vector3> rawLandmarks, double& geometryQuality,
                                        double& triangleConsensus, double& legacyCondition);
    static bool HybridPalmQualityGood(double geometryQuality, double triangleConsensus, double legacyCondition);
    // Hybrid-path state of a side, for tests.
    bool HybridActive(bool isLeft) const { return _hybrid[isLeft ? 0 : 1].active; }
    int HybridEntryCount(bool isLeft) const { return _hybrid[isLeft ? 0 : 1].entryCount; }
    bool FingerInputTrusted(bool isLeft) const { return _hybrid[isLeft ? 0 : 1].fingerInputTrusted; }

private:
    struct Settings {
        bool present = false;
        bool fingersFromAmode = true;
        float holdSeconds = 0.25f;
        float fadeSeconds = 0.25f;
        bool copyHandSmplxFingerAnim = true;
        bool enhancedNotUpperBody = false;  // the companion manager exists, enhanced mode, not upper body
    };
    // Access to one side of the rig through the finger driver.
    class Access final : public HandPoseAccess {
    public:
        HandFingerLatePass* pass = nullptr;
        bool isLeft = true;
        bool HasHandBone() const override;
        engine::Quaternion HandLocal() const override;
        void SetHandLocal(engine::Quaternion rotation) override;
        bool Solve(const HandInput& input, FingerSolveMetadata& record) override;
        bool CalculateCandidate(const HandInput& input, FingerSolveMetadata& record) override;
        bool AcceptCandidate() override;
        bool ReapplyLastAccepted() override;
        void BlendFingersTowardRelaxed(float mpWeight) override;
    };
    struct HybridSide {
        bool active = false;
        bool hasObservation = false;
        bool hasFingerPose = false;
        int entryCount = 0;
        float lastObservationAt = HandSideTransition::NegativeInfinity;
        engine::Quaternion previousMp, previousRelative, previousBase, previousForearm;
        int fingerConsecutiveValidPackages = 0;
        bool fingerInputTrusted = false;
        std::int64_t lastObservedLossGeneration = 0;
    };

    const HandQualitySignals& Quality(bool isLeft) const { return _quality[isLeft ? 0 : 1]; }
    Settings ReadSettings() const;
    HandSideTransition::Policy PolicyFor(const Settings& settings) const;
    FingerSolveMetadata MakeRecord(int side, bool fresh, std::uint8_t solveMode);
    float BodyHandAxisRate(bool isLeft);
    engine::Transform* HandBone(int side) const { return _poseBones[static_cast<std::size_t>(side)].get(); }
    engine::Transform* LowerArmBone(int side) const { return _lowerArmBones[static_cast<std::size_t>(side)].get(); }

    void LateUpdateHybridWrist(int side, const Settings& settings);
    void LateUpdateSmplxWristFingerOnly(int side, const Settings& settings);
    void HybridFallback(int side, const HandSideTransition::Policy& policy, float now);
    void ApplyHybridActivePose(int side, const HandSideTransition::Policy& policy, float now);
    void StoreHybridObservation(int side, float now, engine::Quaternion mp, engine::Quaternion relative,
                                engine::Quaternion base, engine::Quaternion forearm);
    float FingerSilenceTimeout(const Settings& settings) const;

    SmplxFingerDriver* _fingers = nullptr;
    engine::Ref<MoCapAnimBlender> _transitionSettings;
    engine::Ref<AvatarControllerSmplx> _controller;
    engine::Ref<engine::Animator> _animator;
    engine::Ref<LandmarkWebcamTestMulti> _confMulti;
    engine::Ref<FingerFix> _fingerFix;
    bool _fingerFixSearched = false;
    std::array<engine::Ref<engine::Transform>, 2> _poseBones{};
    std::array<engine::Ref<engine::Transform>, 2> _lowerArmBones{};
    std::array<HandSideTransition, 2> _side{};
    std::array<Access, 2> _access{};
    std::array<HandQualitySignals, 2> _quality{};
    std::array<HybridSide, 2> _hybrid{};
    bool _fullBodySmplxHandsActive = false;
    bool _hybridWasEnabled = false;
};

}  // namespace Orvat
