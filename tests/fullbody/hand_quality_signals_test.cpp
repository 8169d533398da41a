// Quality signals of one tracked hand: the palm scatter's smallest eigenvalue, the palm-area score and
// its low-pass, the bone-ratio verdict, the axis-rate trust and the rate-limited confidence.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "fullbody/hand_quality_signals.hpp"

namespace Orvat {
namespace {

using engine::Vector3;
using Hand = std::array<Vector3, 21>;

constexpr float kFrame = 1.0f / 30.0f;
constexpr double kPi = 3.141592653589793;

// A flat hand in the image plane, fingers up: palm length `length` (wrist to middle knuckle), knuckle
// width 2 * halfWidth (so the palm area is length * 2 * halfWidth), the middle bone of each long finger
// `ratio` times its end bone, all turned by `degrees` about the camera axis around the wrist.
Hand MakeHand(float length, float halfWidth, float ratio = 1.2f, float degrees = 0.0f) {
    Hand h{};
    const Vector3 knuckles[4] = {{-halfWidth, 0.95f * length, 0}, {0, length, 0},
                                 {0.5f * halfWidth, 0.98f * length, 0}, {halfWidth, 0.95f * length, 0}};
    const int roots[4] = {5, 9, 13, 17};
    const float end = 0.1f * length;
    for (int f = 0; f < 4; ++f) {
        const Vector3 r = knuckles[f];
        h[roots[f]] = r;
        h[roots[f] + 1] = r + Vector3(0, 0.3f * length, 0);
        h[roots[f] + 2] = h[roots[f] + 1] + Vector3(0, ratio * end, 0);
        h[roots[f] + 3] = h[roots[f] + 2] + Vector3(0, end, 0);
    }
    for (int k = 1; k <= 4; ++k) h[k] = Vector3(-halfWidth - 0.1f * k * length, 0.2f * k * length, 0);
    const double a = degrees * kPi / 180.0;
    const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    for (Vector3& p : h) p = Vector3(c * p.x - s * p.y, s * p.x + c * p.y, p.z);
    return h;
}

// Cyclic Jacobi rotations until the off-diagonal part vanishes; the smallest diagonal entry.
double JacobiMinEigen(std::array<std::array<double, 3>, 3> a) {
    for (int sweep = 0; sweep < 100; ++sweep) {
        const double off = a[0][1] * a[0][1] + a[0][2] * a[0][2] + a[1][2] * a[1][2];
        if (off < 1e-40) break;
        for (int p = 0; p < 2; ++p) {
            for (int q = p + 1; q < 3; ++q) {
                if (a[p][q] == 0.0) continue;
                const double theta = (a[q][q] - a[p][p]) / (2.0 * a[p][q]);
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
                const double c = 1.0 / std::sqrt(t * t + 1.0), s = t * c;
                for (int k = 0; k < 3; ++k) {  // columns p, q
                    const double akp = a[k][p], akq = a[k][q];
                    a[k][p] = c * akp - s * akq;
                    a[k][q] = s * akp + c * akq;
                }
                for (int k = 0; k < 3; ++k) {  // rows p, q
                    const double apk = a[p][k], aqk = a[q][k];
                    a[p][k] = c * apk - s * aqk;
                    a[q][k] = s * apk + c * aqk;
                }
            }
        }
    }
    return std::min({a[0][0], a[1][1], a[2][2]});
}

TEST(HandQualitySignals, SmallestEigenvalueMatchesJacobi) {
    struct Case {
        const char* name;
        double xx, yy, zz, xy, xz, yz;
    };
    const Case cases[] = {
        {"diagonal", 3.0, 1.5, 2.0, 0, 0, 0},
        {"off-diagonal below the cut", 3.0, 1.5, 2.0, 1e-10, 0, 0},
        {"double eigenvalue", 2.0, 2.0, 3.0, 1.0, 0, 0},  // 1, 3, 3
        {"triple eigenvalue", 4.0, 4.0, 4.0, 0, 0, 0},
        {"negative definite part", -1.0, 2.0, 0.5, 0.7, -0.3, 1.1},
        {"dense", 5.0, 4.0, 6.0, 1.2, -0.8, 2.1},
        {"palm-sized scatter", 2.1e-3, 1.7e-3, 4e-5, 3e-4, 2e-5, -1e-5},
        {"nearly planar", 1.0, 1.0, 1e-4, 0.5, 1e-3, -2e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double ref = JacobiMinEigen({{{c.xx, c.xy, c.xz}, {c.xy, c.yy, c.yz}, {c.xz, c.yz, c.zz}}});
        const double got = HandQualitySignals::SymMinEigen(c.xx, c.yy, c.zz, c.xy, c.xz, c.yz);
        EXPECT_NEAR(got, ref, 1e-6 * std::fabs(ref));
    }
}

TEST(HandQualitySignals, FlatHandIsSaneAndAPinchedFanIsNot) {
    HandQualitySignals q;
    const PalmAreaSettings area;
    const Hand flat = MakeHand(0.05f, 0.03f);
    q.Accumulate(flat, 1.0f, area, -1.0f);
    EXPECT_TRUE(q.GeometrySane());
    EXPECT_NEAR(q.GeometryDetail().x, 0.0f, 1e-4f);  // planar
    EXPECT_EQ(q.GeometryDetail().z, 0.0f);            // every knuckle turns the same way
    // Width over palm length: 0.06 / 0.05.
    EXPECT_NEAR(q.GeometryDetail().w, 1.2f, 1e-4f);
    // Facing: half |u x v| over |w|^2 with u = (-0.03, 0.0475), v = (0.03, 0.0475), w = (0, 0.05).
    EXPECT_NEAR(q.PalmFacingRatio(), 0.5f * 2.0f * 0.03f * 0.0475f / (0.05f * 0.05f), 1e-4f);

    Hand wide = flat;  // knuckles spread to twice the palm length: width ratio 2
    wide[5] = Vector3(-0.05f, 0.0475f, 0);
    wide[17] = Vector3(0.05f, 0.0475f, 0);
    q.Accumulate(wide, 1.0f + kFrame, area, -1.0f);
    EXPECT_FALSE(q.GeometrySane());

    Hand crumpled = flat;  // a knuckle out of the palm plane and the fan folding back
    crumpled[13] = Vector3(-0.02f, 0.04f, 0.03f);
    q.Accumulate(crumpled, 1.0f + 2 * kFrame, area, -1.0f);
    EXPECT_GT(q.GeometryDetail().x, 0.05f);
    EXPECT_GT(q.GeometryDetail().z, 0.0f);
    EXPECT_FALSE(q.GeometrySane());
}

TEST(HandQualitySignals, PalmAreaScoreRampsAndLowPasses) {
    // Area = 0.05 * 2 * halfWidth: 0.0015 is halfway between no trust (0.001) and full trust (0.002).
    const Hand half = MakeHand(0.05f, 0.015f), full = MakeHand(0.05f, 0.03f);
    {
        HandQualitySignals q;
        EXPECT_EQ(q.PalmAreaScore(), 1.0f);  // before any sample
        q.Accumulate(half, 1.0f, PalmAreaSettings{}, -1.0f);
        EXPECT_NEAR(q.PalmAreaRaw(), 0.0015f, 1e-7f);
        EXPECT_NEAR(q.PalmAreaScore(), 0.5f, 1e-4f);  // the first sample passes unfiltered
    }
    HandQualitySignals q;
    q.Accumulate(full, 1.0f, PalmAreaSettings{}, -1.0f);
    EXPECT_EQ(q.PalmAreaScore(), 1.0f);
    q.Accumulate(half, 1.0f + kFrame, PalmAreaSettings{}, -1.0f);
    // 1 Hz at 30 Hz: alpha = 2 pi / (2 pi + 30) = 0.173171.
    EXPECT_NEAR(q.PalmAreaScore(), 0.173171f * 0.5f + 0.826829f, 1e-4f);
    for (int i = 2; i <= 90; ++i) q.Accumulate(half, 1.0f + i * kFrame, PalmAreaSettings{}, -1.0f);
    EXPECT_NEAR(q.PalmAreaScore(), 0.5f, 1e-3f);

    // A cut-off of 0 counts as 0.05 Hz instead of freezing the score: alpha = 0.1 pi / (0.1 pi + 30).
    HandQualitySignals slow;
    PalmAreaSettings frozen;
    frozen.cutoffHz = 0.0f;
    slow.Accumulate(full, 1.0f, frozen, -1.0f);
    slow.Accumulate(half, 1.0f + kFrame, frozen, -1.0f);
    EXPECT_NEAR(slow.PalmAreaScore(), 1.0f - 0.0103627f * 0.5f, 1e-5f);
}

TEST(HandQualitySignals, BoneRatioIsJudgedFromTheFifteenthUsableSample) {
    HandQualitySignals q;
    for (int i = 1; i <= 14; ++i) {
        q.Accumulate(MakeHand(0.05f, 0.03f, 2.0f), i * kFrame, PalmAreaSettings{}, -1.0f);
        EXPECT_FALSE(q.BoneRatioBad()) << i;
    }
    // A hand whose finger bones all have zero length adds no sample.
    Hand collapsed = MakeHand(0.05f, 0.03f, 2.0f);
    for (int k : {6, 7, 8, 10, 11, 12, 14, 15, 16, 18, 19, 20}) collapsed[k] = Vector3(0, 0.1f, 0);
    q.Accumulate(collapsed, 15 * kFrame, PalmAreaSettings{}, -1.0f);
    EXPECT_FALSE(q.BoneRatioBad());
    q.Accumulate(MakeHand(0.05f, 0.03f, 2.0f), 16 * kFrame, PalmAreaSettings{}, -1.0f);
    EXPECT_TRUE(q.BoneRatioBad());
    EXPECT_NEAR(q.BoneRatioMedian(), 2.0f, 1e-3f);

    HandQualitySignals moderate;
    for (int i = 1; i <= 40; ++i) {
        moderate.Accumulate(MakeHand(0.05f, 0.03f, 1.5f), i * kFrame, PalmAreaSettings{}, -1.0f);
        EXPECT_FALSE(moderate.BoneRatioBad()) << i;
    }
    EXPECT_NEAR(moderate.BoneRatioMedian(), 1.5f, 1e-3f);
}

// A hand turning at `degreesPerSecond` about the camera axis for one second of 30 Hz packets.
HandQualitySignals Turning(float degreesPerSecond, float bodyRate) {
    HandQualitySignals q;
    for (int i = 0; i <= 30; ++i)
        q.Accumulate(MakeHand(0.05f, 0.03f, 1.2f, degreesPerSecond * i * kFrame), 1.0f + i * kFrame,
                     PalmAreaSettings{}, bodyRate);
    return q;
}

TEST(HandQualitySignals, AxisRateAgainstTheBodyRateSetsTheConfidence) {
    // Body rate S = 10: the ratio is the hand rate over 15 deg/s.
    struct Case {
        float rate;
        float confidence;
    };
    const Case cases[] = {{0.0f, 1.0f}, {7.75f * 15, 1.0f}, {9.375f * 15, 0.5f}, {11.0f * 15, 0.0f}, {12.0f * 15, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const HandQualitySignals q = Turning(c.rate, 10.0f);
        EXPECT_NEAR(q.HandAxisRate(), c.rate, 0.01f * c.rate + 1e-3f);
        EXPECT_NEAR(q.Confidence(), c.confidence, 1e-3f);
    }
    // Without a body model to compare with the axis trust is 1.
    EXPECT_NEAR(Turning(12.0f * 15, -1.0f).Confidence(), 1.0f, 1e-6f);
}

TEST(HandQualitySignals, ConfidenceRisesAtFourPerSecondAndFallsToZeroWithinATenth) {
    HandQualitySignals q;
    float t = 1.0f;
    q.Accumulate(MakeHand(0.05f, 0.03f), t, PalmAreaSettings{}, 10.0f);
    EXPECT_NEAR(q.Confidence(), 0.4f, 1e-6f);  // the first step's dt is clamped to 0.1
    t += kFrame;
    q.Accumulate(MakeHand(0.05f, 0.03f), t, PalmAreaSettings{}, 10.0f);
    EXPECT_NEAR(q.Confidence(), 0.4f + 4.0f * kFrame, 1e-5f);
    for (int i = 0; i < 30; ++i) {
        t += kFrame;
        q.Accumulate(MakeHand(0.05f, 0.03f), t, PalmAreaSettings{}, 10.0f);
    }
    ASSERT_EQ(q.Confidence(), 1.0f);

    // 120 degrees per packet: one such step lifts the 0.6 s mean above 11 * (10 + 5) = 165 deg/s.
    float angle = 0.0f, crossedAt = -1.0f;
    std::vector<std::pair<float, float>> after;  // (time since crossing, confidence)
    for (int i = 0; i < 8; ++i) {
        t += kFrame;
        angle += 120.0f;
        q.Accumulate(MakeHand(0.05f, 0.03f, 1.2f, angle), t, PalmAreaSettings{}, 10.0f);
        if (crossedAt < 0.0f && q.HandAxisRate() >= 165.0f) crossedAt = t;
        else if (crossedAt >= 0.0f) after.emplace_back(t - crossedAt, q.Confidence());
    }
    ASSERT_GE(crossedAt, 0.0f);
    ASSERT_GE(after.size(), 4u);
    EXPECT_NEAR(after[0].second, 1.0f - kFrame / 0.1f, 1e-4f);
    EXPECT_NEAR(after[2].first, 0.1f, 1e-4f);
    EXPECT_LE(after[2].second, 1e-5f);
    EXPECT_EQ(after[3].second, 0.0f);
}

TEST(HandQualitySignals, ShortLandmarksForgetTheRatesAndKeepTheConfidence) {
    HandQualitySignals q = Turning(60.0f, 10.0f);
    ASSERT_GT(q.HandAxisRate(), 0.0f);
    const float conf = q.Confidence();
    const Hand h = MakeHand(0.05f, 0.03f);
    q.Accumulate(std::span<const Vector3>(h).first(20), 3.0f, PalmAreaSettings{}, 10.0f);
    EXPECT_EQ(q.HandAxisRate(), -1.0f);
    EXPECT_EQ(q.PalmAreaRaw(), -1.0f);
    EXPECT_EQ(q.PalmFacingRatio(), -1.0f);
    EXPECT_EQ(q.Confidence(), conf);
    // The next packet only starts a new rate sequence.
    q.Accumulate(h, 3.0f + kFrame, PalmAreaSettings{}, 10.0f);
    EXPECT_EQ(q.HandAxisRate(), -1.0f);
    q.Accumulate(MakeHand(0.05f, 0.03f, 1.2f, 2.0f), 3.0f + 2 * kFrame, PalmAreaSettings{}, 10.0f);
    EXPECT_NEAR(q.HandAxisRate(), 60.0f, 0.5f);
}

TEST(HandQualitySignals, SoftScoreRamp) {
    EXPECT_EQ(HandQualitySignals::SoftScore(7.75f, 7.75f, 11.0f), 1.0f);
    EXPECT_EQ(HandQualitySignals::SoftScore(11.0f, 7.75f, 11.0f), 0.0f);
    EXPECT_NEAR(HandQualitySignals::SoftScore(9.375f, 7.75f, 11.0f), 0.5f, 1e-6f);
}

}  // namespace
}  // namespace Orvat
