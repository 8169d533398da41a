// Hand position filter: adaptive step, outlier coasting and following, confidence, and the bank's
// per-landmark settings.
#include "filters/hand_position_filter.hpp"

#include <gtest/gtest.h>

#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::Vector3;

// Drives the engine's frame delta time.
class HandPositionTest : public testing::Test {
protected:
    void SetUp() override {
        // The clock in force before the test is kept so that TearDown can put it back. clock_ is a
        // member of the fixture, so leaving it installed would leave a dangling pointer once the
        // fixture is destroyed.
        previous_ = engine::Clock::current();
        engine::Clock::SetCurrent(&clock_);
    }
    void TearDown() override { engine::Clock::SetCurrent(previous_); }
    // SetObservedValue takes no time argument; the measurement reads the frame time from the
    // current clock. One call therefore sets dt for all samples that follow, until the next call.
    void Frame(double dt) { clock_.BeginFrame(dt); }

    engine::Clock clock_{true};
    engine::Clock* previous_ = nullptr;
};

// The first sample is taken over exactly, with no smoothing, so no frame time has to be set here.
TEST_F(HandPositionTest, FirstSampleSeedsTheEstimate) {
    HandPositionMeasurement m;
    m.SetObservedValue({0.3f, -0.2f, 1.5f});
    EXPECT_EQ(m.x(), Vector3(0.3f, -0.2f, 1.5f));
    EXPECT_TRUE(m.initialized());
}

TEST_F(HandPositionTest, NormalSampleMovesByTheAdaptiveShare) {
    Frame(0.02);
    struct Case {
        float offset;  // on one axis, from an estimate at 0
        float share;   // lerp(0.15, 0.45, clamp01(offset / 0.05)) at confidence 1
    };
    // An offset of 0.01 gives 0.01 / 0.05 = 0.2, so the share is 0.15 + 0.2 * 0.3 = 0.21 and the
    // estimate moves by 0.0021. At 0.1 the ratio is clamped to 1, and the sample still counts as
    // normal, while the tests below treat 0.2 as an outlier.
    for (const Case c : {Case{0.05f, 0.45f}, Case{0.01f, 0.21f}, Case{0.0f, 0.15f}, Case{0.1f, 0.45f}}) {
        SCOPED_TRACE(c.offset);
        HandPositionMeasurement m;
        m.SetObservedValue({0, 0, 0});
        m.SetObservedValue({0, c.offset, 0});
        EXPECT_FLOAT_EQ(m.x().y, c.offset * c.share);
        EXPECT_EQ(m.outlierCount(), 0);
        // A normal sample raises confidence, but never above 1, where a new measurement starts.
        EXPECT_EQ(m.confidence(), 1.0f);
        // Velocity: 0.3 of the way from 0 to offset / dt.
        EXPECT_FLOAT_EQ(m.velocity().y, c.offset / 0.02f * 0.3f);
    }
}

TEST_F(HandPositionTest, OutliersCoastThenFollowThenRestartTheCount) {
    Frame(0.02);
    HandPositionMeasurement m;
    m.SetObservedValue({0, 0, 0});
    m.SetObservedValue({0.01f, 0, 0});  // normal: estimate 0.0021, velocity 0.15
    ASSERT_FLOAT_EQ(m.x().x, 0.0021f);

    // Coasting: estimate += velocity * dt * confidence, velocity *= 0.8.
    m.SetObservedValue({1, 0, 0});
    // Confidence decays before the coasting step, so the first outlier already moves by 0.15 *
    // 0.02 * 0.9 = 0.0027. The observed value of 1 does not enter the estimate at all.
    EXPECT_FLOAT_EQ(m.confidence(), 0.9f);
    EXPECT_FLOAT_EQ(m.x().x, 0.0021f + 0.15f * 0.02f * 0.9f);
    m.SetObservedValue({1, 0, 0});
    // Velocity has dropped from 0.15 to 0.12 and confidence from 0.9 to 0.81, so the second step
    // is only 0.001944.
    EXPECT_FLOAT_EQ(m.x().x, 0.0021f + 0.15f * 0.02f * 0.9f + 0.12f * 0.02f * 0.81f);
    EXPECT_FLOAT_EQ(m.confidence(), 0.81f);
    EXPECT_EQ(m.outlierCount(), 2);
}

