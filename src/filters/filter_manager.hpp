#pragma once
// Filter bank of the half-body legacy line, a component on the legacy solver rig.
//
// Owns the keypoint filters of the legacy body and hand solvers, their hand-confidence and hand-rotation
// filters and the visibility cascades, tuned by body sensitivity (1..5) and face sensitivity (1..5).
// init(sensitivity) builds everything and must run before any filtering; retuning never rebuilds.
//
// Live paths (all allocation-free):
//   keypoints     75 guarded OneEuroFilter3: slot = index (part 0 pose), 33 + index (part 1 left hand),
//                 54 + index (other parts, right hand); torso anchors 11/12/23/24 at (3 Hz, beta 1),
//                 other pose slots at (1.5, 15), hand slots at (0.5, 30); derivative cutoff 30, fed with
//                 the engine's game time, so the rate follows the real frame interval.
//   hand conf.    20 guarded scalar filters (0.5, 20, 30): slot = index (part 0), index + 10 (others).
//   generic       50 quaternion and 33 two-component filters at 120 Hz, timestamp -1 (fixed rate).
//   visibility    33 cascades (order 10, smoothing 0.1) behind UpdateLF.
// Built and retuned but never filtering: the Kalman parameter banks, the 55 position filters, the second
// cascade list and the 70 moving-average windows.
//
// Sensitivity: the Kalman noise counts every value outside 1..5 as 5 (shared body-noise table); the
// position-filter derivative cutoff and the moving-average window count it as level 3.
//
// Misuse (an operation before init, an index outside its bank): the keypoint and hand-confidence
// operations return their input unchanged, silently; the other operations return their input unchanged
// (the tuning ones do nothing) and log the first such refusal of the bank as an error. Main thread only.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "filters/generic_one_euro_filter.hpp"
#include "filters/kalman_filter.hpp"
#include "filters/low_pass_filter.hpp"
#include "filters/one_euro_filter.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace Tolvane {

class FilterManager : public engine::Component {
public:
    // ---- constants ----
    static constexpr float KeypointDcutoff = 30.0f;
    static constexpr float TorsoMinCutoff = 3.0f;
    static constexpr float TorsoBeta = 1.0f;
    static constexpr float PoseMinCutoff = 1.5f;
    static constexpr float PoseBeta = 15.0f;
    static constexpr float HandMinCutoff = 0.5f;
    static constexpr float HandBeta = 30.0f;
    static constexpr float ScalarMinCutoff = 0.5f;
    static constexpr float ScalarBeta = 20.0f;
    static constexpr float ScalarDcutoff = 30.0f;
    static constexpr int arraySize = 70;

    static constexpr int PoseSlots = 33;
    static constexpr int HandSlots = 21;
    static constexpr int KeypointSlots = PoseSlots + 2 * HandSlots;  // 75
    static constexpr int LeftHandSlot0 = PoseSlots;                   // 33
    static constexpr int RightHandSlot0 = PoseSlots + HandSlots;      // 54
    static constexpr int LerpSlots = 20;                              // 10 per side
    static constexpr int FaceSlots = 478;
    static constexpr int LerpKalmanSlots = 10;     // per side; slots 0..8 are built, 9 stays empty
    static constexpr int LerpKalmanBuilt = 9;
    static constexpr int RotationFilterCount = 50;
    static constexpr int PositionFilterCount = 55;
    static constexpr int HandLerpFilterCount = 33;
    static constexpr int CascadeCount = 33;
    static constexpr float VisibilityKalmanR = 0.5f;
    static constexpr float KalmanQ = 0.001f;

    // ---- plain-value fields (scene values may replace them before init) ----
    float keypointFrequency = 30.0f;   // keypoint and scalar hand-confidence filters, Hz
    int LowPassFilterNOrder = 10;
    float LowPassFilterSmooth = 0.1f;
    float filterFrequency = 120.0f;    // generic filters
    float filterMinCutoff = 0.5f;
    float filterBeta = 30.0f;
    float filterDcutoff = 30.0f;       // hand-rotation and hand-lerp filters
    int movingAverageWindowSize = 5;
    float upperbodyR = 0.0f;           // body Kalman noise of the current sensitivity

    // ---- banks (empty until init) ----
    std::vector<::OneEuroFilter3> keypointOneEuroFilters;  // 75
    std::vector<::OneEuroFilter<>> scalarLerpFilters;      // 20
    // Kalman parameter holders. The legacy line has no Kalman update, so no measurements are kept.
    std::vector<KalmanFilter> _kalmanFilters;          // 33
    std::vector<KalmanFilter> LHkalmanFilters;        // 21
    std::vector<KalmanFilter> RHkalmanFilters;        // 21
    std::vector<KalmanFilter> FacekalmanFilters;      // 478
    std::vector<KalmanFilter> LerpLHkalmanFilters;    // slots 0..8 (slot 9 stays empty)
    std::vector<KalmanFilter> LerpRHkalmanFilters;    // slots 0..8
    std::vector<KalmanFilter> _visibilitykalmanFilters;  // 33, noise 0.5
    std::vector<LowPassFilter> lowPassFilter;          // 33 cascades, one per pose landmark
    std::vector<LowPassFilter> lowPassHandFilter;      // 33 more, never used
    // Appended to by every init: after a second init the first filters stay the ones in use.
    std::vector<::OneEuroFilter<engine::Quaternion>> rotationFilter;  // 50
    std::vector<::OneEuroFilter<engine::Vector2>> positionFilter;     // 55 (retuned, never used)
    std::vector<::OneEuroFilter<engine::Vector2>> handLerpFilter;     // 33, used as scalar filters

