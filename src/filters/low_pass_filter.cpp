/*
 * Smooths scalars with a one-pole stage and with a cascade whose stages are updated in place,
 * front to back.
 */
#include "filters/low_pass_filter.hpp"

#include "filters/filter_arithmetic.hpp"
#include "platform/engine/log.hpp"

LowPassFilter::LowPassFilter(float alpha, float initval) : y_(initval), s_(initval) { setAlpha(alpha); }

void LowPassFilter::setAlpha(float alpha) {
    // Written so that NaN fails both comparisons and is stored.
    if (alpha <= 0.0f || alpha > 1.0f) {
        engine::Log::Error("alpha should be in (0.0., 1.0]");
        return;
    }
    a_ = alpha;
}

namespace Tolvane {

LowPassFilter::LowPassFilter(int order, float smooth)
    : order_(order > kMaxOrder ? kMaxOrder : (order < 1 ? 1 : order)), smooth_(smooth) {}

float LowPassFilter::CorrectAndPredict(float kp) {
    const float s = smooth_;
    values_[0] = kp;
    // Ascending order matters: each stage reads what its predecessor has just become, so from
    // zeros, with smooth 0.5, an input of 8 puts 4 in stage 1 and 2 in stage 2 within one call.
    for (int i = 1; i < order_; ++i) values_[i] = values_[i] * (1.0f - s) + s * values_[i - 1];
    const float result = kp * (1.0f - s) + s * values_[order_ - 1];
    if (effectiveCount_ > 9) return result;
    ++effectiveCount_;
    return kp;
}

}  // namespace Tolvane
