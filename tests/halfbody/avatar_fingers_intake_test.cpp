// Hand intake timelines at 30 frames per second: activation delay, the pose-wrist grace period and
// its end, lost-hand extrapolation and easing, the ghost check and non-finite samples.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "halfbody/avatar_fingers_test_support.hpp"

namespace fingers_test {
namespace {

using State = AvatarBody2::HandFallbackState;
using tracked_rig_test::DegreesBetween;

class IntakeTest : public FingersTest {
protected:
    // Shoulders level, the left arm out to the side at shoulder height (wrist `reach` image widths out
    // from the left shoulder), the right arm hanging; flat hands with slightly bent fingers.
    Frame ArmsFrame(float reach = 0.15f, bool bentFingers = true) const {
        Frame f;
        f.pose[0] = {0.4f, -0.5f, 0.0f};
        f.pose[1] = {0.6f, -0.5f, 0.0f};
        f.pose[4] = {0.4f - reach, -0.5f, 0.0f};
        f.pose[5] = {0.62f, -0.75f, 0.0f};
        f.pose[2] = {0.4f - reach * 0.5f, -0.5f, 0.0f};
        f.pose[3] = {0.61f, -0.62f, 0.0f};
        f.eyeLeft = {0.48f, -0.4f, 0.0f};
        f.eyeRight = {0.52f, -0.4f, 0.0f};
        Curls curls;
        if (bentFingers)
            for (int finger = 1; finger < 5; ++finger) curls.deg[finger] = {10.0f, 20.0f, 10.0f};
        f.left = Place(BindHand(*fingers, true, curls), Quaternion::identity(), f.pose[4]);
        f.right = Place(BindHand(*fingers, false, curls), Quaternion::AngleAxis(-90.0f, Vector3::forward()), f.pose[5]);
        f.hasLeft = f.hasRight = true;
        return f;
    }
    static Frame WithoutLeft(Frame f) {
        f.hasLeft = false;
        return f;
    }
    State LeftState() const { return body->hands[0].fallbackState; }
};

// A hand drives the bones once it has given activateDelayFrames complete samples in a row.
TEST_F(IntakeTest, ActivationDelay) {
    struct Case {
        int delay;
        std::vector<bool> accepted;  // per frame
    };
    const Case cases[] = {{1, {true, true, true, true}}, {3, {false, false, true, true}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        body->ResetAvatar();
        body->activateDelayFrames = c.delay;
        const Quaternion rest = Entry(HumanBodyBones::LeftUpperArm);
        for (std::size_t i = 0; i < c.accepted.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(Feed(ArmsFrame()).left, c.accepted[i]);
            EXPECT_EQ(LeftState(), c.accepted[i] ? State::Tracked : State::NoHistory);
            // Until the first accepted sample the arm stays where it was.
            if (!c.accepted[i]) {
                EXPECT_QUAT_EQ_SIGNED(Entry(HumanBodyBones::LeftUpperArm), rest, 0.0f);
            }
        }
    }
}

// A tracked hand that vanishes keeps its last shape on the pose wrist for the grace period (1 s) while
// the hand turns to identity and the forearm to its rest; the router skips that side's legacy hand
// meanwhile. Then the hand is lost: three frames later (the short history of 3 holds no valid sample)
// the arm eases to rest at (100 * 0 + 300) degrees per second of message gap, 10 degrees a frame.
TEST_F(IntakeTest, GraceThenLostThenEasing) {
    const Frame tracked = ArmsFrame();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(Feed(tracked).left);

    const Frame missing = WithoutLeft(tracked);
    Quaternion handStart, lowerStart;
    for (int k = 0; k <= 29; ++k) {  // elapsed k / 30 s (the frame at exactly 1 s is not asserted)
        SCOPED_TRACE(k);
        EXPECT_TRUE(Feed(missing).left);
        EXPECT_TRUE(body->IsPoseWristFallbackActive(true));
        EXPECT_FALSE(body->IsPoseWristFallbackActive(false));
        EXPECT_EQ(LeftState(), State::Grace);
        const Quaternion hand = Entry(HumanBodyBones::LeftHand);
        const Quaternion lower = Entry(HumanBodyBones::LeftLowerArm);
        if (k == 0) {
            handStart = hand;
            lowerStart = lower;
            ASSERT_GT(DegreesBetween(handStart, Quaternion::identity()), 5.0f);
            ASSERT_GT(DegreesBetween(lowerStart, fingers->ForearmRestRotation(true)), 5.0f);
        }
        if (k == 15) {
            // Halfway: hand between its start and identity, forearm between its solve and its rest.
            const float handTotal = DegreesBetween(handStart, Quaternion::identity());
            EXPECT_NEAR(DegreesBetween(hand, handStart), handTotal / 2.0f, 0.05f);
            EXPECT_NEAR(DegreesBetween(hand, Quaternion::identity()), handTotal / 2.0f, 0.05f);
            const float lowerTotal = DegreesBetween(lowerStart, fingers->ForearmRestRotation(true));
            EXPECT_NEAR(DegreesBetween(lower, lowerStart), lowerTotal / 2.0f, 0.05f);
            EXPECT_NEAR(DegreesBetween(lower, fingers->ForearmRestRotation(true)), lowerTotal / 2.0f, 0.05f);
        }
    }
    Feed(missing);  // elapsed 1 s: the boundary

    // Lost. The first three frames queue invalid samples and leave the bones.
    const Quaternion upperAtLoss = Entry(HumanBodyBones::LeftUpperArm);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(Feed(missing).left);
        EXPECT_FALSE(body->IsPoseWristFallbackActive(true));
        EXPECT_EQ(LeftState(), State::Lost);
        EXPECT_QUAT_EQ_SIGNED(Entry(HumanBodyBones::LeftUpperArm), upperAtLoss, 0.0f);
    }
    // Then 10 degrees a frame towards the hanging rest, until there.
    const Quaternion rest = fingers->ShoulderRestRotation(true);
    float remaining = DegreesBetween(upperAtLoss, rest);
    ASSERT_GT(remaining, 30.0f);
    Quaternion previous = upperAtLoss;
    for (int k = 0; remaining > 1e-3f && k < 40; ++k) {
        SCOPED_TRACE(k);
        Feed(missing);
        const Quaternion upper = Entry(HumanBodyBones::LeftUpperArm);
        const float step = remaining > 10.0f ? 10.0f : remaining;
        EXPECT_NEAR(DegreesBetween(previous, upper), step, 0.05f);
        remaining = DegreesBetween(upper, rest);
        previous = upper;
    }
    EXPECT_LT(remaining, 0.05f);
}

// Without the grace (fallback off) and with the immediate reset, the first missing frame continues
// the last motion: the saves lie one frame apart and now is two frames after the older one, so the
// continuation goes one more step past the newer save (u = 2). Once 0.1 s have passed since the older
// save the bones ease to rest instead. (The second missing frame sits on that boundary.)
TEST_F(IntakeTest, LostHandContinuesItsMotionThenEases) {
    body->enablePoseWristHandFallback = false;
    body->immediateReset = true;
    Quaternion older, newer;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(Feed(ArmsFrame(0.15f + 0.01f * static_cast<float>(i))).left);
        older = newer;
        newer = Entry(HumanBodyBones::LeftUpperArm);
    }
    const float stepPerFrame = DegreesBetween(older, newer);
    ASSERT_GT(stepPerFrame, 0.5f);

