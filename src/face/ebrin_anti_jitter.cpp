#include "face/ebrin_anti_jitter.hpp"

#include <algorithm>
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

// The loops run without branches per channel (the eye channels apart, the gains gathered first) so
// they vectorise; every value is computed by the same expression as channel by channel.
template <bool EyeGate>
void AntiJitterCore<EyeGate>::Process(std::span<float> dst, int level, std::span<const float> scale,
                                      std::span<const float> meanGainCap) {
    if (dst.size() < static_cast<std::size_t>(Count)) return;
    const std::array<float, 52>& base = kThresholds<EyeGate>;
    const int L = Idx(level);
    constexpr int eyes = EyeGate ? kEyeChannels : 0;
    float* const d = dst.data();

    // Per-channel gain: scale[i] where given, else 1.
    std::array<float, Count> gain;
    const std::size_t given = std::min(scale.size(), static_cast<std::size_t>(Count));
    for (std::size_t i = 0; i < given; ++i) gain[i] = scale[i];
    for (std::size_t i = given; i < static_cast<std::size_t>(Count); ++i) gain[i] = 1.0f;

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
        for (int i = 0; i < Count; ++i) _gateHeld[i] = d[i];
        _hasGate = true;
    } else {
        const float threshold = GateMultiplier[L] * GateBase * meanGain;
        float change = 0.0f;
        for (int i = 0; i < Count; ++i) change += std::fabs(d[i] - _gateHeld[i]);
        const float meanChange = change / static_cast<float>(Count);
        const float shared = Min(1.0f, meanChange / Max(threshold, kMinDivisor));
        for (int i = 0; i < eyes; ++i) {
            const float divisor = Max(base[i] * GateMultiplier[L] * gain[i], kMinDivisor);
            const float c = Min(1.0f, std::fabs(d[i] - _gateHeld[i]) / divisor);
            _gateHeld[i] += c * (d[i] - _gateHeld[i]);
            d[i] = _gateHeld[i];
        }
        for (int i = eyes; i < Count; ++i) {
            _gateHeld[i] += shared * (d[i] - _gateHeld[i]);
            d[i] = _gateHeld[i];
        }
    }

    // Dead band: a channel that moved past its band is held anew, else it shows the held value.
    if (!_hasDead) {
        for (int i = 0; i < Count; ++i) _deadHeld[i] = d[i];
        _hasDead = true;
        return;
    }
    for (int i = 0; i < Count; ++i) {
        const float eyeScale = EyeGate && i < kEyeChannels ? kEyeDeadScale : 1.0f;
        const float band = DeadMultiplier[L] * base[i] * eyeScale * gain[i];
        const float v = std::fabs(d[i] - _deadHeld[i]) > band ? d[i] : _deadHeld[i];
        _deadHeld[i] = v;
        d[i] = v;
    }
}

template class AntiJitterCore<true>;
template class AntiJitterCore<false>;

}  // namespace face_detail
