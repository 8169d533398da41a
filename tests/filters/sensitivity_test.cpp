// The body sensitivity table and each out-of-range rule.
#include "filters/sensitivity.hpp"

#include <gtest/gtest.h>

namespace {

using Tolvane::Sensitivity;
using Rule = Tolvane::SensitivityOutOfRange;

// Inputs 1 to 5 give the same noise under all three rules, since a rule matters only outside that
// range.
TEST(Sensitivity, MeasurementNoiseUnderEachRule) {
    struct Case {
        int sensitivity;
        float asLevel5, asLevel3, clamped;
    };
    // Clamp takes 0 and -1 to level 1 (0.12) and 6 and 100 to level 5 (0.0015). Above the range it
    // therefore agrees with AsLevel5, so only the low inputs tell those two rules apart.
    const Case cases[] = {
        {1, 0.12f, 0.12f, 0.12f},       {2, 0.04f, 0.04f, 0.04f},      {3, 0.0135f, 0.0135f, 0.0135f},
        {4, 0.0045f, 0.0045f, 0.0045f}, {5, 0.0015f, 0.0015f, 0.0015f}, {0, 0.0015f, 0.0135f, 0.12f},
        {-1, 0.0015f, 0.0135f, 0.12f},  {6, 0.0015f, 0.0135f, 0.0015f}, {100, 0.0015f, 0.0135f, 0.0015f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sensitivity);
        // Compared exactly: the noise must be the same float as the literal.
        EXPECT_EQ(Sensitivity::MeasurementNoise(c.sensitivity, Rule::AsLevel5), c.asLevel5);
        EXPECT_EQ(Sensitivity::MeasurementNoise(c.sensitivity, Rule::AsLevel3), c.asLevel3);
        EXPECT_EQ(Sensitivity::MeasurementNoise(c.sensitivity, Rule::Clamp), c.clamped);
    }
    EXPECT_EQ(Sensitivity::kProcessNoise, 0.001f);
}

TEST(Sensitivity, PicksAnyFiveLevelTableByTheSameRules) {
    // The full-body hand beta column, read with the clamp rule, and a half-body column read as level 3.
    constexpr std::array<float, 5> handBeta = {8, 15, 30, 64, 90};
    // Level n reads index n - 1: 6 becomes level 3 and reads 5, while 2 is in range and reads 7.
    constexpr std::array<int, 5> window = {9, 7, 5, 3, 2};
    EXPECT_EQ(Sensitivity::Pick(handBeta, 0, Rule::Clamp), 8.0f);
    EXPECT_EQ(Sensitivity::Pick(handBeta, 7, Rule::Clamp), 90.0f);
    EXPECT_EQ(Sensitivity::Pick(handBeta, 4, Rule::Clamp), 64.0f);
    EXPECT_EQ(Sensitivity::Pick(window, 6, Rule::AsLevel3), 5);
    EXPECT_EQ(Sensitivity::Pick(window, 2, Rule::AsLevel3), 7);
    static_assert(Sensitivity::Level(-4, Rule::AsLevel5) == 5, "usable at compile time");
}

}  // namespace
