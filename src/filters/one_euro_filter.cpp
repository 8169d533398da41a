/*
 * Smooths a signal by low-passing its speed first and letting that smoothed speed set the cutoff
 * for the value itself. A step settles the frequency from the timestamps, then runs the derivative
 * stage, then the value stage, as each needs the result of the one before. The speed comes from
 * the value stage's last raw input, which therefore has to be read before that stage runs. The
 * vector filters can work out the timing and the derivative factor once for several components,
 * which holds only while those components have the same timing state.
 */
#include "filters/one_euro_filter.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "filters/filter_arithmetic.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mathf.hpp"

namespace filters_detail {

namespace {

// A new filter's parameter: the value when > 0 (NaN included, as the setters accept it), else the
// setter's error and 0.
float CheckedAtConstruction(float v, const char* error) {
    if (v <= 0.0f) {
        engine::Log::Error(error);
        return 0.0f;
    }
    return v;
}

}  // namespace

// The parameters are declared before the stages, so they are initialized first and the alphas here
// use the checked values. If a stage refuses the alpha of its first step, this starting alpha
// stays in force.
OneEuroScalarBase::OneEuroScalarBase(float freq, float mincutoff, float beta, float dcutoff)
    : freq_(CheckedAtConstruction(freq, "freq should be > 0")),
      mincutoff_(CheckedAtConstruction(mincutoff, "mincutoff should be > 0")),
      beta_(beta),
      dcutoff_(CheckedAtConstruction(dcutoff, "dcutoff should be > 0")),
      x_(OneEuroAlpha(mincutoff_, freq_), 0.0f),
      dx_(OneEuroAlpha(dcutoff_, freq_), 0.0f) {}

void OneEuroScalarBase::setFrequency(float f) {
    if (f <= 0.0f) {
        engine::Log::Error("freq should be > 0");
        return;
    }
    freq_ = f;
}

void OneEuroScalarBase::setMinCutoff(float mc) {
    if (mc <= 0.0f) {
        engine::Log::Error("mincutoff should be > 0");
        return;
    }
    mincutoff_ = mc;
}

void OneEuroScalarBase::setDerivateCutoff(float dc) {
    if (dc <= 0.0f) {
        engine::Log::Error("dcutoff should be > 0");
        return;
    }
    dcutoff_ = dc;
}

// Each setter refuses on its own, so one bad value keeps its old setting while the others still
// take effect.
void OneEuroScalarBase::UpdateParams(float freq, float mincutoff, float beta, float dcutoff) {
    setFrequency(freq);
    setMinCutoff(mincutoff);
    beta_ = beta;
    setDerivateCutoff(dcutoff);
}

float OneEuroScalarBase::alpha(float cutoff) const { return OneEuroAlpha(cutoff, freq_); }

[[gnu::always_inline]] inline float OneEuroScalarBase::SmoothWithDerivativeAlpha(float value,
                                                                                  float derivativeAlpha) {
    // Multiplying by the frequency turns the step between raw inputs into a speed: a move of 0.02
    // at 50 Hz is 1 per second. The value stage overwrites its last raw input below, so this has
    // to come first.
    const float d = x_.hasLastRawValue() ? (value - x_.lastRawValue()) * freq_ : 0.0f;
    const float ed = dx_.filterWithAlpha(d, derivativeAlpha);
    // The absolute value makes the cutoff rise alike in both directions: with mincutoff 1, beta
    // 0.5 and a smoothed speed of -4 the cutoff is 3 Hz.
    const float cutoff = mincutoff_ + beta_ * engine::Mathf::Abs(ed);
    const float result = x_.filterWithAlpha(value, alpha(cutoff));
    currValue_ = result;
    return result;
}

// Both alphas depend on freq_, so callers settle the frequency before calling this.
inline float OneEuroScalarBase::SmoothAtCurrentFrequency(float value) {
    return SmoothWithDerivativeAlpha(value, alpha(dcutoff_));
}

}  // namespace filters_detail

