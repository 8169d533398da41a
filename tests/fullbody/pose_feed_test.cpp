// The pose feed fed hand-built joint arrays: intake and drops, the push, identities across exits and a
// second person, the decided faults, the per-track stores under churn, the dead-band, the pelvis depth
// gain, the presets, the level calibration, the image query and the adaptive smoothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using engine::Vector3;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int kJoints = 555;
constexpr double kFrame = 1.0 / 30.0;

// The default is a 100 x 200 box centred on (320, 240), the middle of the 640 x 480 frame.
struct Box {
    float x1 = 270.0f, y1 = 140.0f, x2 = 370.0f, y2 = 340.0f;
};

// An upright person 2 m away in camera millimetres (y down): the SMPL-X block's hips, shoulders,
// forearms, hands, toes and head; every other joint at the pelvis.
class Pose {
public:
    // Three floats per joint. The loop puts each joint at the pelvis first, so the calls after it
    // only have to place the joints that differ.
    Pose() : v_(kJoints * 3) {
        for (int i = 0; i < kJoints; ++i) Set(i, {0.0f, 0.0f, 2000.0f});
        Set(180, {-100.0f, 0.0f, 2000.0f});
        Set(181, {100.0f, 0.0f, 2000.0f});
        Set(189, {-100.0f, 800.0f, 2000.0f});
        Set(190, {100.0f, 800.0f, 2000.0f});
        Set(194, {0.0f, -700.0f, 2000.0f});
        Set(195, {-200.0f, -500.0f, 2000.0f});
        Set(196, {200.0f, -500.0f, 2000.0f});
        for (int s = 0; s < 2; ++s) {
            // Index s = 0 is the left arm at negative x, s = 1 the right arm at positive x.
            const float side = s == 0 ? -1.0f : 1.0f;
            Set(197 + s, {250.0f * side, -250.0f, 2000.0f});  // elbow
            Set(199 + s, {250.0f * side, -50.0f, 2000.0f});   // wrist, forearm 200 (ratio 0.5)
        }
        Set(204, {-250.0f, 10.0f, 2000.0f});
        Set(205, {250.0f, 10.0f, 2000.0f});
        Set(217, {-220.0f, 0.0f, 2000.0f});
        Set(219, {280.0f, 0.0f, 2000.0f});
        Set(218, {-250.0f, 100.0f, 2000.0f});
        Set(220, {250.0f, 100.0f, 2000.0f});
    }
    // Takes camera millimetres with y down and does not check the index, so i must lie in 0 to
    // kJoints - 1.
    void Set(int i, Vector3 p) {
        v_[3 * i] = p.x;
        v_[3 * i + 1] = p.y;
        v_[3 * i + 2] = p.z;
    }
    Vector3 Get(int i) const { return {v_[3 * i], v_[3 * i + 1], v_[3 * i + 2]}; }
    // The span points into v_, so it is valid only while this Pose lives.
    std::span<const float> view() const { return v_; }

private:
    std::vector<float> v_;
};

// Drives the feed with poses whose source time the test chooses freely, while the engine clock
// keeps its own steady step. That separation lets a test repeat a source time or run it backwards.
// The controller has no avatar here and serves as the place where pushed joints are read.
class PoseFeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        controller = engine::GameObject::Create("TolvaneAvatarAMode")->AddComponent<AvatarControllerSmplx>();
        feed = engine::GameObject::Create("OrvatRoot")->AddComponent<LandmarkWebcamTestMulti>();
        world.Step(kFrame);  // Start: the feed collects the controller
    }

    // One pose at source time t (seconds); the engine clock moves on by one pose interval after it.
    void Feed(const Pose& pose, double t, Box box = {}, bool tracked = true, int jointCount = kJoints) {
        // The frame number rises on untracked poses as well, so it counts calls and not pushes.
        feed->FeedExternalPose(pose.view(), jointCount, tracked, box.x1, box.y1, box.x2, box.y2, 0.95f, 640, 480,
                               frame++, t);
        world.Step(kFrame);
    }
    // Joints and box are valid here; the tracked flag alone makes the cycle empty.
    void Untracked(double t) { Feed(Pose{}, t, {}, false); }
    // Reads the controller's side of the push: metres with y up, unlike the millimetres with y
    // down that Pose holds.
    Vector3 Pushed(int i) const { return controller->Joints[static_cast<std::size_t>(i)]; }

    engine::World world;
    AvatarControllerSmplx* controller = nullptr;
    LandmarkWebcamTestMulti* feed = nullptr;
    std::int64_t frame = 1;
};

