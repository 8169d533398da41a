// The hand late pass on the full-body puppet with the finger driver, on the injected motion clock at 30
// frames per second: loss and return, the relaxed-finger mode of the code default, the confidence from
// the palm area, the input-trust reset, untracked packets, the direct policy, the two switched-off wrist
// paths switched on, and the finger clamp after the pass.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>

#include "filters/motion_clock.hpp"
#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/hand_finger_late_pass.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "fullbody/smplx_finger_driver.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using Hand = std::array<Vector3, 21>;

constexpr float kFrame = 1.0f / 30.0f;

float Degrees(Quaternion a, Quaternion b) {
    const Quaternion r = Quaternion::Inverse(a.normalized()) * b.normalized();
    const double v = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
    return static_cast<float>(2.0 * std::atan2(v, std::fabs(double(r.w))) * 57.29577951308232);
}

// An open hand in the packets' units (width units, y up), fingers up, scaled about the wrist: palm
// length about 0.1 and knuckle width 0.06 (palm area 0.006) at scale 1.
Hand OpenHand(float scale = 1.0f) {
    const Vector3 wrist(0.5f, -0.6f, 0.0f);
    Hand h{};
    h[0] = Vector3::zero();
    const Vector3 thumb[4] = {{-0.03f, 0.02f, -0.01f}, {-0.05f, 0.04f, -0.015f}, {-0.065f, 0.06f, -0.02f},
                              {-0.075f, 0.075f, -0.022f}};
    for (int k = 0; k < 4; ++k) h[1 + k] = thumb[k];
    const Vector3 knuckles[4] = {{-0.03f, 0.09f, 0}, {-0.01f, 0.1f, 0}, {0.01f, 0.095f, 0}, {0.03f, 0.085f, 0}};
    for (int f = 0; f < 4; ++f) {
        const int root = 5 + 4 * f;
        h[root] = knuckles[f];
        h[root + 1] = h[root] + Vector3(0.0f, 0.035f, -0.004f);
        h[root + 2] = h[root + 1] + Vector3(0.0f, 0.025f, -0.004f);
        h[root + 3] = h[root + 2] + Vector3(0.0f, 0.02f, -0.004f);
    }
    for (Vector3& p : h) p = wrist + p * scale;
    return h;
}

// The body solver's wrists, written before the hand late pass; they keep moving so that a stale copy
// would show.
class BodyWrists : public engine::Component {
public:
    int executionOrder() const override { return 2000; }
    static Quaternion Left(float t) { return Quaternion::Euler(10.0f, 20.0f * t, 5.0f); }
    static Quaternion Right(float t) { return Quaternion::Euler(-5.0f, -15.0f * t, 8.0f); }
    void LateUpdate() override {
        const float t = MotionClock::unscaledTime();
        auto* animator = GetComponent<engine::Animator>();
        animator->GetBoneTransform(HumanBodyBones::LeftHand)->SetLocalRotation(Left(t));
        animator->GetBoneTransform(HumanBodyBones::RightHand)->SetLocalRotation(Right(t));
    }
};

class HandFingerLatePassTest : public ::testing::Test {
protected:
    void SetUp() override {
        puppet = engine::AvatarPrefab::Default()->Instantiate("TolvaneAvatarAMode");
        ASSERT_NE(puppet, nullptr);
        controller = puppet->AddComponent<AvatarControllerSmplx>();
        puppet->AddComponent<BodyWrists>();
        engine::GameObject* settingsHolder = engine::GameObject::Create("settings");
        settingsHolder->SetActive(false);  // holds settings only: no blend, no hub start
        blender = settingsHolder->AddComponent<MoCapAnimBlender>();
        hub = settingsHolder->AddComponent<TolvaneManager>();
        blender->manager = hub;
        driver.emplace(puppet);
        ASSERT_TRUE(driver->Ready());
        late = puppet->AddComponent<HandFingerLatePass>();
        late->Init(&*driver, blender);
        late->trustInputFully = false;
        fix = puppet->AddComponent<FingerFix>();
        world.Step(0.0);
    }
    void TearDown() override {
        MotionClock::ClearInjection();
        HandFingerLatePass::UseHybridMpWristTrust = false;
        HandFingerLatePass::UseSmplxWristFingerOnlyExperiment = false;
    }