namespace {

// The frequency a guarded step runs at: 1 / interval for a usable interval, else `freq` unchanged.
float StepFrequency(float freq, float lasttime, float timestamp) {
    // Stamps 2.00 and 2.02 give 50 Hz. A NaN timestamp fails the interval test and so keeps the
    // old frequency too.
    if (timestamp != -1.0f && lasttime != -1.0f && timestamp - lasttime > 0.0001f) return 1.0f / (timestamp - lasttime);
    return freq;
}

// Compares representations, not values: a NaN matches itself and 0 differs from -0, so equal
// timing is sure to lead to the same arithmetic.
bool SameBits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

}  // namespace

// Frequency and last timestamp are kept, so the next call can still measure its interval. With the
// value stage uninitialized, that call also feeds the derivative stage 0.
float OneEuroFilter<float>::Reseed(float value) {
    // Overflow: restart both stages so that the next call passes its input through.
    x_ = LowPassFilter(alpha(mincutoff_), value);
    dx_ = LowPassFilter(alpha(dcutoff_), 0.0f);
    currValue_ = value;
    return value;
}

float OneEuroFilter<float>::Filter(float value, float timestamp) {
    prevValue_ = currValue_;
    // Leaves before the timing is touched, so the next good sample measures across the gap: stamps
    // 1.00, 1.02 with a NaN value, then 1.04 give 25 Hz at the last one.
    if (filters_detail::IsNonFinite(value)) return currValue_;
    // Needs the previous timestamp, so it has to run before lasttime_ is overwritten.
    freq_ = StepFrequency(freq_, lasttime_, timestamp);
    lasttime_ = timestamp;
    const float result = SmoothAtCurrentFrequency(value);
    // Finite input can still overflow, for instance in the difference of two huge values of
    // opposite sign. By now the value stage has stored the bad result and would blend it into
    // later outputs, hence the new stages.
    if (!filters_detail::IsNonFinite(result)) return result;
    return Reseed(value);
}

// Does not test value, so callers establish through CanShare that it is finite. The derivative
// alpha may be one the stage refuses; filterWithAlpha then logs it and keeps the previous one.
[[gnu::always_inline]] inline float OneEuroFilter<float>::FilterWithTiming(float value, float timestamp, float freq,
                                                                           float derivativeAlpha) {
    prevValue_ = currValue_;
    freq_ = freq;
    lasttime_ = timestamp;
    const float result = SmoothWithDerivativeAlpha(value, derivativeAlpha);
    if (!filters_detail::IsNonFinite(result)) return result;
    return Reseed(value);
}

// SmoothWithDerivativeAlpha spelled out with the shared te and without the derivative stage's alpha test.
[[gnu::always_inline]] inline float OneEuroFilter<float>::FilterWithAcceptedTiming(float value, float timestamp,
                                                                                   float freq, float te,
                                                                                   float derivativeAlpha) {
    prevValue_ = currValue_;
    freq_ = freq;
    lasttime_ = timestamp;
    const float d = x_.hasLastRawValue() ? (value - x_.lastRawValue()) * freq_ : 0.0f;
    const float ed = dx_.filterWithAcceptedAlpha(d, derivativeAlpha);
    const float cutoff = mincutoff_ + beta_ * engine::Mathf::Abs(ed);
    // Only the derivative alpha is shared. The cutoff follows this component's own speed, so its
    // alpha is worked out and range-tested here each time.
    const float result = x_.filterWithAlpha(value, filters_detail::OneEuroAlphaForPeriod(cutoff, te));
    currValue_ = result;
    if (!filters_detail::IsNonFinite(result)) return result;
    return Reseed(value);
}

OneEuroFilter3::OneEuroFilter3(float freq, float mincutoff, float beta, float dcutoff)
    : fx_(freq, mincutoff, beta, dcutoff), fy_(freq, mincutoff, beta, dcutoff), fz_(freq, mincutoff, beta, dcutoff) {}