    // ---- building and tuning ----
    // Builds every bank for the body sensitivity (see the file comment).
    void init(int sensi);
    // Kalman retune: Q 0.001 and R(sensi) on the body, hand, face and hand-confidence banks; the
    // visibility bank and the per-axis noise are left alone.
    void UpdateParams(int sensi);
    // Per-axis noise of body Kalman filters 11, 12, 23, 24 := (upperbodyR, upperbodyR, 0.15).
    void UpdateUpperbodyParams();
    // Per-axis noise of those four := upperbodyR on all axes.
    void RestoreUpperbodyParams();
    // Face sensitivity: derivative cutoff of the 55 position filters and the moving-average window.
    void UpdateFacialParams(int sensi);
    // Re-applies the slot parameters and keypointFrequency to all 75 keypoint filters (when built).
    void UpdateOneEuroKeypointParams();

    // ---- filtering ----
    // part -1 returns pos; any other part goes to FilterKeypoint.
    engine::Vector3 UpdatePos(int part, int index, engine::Vector3 pos);
    // Part 0 with a torso anchor index returns pos (UpdatePos has filtered it); the rest FilterKeypoint.
    engine::Vector3 UpdatePosOneEuro(int part, int index, engine::Vector3 pos);
    // Keypoint slot of (part, index) filtered with game time; pos when the slot is outside 0..74 or the
    // bank is not built.
    engine::Vector3 FilterKeypoint(int part, int index, engine::Vector3 pos);
    // FilterKeypoint(part, first + i, in[i]) into out[i] for every i of in, in that order, with one reading
    // of game time and one working-out of the shared step timing; out (as long as in) may be in itself.
    void FilterKeypoints(int part, int first, std::span<const engine::Vector3> in, std::span<engine::Vector3> out);
    // The body solver's pose filtering in place: UpdatePos(0, i) on the torso anchors 11, 12, 23, 24, then
    // UpdatePosOneEuro(0, i) for i = 0..32 (which passes the anchors), so every pose slot steps once.
    void FilterPose(std::span<engine::Vector3, PoseSlots> pose);
    // Hand confidence: part -1 returns lerp; slot index (part 0) or index + 10; outside 0..19 or no bank
    // returns lerp; otherwise filtered with game time.
    float UpdateLerp(int part, int index, float lerp);
    // handLerpFilter[index] on (v, 0), timestamp -1; the first component.
    float UpdateHandLerpOneEuro(int index, float v);
    // rotationFilter[index] on q, timestamp -1; not normalised.
    engine::Quaternion UpdateHandRotationOneEuro(int index, engine::Quaternion q);
    // lowPassFilter[index].CorrectAndPredict(v).
    float UpdateLF(int index, float v);
    // UpdateLF(i, in[i]) into out[i] for every i of in (out, as long as in, may be in itself).
    void UpdateLFs(std::span<const float> in, std::span<float> out);
    // positionFilter[index] on (v, 0), timestamp -1; the first component.
    float UpdateBSOneEuro(int index, float v);

    // ---- moving averages (no live caller) ----
    // Index 0..69: MovingAverageFilter; otherwise logs "Index out of range. Must be between 0 and 69."
    // and returns 0.
    float FilterValue(float inputValue, int index);
    // Adds value to window `index`, drops the oldest beyond movingAverageWindowSize, returns the mean.
    float MovingAverageFilter(float value, int index);
    // movingAverageWindowSize := max(newSize, 1); trims every window from its oldest end.
    void SetWindowSize(int newSize);

    // ---- tables ----
    // Minimum cutoff and beta of a keypoint slot: torso anchors, other pose slots (below 33), hands.
    static void KeypointParams(int slot, float& minCutoff, float& beta);
    static bool IsTorsoAnchor(int poseIndex);
    // R(sensi): outside 1..5 counts as 5.
    float getSensitivityParams(int sensi) const;
    // Position-filter derivative cutoff and moving-average window of a face sensitivity; outside 1..5
    // counts as level 3 (100, 5).
    static float PositionDcutoff(int sensi);
    static int MovingAverageWindow(int sensi);

private:
    // A fixed-capacity ring of the newest values; storage grows only when the window grows.
    struct Window {
        std::vector<float> ring;
        std::size_t head = 0;   // index of the oldest value
        std::size_t count = 0;
        void Push(float v);
        float PopOldest();
        void Grow(std::size_t capacity);
    };
    // Logs one refused operation per bank.
    void Refuse(const char* operation);

    std::vector<Window> maWindows;
    std::vector<float> maSums;
    bool misuseReported_ = false;
};

}  // namespace Tolvane
