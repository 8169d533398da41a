/*
 * Gives each cycle's person boxes lasting ids and picks one person as the primary. Assign matches
 * the incoming list against prevPersons_ and trackMissed_, two vectors that share one index per
 * track, then builds the next set in scratch vectors and swaps it in. SelectPrimary works on the
 * ids Assign wrote and asks the swapped-in set whether the primary's track still lives, so it has
 * to run after Assign on the same list. Every id that leaves goes through Drop, which also frees
 * its colour entry.
 */
#include "fullbody/person_bbox.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "platform/engine/mathf.hpp"

namespace Orvat {

namespace {

using engine::Mathf;

// Room for the usual cycle: a few persons, each with its coasting tracks.
constexpr std::size_t kReservedTracks = 64;
// Floor for the flag count; above it the vector grows to a power of two, so 17 tracks get 32
// flags.
constexpr std::size_t kMinTakenFlags = 16;

}  // namespace

bool PersonBbox::HasUsableBox() const {
    return std::isfinite(cx) && std::isfinite(cy) && std::isfinite(w) && std::isfinite(h) && w > 0.0f && h > 0.0f;
}

// trackTaken_ is sized, not just reserved, because its flags are read and written by index.
PersonTracker::PersonTracker() : trackTaken_(kMinTakenFlags, false) {
    prevPersons_.reserve(kReservedTracks);
    trackNext_.reserve(kReservedTracks);
    trackMissed_.reserve(kReservedTracks);
    trackMissedNext_.reserve(kReservedTracks);
    dropped_.reserve(kReservedTracks);
    colorSlots_.reserve(kReservedTracks);
}

// Expects a usable box, since the gate comes from its sides. gap is written only on a match, so
// the caller must give it a starting value.
int PersonTracker::BestTrackFor(const PersonBbox& p, int liveCount, const PersonTrackingSettings& settings,
                                int& gap) const {
    float best = Mathf::Infinity;
    int match = -1;
    const float halfSide = Mathf::Max(p.w, p.h) * 0.5f;
    for (int i = 0; i < liveCount; ++i) {
        if (trackTaken_[static_cast<std::size_t>(i)]) continue;
        const PersonBbox& t = prevPersons_[static_cast<std::size_t>(i)];
        const int missed = trackMissed_[static_cast<std::size_t>(i)];
        float px = t.cx, py = t.cy;
        if (settings.velSmoothing > 0.0f) {
            // The track's box is missed + 1 cycles old, and velocity is per cycle. With
            // maxPredictFrames 3, a track with 4 misses is moved 3 steps, not 5, which limits how
            // far an old velocity can carry it.
            const float k = static_cast<float>(Mathf::Min(missed + 1, settings.maxPredictFrames));
            px = t.cx + t.vx * k;
            py = t.cy + t.vy * k;
        }
        const float dx = p.cx - px, dy = p.cy - py;
        const float d2 = dx * dx + dy * dy;
        // The gate widens by half per missed cycle: a coasting track's true position is less certain.
        const float r = halfSide * (1.0f + 0.5f * static_cast<float>(missed));
        // A 100 x 200 box has a half side of 100; against a track with 2 misses r is 200, so the
        // centres must be less than 200 pixels apart. A track with a non-finite centre gives a NaN
        // or infinite distance and fails here.
        if (d2 < best && d2 < r * r) {
            best = d2;
            match = i;
            // Unlike the prediction step, the gap is not capped: the velocity update needs the
            // real number of cycles between the two boxes.
            gap = Mathf::Max(missed + 1, 1);
        }
    }
    return match;
}

int PersonTracker::FewestMissedUntaken(int liveCount) const {
    int found = -1;
    for (int i = 0; i < liveCount; ++i) {
        if (trackTaken_[static_cast<std::size_t>(i)]) continue;
        if (found < 0 || trackMissed_[static_cast<std::size_t>(i)] < trackMissed_[static_cast<std::size_t>(found)])
            found = i;
    }
    return found;
}

// Does nothing for an id that already has a slot. Slot numbers keep counting up after drops, so a
// slot can be larger than colorSlotCount().
void PersonTracker::NoteColor(int trackId) {
    if (ColorSlotOf(trackId) >= 0) return;
    colorSlots_.push_back({trackId, nextColorSlot_++});
}

int PersonTracker::ColorSlotOf(int trackId) const {
    for (const ColorSlot& c : colorSlots_)
        if (c.trackId == trackId) return c.slot;
    return -1;
}

// Leaves prevPersons_ alone, which lets ClearTracks call it while iterating over that vector.
void PersonTracker::Drop(int trackId) {
    dropped_.push_back(trackId);
    std::erase_if(colorSlots_, [trackId](const ColorSlot& c) { return c.trackId == trackId; });
}

void PersonTracker::Assign(std::vector<PersonBbox>& persons, const PersonTrackingSettings& settings) {
    const int n = static_cast<int>(prevPersons_.size());
    // The flags only grow. Those past n may be stale, but the loops stop at n and the fill below
    // resets the part in use.
    if (trackTaken_.size() < static_cast<std::size_t>(n))
        trackTaken_.resize(std::max(kMinTakenFlags, std::bit_ceil(static_cast<std::size_t>(n))), false);
    std::fill_n(trackTaken_.begin(), n, false);
    dropped_.clear();

    const float smoothing = Mathf::Clamp(settings.velSmoothing, 0.0f, 1.0f);
    for (PersonBbox& p : persons) {
        int gap = 1;
        const bool usable = p.HasUsableBox();
        int match = -1;
        if (usable) {
            match = BestTrackFor(p, n, settings, gap);
        } else {
            // A box that cannot match would start a track (and reset every filter) each cycle; it more
            // likely belongs to the track seen most recently.
            match = FewestMissedUntaken(n);
        }
        if (match < 0) {
            p.trackId = nextTrackId_++;
            p.vx = 0.0f;
            p.vy = 0.0f;
        } else {
            const PersonBbox& t = prevPersons_[static_cast<std::size_t>(match)];
            // Taken at once, so a later person in the list cannot continue the same track.
            trackTaken_[static_cast<std::size_t>(match)] = true;
            p.trackId = t.trackId;
            if (!usable) {
                // The person still counts as seen: its track goes into the next set with 0 misses
                // although the box has not moved.
                p.cx = t.cx;
                p.cy = t.cy;
                p.w = t.w;
                p.h = t.h;
                p.vx = t.vx;
                p.vy = t.vy;
            } else if (settings.velSmoothing > 0.0f) {
                const float g = static_cast<float>(gap);
                // Moves the old velocity toward the measured one. A track at 100 with velocity 4
                // and one miss, matched at 120, measures 20 / 2 = 10 per cycle; with smoothing 0.5
                // the result is 7.
                p.vx = t.vx + ((p.cx - t.cx) / g - t.vx) * smoothing;
                p.vy = t.vy + ((p.cy - t.cy) / g - t.vy) * smoothing;
            }
        }
        NoteColor(p.trackId);
    }

    trackNext_.clear();
    trackMissedNext_.clear();
    // This cycle's persons go in ahead of the coasting tracks, so on equal distance or equal
    // misses the next cycle prefers them.
    for (const PersonBbox& p : persons) {
        trackNext_.push_back(p);
        trackMissedNext_.push_back(0);
    }
    for (int i = 0; i < n; ++i) {
        if (trackTaken_[static_cast<std::size_t>(i)]) continue;
        const PersonBbox& t = prevPersons_[static_cast<std::size_t>(i)];
        const int missed = trackMissed_[static_cast<std::size_t>(i)] + 1;
        // With trackCoastFrames 8 a track survives its eighth miss in a row and is dropped on the
        // ninth; with 0 the first miss drops it.
        if (missed <= settings.trackCoastFrames) {
            trackNext_.push_back(t);
            trackMissedNext_.push_back(missed);
        } else {
            Drop(t.trackId);
        }
    }
    // Both vectors must swap together to keep their indices paired. The old buffers become the
    // next call's scratch space and keep their capacity.
    prevPersons_.swap(trackNext_);
    trackMissed_.swap(trackMissedNext_);
}

void PersonTracker::SelectPrimary(std::vector<PersonBbox>& persons, const PersonTrackingSettings& settings,
                                  float now) {
    // An empty cycle does not release the lock by itself; the lock and the switch candidate are
    // cleared only once the primary's track is gone.
    if (persons.empty()) {
        primaryPresent_ = false;
        if (!IsTrackAlive(primaryTrackId_)) {
            primaryTrackId_ = -1;
            switchCandTrackId_ = -1;
        }
        return;
    }
    if (!settings.stickyPrimary) {
        primaryTrackId_ = persons.front().trackId;
        primaryPresent_ = true;
        return;
    }
    int p = -1;
    if (primaryTrackId_ >= 0) {
        for (std::size_t i = 0; i < persons.size(); ++i) {
            if (persons[i].trackId == primaryTrackId_) {
                p = static_cast<int>(i);
                break;
            }
        }
    }
    if (p < 0) {
        if (IsTrackAlive(primaryTrackId_)) {
            primaryPresent_ = false;  // the primary coasts; the lock waits for it
            return;
        }
        primaryTrackId_ = persons.front().trackId;
        switchCandTrackId_ = -1;
        primaryPresent_ = true;
        return;
    }

    const PersonBbox& primary = persons[static_cast<std::size_t>(p)];
    const float a = primary.w * primary.h;
    // Starting at 0 with a strict comparison leaves out boxes with zero or NaN area and keeps the
    // earlier of two equal ones.
    float b = 0.0f;
    int c = -1;
    for (std::size_t i = 0; i < persons.size(); ++i) {
        if (static_cast<int>(i) == p) continue;
        const float area = persons[i].w * persons[i].h;
        if (area > b) {
            b = area;
            c = static_cast<int>(i);
        }
    }
    if (c >= 0 && b >= a * settings.primarySwitchAreaRatio) {
        const int candId = persons[static_cast<std::size_t>(c)].trackId;
        // The first sighting of a candidate only starts its timer, so even a hold of 0 seconds
        // needs a second call. A different largest person restarts the timer, and falling below
        // the area ratio clears it.
        if (candId == switchCandTrackId_ && now - switchCandStartTime_ >= settings.primarySwitchHoldSeconds) {
            primaryTrackId_ = candId;
            switchCandTrackId_ = -1;
            p = c;
        } else if (candId != switchCandTrackId_) {
            switchCandTrackId_ = candId;
            switchCandStartTime_ = now;
        }
    } else {
        switchCandTrackId_ = -1;
    }
    primaryPresent_ = true;
    // Rotating instead of swapping keeps the others in order: with p = 2, A B C becomes C A B.
    // After a takeover p already points at the new primary.
    if (p > 0) std::rotate(persons.begin(), persons.begin() + p, persons.begin() + p + 1);
}

bool PersonTracker::IsTrackAlive(int trackId) const {
    if (trackId < 0) return false;
    for (const PersonBbox& t : prevPersons_)
        if (t.trackId == trackId) return true;
    return false;
}

void PersonTracker::ClearTracks() {
    // Cleared first so that droppedIds() lists just the tracks removed here; the owner has to read
    // them before the next Assign clears the list.
    dropped_.clear();
    for (const PersonBbox& t : prevPersons_) Drop(t.trackId);
    prevPersons_.clear();
    trackMissed_.clear();
}

}  // namespace Orvat
