#pragma once
// Two different filters share the name LowPassFilter, one per namespace:
//
// - `LowPassFilter` (and the same class as `Orvat::LowPassFilter`): the first-order exponential smoothing
//   stage inside the One Euro filters.
// - `Tolvane::LowPassFilter` (and the same class as `Orvat::Tolvane::LowPassFilter`): a cascade of up to
//   ten first-order stages whose output mixes the raw input with the last stage; the filter banks smooth
//   pose visibilities with it.
//
// Single precision, main thread, owned by one caller; no step allocates.
#include <array>

#include "filters/filter_arithmetic.hpp"

// One-pole smoothing stage. Fields y (last raw input), a (alpha), s (last smoothed output) and the
// initialized flag.
class LowPassFilter {
public:
    // s and y := initval; setAlpha(alpha) (a refused alpha leaves the stage at alpha 0); not initialized.
    explicit LowPassFilter(float alpha, float initval = 0.0f);

    // Accepts 0 < alpha <= 1. Anything else logs the error "alpha should be in (0.0., 1.0]" and keeps the
    // previous alpha. A NaN passes the range test and is stored.
    void setAlpha(float alpha);

    // First call after construction: returns value unchanged. Later: a * value + (1 - a) * s.
    // Either way y := value and s := the result. No finiteness test.
    float Filter(float value);
    // setAlpha(alpha), then Filter(value).
    float filterWithAlpha(float value, float alpha);
    // The same for an alpha the caller has found accepted (filters_detail::IsAcceptedAlpha).
    float filterWithAcceptedAlpha(float value, float alpha) {
        a_ = alpha;
        return Filter(value);
    }

    bool hasLastRawValue() const { return initialized_; }
    float lastRawValue() const { return y_; }
    float currentAlpha() const { return a_; }
    float lastSmoothedValue() const { return s_; }

private:
    float y_;
    float a_ = 0.0f;
    float s_;
    bool initialized_ = false;
};

// Inline: the One Euro filters run these per scalar and per frame.
[[gnu::always_inline]] inline float LowPassFilter::Filter(float value) {
    const float result = initialized_ ? filters_detail::SmoothStep(a_, value, s_) : value;
    initialized_ = true;
    y_ = value;
    s_ = result;
    return result;
}

[[gnu::always_inline]] inline float LowPassFilter::filterWithAlpha(float value, float alpha) {
    // Written so that NaN fails both comparisons and is stored; a refused alpha goes through setAlpha
    // for its error.
    if (alpha <= 0.0f || alpha > 1.0f) {
        setAlpha(alpha);
    } else {
        a_ = alpha;
    }
    return Filter(value);
}

namespace Orvat {
// The unguarded family uses the very same stage.
using LowPassFilter = ::LowPassFilter;
}  // namespace Orvat

namespace Tolvane {

// Cascaded low-pass: stage 0 takes the input, stage i moves by `smooth` towards stage i-1, and the
// output is (1 - smooth) * input + smooth * last stage. The first ten calls return their input unchanged
// (warm-up); the warm-up runs once, the filter is never reset.
class LowPassFilter {
public:
    static constexpr int kMaxOrder = 10;

    // Ten stage values of 0. order is the number of stages used: above 10 counts as 10, below 1 as 1 (a
    // single stage, whose output is the input up to rounding). smooth is the weight of the new value in
    // every stage and is not checked.
    LowPassFilter(int order, float smooth);

    // values[0] := kp; values[i] := values[i] * (1 - S) + S * values[i - 1] for i = 1..N-1 in order;
    // result := kp * (1 - S) + S * values[N - 1]. Returns kp for the first ten calls, result afterwards.
    float CorrectAndPredict(float kp);

    int order() const { return order_; }
    float smooth() const { return smooth_; }
    // Calls seen, counted up to 10.
    int effectiveCount() const { return effectiveCount_; }
    const std::array<float, kMaxOrder>& values() const { return values_; }

private:
    std::array<float, kMaxOrder> values_{};
    int order_;
    float smooth_;
    int effectiveCount_ = 0;
};

}  // namespace Tolvane

namespace Orvat::Tolvane {
// The full-body line's cascade is the same filter.
using LowPassFilter = ::Tolvane::LowPassFilter;
}  // namespace Orvat::Tolvane
