// Hand rotation stability (holding a transient palm flip) and palm-frame continuity (keeping the hand
// shape through a sudden palm-frame jump), both off by default. Hand smoothing is switched off here
// (window 1) so that each frame's hand is exactly the one fed.
#include <gtest/gtest.h>

#include <cmath>

#include "halfbody/avatar_fingers_test_support.hpp"

namespace fingers_test {
namespace {

using tracked_rig_test::DegreesBetween;

class StabilityTest : public FingersTest {
protected:
    void SetUp() override {
        FingersTest::SetUp();
        body->numKeepHandLandmarksHistory = 1;
    }

    // Left arm out to the side, the left hand flat (fingers along -x) turned by `handTurn` about its
    // own axis; the right hand absent.
    Frame LeftFrame(Quaternion handTurn = Quaternion::identity(), Vector3 wrist = {0.25f, -0.5f, 0.0f}) const {
        Frame f;
        f.pose[0] = {0.4f, -0.5f, 0.0f};
        f.pose[1] = {0.6f, -0.5f, 0.0f};
        f.pose[2] = {0.33f, -0.5f, 0.0f};
        f.pose[3] = {0.61f, -0.62f, 0.0f};
        f.pose[4] = wrist;
        f.pose[5] = {0.62f, -0.75f, 0.0f};
        f.eyeLeft = {0.48f, -0.4f, 0.0f};
        f.eyeRight = {0.52f, -0.4f, 0.0f};
        f.left = Place(BindHand(*fingers, true), handTurn, wrist);
        f.hasLeft = true;
        return f;
    }
};

// Off: the step never changes a bone, but every good tracked sample still becomes the previous palm
// normal. On: a palm seen edge-on (wrist-to-index and wrist-to-middle nearly parallel) is held even
// without a history, and that side's fingers are not solved for the frame.
TEST_F(StabilityTest, EdgeOnPalmIsHeldOnlyWhenEnabled) {
    const Frame good = LeftFrame();
    // The hand turned by 30 degrees, its middle finger moved onto the wrist-to-index line: sine of the
    // palm angle about 0.
    Frame edgeOn = LeftFrame(Quaternion::AngleAxis(30.0f, Vector3::up()));
    const Vector3 shift = (edgeOn.left[0] + (edgeOn.left[5] - edgeOn.left[0]) * 1.05f) - edgeOn.left[9];
    for (int i = 9; i <= 12; ++i) edgeOn.left[static_cast<std::size_t>(i)] += shift;

    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "on" : "off");
        body->ResetAvatar();
        fingers->enableHandRotationStability = enabled;
        ASSERT_TRUE(Feed(good).left);
        Vector3 normal;
        EXPECT_TRUE(fingers->TryGetPreviousPalmNormal(true, normal));
        EXPECT_FALSE(fingers->WasHandRotationHeld(true));

        const Quaternion hand = Entry(HumanBodyBones::LeftHand);
        EXPECT_TRUE(Feed(edgeOn).left);
        EXPECT_EQ(fingers->WasHandRotationHeld(true), enabled);
        EXPECT_EQ(fingers->IsFingerAlignmentSuppressed(true), enabled);
        if (enabled) {
            EXPECT_QUAT_EQ_SIGNED(Entry(HumanBodyBones::LeftHand), hand, 0.0f);
        } else {
            EXPECT_GT(DegreesBetween(Entry(HumanBodyBones::LeftHand), hand), 10.0f);
        }
    }
}

// On: a single frame whose palm normal flips while the hand turns by far more than 40 degrees is held;
// the next tracked frame with the same (within 0.98) flipped normal is accepted and becomes the new
// previous normal.
TEST_F(StabilityTest, PalmFlipIsHeldOnceThenAccepted) {
    fingers->enableHandRotationStability = true;
    const Frame before = LeftFrame();
    const Frame flipped = LeftFrame(Quaternion::AngleAxis(150.0f, Vector3::left()));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Feed(before).left);
    Vector3 previous;
    ASSERT_TRUE(fingers->TryGetPreviousPalmNormal(true, previous));
    const Quaternion hand = Entry(HumanBodyBones::LeftHand);

    Feed(flipped);
    EXPECT_TRUE(fingers->WasHandRotationHeld(true));
    EXPECT_QUAT_EQ_SIGNED(Entry(HumanBodyBones::LeftHand), hand, 0.0f);
    Vector3 still;
    ASSERT_TRUE(fingers->TryGetPreviousPalmNormal(true, still));
    EXPECT_VEC3_EQ(still, previous, 0.0f);

    Feed(flipped);
    EXPECT_FALSE(fingers->WasHandRotationHeld(true));
    EXPECT_GT(DegreesBetween(Entry(HumanBodyBones::LeftHand), hand), 40.0f);
    Vector3 accepted;
    ASSERT_TRUE(fingers->TryGetPreviousPalmNormal(true, accepted));
    EXPECT_LT(Vector3::Dot(accepted, previous), 0.94f);
}

// Palm-frame continuity on: a palm frame that turns by 150 degrees in one tracked frame keeps the
// previous hand shape, moved onto the new wrist; once three samples agree on the new frame (within
// 45 degrees) the shape turns towards it by 20 degrees per sample, and the last step (under 20) takes
// it there. Off: the new shape is taken at once.
TEST_F(StabilityTest, PalmFrameJumpIsFollowedInLimitedSteps) {
    // The hand turning about its palm normal (local y), so its index direction turns by the same angle.
    const Quaternion turn = Quaternion::AngleAxis(150.0f, Vector3::up());
    const Vector3 wristA{0.25f, -0.5f, 0.0f};
    const Vector3 wristB{0.26f, -0.49f, 0.0f};
    const Frame a = LeftFrame(Quaternion::identity(), wristA);
    const Frame b = LeftFrame(turn, wristB);
    auto indexTurn = [&]() {
        const auto& stable = body->hands[0].stableHandLandmarks;
        return Vector3::Angle(stable[5] - stable[0], a.left[5] - a.left[0]);
    };

    body->enableHandLandmarkDiscontinuityCorrection = true;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Feed(a).left);
    const float expected[] = {0.0f, 0.0f, 20.0f, 40.0f, 60.0f, 80.0f, 100.0f, 120.0f, 140.0f, 150.0f, 150.0f};
    for (std::size_t k = 0; k < std::size(expected); ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(Feed(b).left);
        EXPECT_NEAR(indexTurn(), expected[k], 0.05f);
        EXPECT_VEC3_EQ(body->hands[0].stableHandLandmarks[0], wristB, 1e-6f);
    }

    body->ResetAvatar();
    body->enableHandLandmarkDiscontinuityCorrection = false;
    for (int i = 0; i < 3; ++i) Feed(a);
    Feed(b);
    EXPECT_NEAR(indexTurn(), 150.0f, 0.05f);
}

}  // namespace
}  // namespace fingers_test
