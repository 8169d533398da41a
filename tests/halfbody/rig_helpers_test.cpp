// Rig helpers: the analytic two-bone IK, the hand-closeness weights and the hip pin.
#include "halfbody/rig_helpers.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::Quaternion;
using Tolvane::AvatarBody;
using Tolvane::BipedIK;
using Tolvane::HandAdjuster;
using Tolvane::HipReset;
using Tolvane::TwoBoneIK;
using engine::Transform;
using engine::Vector3;

// Exercises a two-bone limb solver, a component that draws close hands together and a component
// that pins the hip. The limb tests build short transform chains, solve them towards a goal and
// compare world positions with values worked out by hand. The hand tests share a fixture:
// landmarks are written to the body, the adjuster is stepped by a chosen time, and its weights,
// the goal transforms and the solver state are read back. A world is always constructed before the
// objects that a test creates.
void ExpectNear(Vector3 a, Vector3 b, float tol, const char* what = "") {
    EXPECT_NEAR(a.x, b.x, tol) << what;
    EXPECT_NEAR(a.y, b.y, tol) << what;
    EXPECT_NEAR(a.z, b.z, tol) << what;
}

// A left arm at the origin along -x: upper 0.3, lower 0.25, optionally bent at the elbow.
struct Arm {
    // Plain pointers to the created transforms, so copying an Arm, as the fixture's SetUp does,
    // gives a second handle to the same chain.
    Transform *upper, *lower, *end;
    explicit Arm(float elbowDegrees = 0.0f) {
        upper = engine::GameObject::Create("upper")->transform();
        lower = engine::GameObject::Create("lower", upper)->transform();
        end = engine::GameObject::Create("end", lower)->transform();
        lower->SetLocalPosition({-0.3f, 0, 0});
        end->SetLocalPosition({-0.25f, 0, 0});
        // Turning the lower joint moves only the end: at 60 degrees it goes from (-0.55, 0, 0) to
        // about (-0.425, 0, 0.217).
        lower->SetLocalRotation(Quaternion::AngleAxis(elbowDegrees, Vector3::up()));
    }
};

TEST(TwoBoneIK, EndReachesTheGoalWithSegmentLengthsKept) {
    engine::World world;
    struct Case {
        const char* name;
        float elbow;
        Vector3 goal;
        float weight;
        Vector3 expectedEnd;
    };
    // Reach 0.55; the bent arm's end starts at (-0.3, 0, 0) + 0.25 (-cos 60, 0, sin 60) about +y.
    const Vector3 bentEnd = Vector3{-0.3f, 0, 0} + Quaternion::AngleAxis(60, Vector3::up()) * Vector3{-0.25f, 0, 0};
    // The two reachable goals lie about 0.374 and 0.412 from the shoulder, inside the 0.55 reach.
    // A weight blends the goal position between the current end and the target, which is why the
    // half-weight row expects the plain average of the two points.
    const Case cases[] = {
        {"reachable, straight start", 0, {-0.3f, 0.2f, 0.1f}, 1, {-0.3f, 0.2f, 0.1f}},
        {"reachable, bent start", 60, {-0.2f, -0.3f, 0.2f}, 1, {-0.2f, -0.3f, 0.2f}},
        {"out of reach: straight towards it", 0, {0, -2, 0}, 1, {0, -0.55f, 0}},
        {"half weight: halfway goal", 60, {-0.1f, -0.3f, 0}, 0.5f, (bentEnd + Vector3{-0.1f, -0.3f, 0}) * 0.5f},
        {"zero weight: untouched", 60, {-0.1f, -0.3f, 0}, 0, bentEnd},
    };
    for (const Case& c : cases) {
        Arm arm(c.elbow);
        TwoBoneIK::Solve(arm.upper, arm.lower, arm.end, c.goal, c.weight, Vector3::forward());
        ExpectNear(arm.end->position(), c.expectedEnd, 2e-3f, c.name);
        // Segment lengths get a tighter tolerance than the goal: a solver that stretched a bone to
        // hit the target would pass the position check but fail here.
        EXPECT_NEAR(Vector3::Distance(arm.upper->position(), arm.lower->position()), 0.3f, 1e-4f) << c.name;
        EXPECT_NEAR(Vector3::Distance(arm.lower->position(), arm.end->position()), 0.25f, 1e-4f) << c.name;
    }
}

