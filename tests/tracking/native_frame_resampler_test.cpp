// Jitter buffer: delay adaptation, clock offset, stall, interpolation rules and the rejected-sample path.
// Times are chosen as binary fractions where a test needs exact arithmetic.
#include "tracking/native_frame_resampler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

using Tolvane::NativeFrameResampler;
using Sample = NativeFrameResampler::Sample;
using engine::Quaternion;

// Small lengths keep the fixtures readable: pose 4, hand 3, face points 2, weights 2.
NativeFrameResampler MakeResampler() { return NativeFrameResampler(4, 3, 2, 2); }

struct Parts {
    bool pose = true, left = true, right = true, face = true, blend = true, rot = true, faceRig = false;
};

// Stages a sample whose every array element equals `value`.
void Stage(NativeFrameResampler& r, float value, Parts p = {}, Quaternion rot = Quaternion::identity()) {
    Sample& s = r.BeginPush();
    s.YAspect = value;
    s.PoseTracked = p.pose;
    s.LeftTracked = p.left;
    s.RightTracked = p.right;
    s.FaceArmTracked = p.face;
    s.BlendTracked = p.blend;
    s.FaceRotTracked = p.rot;
    s.BlendFromFaceRig = p.faceRig;
    for (auto* a : {&s.Pose, &s.PoseWorld, &s.LeftHand, &s.RightHand, &s.FaceArm, &s.Blend})
        std::fill(a->begin(), a->end(), value);
    s.FaceRotation = rot;
}

bool Push(NativeFrameResampler& r, double time, double arrival, float value, Parts p = {}) {
    Stage(r, value, p);
    return r.Commit(time, arrival);
}

bool AllEqual(const std::vector<float>& a, float v) {
    return std::all_of(a.begin(), a.end(), [v](float x) { return x == v; });
}

// ---- delay ----

struct CadenceCase {
    const char* name;
    double interval;
    int commits;
    double expectedDelay;
};

class ResamplerCadence : public ::testing::TestWithParam<CadenceCase> {};

