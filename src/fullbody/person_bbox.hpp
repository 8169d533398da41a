#pragma once
// Person boxes of the pose feed and the tracks that give them identities across cycles.
//
// PersonTracker keeps the live tracks (last box, centre velocity, consecutive missed cycles) and the
// primary lock. Each cycle the feed hands it the cycle's person list:
//   Assign          greedy nearest-centre matching, in list order, of each person against the
//                   not-yet-taken live tracks' predicted centres (velocity x min(missed + 1,
//                   maxPredictFrames)), inside r = max(w, h) / 2 x (1 + 0.5 x missed); ties keep the
//                   earlier track. A matched person takes the track's id and an updated velocity, an
//                   unmatched one a fresh id (ids are never reused). Tracks unmatched for more than
//                   trackCoastFrames cycles are dropped; their ids are listed in droppedIds() until the
//                   next Assign, so the owner can drop its per-track state with them.
//                   A person whose box has a non-finite corner or a side not above 0 (a box that cannot
//                   match anything) continues the untaken live track with the fewest missed cycles (the
//                   earlier on a tie) and keeps that track's box and velocity; with none it starts a track.
//   SelectPrimary   sticky lock on one track id; another person takes it over after its box stayed at
//                   least primarySwitchAreaRatio times the primary's area for primarySwitchHoldSeconds;
//                   the lock waits while the primary's track coasts and moves to the first person once
//                   it is dropped. The primary is moved to the front of the list.
// Colour slots (debug views) are kept for live ids only, numbered in order of first sight.
//
// Storage is reserved up front and reused; Assign allocates only when the live track count exceeds
// every earlier count. Main thread only.
#include <cstdint>
#include <span>
#include <vector>

namespace Orvat {

// One person of a cycle, in source-frame pixels.
struct PersonBbox {
    float cx = 0.0f, cy = 0.0f;  // box centre
    float w = 0.0f, h = 0.0f;    // box size
    float conf = 0.0f;           // detector confidence
    int trackId = -1;            // -1 until assigned
    int detectorColumn = -1;
    float vx = 0.0f, vy = 0.0f;  // centre velocity, pixels per cycle

    // A box that can take part in matching: finite, both sides above 0.
    bool HasUsableBox() const;
};

struct PersonTrackingSettings {
    int trackCoastFrames = 8;             // 0..30
    float velSmoothing = 0.5f;            // 0..1; 0 disables prediction
    int maxPredictFrames = 3;             // 1..8
    bool stickyPrimary = true;
    float primarySwitchAreaRatio = 1.3f;
    float primarySwitchHoldSeconds = 1.0f;
};

class PersonTracker {
public:
    PersonTracker();

    // Tracking step over `persons` (ids and velocities written in place).
    void Assign(std::vector<PersonBbox>& persons, const PersonTrackingSettings& settings);
    // Primary choice after Assign; `now` in unscaled seconds. May reorder `persons`.
    void SelectPrimary(std::vector<PersonBbox>& persons, const PersonTrackingSettings& settings, float now);

    // trackId >= 0 and a live track carries it.
    bool IsTrackAlive(int trackId) const;
    // Empties the live tracks (their ids go to droppedIds()); the id counter and the lock stay.
    void ClearTracks();

    std::span<const PersonBbox> liveTracks() const { return prevPersons_; }
    std::span<const int> trackMissed() const { return trackMissed_; }
    std::span<const int> droppedIds() const { return dropped_; }
    // Colour slot of a live id (order of first sight), else -1.
    int ColorSlotOf(int trackId) const;
    int colorSlotCount() const { return static_cast<int>(colorSlots_.size()); }

    int nextTrackId() const { return nextTrackId_; }
    int primaryTrackId() const { return primaryTrackId_; }
    int switchCandidateTrackId() const { return switchCandTrackId_; }
    bool primaryPresent() const { return primaryPresent_; }

private:
    struct ColorSlot {
        int trackId;
        int slot;
    };
    int BestTrackFor(const PersonBbox& p, int liveCount, const PersonTrackingSettings& settings, int& gap) const;
    int FewestMissedUntaken(int liveCount) const;
    void NoteColor(int trackId);
    void Drop(int trackId);

    std::vector<PersonBbox> prevPersons_, trackNext_;
    std::vector<int> trackMissed_, trackMissedNext_;
    std::vector<bool> trackTaken_;
    std::vector<int> dropped_;
    std::vector<ColorSlot> colorSlots_;
    int nextColorSlot_ = 0;
    int nextTrackId_ = 0;
    int primaryTrackId_ = -1;
    int switchCandTrackId_ = -1;
    float switchCandStartTime_ = 0.0f;
    bool primaryPresent_ = true;
};

}  // namespace Orvat
