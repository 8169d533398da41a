// Scalar helpers: rounding ties to even, NaN pass-through of the engine's comparisons, the smallest
// positive float, approximate equality and the critically damped spring.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/engine/mathf.hpp"

namespace {

using engine::Mathf;

// Checks Mathf mostly through tables of inputs and wanted results, compared exactly where the
// result is fully determined and within a tolerance where float rounding enters. The spring cases
// differ in that SmoothDamp carries state: it takes the velocity by reference and updates it, so a
// case sets the velocity first and checks it after the call along with the returned position. This
// quiet NaN feeds the comparison cases, where an ordered comparison with NaN is false and the
// order of arguments decides the result.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(MathfConstants, EngineValues) {
    EXPECT_EQ(Mathf::Epsilon, std::numeric_limits<float>::denorm_min());
    EXPECT_GT(Mathf::Epsilon, 0.0f);
    // Nothing lies between the smallest subnormal and zero; its half is a tie that rounds to even,
    // which is 0.
    EXPECT_EQ(Mathf::Epsilon / 2.0f, 0.0f);
    EXPECT_EQ(Mathf::Rad2Deg, 57.29578f);
    EXPECT_FLOAT_EQ(Mathf::Deg2Rad * 180.0f, 3.14159265f);
}

TEST(MathfRound, TiesGoToEven) {
    struct Case {
        float in, want;
    } cases[] = {
        {0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {3.5f, 4}, {-1.5f, -2}, {-2.5f, -2}, {2.4999998f, 2}, {2.5000002f, 3},
        {-3.7f, -4}, {7, 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Mathf::Round(c.in), c.want) << c.in;
        EXPECT_EQ(Mathf::RoundToInt(c.in), (int)c.want) << c.in;
    }
    // The sign bit is read directly because -0 and 0 compare equal, so EXPECT_EQ couldn't tell
    // them apart.
    EXPECT_TRUE(std::signbit(Mathf::Round(-0.5f)));  // -0.5 rounds to -0
    EXPECT_EQ(Mathf::RoundToInt(-0.5f), 0);

    // Inputs such as 0.375 and 1.03125 are exact in binary, so they are true ties: 1.03125 at 4
    // digits scales to 10312.5 and goes to the even 10312, giving 1.0312.
    struct Digits {
        double in;
        int digits;
        double want;
    } digits[] = {
        {0.125, 2, 0.12}, {0.375, 2, 0.38}, {-0.125, 2, -0.12}, {2.5, 0, 2}, {3.5, 0, 4},
        {1.23456, 4, 1.2346}, {1.03125, 4, 1.0312}, {-1.03125, 4, -1.0312}, {2.5, -3, 2},  // digits below 0 act as 0
    };
    for (const auto& c : digits) EXPECT_DOUBLE_EQ(Mathf::RoundHalfEven(c.in, c.digits), c.want) << c.in;
}

TEST(MathfCompare, NaNPassesThroughAsWritten) {
    EXPECT_TRUE(std::isnan(Mathf::Clamp01(kNaN)));
    EXPECT_TRUE(std::isnan(Mathf::Clamp(kNaN, 0.0f, 1.0f)));
    EXPECT_EQ(Mathf::Max(kNaN, 1.0f), 1.0f);  // a > b is false: b
    EXPECT_TRUE(std::isnan(Mathf::Max(1.0f, kNaN)));
    EXPECT_EQ(Mathf::Min(kNaN, 1.0f), 1.0f);
    EXPECT_TRUE(std::isnan(Mathf::Min(1.0f, kNaN)));
    EXPECT_TRUE(std::isnan(Mathf::Lerp(0, 1, kNaN)));

    EXPECT_EQ(Mathf::Clamp01(-0.5f), 0.0f);
    EXPECT_EQ(Mathf::Clamp01(1.5f), 1.0f);
    EXPECT_EQ(Mathf::Clamp01(0.25f), 0.25f);
    EXPECT_EQ(Mathf::Clamp(7, 0, 5), 5);
    EXPECT_EQ(Mathf::Clamp(-7, 0, 5), 0);
    EXPECT_EQ(Mathf::Sign(0.0f), 1.0f);
    // Negative zero isn't less than zero, so it counts as positive here.
    EXPECT_EQ(Mathf::Sign(-0.0f), 1.0f);
    EXPECT_EQ(Mathf::Sign(-2.0f), -1.0f);
}

// The tolerance grows with the operands: 0.0005 is accepted at 1000, while 0.00001 is rejected at
// 1. Next to 0 only a tiny absolute allowance remains, which takes in 1e-44 but not 1e-40. NaN
// isn't even close to itself.
TEST(MathfApproximately, RelativeWithSubnormalFloor) {
    struct Case {
        float a, b;
        bool want;
    } cases[] = {
        {1, 1.0000001f, true},     {1, 1.00001f, false},   {0, 0, true},
        {0, 1e-45f, true},         {0, 1e-44f, true},      {0, 1e-40f, false},
        {1000, 1000.0005f, true},  {1e6f, 1e6f + 2, false}, {-1, 1, false},
        {kNaN, kNaN, false},
    };
    for (const auto& c : cases) EXPECT_EQ(Mathf::Approximately(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

// DeltaAngle takes the short way round and keeps 180 but turns 181 into -179. LerpAngle adds part
// of that difference without wrapping: from 350 to 10 the difference is 20, so halfway is 360, not
// 0. InverseLerp over an empty range gives 0. SmoothStep at 0.25 is 10 * (3 * 0.0625 - 2 *
// 0.015625) = 1.5625.
TEST(MathfHelpers, InterpolationAndWrapping) {
    struct Case {
        float got, want;
    } cases[] = {
        {Mathf::Lerp(0, 10, 1.5f), 10},          {Mathf::LerpUnclamped(0, 10, 1.5f), 15},
        {Mathf::InverseLerp(2, 4, 3), 0.5f},     {Mathf::InverseLerp(2, 4, 5), 1},
        {Mathf::InverseLerp(4, 2, 3.5f), 0.25f}, {Mathf::InverseLerp(2, 2, 7), 0},
        {Mathf::Repeat(370, 360), 10},           {Mathf::Repeat(-10, 360), 350},
        {Mathf::PingPong(1.5f, 2), 1.5f},        {Mathf::PingPong(3, 2), 1},
        {Mathf::PingPong(5, 2), 1},              {Mathf::DeltaAngle(10, 350), -20},
        {Mathf::DeltaAngle(350, 10), 20},        {Mathf::DeltaAngle(0, 180), 180},
        {Mathf::DeltaAngle(0, 181), -179},       {Mathf::LerpAngle(350, 10, 0.5f), 360},
        {Mathf::LerpAngle(10, 350, 0.5f), 0},    {Mathf::MoveTowards(0, 10, 3), 3},
        {Mathf::MoveTowards(0, 2, 3), 2},        {Mathf::MoveTowards(5, 0, 1), 4},
        {Mathf::SmoothStep(0, 10, 0.5f), 5},     {Mathf::SmoothStep(0, 10, 0.25f), 1.5625f},
        {Mathf::SmoothStep(0, 10, 2), 10},       {Mathf::SmoothStep(0, 10, -1), 0},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.got, c.want, 2e-5);
}

TEST(MathfSmoothDamp, OneStepByHand) {
    // smoothTime 1, dt 0.1: omega 2, x 0.2, k = 1 / 1.22108 = 0.8189472.
    float v = 0;
    // The distance from the target is -1 and the velocity term is 2 * -1 * 0.1 = -0.2, so the
    // result is 1 - 1.2 * 0.8189472 = 0.0172634 and the velocity 2 * 0.2 * 0.8189472 = 0.3275789.
    EXPECT_NEAR(Mathf::SmoothDamp(0, 1, v, 1, 0.1f), 0.0172634f, 1e-6);
    EXPECT_NEAR(v, 0.3275789f, 1e-6);
    // maxSpeed 2 limits the change to 2: the spring aims at 2, not 100.
    v = 0;
    // Both expected values are twice those of the first step, since the limited distance is 2
    // instead of 1.
    EXPECT_NEAR(Mathf::SmoothDamp(0, 100, v, 1, 2, 0.1f), 0.0345268f, 1e-6);
    EXPECT_NEAR(v, 0.6551577f, 1e-6);
    // smoothTime is floored at 0.0001.
    float v1 = 0, v2 = 0;
    // Each call needs its own velocity, because the call writes to it.
    EXPECT_EQ(Mathf::SmoothDamp(0, 1, v1, 0, 0.00005f), Mathf::SmoothDamp(0, 1, v2, 0.0001f, 0.00005f));
    EXPECT_EQ(v1, v2);
}

TEST(MathfSmoothDamp, ConvergesWithoutOvershootFromEitherSide) {
    for (float target : {10.0f, -10.0f}) {
        float x = 0, v = 0;
        for (int frame = 0; frame < 900; ++frame) {
            const float next = Mathf::SmoothDamp(x, target, v, 0.2f, 1.0f / 60.0f);
            // A step no longer than the remaining distance can't pass the target, whichever side
            // it starts from; the 1e-6 only absorbs rounding.
            ASSERT_LE(std::fabs(next - x), std::fabs(target - x) + 1e-6f) << "passed the target at frame " << frame;
            x = next;
        }
        // Float steps stall a few ulps short of the target with a vanishing velocity.
        EXPECT_NEAR(x, target, 1e-5f);
        EXPECT_LT(std::fabs(v), 1e-4f);
    }
    // At the target, a step that does not move above it snaps and clears the velocity.
    float v = -0.5f;
    EXPECT_EQ(Mathf::SmoothDamp(10, 10, v, 0.2f, 1.0f / 60.0f), 10.0f);
    EXPECT_EQ(v, 0.0f);
}

TEST(MathfSmoothDamp, SnapsOnOvershootAndStaysFiniteAtZeroStep) {
    // smoothTime 0.1, dt 0.1: omega 20, x 2, k = 1 / 6.8; out = 1 + 7 / 6.8 > 1: snap.
    float v = 100;
    // The velocity term is (100 - 20) * 0.1 = 8; less the starting distance of 1, that leaves the
    // 7 in the sum above.
    EXPECT_EQ(Mathf::SmoothDamp(0, 1, v, 0.1f, 0.1f), 1.0f);
    EXPECT_EQ(v, 0.0f);

    v = 1.5f;
    // A zero step must leave both position and velocity as they were.
    EXPECT_EQ(Mathf::SmoothDamp(3, 5, v, 0.2f, 0.0f), 3.0f);
    EXPECT_EQ(v, 1.5f);
    v = 2;
    // Already at the target with no time passing, a velocity worked out as distance over time
    // would be 0 / 0, hence the check that it stays finite.
    EXPECT_EQ(Mathf::SmoothDamp(5, 5, v, 0.2f, 0.0f), 5.0f);
    EXPECT_TRUE(std::isfinite(v));
    v = 2;
    EXPECT_TRUE(std::isfinite(Mathf::SmoothDamp(5, 7, v, 0.0f, 0.0f)));
    EXPECT_TRUE(std::isfinite(v));
}

}  // namespace