// Estimate starts at 0.04 s and decays 3 % per commit towards the cadence:
// 33 ms: 0.04 x 0.97^7 = 0.0324 < 0.033, so from the 8th commit on the delay is 0.033 x 1.25.
// 20 ms: the estimate drops below 0.028 after 12 decays, then the floor 0.035 holds.
// 50 ms: 0.05 x 1.25 = 0.0625 from the second commit.
// 200 ms: each gap counts 0.12, 0.12 x 1.25 = 0.15 is capped at 0.12.
TEST_P(ResamplerCadence, DelaySettles) {
    const CadenceCase& c = GetParam();
    NativeFrameResampler r = MakeResampler();
    for (int i = 0; i < c.commits; ++i) ASSERT_TRUE(Push(r, i * c.interval, 100.0 + i * c.interval, 1.0f));
    EXPECT_NEAR(r.CurrentDelay(), c.expectedDelay, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Cadences, ResamplerCadence,
                         ::testing::Values(CadenceCase{"ms33", 0.033, 30, 0.04125},
                                           CadenceCase{"ms20", 0.020, 30, 0.035},
                                           CadenceCase{"ms50", 0.050, 3, 0.0625},
                                           CadenceCase{"ms200", 0.200, 3, 0.12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NativeFrameResampler, DelayBeforeAndAfterTheFirstCommit) {
    NativeFrameResampler r = MakeResampler();
    EXPECT_DOUBLE_EQ(r.CurrentDelay(), 0.035);
    ASSERT_TRUE(Push(r, 5.0, 7.0, 1.0f));
    EXPECT_DOUBLE_EQ(r.CurrentDelay(), 0.05);  // 0.04 x 1.25, no gap yet
}

TEST(NativeFrameResampler, GapRaisesDelayAtOnceThenDecays) {
    NativeFrameResampler r = MakeResampler();
    double t = 0.0;
    for (int i = 0; i < 30; ++i, t += 0.033) ASSERT_TRUE(Push(r, t, 10.0 + t, 1.0f));
    ASSERT_NEAR(r.CurrentDelay(), 0.04125, 1e-9);

    t += 0.1 - 0.033;  // one 100 ms gap
    ASSERT_TRUE(Push(r, t, 10.0 + t, 1.0f));
    EXPECT_NEAR(r.CurrentDelay(), 0.12, 1e-9);  // 0.125 capped
    const double afterGap[] = {0.12, 0.1 * 0.97 * 0.97 * 1.25, 0.1 * 0.97 * 0.97 * 0.97 * 1.25};
    for (double expected : afterGap) {
        t += 0.033;
        ASSERT_TRUE(Push(r, t, 10.0 + t, 1.0f));
        EXPECT_NEAR(r.CurrentDelay(), expected, 1e-9);  // 0.097 x 1.25 = 0.12125 is still capped
    }
}

// ---- clock offset, seen through the stall boundary now - offset - newest > 0.5 ----

TEST(NativeFrameResampler, OffsetFollowsSmallestTransitAndCreeps) {
    NativeFrameResampler r = MakeResampler();
    ASSERT_TRUE(Push(r, 0.0, 10.0, 1.0f));       // offset 10
    ASSERT_TRUE(Push(r, 0.0625, 10.25, 1.0f));   // transit 10.1875; 10 + 0.25 x 0.002 = 10.0005
    ASSERT_TRUE(Push(r, 0.125, 10.3, 1.0f));     // transit 10.175;  10.0005 + 0.05 x 0.002 = 10.0006
    ASSERT_TRUE(Push(r, 0.1875, 10.3, 1.0f));    // no time elapsed: stays 10.0006
    // Stale beyond 10.0006 + 0.1875 + 0.5 = 10.6881.
    EXPECT_NE(r.Resample(10.6880), nullptr);
    EXPECT_EQ(r.Resample(10.6882), nullptr);

    ASSERT_TRUE(Push(r, 0.25, 10.2, 1.0f));      // transit 9.95, the new minimum
    // Stale beyond 9.95 + 0.25 + 0.5 = 10.7.
    EXPECT_NE(r.Resample(10.6999), nullptr);
    EXPECT_EQ(r.Resample(10.7001), nullptr);
}

// ---- stall and single sample ----

TEST(NativeFrameResampler, EmptyGivesNothing) {
    NativeFrameResampler r = MakeResampler();
    EXPECT_EQ(r.Resample(0.0), nullptr);
    EXPECT_EQ(r.Resample(100.0), nullptr);
}

TEST(NativeFrameResampler, SingleSampleIsCopiedUntilStale) {
    NativeFrameResampler r = MakeResampler();
    ASSERT_TRUE(Push(r, 2.0, 10.0, 7.0f));  // offset 8
    for (double now : {9.0, 10.0, 10.25, 10.5}) {
        const Sample* s = r.Resample(now);
        ASSERT_NE(s, nullptr) << now;
        EXPECT_EQ(s->Time, 2.0);
        EXPECT_EQ(s->YAspect, 7.0f);
        EXPECT_TRUE(AllEqual(s->Pose, 7.0f) && AllEqual(s->RightHand, 7.0f) && AllEqual(s->Blend, 7.0f));
    }
    EXPECT_EQ(r.Resample(10.5 + 1.0 / 1024), nullptr);

    // A new sample ends the stall; the old ones were kept.
    ASSERT_TRUE(Push(r, 3.0, 11.0, 9.0f));
    EXPECT_NE(r.Resample(11.0), nullptr);
    EXPECT_EQ(r.count(), 2);
}

TEST(NativeFrameResampler, ResetEmptiesAndReseeds) {
    NativeFrameResampler r = MakeResampler();
    ASSERT_TRUE(Push(r, 1.0, 11.0, 1.0f));
    ASSERT_TRUE(Push(r, 1.2, 11.2, 1.0f));
    r.Reset();
    EXPECT_EQ(r.count(), 0);
    EXPECT_EQ(r.Resample(11.2), nullptr);
    // An earlier time is accepted after a reset, and the offset is reseeded from it (50 - 0.5).
    ASSERT_TRUE(Push(r, 0.5, 50.0, 4.0f));
    EXPECT_DOUBLE_EQ(r.CurrentDelay(), 0.05);
    EXPECT_NE(r.Resample(50.0), nullptr);
    EXPECT_EQ(r.Resample(50.0 + 0.5 + 1.0 / 1024), nullptr);
}

// ---- interpolation ----
// Two samples a (t = 1, value 1) and b (t = 1.0625, value 3), offset 10, delay 0.0625 x 1.25 = 0.078125.
// now = 10 + 0.078125 + 1 + u x 0.0625 targets the factor u.
constexpr double kA = 1.0, kB = 1.0625, kDelay = 0.078125;
double NowFor(double u) { return 10.0 + kDelay + kA + u * (kB - kA); }

void PushPair(NativeFrameResampler& r, Parts pa, Parts pb, Quaternion ra = Quaternion::identity(),
              Quaternion rb = Quaternion::identity()) {
    Stage(r, 1.0f, pa, ra);
    ASSERT_TRUE(r.Commit(kA, 10.0 + kA));
    Stage(r, 3.0f, pb, rb);
    ASSERT_TRUE(r.Commit(kB, 10.0 + kB));
    ASSERT_DOUBLE_EQ(r.CurrentDelay(), kDelay);
}

struct HandCase {
    bool aTracked, bTracked;
    double u;
    bool expectTracked;
    float expectValue;  // when tracked
};

class ResamplerHand : public ::testing::TestWithParam<HandCase> {};

TEST_P(ResamplerHand, NearerSampleDecides) {
    const HandCase& c = GetParam();
    NativeFrameResampler r = MakeResampler();
    Parts pa, pb;
    pa.left = c.aTracked;
    pb.left = c.bTracked;
    PushPair(r, pa, pb);
    const Sample* s = r.Resample(NowFor(c.u));
    ASSERT_NE(s, nullptr);
    EXPECT_DOUBLE_EQ(s->Time, kA + c.u * (kB - kA));
    EXPECT_EQ(s->LeftTracked, c.expectTracked);
    if (c.expectTracked) {
        EXPECT_TRUE(AllEqual(s->LeftHand, c.expectValue)) << s->LeftHand[0];
    }
    // The right hand is tracked in both and blended: 1 + 2u.
    EXPECT_TRUE(s->RightTracked);
    EXPECT_TRUE(AllEqual(s->RightHand, static_cast<float>(1.0 + 2.0 * c.u)));
}

INSTANTIATE_TEST_SUITE_P(TrackedPairs, ResamplerHand,
                         ::testing::Values(HandCase{true, true, 0.25, true, 1.5f},
                                           HandCase{true, true, 0.75, true, 2.5f},
                                           HandCase{true, false, 0.25, true, 1.0f},   // a's, not blended
                                           HandCase{true, false, 0.75, false, 0.0f},  // nearer b: untracked
                                           HandCase{false, true, 0.25, false, 0.0f},
                                           HandCase{false, true, 0.75, true, 3.0f},
                                           HandCase{false, false, 0.25, false, 0.0f},
                                           HandCase{false, false, 0.75, false, 0.0f}));

TEST(NativeFrameResampler, PoseFacePointsAndAspect) {
    NativeFrameResampler r = MakeResampler();
    PushPair(r, Parts{}, Parts{});
    const Sample* s = r.Resample(NowFor(0.25));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->PoseTracked && s->FaceArmTracked);
    EXPECT_TRUE(AllEqual(s->Pose, 1.5f) && AllEqual(s->PoseWorld, 1.5f) && AllEqual(s->FaceArm, 1.5f));
    EXPECT_EQ(s->YAspect, 3.0f);  // always the later sample's
}

TEST(NativeFrameResampler, WeightsOfDifferentSourcesSwitchAtHalf) {
    Parts rig, holistic;
    rig.faceRig = true;
    for (double u : {0.25, 0.49, 0.5, 0.75}) {
        NativeFrameResampler r = MakeResampler();
        PushPair(r, rig, holistic);
        const Sample* s = r.Resample(NowFor(u));
        ASSERT_NE(s, nullptr);
        const bool fromA = u < 0.5;
        EXPECT_TRUE(s->BlendTracked);
        EXPECT_EQ(s->BlendFromFaceRig, fromA) << u;
        EXPECT_TRUE(AllEqual(s->Blend, fromA ? 1.0f : 3.0f)) << u << " " << s->Blend[0];
    }
    // The same source on both sides is blended.
    NativeFrameResampler r = MakeResampler();
    PushPair(r, rig, rig);
    const Sample* s = r.Resample(NowFor(0.25));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->BlendFromFaceRig);
    EXPECT_TRUE(AllEqual(s->Blend, 1.5f));
}

TEST(NativeFrameResampler, RotationIsSlerped) {
    NativeFrameResampler r = MakeResampler();
    const float h = std::sqrt(0.5f);
    PushPair(r, Parts{}, Parts{}, Quaternion::identity(), Quaternion(0.0f, h, 0.0f, h));  // 0 and 90 deg about y
    const Sample* s = r.Resample(NowFor(0.5));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(s->FaceRotTracked);
    // 45 degrees about y: (0, sin 22.5, 0, cos 22.5).
    EXPECT_NEAR(s->FaceRotation.x, 0.0, 1e-6);
    EXPECT_NEAR(s->FaceRotation.y, 0.38268343, 1e-6);
    EXPECT_NEAR(s->FaceRotation.z, 0.0, 1e-6);
    EXPECT_NEAR(s->FaceRotation.w, 0.92387953, 1e-6);

    // Tracked only in the later sample: its rotation once it is the nearer one.
    NativeFrameResampler r2 = MakeResampler();
    Parts noRot;
    noRot.rot = false;
    PushPair(r2, noRot, Parts{}, Quaternion::identity(), Quaternion(0.0f, h, 0.0f, h));
    s = r2.Resample(NowFor(0.75));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->FaceRotTracked);
    EXPECT_FLOAT_EQ(s->FaceRotation.y, h);
}