TEST(TwoBoneIK, StraightLimbBendsItsEndTowardsTheHintAndRefusesBadInput) {
    engine::World world;
    Arm arm;
    // Pulling the straight end in along its own line: the elbow must leave the line away from the hint.
    ASSERT_TRUE(TwoBoneIK::Solve(arm.upper, arm.lower, arm.end, {-0.4f, 0, 0}, 1, Vector3::forward()));
    ExpectNear(arm.end->position(), {-0.4f, 0, 0}, 2e-3f);
    // Sides 0.3 and 0.25 over a span of 0.4 put the elbow about 0.187 off the line, so the 0.05
    // limit tests the side it bends to, not the exact height.
    EXPECT_LT(arm.lower->position().z, -0.05f);

    Arm other;
    EXPECT_FALSE(TwoBoneIK::Solve(nullptr, other.lower, other.end, {0, 0, 0}, 1, Vector3::forward()));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(TwoBoneIK::Solve(other.upper, other.lower, other.end, {nan, 0, 0}, 1, Vector3::forward()));
    // The end still at 0.3 + 0.25 along -x shows that the refused calls returned false without
    // writing a rotation.
    ExpectNear(other.end->position(), {-0.55f, 0, 0}, 1e-6f);
}

class HandAdjusterTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::GameObject* rig = engine::GameObject::Create("rig");
        body = rig->AddComponent<AvatarBody>();
        ik = rig->AddComponent<BipedIK>();
        // Starts disabled so that a later enabled() check can only be satisfied by the adjuster's
        // own Step.
        ik->SetEnabled(false);
        adjuster = rig->AddComponent<HandAdjuster>();
        adjuster->ab = body;
        adjuster->bik = ik;
        left = Arm();
        right = Arm();
        right.upper->SetPosition({0.4f, 0, 0});
        // The half turn makes this arm point along +x, so its wrist rests at 0.4 + 0.55 = 0.95
        // while the left one rests at -0.55.
        right.upper->SetRotation(Quaternion::Euler(0, 180, 0));
        ik->leftHand = {left.upper, left.lower, left.end, nullptr};
        ik->rightHand = {right.upper, right.lower, right.end, nullptr};
        leftGoal = engine::GameObject::Create("goalL")->transform();
        rightGoal = engine::GameObject::Create("goalR")->transform();
        // The hands were filled with a null target above; the goals exist only from here on and
        // are attached afterwards.
        ik->leftHand.target = leftGoal;
        ik->rightHand.target = rightGoal;
        adjuster->handLeft = left.end;
        adjuster->handRight = right.end;
        adjuster->handLeftTarget = leftGoal;
        adjuster->handRightTarget = rightGoal;
    }
    // Shoulders 0.3 apart at y 0.4, wrists at the given x (y 0.6).
    void Pose(float leftWristX, float rightWristX) {
        // The left side has the larger x, so the shoulder span runs from 0.35 to 0.65, and a wrist
        // outside it counts as outside.
        body->PoseLandmarks[11] = {0.65f, 0.4f, 0};
        body->PoseLandmarks[12] = {0.35f, 0.4f, 0};
        body->PoseLandmarks[15] = {leftWristX, 0.6f, 0};
        body->PoseLandmarks[16] = {rightWristX, 0.6f, 0};
    }

    engine::LogCapture quiet;  // the legacy solver complains about its missing rig
    // Members are built in declaration order, so the world must stay above the arms, whose
    // constructors create objects. The log capture stands first and is therefore destroyed last,
    // after the world.
    engine::World world;
    AvatarBody* body = nullptr;
    BipedIK* ik = nullptr;
    HandAdjuster* adjuster = nullptr;
    Arm left{}, right{};
    Transform *leftGoal = nullptr, *rightGoal = nullptr;
};

TEST_F(HandAdjusterTest, GoalWeightFromWristAndShoulderDistances) {
    struct Case {
        float wrists, shoulders, expected;
    };
    // The rows fit a weight of 0.6 up to half the shoulder width, then a straight fall to 0 at the
    // full width: 0.25 / 0.3 gives 1.2 * (1 - 0.833) = 0.2.
    const Case cases[] = {{0.1f, 0.3f, 0.6f}, {0.15f, 0.3f, 0.6f}, {0.25f, 0.3f, 0.2f}, {0.3f, 0.3f, 0.0f}, {0.5f, 0.3f, 0.0f}};
    for (const Case& c : cases) EXPECT_NEAR(adjuster->GoalWeight(c.wrists, c.shoulders), c.expected, 1e-5f);
}

