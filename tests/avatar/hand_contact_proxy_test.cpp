/*
 * Checks the contact proxy, a scaled copy of a source rig's head, neck and hands, and the two-bone
 * arm solve that moves a target's hands by it. The first tests give BuildContactProxy a pose made
 * by hand, so the expected numbers can be worked out on paper. The rig tests go through BuildProxy
 * and SolveHand on instanced avatars, where the scale comes from the two arm lengths. The last
 * group calls SolveArm on three bare transforms. A failed build clears `valid`, and a solve of
 * weight 0 must leave the arm's rotations untouched.
 */
#include "avatar/hand_contact_proxy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "retarget_rigs.hpp"

namespace retarget_test {
namespace {

using hand_contact::ArmSolveWeights;
using hand_contact::BuildContactProxy;
using hand_contact::BuildProxy;
using hand_contact::ClapWeight;
using hand_contact::ContactSourcePose;
using hand_contact::HandContactProxy;
using hand_contact::SolveArm;
using hand_contact::SolveHand;
using B = HumanBodyBones;

// Compares axis by axis, so the tolerance bounds each component rather than the distance, and a
// failure shows which axis is off.
void ExpectNear(Vector3 actual, Vector3 expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Hands `distance` apart before the chest; each arm 0.28 + 0.25 long whatever the distance (the elbow
// 0.25 behind the hand, the shoulder 0.28 above the elbow), so a target arm length of 0.53 gives s = 1.
ContactSourcePose HandsApart(float distance) {
    ContactSourcePose pose;
    pose.hips = {0.0f, 0.88f, 0.0f};
    pose.spine = {0.0f, 0.98f, 0.0f};
    pose.neck = {0.0f, 1.44f, 0.0f};
    pose.head = {0.0f, 1.55f, 0.0f};
    pose.hasNeck = pose.hasSpine = true;
    // The hands lie evenly on both sides of x = 0: a distance of 0.3 puts them at -0.15 and 0.15.
    // A pull towards each other is therefore a plain shift along x.
    pose.handL = {-distance * 0.5f, 1.2f, 0.3f};
    pose.handR = {distance * 0.5f, 1.2f, 0.3f};
    pose.lowerArmL = pose.handL + Vector3(0.0f, 0.0f, -0.25f);
    pose.lowerArmR = pose.handR + Vector3(0.0f, 0.0f, -0.25f);
    pose.upperArmL = pose.lowerArmL + Vector3(0.0f, 0.28f, 0.0f);
    pose.upperArmR = pose.lowerArmR + Vector3(0.0f, 0.28f, 0.0f);
    // The two hands turn opposite ways, so a build that swapped left and right would fail the
    // rotation checks.
    pose.handRotL = Quaternion::AngleAxis(30.0f, Vector3::up());
    pose.handRotR = Quaternion::AngleAxis(-30.0f, Vector3::up());
    return pose;
}

TEST(ContactProxy, ClapPullsTheHandTargetsTogether) {
    // The full pull is 0.02 per hand, scaled by the weight. At 0.3 apart the weight is 0.5, so
    // each target moves 0.01 and the pair ends 0.28 apart.
    struct Case {
        float distance, weight, pull;
    } cases[] = {{0.1f, 1.0f, 0.02f}, {0.3f, 0.5f, 0.01f}, {0.5f, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        const ContactSourcePose source = HandsApart(c.distance);
        HandContactProxy proxy;
        // 0.53 is the pose's own arm length, so the proxy hands must land on the source hands and
        // only the targets carry the pull.
        ASSERT_TRUE(BuildContactProxy(source, 0.53f, proxy));
        EXPECT_TRUE(proxy.valid);
        EXPECT_NEAR(ClapWeight(c.distance), c.weight, 1e-5f);
        ExpectNear(proxy.handL, source.handL, 1e-6f);
        ExpectNear(proxy.handR, source.handR, 1e-6f);
        ExpectNear(proxy.targetL, source.handL + Vector3(c.pull, 0.0f, 0.0f), 1e-6f);
        ExpectNear(proxy.targetR, source.handR - Vector3(c.pull, 0.0f, 0.0f), 1e-6f);
        ExpectNear(proxy.head, source.head, 1e-6f);
        EXPECT_EQ(proxy.handRotL, source.handRotL);
        EXPECT_EQ(proxy.handRotR, source.handRotR);
    }
}

TEST(ContactProxy, DegenerateOrNonFiniteSourceGivesNoProxy) {
    HandContactProxy proxy;
    // One good build comes first, so that the proxy holds a head position the failed build below
    // could overwrite.
    ASSERT_TRUE(BuildContactProxy(HandsApart(0.5f), 0.53f, proxy));
    const Vector3 lastHead = proxy.head;

    ContactSourcePose collapsed = HandsApart(0.5f);
    // With shoulder, elbow and hand in one point both arms have length 0, which leaves no usable
    // ratio to the target's arm length.
    collapsed.upperArmL = collapsed.lowerArmL = collapsed.handL;
    collapsed.upperArmR = collapsed.lowerArmR = collapsed.handR;
    // The head is moved far away: had the failed build written it, proxy.head would no longer
    // equal lastHead.
    collapsed.head = {5.0f, 5.0f, 5.0f};
    EXPECT_FALSE(BuildContactProxy(collapsed, 0.53f, proxy));
    EXPECT_FALSE(proxy.valid);
    EXPECT_EQ(proxy.head, lastHead);  // the last completed build stays

    ContactSourcePose notFinite = HandsApart(0.5f);
    // One NaN component in one elbow is enough to refuse the whole build.
    notFinite.lowerArmL.x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(BuildContactProxy(notFinite, 0.53f, proxy));
    EXPECT_FALSE(proxy.valid);
}

class ProxyRigTest : public ::testing::Test {
protected:
    engine::World world;
};

TEST_F(ProxyRigTest, ArmsTwiceAsLongScaleTheProxyByTwoAboutTheHips) {
    engine::Animator* source = Instance(DefaultData(), "robot");
    engine::AvatarAssetData longArms = DefaultData();
    // A node's local position is the length of the bone leading to it: the forearm node carries
    // the upper arm's length and the hand node the lower arm's. Doubling both takes the arm from
    // 0.53 to 1.06, so s = 2, while the shoulders stay where they were.
    Lengthen(longArms, {"forearm.L", "hand.L", "forearm.R", "hand.R"}, 2.0f);
    engine::Animator* target = Instance(longArms, "vrm");

    HandContactProxy proxy;
    ASSERT_TRUE(BuildProxy(*source, *target, proxy));
    // Hips at 0.8787938; head 0.67 and neck 0.56 above them, hands 0.51 above and 0.705 to the side.
    ExpectNear(proxy.head, {0.0f, kHipsHeight + 1.34f, kHipsZ}, 1e-5f);
    ExpectNear(proxy.neck, {0.0f, kHipsHeight + 1.12f, kHipsZ}, 1e-5f);
    ExpectNear(proxy.handL, {-1.41f, kHipsHeight + 1.02f, kHipsZ}, 1e-5f);
    ExpectNear(proxy.handR, {1.41f, kHipsHeight + 1.02f, kHipsZ}, 1e-5f);
    ExpectNear(proxy.targetL, proxy.handL, 1e-6f);  // 2.82 m apart: no pull
    ExpectNear(proxy.targetR, proxy.handR, 1e-6f);
}

TEST_F(ProxyRigTest, WithoutANeckTheHeadStandsIn) {
    engine::AvatarAssetData noNeck = DefaultData();
    // Unmapping clears only the humanoid slot; the neck node stays in the hierarchy, so the head
    // keeps its place.
    Unmap(noNeck, {B::Neck});
    engine::Animator* source = Instance(noNeck, "robot");
    engine::Animator* target = Instance(DefaultData(), "vrm");
    ASSERT_EQ(Bone(source, B::Neck), nullptr);

    HandContactProxy proxy;
    ASSERT_TRUE(BuildProxy(*source, *target, proxy));
    // Both rigs have equal arms, so s = 1 and the head stays 0.67 above the hips.
    ExpectNear(proxy.head, {0.0f, kHipsHeight + 0.67f, kHipsZ}, 1e-5f);
    EXPECT_EQ(proxy.neck, proxy.head);
}

TEST_F(ProxyRigTest, MissingBonesGiveNoProxyOrWeightZero) {
    engine::Animator* source = Instance(DefaultData(), "robot");
    engine::Animator* target = Instance(DefaultData(), "vrm");
    PlaceArm(source, true, {-0.02f, 1.3f, 0.3f}, Vector3::down());  // a bent arm the solve would move
    PlaceArm(source, false, {0.02f, 1.3f, 0.3f}, Vector3::down());
    HandContactProxy proxy;
    ASSERT_TRUE(BuildProxy(*source, *target, proxy));
    // Solving the right arm first proves that this pose gives a weight above 0, so the 0 expected
    // below can be put down to the missing bone.
    ASSERT_GT(SolveHand(false, *source, *target, proxy).weight, 0.0f);

    engine::Transform* upper = Bone(target, B::LeftUpperArm);
    engine::Transform* lower = Bone(target, B::LeftLowerArm);
    const Quaternion upperBefore = upper->localRotation();
    const Quaternion lowerBefore = lower->localRotation();
    // The proxy was built before the hand goes, so SolveHand gets complete goals and has to notice
    // the missing target bone itself.
    engine::Object::Destroy(Bone(target, B::LeftHand)->gameObject());
    EXPECT_EQ(SolveHand(true, *source, *target, proxy).weight, 0.0f);
    EXPECT_EQ(upper->localRotation(), upperBefore);
    EXPECT_EQ(lower->localRotation(), lowerBefore);
    EXPECT_FALSE(BuildProxy(*source, *target, proxy));
    EXPECT_FALSE(proxy.valid);

    engine::Object::Destroy(Bone(source, B::Head)->gameObject());
    // The source serves as both rigs here because the target already lacks a hand; the lost head
    // is then the one reason for the build to fail.
    EXPECT_FALSE(BuildProxy(*source, *source, proxy));
}

// A planar arm: shoulder at the origin, upper arm 0.3 along -x, lower arm 0.3, the hand hanging below
// the elbow (elbow at 90 degrees) unless `straight`.
class ArmSolveTest : public ::testing::Test {
protected:
    void Build(bool straight) {
        upper = engine::GameObject::Create("upper")->transform();
        lower = engine::GameObject::Create("lower", upper)->transform();
        hand = engine::GameObject::Create("hand", lower)->transform();
        lower->SetLocalPosition({-0.3f, 0.0f, 0.0f});
        hand->SetLocalPosition({-0.3f, 0.0f, 0.0f});
        // A quarter turn about +z takes the lower arm's -x to -y, which puts the hand at (-0.3,
        // -0.3, 0).
        if (!straight) lower->SetLocalRotation(Quaternion::AngleAxis(90.0f, Vector3::forward()));
    }
    engine::World world;
    engine::Transform* upper = nullptr;
    engine::Transform* lower = nullptr;
    engine::Transform* hand = nullptr;
};

TEST_F(ArmSolveTest, BentArmTurnsHalfWayAtReachWeightOneHalf) {
    Build(false);
    ASSERT_NEAR(Vector3::Distance(hand->position(), {-0.3f, -0.3f, 0.0f}), 0.0f, 1e-6f);
    // Goal 0.3 m below the shoulder: reach 1 - 0.3 / 0.6; the law of cosines wants 60 degrees, half
    // way from 90 is 75. The hand then lies at 52.5 degrees below -x (isosceles triangle), and the
    // shoulder turns it half way towards the goal's 90: 71.25 degrees, at 2 * 0.3 * sin(37.5) from U.
    const ArmSolveWeights w = SolveArm(*upper, *lower, *hand, {0.0f, -0.3f, 0.0f}, 0.0f);
    // With a clap weight of 0 the total weight is the reach weight alone.
    EXPECT_NEAR(w.reach, 0.5f, 1e-5f);
    EXPECT_EQ(w.clap, 0.0f);
    EXPECT_NEAR(w.weight, 0.5f, 1e-5f);

    const Vector3 u = upper->position(), e = lower->position(), h = hand->position();
    EXPECT_NEAR(Vector3::Angle(u - e, h - e), 75.0f, 1e-3f);
    const float angle = 71.25f * engine::Mathf::Deg2Rad;
    // The chord of a 75 degree elbow between two 0.3 bones is about 0.365, so at half weight the
    // hand stops short of the goal's 0.3.
    const float reach = 0.6f * std::sin(37.5f * engine::Mathf::Deg2Rad);
    ExpectNear(h - u, Vector3(-std::cos(angle), -std::sin(angle), 0.0f) * reach, 1e-5f);
}

TEST_F(ArmSolveTest, GoalBeyondReachAtClapWeightOneStraightensTowardsIt) {
    Build(false);
    // The goal is 1.0 away and the arm 0.6 long, so 1 - 1.0 / 0.6 is negative and the reach weight
    // ends at 0. The clap weight alone drives the solve: the elbow opens fully and the hand stops
    // at 0.6, in line with the goal.
    const ArmSolveWeights w = SolveArm(*upper, *lower, *hand, {-1.0f, 0.0f, 0.0f}, 1.0f);
    EXPECT_EQ(w.reach, 0.0f);
    EXPECT_EQ(w.weight, 1.0f);
    ExpectNear(hand->position(), {-0.6f, 0.0f, 0.0f}, 1e-5f);
}

TEST_F(ArmSolveTest, StraightArmWithTheHandsApartIsLeftBitForBit) {
    Build(true);
    const Quaternion upperBefore = upper->localRotation();
    const Quaternion lowerBefore = lower->localRotation();
    // The goal is the hand's own position at full stretch: reach is 1 - 0.6 / 0.6 = 0 and clap is
    // 0, so nothing may be written.
    const ArmSolveWeights w = SolveArm(*upper, *lower, *hand, hand->position(), 0.0f);
    EXPECT_EQ(w.weight, 0.0f);
    const Quaternion upperAfter = upper->localRotation();
    const Quaternion lowerAfter = lower->localRotation();
    // Comparing bytes is stricter than comparing values: it would also catch a rewrite that only
    // turned 0 into -0.
    EXPECT_EQ(std::memcmp(&upperAfter, &upperBefore, sizeof(Quaternion)), 0);
    EXPECT_EQ(std::memcmp(&lowerAfter, &lowerBefore, sizeof(Quaternion)), 0);
}

}  // namespace
}  // namespace retarget_test