void ExpectVec(Vector3 actual, Vector3 expected, float tol, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, tol) << what;
    EXPECT_NEAR(actual.y, expected.y, tol) << what;
    EXPECT_NEAR(actual.z, expected.z, tol) << what;
}

TEST_F(PoseFeedTest, PushGivesMetresWithYUpAndTheHalvedPelvisDepth) {
    Pose pose;
    pose.Set(0, {100.0f, 200.0f, 3000.0f});
    pose.Set(179, {40.0f, -60.0f, 2400.0f});
    Feed(pose, 5.0);
    // The first cycle of a track passes the joints through every filter unchanged.
    ExpectVec(Pushed(0), {0.1f, -0.2f, 3.0f}, 1e-6f, "joint 0");
    EXPECT_TRUE(controller->hasPelvisForPosition);
    // Camera millimetres (40, -60, 2400) become (0.04, 0.06, 2.4) metres with y up, and only the
    // depth is then halved to 1.2.
    ExpectVec(controller->pelvisForPosition, {0.04f, 0.06f, 1.2f}, 1e-6f, "pelvis, depth / 2");
    EXPECT_EQ(controller->PoseSerial(), 1u);
    EXPECT_EQ(controller->DiagnosticSourceFrame, 1);
    EXPECT_DOUBLE_EQ(controller->DiagnosticSourceTime, 5.0);
    EXPECT_EQ(controller->DiagnosticTrackId, 0);
    // The raw pelvis is the converted point (0.04, 0.06, 2.4) with its three signs turned and the
    // depth not halved.
    ExpectVec(feed->RawPrimaryPelv(), {-0.04f, -0.06f, -2.4f}, 1e-6f, "raw pelvis");
}

TEST_F(PoseFeedTest, DroppedPosesChangeNothing) {
    const Pose pose;
    // Each call breaks one condition alone: a width of 16, then a height of 16, then a disabled
    // feed. A check that looked at just one side of the frame would let one of the first two
    // through.
    feed->FeedExternalPose(pose.view(), kJoints, true, 270, 140, 370, 340, 0.95f, 16, 480, 1, 0.0);
    feed->FeedExternalPose(pose.view(), kJoints, true, 270, 140, 370, 340, 0.95f, 640, 16, 1, 0.0);
    feed->SetEnabled(false);
    feed->FeedExternalPose(pose.view(), kJoints, true, 270, 140, 370, 340, 0.95f, 640, 480, 1, 0.0);
    feed->SetEnabled(true);
    EXPECT_EQ(controller->PoseSerial(), 0u);
    // No id was used up either, so the drop happens before the tracker sees a person.
    EXPECT_EQ(feed->tracker().nextTrackId(), 0);
    EXPECT_FALSE(feed->PrimaryValid());

    // A joint count beyond the array is cut to it; 220 joints or fewer make no person.
    feed->FeedExternalPose(pose.view().first(221 * 3), kJoints, true, 270, 140, 370, 340, 0.95f, 640, 480, 1, 0.0);
    EXPECT_EQ(feed->DetectedPersonCount(), 1);
    engine::Vector2 uv;
    // With 221 joints stored, 220 is the last valid index, although the caller claimed 555.
    EXPECT_TRUE(feed->TryGetPrimaryJointFrameUV(220, uv));
    EXPECT_FALSE(feed->TryGetPrimaryJointFrameUV(221, uv));
    // The array is full length here, so it is the stated count of 220 that leaves the cycle
    // without a person.
    feed->FeedExternalPose(pose.view(), 220, true, 270, 140, 370, 340, 0.95f, 640, 480, 2, 0.1);
    EXPECT_EQ(feed->DetectedPersonCount(), 0);
}

