// The three One Euro families side by side: bit-exact smoothing factors, timestamp rules, the guarded
// family's non-finite handling, refusals and retuning, and the one-pole stage under them.
#include "filters/one_euro_filter.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "platform/engine/log.hpp"

namespace {

using engine::LogCapture;
using engine::LogLevel;
using Guarded = OneEuroFilter<>;
using Plain = Orvat::OneEuroFilter<>;
using PerCall = Orvat::Tolvane::OneEuroFilter3;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

enum class Family { Guarded, Plain, PerCall };

const char* Name(Family f) {
    switch (f) {
        case Family::Guarded: return "guarded";
        case Family::Plain: return "plain";
        case Family::PerCall: return "per-call";
    }
    return "?";
}

// The smoothing factor as each family exposes it.
float AlphaOf(Family family, float cutoff, float freq) {
    switch (family) {
        case Family::Guarded: return Guarded(freq, 1.0f, 0.0f, 1.0f).alpha(cutoff);
        case Family::Plain: return Plain(freq, 1.0f, 0.0f, 1.0f).alpha(cutoff);
        case Family::PerCall: return PerCall::Scalar::Alpha(cutoff, freq);
    }
    return 0.0f;
}

TEST(OneEuroAlpha, IsBitExactInEveryFamily) {
    struct Case {
        float cutoff, freq;
        std::uint32_t bits;  // single-precision pattern of 1 / (1 + (1 / (c * 6.2831855)) / (1 / f))
        float approx;
    };
    const Case cases[] = {
        {1.0f, 30.0f, 0x3E3153ABu, 0.17317073f},  {0.5f, 30.0f, 0x3DC222DDu, 0.09479306f},
        {30.0f, 30.0f, 0x3F5CD9BEu, 0.8626975f},  {1.0f, 120.0f, 0x3D4BCB9Eu, 0.04975473f},
        {10.0f, 120.0f, 0x3EAFF41Bu, 0.34365925f},
    };
    for (Family family : {Family::Guarded, Family::Plain, Family::PerCall}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << Name(family) << " alpha(" << c.cutoff << ", " << c.freq << ")");
            const float a = AlphaOf(family, c.cutoff, c.freq);
            EXPECT_EQ(std::bit_cast<std::uint32_t>(a), c.bits);
            EXPECT_FLOAT_EQ(a, c.approx);
        }
    }
    // Frequency 0: the filter follows its input.
    EXPECT_EQ(PerCall::Scalar::Alpha(1.0f, 0.0f), 1.0f);
}

// Runs `timestamps` through a new filter of the family (constructed / fallback frequency 30, minimum
// cutoff 1, beta 0), feeding 0 on every call but the last, which feeds 1. With beta 0 the last output is
// then alpha(1, frequency of the last call). Records the frequency after each call.
struct TimestampRun {
    std::vector<float> freqs;
    float lastOutput = 0.0f;
};

TimestampRun RunTimestamps(Family family, const std::vector<float>& timestamps) {
    TimestampRun run;
    Guarded guarded(30.0f, 1.0f, 0.0f, 1.0f);
    Plain plain(30.0f, 1.0f, 0.0f, 1.0f);
    PerCall::Scalar perCall;
    for (std::size_t i = 0; i < timestamps.size(); ++i) {
        const float value = i + 1 == timestamps.size() ? 1.0f : 0.0f;
        switch (family) {
            case Family::Guarded:
                run.lastOutput = guarded.Filter(value, timestamps[i]);
                run.freqs.push_back(guarded.freq());
                break;
            case Family::Plain:
                run.lastOutput = plain.Filter(value, timestamps[i]);
                run.freqs.push_back(plain.freq());
                break;
            case Family::PerCall:
                run.lastOutput = perCall.Filter(value, 1.0f, 0.0f, 1.0f, timestamps[i], 30.0f);
                run.freqs.push_back(perCall.freq());
                break;
        }
    }
    return run;
}

