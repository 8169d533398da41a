#pragma once
// One Euro filters (an exponential low-pass whose cutoff rises with the smoothed speed of the signal) in
// three families that live side by side. Frequencies and cutoffs in Hz, timestamps in seconds, all
// arithmetic single precision (see filter_arithmetic.hpp for the smoothing factor).
//
// 1. Guarded: `OneEuroFilter<>` (= `OneEuroFilter<float>`, the scalar filter) and `OneEuroFilter3`.
//    Refuses non-finite input, reseeds itself after a non-finite result, ignores timestamp intervals of
//    0.1 ms or less.
// 2. Plain: `Orvat::OneEuroFilter<>`. The same filter without any guard: NaN or infinity passes in and
//    out and, once in the smoothed state, stays there (there is no reset; owners build a new filter).
// 3. Per call: `Orvat::Tolvane::OneEuroFilter3`. Parameters on every call, a fallback frequency while
//    no usable timestamps arrive, reset in place.
//
// The generic filters over vectors and rotations are `OneEuroFilter<T>` and `Orvat::OneEuroFilter<T>` for
// T other than float (generic_one_euro_filter.hpp).
//
// Timestamp -1 means "no time given": the guarded and plain filters then keep their current frequency.
// The first sample after construction (or a reseed or Reset) passes through unchanged and feeds the
// derivative stage 0. Every filter is owned by one caller and runs on the main thread; no step allocates.
#include <span>

#include "filters/low_pass_filter.hpp"
#include "platform/engine/vector.hpp"

// The scalar filter is OneEuroFilter<float>; OneEuroFilter<T> for vectors and rotations is the generic
// filter of generic_one_euro_filter.hpp.
template <class T = float>
class OneEuroFilter;

namespace Orvat {
template <class T = float>
class OneEuroFilter;
}  // namespace Orvat

class OneEuroFilter3;

namespace filters_detail {

// Parameters, stages and outputs shared by the guarded and the plain scalar filter; the two differ only
// in their Filter step.
class OneEuroScalarBase {
public:
    // Refusals log through the engine's error log and keep the previous value (0 for a new filter):
    // f <= 0 logs "freq should be > 0" (a filter with freq 0 has alpha 1 and derivative 0, so it follows
    // its input until timestamps supply a frequency).
    void setFrequency(float f);
    // mc <= 0 logs "mincutoff should be > 0".
    void setMinCutoff(float mc);
    // No check; a negative beta can drive the cutoff negative, which the value stage then refuses.
    void setBeta(float b) { beta_ = b; }
    // dc <= 0 logs "dcutoff should be > 0".
    void setDerivateCutoff(float dc);
    // The four setters, with their refusals. The stages keep their state; the next Filter call smooths
    // with the new values.
    void UpdateParams(float freq, float mincutoff, float beta, float dcutoff);

    // alpha(cutoff, freq()).
    float alpha(float cutoff) const;

    float freq() const { return freq_; }
    float mincutoff() const { return mincutoff_; }
    float beta() const { return beta_; }
    float dcutoff() const { return dcutoff_; }
    // Timestamp of the previous call; -1 when none (or when the previous call passed -1).
    float lasttime() const { return lasttime_; }
    // Last output; writable (the next call's prevValue is what was set here).
    float currValue() const { return currValue_; }
    void setCurrValue(float v) { currValue_ = v; }
    // Output before the last call.
    float prevValue() const { return prevValue_; }
    // Value and derivative stages.
    const LowPassFilter& x() const { return x_; }
    const LowPassFilter& dx() const { return dx_; }

protected:
    // setFrequency, setMinCutoff, beta unchecked, setDerivateCutoff; both stages new at 0 with
    // alpha(mincutoff) and alpha(dcutoff); lasttime -1, currValue and prevValue 0.
    OneEuroScalarBase(float freq, float mincutoff, float beta, float dcutoff);

    // Derivative, cutoff and value smoothing with the frequency as it stands; writes currValue and
    // returns the result.
    // Both inline and defined in one_euro_filter.cpp, their only user: the per-frame steps run them once
    // per scalar.
    inline float SmoothAtCurrentFrequency(float value);
    // The same with alpha(dcutoff) already worked out.
    inline float SmoothWithDerivativeAlpha(float value, float derivativeAlpha);

