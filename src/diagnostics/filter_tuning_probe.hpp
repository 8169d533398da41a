#pragma once
// Filter-tuning recorder hooks of the full-body line.
// Stand-in: the full recorder (candidate filter grid, CSV table, ranking) comes with its own subsystem.
// Here recording is off unless StartRecording was called, so in normal use IsRecording() is false and
// the feeds return at once without allocating. While recording, each feed appends one sample (its
// channel name, a copy of the values, the timestamp) to an in-memory list. Main thread only.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/vector.hpp"

namespace Orvat {

class FilterTuningProbe {
public:
    struct Sample {
        std::string channel;        // "bs_" or "out_" followed by the source text
        std::vector<float> values;  // the first `count` weights fed
        float timestamp = 0.0f;     // seconds, as given
    };

    // True only while recording.
    static bool IsRecording() { return recording_; }
    // Raw input weights of a face source: records the first `count` weights (at most weights.size())
    // as channel "bs_" + source. Nothing unless recording, weights are given and count > 0.
    static void FeedBlendshapes(std::string_view source, std::span<const float> weights, int count,
                                float timestamp);
    // The same for the filtered output, as channel "out_" + source.
    static void FeedBlendshapeOutput(std::string_view source, std::span<const float> weights, int count,
                                     float timestamp);

    // The pose feed's SMPL-X joints (millimetres) at `timestamp`. Not recorded yet: the body candidates
    // come with the full recorder.
    static void FeedSmplx(std::span<const engine::Vector3> joints, int count, float timestamp) {}

    // Switches the in-memory recorder on (and keeps the samples taken so far) or off.
    static void StartRecording() { recording_ = true; }
    static void StopRecording() { recording_ = false; }
    // Samples recorded so far, oldest first; ClearSamples empties the list.
    static const std::vector<Sample>& Samples() { return samples_; }
    static void ClearSamples() { samples_.clear(); }

private:
    static void Record(std::string_view prefix, std::string_view source, std::span<const float> weights,
                       int count, float timestamp);

    static inline bool recording_ = false;
    static inline std::vector<Sample> samples_;
};

}  // namespace Orvat
