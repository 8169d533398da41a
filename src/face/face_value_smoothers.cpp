/*
 * Eases face values towards their inputs, each smoother holding one running value per channel
 * between calls. The step is a fraction per call with no elapsed time in it, so settling time
 * follows the call rate. One smoother seeds each channel separately, the other through a single
 * shared flag.
 */
#include "face/face_value_smoothers.hpp"

#include <cmath>

namespace Tolvane {

namespace {
inline float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
inline float Max(float a, float b) { return a > b ? a : b; }
}  // namespace

float InterpolationSmoother::ProcessValue(int index, float inputValue) {
    if (!Valid(index)) return inputValue;
    if (!isInitialized_[index]) {
        currentValues_[index] = inputValue;
        previousInputs_[index] = inputValue;
        isInitialized_[index] = true;
        return inputValue;
    }
    float speed = interpolationSpeed;
    // The step is measured against the previous input, not the smoothed value, so a jump slows
    // only the call it arrives on. With the defaults, a channel at 0 fed 1 twice returns 0.075,
    // then about 0.306.
    if (std::fabs(inputValue - previousInputs_[index]) > fastChangeThreshold)
        speed = Max(minSmoothingOnFastChange, 0.3f * interpolationSpeed);
    currentValues_[index] += Clamp01(speed) * (inputValue - currentValues_[index]);
    previousInputs_[index] = inputValue;
    return currentValues_[index];
}

void InterpolationSmoother::ResetValue(int index) {
    if (!Valid(index)) return;
    isInitialized_[index] = false;
    currentValues_[index] = 0.0f;
    previousInputs_[index] = 0.0f;
}

void InterpolationSmoother::ResetAll() {
    for (int i = 0; i < ChannelCount; ++i) ResetValue(i);
}

float InterpolationSmoother::GetCurrentValue(int index) const { return Valid(index) ? currentValues_[index] : 0.0f; }

float SimpleDataSmoother::SmoothValue(int index, float targetValue) {
    if (index < 0 || index >= ChannelCount) return targetValue;
    float& s = smoothedValues_[index];
    if (!initialized_) {
        s = targetValue;
        // Channel 0 ends the seeding for all channels: those fed before it start at their input,
        // those first fed after it start from the stored 0.
        if (index == 0) initialized_ = true;
        return s;
    }
    switch (smoothType) {
        case SmoothType::Lerp:
            s += (targetValue - s) * Clamp01(lerpSpeed);
            break;
        case SmoothType::Exponential:
            s = exponentialAlpha * targetValue + (1.0f - exponentialAlpha) * s;
            break;
        default:
            s = targetValue;
            break;
    }
    return s;
}

void SimpleDataSmoother::ResetSmoothing() {
    smoothedValues_.fill(0.0f);
    initialized_ = false;
}

}  // namespace Tolvane