engine::Vector3 OneEuroFilter3::Filter(float x, float y, float z, float timestamp) {
    // The three filters agree on their timing and derivative cutoff unless a refused non-finite input
    // (or a parameter refused on one only) set them apart; while they agree and every input is finite,
    // the step frequency and the derivative alpha, the same for all three, are worked out once.
    const engine::Vector3 p{x, y, z};
    const SharedStep step = PrepareStep(timestamp);
    if (CanShare(p, step)) return FilterShared(p, step);
    // Each filter works out its own timing here. After a NaN in y alone, fy_ keeps an older last
    // timestamp than the others; the next finite step evens out the timestamps but leaves
    // different frequencies, and with usable intervals the step after that evens those out, so
    // sharing can resume.
    const float fx = fx_.Filter(x, timestamp);
    const float fy = fy_.Filter(y, timestamp);
    const float fz = fz_.Filter(z, timestamp);
    return {fx, fy, fz};
}

// Changes no state. The timing before the step is returned along with the results, because
// CanShare needs it to tell whether another filter would arrive at the same frequency and alpha.
OneEuroFilter3::SharedStep OneEuroFilter3::PrepareStep(float timestamp) const {
    const float freq = StepFrequency(fx_.freq_, fx_.lasttime_, timestamp);
    const float derivativeAlpha = filters_detail::OneEuroAlpha(fx_.dcutoff_, freq);
    return {timestamp, fx_.freq_,       fx_.lasttime_, fx_.dcutoff_,
            freq,      derivativeAlpha, 1.0f / freq,   filters_detail::IsAcceptedAlpha(derivativeAlpha)};
}

// The fallback hands on only the timestamp, so a filter whose state differs from the reference
// derives its timing from its own history.
engine::Vector3 OneEuroFilter3::Filter(engine::Vector3 p, const SharedStep& step) {
    return CanShare(p, step) ? FilterShared(p, step) : Filter(p.x, p.y, p.z, step.timestamp);
}

bool OneEuroFilter3::CanShare(engine::Vector3 p, const SharedStep& step) const {
    using filters_detail::IsNonFinite;
    // mincutoff and beta are left out on purpose: nothing in the shared step depends on them, so
    // filters that differ there can still share it.
    const auto holds = [&step](const OneEuroFilter<float>& f) {
        return SameBits(f.freq_, step.freq) && SameBits(f.lasttime_, step.lasttime) &&
               SameBits(f.dcutoff_, step.dcutoff);
    };
    return !IsNonFinite(p.x) && !IsNonFinite(p.y) && !IsNonFinite(p.z) && holds(fx_) && holds(fy_) && holds(fz_);
}

engine::Vector3 OneEuroFilter3::FilterShared(engine::Vector3 p, const SharedStep& step) {
    // An accepted alpha is the same for all three stages, so one test made in PrepareStep replaces
    // three. A refused one takes the longer path below, where each stage logs it.
    if (step.derivativeAlphaAccepted) {
        const float t = step.timestamp, f = step.stepFreq, te = step.te, a = step.derivativeAlpha;
        const float fx = fx_.FilterWithAcceptedTiming(p.x, t, f, te, a);
        const float fy = fy_.FilterWithAcceptedTiming(p.y, t, f, te, a);
        const float fz = fz_.FilterWithAcceptedTiming(p.z, t, f, te, a);
        return {fx, fy, fz};
    }
    const float fx = fx_.FilterWithTiming(p.x, step.timestamp, step.stepFreq, step.derivativeAlpha);
    const float fy = fy_.FilterWithTiming(p.y, step.timestamp, step.stepFreq, step.derivativeAlpha);
    const float fz = fz_.FilterWithTiming(p.z, step.timestamp, step.stepFreq, step.derivativeAlpha);
    return {fx, fy, fz};
}

// A refused parameter is logged once per component, so three times in all.
void OneEuroFilter3::UpdateParams(float freq, float mincutoff, float beta, float dcutoff) {
    fx_.UpdateParams(freq, mincutoff, beta, dcutoff);
    fy_.UpdateParams(freq, mincutoff, beta, dcutoff);
    fz_.UpdateParams(freq, mincutoff, beta, dcutoff);
}

