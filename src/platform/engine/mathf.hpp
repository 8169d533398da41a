#pragma once
// Scalar helpers with the engine's float semantics. All maths in this layer is float32; trigonometry
// goes through double and back, as the engine does.
#include <cmath>
#include <limits>

namespace engine {

struct Mathf {
    static constexpr float PI = 3.14159265358979f;
    static constexpr float Deg2Rad = PI * 2.0f / 360.0f;
    static constexpr float Rad2Deg = 57.29578f;
    // Smallest positive float: the denormal minimum (1.4e-45), not FLT_MIN and not FLT_EPSILON.
    static constexpr float Epsilon = std::numeric_limits<float>::denorm_min();
    static constexpr float Infinity = std::numeric_limits<float>::infinity();
    static constexpr float NegativeInfinity = -std::numeric_limits<float>::infinity();

    static float Sin(float f) { return (float)std::sin((double)f); }
    static float Cos(float f) { return (float)std::cos((double)f); }
    static float Tan(float f) { return (float)std::tan((double)f); }
    static float Asin(float f) { return (float)std::asin((double)f); }
    static float Acos(float f) { return (float)std::acos((double)f); }
    static float Atan(float f) { return (float)std::atan((double)f); }
    static float Atan2(float y, float x) { return (float)std::atan2((double)y, (double)x); }
    static float Sqrt(float f) { return (float)std::sqrt((double)f); }
    static float Abs(float f) { return std::fabs(f); }
    static float Pow(float f, float p) { return (float)std::pow((double)f, (double)p); }
    static float Exp(float p) { return (float)std::exp((double)p); }
    static float Log(float f) { return (float)std::log((double)f); }
    static float Floor(float f) { return (float)std::floor((double)f); }
    static float Ceil(float f) { return (float)std::ceil((double)f); }
    static float Sign(float f) { return f >= 0.0f ? 1.0f : -1.0f; }

    // Written as the engine writes them, so a NaN operand passes through in the same places.
    static float Min(float a, float b) { return a < b ? a : b; }
    static float Max(float a, float b) { return a > b ? a : b; }
    static int Min(int a, int b) { return a < b ? a : b; }
    static int Max(int a, int b) { return a > b ? a : b; }
    static float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
    static int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
    static float Clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

    // Round to nearest, ties to even (banker's rounding), as the engine and .NET round; not std::round.
    static float Round(float f);
    static int RoundToInt(float f);
    static int FloorToInt(float f) { return (int)std::floor((double)f); }
    static int CeilToInt(float f) { return (int)std::ceil((double)f); }
    // Round v to `digits` decimals, ties to even (Math.Round(double, digits, ToEven)).
    static double RoundHalfEven(double v, int digits);

    static float Lerp(float a, float b, float t) { return a + (b - a) * Clamp01(t); }
    static float LerpUnclamped(float a, float b, float t) { return a + (b - a) * t; }
    static float InverseLerp(float a, float b, float v);
    static float LerpAngle(float a, float b, float t);
    static float DeltaAngle(float current, float target);
    static float Repeat(float t, float length);
    static float PingPong(float t, float length);
    static float MoveTowards(float current, float target, float maxDelta);
    static float SmoothStep(float from, float to, float t);

    // |a-b| < max(1e-6 * max(|a|,|b|), 8 * Epsilon).
    static bool Approximately(float a, float b);

    // Critically damped spring towards target. deltaTime 0 leaves current unchanged and the velocity
    // finite (no division by zero).
    static float SmoothDamp(float current, float target, float& currentVelocity, float smoothTime,
                            float maxSpeed, float deltaTime);
    static float SmoothDamp(float current, float target, float& currentVelocity, float smoothTime,
                            float deltaTime) {
        return SmoothDamp(current, target, currentVelocity, smoothTime, Infinity, deltaTime);
    }
    // SmoothDamp in two parts: the constants of a step made once from (smoothTime, maxSpeed, deltaTime),
    // then the step for any number of values. Step(current, target, velocity) is bit for bit
    // SmoothDamp(current, target, velocity, smoothTime, maxSpeed, deltaTime).
    struct SmoothDampStep {
        SmoothDampStep(float smoothTime, float maxSpeed, float dt) : deltaTime(dt) {
            smoothTime = Max(0.0001f, smoothTime);
            omega = 2.0f / smoothTime;
            const float x = omega * deltaTime;
            k = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
            maxChange = maxSpeed * smoothTime;
        }
        float operator()(float current, float target, float& currentVelocity) const {
            const float originalTarget = target;
            float change = Clamp(current - target, -maxChange, maxChange);
            target = current - change;
            const float temp = (currentVelocity + omega * change) * deltaTime;
            currentVelocity = (currentVelocity - omega * temp) * k;
            float output = target + (change + temp) * k;
            if ((originalTarget - current > 0.0f) == (output > originalTarget)) {
                output = originalTarget;
                currentVelocity = 0.0f;
            }
            return output;
        }
        float deltaTime;
        float omega = 0.0f, k = 0.0f, maxChange = 0.0f;
    };

    static bool IsFinite(float f) { return std::isfinite(f); }
};

}  // namespace engine
