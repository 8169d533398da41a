#pragma once
// Motion-blend recorder of the full-body blender: per late frame one sample with the blender's
// visibilities and weights and, for Neck, Head, Hips, Spine and Chest (the blender's bone indices 0 to
// 4), the rotation at each stage of the blend, stamped with the engine clock and a source clock (for
// example the frame and time of a video being replayed).
//
// Off unless a capture runs (kind None, no sample list): the blender asks IsBlendSamplingActive once per
// late frame and skips all sampling. Only code starts a capture (StartCapture) with a kind, a capacity
// and, for the Direct kind, a source clock read by every sample. The list is reserved to the capacity at
// the start and never grows: a sample arriving at a full list is counted as dropped, and `sequence`
// keeps counting across drops. Main thread only.
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "platform/engine/quaternion.hpp"

namespace Orvat {

class MotionBlendDiagnostics {
public:
    enum class CaptureKind : std::uint8_t { None = 0, Direct = 1, BatchCache = 2, BatchCapture = 3 };
    enum class SamplePhase : std::uint8_t { Blend = 0, Capture = 1 };

    // The frame and time of the material being captured (a replayed video, a recording).
    class SourceClock {
    public:
        virtual ~SourceClock() = default;
        virtual std::int64_t currentFrame() const = 0;
        virtual double currentTime() const = 0;
    };

    struct BoneStage {
        engine::Quaternion amodeSource;    // the full-body puppet bone's local rotation
        engine::Quaternion interpolated;   // the source rotation the blender selected
        engine::Quaternion baseAnimation;  // the base-animation puppet bone's local rotation
        engine::Quaternion blended;        // the blend target after hemisphere alignment
        engine::Quaternion finalSelf;      // the output bone's local rotation after writing
    };

    struct Sample {
        int sequence = 0;
        int unityFrame = 0;
        std::int64_t sourceFrame = 0;
        float unityTime = 0.0f;
        double sourceTime = 0.0;
        float noseVisibility = 0.0f, hipVisibility = 0.0f, noseWeight = 0.0f, hipWeight = 0.0f,
              hipRotationWeight = 0.0f;
        SamplePhase phase = SamplePhase::Blend;
        std::uint8_t warmup = 0, hasBlendStages = 0;
        BoneStage neck{}, head{}, hips{}, spine{}, chest{};
    };

    // A sample list exists and the kind is not None.
    static bool IsActive() { return _kind != CaptureKind::None && _samples != nullptr; }
    // Active and the kind is not BatchCapture.
    static bool IsBlendSamplingActive() { return IsActive() && _kind != CaptureKind::BatchCapture; }

    // ---- capture runs (code only) ----
    // A new run: `capacity` samples at most (negative counts as 0), the drop count at 0, the source
    // clock (may be null; read only by the Direct kind) and the warm-up flag cleared.
    static void StartCapture(CaptureKind kind, int capacity, const SourceClock* clock = nullptr);
    // Kind None; the samples stay readable until the next start.
    static void StopCapture();
    static void SetWarmup(bool warmup) { _warmup = warmup; }

    // ---- the blender's operations ----
    // A zeroed sample with the common fields of phase Blend and hasBlendStages 1.
    static Sample CreateBlendSample();
    // Source clock (Direct kind with a clock), sequence, phase, warm-up and the engine clock.
    static void PopulateCommon(Sample& sample, SamplePhase phase);
    // Index 0..4 fills neck, head, hips, spine, chest; other indices change nothing.
    static void SetBlendBone(Sample& sample, int trackedBoneIndex, engine::Quaternion amodeSource,
                             engine::Quaternion interpolated, engine::Quaternion baseAnimation,
                             engine::Quaternion blended, engine::Quaternion finalSelf);
    // Only while blend sampling is active: the five values into the sample and the last values, then Add.
    static void FinishBlendSample(Sample& sample, float noseVisibility, float hipVisibility, float noseWeight,
                                  float hipWeight, float hipRotationWeight);
    // Only while active: appended, or counted as dropped when the list is full.
    static void Add(const Sample& sample);

    // ---- reading ----
    static CaptureKind Kind() { return _kind; }
    static std::span<const Sample> Samples();
    static int DroppedSamples() { return _droppedSamples; }
    static float LastNoseVisibility() { return _lastNoseVisibility; }
    static float LastHipVisibility() { return _lastHipVisibility; }
    static float LastNoseWeight() { return _lastNoseWeight; }
    static float LastHipWeight() { return _lastHipWeight; }
    static float LastHipRotationWeight() { return _lastHipRotationWeight; }

private:
    static constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    static inline CaptureKind _kind = CaptureKind::None;
    static inline std::unique_ptr<std::vector<Sample>> _samples;
    static inline std::size_t _capacity = 0;
    static inline const SourceClock* _clock = nullptr;
    static inline std::int64_t _sourceFrame = -1;
    static inline double _sourceTime = std::numeric_limits<double>::quiet_NaN();
    static inline bool _warmup = false;
    static inline int _droppedSamples = 0;
    static inline float _lastNoseVisibility = kNaN, _lastHipVisibility = kNaN, _lastNoseWeight = kNaN,
                        _lastHipWeight = kNaN, _lastHipRotationWeight = kNaN;
};

}  // namespace Orvat
