// One hand's choice between the tracked hand and the body solver's wrist, on a scripted hand at 30
// frames per second: hold, fade and recovery frame by frame, fade 0, the confidence blend, the
// hemisphere restart of a recovery and the direct policy's failed solves.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "fullbody/hand_side_transition.hpp"

namespace Orvat {
namespace {

using engine::Quaternion;
using engine::Vector3;

constexpr float kFrame = 1.0f / 30.0f;

// Angle of a^-1 b from its vector part (exact near 0, unlike the arc cosine of the dot product).
float Degrees(Quaternion a, Quaternion b) {
    const Quaternion r = Quaternion::Inverse(a.normalized()) * b.normalized();
    const double v = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
    return static_cast<float>(2.0 * std::atan2(v, std::fabs(double(r.w))) * 57.29577951308232);
}

// The hand bone and a finger driver whose next candidate the test sets.
struct ScriptedHand : HandPoseAccess {
    bool bone = true;
    Quaternion local;
    Quaternion candidate;
    bool candidateOk = true;
    Quaternion accepted;
    bool hasAccepted = false;
    float fingerWeight = 1.0f;  // last weight the fingers were blended toward the relaxed pose by
    int candidates = 0;

    bool HasHandBone() const override { return bone; }
    Quaternion HandLocal() const override { return bone ? local : Quaternion::identity(); }
    void SetHandLocal(Quaternion q) override {
        if (bone) local = q;
    }
    bool Solve(const HandInput&, FingerSolveMetadata&) override {
        ++candidates;
        if (!candidateOk) return false;
        return AcceptCandidate();
    }
    bool CalculateCandidate(const HandInput&, FingerSolveMetadata&) override {
        ++candidates;
        return candidateOk;
    }
    bool AcceptCandidate() override {
        SetHandLocal(candidate);
        accepted = candidate;
        hasAccepted = true;
        return true;
    }
    bool ReapplyLastAccepted() override {
        if (!hasAccepted) return false;
        SetHandLocal(accepted);
        return true;
    }
    void BlendFingersTowardRelaxed(float w) override { fingerWeight = w; }
};

class HandSideTransitionTest : public ::testing::Test {
protected:
    // The body solver's wrist of frame time t: it keeps moving, so a stale copy would show.
    static Quaternion Body(float t) { return Quaternion::Euler(10.0f, 20.0f * t, 5.0f); }

    // One frame at time t: the body solver writes its wrist, then the packet (if any) is submitted and
    // the side decides.
    void Frame(float t, bool packet, bool tracked) {
        hand.local = Body(t);
        if (packet) side.Submit(HandInput{tracked, landmarks, {}, 0, 0, false}, t);
        FingerSolveMetadata record;
        side.Decide(hand, policy, confidence, t, record);
    }

