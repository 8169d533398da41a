// The pose feed on the synthetic body model (full-body loop and camera, 640 x 480 at 30 results a
// second): the loop's two exits out of view, a second person in place of the performer, and the faults
// a body model can report, each handled as decided.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "platform/android/synthetic_body_fixture.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using android::BodyResultVariant;

// Ties a result index to seconds: index 900 is performer time 30.0 s, and one engine step covers
// one result.
constexpr double kRate = 30.0;

// SetUp joins the performer to the body fixture; Feed passes each result it fills to the real
// feed, and the tests read the outcome back from the controller. Derived fixtures change only
// Variant.
class PoseFeedSyntheticTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here leaves controller and feed null. Googletest does not run the test body
        // after a skip in SetUp, so nothing reads them.
        if (!performer.ok()) GTEST_SKIP() << "default avatar not found";
        performer.SetScript(android::SyntheticPerformer::Script::FullBody);
        performer.SetCamera(android::FullBodyCamera());
        fixture = std::make_unique<android::SyntheticBodyFixture>(performer);
        // The call is virtual, so a derived fixture schedules its faults by result index without a
        // SetUp of its own.
        fixture->schedule = [this](std::int64_t i) { return Variant(i); };
        controller = engine::GameObject::Create("TolvaneAvatarAMode")->AddComponent<AvatarControllerSmplx>();
        feed = engine::GameObject::Create("OrvatRoot")->AddComponent<LandmarkWebcamTestMulti>();
        world.Step(1.0 / kRate);
    }
    virtual BodyResultVariant Variant(std::int64_t) { return BodyResultVariant::None; }

    // Result `index` (performer time index / 30 s) through the feed; returns whether it was tracked.
    bool Feed(std::int64_t index) {
        android::BodyModelRequest request;
        request.captureTimeSeconds = static_cast<double>(index) / kRate;
        fixture->FillResult(request, *result);
        const auto& r = *result;
        // Untracked results are passed on too: the tracker ages its tracks by the empty cycles it
        // is given.
        feed->FeedExternalPose(r.joints3D, 555, r.personTracked, r.boxX1, r.boxY1, r.boxX2, r.boxY2,
                               r.detectorConf, request.frameWidth, request.frameHeight, index,
                               request.captureTimeSeconds);
        world.Step(1.0 / kRate);
        // This is the fixture's own flag, not what the feed made of the result.
        return r.personTracked;
    }
    // The track whose pose was pushed, which differs from the tracker's primary while the lock
    // waits for somebody else.
    int PrimaryId() const { return controller->DiagnosticTrackId; }

    engine::World world;
    android::SyntheticPerformer performer;
    std::unique_ptr<android::SyntheticBodyFixture> fixture;
    std::unique_ptr<android::BodyModelResult> result = std::make_unique<android::BodyModelResult>();
    AvatarControllerSmplx* controller = nullptr;
    LandmarkWebcamTestMulti* feed = nullptr;
};

TEST_F(PoseFeedSyntheticTest, HalfSecondExitGivesANewIdAndTheFifthOfASecondOneDoesNot) {
    // 29-30 s crossed arms, 30-30.5 out of view, back until 31.5, out again until 31.7, then back.
    int untracked = 0, beforeExit = -1, afterLongExit = -1;
    for (std::int64_t i = 29 * 30; i < 33 * 30; ++i) {
        untracked += !Feed(i);
        // Index 895 is 29.83 s, shortly before the exit at index 900. Index 940 below is 31.33 s,
        // between the return at 915 and the second exit at 945.
        if (i == 30 * 30 - 5) beforeExit = PrimaryId();
        if (i == 31 * 30 + 10) afterLongExit = PrimaryId();
    }
    // 0.5 s and 0.2 s at 30 results a second are 15 and 6; a lower bound leaves room for results
    // at the edges of the exits.
    EXPECT_GE(untracked, 15 + 6);
    EXPECT_NE(afterLongExit, beforeExit) << "15 results out of view: the track was dropped";
    EXPECT_EQ(PrimaryId(), afterLongExit) << "6 results out of view: the track coasted";
    EXPECT_EQ(feed->storeSizes().filters, 1);
}

