/*
 * Collects blend samples in a memory buffer whose size is fixed when a capture starts. A caller
 * takes a sample from CreateBlendSample, fills its bones with SetBlendBone and passes it to
 * FinishBlendSample, which stores it through Add. Once the buffer is full, further samples are
 * only counted. Stopping a capture keeps its samples readable through Samples until the next
 * StartCapture.
 */
#include "diagnostics/motion_blend_diagnostics.hpp"

#include <algorithm>

#include "platform/engine/time.hpp"

namespace Orvat {

// Replaces the buffer, so spans obtained earlier from Samples become invalid. A negative capacity
// counts as 0, which drops every sample. Reserving up front means Add never reallocates during the
// capture. For a Direct capture the clock must stay alive until StopCapture, because it is read
// for each sample.
void MotionBlendDiagnostics::StartCapture(CaptureKind kind, int capacity, const SourceClock* clock) {
    _capacity = static_cast<std::size_t>(std::max(capacity, 0));
    _samples = std::make_unique<std::vector<Sample>>();
    _samples->reserve(_capacity);
    _kind = kind;
    _clock = clock;
    _sourceFrame = -1;
    _sourceTime = std::numeric_limits<double>::quiet_NaN();
    _warmup = false;
    _droppedSamples = 0;
    _lastNoseVisibility = _lastHipVisibility = _lastNoseWeight = _lastHipWeight = _lastHipRotationWeight = kNaN;
}

void MotionBlendDiagnostics::StopCapture() {
    _kind = CaptureKind::None;
    _clock = nullptr;
}

std::span<const MotionBlendDiagnostics::Sample> MotionBlendDiagnostics::Samples() {
    if (_samples == nullptr) return {};
    return *_samples;
}

MotionBlendDiagnostics::Sample MotionBlendDiagnostics::CreateBlendSample() {
    Sample sample;
    PopulateCommon(sample, SamplePhase::Blend);
    sample.hasBlendStages = 1;
    return sample;
}

// Only a Direct capture with a clock refreshes the source frame and time; otherwise the stored
// values are used, which start at -1 and NaN.
void MotionBlendDiagnostics::PopulateCommon(Sample& sample, SamplePhase phase) {
    if (_kind == CaptureKind::Direct && _clock != nullptr) {
        _sourceFrame = _clock->currentFrame();
        _sourceTime = _clock->currentTime();
    }
    // Stored plus dropped samples, so numbering goes on after the buffer is full: 3 stored and 2
    // dropped give 5. The count moves only in Add, so samples created before an earlier one is
    // added share its number.
    sample.sequence = _samples != nullptr ? static_cast<int>(_samples->size()) + _droppedSamples : 0;
    sample.phase = phase;
    sample.warmup = _warmup ? 1 : 0;
    sample.sourceFrame = _sourceFrame;
    sample.sourceTime = _sourceTime;
    sample.unityFrame = engine::Time::frameCount();
    sample.unityTime = engine::Time::unscaledTime();
}

void MotionBlendDiagnostics::SetBlendBone(Sample& sample, int trackedBoneIndex, engine::Quaternion amodeSource,
                                          engine::Quaternion interpolated, engine::Quaternion baseAnimation,
                                          engine::Quaternion blended, engine::Quaternion finalSelf) {
    // The order of this array defines the meaning of the index: 0 is the neck and 4 the chest.
    // Other indices leave the sample unchanged.
    BoneStage* stages[] = {&sample.neck, &sample.head, &sample.hips, &sample.spine, &sample.chest};
    if (trackedBoneIndex < 0 || trackedBoneIndex >= 5) return;
    *stages[trackedBoneIndex] = BoneStage{amodeSource, interpolated, baseAnimation, blended, finalSelf};
}

void MotionBlendDiagnostics::FinishBlendSample(Sample& sample, float noseVisibility, float hipVisibility,
                                               float noseWeight, float hipWeight, float hipRotationWeight) {
    // While blend sampling is inactive neither the sample nor the remembered last values change.
    // Otherwise the last values are updated even when Add then drops the sample.
    if (!IsBlendSamplingActive()) return;
    sample.noseVisibility = _lastNoseVisibility = noseVisibility;
    sample.hipVisibility = _lastHipVisibility = hipVisibility;
    sample.noseWeight = _lastNoseWeight = noseWeight;
    sample.hipWeight = _lastHipWeight = hipWeight;
    sample.hipRotationWeight = _lastHipRotationWeight = hipRotationWeight;
    Add(sample);
}

void MotionBlendDiagnostics::Add(const Sample& sample) {
    if (!IsActive()) return;
    // Keeps the earliest samples and counts the later ones instead of overwriting.
    if (_samples->size() >= _capacity) {
        ++_droppedSamples;
        return;
    }
    _samples->push_back(sample);
}

}  // namespace Orvat
