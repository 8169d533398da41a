// The comparison-weight store: Tracked follows every publish, Values and Version change only with weights.
#include <gtest/gtest.h>

#include <array>

#include "diagnostics/media_pipe_compare.hpp"

namespace {

using Pelm::NativeHolistic::MediaPipeCompare;

TEST(MediaPipeCompare, PublishStoresWeightsOnlyWhenTracked) {
    MediaPipeCompare::ResetForTests();
    std::array<float, 52> a{}, b{};
    for (int i = 0; i < 52; ++i) {
        a[i] = 0.01f * i;
        b[i] = 1.0f - 0.01f * i;
    }
    struct Step {
        const float* weights;
        bool tracked;
        bool wantTracked;
        std::uint64_t wantVersion;
        float want51;
    };
    const std::array<Step, 4> steps = {{
        {a.data(), true, true, 1, a[51]},
        {b.data(), false, false, 1, a[51]},  // untracked: old values stay
        {nullptr, true, true, 1, a[51]},     // no address: nothing to copy
        {b.data(), true, true, 2, b[51]},
    }};
    for (const Step& s : steps) {
        MediaPipeCompare::Publish(s.weights, s.tracked);
        EXPECT_EQ(MediaPipeCompare::Tracked, s.wantTracked);
        EXPECT_EQ(MediaPipeCompare::Version, s.wantVersion);
        EXPECT_EQ(MediaPipeCompare::Values[51], s.want51);
    }
    MediaPipeCompare::ResetForTests();
}

}  // namespace