// Measured on a controller that drives a puppet: its depth baseline, taken after 1 s of stable depth,
// is dropped by the resync and taken again only after another second.
TEST(PoseFeedResyncTest, TheFirstPoseAfterAnEmptyCycleRestartsTheDepthWindow) {
    engine::World world;
    // The bare controller of the fixture above is not enough here: the depth baseline needs one
    // instantiated with the avatar, so this test builds its own world.
    const auto prefab = engine::AvatarPrefab::Default();
    if (prefab == nullptr) GTEST_SKIP() << "default avatar not found";
    auto* controller = prefab->Instantiate("TolvaneAvatarAMode", nullptr)->AddComponent<AvatarControllerSmplx>();
    auto* feed = engine::GameObject::Create("OrvatRoot")->AddComponent<LandmarkWebcamTestMulti>();
    world.Step(kFrame);
    const Pose pose;
    std::int64_t frame = 1;
    double t = 0.0;
    auto feedOne = [&](bool tracked) {
        // The temporary Pose lives until the end of this full expression, so its span is valid
        // during the call. Storing the span in a variable first would leave it dangling.
        feed->FeedExternalPose(tracked ? pose.view() : Pose{}.view(), kJoints, tracked, 270, 140, 370, 340, 0.95f,
                               640, 480, frame++, t);
        t += kFrame;
        world.Step(kFrame);
    };
    // 40 poses cover 1.33 s, past the one second needed. Without a baseline taken first, the later
    // check that it is gone would prove nothing.
    for (int i = 0; i < 40; ++i) feedOne(true);
    ASSERT_TRUE(controller->DepthBaselineReady()) << "40 poses at one depth";
    feedOne(false);
    feedOne(false);
    EXPECT_TRUE(controller->DepthBaselineReady()) << "no pose: nothing resynced yet";
    feedOne(true);
    EXPECT_FALSE(controller->DepthBaselineReady()) << "the returning person's first pose";
    // With the returning pose this makes 26 poses, about 0.83 s, still short of a second. The ten
    // after it bring the window to about 1.2 s; a resync on each pose would keep the baseline from
    // ever being ready.
    for (int i = 0; i < 25; ++i) feedOne(true);
    EXPECT_FALSE(controller->DepthBaselineReady()) << "resynced once: the window runs from that pose";
    for (int i = 0; i < 10; ++i) feedOne(true);
    EXPECT_TRUE(controller->DepthBaselineReady());
}

TEST_F(PoseFeedTest, ExitsOfAFifthOfASecondKeepTheIdAndOfHalfASecondDoNot) {
    const Pose pose;
    double t = 0.0;
    const auto away = [&](double seconds) {
        // Rounding keeps a product just under a whole number from losing a cycle: 0.2 s gives 6
        // and 0.5 s gives 15. Time moves on before each call, so no two poses share a source time.
        for (int k = 0; k < static_cast<int>(std::lround(seconds * 30.0)); ++k) Untracked(t += kFrame);
        Feed(pose, t += kFrame);
        return controller->DiagnosticTrackId;
    };
    Feed(pose, t);
    // The box returns to the same place both times, so only the number of missed cycles decides: a
    // track survives 8, which lies between 6 and 15.
    EXPECT_EQ(away(0.2), 0) << "6 missed cycles";
    EXPECT_EQ(away(0.5), 1) << "15 missed cycles: the track was dropped";
    EXPECT_EQ(feed->storeSizes().filters, 1) << "the dropped track's state went with it";
}

TEST_F(PoseFeedTest, SecondPersonTakesAFreshIdAndTheFirstGetsItsOwnBack) {
    const Pose pose;
    // The centres are (320, 240) and (530, 220), about 211 px apart, too far for the second box to
    // continue the first track.
    const Box first, second{500.0f, 160.0f, 560.0f, 280.0f};  // aside and farther back: smaller
    double t = 0.0;
    for (int k = 0; k < 3; ++k) Feed(pose, t += kFrame, first);
    // Eight cycles are the most the first track can miss and still be there for the pose after the
    // loop.
    for (int k = 0; k < 8; ++k) {
        Feed(pose, t += kFrame, second);
        EXPECT_EQ(controller->DiagnosticTrackId, 1) << "the other person is processed";
        EXPECT_TRUE(feed->PrimaryPresent()) << "while the lock waits for the first";
        EXPECT_EQ(feed->tracker().primaryTrackId(), 0);
    }
    Feed(pose, t += kFrame, first);
    EXPECT_EQ(controller->DiagnosticTrackId, 0);
    // Ids 0 and 1 were the only ones handed out, so neither the change of person nor the return
    // cost another.
    EXPECT_EQ(feed->tracker().nextTrackId(), 2);
}

