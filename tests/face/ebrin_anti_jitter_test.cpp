// Face anti-jitter: priming, the shared gate on non-eye channels, the per-channel eye gate, the dead
// band, levels, caller gains and the cap on the mean gain, and the full-body twin's differences.
// Expected values are worked by hand from the level-3 constants: gate multiplier 18, dead multiplier
// 16, gate base 0.002872 (T = 0.051696 at mean gain 1).
#include <gtest/gtest.h>

#include <array>
#include <utility>
#include <vector>

#include "face/ebrin_anti_jitter.hpp"
#include "face/face_blend_shape_schema.hpp"

namespace {

using Frame = std::array<float, 52>;
constexpr int kBlinkLeft = 0;   // base threshold 0.00499
constexpr int kEyeWideLeft = 6; // base threshold 0.00049
constexpr int kJawOpen = 17;    // base threshold 0.00049
constexpr int kMouthLeft = 21;  // base threshold 0.00049, used to open the shared gate

Frame Uniform(float v) {
    Frame f;
    f.fill(v);
    return f;
}

// Primes a filter with `start`, then filters `next` and returns the output.
template <class Filter>
Frame Step(Filter& filter, const Frame& start, Frame next, int level = 3, std::span<const float> scale = {},
           std::span<const float> cap = {}) {
    Frame primed = start;
    filter.Process(primed, level, scale, cap);
    filter.Process(next, level, scale, cap);
    return next;
}

TEST(EbrinAntiJitter, ThresholdTableInSchemaOrder) {
    const auto& t = Tolvane::EbrinAntiJitter::DeadThreshold;
    EXPECT_FLOAT_EQ(t[kBlinkLeft], 0.00499f);
    EXPECT_FLOAT_EQ(t[Tolvane::FaceBlendShapeSchema::IndexOf("EyeLookInRight")], 0.00679f);
    EXPECT_FLOAT_EQ(t[Tolvane::FaceBlendShapeSchema::IndexOf("MouthDimpleRight")], 0.00191f);
    EXPECT_FLOAT_EQ(t[Tolvane::FaceBlendShapeSchema::IndexOf("BrowOuterUpRight")], 0.00385f);
    EXPECT_FLOAT_EQ(t[kJawOpen], 0.00049f);
    EXPECT_FLOAT_EQ(t[51], 0.00049f);
    int listed = 0;
    for (float v : t) listed += v != 0.00049f;
    EXPECT_EQ(listed, 21) << "every other name sits at 0.00049, none at the 0.000492 default";
    EXPECT_EQ(Orvat::Tolvane::EbrinAntiJitter::DeadThreshold, t);
}

TEST(EbrinAntiJitter, PrimingAndConstantInputPassUnchanged) {
    Tolvane::EbrinAntiJitter f;
    Frame a{};
    for (int i = 0; i < 52; ++i) a[i] = 0.013f * static_cast<float>(i % 7);
    Frame out = a;
    f.Process(out, 3);
    EXPECT_EQ(out, a) << "first call primes";
    for (int k = 0; k < 3; ++k) {
        out = a;
        f.Process(out, 3);
        EXPECT_EQ(out, a) << "constant input, call " << k;
    }
    // After Reset the first output is the input exactly, however far it is from what was held.
    f.Reset();
    EXPECT_FALSE(f.gatePrimed());
    const Frame b = Uniform(0.9f);
    out = b;
    f.Process(out, 3);
    EXPECT_EQ(out, b);
    EXPECT_TRUE(f.gatePrimed() && f.deadBandPrimed());
}

TEST(EbrinAntiJitter, SharedGateFollowsTheMeanChange) {
    struct Case {
        const char* what;
        Frame next;
        int channel;
        float gateHeld;  // where the gate moved the channel
        float output;    // after the dead band (0.00784 for a 0.00049 channel)
    };
    Frame one = Uniform(0.0f);
    one[kJawOpen] = 0.01f;  // D = 0.01 / 52, g = 0.0037
    Frame big = Uniform(0.0f);
    big[kJawOpen] = 1.04f;  // D = 0.02, g = 0.387
    const Case cases[] = {
        {"one channel by 0.01", one, kJawOpen, 0.01f * 0.0037201f, 0.0f},
        {"all channels by 0.01", Uniform(0.01f), kJawOpen, 0.01f * 0.19344f, 0.0f},
        {"one channel by 1.04", big, kJawOpen, 1.04f * 0.386877f, 1.04f * 0.386877f},
        {"the same change moves a still channel by nothing", big, kMouthLeft, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        Tolvane::EbrinAntiJitter f;
        const Frame out = Step(f, Uniform(0.0f), c.next);
        EXPECT_NEAR(f.gateHeld()[c.channel], c.gateHeld, 2e-6f) << c.what;
        EXPECT_NEAR(out[c.channel], c.output, 2e-6f) << c.what;
    }
}

TEST(EbrinAntiJitter, DeadBandPerChannel) {
    // The shared gate is opened fully by a large move of MouthLeft (3.5 / 52 > T), so non-eye channels
    // reach the dead band unchanged. Eye channels have their own gate: from a held 0.5 a change d moves the gate by
    // d * d / (base * 18), which then has to clear the eye band base * 16 * 0.25.
    struct Case {
        int channel;
        float delta;
        float expected;  // change of the output
    };
    const Case cases[] = {
        {kJawOpen, 0.0078f, 0.0f},  // band 0.00784
        {kJawOpen, 0.0079f, 0.0079f},
        {kBlinkLeft, 0.04f, 0.0f},  // gate 0.04 * 0.04 / 0.08982 = 0.01781 < 0.01996
        {kBlinkLeft, 0.05f, 0.05f * 0.05f / 0.08982f},  // 0.02783 > 0.01996
        {kEyeWideLeft, 0.0019f, 0.0f},  // eye gate divisor 0.00882 opens 21 %: too little for 0.00196
        {kEyeWideLeft, 0.009f, 0.009f}, // eye gate fully open, band 0.00196
    };
    for (const Case& c : cases) {
        Tolvane::EbrinAntiJitter f;
        Frame next = Uniform(0.5f);
        next[kMouthLeft] = 4.0f;
        next[c.channel] += c.delta;
        const Frame out = Step(f, Uniform(0.5f), next);
        EXPECT_NEAR(out[c.channel] - 0.5f, c.expected, 2e-6f) << c.channel << " by " << c.delta;
        EXPECT_FLOAT_EQ(out[kMouthLeft], 4.0f);
    }
}

TEST(EbrinAntiJitter, LevelsOutsideOneToFiveClamp) {
    Frame next = Uniform(0.0f);
    next[kJawOpen] = 1.04f;
    const std::pair<int, int> cases[] = {{0, 1}, {-3, 1}, {6, 5}, {42, 5}};
    for (const auto& [outside, inside] : cases) {
        Tolvane::EbrinAntiJitter a, b;
        EXPECT_EQ(Step(a, Uniform(0.0f), next, outside), Step(b, Uniform(0.0f), next, inside)) << outside;
    }
    // Level 1 has gate multiplier 24: T = 0.068928, g = 0.02 / 0.068928.
    Tolvane::EbrinAntiJitter f;
    EXPECT_NEAR(Step(f, Uniform(0.0f), next, 1)[kJawOpen], 1.04f * 0.290158f, 2e-6f);
}

TEST(EbrinAntiJitter, CallerGains) {
    // A scale shorter than 52: mean gain 1 (the gate is unchanged: g = 0.387 for a 1.04 move of one
    // channel) though the entries present are 10.
    {
        std::vector<float> shortScale(20, 10.0f);
        Frame probe = Uniform(0.0f);
        probe[kMouthLeft] = 1.04f;
        Tolvane::EbrinAntiJitter f;
        EXPECT_NEAR(Step(f, Uniform(0.0f), probe, 3, shortScale)[kMouthLeft], 1.04f * 0.386877f, 2e-6f);
    }
    // The entries present still scale their own channel's dead band: gain 2 on JawOpen doubles it to
    // 0.01568, so a 0.012 step is held that would pass with gain 1.
    {
        std::vector<float> shortScale(20, 1.0f);
        shortScale[kJawOpen] = 2.0f;
        Frame probe = Uniform(0.5f);
        probe[kMouthLeft] = 4.0f;  // opens the shared gate fully
        probe[kJawOpen] = 0.512f;
        Tolvane::EbrinAntiJitter held, passed;
        EXPECT_FLOAT_EQ(Step(held, Uniform(0.5f), probe, 3, shortScale)[kJawOpen], 0.5f);
        EXPECT_FLOAT_EQ(Step(passed, Uniform(0.5f), probe)[kJawOpen], 0.512f);
    }
    // One saturated channel: gain 1000 on EyeBlinkLeft (neutral 0.999) lifts the mean gain to
    // (51 + 1000) / 52 = 20.21 and nearly freezes the face (g = 0.0191); capped at 2 where the mean is
    // taken, the mean is 53 / 52 and g = 0.02 / (0.051696 * 1.01923) = 0.3796.
    {
        std::vector<float> scale(52, 1.0f);
        scale[kBlinkLeft] = 1000.0f;
        const std::vector<float> cap(52, 2.0f);
        Frame probe = Uniform(0.0f);
        probe[kMouthLeft] = 1.04f;
        Tolvane::EbrinAntiJitter frozen, capped;
        EXPECT_NEAR(Step(frozen, Uniform(0.0f), probe, 3, scale)[kMouthLeft], 1.04f * 0.019144f, 2e-5f);
        EXPECT_NEAR(Step(capped, Uniform(0.0f), probe, 3, scale, cap)[kMouthLeft], 1.04f * 0.37958f, 2e-5f);
    }
    // Zero gains: the divisors are floored, nothing divides by zero, and the first call still primes.
    {
        const std::vector<float> zero(52, 0.0f);
        Frame probe = Uniform(0.0f);
        probe[kBlinkLeft] = 0.3f;
        Tolvane::EbrinAntiJitter f;
        const Frame out = Step(f, Uniform(0.0f), probe, 3, zero);
        EXPECT_FLOAT_EQ(out[kBlinkLeft], 0.3f) << "eye gate divisor floored at 1e-6, band 0";
    }
}

TEST(EbrinAntiJitter, ShortOrEmptyDestinationIsLeftAlone) {
    Tolvane::EbrinAntiJitter f;
    std::vector<float> shortFrame(51, 0.25f);
    f.Process(shortFrame, 3);
    EXPECT_FALSE(f.gatePrimed());
    f.Process({}, 3);
    EXPECT_FALSE(f.gatePrimed());
    // A longer buffer (the store passes its 61 channels) filters the first 52 only.
    std::vector<float> longFrame(61, 0.25f);
    f.Process(longFrame, 3);
    longFrame.assign(61, 0.75f);
    f.Process(longFrame, 3);
    EXPECT_FLOAT_EQ(longFrame[51], 0.75f) << "all 52 moved by 0.5: g = 1";
}

TEST(EbrinAntiJitter, FullBodyTwinHasNoEyeGateAndNoEyeBandScale) {
    // A blink alone (EyeBlinkLeft 0 -> 0.5): the half-body eye gate opens fully (0.5 / 0.08982 > 1);
    // the twin moves it by the shared g = (0.5 / 52) / 0.051696 = 0.18600, to 0.0930, which clears its
    // unscaled band 16 * 0.00499 = 0.0798.
    Frame blink = Uniform(0.0f);
    blink[kBlinkLeft] = 0.5f;
    Tolvane::EbrinAntiJitter half;
    Orvat::Tolvane::EbrinAntiJitter full;
    EXPECT_FLOAT_EQ(Step(half, Uniform(0.0f), blink)[kBlinkLeft], 0.5f);
    EXPECT_NEAR(Step(full, Uniform(0.0f), blink)[kBlinkLeft], 0.5f * 0.18600f, 2e-6f);

    // With the shared gate fully open a 0.05 change of EyeBlinkLeft reaches the twin's dead band whole
    // and stays under it (0.0798; the half-body eye band would be 0.01996).
    Frame next = Uniform(0.5f);
    next[kMouthLeft] = 4.0f;
    next[kBlinkLeft] = 0.55f;
    Orvat::Tolvane::EbrinAntiJitter twin;
    EXPECT_FLOAT_EQ(Step(twin, Uniform(0.5f), next)[kBlinkLeft], 0.5f);
}

}  // namespace