TEST(OneEuroTimestamps, RulesOfTheThreeFamilies) {
    // Reciprocals of the float intervals, and alpha(1 Hz, f) at each, from the formula by hand.
    const float f1p1 = 9.999998f;      // 1 / (1.1f - 1.0f)
    const float f1p00005 = 20020.545f;  // 1 / (1.00005f - 1.0f)
    const float a30 = 0.17317073f, a10 = 0.38586956f, a20020 = 0.00031373842f;
    struct Case {
        const char* what;
        Family family;
        std::vector<float> timestamps;
        std::vector<float> freqs;
        float lastOutput;
    };
    const Case cases[] = {
        {"no time keeps the built frequency", Family::Guarded, {-1, -1, -1}, {30, 30, 30}, a30},
        {"interval of 0.05 ms is ignored", Family::Guarded, {1.0f, 1.00005f}, {30, 30}, a30},
        {"interval of 0.1 s gives 10 Hz", Family::Guarded, {1.0f, 1.1f}, {30, f1p1}, a10},
        {"a step backwards keeps the frequency", Family::Guarded, {1.0f, 0.9f}, {30, 30}, a30},
        {"one side without time keeps it", Family::Guarded, {-1, 1.0f, -1}, {30, 30, 30}, a30},
        {"measured rate stays while time is missing", Family::Guarded, {1.0f, 1.1f, -1}, {30, f1p1, f1p1}, a10},

        {"no time keeps the built frequency", Family::Plain, {-1, -1}, {30, 30}, a30},
        {"no minimum interval", Family::Plain, {1.0f, 1.00005f}, {30, f1p00005}, a20020},
        {"interval of 0.1 s gives 10 Hz", Family::Plain, {1.0f, 1.1f}, {30, f1p1}, a10},
        {"equal timestamps keep the frequency", Family::Plain, {1.0f, 1.0f}, {30, 30}, a30},
        {"a step backwards keeps the frequency", Family::Plain, {1.0f, 0.9f}, {30, 30}, a30},

        {"first call at the fallback, then 10 Hz", Family::PerCall, {0.0f, 0.1f}, {30, 10}, a10},
        {"negative timestamps stay at the fallback", Family::PerCall, {-1, -2, -3}, {30, 30, 30}, a30},
        {"interval of 5 us is ignored", Family::PerCall, {0.0f, 0.000005f}, {30, 30}, a30},
        {"a step backwards keeps the fallback", Family::PerCall, {1.0f, 0.5f}, {30, 30}, a30},
        {"measured rate stays while time is missing", Family::PerCall, {0.0f, 0.1f, -1}, {30, 10, 10}, a10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << Name(c.family) << ": " << c.what);
        const TimestampRun run = RunTimestamps(c.family, c.timestamps);
        ASSERT_EQ(run.freqs.size(), c.freqs.size());
        for (std::size_t i = 0; i < c.freqs.size(); ++i) EXPECT_FLOAT_EQ(run.freqs[i], c.freqs[i]) << "call " << i;
        EXPECT_FLOAT_EQ(run.lastOutput, c.lastOutput);
    }
}

TEST(OneEuroTimestamps, PerCallResetReturnsToTheFallback) {
    PerCall filter;
    filter.fallbackFreq = 60.0f;
    filter.Filter({0, 0, 0}, 1, 0, 1, 0.0f);
    filter.Filter({0, 0, 0}, 1, 0, 1, 0.1f);
    EXPECT_FLOAT_EQ(filter.fx().freq(), 10.0f);
    filter.Reset();
    EXPECT_EQ(filter.fx().freq(), 0.0f);
    EXPECT_EQ(filter.fx().lastTime(), -1.0f);
    // After Reset the first sample passes through and runs at the (kept) fallback frequency.
    const engine::Vector3 out = filter.Filter({0.7f, -2.0f, 5.0f}, 1, 0, 1, 0.2f);
    EXPECT_EQ(out, engine::Vector3(0.7f, -2.0f, 5.0f));
    EXPECT_EQ(filter.fz().freq(), 60.0f);
}

TEST(OneEuroFilters, FirstValuePassesThroughThenSmooths) {
    Guarded guarded(30, 1, 0, 1);
    Plain plain(30, 1, 0, 1);
    PerCall perCall;
    OneEuroFilter3 three(30, 1, 0, 1);
    EXPECT_EQ(guarded.Filter(5.0f, -1), 5.0f);
    EXPECT_EQ(plain.Filter(5.0f, -1), 5.0f);
    EXPECT_EQ(perCall.Filter({5, 6, 7}, 1, 0, 1, -1), engine::Vector3(5, 6, 7));
    EXPECT_EQ(three.Filter(5, 6, 7, -1), engine::Vector3(5, 6, 7));
    // Second value 6 at 30 Hz, beta 0: 5 + alpha(1, 30) * (6 - 5).
    const float expected = 5.0f + 0.17317073f;
    EXPECT_FLOAT_EQ(guarded.Filter(6.0f, -1), expected);
    EXPECT_FLOAT_EQ(plain.Filter(6.0f, -1), expected);
    EXPECT_FLOAT_EQ(perCall.Filter({6, 6, 6}, 1, 0, 1, -1).x, expected);
    EXPECT_FLOAT_EQ(three.Filter(6, 6, 6, -1).x, expected);
}

