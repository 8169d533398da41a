#pragma once
// Face channel store of the half-body line: turns the tracker's 52 raw face weights into the 61 published
// face channels (the names of LiveLinkTrackingData, in that order).
//
// Input: the input router pushes every holistic frame into every store in the scene
// (SetExternalBlendShapeSource, then SetExternalTrackingData). Output: once per display frame, in the
// late pass at execution order 0, every channel is written to `values` (by name) and `valuesArray` (by
// index). Senders read `values` by name (0 for a missing name), or by channel index through
// TryGetChannel; the face mesh mapper (order 11100) reads the first 52 entries of `valuesArray`.
//
// External path, per late frame:
//   1. neutral capture: while a capture is pending and the face is tracked, the newest raw sample is
//      summed; after `externalNeutralSampleFrames` such frames (at least 1) the mean becomes the neutral
//      (the previous neutral applies until then). A sample not replaced between two frames counts twice.
//   2. interpolation: when the two newest samples arrived at least 0.04 s apart (unscaled time), the
//      output glides from the previous to the newest over one arrival interval (so it runs one sample
//      behind); faster sources pass the newest sample through.
//   3. calibration: with a neutral n, v := (v - n) / (1 - n) and v := 0 at or below the dead zone
//      (`externalNeutralDeadzone`, clamped to 0..1); a channel whose 1 - n is at most 0.0001 is 0. Then
//      a := clamp01(externalStrength * v).
//   4. smoothing: MediaPipe-style weights of a tracked face (channels 0 to 51) go through the two-stage
//      anti-jitter filter, with each channel's gain (strength / (1 - n)) capped at 2 x strength where
//      the filter averages the gains, so one saturated neutral channel cannot freeze the whole face;
//      every other channel goes through one scalar One Euro filter (30 Hz, min cut-off 0.5, beta 20,
//      derivative cut-off 30) on scaled game time. The One Euro filters of channels 0 to 51 are fed the
//      anti-jitter output too, so that on face loss they carry on from it.
// Channels 52 to 60 (head and eye angles) are 0 on the external path and still published by name.
//
// Face loss: an untracked push resets the anti-jitter and the sample clock (the next tracked push starts
// without interpolation). On untracked late frames every channel falls towards 0: the value entering the
// One Euro filter decays from the last published value by exp(-dt / externalLossFadeSeconds) per frame
// (dt = scaled frame time). With the default 0.1 s the first untracked frame keeps about 70 % (30 fps)
// to 85 % (60 fps) of the last value, and a full weight is under 0.01 within a second.
// externalLossFadeSeconds <= 0 (or not finite) feeds 0 at once, which the One Euro filter passes almost
// unsmoothed.
//
// Fallback path (no outside input since creation or the last ClearExternalTrackingData): channels 0 to
// min(61, legacy arrays) - 1 are computed from the legacy face solver `krf` (its raw weights against its
// neutral, times its strength) and smoothed by the One Euro filters; without `krf` nothing is written.
//
// Invalid input: weights that are negative, NaN or infinite (+inf too) become 0, weights above 1 become
// 1; fewer than 52 weights (or none) count as an untracked face. A non-finite externalStrength counts as
// 0. Published values are always finite and in 0..1. Nothing is logged.
//
// Lifecycle: the newest store to wake becomes ActiveInstance (cleared when that store is destroyed).
// Storage (valuesArray, the 61 names in `values`, filters) is set up when the component starts or at the
// first entry point that needs it; before that `values` is empty and valuesArray has no entries. Stores
// that are inactive still take samples but publish nothing until active. No allocation per frame after
// set-up. Main thread only.
#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "face/ebrin_anti_jitter.hpp"
#include "face/face_blend_shape_schema.hpp"
#include "face/live_link_tracking_data.hpp"
#include "filters/one_euro_filter.hpp"
#include "platform/engine/object.hpp"

namespace Tolvane {

class AvatarFace;

class FaceCapResult : public engine::Component {
public:
    static constexpr int ChannelCount = LiveLinkTrackingData::Count;      // 61
    static constexpr int BlendShapeCount = FaceBlendShapeSchema::Count;   // 52
    static constexpr float InterpolateAboveInterval = 0.04f;             // seconds
    static constexpr float MinSampleInterval = 0.005f;                   // seconds
    static constexpr float MaxSampleInterval = 0.25f;                    // seconds
    static constexpr float BsFrequency = 30.0f;
    static constexpr float BsMinCutoff = 0.5f;
    static constexpr float BsBeta = 20.0f;
    static constexpr float BsDcutoff = 30.0f;

    FaceCapResult();
    ~FaceCapResult() override;

    // ---- scene settings (editor ranges are not enforced at run time) ----
    // Legacy face solver read by the fallback path (set in the scene).
    engine::Ref<AvatarFace> krf;
    // Fallback path: late frames without a received legacy frame before its input counts as invalid.
    int resetDelayFrames = 4;
    // Tracked late frames averaged into the neutral (1 to 120; 0 or less captures over one frame).
    int externalNeutralSampleFrames = 15;
    // Calibrated values at or below this much above neutral become 0 (0 to 0.3).
    float externalNeutralDeadzone = 0.02f;
    // Multiplier on the calibrated external values (0.1 to 3).
    float externalStrength = 1.0f;
    // Time constant in seconds of the fall towards 0 on face loss (see the file comment).
    float externalLossFadeSeconds = 0.1f;

    // ---- published output (consumers read only) ----
    // The 61 channels by name, 0..1. Empty until storage is set up. Lookup by string_view allocates
    // nothing.
    std::map<std::string, float, std::less<>> values;
    // The 61 channels by index (LiveLinkTrackingData order). Empty until storage is set up.
    std::vector<float> valuesArray;