    const Frame missing = WithoutLeft(ArmsFrame(0.22f));
    EXPECT_FALSE(Feed(missing).left);
    EXPECT_FALSE(body->IsPoseWristFallbackActive(true));
    const Quaternion continued = Entry(HumanBodyBones::LeftUpperArm);
    EXPECT_NEAR(DegreesBetween(continued, newer), stepPerFrame, 0.02f);
    EXPECT_NEAR(DegreesBetween(continued, older), 2.0f * stepPerFrame, 0.02f);

    Feed(missing);
    const Quaternion rest = fingers->ShoulderRestRotation(true);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const Quaternion before = Entry(HumanBodyBones::LeftUpperArm);
        const float remaining = DegreesBetween(before, rest);
        ASSERT_GT(remaining, 10.0f);
        Feed(missing);
        const Quaternion after = Entry(HumanBodyBones::LeftUpperArm);
        EXPECT_NEAR(DegreesBetween(before, after), 10.0f, 0.05f);
        EXPECT_NEAR(DegreesBetween(after, rest), remaining - 10.0f, 0.05f);
    }
}

// No grace without a tracked shape to keep: a hand rejected by the activation delay, a tracked hand
// whose last sample was incomplete, and a history cleared by a source change.
TEST_F(IntakeTest, NoGraceWithoutATrackedShape) {
    enum class Lead { RejectedByDelay, TrackedThenIncomplete, TrackedThenSourceChange };
    struct Case {
        const char* name;
        Lead lead;
        State before;
    };
    const Case cases[] = {
        {"rejected by the activation delay", Lead::RejectedByDelay, State::NoHistory},
        {"tracked, then an incomplete sample", Lead::TrackedThenIncomplete, State::Lost},
        {"tracked, then the source changed", Lead::TrackedThenSourceChange, State::NoHistory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        body->ResetAvatar();
        body->activateDelayFrames = c.lead == Lead::RejectedByDelay ? 3 : 1;
        if (c.lead == Lead::RejectedByDelay) {
            EXPECT_FALSE(Feed(ArmsFrame()).left);
        } else {
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(Feed(ArmsFrame()).left);
        }
        if (c.lead == Lead::TrackedThenIncomplete) {
            Frame f = ArmsFrame();
            f.left[7].x = 2.0f;  // far outside the image
            EXPECT_FALSE(Feed(f).left);
        }
        if (c.lead == Lead::TrackedThenSourceChange) body->ClearPoseWristFallbackHistory();
        EXPECT_EQ(LeftState(), c.before);
        EXPECT_FALSE(Feed(WithoutLeft(ArmsFrame())).left);
        EXPECT_FALSE(body->IsPoseWristFallbackActive(true));
    }
}

// The grace length has a floor of 0.05 s: at 30 frames per second 0.01 s keeps two frames (elapsed 0
// and 1/30), 0.15 s five.
TEST_F(IntakeTest, GraceLength) {
    struct Case {
        float seconds;
        int graceFrames;
    };
    for (const Case& c : {Case{0.01f, 2}, Case{0.15f, 5}}) {
        SCOPED_TRACE(c.seconds);
        body->ResetAvatar();
        body->poseWristHandFallbackSeconds = c.seconds;
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(Feed(ArmsFrame()).left);
        int grace = 0;
        for (int k = 0; k < 10; ++k) {
            Feed(WithoutLeft(ArmsFrame()));
            if (body->IsPoseWristFallbackActive(true)) {
                EXPECT_EQ(grace, k) << "grace frames are consecutive";
                ++grace;
            }
        }
        EXPECT_EQ(grace, c.graceFrames);
    }
}

// A sample with a non-finite value is incomplete (the hand counts as lost for the frame) and never
// reaches the moving averages: three clean frames later the smoothed hand is the clean input again.
TEST_F(IntakeTest, NonFiniteSampleIsIncompleteAndLeavesNoTrace) {
    const Frame clean = ArmsFrame();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Feed(clean).left);
    for (const int component : {0, 1, 2}) {
        SCOPED_TRACE(component);
        Frame bad = clean;
        bad.left[7][component] = std::nanf("");
        EXPECT_FALSE(Feed(bad).left);
        EXPECT_EQ(LeftState(), State::Lost);
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(Feed(clean).left);
        for (int i = 0; i < 21; ++i) {
            SCOPED_TRACE(i);
            EXPECT_VEC3_EQ(body->hands[0].landmarks[static_cast<std::size_t>(i)], clean.left[static_cast<std::size_t>(i)], 1e-5f);
        }
    }
    body->HumanBodyBonesRotationTable.ForEach([](HumanBodyBones bone, Quaternion q) {
        EXPECT_TRUE(q.isFinite()) << engine::HumanBodyBonesName(bone);
    });
}

// A second copy of the tracked left hand appearing as the right hand: it has fewer valid samples of
// late, so it is queued as invalid, but it is still solved. (Straight fingers: a bent left hand would
// read as implausibly bent for a right hand and be rejected outright.)
TEST_F(IntakeTest, GhostHandIsQueuedInvalidButSolved) {
    Frame f = ArmsFrame(0.15f, /*bentFingers=*/false);
    f.hasRight = false;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(Feed(f).left);
    const Quaternion restRight = Entry(HumanBodyBones::RightUpperArm);

    f.hasRight = true;
    f.right = f.left;
    const Result r = Feed(f);
    EXPECT_TRUE(r.left);
    EXPECT_TRUE(r.right);
    const auto& rightFlags = body->hands[1].lastLandmarksStat;
    const auto& leftFlags = body->hands[0].lastLandmarksStat;
    ASSERT_GT(rightFlags.Count(), 0);
    EXPECT_FALSE(rightFlags[rightFlags.Count() - 1]);
    EXPECT_TRUE(leftFlags[leftFlags.Count() - 1]);
    EXPECT_GT(DegreesBetween(Entry(HumanBodyBones::RightUpperArm), restRight), 1.0f);
}

}  // namespace
}  // namespace fingers_test
