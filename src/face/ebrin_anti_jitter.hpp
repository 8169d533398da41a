#pragma once
// Anti-jitter filter for the 52 MediaPipe-style face blendshape weights (schema order). It removes the
// small frame-to-frame tremble of a still face and lets real expression changes through, in two stages
// per call:
//   1. gate: a held value moves towards the input by a factor that grows with the size of the change.
//      Channels 14 to 51 share one factor g = min(1, D / T): D is the mean absolute change of all 52
//      channels, T = GateMultiplier[L] * GateBase * meanGain. In the half-body filter each eye channel
//      0 to 13 gets its own factor min(1, |change| / (base(i) * GateMultiplier[L] * gain(i))); the
//      full-body twin moves all 52 channels by g.
//   2. dead band: the previous output is held until a channel moves by more than
//      DeadMultiplier[L] * base(i) * gain(i) (times 0.25 on the eye channels in the half-body filter).
// base(i) is the measured noise of each blendshape (DeadThresholdByName), L = clamp(level - 1, 0, 4),
// gain(i) the gain the caller applied to channel i before filtering.
//
// The first call after construction or Reset primes both stages with the input and returns it unchanged.
// Divisors are floored at 1e-6 and the mean gain at 0.001. Allocation-free; one instance per owner, main
// thread only.
#include <array>
#include <span>
#include <string_view>

#include "face/face_blend_shape_schema.hpp"

namespace face_detail {

struct NamedThreshold {
    std::string_view name;
    float threshold;
};

// Measured noise per blendshape name, in schema order.
inline constexpr std::array<NamedThreshold, 52> kDeadThresholdByName = {{
    {"EyeBlinkLeft", 0.00499f},      {"EyeLookDownLeft", 0.00596f},   {"EyeLookInLeft", 0.00225f},
    {"EyeLookOutLeft", 0.0054f},     {"EyeLookUpLeft", 0.00071f},     {"EyeSquintLeft", 0.00487f},
    {"EyeWideLeft", 0.00049f},       {"EyeBlinkRight", 0.00524f},     {"EyeLookDownRight", 0.00581f},
    {"EyeLookInRight", 0.00679f},    {"EyeLookOutRight", 0.00049f},   {"EyeLookUpRight", 0.00049f},
    {"EyeSquintRight", 0.0046f},     {"EyeWideRight", 0.00049f},      {"JawForward", 0.00049f},
    {"JawLeft", 0.00049f},           {"JawRight", 0.00049f},          {"JawOpen", 0.00049f},
    {"MouthClose", 0.00049f},        {"MouthFunnel", 0.00049f},       {"MouthPucker", 0.00093f},
    {"MouthLeft", 0.00049f},         {"MouthRight", 0.00049f},        {"MouthSmileLeft", 0.00049f},
    {"MouthSmileRight", 0.00049f},   {"MouthFrownLeft", 0.00049f},    {"MouthFrownRight", 0.00049f},
    {"MouthDimpleLeft", 0.00091f},   {"MouthDimpleRight", 0.00191f},  {"MouthStretchLeft", 0.00049f},
    {"MouthStretchRight", 0.00049f}, {"MouthRollLower", 0.0008f},     {"MouthRollUpper", 0.00049f},
    {"MouthShrugLower", 0.00142f},   {"MouthShrugUpper", 0.00087f},   {"MouthPressLeft", 0.00087f},
    {"MouthPressRight", 0.00127f},   {"MouthLowerDownLeft", 0.00049f}, {"MouthLowerDownRight", 0.00049f},
    {"MouthUpperUpLeft", 0.00049f},  {"MouthUpperUpRight", 0.00049f}, {"BrowDownLeft", 0.00049f},
    {"BrowDownRight", 0.00049f},     {"BrowInnerUp", 0.00491f},       {"BrowOuterUpLeft", 0.00508f},
    {"BrowOuterUpRight", 0.00385f},  {"CheekPuff", 0.00049f},         {"CheekSquintLeft", 0.00049f},
    {"CheekSquintRight", 0.00049f},  {"NoseSneerLeft", 0.00049f},     {"NoseSneerRight", 0.00049f},
    {"TongueOut", 0.00049f},
}};

// Base threshold of a name the table lacks (every schema name is in it).
inline constexpr float kDefaultDeadThreshold = 0.000492f;

// The table looked up for each of `names`, kDefaultDeadThreshold where a name is missing.
constexpr std::array<float, 52> ThresholdsFor(const std::array<std::string_view, 52>& names) {
    std::array<float, 52> out{};
    for (int i = 0; i < 52; ++i) {
        out[i] = kDefaultDeadThreshold;
        for (const NamedThreshold& e : kDeadThresholdByName)
            if (e.name == names[i]) out[i] = e.threshold;
    }
    return out;
}

// Shared implementation; EyeGate selects the half-body behaviour (per-channel eye gate and the 0.25 eye
// dead-band scale).
template <bool EyeGate>
class AntiJitterCore {
public:
    static constexpr int Count = 52;
    static constexpr float GateBase = 0.002872f;
    static constexpr std::array<float, 5> GateMultiplier = {24.0f, 20.0f, 18.0f, 16.0f, 14.0f};
    static constexpr std::array<float, 5> DeadMultiplier = {28.0f, 20.0f, 16.0f, 12.0f, 12.0f};
    static constexpr float DefaultDeadThreshold = kDefaultDeadThreshold;
    static constexpr const std::array<NamedThreshold, 52>& DeadThresholdByName = kDeadThresholdByName;