TEST(NativeFrameResampler, TargetsOutsideTheStoredSpanCopyTheEnds) {
    NativeFrameResampler r = MakeResampler();
    PushPair(r, Parts{}, Parts{});
    const Sample* s = r.Resample(NowFor(1.5));  // after the newest
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Time, kB);
    EXPECT_TRUE(AllEqual(s->Pose, 3.0f));
    s = r.Resample(NowFor(-0.5));  // before the oldest
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Time, kA);
    EXPECT_TRUE(AllEqual(s->Pose, 1.0f));
}

TEST(NativeFrameResampler, TargetOnAStoredSampleGivesThatSample) {
    NativeFrameResampler r = MakeResampler();
    ASSERT_TRUE(Push(r, 1.0, 11.0, 1.0f));
    ASSERT_TRUE(Push(r, 1.0625, 11.0625, 3.0f));
    ASSERT_TRUE(Push(r, 1.125, 11.125, 5.0f));
    ASSERT_DOUBLE_EQ(r.CurrentDelay(), kDelay);
    const Sample* s = r.Resample(10.0 + kDelay + 1.0625);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Time, 1.0625);
    EXPECT_TRUE(AllEqual(s->Pose, 3.0f) && AllEqual(s->LeftHand, 3.0f) && AllEqual(s->Blend, 3.0f));
}