TEST_F(PoseFeedTest, FaultyResultsAsDecided) {
    engine::LogCapture log;
    const Pose pose;
    double t = 0.0;
    Feed(pose, t += kFrame);
    // A box that cannot match continues the track: same id, no fresh filters.
    for (const Box bad : {Box{320, 240, 320, 240}, Box{kNaN, 140, 370, 340}}) {
        Feed(pose, t += kFrame, bad);
        EXPECT_EQ(controller->DiagnosticTrackId, 0);
    }
    EXPECT_EQ(feed->tracker().nextTrackId(), 1);

    // A non-finite joint: an untracked cycle, counted, logged once.
    Pose broken;
    // One bad coordinate in one joint is enough; the box, the other two coordinates and the
    // remaining joints are valid.
    broken.Set(300, {kNaN, 0.0f, 2000.0f});
    const std::uint64_t serial = controller->PoseSerial();
    Feed(broken, t += kFrame);
    // A second broken pose separates the counter, which rises each time, from the log line, which
    // is written once.
    Feed(broken, t += kFrame);
    EXPECT_EQ(controller->PoseSerial(), serial);
    EXPECT_EQ(feed->DetectedPersonCount(), 0);
    EXPECT_EQ(feed->nonFinitePoses(), 2);
    int lines = 0;
    for (const engine::LogEntry& e : log.entries())
        lines += e.message == "[ORVAT] pose with a non-finite joint handled as untracked";
    EXPECT_EQ(lines, 1);
    Feed(pose, t += kFrame);
    // A NaN that had entered a filter's state would keep coming out of it, so one good pose
    // afterwards shows that the broken ones never reached the filters.
    for (int i = 0; i < kJoints; ++i) ASSERT_TRUE(Pushed(i).isFinite()) << i;

    // The right wrist on its elbow after the warm-up: the guard holds that side.
    for (int k = 0; k < 8; ++k) Feed(pose, t += kFrame);
    Pose collapsed;
    // The right wrist moves onto the right elbow, which takes the forearm from 200 mm to 0 and its
    // ratio to the 400 mm shoulders from 0.5 to 0.
    collapsed.Set(200, collapsed.Get(198));
    Feed(collapsed, t += kFrame);
    EXPECT_TRUE(feed->primaryRightForearmGuardHolding());
    EXPECT_FALSE(feed->primaryLeftForearmGuardHolding());
    // The pushed joints have y up, so a wrist below its elbow gives a negative difference.
    EXPECT_NEAR(Pushed(200).y - Pushed(198).y, -0.2f, 1e-3f) << "the held wrist still hangs 200 mm below the elbow";
    Untracked(t += kFrame);
    EXPECT_FALSE(feed->primaryRightForearmGuardHolding()) << "cleared by an empty cycle";
}

