#pragma once
// Hand landmark position filter: one HandPositionMeasurement per landmark smooths a 3D position with a
// step that adapts to the distance from the estimate, treats sudden per-axis jumps as outliers (coasting
// on the estimated velocity instead) and keeps a confidence that falls with every outlier and recovers
// with normal samples. HandFilterManager holds one measurement per landmark of each 21-landmark hand
// and keeps their settings in step with its global settings.
//
// `Orvat::HandPositionMeasurement` and `Orvat::HandFilterManager` are the same classes. Nothing in the
// application feeds UpdatePos; a scene may place the bank, which then only re-applies its settings.
// Positions are in the caller's units; time comes from the engine's frame delta. No guard against
// non-finite samples: a NaN sample makes the estimate NaN. Main thread only.
#include <array>
#include <optional>
#include <string>

#include "platform/engine/object.hpp"
#include "platform/engine/vector.hpp"

class HandPositionMeasurement {
public:
    static constexpr int kLandmarks = 21;

    // Settings (editor ranges in brackets; not enforced).
    float smoothingFactor = 0.3f;  // [0.01, 1] base share of the way towards a normal sample
    float jumpThreshold = 0.1f;    // [0.001, 0.5] largest per-axis change that still counts as normal
    float velocityLimit = 2.0f;    // [0.1, 5] stored and reported only; the filter does not use it
    float confidenceDecay = 0.9f;  // [0.01, 1] confidence factor per outlier; (1 - decay) * 2 regained per normal sample

    // Feeds one sample. First sample (or first after Reset): seeds the estimate with it. Otherwise, with
    // dt the frame's delta time (0.016 s when it is 0 or negative): a sample whose largest per-axis
    // distance from the estimate exceeds jumpThreshold is an outlier (HandleOutlier), any other is normal
    // (ProcessNormalValue). The sample is remembered as the previous raw sample in both cases.
    void SetObservedValue(engine::Vector3 newPosition);
    // The current estimate.
    engine::Vector3 x() const { return filteredValue_; }

    void SetLandmarkInfo(int handPart, int landmarkIndex);
    // Estimate and previous raw sample := position; velocity zero; confidence 1; no outliers; seeded.
    void Initialize(engine::Vector3 position);
    // Unseeded, confidence 1, no outliers, velocity zero; the estimate stays until the next sample
    // re-seeds it.
    void Reset();

    // jumpThreshold < jumpDistance.
    bool IsOutlier(engine::Vector3 newPosition, float jumpDistance, float deltaTime) const;
    // clamp01(lerp(0.5 * smoothingFactor, 1.5 * smoothingFactor, t) * confidence), with
    // t = clamp01(|n - estimate| / (0.5 * jumpThreshold)) over the full 3D distance.
    float GetAdaptiveSmoothingFactor(engine::Vector3 newPosition) const;
    // One more outlier; confidence := max(confidence * decay, 0.1). Up to 5 in a row: coast on the
    // velocity (scaled by dt and the confidence), ignoring the sample. Beyond 5: move towards the sample
    // by clamp01(min(0.3 * smoothingFactor, 0.1)); beyond 10 also count 0 and confidence 0.5. Velocity
    // decays by 0.8. jumpDistance is not used.
    void HandleOutlier(engine::Vector3 sample, float deltaTime, float jumpDistance);
    // Outlier count 0; confidence := min(1, confidence + (1 - decay) * 2); a := the adaptive factor with
    // that confidence; velocity moves 0.3 of the way towards (n - previous raw) / dt; the estimate moves
    // clamp01(a) of the way towards n.
    void ProcessNormalValue(engine::Vector3 sample, float deltaTime);

    // "Wrist", "Thumb_CMC", ... "Pinky_Tip" for 0..20; "Unknown" otherwise.
    static const char* GetLandmarkName(int index);

    float confidence() const { return confidence_; }
    int outlierCount() const { return outlierCount_; }
    bool initialized() const { return initialized_; }
    engine::Vector3 velocity() const { return velocity_; }
    engine::Vector3 previousRaw() const { return previousRaw_; }
    int landmarkIndex() const { return landmarkIndex_; }
    int handPart() const { return handPart_; }

private:
    engine::Vector3 filteredValue_{};
    engine::Vector3 previousRaw_{};
    engine::Vector3 velocity_{};
    float confidence_ = 1.0f;
    bool initialized_ = false;
    int outlierCount_ = 0;
    int landmarkIndex_ = -1;
    int handPart_ = -1;  // 1 left, 2 right once the bank sets it
};

// Scene component holding 21 measurements per hand. Hand part 1 selects the left hand, any other value
// the right. Measurements are created by InitializeHandFilters (at Start); before that every slot is
// missing.
class HandFilterManager : public engine::Component {
public:
    static constexpr int kLandmarks = HandPositionMeasurement::kLandmarks;

    float globalSmoothingFactor = 0.3f;  // [0.01, 1]
    float globalJumpThreshold = 0.1f;    // [0.001, 0.5]
    float globalVelocityLimit = 2.0f;    // [0.1, 5]

    // InitializeHandFilters, then the last-applied values := the global values.
    void Start() override;
    // CheckForParameterChanges.
    void Update() override;

    // Creates each missing measurement, gives every one the global settings, its landmark index and hand
    // part (1 left, 2 right), then SetSpecializedFilterSettings.
    void InitializeHandFilters();
    // A global value differs from its last-applied value when not Mathf::Approximately equal; changed
    // values are copied to their last-applied values and, if any changed, UpdateGlobalFilterSettings.
    void CheckForParameterChanges();
    // Global settings onto every existing measurement, then SetSpecializedFilterSettings. Confidence and
    // estimates stay.
    void UpdateGlobalFilterSettings();
    void ForceUpdateSettings() { UpdateGlobalFilterSettings(); }
    // Wrist and finger bases (0, 1, 5, 9, 13, 17): smoothing x 0.7, threshold x 0.8. Fingertips (4, 8,
    // 12, 16, 20): smoothing x 1.3, threshold x 1.2. Both hands. Always follows a reset to the global
    // values, so the factors never compound.
    void SetSpecializedFilterSettings();

    // Feeds the landmark's measurement and returns its new estimate. An index outside 0..20, or a
    // measurement not yet created, returns position unchanged.
    engine::Vector3 UpdatePos(int part, int index, engine::Vector3 position);
    // Reset on every existing measurement of both hands.
    void ResetHandFilters();
    // "Index <i>: Smooth=<F3>, Threshold=<F3>, Velocity=<F1>" (invariant formatting), or
    // "Index <i>: Invalid" for an index outside 0..20 or a missing measurement.
    std::string GetFilterStatus(int part, int index) const;

    // Null for an index outside 0..20 or a measurement not yet created.
    const HandPositionMeasurement* measurement(int part, int index) const;

    float lastSmoothingFactor = 0.0f;
    float lastJumpThreshold = 0.0f;
    float lastVelocityLimit = 0.0f;

private:
    using Hand = std::array<std::optional<HandPositionMeasurement>, kLandmarks>;
    Hand& HandOf(int part) { return part == 1 ? left_ : right_; }
    const Hand& HandOf(int part) const { return part == 1 ? left_ : right_; }

    Hand left_{};
    Hand right_{};
};

namespace Orvat {
using HandPositionMeasurement = ::HandPositionMeasurement;
using HandFilterManager = ::HandFilterManager;
}  // namespace Orvat