    float freq_ = 0.0f;
    float mincutoff_ = 0.0f;
    float beta_ = 0.0f;
    float dcutoff_ = 0.0f;
    LowPassFilter x_;
    LowPassFilter dx_;
    float lasttime_ = -1.0f;
    float currValue_ = 0.0f;
    float prevValue_ = 0.0f;
};

}  // namespace filters_detail

// Guarded scalar One Euro filter.
template <>
class OneEuroFilter<float> : public filters_detail::OneEuroScalarBase {
public:
    OneEuroFilter(float freq, float mincutoff, float beta, float dcutoff)
        : OneEuroScalarBase(freq, mincutoff, beta, dcutoff) {}

    // One step. prevValue := currValue. A non-finite value returns currValue and changes nothing else.
    // When timestamp != -1, lasttime != -1 and the interval exceeds 0.0001 s, freq := 1 / interval;
    // otherwise (no time, a tiny interval, a step backwards) freq stays. lasttime := timestamp (also
    // -1). A non-finite result (an overflow) reseeds: the value stage restarts at the input, the
    // derivative stage at 0, both uninitialized, and the input itself is returned and stored.
    float Filter(float value, float timestamp);

private:
    friend class ::OneEuroFilter3;
    // Filter for a finite value whose new frequency (`freq`) and derivative alpha (alpha(dcutoff) at
    // that frequency) the caller has worked out as Filter would. Inline, defined in one_euro_filter.cpp.
    inline float FilterWithTiming(float value, float timestamp, float freq, float derivativeAlpha);
    // FilterWithTiming with te = 1 / freq worked out too and a derivative alpha the stage accepts.
    inline float FilterWithAcceptedTiming(float value, float timestamp, float freq, float te,
                                          float derivativeAlpha);
    // After a non-finite result: both stages restart (the next call passes its input through); returns
    // and stores value.
    float Reseed(float value);
};

// Three guarded scalar filters with identical parameters, one per component.
class OneEuroFilter3 {
public:
    OneEuroFilter3(float freq, float mincutoff, float beta, float dcutoff);

    // (fx.Filter(x), fy.Filter(y), fz.Filter(z)) with the same timestamp, in that order.
    engine::Vector3 Filter(float x, float y, float z, float timestamp);

    // One timestamp's step timing for a set of filters stepped together (a bank's slots in one frame):
    // the timing state (frequency, last timestamp, derivative cutoff) of a reference filter, captured
    // before any of the set is stepped, and the step frequency and derivative alpha that Filter works
    // out from it.
    struct SharedStep {
        float timestamp;
        float freq, lasttime, dcutoff;  // the reference's timing before the step
        float stepFreq, derivativeAlpha;
        float te;                      // 1 / stepFreq
        bool derivativeAlphaAccepted;  // by the derivative stages (else they log the refusal, per stage)
    };
    SharedStep PrepareStep(float timestamp) const;
    // Exactly Filter(p.x, p.y, p.z, step.timestamp). When the three inputs are finite and all three
    // stages hold the captured timing bit for bit, the step's frequency and alpha (what Filter would
    // compute from that timing) are used instead of being worked out again.
    engine::Vector3 Filter(engine::Vector3 p, const SharedStep& step);
    // UpdateParams on x, y, z in that order.
    void UpdateParams(float freq, float mincutoff, float beta, float dcutoff);

    const OneEuroFilter<float>& fx() const { return fx_; }
    const OneEuroFilter<float>& fy() const { return fy_; }
    const OneEuroFilter<float>& fz() const { return fz_; }

private:
    // The three inputs are finite and all three stages hold the step's captured timing bit for bit.
    bool CanShare(engine::Vector3 p, const SharedStep& step) const;
    // The three stages stepped with the step's frequency and alpha.
    engine::Vector3 FilterShared(engine::Vector3 p, const SharedStep& step);

    OneEuroFilter<float> fx_;
    OneEuroFilter<float> fy_;
    OneEuroFilter<float> fz_;
};

namespace Orvat {

// Plain scalar One Euro filter: the guarded arithmetic without input or result tests.
template <>
class OneEuroFilter<float> : public filters_detail::OneEuroScalarBase {
public:
    OneEuroFilter(float freq, float mincutoff, float beta, float dcutoff)
        : OneEuroScalarBase(freq, mincutoff, beta, dcutoff) {}