    // The channel's value; false and 0 when the store does not hold the name.
    bool TryGetValue(std::string_view name, float& value) const {
        auto it = values.find(name);
        value = it != values.end() ? it->second : 0.0f;
        return it != values.end();
    }
    // The channel's value, 0 for a name the store does not hold.
    float GetValue(std::string_view name) const {
        float v = 0.0f;
        TryGetValue(name, v);
        return v;
    }
    // The same as TryGetValue(LiveLinkTrackingData::Names[channel], value) (false and 0 for a channel
    // outside 0..60). Once the store itself has written every channel, `values` holds exactly what
    // valuesArray holds, so the value is read from valuesArray without a name lookup; until then (a
    // consumer or a test may have filled `values` by hand) it is looked up by name. Writing `values` by
    // hand after the store has published is outside the contract (consumers read only).
    bool TryGetChannel(int channel, float& value) const {
        if (channel < 0 || channel >= ChannelCount) {
            value = 0.0f;
            return false;
        }
        if (_valuesMirrorArray && static_cast<std::size_t>(channel) < valuesArray.size()) {
            value = valuesArray[static_cast<std::size_t>(channel)];
            return true;
        }
        return TryGetValue(LiveLinkTrackingData::Names[static_cast<std::size_t>(channel)], value);
    }

    // ---- input (the router, every holistic frame; virtual so a test can record the calls) ----
    // Whether the following weights are MediaPipe-style (anti-jitter path) rather than face-rig style.
    // A change resets the anti-jitter; the same value again does nothing.
    virtual void SetExternalBlendShapeSource(bool mediaPipe);
    // The newest weights (schema order, a view valid during the call only; empty for none) and whether
    // the face is tracked. Switches the store to the external path, also for an untracked face.
    virtual void SetExternalTrackingData(std::span<const float> sourceValues, bool faceTracked);
    // Drops the outside input: sample clock, anti-jitter, newest sample, neutral and One Euro filters
    // are reset; published values stay as they are until the next late frame takes the fallback path.
    virtual void ClearExternalTrackingData();

    // ---- calibration and tuning (the application manager, on ActiveInstance) ----
    // Starts a neutral capture over the next max(1, externalNeutralSampleFrames) tracked late frames;
    // the previous neutral stays in force until it completes.
    virtual void CalibrateExternalNeutral();
    // No neutral, no capture pending, neutral weights 0.
    void ResetExternalNeutralCalibration();
    // Anti-jitter level := level clamped to 1..5 (default 3).
    void SetSensitivity(int level);

    // The newest store to wake, or null.
    static FaceCapResult* ActiveInstance();
    bool HasExternalNeutral() const { return _hasExternalNeutral; }
    bool IsCalibratingExternalNeutral() const { return _neutralSamplesRemaining > 0; }

    // ---- read-outs ----
    bool externalInputActive() const { return _externalInputActive; }
    bool externalIsMediaPipe() const { return _externalIsMediaPipe; }
    bool externalFaceTracked() const { return _externalFaceTracked; }
    int sensitivity() const { return _ebrinSensitivity; }
    // The calibrated neutral weights (61, channels 52 to 60 always 0).
    std::span<const float, ChannelCount> externalNeutral() const { return _externalNeutral; }

    // ---- component ----
    void Awake() override;
    void Start() override;
    void LateUpdate() override;
    void OnDestroy() override;

private:
    using Channels = std::array<float, ChannelCount>;

    void EnsureStorage();
    const Channels& InterpolatedExternalValues();
    void AccumulateExternalNeutral();
    void PublishExternalValues();
    void PublishFallbackValues();
    float ApplyAdditionalSmoothing(int index, float value, float time);
    void ResetBlendShapeFilters();
    void Publish(int index, float value);
    // Copies the channels published since the last call into `values` in one ordered walk of the map
    // (adding a name a consumer removed).
    void SyncValuesMap();

    // Fallback path state.
    int _frameCounter = 0;
    bool _validInput = false;
    bool _storageInitialized = false;
    // Channels written by Publish and not yet copied into `values` (bit per channel), their values, and
    // whether `values` mirrors valuesArray (every channel has gone through SyncValuesMap since set-up).
    std::uint64_t _pendingMask = 0;
    std::uint64_t _syncedMask = 0;
    Channels _pending{};
    bool _valuesMirrorArray = false;

    // External input.
    Channels _externalValues{};  // newest sample, sanitised; 52..60 always 0
    bool _externalInputActive = false;
    bool _externalFaceTracked = false;
    bool _externalIsMediaPipe = false;
    int _ebrinSensitivity = 3;
    EbrinAntiJitter _ebrin;

    // Interpolation between the two newest samples (unscaled time).
    Channels _samplePrev{};
    Channels _sampleCurr{};
    float _sampleCurrTime = -1.0f;  // -1: no sample
    float _sampleInterval = 0.0f;
    Channels _rawInterp{};

    // Anti-jitter input/output, per-channel gains and the caps of the gains entering its mean gain.
    Channels _ebrinOut{};
    Channels _ebrinScale{};
    Channels _ebrinGainCap{};
    std::vector<OneEuroFilter<float>> _bsFilters;

    // Value fed to the One Euro filters while the face is lost.
    Channels _lossHeld{};

    // Neutral.
    Channels _externalNeutral{};
    Channels _neutralAccumulator{};
    int _neutralSamplesRemaining = 0;
    int _neutralSamplesTaken = 0;
    bool _hasExternalNeutral = false;
};

}  // namespace Tolvane
