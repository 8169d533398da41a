// The forearm collapse guard on hand-built poses: warm-up and baseline, entering and leaving a hold, the
// time-out, the clamped ratios, carrying a held forearm with the torso, and invalid geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fullbody/forearm_geometry_guard_state.hpp"

namespace Orvat {
namespace {

using engine::Vector3;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Upright torso facing the camera, shoulders 400 mm apart (the width the ratio divides by); the right
// forearm hangs from the elbow with length ratio x 400, the hand below the wrist.
std::vector<Vector3> Pose(float ratio) {
    std::vector<Vector3> j(221, Vector3(0.0f, 0.0f, 2000.0f));
    j[180] = {-100.0f, 0.0f, 2000.0f};  // hips
    j[181] = {100.0f, 0.0f, 2000.0f};
    j[195] = {-200.0f, -500.0f, 2000.0f};  // shoulders
    j[196] = {200.0f, -500.0f, 2000.0f};
    j[198] = {250.0f, -250.0f, 2000.0f};  // right elbow
    j[200] = j[198] + Vector3(0.0f, ratio * 400.0f, 0.0f);
    j[205] = j[200] + Vector3(0.0f, 60.0f, 0.0f);
    j[219] = j[200] + Vector3(30.0f, 50.0f, 0.0f);
    j[220] = j[200] + Vector3(0.0f, 150.0f, 0.0f);
    return j;
}

// The pose turned about the vertical through the hip centre (camera y), written out per component.
std::vector<Vector3> Turned(std::vector<Vector3> j, float degrees) {
    const float a = degrees * 3.14159265358979f / 180.0f, c = std::cos(a), s = std::sin(a);
    for (Vector3& p : j) {
        const float x = p.x, z = p.z - 2000.0f;
        p = Vector3(x * c + z * s, p.y, -x * s + z * c + 2000.0f);
    }
    return j;
}

void ExpectNear(Vector3 a, Vector3 b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 0.01f) << what;
    EXPECT_NEAR(a.y, b.y, 0.01f) << what;
    EXPECT_NEAR(a.z, b.z, 0.01f) << what;
}

class ForearmGuardTest : public ::testing::Test {
protected:
    // One pose through the right guard at `now`; returns the joints as the guard left them.
    std::vector<Vector3> Run(std::vector<Vector3> j, float now = 0.0f) {
        ForearmGuard::Guard(state, kRightForearm, settings, j, now);
        return j;
    }
    void WarmUp(float ratio = 0.5f) {
        for (int i = 0; i < 8; ++i) Run(Pose(ratio));
    }