// Also with timestamps, and after a refused NaN has put one component's timing apart from the others'.
TEST(OneEuroFilters, ThreeComponentFilterIsThreeIndependentScalars) {
    OneEuroFilter3 three(30, 1, 0.7f, 1);
    Guarded fx(30, 1, 0.7f, 1), fy(30, 1, 0.7f, 1), fz(30, 1, 0.7f, 1);
    const struct Step {
        float x, y, z, t;
    } steps[] = {
        {0.0f, 5.0f, 2.0f, -1.0f}, {1.0f, -1.0f, 2.0f, -1.0f}, {3.0f, 0.0f, 2.0f, 0.1f},  {2.0f, 0.5f, 9.0f, 0.15f},
        {2.5f, kNaN, 8.0f, 0.2f},  {2.0f, 1.0f, 7.0f, 0.23f},  {1.0f, 2.0f, 6.0f, 0.3f},  {kInf, 2.5f, 5.0f, 0.32f},
        {0.5f, 3.0f, 4.0f, 0.4f},  {0.5f, 3.0f, 4.0f, 0.4f},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.t);
        const engine::Vector3 out = three.Filter(s.x, s.y, s.z, s.t);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out.x), std::bit_cast<std::uint32_t>(fx.Filter(s.x, s.t)));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out.y), std::bit_cast<std::uint32_t>(fy.Filter(s.y, s.t)));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(out.z), std::bit_cast<std::uint32_t>(fz.Filter(s.z, s.t)));
    }
    EXPECT_NE(three.fx().freq(), three.fy().freq());  // the NaN did set the timings apart
}