    engine::Transform* Bone(HumanBodyBones b) const {
        return puppet->GetComponent<engine::Animator>()->GetBoneTransform(b);
    }
    // One frame at time t: the packets of both sides (nullopt: right untracked with the same stale
    // landmarks), then the frame's passes.
    void Frame(float t, bool leftTracked, const Hand& left, bool rightTracked = false) {
        MotionClock::Inject(t, kFrame);
        late->Submit(true, HandInput{leftTracked, left, {}, 0, lossGeneration, false});
        late->Submit(false, HandInput{rightTracked, right, {}, 0, lossGeneration, false});
        world.Step(kFrame);
    }
    void LateFrame(float t) {
        MotionClock::Inject(t, kFrame);
        world.Step(kFrame);
    }

    engine::World world;
    engine::GameObject* puppet = nullptr;
    AvatarControllerSmplx* controller = nullptr;
    MoCapAnimBlender* blender = nullptr;
    TolvaneManager* hub = nullptr;
    std::optional<SmplxFingerDriver> driver;
    HandFingerLatePass* late = nullptr;
    FingerFix* fix = nullptr;
    Hand right = OpenHand();
    std::int64_t lossGeneration = 0;
};

TEST_F(HandFingerLatePassTest, LossHoldsFadesToTheBodyWristAndReturnRecovers) {
    blender->copyHandSmplxFingerAnim = false;
    const Hand hand = OpenHand();
    int frame = 1;
    for (; frame <= 30; ++frame) Frame(frame * kFrame, true, hand);
    ASSERT_EQ(late->TrackState(true), HandTrackState::Tracked);
    ASSERT_GT(late->MpHandConfidence(true), 0.999f);
    const Quaternion tracked = Bone(HumanBodyBones::LeftHand)->localRotation();
    const Quaternion finger = Bone(HumanBodyBones::LeftIndexIntermediate)->localRotation();
    EXPECT_GT(Degrees(tracked, BodyWrists::Left(1.0f)), 5.0f);
    // The untracked right hand keeps the body wrist.
    EXPECT_LT(Degrees(Bone(HumanBodyBones::RightHand)->localRotation(), BodyWrists::Right(1.0f)), 1e-3f);

    for (; frame < 60; ++frame) {  // lost from 1.033 s on; the packets still carry the stale landmarks
        const float t = frame * kFrame;
        Frame(t, false, hand);
        const float age = t - 1.0f;
        Quaternion expected = tracked;
        HandTrackState state = HandTrackState::Hold;
        if (age >= 0.5f) {
            expected = BodyWrists::Left(t);
            state = HandTrackState::Body;
        } else if (age > 0.25f) {
            expected = Quaternion::Slerp(tracked, BodyWrists::Left(t), (age - 0.25f) / 0.25f);
            state = HandTrackState::Fade;
        }
        SCOPED_TRACE(t);
        EXPECT_LT(Degrees(Bone(HumanBodyBones::LeftHand)->localRotation(), expected), 0.01f);
        EXPECT_EQ(late->TrackState(true), state);
        EXPECT_LT(Degrees(Bone(HumanBodyBones::LeftIndexIntermediate)->localRotation(), finger), 1e-3f);
    }

    const float back = frame * kFrame;
    const Quaternion from = BodyWrists::Left((frame - 1) * kFrame);
    for (int k = 0; k <= 9; ++k, ++frame) {
        const float t = frame * kFrame;
        Frame(t, true, hand);
        const float w = std::min((t - back) / 0.25f, 1.0f);
        SCOPED_TRACE(t);
        EXPECT_LT(Degrees(Bone(HumanBodyBones::LeftHand)->localRotation(), Quaternion::Slerp(from, tracked, w)), 0.01f);
    }
}

TEST_F(HandFingerLatePassTest, FadeZeroSwitchesToTheBodyWristRightAfterTheHold) {
    blender->copyHandSmplxFingerAnim = false;
    blender->handMpFadeSeconds = 0.0f;
    const Hand hand = OpenHand();
    for (int frame = 1; frame <= 30; ++frame) Frame(frame * kFrame, true, hand);
    const Quaternion tracked = Bone(HumanBodyBones::LeftHand)->localRotation();
    Frame(37 * kFrame, false, hand);  // age 0.233: held
    EXPECT_LT(Degrees(Bone(HumanBodyBones::LeftHand)->localRotation(), tracked), 1e-3f);
    Frame(38 * kFrame, false, hand);  // age 0.267: the body wrist
    EXPECT_LT(Degrees(Bone(HumanBodyBones::LeftHand)->localRotation(), BodyWrists::Left(38 * kFrame)), 1e-3f);
    Frame(39 * kFrame, true, hand);  // back: no blend
    EXPECT_LT(Degrees(Bone(HumanBodyBones::LeftHand)->localRotation(), tracked), 1e-3f);
}