    ForearmGeometryGuardState state;
    ForearmGuardSettings settings;
};

TEST_F(ForearmGuardTest, CollapseHoldsAndThreeGoodPosesReleaseWithTheBaselineMoved) {
    WarmUp();
    EXPECT_EQ(state.warmupCount, 8);
    EXPECT_FLOAT_EQ(state.baselineForearmOverShoulders, 0.5f);
    const std::vector<Vector3> accepted = Pose(0.5f);

    std::vector<Vector3> out = Run(Pose(0.3f), 0.1f);  // U = 0.6 < 0.65
    EXPECT_TRUE(state.holding);
    for (int k : {198, 200, 205, 219, 220}) ExpectNear(out[k], accepted[k], "held at the accepted pose");
    ExpectNear(out[196], accepted[196], "the shoulder is never changed");
    EXPECT_FLOAT_EQ(state.log.minRatio, 0.6f);

    for (int i = 0; i < 2; ++i) {
        out = Run(Pose(0.42f), 0.2f);  // U = 0.84 >= 0.8
        EXPECT_TRUE(state.holding) << i;
        ExpectNear(out[200], accepted[200], "still held");
    }
    out = Run(Pose(0.42f), 0.3f);
    EXPECT_FALSE(state.holding);
    ExpectNear(out[200], Pose(0.42f)[200], "released poses pass through");
    EXPECT_NEAR(state.baselineForearmOverShoulders, 0.496f, 1e-6f) << "5 % of the way to 0.42";
    EXPECT_NEAR(state.log.holdSeconds, 0.2f, 1e-6f);
}

TEST_F(ForearmGuardTest, HoldBelowExitForOneSecondRestartsTheWarmUp) {
    WarmUp();
    Run(Pose(0.3f), 10.0f);
    Run(Pose(0.35f), 10.5f);
    Run(Pose(0.3f), 10.99f);
    EXPECT_TRUE(state.holding);
    const std::vector<Vector3> out = Run(Pose(0.3f), 11.0f);
    EXPECT_FALSE(state.holding);
    EXPECT_EQ(state.warmupCount, 0);
    EXPECT_FLOAT_EQ(state.baselineForearmOverShoulders, 0.0f);
    ExpectNear(out[200], Pose(0.3f)[200], "the time-out passes the pose through");
    Run(Pose(0.3f), 11.1f);
    EXPECT_EQ(state.warmupCount, 1);
    EXPECT_FLOAT_EQ(state.baselineForearmOverShoulders, 0.3f) << "the baseline is learned again";
}

TEST_F(ForearmGuardTest, EnterAndExitRatiosAreClamped) {
    const struct {
        float enter, exit, ratio;  // the ratio of the pose after a 0.5 warm-up (U = ratio / 0.5)
        bool holds;
    } cases[] = {{0.05f, 0.8f, 0.049f, true},  {0.05f, 0.8f, 0.051f, false},  // acts as 0.1
                 {0.99f, 0.8f, 0.474f, true},  {0.99f, 0.8f, 0.476f, false}};  // acts as 0.95
    for (const auto& c : cases) {
        state = {};
        settings.enterRatio = c.enter;
        settings.exitRatio = c.exit;
        WarmUp();
        Run(Pose(c.ratio));
        EXPECT_EQ(state.holding, c.holds) << c.enter << " " << c.ratio;
    }
    // An exit below the enter ratio acts as the enter ratio: U = 0.6 never counts as recovered.
    state = {};
    settings.enterRatio = 0.65f;
    settings.exitRatio = 0.5f;
    WarmUp();
    Run(Pose(0.2f));
    for (int i = 0; i < 5; ++i) Run(Pose(0.3f));
    EXPECT_TRUE(state.holding);
    EXPECT_EQ(state.recoveryGoodPackets, 0);
    for (int i = 0; i < 3; ++i) Run(Pose(0.33f));  // U = 0.66
    EXPECT_FALSE(state.holding);
}

TEST_F(ForearmGuardTest, HeldForearmTurnsWithTheTorsoUpToNinetyDegrees) {
    WarmUp();
    const std::vector<Vector3> accepted = Pose(0.5f);

    std::vector<Vector3> out = Run(Turned(Pose(0.3f), 30.0f));
    ASSERT_TRUE(state.holding);
    EXPECT_FALSE(state.log.translateOnly);
    EXPECT_NEAR(state.log.bodyStepDeg, 30.0f, 0.01f);
    const std::vector<Vector3> turned = Turned(accepted, 30.0f);
    for (int k : {198, 200, 205, 219, 220}) ExpectNear(out[k], turned[k], "carried by the torso turn");

    // 100 degrees more in one step reads as a bad torso: the forearm only follows the shoulder.
    const std::vector<Vector3> far = Turned(Pose(0.3f), 130.0f);
    out = Run(far);
    EXPECT_TRUE(state.log.translateOnly);
    EXPECT_NEAR(state.log.bodyStepDeg, 100.0f, 0.01f);
    const Vector3 offset = far[196] - accepted[196];
    for (int k : {198, 200, 205, 219, 220}) ExpectNear(out[k], accepted[k] + offset, "translated only");
}

TEST_F(ForearmGuardTest, InvalidGeometryHoldsWithoutTimeOutOnceAPoseWasAccepted) {
    std::vector<Vector3> broken = Pose(0.5f);
    broken[200] = Vector3(kNaN, 0.0f, 2000.0f);
    std::vector<Vector3> out = Run(broken);
    EXPECT_FALSE(state.hasAcceptedPose);
    EXPECT_TRUE(std::isnan(out[200].x)) << "nothing to hold yet: passes through";

    Run(Pose(0.5f), 0.0f);
    out = Run(broken, 0.1f);
    EXPECT_TRUE(state.holding);
    ExpectNear(out[200], Pose(0.5f)[200], "held");
    out = Run(broken, 5.0f);
    EXPECT_TRUE(state.holding) << "no time-out on invalid geometry";
    EXPECT_EQ(state.log.holdPackets, 2);
    EXPECT_TRUE(out[200].isFinite());

    // Coincident shoulders make the width 0: invalid too.
    std::vector<Vector3> narrow = Pose(0.5f);
    narrow[196] = narrow[195];
    Run(narrow, 5.1f);
    EXPECT_EQ(state.log.holdPackets, 3);
}

TEST_F(ForearmGuardTest, WarmUpSkipsZeroRatios) {
    Run(Pose(0.0f));
    EXPECT_EQ(state.warmupCount, 0);
    EXPECT_FALSE(state.hasAcceptedPose);
    Run(Pose(0.5f));
    EXPECT_EQ(state.warmupCount, 1);
    EXPECT_TRUE(state.hasAcceptedPose);
}

TEST_F(ForearmGuardTest, TorsoFrameNeedsFiniteNonDegenerateJoints) {
    engine::Quaternion frame;
    EXPECT_TRUE(ForearmGuard::TryBuildArmBodyFrame(Pose(0.5f), frame));
    std::vector<Vector3> j = Pose(0.5f);
    j[180] = j[181] = (j[195] + j[196]) * 0.5f;  // hips at the shoulders' centre: no up
    EXPECT_FALSE(ForearmGuard::TryBuildArmBodyFrame(j, frame));
    EXPECT_FLOAT_EQ(frame.w, 1.0f);
    j = Pose(0.5f);
    j[181].y = kNaN;
    EXPECT_FALSE(ForearmGuard::TryBuildArmBodyFrame(j, frame));
}

}  // namespace
}  // namespace Orvat
