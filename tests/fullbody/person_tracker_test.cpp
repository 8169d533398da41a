// The pose feed's tracking step and primary lock, fed person lists directly (the only place a cycle can
// hold several persons): id continuity inside the widening gate, velocity build-up, crossing persons,
// boxes that cannot match, and the sticky primary with its switch hold.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "fullbody/person_bbox.hpp"

namespace Orvat {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

PersonBbox Box(float cx, float cy, float w, float h) {
    PersonBbox p;
    p.cx = cx;
    p.cy = cy;
    p.w = w;
    p.h = h;
    p.conf = 0.95f;
    return p;
}

class PersonTrackerTest : public ::testing::Test {
protected:
    // One cycle: Assign and SelectPrimary over `persons`; returns the list as the tracker left it.
    std::vector<PersonBbox> Cycle(std::vector<PersonBbox> persons, float now = 0.0f) {
        tracker.Assign(persons, settings);
        tracker.SelectPrimary(persons, settings, now);
        return persons;
    }
    void Empty(int cycles) {
        for (int i = 0; i < cycles; ++i) Cycle({});
    }

    PersonTracker tracker;
    PersonTrackingSettings settings;
};

TEST_F(PersonTrackerTest, ReturnKeepsItsIdInsideTheGateWidenedPerMissedCycle) {
    // Box 100 x 100: r = 50 x (1 + 0.5 m) after m missed cycles; a track survives 8 of them.
    const struct {
        int missed;
        float offset;
        bool sameId;
    } cases[] = {{0, 49.0f, true},  {0, 51.0f, false}, {2, 99.0f, true},  {2, 101.0f, false},
                 {8, 249.0f, true}, {8, 251.0f, false}, {9, 0.0f, false}};
    for (const auto& c : cases) {
        tracker = PersonTracker{};
        const int id = Cycle({Box(300, 200, 100, 100)})[0].trackId;
        Empty(c.missed);
        const int back = Cycle({Box(300 + c.offset, 200, 100, 100)})[0].trackId;
        EXPECT_EQ(back == id, c.sameId) << "missed " << c.missed << " offset " << c.offset;
        if (!c.sameId) {
            EXPECT_EQ(back, id + 1) << "ids are fresh, never reused";
        }
    }
}

TEST_F(PersonTrackerTest, SteadyMoveBuildsVelocityByHalfSteps) {
    const float expected[] = {0.0f, 5.0f, 7.5f, 8.75f};
    for (int k = 0; k < 4; ++k) {
        const PersonBbox p = Cycle({Box(100 + 10.0f * k, 200, 100, 100)})[0];
        EXPECT_FLOAT_EQ(p.vx, expected[k]) << k;
        EXPECT_FLOAT_EQ(p.vy, 0.0f);
        EXPECT_EQ(p.trackId, 0);
    }
    settings.velSmoothing = 0.0f;
    EXPECT_FLOAT_EQ(Cycle({Box(140, 200, 100, 100)})[0].vx, 0.0f) << "no prediction, no velocity";
}

TEST_F(PersonTrackerTest, CrossingPersonsKeepTheirIdsByVelocityPrediction) {
    // A moves right and B left at 30 px per cycle and they pass at cycle 6.5; the boxes (r = 40) reach
    // across the other's last position, so only the predicted centres tell them apart.
    const auto run = [this](float smoothing) {
        tracker = PersonTracker{};
        settings.velSmoothing = smoothing;
        int idA = -1, idB = -1;
        bool kept = true;
        for (int t = 0; t <= 12; ++t) {
            const PersonBbox a = Box(10.0f + 30.0f * t, 240, 80, 80), b = Box(400.0f - 30.0f * t, 240, 80, 80);
            // The detector's order is not the identity order: alternate it.
            const std::vector<PersonBbox> out = Cycle(t % 2 == 0 ? std::vector{a, b} : std::vector{b, a});
            for (const PersonBbox& p : out) {
                const bool isA = (p.cx < 205.0f) == (t < 7);  // A is left of the crossing before it, right after
                int& id = isA ? idA : idB;
                if (t == 0) id = p.trackId;
                kept = kept && p.trackId == id;
            }
        }
        EXPECT_NE(idA, idB);
        return kept;
    };
    EXPECT_TRUE(run(0.5f));
    EXPECT_FALSE(run(0.0f)) << "without prediction the nearest last centre swaps them";
}

TEST_F(PersonTrackerTest, BoxThatCannotMatchContinuesTheFreshestTrack) {
    const PersonBbox bad[] = {Box(320, 240, 0, 0), Box(kNaN, 240, 100, 100), Box(320, 240, -10, 100),
                              Box(320, std::numeric_limits<float>::infinity(), 100, 100)};
    for (const PersonBbox& fault : bad) {
        tracker = PersonTracker{};
        // Two tracks seen together (a tie goes to the earlier), then only the second one (fewest missed).
        const std::vector<PersonBbox> both = Cycle({Box(100, 200, 100, 100), Box(500, 200, 120, 100)});
        const int first = both[0].trackId, second = both[1].trackId;
        PersonBbox p = Cycle({fault})[0];
        EXPECT_EQ(p.trackId, first);
        EXPECT_FLOAT_EQ(p.cx, 100.0f) << "keeps the track's box";
        EXPECT_FLOAT_EQ(p.w, 100.0f);
        Cycle({Box(505, 200, 120, 100)});
        p = Cycle({fault})[0];
        EXPECT_EQ(p.trackId, second);
        EXPECT_FLOAT_EQ(p.cx, 505.0f);
        EXPECT_EQ(tracker.nextTrackId(), 2) << "no track was started";
    }
    tracker = PersonTracker{};
    EXPECT_EQ(Cycle({bad[0]})[0].trackId, 0) << "with no live track it starts one";
    EXPECT_EQ(Cycle({bad[0]})[0].trackId, 0) << "and continues it";
}

TEST_F(PersonTrackerTest, DroppedTracksAreListedAndLoseTheirColourSlot) {
    Cycle({Box(100, 200, 100, 100), Box(500, 200, 100, 100)});
    EXPECT_EQ(tracker.ColorSlotOf(0), 0);
    EXPECT_EQ(tracker.ColorSlotOf(1), 1);
    for (int k = 0; k < 8; ++k) {
        Cycle({Box(100, 200, 100, 100)});
        EXPECT_TRUE(tracker.droppedIds().empty());
    }
    Cycle({Box(100, 200, 100, 100)});
    ASSERT_EQ(tracker.droppedIds().size(), 1u);
    EXPECT_EQ(tracker.droppedIds()[0], 1);
    EXPECT_EQ(tracker.ColorSlotOf(1), -1);
    EXPECT_EQ(tracker.colorSlotCount(), 1);
    EXPECT_EQ(Cycle({Box(100, 200, 100, 100), Box(900, 200, 100, 100)})[1].trackId, 2);
    EXPECT_EQ(tracker.ColorSlotOf(2), 2) << "slots keep counting in order of first sight";
}

TEST_F(PersonTrackerTest, LargerPersonTakesThePrimaryAfterTheHold) {
    // Areas 100 and exactly 1.3 x 100.
    const PersonBbox small = Box(100, 200, 10, 10), large = Box(400, 200, 10, 13), under = Box(400, 200, 10, 12.9f);
    EXPECT_EQ(Cycle({small, large}, 0.0f)[0].trackId, 0) << "the first person of the first cycle";
    EXPECT_EQ(tracker.primaryTrackId(), 0);
    Cycle({small, large}, 0.25f);
    EXPECT_EQ(tracker.switchCandidateTrackId(), 1);
    Cycle({small, large}, 1.0f);
    EXPECT_EQ(tracker.primaryTrackId(), 0) << "0.75 s is not yet the hold";
    const std::vector<PersonBbox> out = Cycle({small, large}, 1.25f);
    EXPECT_EQ(tracker.primaryTrackId(), 1);
    EXPECT_EQ(out[0].trackId, 1) << "moved to the front";
    EXPECT_EQ(out[1].trackId, 0);
    EXPECT_EQ(tracker.switchCandidateTrackId(), -1);

    // A candidate that drops under the ratio for one cycle starts its wait again.
    tracker = PersonTracker{};
    Cycle({small, large}, 0.0f);
    Cycle({small, large}, 0.25f);
    Cycle({small, under}, 0.5f);
    EXPECT_EQ(tracker.switchCandidateTrackId(), -1);
    Cycle({small, large}, 0.75f);
    Cycle({small, large}, 1.5f);
    EXPECT_EQ(tracker.primaryTrackId(), 0);
    Cycle({small, large}, 1.75f);
    EXPECT_EQ(tracker.primaryTrackId(), 1);
}

TEST_F(PersonTrackerTest, LockWaitsForACoastingPrimaryThenMoves) {
    Cycle({Box(100, 200, 100, 100)});
    for (int k = 1; k <= 8; ++k) {
        const std::vector<PersonBbox> out = Cycle({Box(600, 200, 100, 100)});
        EXPECT_EQ(out[0].trackId, 1) << "the other person is first in the list";
        EXPECT_EQ(tracker.primaryTrackId(), 0) << "while the primary coasts, cycle " << k;
        EXPECT_FALSE(tracker.primaryPresent());
    }
    Cycle({Box(600, 200, 100, 100)});
    EXPECT_EQ(tracker.primaryTrackId(), 1) << "its track dropped, the lock moves to the first person";
    EXPECT_TRUE(tracker.primaryPresent());

    Empty(9);
    EXPECT_EQ(tracker.primaryTrackId(), -1) << "an empty cycle after the track is gone releases it";

    settings.stickyPrimary = false;
    Cycle({Box(100, 200, 100, 100), Box(600, 200, 100, 100)});
    const std::vector<PersonBbox> out = Cycle({Box(600, 200, 100, 100), Box(100, 200, 100, 100)});
    EXPECT_EQ(tracker.primaryTrackId(), out[0].trackId) << "not sticky: the first person of every cycle";
}

}  // namespace
}  // namespace Orvat