TEST_F(HandAdjusterTest, CloseWristsEnableTheIkAndPullBothHandsToTheirMidpoint) {
    Pose(0.55f, 0.45f);  // 0.1 apart, inside
    // Taken before Step, because the solve moves the hands. Here it is x = 0.2, so 30 % of the way
    // takes the left hand from -0.55 to -0.325.
    const Vector3 mid = (left.end->position() + right.end->position()) * 0.5f;
    adjuster->Step(0.1f);  // rate 0.5: halfway to 0.6
    EXPECT_NEAR(adjuster->currentLeftWeight, 0.3f, 1e-5f);
    EXPECT_NEAR(adjuster->currentRightWeight, 0.3f, 1e-5f);
    EXPECT_TRUE(ik->enabled());
    ExpectNear(leftGoal->position(), mid, 1e-6f);
    ExpectNear(rightGoal->position(), mid, 1e-6f);
    EXPECT_NEAR(ik->leftHand.IKPositionWeight, 0.3f, 1e-5f);
    // The solve moved each hand 30 % of the way to the midpoint.
    ExpectNear(left.end->position(), Vector3{-0.55f, 0, 0} + (mid - Vector3{-0.55f, 0, 0}) * 0.3f, 2e-3f);

    adjuster->Step(0.2f);  // rate 1: the goal in one frame
    EXPECT_NEAR(adjuster->currentLeftWeight, 0.6f, 1e-5f);
}

TEST_F(HandAdjusterTest, WristOutsideFadesBothWeightsAndSnapsToZero) {
    // Weights are set by hand so the fade can be watched without first running frames with close
    // wrists.
    adjuster->currentLeftWeight = adjuster->currentRightWeight = 0.6f;
    Pose(0.7f, 0.45f);  // left wrist beyond the shoulder span
    const Vector3 goalBefore = leftGoal->position();
    adjuster->Step(0.1f);
    EXPECT_NEAR(adjuster->currentLeftWeight, 0.3f, 1e-6f);
    EXPECT_FALSE(ik->enabled());  // never enabled by an outside frame
    // 0.6 / 2^9 is still above 0.001; the tenth halving falls below it and snaps.
    for (int i = 1; i < 9; ++i) adjuster->Step(0.1f);
    // Nine steps have run by now: 0.6 / 512 is about 0.00117, and the next halving gives about
    // 0.00059.
    EXPECT_GT(adjuster->currentLeftWeight, 0.001f);
    adjuster->Step(0.1f);
    EXPECT_EQ(adjuster->currentLeftWeight, 0.0f);
    EXPECT_EQ(adjuster->currentRightWeight, 0.0f);
    EXPECT_EQ(ik->rightHand.IKPositionWeight, 0.0f);
    // Zero tolerance: outside frames must leave the goal transform exactly where it was, not
    // merely near it.
    ExpectNear(leftGoal->position(), goalBefore, 0.0f);
}

TEST_F(HandAdjusterTest, MissingSolverOrBodyDoesNothing) {
    // The wrists are close, so a Step that got past the missing reference would raise the weight
    // above zero.
    Pose(0.55f, 0.45f);
    adjuster->bik = nullptr;
    adjuster->Step(0.1f);
    EXPECT_EQ(adjuster->currentLeftWeight, 0.0f);
    // Restoring the solver leaves the missing body as the sole reason for the second Step to do
    // nothing.
    adjuster->bik = ik;
    adjuster->ab = nullptr;
    adjuster->Step(0.1f);
    EXPECT_EQ(adjuster->currentLeftWeight, 0.0f);
}

TEST(HipReset, PinsTheHipEveryLatePass) {
    engine::World world;
    engine::GameObject* root = engine::GameObject::Create("root");
    Transform* hips = engine::GameObject::Create("hips", root->transform())->transform();
    // Position and rotation both start away from the pinned values, so a pin that skipped either
    // one would show.
    hips->SetLocalPosition({0.3f, 0.5f, -0.2f});
    hips->SetLocalRotation(Quaternion::Euler(10, 20, 30));
    auto* pin = root->AddComponent<HipReset>();
    pin->hip = hips;
    world.Step(1.0 / 30.0);  // start
    world.Step(1.0 / 30.0);
    EXPECT_EQ(hips->localRotation(), Quaternion::identity());
    ExpectNear(hips->localPosition(), {0.0f, 0.8787938f, 0.0f}, 0.0f);
}

}  // namespace
