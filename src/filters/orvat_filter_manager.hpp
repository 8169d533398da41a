#pragma once
// Filter bank of the full-body line, a component on the full-body source puppet.
//
// Owns the filters of that line, tuned by body sensitivity (1..5) and face sensitivity (1..5). init
// builds the banks and must run before any filtering; retuning never rebuilds.
//
// Live paths (all allocation-free once built):
//   hands       UpdatePos part 1 (left) / other parts (right), index 0..20: a per-landmark dead-band
//               (a leash of 0.012 hand lengths, the held wrist-to-middle-base distance), then a per-call
//               One Euro (0.5 Hz, beta HandEuroBeta[s], derivative cutoff 30) on the motion clock's
//               unscaled time, so the rate follows the real packet interval.
//   hand conf.  UpdateLerp: a real scalar Kalman step; part 0 left, other parts right, -1 visibility bank.
//   generic     50 rotation and 33 two-component plain filters at (120, 1, 1, 10), timestamp -1.
//   blendshapes UpdateBlendshape, slots 0..69: a dead-band with leak, an eye-look hold while blinking,
//               then a per-call One Euro on the unscaled time. Filters are created on first use of a slot.
//   visibility  33 cascades (order 10, smoothing 0.1) behind UpdateLF.
//   body, face  UpdatePos part 0 / -1: a Kalman step on the slot's measurement (no live caller).
//
// Sensitivity: the Kalman noise counts every value outside 1..5 as 5 (shared body-noise table); the hand
// beta and blendshape tables clamp the level to 1..5.
//
// Misuse (an operation before init, an index outside its bank, the empty hand-confidence slot 9): the
// operation returns its input unchanged (tuning operations do nothing) and the bank logs its first such
// refusal as an error. UpdateBlendshape outside 0..69 logs "Index out of range. Must be between 0 and
// 69." and returns 0. Non-finite values pass through the filters unchanged. Main thread only.
#include <array>
#include <optional>
#include <vector>

#include "filters/generic_one_euro_filter.hpp"
#include "filters/kalman_filter.hpp"
#include "filters/low_pass_filter.hpp"
#include "filters/one_euro_filter.hpp"
#include "filters/sensitivity.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace Orvat::Tolvane {

class FilterManager : public engine::Component {
public:
    using Levels = std::array<float, Sensitivity::kLevels>;

    // ---- constants and sensitivity tables (levels 1..5) ----
    static constexpr float HandEuroMinCutoff = 0.5f;
    static constexpr float HandEuroDCutoff = 30.0f;
    static constexpr float BsEuroDCutoff = 30.0f;
    static constexpr int arraySize = 70;
    static constexpr Levels HandEuroBeta = {8.0f, 15.0f, 30.0f, 64.0f, 90.0f};
    static constexpr Levels BsEbrinMinCutoff = {1.0f, 0.5f, 0.5f, 4.0f, 4.0f};
    static constexpr Levels BsEbrinBeta = {3.0f, 8.0f, 20.0f, 20.0f, 50.0f};
    static constexpr Levels BsQeshMinCutoff = {0.5f, 4.0f, 4.0f, 4.0f, 4.0f};
    static constexpr Levels BsQeshBeta = {8.0f, 8.0f, 20.0f, 50.0f, 50.0f};

    static constexpr int PoseSlots = 33;
    static constexpr int HandSlots = 21;
    static constexpr int FaceSlots = 478;
    static constexpr int LerpKalmanBuilt = 9;  // slots 0..8 per side; slot 9 stays empty
    static constexpr int RotationFilterCount = 50;
    static constexpr int HandLerpFilterCount = 33;
    static constexpr int CascadeCount = 33;
    static constexpr float KalmanQ = 0.001f;
    static constexpr float VisibilityKalmanR = 0.5f;
    static constexpr float UpperbodyR = 0.15f;
    static constexpr float HandFallbackFreq = 30.0f;

    // ---- plain-value fields (scene values may replace them) ----
    float _handEuroBeta = 90.0f;              // beta of the hand-landmark filters (level 5)
    float handDeadbandHandLenRatio = 0.012f;  // dead-band radius / hand length; <= 0 switches it off
    bool suppressHandDeadbandForOffline = false;
    float bsDeadbandEbrin = 0.01f;            // blendshape dead-band half-width, Ebrin set; 0 = off
    float bsDeadbandQesh = 0.01f;             // the same, Qesh set
    float bsDeadbandLeak = 0.1f;              // share of an in-band change the held value follows
    float bsEyeLookDeadbandMul = 4.0f;        // dead-band factor of the eye-look shapes
    float bsEyeLookFreezeOnBlink = 0.5f;      // blink level above which eye-look shapes hold; <= 0 = off
    float _blinkLevel = 0.0f;                 // written by the face solver every frame
    float _bsEbrinMc = 4.0f, _bsEbrinBeta = 50.0f;  // blendshape One Euro, Ebrin set (level 5)
    float _bsQeshMc = 4.0f, _bsQeshBeta = 50.0f;    // the same, Qesh set
    int LowPassFilterNOrder = 10;
    float LowPassFilterSmooth = 0.1f;
    float filterFrequency = 120.0f;
    float filterMinCutoff = 1.0f;
    float filterBeta = 1.0f;
    float filterDcutoff = 10.0f;
    float upperbodyR = 0.0f;                  // body Kalman noise of the current sensitivity