// A set of filters stepped with one shared step (prepared from member 0 before the set moves) gives each
// member's own scalar results, also while members are out of step with the reference: a refused
// non-finite component, a retuned derivative cutoff, the reference itself refusing, and the timestamp
// rules' edge cases (a tiny interval, no time, a step backwards). A derivative cutoff refused at
// construction (0) gives the derivative alpha 0, which every derivative stage refuses and logs; a NaN
// one is accepted everywhere and gives NaN alphas.
TEST(OneEuroFilters, SharedStepGivesEachMembersOwnResult) {
    const struct Frame {
        float t;
        int odd;  // member fed oddValue as its y input (-1: none)
        float oddValue;
        int retune;  // member whose derivative cutoff becomes 5 before the step (-1: none)
    } frames[] = {
        {0.0f, -1, 0.0f, -1},  {0.033f, -1, 0.0f, -1}, {0.066f, 1, kNaN, -1},    {0.1f, -1, 0.0f, -1},
        {0.133f, -1, 0.0f, 2}, {0.13305f, -1, 0.0f, -1}, {0.166f, 0, kInf, -1}, {0.2f, -1, 0.0f, -1},
        {-1.0f, -1, 0.0f, -1}, {0.233f, -1, 0.0f, -1},  {0.21f, 3, -kInf, -1},  {0.266f, -1, 0.0f, -1},
    };
    const auto same = [](float a, float b) {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    };
    // Whether a member still holds the reference's timing when its turn comes (both paths must be taken).
    const auto inStep = [&](const OneEuroFilter3& member, const OneEuroFilter3::SharedStep& step) {
        for (const Guarded* g : {&member.fx(), &member.fy(), &member.fz()})
            if (!same(g->freq(), step.freq) || !same(g->lasttime(), step.lasttime) || !same(g->dcutoff(), step.dcutoff))
                return false;
        return true;
    };
    for (float dcutoff : {30.0f, 0.0f, kNaN}) {
        SCOPED_TRACE(testing::Message() << "derivative cutoff " << dcutoff);
        engine::LogCapture log;
        constexpr int kMembers = 4;
        std::vector<OneEuroFilter3> set;
        std::vector<Guarded> scalars;  // three per member
        for (int m = 0; m < kMembers; ++m) {
            const float minCutoff = 1.0f + static_cast<float>(m), beta = 5.0f * static_cast<float>(m);
            set.emplace_back(30.0f, minCutoff, beta, dcutoff);
            for (int c = 0; c < 3; ++c) scalars.emplace_back(30.0f, minCutoff, beta, dcutoff);
        }
        int inStepCount = 0, outOfStepCount = 0;
        std::size_t refusalCount = 0;
        int frameIndex = 0;
        for (const Frame& f : frames) {
            SCOPED_TRACE(testing::Message() << "frame " << frameIndex);
            if (f.retune >= 0) {
                const float m = static_cast<float>(f.retune);
                set[f.retune].UpdateParams(30.0f, 1.0f + m, 5.0f * m, 5.0f);
                for (int c = 0; c < 3; ++c) scalars[3 * f.retune + c].setDerivateCutoff(5.0f);
            }
            const OneEuroFilter3::SharedStep step = set[0].PrepareStep(f.t);
            for (int m = 0; m < kMembers; ++m) {
                const float k = static_cast<float>(frameIndex * kMembers + m);
                engine::Vector3 p(0.1f * k, m == f.odd ? f.oddValue : 1.0f - 0.05f * k, 0.3f + 0.01f * k * k);
                ++(inStep(set[m], step) ? inStepCount : outOfStepCount);
                log.Clear();
                const engine::Vector3 out = set[m].Filter(p, step);
                const std::size_t refusals = log.Count(LogLevel::Error);
                log.Clear();
                const float expected[3] = {scalars[3 * m].Filter(p.x, f.t), scalars[3 * m + 1].Filter(p.y, f.t),
                                           scalars[3 * m + 2].Filter(p.z, f.t)};
                EXPECT_EQ(refusals, log.Count(LogLevel::Error)) << "member " << m;
                refusalCount += refusals;
                EXPECT_TRUE(same(out.x, expected[0]) && same(out.y, expected[1]) && same(out.z, expected[2]))
                    << "member " << m << ": (" << out.x << ", " << out.y << ", " << out.z << ") vs (" << expected[0]
                    << ", " << expected[1] << ", " << expected[2] << ")";
            }
            ++frameIndex;
        }
        EXPECT_GT(inStepCount, 20);
        EXPECT_GT(outOfStepCount, 5);
        EXPECT_EQ(refusalCount > 0, dcutoff == 0.0f);
    }
}

// A bank stepped at once gives every member what its own Filter call gives, bit for bit: across batch
// boundaries, with members in different timing states (reset mid-run, another fallback frequency), through
// the timestamp rules' edge cases, with non-finite input, and for a value span shorter than the bank.
TEST(OneEuroFilters, PerCallBankStepEqualsEachMembersOwnStep) {
    constexpr int kMembers = 2 * PerCall::kBatchFilters + 7;
    const struct Frame {
        float t;
        int reset;  // member reset before the step (-1: none)
        int odd;    // member fed NaN as its x input (-1: none)
        std::size_t values;
    } frames[] = {
        {0.0f, -1, -1, kMembers},  {0.033f, -1, -1, kMembers},    {0.066f, 5, -1, kMembers},
        {0.1f, -1, 70, kMembers},  {0.100005f, -1, -1, kMembers}, {-1.0f, -1, -1, kMembers},
        {0.133f, 130, -1, 100},    {0.12f, -1, -1, kMembers},     {0.2f, -1, -1, kMembers},
    };
    const auto same = [](float a, float b) {
        return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
    };
    std::vector<PerCall> bank(kMembers), reference(kMembers);
    for (int m = 0; m < kMembers; m += 9) bank[m].fallbackFreq = reference[m].fallbackFreq = 60.0f;
    std::vector<engine::Vector3> values(kMembers);
    int frameIndex = 0;
    for (const Frame& f : frames) {
        SCOPED_TRACE(testing::Message() << "frame " << frameIndex);
        if (f.reset >= 0) {
            bank[f.reset].Reset();
            reference[f.reset].Reset();
        }
        for (int m = 0; m < kMembers; ++m) {
            const float k = static_cast<float>(frameIndex * kMembers + m);
            values[m] = {m == f.odd ? kNaN : 0.01f * k, 1.0f - 0.003f * k, 0.2f + 0.0001f * k * k};
        }
        std::vector<engine::Vector3> expected = values;
        for (std::size_t m = 0; m < f.values; ++m) expected[m] = reference[m].Filter(values[m], 0.25f, 18.0f, 30.0f, f.t);
        PerCall::FilterEach(bank, std::span(values).first(f.values), 0.25f, 18.0f, 30.0f, f.t);
        for (int m = 0; m < kMembers; ++m) {
            const engine::Vector3 a = values[m], b = expected[m];
            EXPECT_TRUE(same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z))
                << "member " << m << ": (" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                << ", " << b.z << ")";
            EXPECT_TRUE(same(bank[m].fz().freq(), reference[m].fz().freq()) &&
                        same(bank[m].fz().lastTime(), reference[m].fz().lastTime()))
                << "member " << m;
        }
        ++frameIndex;
    }
}

