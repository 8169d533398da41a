#include "face/ebrin_anti_jitter.hpp"

#include <cmath>

namespace face_detail {

namespace {

constexpr int kEyeChannels = 14;
constexpr float kEyeDeadScale = 0.25f;
constexpr float kMinDivisor = 0.000001f;
constexpr float kMinMeanGain = 0.001f;

// Each line takes its thresholds from its own schema table (equal contents).
template <bool EyeGate>
constexpr std::array<float, 52> kThresholds =
    ThresholdsFor(EyeGate ? ::Tolvane::FaceBlendShapeSchema::Names : ::Orvat::Tolvane::FaceBlendShapeSchema::Names);

inline float Max(float a, float b) { return a > b ? a : b; }
inline float Min(float a, float b) { return a < b ? a : b; }

}  // namespace

template <bool EyeGate>
void AntiJitterCore<EyeGate>::Process(std::span<float> dst, int level, std::span<const float> scale,
                                      std::span<const float> meanGainCap) {
    if (dst.size() < static_cast<std::size_t>(Count)) return;
    const std::array<float, 52>& base = kThresholds<EyeGate>;
    const int L = Idx(level);
    const auto gain = [&](int i) { return static_cast<std::size_t>(i) < scale.size() ? scale[i] : 1.0f; };

    float meanGain = 1.0f;
    if (scale.size() >= static_cast<std::size_t>(Count)) {
        float sum = 0.0f;
        for (int i = 0; i < Count; ++i) {
            float g = scale[i];
            if (static_cast<std::size_t>(i) < meanGainCap.size()) g = Min(g, meanGainCap[i]);
            sum += g;
        }
        meanGain = Max(sum / static_cast<float>(Count), kMinMeanGain);
    }

    // Gate.
    if (!_hasGate) {
        for (int i = 0; i < Count; ++i) _gateHeld[i] = dst[i];
        _hasGate = true;
    } else {
        const float threshold = GateMultiplier[L] * GateBase * meanGain;
        float change = 0.0f;
        for (int i = 0; i < Count; ++i) change += std::fabs(dst[i] - _gateHeld[i]);
        const float meanChange = change / static_cast<float>(Count);
        const float shared = Min(1.0f, meanChange / Max(threshold, kMinDivisor));
        for (int i = 0; i < Count; ++i) {
            float c = shared;
            if (EyeGate && i < kEyeChannels) {
                const float divisor = Max(base[i] * GateMultiplier[L] * gain(i), kMinDivisor);
                c = Min(1.0f, std::fabs(dst[i] - _gateHeld[i]) / divisor);
            }
            _gateHeld[i] += c * (dst[i] - _gateHeld[i]);
            dst[i] = _gateHeld[i];
        }
    }

    // Dead band.
    if (!_hasDead) {
        for (int i = 0; i < Count; ++i) _deadHeld[i] = dst[i];
        _hasDead = true;
        return;
    }
    for (int i = 0; i < Count; ++i) {
        const float eyeScale = EyeGate && i < kEyeChannels ? kEyeDeadScale : 1.0f;
        const float band = DeadMultiplier[L] * base[i] * eyeScale * gain(i);
        if (std::fabs(dst[i] - _deadHeld[i]) > band) {
            _deadHeld[i] = dst[i];
        } else {
            dst[i] = _deadHeld[i];
        }
    }
}

template class AntiJitterCore<true>;
template class AntiJitterCore<false>;

}  // namespace face_detail
