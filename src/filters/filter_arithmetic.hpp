#pragma once
// Arithmetic shared by every One Euro family: the smoothing factor, the one-pole smoothing step and the
// non-finite test. Single precision, in exactly the order written here (the build keeps -ffp-contract=off
// so no multiply-add is fused), so outputs are bit-for-bit reproducible.
#include <bit>
#include <cstdint>

namespace filters_detail {

// Single-precision value of 2*pi used by every smoothing factor.
inline constexpr float kTwoPi = 6.2831855f;

// alpha(cutoff, freq) = 1 / (1 + tau / te), tau = 1 / (2*pi*cutoff), te = 1 / freq; cutoff and freq in Hz.
// freq 0 gives te = inf and alpha 1 (the output follows the input).
inline float OneEuroAlpha(float cutoff, float freq) {
    const float tau = 1.0f / (cutoff * kTwoPi);
    const float te = 1.0f / freq;
    return 1.0f / (1.0f + tau / te);
}

// The same with te = 1 / freq already worked out (a step shared by many filters).
inline float OneEuroAlphaForPeriod(float cutoff, float te) {
    const float tau = 1.0f / (cutoff * kTwoPi);
    return 1.0f / (1.0f + tau / te);
}

// The alphas a smoothing stage accepts: (0, 1], and NaN (it fails both range comparisons).
inline bool IsAcceptedAlpha(float alpha) { return !(alpha <= 0.0f || alpha > 1.0f); }

// One smoothing step: a * value + (1 - a) * previous.
inline float SmoothStep(float a, float value, float previous) { return a * value + (1.0f - a) * previous; }

// NaN or +-infinity, tested on the exponent bits so the test survives any floating-point mode.
inline bool IsNonFinite(float v) { return (std::bit_cast<std::uint32_t>(v) & 0x7F800000u) == 0x7F800000u; }

}  // namespace filters_detail