TEST(GuardedOneEuro, NonFiniteInputReturnsThePreviousOutputAndChangesNothing) {
    for (float bad : {kNaN, kInf, -kInf}) {
        SCOPED_TRACE(bad);
        Guarded fresh(30, 1, 0, 1);
        EXPECT_EQ(fresh.Filter(bad, 1.0f), 0.0f) << "0 before any finite input";
        EXPECT_EQ(fresh.lasttime(), -1.0f);
        EXPECT_FALSE(fresh.x().hasLastRawValue());

        Guarded f(30, 1, 0, 1);
        f.Filter(2.0f, 1.0f);
        f.Filter(4.0f, 1.1f);
        const float out = f.currValue();
        const float freq = f.freq(), raw = f.x().lastRawValue(), smoothed = f.x().lastSmoothedValue();
        const float dSmoothed = f.dx().lastSmoothedValue();
        EXPECT_EQ(f.Filter(bad, 1.5f), out);
        EXPECT_EQ(f.prevValue(), out);
        EXPECT_EQ(f.freq(), freq);
        EXPECT_EQ(f.lasttime(), 1.1f);
        EXPECT_EQ(f.x().lastRawValue(), raw);
        EXPECT_EQ(f.x().lastSmoothedValue(), smoothed);
        EXPECT_EQ(f.dx().lastSmoothedValue(), dSmoothed);
    }
}

TEST(GuardedOneEuro, NonFiniteResultReseedsAndReturnsTheInput) {
    // The raw derivative of -3e38 -> 3e38 overflows; with beta 0 the cutoff becomes 0 * inf = NaN.
    Guarded guarded(30, 1, 0, 1);
    guarded.Filter(-3e38f, -1);
    EXPECT_EQ(guarded.Filter(3e38f, -1), 3e38f);
    EXPECT_EQ(guarded.currValue(), 3e38f);
    EXPECT_FALSE(guarded.x().hasLastRawValue());
    EXPECT_FALSE(guarded.dx().hasLastRawValue());
    EXPECT_EQ(guarded.Filter(7.0f, -1), 7.0f) << "the stage restarted: the next input passes through";
    EXPECT_FLOAT_EQ(guarded.Filter(8.0f, -1), 7.0f + 0.17317073f) << "and smoothing resumes";

    // The plain twin passes the non-finite result on, and it stays.
    Plain plain(30, 1, 0, 1);
    plain.Filter(-3e38f, -1);
    EXPECT_TRUE(std::isnan(plain.Filter(3e38f, -1)));
    EXPECT_TRUE(std::isnan(plain.Filter(1.0f, -1)));
}

TEST(UnguardedOneEuro, NaNInputPassesThroughAndPoisonsTheState) {
    Plain plain(30, 1, 0, 1);
    PerCall perCall;
    plain.Filter(1.0f, -1);
    perCall.Filter({1, 1, 1}, 1, 0, 1, -1);
    EXPECT_TRUE(std::isnan(plain.Filter(kNaN, -1)));
    EXPECT_TRUE(std::isnan(perCall.Filter({kNaN, 1, 1}, 1, 0, 1, -1).x));
    EXPECT_TRUE(std::isnan(plain.Filter(1.0f, -1)));
    const engine::Vector3 after = perCall.Filter({1, 1, 1}, 1, 0, 1, -1);
    EXPECT_TRUE(std::isnan(after.x));
    EXPECT_EQ(after.y, 1.0f) << "components are independent";
}