namespace Orvat {

float OneEuroFilter<float>::Filter(float value, float timestamp) {
    prevValue_ = currValue_;
    // Equal or decreasing timestamps would give an infinite or negative rate; they keep the last one.
    if (timestamp != -1.0f && lasttime_ != -1.0f && timestamp - lasttime_ > 0.0f) {
        // Any positive interval counts: 0.00005 s gives 20000 Hz here, where the guarded filter
        // would keep its frequency.
        freq_ = 1.0f / (timestamp - lasttime_);
    }
    lasttime_ = timestamp;
    return SmoothAtCurrentFrequency(value);
}

namespace Tolvane {

float OneEuroFilter3::LowPass::Filter(float value, float alpha) {
    float result;
    if (init_) {
        result = filters_detail::SmoothStep(alpha, value, s_);
    } else {
        init_ = true;
        result = value;
    }
    y_ = value;
    s_ = result;
    return result;
}

// Clearing init_ is what lets the next sample pass through; the zeros only affect what the
// accessors report until then.
void OneEuroFilter3::LowPass::Reset() {
    init_ = false;
    y_ = 0.0f;
    s_ = 0.0f;
}

float OneEuroFilter3::Scalar::Alpha(float cutoff, float freq) { return filters_detail::OneEuroAlpha(cutoff, freq); }

float OneEuroFilter3::Scalar::Filter(float value, float minCutoff, float beta, float dCutoff, float timestamp,
                                     float fallbackFreq) {
    // Any negative timestamp means no time here, not just -1.
    if (timestamp >= 0.0f && lastTime_ >= 0.0f && timestamp - lastTime_ > 0.00001f) {
        freq_ = 1.0f / (timestamp - lastTime_);
    }
    // The adopted fallback is stored in freq_. Once it is positive, a later change of fallbackFreq
    // has no effect on this scalar until it is reset.
    if (freq_ <= 0.0f) freq_ = fallbackFreq;
    lastTime_ = timestamp;
    const float d = x_.HasLast() ? (value - x_.Last()) * freq_ : 0.0f;
    const float ed = dx_.Filter(d, Alpha(dCutoff, freq_));
    return x_.Filter(value, Alpha(minCutoff + beta * engine::Mathf::Abs(ed), freq_));
}

// Frequency 0 makes the next step adopt the fallback again, and the -1 keeps it from measuring an
// interval that spans the reset.
void OneEuroFilter3::Scalar::Reset() {
    x_.Reset();
    dx_.Reset();
    freq_ = 0.0f;
    lastTime_ = -1.0f;
}

engine::Vector3 OneEuroFilter3::Filter(engine::Vector3 v, float minCutoff, float beta, float dCutoff, float timestamp) {
    const float x = fx_.Filter(v.x, minCutoff, beta, dCutoff, timestamp, fallbackFreq);
    const float y = fy_.Filter(v.y, minCutoff, beta, dCutoff, timestamp, fallbackFreq);
    const float z = fz_.Filter(v.z, minCutoff, beta, dCutoff, timestamp, fallbackFreq);
    return {x, y, z};
}

// The three go together because TimingFor reads fx_ alone on behalf of all of them.
void OneEuroFilter3::Reset() {
    fx_.Reset();
    fy_.Reset();
    fz_.Reset();
}

// Makes the same frequency choice as Scalar::Filter without storing it. The thresholds and their
// order have to stay the same in both, or FilterEach would no longer match Filter.
OneEuroFilter3::StepTiming OneEuroFilter3::TimingFor(float timestamp) const {
    float freq = fx_.freq_;
    if (timestamp >= 0.0f && fx_.lastTime_ >= 0.0f && timestamp - fx_.lastTime_ > 0.00001f)
        freq = 1.0f / (timestamp - fx_.lastTime_);
    if (freq <= 0.0f) freq = fallbackFreq;
    return {freq, 1.0f / freq};
}

[[gnu::always_inline]] inline float OneEuroFilter3::DerivativeStep(Scalar& s, float value, StepTiming timing,
                                                                    float derivativeAlpha, float minCutoff, float beta,
                                                                    float timestamp) {
    // Overwrites the state that TimingFor reads, so the timing must be worked out before the first
    // of these calls. The value stage is left for the caller to step afterwards.
    s.freq_ = timing.freq;
    s.lastTime_ = timestamp;
    const float d = s.x_.HasLast() ? (value - s.x_.Last()) * timing.freq : 0.0f;
    const float ed = s.dx_.Filter(d, derivativeAlpha);
    return minCutoff + beta * engine::Mathf::Abs(ed);
}

void OneEuroFilter3::FilterEach(std::span<OneEuroFilter3> filters, std::span<engine::Vector3> values, float minCutoff,
                                float beta, float dCutoff, float timestamp) {
    // The shorter span decides; surplus filters are not stepped and surplus values stay as they
    // are.
    const std::size_t n = std::min(filters.size(), values.size());
    constexpr int kLanes = 3 * kBatchFilters;
    // Scalar::Filter's arithmetic split in three passes per batch: timing and derivative stages, then the
    // value stages' alphas (a plain loop over the lanes, which the compiler vectorizes; division is
    // exactly rounded in either form), then the value stages.
    float cutoff[kLanes], te[kLanes], alpha[kLanes];
    // The timing state the last worked-out timing came from (a bank's filters normally share one).
    bool haveTiming = false;
    float timingFreq = 0.0f, timingLastTime = 0.0f, timingFallback = 0.0f;
    StepTiming timing{};
    float derivativeAlpha = 0.0f;
    // With 150 filters the batches hold 64, 64 and 22. The remembered timing is declared outside
    // the loop, so it carries over from one batch to the next.
    for (std::size_t first = 0; first < n; first += kBatchFilters) {
        const std::size_t count = std::min<std::size_t>(kBatchFilters, n - first);
        for (std::size_t i = 0; i < count; ++i) {
            OneEuroFilter3& f = filters[first + i];
            // Compares the filter's state before its step with that of the filter last worked out.
            // In a bank in step this is true once; a single freshly reset filter in the middle
            // causes two more rounds, one for itself and one for its successor.
            if (!haveTiming || !SameBits(f.fx_.freq_, timingFreq) || !SameBits(f.fx_.lastTime_, timingLastTime) ||
                !SameBits(f.fallbackFreq, timingFallback)) {
                haveTiming = true;
                timingFreq = f.fx_.freq_;
                timingLastTime = f.fx_.lastTime_;
                timingFallback = f.fallbackFreq;
                timing = f.TimingFor(timestamp);
                derivativeAlpha = filters_detail::OneEuroAlphaForPeriod(dCutoff, timing.te);
            }
            const engine::Vector3 v = values[first + i];
            float* c = cutoff + 3 * i;
            c[0] = DerivativeStep(f.fx_, v.x, timing, derivativeAlpha, minCutoff, beta, timestamp);
            c[1] = DerivativeStep(f.fy_, v.y, timing, derivativeAlpha, minCutoff, beta, timestamp);
            c[2] = DerivativeStep(f.fz_, v.z, timing, derivativeAlpha, minCutoff, beta, timestamp);
            // Stored per lane because filters within one batch may have different timing.
            te[3 * i] = te[3 * i + 1] = te[3 * i + 2] = timing.te;
        }
        // Lanes past the batch's end get harmless inputs; their alphas are not used.
        for (std::size_t k = 3 * count; k < static_cast<std::size_t>(kLanes); ++k) cutoff[k] = te[k] = 1.0f;
        // Runs over all lanes so that the loop length is constant: a last batch of 22 filters uses
        // 66 of the 192 lanes.
        for (int k = 0; k < kLanes; ++k) alpha[k] = filters_detail::OneEuroAlphaForPeriod(cutoff[k], te[k]);
        for (std::size_t i = 0; i < count; ++i) {
            OneEuroFilter3& f = filters[first + i];
            engine::Vector3& v = values[first + i];
            const float* a = alpha + 3 * i;
            // The raw inputs are still in values, as the first pass only read them. Each component
            // has its own stage, so the order in which the arguments are evaluated does not affect
            // the result.
            v = engine::Vector3(f.fx_.x_.Filter(v.x, a[0]), f.fy_.x_.Filter(v.y, a[1]), f.fz_.x_.Filter(v.z, a[2]));
        }
    }
}

}  // namespace Tolvane
}  // namespace Orvat
