#pragma once
// Checks for numbers that come from outside the process (tracker buffers, recordings, datagrams), and a
// log line that repeats at most once per interval.
//
// A value is usable when it is finite and its magnitude is at most MaxInputMagnitude. The bound is far
// above anything a tracker reports (normalised image coordinates, metres, millimetres, pixels, scores)
// and far enough below the float range that the sums, products and squares the solvers form of such
// values stay finite: a finite 3e38 would overflow the first mean it enters. Boundaries treat a value
// that is not usable like a NaN.
//
// RateLimitedLog::Allow is true at the first call and then again only once `intervalSeconds` of real time
// (the engine clock, so a manual test clock drives it) have passed since the last true. Callers build and
// write their line only when it is true, so a flood of bad input costs no allocation and one line per
// interval. Not thread-safe: one instance per thread.
#include <cmath>
#include <span>

#include "platform/engine/time.hpp"

namespace engine {

inline constexpr float MaxInputMagnitude = 1e6f;

inline bool IsUsableInput(float v) { return std::fabs(v) <= MaxInputMagnitude; }  // false for NaN

inline bool AllUsableInput(std::span<const float> values) {
    bool usable = true;
    for (const float v : values) usable &= IsUsableInput(v);
    return usable;
}

// Clamps values[first], values[first + stride], ... to 0..1 (scores such as visibility and presence).
inline void ClampScores01(std::span<float> values, std::size_t stride, std::size_t first) {
    for (std::size_t i = first; i < values.size(); i += stride) {
        const float v = values[i];
        values[i] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }
}

class RateLimitedLog {
public:
    explicit RateLimitedLog(double intervalSeconds = 10.0) : interval_(intervalSeconds) {}

    bool Allow() {
        const double now = Time::realtimeSinceStartupAsDouble();
        if (logged_ && now - last_ < interval_) return false;
        logged_ = true;
        last_ = now;
        return true;
    }

private:
    double interval_;
    double last_ = 0.0;
    bool logged_ = false;
};

}  // namespace engine
