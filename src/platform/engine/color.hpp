/*
 * A plain value type of four floats with named constants usable in constant expressions, plus
 * blending and exact comparison.
 */
#pragma once
// RGBA colour, float components in [0, 1] (not clamped on construction).
#include "platform/engine/mathf.hpp"

namespace engine {

struct Color {
    // Alpha starts at 1, so a default colour equals black(), not clear().
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;

    constexpr Color() = default;
    constexpr Color(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}

    static constexpr Color white() { return {1, 1, 1, 1}; }
    static constexpr Color black() { return {0, 0, 0, 1}; }
    static constexpr Color red() { return {1, 0, 0, 1}; }
    static constexpr Color green() { return {0, 1, 0, 1}; }
    static constexpr Color blue() { return {0, 0, 1, 1}; }
    // Not the pure {1, 1, 0}, and does not compare equal to it.
    static constexpr Color yellow() { return {1, 0.92156863f, 0.015686275f, 1}; }
    static constexpr Color cyan() { return {0, 1, 1, 1}; }
    static constexpr Color magenta() { return {1, 0, 1, 1}; }
    static constexpr Color gray() { return {0.5f, 0.5f, 0.5f, 1}; }
    static constexpr Color clear() { return {0, 0, 0, 0}; }

    // Component-wise, t clamped to [0, 1].
    static Color Lerp(Color a, Color b, float t) {
        // A t of 1.5 becomes 1 and gives b, so the blend does not extrapolate.
        t = Mathf::Clamp01(t);
        return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
    }
    // Exact float comparison without tolerance; a colour with a NaN component is unequal even to
    // itself.
    friend constexpr bool operator==(Color x, Color y) { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; }
};

}  // namespace engine