TEST_F(HandFingerLatePassTest, CodeDefaultShowsRelaxedFingersAndTheBodyWrist) {
    ASSERT_TRUE(blender->copyHandSmplxFingerAnim);
    const Hand hand = OpenHand();
    for (int frame = 1; frame <= 10; ++frame) Frame(frame * kFrame, true, hand, true);
    const float t = 10 * kFrame;
    EXPECT_TRUE(late->FullBodySmplxHandsRequested());
    EXPECT_LT(Degrees(Bone(HumanBodyBones::LeftHand)->localRotation(), BodyWrists::Left(t)), 1e-3f);
    EXPECT_LT(Degrees(Bone(HumanBodyBones::RightHand)->localRotation(), BodyWrists::Right(t)), 1e-3f);
    struct Relaxed {
        HumanBodyBones bone;
        float z;
    };
    const Relaxed relaxed[] = {{HumanBodyBones::LeftIndexIntermediate, 24.1f},
                               {HumanBodyBones::LeftThumbProximal, 5.9f},
                               {HumanBodyBones::RightMiddleIntermediate, -32.9f},
                               {HumanBodyBones::RightLittleDistal, -11.2f}};
    for (const Relaxed& r : relaxed)
        EXPECT_LT(Degrees(Bone(r.bone)->localRotation(), Quaternion::Euler(0, 0, r.z)), 0.01f) << static_cast<int>(r.bone);
    EXPECT_EQ(late->TrackState(true), HandTrackState::Body);

    // Leaving the mode forgets the stored packets: nothing is tracked until the next packet.
    blender->copyHandSmplxFingerAnim = false;
    LateFrame(11 * kFrame);
    EXPECT_EQ(late->TrackState(true), HandTrackState::Body);
    EXPECT_LT(Degrees(Bone(HumanBodyBones::LeftHand)->localRotation(), BodyWrists::Left(11 * kFrame)), 1e-3f);
    Frame(12 * kFrame, true, hand);
    EXPECT_EQ(late->TrackState(true), HandTrackState::Tracked);
}

TEST_F(HandFingerLatePassTest, ConfidenceFromThePalmAreaBlendsTowardTheBody) {
    blender->copyHandSmplxFingerAnim = false;
    ASSERT_TRUE(late->ConfidenceBlendApplies());
    // A palm area of 0.0004, below no trust (0.001): confidence 0, the body wrist and relaxed fingers.
    const Hand small = OpenHand(0.25f), full = OpenHand();
    int frame = 1;
    for (; frame <= 15; ++frame) Frame(frame * kFrame, true, small);
    EXPECT_EQ(late->MpHandConfidence(true), 0.0f);
    EXPECT_LT(Degrees(Bone(HumanBodyBones::LeftHand)->localRotation(), BodyWrists::Left((frame - 1) * kFrame)), 1e-3f);
    EXPECT_LT(Degrees(Bone(HumanBodyBones::LeftMiddleIntermediate)->localRotation(), Quaternion::Euler(0, 0, 32.9f)),
              0.01f);

    // The full palm: the score passes the 1 Hz low-pass (alpha 2 pi / (2 pi + 30) at 30 Hz) and the
    // confidence follows it at most 4 per second.
    const float alpha = 6.2831853f / (6.2831853f + 30.0f);
    float score = 0.0f, conf = 0.0f;
    struct Seen {
        float conf;
        Quaternion wrist, body;
    };
    std::array<Seen, 60> seen{};
    for (int k = 0; k < 60; ++k, ++frame) {
        score = alpha * 1.0f + (1.0f - alpha) * score;
        conf = std::min(score, conf + 4.0f * kFrame);
        Frame(frame * kFrame, true, full);
        EXPECT_NEAR(late->MpHandConfidence(true), conf, 1e-4f) << k;
        seen[k] = {conf, Bone(HumanBodyBones::LeftHand)->localRotation(), BodyWrists::Left(frame * kFrame)};
    }
    ASSERT_GT(conf, 0.999f);
    const Quaternion tracked = seen.back().wrist;
    for (int k = 0; k < 60; ++k) {
        SCOPED_TRACE(k);
        // At 0.999 and above the blend is skipped.
        const Quaternion expected =
            seen[k].conf >= 0.999f ? tracked : Quaternion::Slerp(seen[k].body, tracked, seen[k].conf);
        EXPECT_LT(Degrees(seen[k].wrist, expected), 0.05f);
    }
}