TEST(OneEuroParameters, RefusalsLogTheirTextAndKeepThePreviousValue) {
    LogCapture log;
    Guarded zeroFreq(0.0f, 1.0f, 0.0f, 1.0f);
    EXPECT_EQ(log.Count(LogLevel::Error), 1u);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "freq should be > 0"));
    EXPECT_EQ(zeroFreq.freq(), 0.0f);
    // At frequency 0 alpha is 1 and the derivative 0: the filter follows its input exactly.
    for (float v : {3.0f, -1.0f, 8.5f, 8.25f}) EXPECT_EQ(zeroFreq.Filter(v, -1), v);
    EXPECT_EQ(log.Count(LogLevel::Error), 1u) << "logged once, at construction";

    log.Clear();
    Plain f(30, 2, 0, 4);
    f.setFrequency(-5);
    f.setMinCutoff(0);
    f.setDerivateCutoff(-1);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "freq should be > 0"));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "mincutoff should be > 0"));
    EXPECT_TRUE(log.Contains(LogLevel::Error, "dcutoff should be > 0"));
    EXPECT_EQ(f.freq(), 30.0f);
    EXPECT_EQ(f.mincutoff(), 2.0f);
    EXPECT_EQ(f.dcutoff(), 4.0f);
    f.setBeta(-3.0f);
    EXPECT_EQ(f.beta(), -3.0f) << "beta is not checked";
}

TEST(OneEuroParameters, NegativeCutoffIsRefusedByTheStageWhichKeepsItsAlpha) {
    // beta -1 and a derivative of 30 per second drive the cutoff below 0; the stage keeps alpha(1, 30).
    LogCapture log;
    Guarded f(30, 1, -1, 1000);
    f.Filter(0.0f, -1);
    const float out = f.Filter(1.0f, -1);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "alpha should be in (0.0., 1.0]"));
    EXPECT_FLOAT_EQ(out, 0.17317073f);
}

TEST(OneEuroParameters, UpdateParamsRetunesWithoutResetting) {
    Guarded retuned(30, 1, 0, 1);
    Guarded kept(30, 1, 0, 1);
    OneEuroFilter3 three(30, 1, 0, 1);
    for (Guarded* f : {&retuned, &kept}) {
        f->Filter(0.0f, -1);
        f->Filter(0.0f, -1);
    }
    three.Filter(0, 0, 0, -1);
    three.Filter(0, 0, 0, -1);
    retuned.UpdateParams(30, 30, 0, 1);
    three.UpdateParams(30, 30, 0, 1);
    // Smoothed value 0 is kept, so the step to 1 moves by alpha(30, 30), not by the old alpha(1, 30), and
    // is not the first-sample pass-through.
    EXPECT_FLOAT_EQ(retuned.Filter(1.0f, -1), 0.8626975f);
    EXPECT_FLOAT_EQ(kept.Filter(1.0f, -1), 0.17317073f);
    EXPECT_FLOAT_EQ(three.Filter(1, 1, 1, -1).z, 0.8626975f);
}

TEST(LowPassStage, SmoothsFromTheSecondValueAndValidatesAlpha) {
    LogCapture log;
    LowPassFilter stage(0.25f, 10.0f);
    EXPECT_FALSE(stage.hasLastRawValue());
    EXPECT_EQ(stage.lastRawValue(), 10.0f);
    EXPECT_EQ(stage.Filter(4.0f), 4.0f);
    EXPECT_EQ(stage.Filter(8.0f), 5.0f);  // 0.25 * 8 + 0.75 * 4
    EXPECT_EQ(stage.lastRawValue(), 8.0f);

    struct Case {
        float alpha;
        bool accepted;
    };
    for (const Case c : {Case{0.0f, false}, Case{-0.5f, false}, Case{1.5f, false}, Case{1.0f, true},
                         Case{0.5f, true}}) {
        SCOPED_TRACE(c.alpha);
        log.Clear();
        LowPassFilter s(0.25f);
        s.setAlpha(c.alpha);
        EXPECT_EQ(s.currentAlpha(), c.accepted ? c.alpha : 0.25f);
        EXPECT_EQ(log.Contains(LogLevel::Error, "alpha should be in (0.0., 1.0]"), !c.accepted);
    }
    log.Clear();
    LowPassFilter s(0.25f);
    s.setAlpha(kNaN);
    EXPECT_TRUE(std::isnan(s.currentAlpha())) << "NaN passes the range test";
    EXPECT_EQ(log.Count(LogLevel::Error), 0u);
    LowPassFilter refused(2.0f);
    EXPECT_EQ(refused.currentAlpha(), 0.0f);
}

}  // namespace