TEST(NativeFrameResampler, NearlyCoincidentPairGivesTheLaterSample) {
    NativeFrameResampler r = MakeResampler();
    const double tiny = std::ldexp(1.0, -21);  // about 4.8e-7 s, under the 1e-6 s span
    ASSERT_TRUE(Push(r, 1.0, 11.0, 1.0f));
    ASSERT_TRUE(Push(r, 1.0 + tiny, 11.0 + tiny, 3.0f));
    ASSERT_TRUE(Push(r, 1.5, 11.5, 5.0f));  // delay now 0.12 (capped)
    const Sample* s = r.Resample(10.0 + 0.12 + 1.0 + tiny / 2);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(AllEqual(s->Pose, 3.0f)) << s->Pose[0];
    EXPECT_TRUE(AllEqual(s->Blend, 3.0f));
}

// ---- rejected samples ----

TEST(NativeFrameResampler, NonAdvancingSampleLeavesAFullRingIntact) {
    NativeFrameResampler r = MakeResampler();
    for (int i = 0; i < NativeFrameResampler::RingSize + 2; ++i)
        ASSERT_TRUE(Push(r, 1.0 + i * 0.0625, 11.0 + i * 0.0625, static_cast<float>(i)));
    ASSERT_EQ(r.count(), NativeFrameResampler::RingSize);
    const double delay = r.CurrentDelay();
    const double now = 11.0 + 9 * 0.0625 + 0.02;
    const Sample* before = r.Resample(now);
    ASSERT_NE(before, nullptr);
    const double beforeTime = before->Time;
    const float beforePose = before->Pose[0];

    // Same time as the newest, then an earlier one; both with a smaller transit that would lower the offset.
    EXPECT_FALSE(Push(r, 1.0 + 9 * 0.0625, 11.0, -100.0f));
    EXPECT_FALSE(Push(r, 1.0 + 8 * 0.0625, 11.0, -200.0f));
    EXPECT_FALSE(r.Commit(std::nan(""), 12.0));

    ASSERT_EQ(r.count(), NativeFrameResampler::RingSize);
    for (int i = 0; i < NativeFrameResampler::RingSize; ++i) {
        const Sample* s = r.stored(i);
        ASSERT_NE(s, nullptr);
        const int pushed = i + 2;  // the two first pushes were evicted
        EXPECT_EQ(s->Time, 1.0 + pushed * 0.0625) << i;
        EXPECT_TRUE(AllEqual(s->Pose, static_cast<float>(pushed))) << i;
        EXPECT_TRUE(AllEqual(s->Blend, static_cast<float>(pushed))) << i;
    }
    EXPECT_EQ(r.CurrentDelay(), delay);
    const Sample* after = r.Resample(now);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->Time, beforeTime);
    EXPECT_EQ(after->Pose[0], beforePose);

    // The next advancing sample replaces the oldest as usual.
    ASSERT_TRUE(Push(r, 1.0 + 10 * 0.0625, 11.0 + 10 * 0.0625, 10.0f));
    EXPECT_EQ(r.stored(0)->Time, 1.0 + 3 * 0.0625);
    EXPECT_TRUE(AllEqual(r.stored(7)->Pose, 10.0f));
    EXPECT_EQ(r.stored(8), nullptr);
}

}  // namespace