TEST_F(HandFingerLatePassTest, ResetInputTrustKeepsTheSideLostUntilANewPacket) {
    blender->copyHandSmplxFingerAnim = false;
    const Hand hand = OpenHand();
    for (int frame = 1; frame <= 20; ++frame) Frame(frame * kFrame, true, hand);
    const Quaternion tracked = Bone(HumanBodyBones::LeftHand)->localRotation();
    late->ResetInputTrust();
    LateFrame(21 * kFrame);
    EXPECT_EQ(late->TrackState(true), HandTrackState::Hold);
    EXPECT_LT(Degrees(Bone(HumanBodyBones::LeftHand)->localRotation(), tracked), 1e-3f);
    Frame(22 * kFrame, true, hand);  // it had a valid pose: the new packet recovers, it does not snap
    EXPECT_TRUE(late->Side(true).recovering);
    EXPECT_EQ(late->TrackState(true), HandTrackState::Tracked);
}

TEST_F(HandFingerLatePassTest, UntrackedPacketsWithLandmarksStillAccumulateQuality) {
    blender->copyHandSmplxFingerAnim = false;
    const Hand hand = OpenHand();
    for (int frame = 1; frame <= 10; ++frame) Frame(frame * kFrame, false, hand);
    EXPECT_NEAR(late->MpPalmAreaRaw(true), (hand[9] - hand[0]).magnitude() * (hand[5] - hand[17]).magnitude(), 1e-6f);
    EXPECT_EQ(late->MpHandAxisRate(true), 0.0f);  // still hand: rate samples of 0
    EXPECT_GT(late->MpHandConfidence(true), 0.9f);
    EXPECT_EQ(late->TrackState(true), HandTrackState::Body);
    EXPECT_LT(Degrees(Bone(HumanBodyBones::LeftHand)->localRotation(), BodyWrists::Left(10 * kFrame)), 1e-3f);
}

TEST_F(HandFingerLatePassTest, DirectPolicyFailedSolveIsALostFrame) {
    blender->copyHandSmplxFingerAnim = false;
    late->trustInputFully = true;
    Hand collinear = OpenHand();
    collinear[5] = collinear[0] + Vector3(0.0f, 0.1f, 0.0f);  // wrist, index and little knuckle in a line
    collinear[17] = collinear[0] + Vector3(0.0f, 0.05f, 0.0f);
    Frame(kFrame, true, collinear);
    EXPECT_EQ(late->Side(true).lastAcceptedSubmitSerial, 0);
    EXPECT_FALSE(late->Side(true).hasValidPose);
    EXPECT_LT(Degrees(Bone(HumanBodyBones::LeftHand)->localRotation(), BodyWrists::Left(kFrame)), 1e-3f);
    Frame(2 * kFrame, true, OpenHand());
    EXPECT_EQ(late->Side(true).lastAcceptedSubmitSerial, 2);
    EXPECT_EQ(late->TrackState(true), HandTrackState::Tracked);
}

TEST_F(HandFingerLatePassTest, HybridWristEntersAfterExactlyThreePackets) {
    blender->copyHandSmplxFingerAnim = false;
    const Hand hand = OpenHand();
    // The tracked wrist on the standard path, then the body wrist close to it so the offset is small.
    for (int frame = 1; frame <= 12; ++frame) Frame(frame * kFrame, true, hand);
    ASSERT_GT(late->MpHandConfidence(true), 0.999f);
    const Quaternion tracked = Bone(HumanBodyBones::LeftHand)->localRotation();
    puppet->GetComponent<BodyWrists>()->SetEnabled(false);
    HandFingerLatePass::UseHybridMpWristTrust = true;
    controller->HasPose = true;
    ASSERT_TRUE(late->HybridWristEnabled());
    double g = 0, c = 0, l = 0;
    ASSERT_TRUE(HandFingerLatePass::TryGetHybridPalmQuality(hand, {}, g, c, l));
    ASSERT_TRUE(HandFingerLatePass::HybridPalmQualityGood(g, c, l)) << g << " " << c << " " << l;
    const Quaternion base = Quaternion::Euler(0, 0, 20) * tracked;
    for (int k = 1; k <= 4; ++k) {
        Bone(HumanBodyBones::LeftHand)->SetLocalRotation(base);
        Frame(1.0f + k * kFrame, true, hand);
        EXPECT_EQ(late->HybridEntryCount(true), std::min(k, 3)) << k;
        EXPECT_EQ(late->HybridActive(true), k >= 3) << k;
    }
    // Once active it writes the tracked wrist (recovering from the base over the fade).
    EXPECT_LT(Degrees(Bone(HumanBodyBones::LeftHand)->localRotation(),
                      Quaternion::Slerp(base, tracked, kFrame / 0.25f)),
              0.05f);
    // Without the controller's pose the path is off and the pass waits.
    controller->HasPose = false;
    EXPECT_FALSE(late->HybridWristEnabled());
}