    // Filters dst[0..51] in place. level: sensitivity 1..5 (clamped). scale: per-channel gain applied by
    // the caller (empty: 1 for every channel; shorter than 52: the mean gain is 1 and the entries present
    // still scale their own channels). meanGainCap: per-channel upper bound on a gain where it enters the
    // mean gain (empty, or past its end: uncapped); the per-channel gains themselves are never capped.
    // dst shorter than 52: nothing happens.
    void Process(std::span<float> dst, int level, std::span<const float> scale = {},
                 std::span<const float> meanGainCap = {});
    // Unprimes both stages (the held values stay; the next Process primes them again).
    void Reset() {
        _hasGate = false;
        _hasDead = false;
    }

    bool gatePrimed() const { return _hasGate; }
    bool deadBandPrimed() const { return _hasDead; }
    std::span<const float, Count> gateHeld() const { return _gateHeld; }
    std::span<const float, Count> deadHeld() const { return _deadHeld; }

    // level - 1 clamped to 0..4.
    static constexpr int Idx(int level) {
        const int i = level - 1;
        return i < 0 ? 0 : (i > 4 ? 4 : i);
    }

private:
    std::array<float, Count> _gateHeld{};
    std::array<float, Count> _deadHeld{};
    bool _hasGate = false;
    bool _hasDead = false;
};

extern template class AntiJitterCore<true>;
extern template class AntiJitterCore<false>;

}  // namespace face_detail

namespace Tolvane {

// Half-body anti-jitter, owned by the face channel store.
class EbrinAntiJitter : public face_detail::AntiJitterCore<true> {
public:
    static constexpr int EyeChannelCount = 14;
    static constexpr float EyeDeadScale = 0.25f;
    // Base thresholds in schema order.
    static constexpr std::array<float, 52> DeadThreshold = face_detail::ThresholdsFor(FaceBlendShapeSchema::Names);
};

}  // namespace Tolvane

namespace Orvat::Tolvane {

// Full-body anti-jitter, owned by the full-body face solver: one shared gate factor for all 52
// channels, no eye dead-band scale.
class EbrinAntiJitter : public face_detail::AntiJitterCore<false> {
public:
    // Base thresholds in the full-body schema's order.
    static constexpr std::array<float, 52> DeadThreshold = face_detail::ThresholdsFor(FaceBlendShapeSchema::Names);
};

}  // namespace Orvat::Tolvane