    std::array<Vector3, 21> landmarks{};
    HandSideTransition side;
    ScriptedHand hand;
    HandSideTransition::Policy policy{false, 0.25f, 0.25f};
    HandSideTransition::Confidence confidence{};
    const Quaternion tracked = Quaternion::Euler(-30.0f, 70.0f, 15.0f);
};

TEST_F(HandSideTransitionTest, LossHoldsFadesAndShowsTheBodyWristThenRecovers) {
    hand.candidate = tracked;
    int frame = 0;
    for (; frame <= 30; ++frame) Frame(frame * kFrame, true, true);  // tracked until 1.0 s
    EXPECT_LT(Degrees(hand.local, tracked), 1e-3f);
    EXPECT_EQ(side.state, HandTrackState::Tracked);

    for (; frame < 60; ++frame) {  // lost from the next packet on
        const float t = frame * kFrame;
        Frame(t, true, false);
        const float age = t - 1.0f;
        Quaternion expected = tracked;
        HandTrackState state = HandTrackState::Hold;
        if (age > 0.5f) {
            expected = Body(t);
            state = HandTrackState::Body;
        } else if (age > 0.25f) {
            expected = Quaternion::Slerp(tracked, Body(t), (age - 0.25f) / 0.25f);
            state = HandTrackState::Fade;
        }
        if (age >= 0.5f) state = HandTrackState::Body;
        SCOPED_TRACE(t);
        EXPECT_LT(Degrees(hand.local, expected), 0.01f);
        EXPECT_EQ(side.state, state);
    }
    EXPECT_LT(Degrees(hand.local, Body(frame * kFrame - kFrame)), 0.01f);

    // Back at 2.0 s: from the last output to the tracked wrist over 0.25 s.
    const float back = frame * kFrame;
    const Quaternion from = Body(back - kFrame);
    for (int k = 0; k <= 10; ++k, ++frame) {
        const float t = frame * kFrame;
        Frame(t, true, true);
        const float w = std::min((t - back) / 0.25f, 1.0f);
        SCOPED_TRACE(t);
        EXPECT_LT(Degrees(hand.local, Quaternion::Slerp(from, tracked, w)), 0.01f);
        EXPECT_EQ(side.state, HandTrackState::Tracked);
    }
    EXPECT_FALSE(side.recovering);
    EXPECT_EQ(hand.fingerWeight, 1.0f);  // fingers are never blended by hold, fade or recovery
}

TEST_F(HandSideTransitionTest, StaleFramesInsideTheHoldReapplyTheAcceptedHand) {
    hand.candidate = tracked;
    Frame(0.5f, true, true);
    hand.candidate = Quaternion::Euler(0, 0, 90);  // a later candidate is never asked for
    Frame(0.5f + kFrame, false, false);
    Frame(0.5f + 0.2f, false, false);
    EXPECT_EQ(hand.candidates, 1);
    EXPECT_LT(Degrees(hand.local, tracked), 1e-3f);
    EXPECT_EQ(side.state, HandTrackState::Tracked);
    Frame(0.5f + 0.3f, false, false);  // beyond the hold without a new packet: the loss starts in the fade
    EXPECT_EQ(side.state, HandTrackState::Fade);
    EXPECT_LT(Degrees(hand.local, Quaternion::Slerp(tracked, Body(0.8f), 0.05f / 0.25f)), 0.01f);
}

TEST_F(HandSideTransitionTest, FadeZeroSwitchesRightAfterTheHold) {
    policy.fadeSeconds = 0.0f;
    hand.candidate = tracked;
    Frame(1.0f, true, true);
    Frame(1.2f, true, false);
    EXPECT_LT(Degrees(hand.local, tracked), 1e-3f);
    Frame(1.26f, true, false);
    EXPECT_LT(Degrees(hand.local, Body(1.26f)), 1e-3f);
    EXPECT_EQ(side.state, HandTrackState::Body);
    Frame(2.0f, true, true);  // recovery weight 1 at once
    EXPECT_LT(Degrees(hand.local, tracked), 1e-3f);
    EXPECT_FALSE(side.recovering);
}

TEST_F(HandSideTransitionTest, ConfidenceBlendsWristAndFingersTowardTheBody) {
    confidence.applies = true;
    hand.candidate = tracked;
    for (float w : {0.0f, 0.25f, 0.6f, 0.9985f, 1.0f}) {
        SCOPED_TRACE(w);
        confidence.weight = w;
        const float t = 1.0f + w;
        Frame(t, true, true);
        const Quaternion expected = w >= 0.999f ? tracked : Quaternion::Slerp(Body(t), tracked, w);
        EXPECT_LT(Degrees(hand.local, expected), 0.01f);
        EXPECT_EQ(hand.fingerWeight, w >= 0.999f ? 1.0f : w);
        hand.fingerWeight = 1.0f;
    }
    // Not applying (copy mode or no companion manager): the tracked hand whatever the weight.
    confidence = {false, 0.0f};
    Frame(3.0f, true, true);
    EXPECT_LT(Degrees(hand.local, tracked), 1e-3f);
    EXPECT_EQ(hand.fingerWeight, 1.0f);
}

TEST_F(HandSideTransitionTest, HemisphereCrossingRestartsARecoveryOnce) {
    // The body wrist stands still, the side is lost long enough to show it, then comes back with a
    // target near a half turn away that keeps turning: past 180 degrees the shortest arc from the start
    // would flip to the other way round.
    const Quaternion body = Body(0.0f);
    auto frame = [&](float t, bool tracked) {
        hand.local = body;
        side.Submit(HandInput{tracked, landmarks, {}, 0, 0, false}, t);
        FingerSolveMetadata record;
        side.Decide(hand, policy, confidence, t, record);
    };
    hand.candidate = tracked;
    frame(0.0f, true);
    for (int i = 1; i <= 20; ++i) frame(i * kFrame, false);
    ASSERT_LT(Degrees(hand.local, body), 1e-3f);

    const float start = 1.0f;
    // 183 crosses the start's hemisphere (restart from the current output, about 48 degrees on); 240
    // is more than 180 past that new start, a second crossing that only re-anchors.
    const float degrees[] = {171, 175, 179, 183, 205, 225, 240};
    std::vector<float> startedAt;
    Quaternion previous;
    for (int k = 0; k < 7; ++k) {
        const float t = start + k * kFrame;
        hand.candidate = Quaternion::AngleAxis(degrees[k], Vector3(0, 0, 1)) * body;
        frame(t, true);
        if (startedAt.empty() || startedAt.back() != side.recoveryStartedAt) startedAt.push_back(side.recoveryStartedAt);
        if (k == 3) EXPECT_LT(Degrees(hand.local, previous), 1e-3f);  // the restart begins where it was
        if (k > 0 && k < 6) EXPECT_LT(Degrees(hand.local, previous), 30.0f) << k;  // no jump
        previous = hand.local;
    }
    ASSERT_EQ(startedAt.size(), 2u);  // the start and one restart
    EXPECT_FLOAT_EQ(startedAt[0], start);
    EXPECT_FLOAT_EQ(startedAt[1], start + 3 * kFrame);
    EXPECT_TRUE(side.recoveryRebaseUsed);
    EXPECT_TRUE(side.recovering);
}

TEST_F(HandSideTransitionTest, DirectPolicyTreatsAFailedSolveAsALostFrame) {
    policy.direct = true;
    hand.candidateOk = false;
    Frame(1.0f, true, true);
    EXPECT_EQ(side.lastAcceptedSubmitSerial, 0);
    EXPECT_FALSE(side.hasValidPose);
    EXPECT_FALSE(side.wasValid);
    EXPECT_EQ(side.lastValidAt, HandSideTransition::NegativeInfinity);
    EXPECT_LT(Degrees(hand.local, Body(1.0f)), 1e-3f);  // nothing written
    EXPECT_EQ(side.state, HandTrackState::Body);

    hand.candidateOk = true;
    hand.candidate = tracked;
    Frame(1.1f, false, false);  // the same packet solved again on a stale frame
    EXPECT_EQ(side.lastAcceptedSubmitSerial, 1);
    EXPECT_TRUE(side.hasValidPose);
    EXPECT_EQ(side.lastValidAt, 1.1f);
    EXPECT_LT(Degrees(side.mpTargetPose, tracked), 1e-3f);

    hand.candidateOk = false;  // a later failure keeps the accepted serial and time, writes nothing
    Frame(1.2f, true, true);
    EXPECT_EQ(side.lastAcceptedSubmitSerial, 1);
    EXPECT_EQ(side.lastValidAt, 1.1f);
    EXPECT_FALSE(side.wasValid);
    EXPECT_LT(Degrees(hand.local, Body(1.2f)), 1e-3f);
}

TEST_F(HandSideTransitionTest, NoCandidateIsALostFrameAndForgottenInputStaysLost) {
    hand.candidate = tracked;
    Frame(1.0f, true, true);
    hand.candidateOk = false;
    Frame(1.1f, true, true);
    EXPECT_EQ(side.state, HandTrackState::Hold);
    EXPECT_LT(Degrees(hand.local, tracked), 1e-3f);

    // Forgotten input: the current serial counts as solved, so nothing is processed until a new packet.
    hand.candidateOk = true;
    side.ForgetInput();
    side.ClearTrackedFlags();
    Frame(1.15f, false, false);
    EXPECT_EQ(side.state, HandTrackState::Hold);
    Frame(1.2f, true, true);  // had a valid pose: recovers instead of snapping
    EXPECT_TRUE(side.recovering);
    EXPECT_EQ(side.recoveryStartedAt, 1.2f);
}

TEST_F(HandSideTransitionTest, WithoutAHandBoneNothingIsWritten) {
    hand.bone = false;
    hand.candidate = tracked;
    hand.local = Body(0.0f);
    side.Submit(HandInput{true, landmarks, {}, 0, 0, false}, 1.0f);
    FingerSolveMetadata record;
    side.Decide(hand, policy, confidence, 1.0f, record);
    EXPECT_FALSE(side.confWristFallbackValid);
    EXPECT_LT(Degrees(side.lastOutputPose, Quaternion::identity()), 1e-3f);
    EXPECT_LT(Degrees(hand.local, Body(0.0f)), 1e-3f);
}

}  // namespace
}  // namespace Orvat