TEST_F(HandFingerLatePassTest, FingerOnlyTrustFromTheThirdPacketKeepsTheBodyWrist) {
    blender->copyHandSmplxFingerAnim = false;
    LateFrame(0.0f);  // leaves the relaxed-finger mode of the set-up frame (which forgets stored packets)
    HandFingerLatePass::UseSmplxWristFingerOnlyExperiment = true;
    const Hand hand = OpenHand();
    const Quaternion relaxedFinger = Bone(HumanBodyBones::LeftIndexIntermediate)->localRotation();
    for (int k = 1; k <= 4; ++k) {
        Frame(k * kFrame, true, hand);
        EXPECT_EQ(late->FingerInputTrusted(true), k >= 3) << k;
        EXPECT_LT(Degrees(Bone(HumanBodyBones::LeftHand)->localRotation(), BodyWrists::Left(k * kFrame)), 1e-3f);
    }
    EXPECT_GT(Degrees(Bone(HumanBodyBones::LeftIndexIntermediate)->localRotation(), relaxedFinger), 0.1f);
    // A gap longer than max(hold, 0.25) between two packets resets the trust.
    Frame(4 * kFrame + 0.3f, true, hand);
    EXPECT_FALSE(late->FingerInputTrusted(true));
    // A changed loss generation resets it as well.
    Frame(4 * kFrame + 0.3f + kFrame, true, hand);
    Frame(4 * kFrame + 0.3f + 2 * kFrame, true, hand);
    ASSERT_TRUE(late->FingerInputTrusted(true));
    ++lossGeneration;
    Frame(4 * kFrame + 0.3f + 3 * kFrame, true, hand);
    EXPECT_FALSE(late->FingerInputTrusted(true));
}

// Finger bones written between the hand late pass and the clamp.
class FingerWriter : public engine::Component {
public:
    int executionOrder() const override { return 2150; }
    HumanBodyBones bone = HumanBodyBones::LeftIndexProximal;
    Vector3 euler;
    void LateUpdate() override {
        GetComponent<engine::Animator>()->GetBoneTransform(bone)->SetLocalRotation(Quaternion::Euler(euler));
    }
};

TEST_F(HandFingerLatePassTest, FingerClampRunsAfterThePass) {
    auto* writer = puppet->AddComponent<FingerWriter>();
    world.Step(0.0);
    struct Case {
        HumanBodyBones bone;
        Vector3 in, out;
    };
    const Case cases[] = {
        {HumanBodyBones::LeftIndexProximal, {0, 0, -15}, {0, 0, 0}},
        {HumanBodyBones::RightIndexProximal, {0, 0, 15}, {0, 0, 0}},
        // Read back as 350: taken as -10, so the left knuckle goes to 0 (not to its maximum of 90).
        {HumanBodyBones::LeftIndexProximal, {0, 0, 350}, {0, 0, 0}},
        {HumanBodyBones::RightIndexProximal, {0, 0, 350}, {0, 0, -10}},
        {HumanBodyBones::LeftMiddleIntermediate, {12, -7, 40}, {0, 0, 40}},
        {HumanBodyBones::RightRingIntermediate, {-9, 14, -60}, {0, 0, -60}},
    };
    for (const Case& c : cases) {
        writer->bone = c.bone;
        writer->euler = c.in;
        LateFrame(kFrame);
        EXPECT_LT(Degrees(Bone(c.bone)->localRotation(), Quaternion::Euler(c.out)), 0.01f) << static_cast<int>(c.bone);
    }
}

}  // namespace
}  // namespace Orvat