class PoseFeedSecondPersonTest : public PoseFeedSyntheticTest {
protected:
    BodyResultVariant Variant(std::int64_t i) override {
        // Results 20 to 27 are eight, the most missed cycles a track survives. One more would cost
        // the performer its id.
        return i >= 20 && i < 28 ? BodyResultVariant::SecondPerson : BodyResultVariant::None;
    }
};

TEST_F(PoseFeedSecondPersonTest, TakesAFreshIdAndThePerformerGetsItsOwnBack) {
    for (std::int64_t i = 0; i < 20; ++i) ASSERT_TRUE(Feed(i));
    const int performerId = PrimaryId();
    for (std::int64_t i = 20; i < 28; ++i) {
        Feed(i);
        EXPECT_NE(PrimaryId(), performerId) << "the second person is processed, result " << i;
        EXPECT_EQ(feed->tracker().primaryTrackId(), performerId) << "the lock waits for the performer";
    }
    const int secondId = PrimaryId();
    Feed(28);
    EXPECT_EQ(PrimaryId(), performerId) << "back after 8 results";
    // The second person's id is still the last one handed out, so the performer's return started
    // no track.
    EXPECT_EQ(feed->tracker().nextTrackId(), secondId + 1);
}

class PoseFeedFaultTest : public PoseFeedSyntheticTest {
protected:
    BodyResultVariant Variant(std::int64_t i) override {
        switch (i) {
            case 20: return BodyResultVariant::ZeroSizeBox;
            case 21: return BodyResultVariant::NaNBox;
            case 22: return BodyResultVariant::NaNJoint;
            case 23: return BodyResultVariant::ShortShin;
            case 24: return BodyResultVariant::LegsSwapped;
            // Results 25 to 29 are free of faults, so the guard can be seen not holding before the
            // wrist fault begins at 30.
            default: return i >= 30 ? BodyResultVariant::WristOnElbow : BodyResultVariant::None;
        }
    }
};

TEST_F(PoseFeedFaultTest, EachFaultAsDecided) {
    engine::LogCapture log;
    for (std::int64_t i = 0; i < 20; ++i) ASSERT_TRUE(Feed(i));
    const int id = PrimaryId();
    const std::uint64_t serial = controller->PoseSerial();

    Feed(20);
    Feed(21);
    // Both box faults still push a pose, one serial step each.
    EXPECT_EQ(controller->PoseSerial(), serial + 2);
    EXPECT_EQ(PrimaryId(), id) << "a box that cannot match continues the track";
    Feed(22);
    EXPECT_EQ(controller->PoseSerial(), serial + 2) << "a NaN joint: untracked, nothing pushed";
    EXPECT_EQ(feed->nonFinitePoses(), 1);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "[ORVAT] pose with a non-finite joint handled as untracked"));
    Feed(23);
    Feed(24);
    EXPECT_EQ(PrimaryId(), id) << "leg faults are the controller's to catch; the track goes on";
    EXPECT_EQ(feed->tracker().nextTrackId(), id + 1);
    for (std::int64_t i = 25; i < 30; ++i) Feed(i);
    EXPECT_FALSE(feed->primaryLeftForearmGuardHolding());
    Feed(30);
    EXPECT_TRUE(feed->primaryLeftForearmGuardHolding()) << "the imaged left wrist on its elbow";
    EXPECT_FALSE(feed->primaryRightForearmGuardHolding());
    const ForearmGeometryGuardState* left = feed->guardState(id, true);
    ASSERT_NE(left, nullptr);
    // A wrist on its elbow gives a ratio near 0, so a baseline above 0.3 shows that the fault did
    // not replace what the earlier poses had taught the guard.
    EXPECT_GT(left->baselineForearmOverShoulders, 0.3f);
}

}  // namespace
}  // namespace Orvat