TEST_F(HandPositionTest, LastingJumpIsFollowedAtTheCappedRateFromTheSixthOutlier) {
    Frame(0.02);
    HandPositionMeasurement m;
    m.SetObservedValue({0, 0, 0});
    // No velocity yet, so the first five outliers leave the estimate at 0.
    for (int i = 1; i <= 5; ++i) {
        m.SetObservedValue({0, 0, 0.2f});
        EXPECT_EQ(m.x().z, 0.0f) << "outlier " << i;
    }
    EXPECT_FLOAT_EQ(m.confidence(), 0.59049f);  // 0.9^5
    // From the sixth: 0.09 of the remaining way (0.3 * 0.3, under the 0.1 cap) per sample.
    float expected = 0.0f;
    for (int i = 6; i <= 10; ++i) {
        m.SetObservedValue({0, 0, 0.2f});
        // The sixth outlier moves the estimate to 0.2 * 0.09 = 0.018, the seventh to 0.018 + 0.182
        // * 0.09 = 0.03438. After the tenth about 0.125 is still missing, far enough for the
        // eleventh sample to count as an outlier too.
        expected += (0.2f - expected) * 0.09f;
        EXPECT_FLOAT_EQ(m.x().z, expected) << "outlier " << i;
        EXPECT_EQ(m.outlierCount(), i);
    }
    m.SetObservedValue({0, 0, 0.2f});  // the eleventh
    // The eleventh outlier in a row ends the run: the count returns to 0 and confidence is set to
    // 0.5, up from its decayed value.
    EXPECT_EQ(m.outlierCount(), 0);
    EXPECT_EQ(m.confidence(), 0.5f);
}

TEST_F(HandPositionTest, ConfidenceDecaysPerOutlierWithAFloor) {
    Frame(0.02);
    struct Case {
        float decay;
        int outliers;
        float confidence;
    };
    // Confidence is multiplied by the decay once per outlier and held at 0.1 or above: 0.5^3 =
    // 0.125 stays as it is, while 0.5^4 = 0.0625 and 0.2^2 = 0.04 are raised to 0.1.
    for (const Case c : {Case{0.9f, 3, 0.729f}, Case{0.5f, 3, 0.125f}, Case{0.5f, 4, 0.1f}, Case{0.2f, 2, 0.1f}}) {
        SCOPED_TRACE(testing::Message() << c.decay << " x" << c.outliers);
        HandPositionMeasurement m;
        m.confidenceDecay = c.decay;
        m.SetObservedValue({0, 0, 0});
        for (int i = 0; i < c.outliers; ++i) m.SetObservedValue({5, 5, 5});
        EXPECT_FLOAT_EQ(m.confidence(), c.confidence);
    }
    // A normal sample then regains (1 - decay) * 2 = 0.2.
    HandPositionMeasurement m;
    m.SetObservedValue({0, 0, 0});
    for (int i = 0; i < 3; ++i) m.SetObservedValue({5, 5, 5});
    // Feeding the estimate back gives an offset of 0, which is a normal sample for certain.
    // Confidence goes from 0.9^3 = 0.729 to 0.929.
    m.SetObservedValue(m.x());
    EXPECT_FLOAT_EQ(m.confidence(), 0.929f);
}

// Velocity divides by the frame time, so a frame of 0 seconds needs a substitute. With 0.016 s, an
// offset of 0.016 is a speed of 1 per second, of which 0.3 is taken.
TEST_F(HandPositionTest, NonPositiveFrameTimeUses16Milliseconds) {
    Frame(0.0);
    HandPositionMeasurement m;
    m.SetObservedValue({0, 0, 0});
    m.SetObservedValue({0.016f, 0, 0});
    EXPECT_FLOAT_EQ(m.velocity().x, 0.3f);  // 0.3 * (0.016 / 0.016)
}

TEST_F(HandPositionTest, ResetReseedsOnTheNextSample) {
    Frame(0.02);
    HandPositionMeasurement m;
    m.SetObservedValue({0, 0, 0});
    // This outlier lowers confidence and raises the count, so that Reset has something to clear.
    m.SetObservedValue({1, 1, 1});
    m.Reset();
    EXPECT_EQ(m.confidence(), 1.0f);
    EXPECT_EQ(m.outlierCount(), 0);
    EXPECT_EQ(m.x(), Vector3::zero()) << "the estimate stays until the next sample";
    m.SetObservedValue({2, 2, 2});
    // Without the reset, a jump from 0 to 2 would be coasted over as an outlier. Landing exactly
    // on the sample shows that it was used as a new seed.
    EXPECT_EQ(m.x(), Vector3(2, 2, 2));
}

TEST(HandLandmarkNames, CoverTheTwentyOneLandmarks) {
    EXPECT_STREQ(HandPositionMeasurement::GetLandmarkName(0), "Wrist");
    EXPECT_STREQ(HandPositionMeasurement::GetLandmarkName(4), "Thumb_Tip");
    EXPECT_STREQ(HandPositionMeasurement::GetLandmarkName(9), "Middle_MCP");
    EXPECT_STREQ(HandPositionMeasurement::GetLandmarkName(20), "Pinky_Tip");
    // Both ends of the range are checked: an index past the last landmark or below 0 gets a fixed
    // text, not a null pointer.
    EXPECT_STREQ(HandPositionMeasurement::GetLandmarkName(21), "Unknown");
    EXPECT_STREQ(HandPositionMeasurement::GetLandmarkName(-1), "Unknown");
}

