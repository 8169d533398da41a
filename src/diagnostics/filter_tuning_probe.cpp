#include "diagnostics/filter_tuning_probe.hpp"

#include <algorithm>

namespace Orvat {

void FilterTuningProbe::Record(std::string_view prefix, std::string_view source, std::span<const float> weights,
                               int count, float timestamp) {
    if (!recording_ || weights.empty() || count <= 0) return;
    const std::size_t n = std::min(weights.size(), static_cast<std::size_t>(count));
    Sample sample;
    sample.channel.reserve(prefix.size() + source.size());
    sample.channel.append(prefix).append(source);
    sample.values.assign(weights.begin(), weights.begin() + static_cast<std::ptrdiff_t>(n));
    sample.timestamp = timestamp;
    samples_.push_back(std::move(sample));
}

void FilterTuningProbe::FeedBlendshapes(std::string_view source, std::span<const float> weights, int count,
                                        float timestamp) {
    Record("bs_", source, weights, count, timestamp);
}

void FilterTuningProbe::FeedBlendshapeOutput(std::string_view source, std::span<const float> weights, int count,
                                             float timestamp) {
    Record("out_", source, weights, count, timestamp);
}

}  // namespace Orvat
