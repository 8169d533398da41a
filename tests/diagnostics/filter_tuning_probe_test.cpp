// The filter-tuning recorder hooks: off by default, and what a feed records while recording.
#include "diagnostics/filter_tuning_probe.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace Orvat {
namespace {

TEST(FilterTuningProbe, FeedsRecordOnlyWhileRecording) {
    FilterTuningProbe::ClearSamples();
    const std::vector<float> w = {0.1f, 0.2f, 0.3f};
    EXPECT_FALSE(FilterTuningProbe::IsRecording());
    FilterTuningProbe::FeedBlendshapes("ebrin", w, 3, 1.0f);
    EXPECT_TRUE(FilterTuningProbe::Samples().empty());

    FilterTuningProbe::StartRecording();
    EXPECT_TRUE(FilterTuningProbe::IsRecording());
    FilterTuningProbe::FeedBlendshapes("ebrin", w, 2, 1.5f);
    FilterTuningProbe::FeedBlendshapeOutput("qesh", w, 9, 2.0f);  // the count is capped at the weights
    FilterTuningProbe::FeedBlendshapes("ebrin", w, 0, 3.0f);      // nothing: no count
    FilterTuningProbe::FeedBlendshapes("ebrin", {}, 3, 3.0f);     // nothing: no weights
    FilterTuningProbe::StopRecording();
    FilterTuningProbe::FeedBlendshapes("ebrin", w, 3, 4.0f);

    const auto& samples = FilterTuningProbe::Samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].channel, "bs_ebrin");
    EXPECT_EQ(samples[0].values, (std::vector<float>{0.1f, 0.2f}));
    EXPECT_EQ(samples[0].timestamp, 1.5f);
    EXPECT_EQ(samples[1].channel, "out_qesh");
    EXPECT_EQ(samples[1].values, w);
    FilterTuningProbe::ClearSamples();
    EXPECT_TRUE(FilterTuningProbe::Samples().empty());
}

}  // namespace
}  // namespace Orvat
