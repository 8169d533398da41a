// The finger-spread measure: the frame size it needs, the spread mapping and the signed angle.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "hands/hand_spread.hpp"

namespace Orvat::Tolvane {
namespace {

using engine::Vector3;

// A hand in a 640 x 480 frame, built in pixels (x right, y down): wrist at (320, 400), knuckles at
// y 300 from the index (x 350) to the little finger (x 290), so the palm normal is -z. Finger f's
// segments point up, turned towards -x by spread[f] degrees.
std::array<Vector3, 21> Fan(const std::array<float, 4>& spread) {
    std::array<Vector3, 21> px{};
    px[0] = Vector3(320.0f, 400.0f, 0.0f);
    for (int j = 1; j < 5; ++j) px[j] = Vector3(380.0f, 380.0f - 10.0f * static_cast<float>(j), 0.0f);  // thumb
    const float knuckleX[4] = {350.0f, 330.0f, 310.0f, 290.0f};
    for (int f = 0; f < 4; ++f) {
        const float a = spread[static_cast<std::size_t>(f)] * std::numbers::pi_v<float> / 180.0f;
        const Vector3 dir(-std::sin(a), -std::cos(a), 0.0f);
        for (int j = 0; j < 4; ++j)
            px[5 + 4 * f + j] = Vector3(knuckleX[f], 300.0f, 0.0f) + dir * (20.0f * static_cast<float>(j));
    }
    for (Vector3& p : px) p = Vector3(p.x / 640.0f, p.y / 480.0f, p.z / 640.0f);
    return px;
}

class HandSpreadTest : public ::testing::Test {
protected:
    void TearDown() override {
        HandSpread::SourceFrameSize = {};
        HandSpread::SizeOverride = {};
    }
};

TEST_F(HandSpreadTest, NeedsAFrameSize) {
    const auto hand = Fan({0.0f, 25.0f, 50.0f, 75.0f});
    EXPECT_EQ(HandSpread::Inout(hand), 0.0f);
    HandSpread::SourceFrameSize = {640, 0};
    EXPECT_EQ(HandSpread::Inout(hand), 0.0f);
    HandSpread::SourceFrameSize = {640, 480};
    EXPECT_FLOAT_EQ(HandSpread::Inout(hand), 1.5f);
    EXPECT_EQ(HandSpread::Inout(std::span(hand).first(20)), 0.0f);
}

TEST_F(HandSpreadTest, SummedSpreadMapsOnto0To1Point5) {
    HandSpread::SourceFrameSize = {640, 480};
    struct Row {
        std::array<float, 4> spread;
        float expected;
    } rows[] = {
        {{0.0f, 25.0f, 50.0f, 75.0f}, 1.5f},                  // 75 >= 71.7
        {{0.0f, 23.9f, 47.8f, 71.7f}, 1.5f},                  // exactly the top
        {{0.0f, 10.0f, 20.0f, 30.0f}, 1.5f * 21.0f / 62.7f},  // 30 degrees
        {{0.0f, 3.0f, 6.0f, 9.0f}, 0.0f},                     // the bottom
        {{0.0f, 0.0f, 0.0f, 0.0f}, 0.0f},                     // parallel fingers
        {{0.0f, -10.0f, -20.0f, -30.0f}, 0.0f},               // crossed the other way: negative sum
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.spread[3]);
        EXPECT_NEAR(HandSpread::Inout(Fan(row.spread)), row.expected, 1e-4);
    }
}

TEST_F(HandSpreadTest, OverrideReplacesTheSourceSize) {
    // In a frame of other proportions the same normalised points are a different hand.
    HandSpread::SourceFrameSize = {100, 1000};
    const auto hand = Fan({0.0f, 10.0f, 20.0f, 30.0f});
    const float squeezed = HandSpread::Inout(hand);
    HandSpread::SizeOverride = {640, 480};
    EXPECT_NEAR(HandSpread::Inout(hand), 1.5f * 21.0f / 62.7f, 1e-4);
    EXPECT_NE(squeezed, HandSpread::Inout(hand));
}

TEST_F(HandSpreadTest, SignedAngleInThePlane) {
    const Vector3 up(0.0f, 0.0f, 1.0f);
    EXPECT_NEAR(HandSpread::Signed({1, 0, 0}, {0, 1, 0}, up), 90.0f, 1e-4);
    EXPECT_NEAR(HandSpread::Signed({0, 1, 0}, {1, 0, 0}, up), -90.0f, 1e-4);
    // Components along n do not count.
    EXPECT_NEAR(HandSpread::Signed({1, 0, 5}, {1, 1, -3}, up), 45.0f, 1e-4);
    // Without a normal the plain angle, unsigned.
    EXPECT_NEAR(HandSpread::Signed({1, 0, 0}, {0, -1, 0}, Vector3::zero()), 90.0f, 1e-4);
    EXPECT_EQ(HandSpread::Signed(Vector3::zero(), {1, 0, 0}, up), 0.0f);
}

}  // namespace
}  // namespace Orvat::Tolvane
