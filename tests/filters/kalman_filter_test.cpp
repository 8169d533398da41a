// Kalman filters (the live full-body filter and the half-body parameter holder) and the cascaded
// low-pass filters.
#include "filters/kalman_filter.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "filters/low_pass_filter.hpp"

namespace {

using engine::Vector3;
using Kalman = Orvat::Tolvane::KalmanFilter;

TEST(KalmanFilter, RisesFromZeroTowardsAConstantObservation) {
    // Q 0.001, R 0.0015, observation 1: the first estimate is Q / (Q + R) = 0.4.
    const Kalman kalman(0.001f, 0.0015f);
    Kalman::Measurement<float> m;
    // After the first step P is 0.0015 * 0.4 = 0.0006. The second gain is (0.0006 + 0.001) /
    // (0.0016 + 0.0015) = 0.516, which takes the estimate from 0.4 to 0.4 + 0.6 * 0.516 = 0.7097.
    const float expected[] = {0.4f, 0.70968f, 0.867f, 0.93978f, 0.9728f};
    for (float e : expected) {
        m.SetObservedValue(1.0f);
        kalman.KalmanUpdate(m);
        EXPECT_NEAR(m.x, e, 5e-5f);
        EXPECT_EQ(m.predictX, m.x);
    }
}

TEST(KalmanFilter, FirstUpdateAndSettledGainForEachNoise) {
    struct Case {
        float r;
        float settledGain;
    };
    // The settled gain depends on Q and R alone. For R 0.04 the predicted covariance settles at
    // about 0.006844, and 0.006844 / 0.046844 gives 0.1461. A larger R means a smaller gain and a
    // slower estimate.
    const Case cases[] = {{0.12f, 0.0872f}, {0.04f, 0.1461f}, {0.0135f, 0.2376f},
                          {0.0045f, 0.3732f}, {0.0015f, 0.5486f}, {0.5f, 0.0437f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        const Kalman kalman(0.001f, c.r);
        Kalman::Measurement<float> m;
        m.SetObservedValue(2.5f);
        kalman.KalmanUpdate(m);
        EXPECT_FLOAT_EQ(m.x, 2.5f * 0.001f / (0.001f + c.r));
        // The observed value stays in the measurement, so repeated updates need no new one.
        for (int i = 0; i < 500; ++i) kalman.KalmanUpdate(m);
        EXPECT_NEAR(m.K, c.settledGain, 1e-4f);
    }
}

// The gain comes from the noise and the covariance, not from the observation, so a vector needs
// just one. With all estimates starting at 0, y and z are the scalar result times -2 and 4.
TEST(KalmanFilter, VectorMeasurementSharesOneGainAcrossComponents) {
    const Kalman kalman(0.001f, 0.04f);
    Kalman::Measurement<Vector3> v;
    Kalman::Measurement<float> s;
    for (int i = 0; i < 6; ++i) {
        v.SetObservedValue(Vector3(1, -2, 4));
        s.SetObservedValue(1.0f);
        kalman.KalmanUpdate(v);
        kalman.KalmanUpdate(s);
        // Every component covers the same share of the way as the scalar with observation 1.
        EXPECT_FLOAT_EQ(v.x.x, s.x);
        EXPECT_FLOAT_EQ(v.x.y, -2.0f * s.x);
        EXPECT_FLOAT_EQ(v.x.z, 4.0f * s.x);
        EXPECT_EQ(v.K, s.K);
    }
}

TEST(KalmanFilter, MeasurementUpdateAloneLeavesTheEstimate) {
    // Callers that apply their own gain run only the gain and covariance step.
    const Kalman kalman(0.001f, 0.0015f);
    Kalman::Measurement<Vector3> m;
    // A nonzero estimate, well away from the observation of 9, makes an unwanted correction
    // visible.
    m.x = m.predictX = Vector3(1, 2, 3);
    m.SetObservedValue(Vector3(9, 9, 9));
    kalman.MeasurementUpdate(m);
    EXPECT_FLOAT_EQ(m.K, 0.4f);
    EXPECT_FLOAT_EQ(m.P, 0.0015f * 0.001f / 0.0025f);
    EXPECT_EQ(m.x, Vector3(1, 2, 3));
    EXPECT_EQ(m.predictX, Vector3(1, 2, 3));
}

TEST(KalmanParameterHolder, KeepsScalarAndPerAxisNoise) {
    Tolvane::KalmanFilter holder(0.001f, 0.04f);
    EXPECT_EQ(holder.paramRVector3, Vector3(0.04f, 0.04f, 0.04f));
    // The constructor spreads the scalar noise over all three axes. Setting the axes afterwards
    // leaves the scalar paramR at 0.04, so the two can differ.
    holder.SetVector3ParamR(0.04f, 0.04f, 0.15f);
    EXPECT_EQ(holder.paramRVector3.z, 0.15f);
    EXPECT_EQ(holder.paramR, 0.04f);
    const Tolvane::KalmanFilter::Measurement<Vector3> m;
    EXPECT_EQ(m.x, Vector3::zero());
    EXPECT_EQ(m.KVector3, Vector3::zero());
}

std::vector<float> RunCascade(int order, float smooth, const std::vector<float>& inputs) {
    // Each run builds a new cascade, so the warm-up and all stages start over and two runs can be
    // compared.
    Tolvane::LowPassFilter cascade(order, smooth);
    std::vector<float> out;
    for (float v : inputs) out.push_back(cascade.CorrectAndPredict(v));
    return out;
}

TEST(CascadedLowPass, WarmsUpForTenCallsThenMixesInTheLastStage) {
    const std::vector<float> out = RunCascade(10, 0.1f, std::vector<float>(120, 1.0f));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 1.0f) << "call " << i + 1;
    // The eleventh call is the first to mix: 0.9 of the input plus 0.1 of the last stage, which is
    // still almost 0. The output therefore drops from 1 to about 0.9 before it climbs back.
    EXPECT_FLOAT_EQ(out[10], 0.9000036f);
    EXPECT_NEAR(out[59], 0.9237f, 1e-4f);
    EXPECT_NEAR(out[119], 0.9903f, 1e-4f);
    for (int i = 11; i < 120; ++i) EXPECT_GE(out[i], out[i - 1]) << "rises monotonically";
}

TEST(CascadedLowPass, OrderIsLimitedToOneToTenStages) {
    // There must be more than ten values: during the warm-up the output is the input whatever the
    // order, so only the last five can show a difference between orders.
    const std::vector<float> varying = {0.3f, 0.9f, 0.1f, 0.5f, 0.5f, 0.0f, 1.0f, 0.7f, 0.2f, 0.4f,
                                        0.8f, 0.6f, 0.05f, 0.95f, 0.33f};
    EXPECT_EQ(RunCascade(11, 0.1f, varying), RunCascade(10, 0.1f, varying));
    Tolvane::LowPassFilter big(25, 0.1f);
    EXPECT_EQ(big.order(), 10);
    // One stage: (1 - S) * kp + S * kp, the input up to rounding, after the warm-up as well.
    for (int order : {1, 0, -3}) {
        SCOPED_TRACE(order);
        const std::vector<float> out = RunCascade(order, 0.3f, varying);
        for (std::size_t i = 0; i < varying.size(); ++i) EXPECT_FLOAT_EQ(out[i], varying[i]);
    }
    // The full-body line uses the same cascade.
    Orvat::Tolvane::LowPassFilter twin(10, 0.1f);
    EXPECT_EQ(twin.smooth(), 0.1f);
}

}  // namespace