    // ---- banks (empty until init) ----
    using Vector3Measurement = KalmanFilter::Measurement<engine::Vector3>;
    using FloatMeasurement = KalmanFilter::Measurement<float>;
    std::vector<KalmanFilter> _kalmanFilters;                 // 33 body
    std::vector<Vector3Measurement> measurements;
    std::vector<OneEuroFilter3> LHeuro, RHeuro;               // 21 hand-landmark filters per side
    std::vector<KalmanFilter> FacekalmanFilters;              // 478 face
    std::vector<Vector3Measurement> Facemeasurements;
    std::vector<KalmanFilter> LerpLHkalmanFilters, LerpRHkalmanFilters;  // hand confidence, slots 0..8
    std::vector<FloatMeasurement> LerpLHmeasurements, LerpRHmeasurements;
    std::vector<KalmanFilter> _visibilitykalmanFilters;       // 33, noise 0.5
    std::vector<FloatMeasurement> visibilitymeasurements;
    std::vector<LowPassFilter> lowPassFilter;                 // 33, used by the visibility manager
    std::vector<LowPassFilter> lowPassHandFilter;             // 33, never used
    // Appended to by every init: after a second init the first filters stay the ones in use.
    std::vector<::Orvat::OneEuroFilter<engine::Quaternion>> rotationFilter;  // 50
    std::vector<::Orvat::OneEuroFilter<engine::Vector2>> handLerpFilter;     // 33, used as scalar filters

    // Hand dead-band state per side (0 left, 1 right): held positions and whether they are seeded.
    std::array<std::array<engine::Vector3, HandSlots>, 2> _handDbHold{};
    std::array<bool, 2> _handDbInit{};
    // Blendshape stage state per slot.
    std::array<std::optional<OneEuroFilter3>, arraySize> _bsEuro;
    std::array<float, arraySize> _bsDbHold{};
    std::array<bool, arraySize> _bsDbInit{};
    std::array<float, arraySize> _eyeLookHold{};
    std::array<bool, arraySize> _eyeLookHeld{};

    // ---- tables ----
    // R(sensi); outside 1..5 counts as 5.
    static float GetSensitivityParams(int sensi);
    // The Qesh or Ebrin pair in force and the derivative cutoff 30.
    void GetBlendshapeFilterParams(bool qesh, float& minCutoff, float& beta, float& dcutoff) const;
    // Slots whose channel name (61-name table) starts with "EyeLook": 1..4 and 8..11. False outside 0..69.
    static bool IsEyeLookShape(int index);

    // ---- building and tuning ----
    void init(int sensi);
    // _handEuroBeta := HandEuroBeta at the clamped level.
    void SetHandEuroParams(int sensi);
    // Q 0.001, R(sensi) on the body, face and hand-confidence banks; upperbodyR := R; hand beta. The
    // visibility bank keeps 0.5.
    void UpdateParams(int sensi);
    // R of body filters 11, 12, 23, 24 := 0.15.
    void UpdateUpperbodyParams();
    // R of those four := upperbodyR.
    void RestoreUpperbodyParams();
    // The four blendshape parameters := the tables at the clamped level.
    void UpdateFacialParams(int sensi);
    void SetBlinkLevel(float level) { _blinkLevel = level; }

    // ---- filtering ----
    // part 0 body Kalman, -1 face Kalman, 1 left hand, any other part right hand.
    engine::Vector3 UpdatePos(int part, int index, engine::Vector3 pos);
    // The hand dead-band of one landmark (side 0 left, 1 right); returns the held position.
    engine::Vector3 ApplyHandDeadband(int side, int index, engine::Vector3 pos);
    void ResetHandDeadband(bool isLeft) { _handDbInit[isLeft ? 0 : 1] = false; }
    // Scalar Kalman step: part -1 visibility bank, 0 left, other parts right; returns the estimate.
    float UpdateLerp(int part, int index, float lerp);
    // handLerpFilter[index] on (v, 0), timestamp -1; the first component.
    float UpdateHandLerpOneEuro(int index, float v);
    // rotationFilter[index] on q, timestamp -1; not normalised.
    engine::Quaternion UpdateHandRotationOneEuro(int index, engine::Quaternion q);
    // lowPassFilter[index].CorrectAndPredict(v).
    float UpdateLF(int index, float v);
    // Blendshape stage of slot 0..69 with the Qesh or Ebrin parameter set.
    float UpdateBlendshape(int index, float value, bool qesh);
    // Resets the created blendshape filters and their dead-band seeds and the 42 hand-landmark filters,
    // restarts the body and visibility measurements and rebuilds both cascade lists. The hand dead-band
    // and the eye-look holds stay.
    void ResetFilters();

private:
    void Refuse(const char* operation);
    bool misuseReported_ = false;
};

}  // namespace Orvat::Tolvane