    // One step. prevValue := currValue. When timestamp != -1 and lasttime != -1, freq := 1 / interval
    // with no minimum interval; an interval of 0 or less (which would give an infinite or negative
    // frequency) keeps the frequency instead. lasttime := timestamp. Non-finite input and results pass
    // through unchanged.
    float Filter(float value, float timestamp);
};

namespace Tolvane {

// One pair of body parameters per sensitivity for the full-body pose feed. minCutoff: cutoff in Hz at
// rest (smaller is steadier and slower); beta scales the cutoff with the joint speed in m/s.
struct OneEuroPreset {
    float minCutoff = 0.0f;
    float beta = 0.0f;

    constexpr OneEuroPreset() = default;
    constexpr OneEuroPreset(float minCutoff_, float beta_) : minCutoff(minCutoff_), beta(beta_) {}
};

// Three-component One Euro filter that takes its parameters on every call and runs at `fallbackFreq`
// until two usable timestamps have arrived. Reset in place; its stages are never replaced. No guards.
class OneEuroFilter3 {
public:
    // Smoothing stage whose alpha is given per call and not validated.
    class LowPass {
    public:
        // First call after construction or Reset returns value; later a * value + (1 - a) * last output.
        float Filter(float value, float alpha);
        // Not initialized, last raw and smoothed values 0.
        void Reset();
        bool HasLast() const { return init_; }
        // Last raw input.
        float Last() const { return y_; }
        float LastSmoothed() const { return s_; }

    private:
        friend class OneEuroFilter3;
        float y_ = 0.0f;
        float s_ = 0.0f;
        bool init_ = false;
    };

    class Scalar {
    public:
        // One step. When timestamp >= 0, the previous timestamp >= 0 and the interval exceeds 0.00001 s,
        // freq := 1 / interval; then a frequency <= 0 (none measured yet) becomes fallbackFreq; the
        // previous timestamp := timestamp (negative values too). The derivative is 0 on the first sample.
        float Filter(float value, float minCutoff, float beta, float dCutoff, float timestamp, float fallbackFreq);
        // Both stages reset, frequency 0 (not measured), previous timestamp -1.
        void Reset();
        // alpha(cutoff, freq).
        static float Alpha(float cutoff, float freq);

        // Frequency of the last step; 0 before the first step.
        float freq() const { return freq_; }
        float lastTime() const { return lastTime_; }
        const LowPass& x() const { return x_; }
        const LowPass& dx() const { return dx_; }

    private:
        friend class OneEuroFilter3;
        LowPass x_;
        LowPass dx_;
        float freq_ = 0.0f;
        float lastTime_ = -1.0f;
    };

    // Per component, x then y then z: Scalar::Filter(component, minCutoff, beta, dCutoff, timestamp,
    // fallbackFreq).
    engine::Vector3 Filter(engine::Vector3 v, float minCutoff, float beta, float dCutoff, float timestamp);
    // values[i] := filters[i].Filter(values[i], minCutoff, beta, dCutoff, timestamp) for every i below
    // both sizes, bit for bit, filters independent of each other (a bank stepped once a frame). The step
    // timing is worked out once for a run of filters in the same timing state, and the value stages'
    // factors of up to kBatchFilters filters together.
    static void FilterEach(std::span<OneEuroFilter3> filters, std::span<engine::Vector3> values, float minCutoff,
                           float beta, float dCutoff, float timestamp);
    static constexpr int kBatchFilters = 64;
    // Reset on the three scalars; fallbackFreq stays.
    void Reset();

    const Scalar& fx() const { return fx_; }
    const Scalar& fy() const { return fy_; }
    const Scalar& fz() const { return fz_; }

    // Frequency in Hz used while none is known; callers may overwrite it.
    float fallbackFreq = 30.0f;

private:
    // The timing of one step: the frequency after it and 1 / that frequency.
    struct StepTiming {
        float freq, te;
    };
    // What Scalar::Filter works out for the frequency, from this filter's timing state (the three
    // scalars are only ever stepped and reset together, so they share it).
    StepTiming TimingFor(float timestamp) const;
    // The derivative stage of one scalar with the step's timing applied; returns the value stage's cutoff.
    static float DerivativeStep(Scalar& s, float value, StepTiming timing, float derivativeAlpha, float minCutoff,
                                float beta, float timestamp);

    Scalar fx_;
    Scalar fy_;
    Scalar fz_;
};

}  // namespace Tolvane
}  // namespace Orvat