TEST_F(PoseFeedTest, StoresNeverHoldMoreThanTheLiveTracks) {
    // 100 000 results: a person that flickers in and out, now and then gone long enough to lose its
    // track or back somewhere else, and a box that cannot match on every 50th result.
    const Pose pose;
    // The fixed seed makes the run repeat exactly, so a failure at a given result number can be
    // reproduced.
    std::uint32_t seed = 12345;
    const auto next = [&seed](std::uint32_t n) {
        // Unsigned arithmetic wraps by definition, which this generator relies on. Its low bits
        // repeat after very few steps, so the next line drops eight of them before taking the
        // remainder.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    double t = 0.0;
    int maxLive = 0;
    for (int r = 0; r < 100000; ++r) {
        t += kFrame;
        const bool present = next(4) != 0;
        Box box;
        // The shift is 0, 150 or 300 px, which puts the centre at x = 320, 470 or 620.
        const float shift = static_cast<float>(next(3)) * 150.0f;
        box.x1 += shift;
        box.x2 += shift;
        // This comes after the shift and replaces the whole box, so results 49, 99 and so on carry
        // one of zero size.
        if (r % 50 == 49) box = {320, 240, 320, 240};
        // 221 is the smallest joint count that makes a person, which keeps this long run cheap.
        // The world is not stepped, so only source time moves.
        feed->FeedExternalPose(pose.view(), 221, present, box.x1, box.y1, box.x2, box.y2, 0.9f, 640, 480, r, t);
        const int live = static_cast<int>(feed->tracker().liveTracks().size());
        const LandmarkWebcamTestMulti::StoreSizes s = feed->storeSizes();
        maxLive = std::max(maxLive, live);
        // Each cycle brings at most one person, so no two tracks were last seen in the same cycle.
        // With 0 to 8 missed cycles allowed, that leaves at most nine.
        ASSERT_LE(live, 9);
        for (int size : {s.filters, s.deadbandHolds, s.sourceTimes, s.pelvis, s.rightGuards, s.leftGuards, s.colors})
            ASSERT_LE(size, live) << "result " << r;
    }
    // Without this the size checks could pass on a run that hardly ever dropped a track.
    EXPECT_GT(feed->tracker().nextTrackId(), 1000) << "the run did make and drop many tracks";
    EXPECT_GE(maxLive, 3);
}

TEST_F(PoseFeedTest, DeadbandHoldsSmallMovesTrailsLargeOnesAndResets) {
    // A cut-off this high makes the One Euro step pass its input: the dead-band shows alone.
    for (auto& p : feed->bodyOneEuroPresets) p.minCutoff = 1e9f;
    Pose pose;
    // Changes the shared pose and returns a copy of it; x is in millimetres, while the checks
    // below are in metres.
    const auto at = [&pose](float x) {
        pose.Set(0, {x, 0.0f, 2000.0f});
        return pose;
    };
    Feed(at(0.0f), 1.0);
    Feed(at(1.5f), 1.1);
    EXPECT_NEAR(Pushed(0).x, 0.0f, 1e-7f) << "within 2 mm: held";
    // The held value stays 2 mm behind the input: 5 - 2 = 3 mm.
    Feed(at(5.0f), 1.2);
    EXPECT_NEAR(Pushed(0).x, 0.003f, 1e-6f) << "5 mm away: trails by 2 mm";
    // Without the reset the value would trail to 6.5 - 2 = 4.5 mm.
    Feed(at(6.5f), 0.5);
    EXPECT_NEAR(Pushed(0).x, 0.0065f, 1e-6f) << "source time went backwards: reset to the pose";
    // 8.0 is 1.5 mm from the new hold at 6.5 and stays held. Had the hold still been at 3 mm, the
    // output would have moved to 6 mm.
    Feed(at(8.0f), 0.6);
    EXPECT_NEAR(Pushed(0).x, 0.0065f, 1e-6f);
}

TEST_F(PoseFeedTest, PelvisDepthGainFollowsTheSourceInterval) {
    // Steady-state gains worked out by hand for q = 0.001 and r = 3 x the sensitivity table entry:
    // P = (q + sqrt(q^2 + 4 q r)) / 2, K = P / (P + r).
    const struct {
        // For r = 0.0135, P = (0.001 + sqrt(0.000001 + 0.000054)) / 2 = 0.004208, and K = 0.004208
        // / 0.017708 = 0.2376.
        float r, k;
    } rows[] = {{0.36f, 0.051334f}, {0.12f, 0.087216f}, {0.0405f, 0.145273f}, {0.0135f, 0.237637f}};
    for (const auto& row : rows) {
        const Tolvane::KalmanFilter kalman(0.001f, row.r);
        Tolvane::KalmanFilter::Measurement<Vector3> m;
        m.z = {1.0f, 0.0f, 0.0f};
        // The elapsed time equals the reference interval, so the plain steady-state gain applies.
        // The estimate starts at 0 and the measurement is 1, so the new estimate equals the gain.
        LandmarkWebcamTestMulti::UpdateKalmanBySourceTime(kalman, m, 0.12f, 0.12f);
        EXPECT_NEAR(m.K, row.k, 1e-5f) << row.r;
        EXPECT_NEAR(m.x.x, row.k, 1e-5f);
        // A fresh measurement state, so the double interval starts from 0 again and not from the
        // last estimate.
        m = {};
        m.z = {1.0f, 0.0f, 0.0f};
        LandmarkWebcamTestMulti::UpdateKalmanBySourceTime(kalman, m, 0.24f, 0.12f);
        // Two steps of gain k leave (1 - k) squared of the error. For k = 0.237637 that is 0.5812,
        // so the combined gain is 0.4188.
        EXPECT_NEAR(m.K, 1.0f - (1.0f - row.k) * (1.0f - row.k), 1e-5f) << "two intervals at once";
        // No elapsed time must give a gain of exactly 0, hence the comparison without a tolerance.
        LandmarkWebcamTestMulti::UpdateKalmanBySourceTime(kalman, m, 0.0f, 0.12f);
        EXPECT_EQ(m.K, 0.0f);
    }

    // Through the feed, no manager: sensitivity 5 (r 0.0135); depth out = filtered depth / 2.
    Pose pose;
    pose.Set(179, {0.0f, 0.0f, 2000.0f});
    // The first pose sets the filter to 2 m. The next comes 0.12 s later, one reference interval,
    // and moves it 0.237637 of the way to 3 m.
    Feed(pose, 1.0);
    pose.Set(179, {0.0f, 0.0f, 3000.0f});
    Feed(pose, 1.12);
    EXPECT_NEAR(controller->pelvisForPosition.z, (2.0f + 0.237637f) / 2.0f, 1e-5f);
    pose.Set(179, {0.0f, 0.0f, 4000.0f});
    // The jump to 4 m would show clearly in the output if a repeated source time had any gain.
    Feed(pose, 1.12);
    EXPECT_NEAR(controller->pelvisForPosition.z, (2.0f + 0.237637f) / 2.0f, 1e-5f) << "same source time: gain 0";
}

TEST_F(PoseFeedTest, PresetRowsBySensitivity) {
    // 0 and 7 lie outside the sensitivities 1 to 5 and still get a row; 7 reads the same beta, 55,
    // as 5 does further down.
    EXPECT_FLOAT_EQ(feed->BodyOneEuroPresetFor(0).beta, 4.5f);
    EXPECT_FLOAT_EQ(feed->BodyOneEuroPresetFor(7).beta, 55.0f);
    EXPECT_FLOAT_EQ(feed->BodyOneEuroPresetFor(3).beta, 18.0f);
    // Row index is sensitivity minus one. The 99 would come back if the zero cut-off did not rule
    // out the whole row.
    feed->bodyOneEuroPresets[2] = {0.0f, 99.0f};
    EXPECT_FLOAT_EQ(feed->BodyOneEuroPresetFor(3).beta, 18.0f) << "minCutoff 0 reads the default row";
    feed->bodyOneEuroPresets[1] = {0.5f, 7.0f};
    EXPECT_FLOAT_EQ(feed->BodyOneEuroPresetFor(2).beta, 7.0f);
    // Three rows serve sensitivities 1 to 3, so 5 asks for index 4, past the end.
    feed->bodyOneEuroPresets.resize(3);
    EXPECT_FLOAT_EQ(feed->BodyOneEuroPresetFor(5).beta, 55.0f) << "a missing row reads the default";
    EXPECT_EQ(feed->CurrentBodySensitivity(), 5) << "no manager";
}

TEST_F(PoseFeedTest, LevelCalibrationMeasuresTheTiltAndLevelsTheToes) {
    // Toes 300 mm below the head and 100 mm farther from the camera.
    Pose pose;
    pose.Set(194, {0.0f, -700.0f, 2000.0f});
    pose.Set(189, {-100.0f, -400.0f, 2100.0f});
    pose.Set(190, {100.0f, -400.0f, 2100.0f});
    Feed(pose, 0.0);
    // The request measures nothing by itself; the next pose does. The result then stays pending
    // until ApplyPendingCalibration is called.
    feed->RequestCalibrationReanchor();
    Feed(pose, 0.1);
    float level = 0.0f;
    ASSERT_TRUE(feed->pendingLevel(level));
    EXPECT_NEAR(level, -18.4349f, 1e-3f) << "-atan2(100, 300)";
    EXPECT_FLOAT_EQ(feed->LevelCorrectionDeg(), 0.0f) << "nothing applied without the manager";

    const int version = feed->ReanchorVersion();
    // Set by hand so that the reset to false can be seen at the end.
    controller->HasPose = true;
    feed->ApplyPendingCalibration();
    EXPECT_NEAR(feed->LevelCorrectionDeg(), -18.4349f, 1e-3f);
    Feed(pose, 0.2);
    EXPECT_NEAR(Pushed(189).z - Pushed(194).z, 0.0f, 1e-5f) << "the toes level with the head";
    // Levelling is a rotation, so the distance from head to toes is kept: sqrt(0.3 x 0.3 + 0.1 x
    // 0.1) = 0.316 m, now wholly vertical.
    EXPECT_NEAR(Pushed(189).y - Pushed(194).y, -std::sqrt(0.3f * 0.3f + 0.1f * 0.1f), 1e-5f);
    Feed(pose, 0.3);
    // Two poses have passed since the calibration was applied, yet the version rose by one: a
    // re-anchor counts once, not per pose.
    EXPECT_EQ(feed->ReanchorVersion(), version + 1);
    EXPECT_FALSE(controller->HasPose) << "the controller's calibration was reset";

    // Written straight into the field, because a measured tilt this small would be hard to produce
    // with a pose.
    feed->levelCorrectionDeg = 0.00005f;
    pose.Set(0, {0.0f, 1000.0f, 2000.0f});
    Feed(pose, 0.0);  // backwards: a reset, so the joint passes through
    ExpectVec(Pushed(0), {0.0f, -1.0f, 2.0f}, 1e-6f, "a tiny correction rotates nothing");
}

TEST_F(PoseFeedTest, ImageQueryUsesTheFiftyFiveDegreeCamera) {
    engine::Vector2 uv;
    EXPECT_FALSE(feed->TryGetPrimaryJointFrameUV(0, uv));
    // f = 640 / (2 tan 27.5 deg) = 640 / 1.041134 = 614.7143
    EXPECT_NEAR(LandmarkWebcamTestMulti::IntrinsicMatrix(640, 480, 55.0f)(0, 0), 614.7143f, 1e-3f);
    Pose pose;
    // 100 mm at 1 m is x / z = 0.1, so u = (61.47 + 320) / 640 = 0.596. Joint 1 lies on the camera
    // axis and lands in the middle at any depth.
    pose.Set(0, {100.0f, 50.0f, 1000.0f});
    pose.Set(1, {0.0f, 0.0f, 3000.0f});
    // The depth is in millimetres: almost zero but positive, so a test for z <= 0 alone would let
    // this joint through to the division.
    pose.Set(2, {10.0f, 10.0f, 0.0005f});
    Feed(pose, 0.0);
    ASSERT_TRUE(feed->TryGetPrimaryJointFrameUV(0, uv));
    EXPECT_NEAR(uv.x, (614.7143f * 0.1f + 320.0f) / 640.0f, 1e-5f);
    EXPECT_NEAR(uv.y, (614.7143f * 0.05f + 240.0f) / 480.0f, 1e-5f);
    ASSERT_TRUE(feed->TryGetPrimaryJointFrameUV(1, uv));
    EXPECT_FLOAT_EQ(uv.x, 0.5f);
    EXPECT_FLOAT_EQ(uv.y, 0.5f);
    EXPECT_FALSE(feed->TryGetPrimaryJointFrameUV(2, uv)) << "on the camera plane";
    EXPECT_FALSE(feed->TryGetPrimaryJointFrameUV(kJoints, uv));
}

TEST_F(PoseFeedTest, HandAxisRateOverTheLastSixTenthsOfASecond) {
    Pose pose;
    EXPECT_FLOAT_EQ(feed->SmplxHandAxisRate(true), 0.0f);
    // Called directly because the fixture's Feed would also step the engine by 1/30 s, and this
    // test needs exact gaps.
    feed->FeedExternalPose(pose.view(), kJoints, true, 270, 140, 370, 340, 0.95f, 640, 480, 1, 0.0);
    EXPECT_FLOAT_EQ(feed->SmplxHandAxisRate(true), 0.0f) << "one axis is no rate";
    world.Step(0.5);
    // The axis runs from the wrist, joint 199, to joint 218. It pointed down, (0, 150, 0), and now
    // points sideways; 90 degrees in 0.5 s is 180 degrees a second.
    pose.Set(218, pose.Get(199) + Vector3(150.0f, 0.0f, 0.0f));  // the left hand axis turned by 90 degrees
    feed->FeedExternalPose(pose.view(), kJoints, true, 270, 140, 370, 340, 0.95f, 640, 480, 2, 0.5);
    EXPECT_NEAR(feed->SmplxHandAxisRate(true), 180.0f, 0.01f);
    EXPECT_FLOAT_EQ(feed->SmplxHandAxisRate(false), 0.0f) << "the right hand did not turn";
    // Both earlier axes are now older than 0.6 s. Had the first one been kept, its 90 degrees
    // would still show as a rate above 0.
    world.Step(0.7);
    feed->FeedExternalPose(pose.view(), kJoints, true, 270, 140, 370, 340, 0.95f, 640, 480, 3, 1.2);
    EXPECT_FLOAT_EQ(feed->SmplxHandAxisRate(true), 0.0f) << "the history aged out";
}

// With the companion manager: enhanced mode gates the intake, its sensitivity picks the filters, and
// the blender gets the pose interval as its smoothing times.
class PoseFeedWithManagerTest : public PoseFeedTest {
protected:
    void SetUp() override {
        // The base builds the controller and the feed and steps the world first, so the manager
        // joins a feed that is already running.
        PoseFeedTest::SetUp();
        engine::GameObject* hub = engine::GameObject::Create("OrvatManager");
        blender = hub->AddComponent<MoCapAnimBlender>();
        manager = hub->AddComponent<TolvaneManager>();
        // The link is set before the step below, so the manager has its blender when it first
        // runs.
        manager->mcab = blender;
        world.Step(kFrame);
    }
    MoCapAnimBlender* blender = nullptr;
    TolvaneManager* manager = nullptr;
};

TEST_F(PoseFeedWithManagerTest, EnhancedModeSensitivityAndSmoothingTimes) {
    Pose pose;
    manager->enhancedmode = 0;
    Feed(pose, 0.0);
    EXPECT_EQ(controller->PoseSerial(), 0u) << "not in enhanced mode: dropped";
    manager->enhancedmode = 1;

    manager->ipSettings.sensitivity = 1;  // r = 3 x 0.12: K 0.051334
    pose.Set(179, {0.0f, 0.0f, 2000.0f});
    // The pose fed at time 0 was dropped, so this is the first of its track and sets the pelvis
    // filter to 2 m.
    Feed(pose, 1.0);
    pose.Set(179, {0.0f, 0.0f, 3000.0f});
    Feed(pose, 1.12);
    EXPECT_NEAR(controller->pelvisForPosition.z, (2.0f + 0.051334f) / 2.0f, 1e-5f);

    for (int k = 0; k < 10; ++k) Feed(pose, 1.2 + k * kFrame);
    EXPECT_FLOAT_EQ(blender->smoothTime, 0.05f) << "0.8 / 30 s, raised to the minimum";
    EXPECT_FLOAT_EQ(blender->positionSmoothTime, 0.03f);

    // 0.2 differs from what the feed wrote before, so a write after the long gap would be noticed.
    blender->smoothTime = blender->positionSmoothTime = 0.2f;
    world.Step(1.5);
    Feed(pose, 3.0);
    EXPECT_FLOAT_EQ(blender->smoothTime, 0.2f) << "a gap over 1 s is ignored";
}

}  // namespace
}  // namespace Orvat
