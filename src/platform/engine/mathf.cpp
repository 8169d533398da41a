#include "platform/engine/mathf.hpp"

namespace engine {

// std::nearbyint follows the current rounding mode; the process never leaves the default
// round-to-nearest-even, so halves go to the even neighbour (0.5 -> 0, 1.5 -> 2, -0.5 -> -0).
float Mathf::Round(float f) { return std::nearbyint(f); }

// Out-of-range and NaN inputs are not defined for the conversion; callers pass finite, in-range values.
int Mathf::RoundToInt(float f) { return (int)std::nearbyint(f); }

// digits is clamped to [0, 15] (the valid range of a decimal rounding on doubles). The power of ten is
// built by multiplication so it is exact.
double Mathf::RoundHalfEven(double v, int digits) {
    digits = Clamp(digits, 0, 15);
    double scale = 1.0;
    for (int i = 0; i < digits; ++i) scale *= 10.0;
    return std::nearbyint(v * scale) / scale;
}

// 0 when a == b (empty range); otherwise the clamped fraction of v between a and b.
float Mathf::InverseLerp(float a, float b, float v) {
    if (a != b) return Clamp01((v - a) / (b - a));
    return 0.0f;
}

// t wrapped into [0, length]; length > 0 expected.
float Mathf::Repeat(float t, float length) {
    return Clamp(t - Floor(t / length) * length, 0.0f, length);
}

// t bounced between 0 and length.
float Mathf::PingPong(float t, float length) {
    t = Repeat(t, length * 2.0f);
    return length - Abs(t - length);
}

// Shortest signed difference target - current in degrees, in (-180, 180].
float Mathf::DeltaAngle(float current, float target) {
    float d = Repeat(target - current, 360.0f);
    if (d > 180.0f) d -= 360.0f;
    return d;
}

// Interpolates a towards b along the shorter way round the circle; t clamped. The result is not wrapped.
float Mathf::LerpAngle(float a, float b, float t) {
    float d = Repeat(b - a, 360.0f);
    if (d > 180.0f) d -= 360.0f;
    return a + d * Clamp01(t);
}

// Moves current towards target by at most maxDelta; a negative maxDelta moves away.
float Mathf::MoveTowards(float current, float target, float maxDelta) {
    if (Abs(target - current) <= maxDelta) return target;
    return current + Sign(target - current) * maxDelta;
}

// Hermite ease between from and to; t clamped.
float Mathf::SmoothStep(float from, float to, float t) {
    t = Clamp01(t);
    t = -2.0f * t * t * t + 3.0f * t * t;
    return to * t + from * (1.0f - t);
}

bool Mathf::Approximately(float a, float b) {
    return Abs(b - a) < Max(1e-6f * Max(Abs(a), Abs(b)), Epsilon * 8.0f);
}

// Critically damped spring. smoothTime is floored at 0.0001. The change is clamped to maxSpeed *
// smoothTime. When the step would pass the target, the result snaps to the target with zero velocity
// (the usual "(out - target) / dt" is 0 except at dt = 0, where it would be 0/0, so 0 is set directly).
// deltaTime >= 0 expected; at deltaTime 0 current is returned and the velocity is kept (or set to 0
// when current already equals target), so nothing becomes infinite or NaN. In float the approach can
// settle a few ulps short of the target with a tiny residual velocity; the velocity is cleared only when
// a step reaches or passes the target.
float Mathf::SmoothDamp(float current, float target, float& currentVelocity, float smoothTime,
                        float maxSpeed, float deltaTime) {
    return SmoothDampStep(smoothTime, maxSpeed, deltaTime)(current, target, currentVelocity);
}

}  // namespace engine