class HandFilterManagerTest : public testing::Test {
protected:
    // The bank has no measurements until its component has started, so the constructor runs one
    // world step. Without it, measurement() would return null in each test.
    HandFilterManagerTest() {
        bank = engine::GameObject::Create("hands")->AddComponent<HandFilterManager>();
        world.Step(0.02);  // Start
    }
    engine::World world;
    HandFilterManager* bank = nullptr;
};

TEST_F(HandFilterManagerTest, SpecialisesPalmAndFingertipLandmarks) {
    struct Case {
        int index;
        float smoothing, threshold;
    };
    // Landmarks 0 and 17 use 0.7 of the global smoothing 0.3 and 0.8 of the global threshold 0.1.
    // Landmarks 4 and 20 use 1.3 and 1.2 of them, and 2 and 10 take the globals unchanged.
    const Case cases[] = {{0, 0.21f, 0.08f},  {17, 0.21f, 0.08f}, {4, 0.39f, 0.12f},
                          {20, 0.39f, 0.12f}, {2, 0.3f, 0.1f},    {10, 0.3f, 0.1f}};
    for (int part : {1, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "part " << part << " landmark " << c.index);
            const HandPositionMeasurement* m = bank->measurement(part, c.index);
            ASSERT_NE(m, nullptr);
            EXPECT_FLOAT_EQ(m->smoothingFactor, c.smoothing);
            EXPECT_FLOAT_EQ(m->jumpThreshold, c.threshold);
            EXPECT_EQ(m->landmarkIndex(), c.index);
            EXPECT_EQ(m->handPart(), part);
        }
    }
    EXPECT_EQ(bank->GetFilterStatus(1, 4), "Index 4: Smooth=0.390, Threshold=0.120, Velocity=2.0");
    EXPECT_EQ(bank->GetFilterStatus(2, 21), "Index 21: Invalid");
}

TEST_F(HandFilterManagerTest, ChangedGlobalSettingIsReappliedOnTheNextFrameWithoutCompounding) {
    bank->UpdatePos(1, 4, {1, 1, 1});
    bank->globalSmoothingFactor = 0.5f;
    world.Step(0.02);
    // The second step would expose factors applied to already scaled values: landmark 4 would then
    // reach 0.5 * 1.3 * 1.3 = 0.845 and not stay at 0.65.
    world.Step(0.02);
    EXPECT_FLOAT_EQ(bank->measurement(1, 4)->smoothingFactor, 0.65f);
    EXPECT_FLOAT_EQ(bank->measurement(2, 0)->smoothingFactor, 0.35f);
    EXPECT_FLOAT_EQ(bank->measurement(2, 0)->jumpThreshold, 0.08f);
    EXPECT_EQ(bank->lastSmoothingFactor, 0.5f);
    EXPECT_EQ(bank->measurement(1, 4)->x(), Vector3(1, 1, 1)) << "estimates are left alone";
}

TEST_F(HandFilterManagerTest, UpdatePosSelectsTheHandAndRefusesOutOfRangeIndices) {
    EXPECT_EQ(bank->UpdatePos(1, 3, {1, 2, 3}), Vector3(1, 2, 3));  // seeds the left landmark
    EXPECT_TRUE(bank->measurement(1, 3)->initialized());
    // The two hands keep separate measurements, so seeding landmark 3 of one leaves landmark 3 of
    // the other empty.
    EXPECT_FALSE(bank->measurement(2, 3)->initialized());
    bank->UpdatePos(7, 3, {4, 4, 4});  // any part but 1 is the right hand
    EXPECT_EQ(bank->measurement(2, 3)->x(), Vector3(4, 4, 4));
    for (int index : {21, -1}) {
        // An index outside 0 to 20 gives the position back unfiltered, so the caller still has a
        // usable value.
        EXPECT_EQ(bank->UpdatePos(1, index, {9, 9, 9}), Vector3(9, 9, 9));
    }
    bank->ResetHandFilters();
    EXPECT_FALSE(bank->measurement(1, 3)->initialized());
}

// The world is never stepped here, so Start has not run. Until then lookups give null and
// positions come back unchanged, and callers need no check of their own before UpdatePos.
TEST(HandFilterManagerBeforeStart, HasNoMeasurementsAndPassesPositionsThrough) {
    engine::World world;
    auto* bank = engine::GameObject::Create("hands")->AddComponent<HandFilterManager>();
    EXPECT_EQ(bank->measurement(1, 0), nullptr);
    EXPECT_EQ(bank->UpdatePos(1, 0, {1, 2, 3}), Vector3(1, 2, 3));
    EXPECT_EQ(bank->GetFilterStatus(1, 0), "Index 0: Invalid");
}

}  // namespace
