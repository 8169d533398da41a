#pragma once
// Two per-channel smoothers over the 55 face values of the legacy layout (the 52 blendshape weights of
// the schema, then head yaw, pitch and roll). Scene components that a scene may place and call; no code
// of the application calls them. Channel indices outside 0..54 pass their value through unchanged and
// leave no state. Values are not clamped. Allocation-free, main thread only.
#include <array>
#include <span>

#include "platform/engine/object.hpp"

namespace Tolvane {

// Moves each channel a fraction of the remaining distance towards its input per call, more slowly after
// a large input step.
class InterpolationSmoother : public engine::Component {
public:
    static constexpr int ChannelCount = 55;

    // Fraction of the remaining distance covered per call (editor range 0.05 to 0.5); smaller is
    // smoother.
    float interpolationSpeed = 0.25f;
    // Lower bound of the speed used on a fast change (editor range 0.01 to 0.1).
    float minSmoothingOnFastChange = 0.02f;
    // An input step (against the previous input) larger than this is a fast change (0.1 to 1); the
    // speed is then max(minSmoothingOnFastChange, 0.3 * interpolationSpeed).
    float fastChangeThreshold = 0.3f;

    // The first input of a channel is returned as it is and becomes its value; later inputs move the
    // value by clamp01(speed) of the distance. Returns the channel's new value.
    float ProcessValue(int index, float inputValue);
    // Forgets the channel: value and previous input 0, the next input passes through.
    void ResetValue(int index);
    void ResetAll();
    // The channel's value; 0 outside 0..54.
    float GetCurrentValue(int index) const;

    std::span<const float, ChannelCount> currentValues() const { return currentValues_; }
    std::span<const float, ChannelCount> previousInputs() const { return previousInputs_; }
    bool isInitialized(int index) const { return Valid(index) && isInitialized_[index]; }

private:
    static bool Valid(int index) { return index >= 0 && index < ChannelCount; }

    std::array<float, ChannelCount> currentValues_{};
    std::array<float, ChannelCount> previousInputs_{};
    std::array<bool, ChannelCount> isInitialized_{};
};

enum class SmoothType : int { None = 0, Lerp = 1, Exponential = 2 };

// Lerp or exponential smoothing per channel, with one start flag for all channels: until channel 0 has
// had its first value, every channel returns its input (and stores it).
class SimpleDataSmoother : public engine::Component {
public:
    static constexpr int ChannelCount = 55;

    // Method; a value outside the enumerators behaves as None.
    SmoothType smoothType = SmoothType::Lerp;
    // Lerp: fraction of the distance per call, clamped to 0..1 (editor range 0.1 to 1).
    float lerpSpeed = 0.4f;
    // Exponential: weight of the new value (0.1 to 0.9), not clamped.
    float exponentialAlpha = 0.3f;

    // Lerp: s += (target - s) * clamp01(lerpSpeed); Exponential: s := alpha * target + (1 - alpha) * s;
    // None, or before the start flag: s := target. Returns s.
    float SmoothValue(int index, float targetValue);
    // Every value 0, start flag cleared.
    void ResetSmoothing();

    std::span<const float, ChannelCount> smoothedValues() const { return smoothedValues_; }
    bool initialized() const { return initialized_; }

private:
    std::array<float, ChannelCount> smoothedValues_{};
    bool initialized_ = false;
};

}  // namespace Tolvane
