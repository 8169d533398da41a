/*
 * Records streams of tracked points and runs their frames through a grid of Kalman and One Euro
 * filter settings side by side, to show how much jitter a setting removes and how much lag it
 * adds. The feed functions hand frames to the probe in instance_, where Feed keeps one channel per
 * name, measures the raw motion and steps that channel's filter banks. The per-frame lists stay
 * parallel, so the frames can later be split into slow, fast and quiet and any list averaged with
 * the same masks. Update starts and stops a recording by key, delay or time limit; stopping writes
 * a CSV table and logs a ranked report. Begin has to come before the feeds, which are dropped
 * while nothing records, and it discards the previous run's channels.
 */
#include "diagnostics/filter_tuning_probe.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

#include "diagnostics/diagnostics_files.hpp"
#include "face/live_link_tracking_data.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/screen.hpp"
#include "platform/engine/time.hpp"
#include "platform/ui/immediate_text.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using engine::Vector3;
using Files = ::Tolvane::DiagnosticsFiles;

float Distance(Vector3 a, Vector3 b) { return (a - b).magnitude(); }

std::string Fixed(double value, int decimals) {
    std::string out;
    Files::AppendFixed(out, value, decimals);
    return out;
}

// Right-aligned in `width` characters, as "{0,width:Fd}".
std::string Padded(double value, int width, int decimals) {
    std::string s = Fixed(value, decimals);
    // Only pads, never cuts: 12.34 in width 7 with 2 decimals becomes two spaces and "12.34",
    // while a longer number keeps its digits and shifts the column.
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width) - s.size(), ' ');
    return s;
}

// Shortest text that reads back as the same float ("0.12", "30").
std::string Short(float value) {
    char text[32];
    // to_chars writes no terminating NUL, so the end of the text is taken from r.ptr. It also
    // ignores the locale, which keeps decimal commas out of the CSV.
    const auto r = std::to_chars(text, text + sizeof text, value);
    return std::string(text, r.ptr);
}

// A share as a whole percentage with a space before the sign ("25 %").
std::string Percent(double share) { return Fixed(share * 100.0, 0) + " %"; }

// Names the fifteen keys from F1 upwards, relying on their codes being consecutive: the code two
// above F1 gives "F3". Other keys show as their plain number.
std::string KeyName(engine::KeyCode key) {
    const int code = static_cast<int>(key);
    const int f1 = static_cast<int>(engine::KeyCode::F1);
    if (code >= f1 && code < f1 + 15) return "F" + std::to_string(code - f1 + 1);
    return std::to_string(code);
}

// Averages the values whose mask entry is set, stopping at the end of the shorter list. An empty
// selection gives 0, so a 0 in the output can also mean that no frame fell into that class.
double Mean(const std::vector<float>& values, const std::vector<char>& take) {
    double sum = 0.0;
    int n = 0;
    for (std::size_t i = 0; i < values.size() && i < take.size(); ++i)
        if (take[i]) {
            sum += values[i];
            ++n;
        }
    return n > 0 ? sum / n : 0.0;
}

// Needs ascending input. Takes the element at floor(size * q) without interpolating: for 10
// values, q = 0.5 reads index 5, the sixth smallest. The clamp keeps q = 1 on the last element,
// and empty input gives 0.
float Percentile(const std::vector<float>& sorted, double q) {
    if (sorted.empty()) return 0.0f;
    const auto index = static_cast<std::ptrdiff_t>(static_cast<double>(sorted.size()) * q);
    return sorted[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(index, 0, static_cast<std::ptrdiff_t>(sorted.size()) - 1))];
}

// What the table and the report read of one channel.
struct ChannelStats {
    std::vector<float> sortedSpeeds;
    float threshold = 0.0f, p10 = 0.0f, p50 = 0.0f, p90 = 0.0f;
    bool manualThreshold = false;
    // Masks with one entry per counted frame, in recording order rather than in the order of
    // sortedSpeeds. slow and fast exclude each other; quiet is chosen separately and may overlap
    // either.
    std::vector<char> slow, fast, all, quiet;
    int slowCount = 0, fastCount = 0, quietCount = 0;
    double fastSpeed = 0.0;
};

// Splits a channel's frames by raw speed, so that raw motion and filter banks are judged on the
// same frames. Speeds 1, 2, 3, 4 without a manual threshold give p50 = 3, slow {1, 2}, fast {3, 4}
// and fastSpeed 3.5; p10 is 1, so only the first frame is quiet.
ChannelStats StatsOf(const FilterTuningProbe::Channel& ch, float stillSpeedThreshold) {
    ChannelStats s;
    s.sortedSpeeds = ch.speeds;
    std::sort(s.sortedSpeeds.begin(), s.sortedSpeeds.end());
    s.p10 = Percentile(s.sortedSpeeds, 0.1);
    s.p50 = Percentile(s.sortedSpeeds, 0.5);
    s.p90 = Percentile(s.sortedSpeeds, 0.9);
    s.manualThreshold = stillSpeedThreshold > 0.0f;
    // A threshold of zero or less selects the median. The median adapts to the recording but says
    // nothing about whether the slower half was really still.
    s.threshold = s.manualThreshold ? stillSpeedThreshold : s.p50;
    const std::size_t n = ch.speeds.size();
    s.slow.assign(n, 0);
    s.fast.assign(n, 0);
    s.all.assign(n, 1);
    s.quiet.assign(n, 0);
    double fastSum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        // A speed equal to the threshold counts as fast. When the speeds are all equal and the
        // median is used, slow therefore stays empty and its means come out as 0.
        const bool fast = ch.speeds[i] >= s.threshold;
        (fast ? s.fast : s.slow)[i] = 1;
        (fast ? s.fastCount : s.slowCount) += 1;
        if (fast) fastSum += ch.speeds[i];
        // The comparison includes p10 itself, so a channel with any counted frame has at least one
        // quiet frame; ties at p10 are all taken in.
        if (ch.speeds[i] <= s.p10) {
            s.quiet[i] = 1;
            ++s.quietCount;
        }
    }
    s.fastSpeed = s.fastCount > 0 ? fastSum / s.fastCount : 0.0;
    return s;
}

// Means over one bank's frames. Jitter is the distance to the bank's own previous output, dev the
// distance to the raw input of the same frame. Both stay in the channel's stored unit and are
// multiplied by 1000 only when printed; lagMs is already in milliseconds.
struct BankStats {
    double jitterSlow, jitterFast, jitterAll, devSlow, devFast, devAll, lagMs, jitterQuiet;
};

// `dev` is null for the raw signal, which cannot deviate from itself; its dev and lag figures then
// stay 0. The lists must be parallel to the masks in `s`.
BankStats StatsOf(const std::vector<float>& jitter, const std::vector<float>* dev, const ChannelStats& s) {
    BankStats b{};
    b.jitterSlow = Mean(jitter, s.slow);
    b.jitterFast = Mean(jitter, s.fast);
    b.jitterAll = Mean(jitter, s.all);
    b.jitterQuiet = Mean(jitter, s.quiet);
    if (dev != nullptr) {
        b.devSlow = Mean(*dev, s.slow);
        b.devFast = Mean(*dev, s.fast);
        b.devAll = Mean(*dev, s.all);
        // Distance behind the raw signal divided by the speed of the motion is a delay: 0.002
        // behind at 0.1 per second is 0.02 s, or 20 ms. Only fast frames are used, and the guard
        // avoids dividing by a speed of practically zero.
        b.lagMs = s.fastSpeed > 1e-9 ? b.devFast / s.fastSpeed * 1000.0 : 0.0;
    }
    return b;
}

// Labels a point for the output. Only "bs_" channels get blendshape names; "out_" channels and
// indices beyond the name table fall back to "#index". For "smplx" the start offset is added back,
// because FeedSmplx passes on a sub-range that begins at that joint.
std::string PointName(const FilterTuningProbe::Channel& ch, int index) {
    if (ch.name.rfind("bs_", 0) == 0 && index < ::Tolvane::LiveLinkTrackingData::Count)
        return std::string(::Tolvane::LiveLinkTrackingData::Names[static_cast<std::size_t>(index)]);
    if (ch.name == "smplx") return "j" + std::to_string(index + FilterTuningProbe::SmplxStartId);
    return "#" + std::to_string(index);
}

std::string BankName(const FilterTuningProbe::Bank& b) {
    if (b.kalman) return "kalman r=" + Short(b.r);
    std::string s = "euro mc=" + Short(b.minCutoff) + " beta=" + Short(b.beta) + " dc=" + Short(b.dCutoff);
    if (b.deadband > 0.0f) s += " db=" + Short(b.deadband);
    // Windows below 2 are left out because Feed bypasses the median for them; the same limit is
    // used in the table.
    if (b.medianWindow >= 2) s += " med=" + std::to_string(b.medianWindow);
    return s;
}

// The order of the cells must match the header row in ComposeTable. Distances are scaled by 1000
// here, lag is not, and jitterQuiet comes last, after the frame count.
void AppendRow(std::string& out, std::string_view channel, std::string_view kind, std::string_view r,
               std::string_view minCutoff, std::string_view beta, std::string_view dCutoff, const BankStats& b,
               int frames) {
    out.append(channel).append(",").append(kind).append(",").append(r).append(",").append(minCutoff);
    out.append(",").append(beta).append(",").append(dCutoff);
    for (double v : {b.jitterSlow, b.jitterFast, b.jitterAll, b.devSlow, b.devFast, b.devAll}) {
        out += ',';
        Files::AppendFixed(out, v * 1000.0, 3);
    }
    out += ',';
    Files::AppendFixed(out, b.lagMs, 1);
    out += ',';
    out += std::to_string(frames);
    out += ',';
    Files::AppendFixed(out, b.jitterQuiet * 1000.0, 3);
    out += '\n';
}

// Keeps the last `window` values with the oldest first. `window` must lie between 1 and
// MaxMedianWindow, which BuildBanks ensures by capping it and Feed by calling this only from 2 up.
void MedianPush(std::array<Vector3, FilterTuningProbe::MaxMedianWindow>& ring, int& count, int window, Vector3 v) {
    if (count < window) {
        ring[static_cast<std::size_t>(count++)] = v;
        return;
    }
    // With a window of 3, pushing d onto a, b, c rotates to b, c, a and then overwrites the last
    // slot, giving b, c, d.
    std::rotate(ring.begin(), ring.begin() + 1, ring.begin() + window);
    ring[static_cast<std::size_t>(window - 1)] = v;
}

// Per axis, the upper median of the values in the ring.
Vector3 MedianOf(const std::array<Vector3, FilterTuningProbe::MaxMedianWindow>& ring, int count) {
    // `count` must be at least 1, so a value is pushed before the median is taken. The axes are
    // handled separately, so the result can mix coordinates from different samples.
    std::array<float, FilterTuningProbe::MaxMedianWindow> axis{};
    Vector3 out;
    for (int a = 0; a < 3; ++a) {
        for (int i = 0; i < count; ++i) axis[static_cast<std::size_t>(i)] = ring[static_cast<std::size_t>(i)][a];
        // Only the middle element has to be in its sorted place, so a full sort is not needed. For
        // an even count the larger of the two middle values is taken: 4 values read index 2, and
        // while the ring fills, 2 values give the larger.
        std::nth_element(axis.begin(), axis.begin() + count / 2, axis.begin() + count);
        out[a] = axis[static_cast<std::size_t>(count / 2)];
    }
    return out;
}

float Deadband(float hold, float input, float band) {
    if (input > hold + band) return input - band;
    if (input < hold - band) return input + band;
    return hold;
}

}  // namespace

// ---- feeds ----

void FilterTuningProbe::FeedHand(bool isLeft, std::span<const Vector3> landmarks) {
    if (!IsRecording() || landmarks.size() < 21) return;
    // Extra landmarks beyond 21 are cut off, which keeps the channel's point count constant. The
    // caller passes no timestamp, so the engine's unscaled clock supplies it.
    instance_->Feed(isLeft ? "left" : "right", GridKind::Normalized, landmarks.first(21), 1.0f,
                    engine::Time::unscaledTime());
}

void FilterTuningProbe::FeedSmplx(std::span<const Vector3> joints, int count, float timestamp) {
    if (!IsRecording()) return;
    count = std::min<int>(count, static_cast<int>(joints.size()));
    // The same as requiring SmplxStartId + SmplxJointCount joints, so the sub-range below stays
    // inside the span. A shorter feed is dropped whole rather than recorded with fewer points.
    if (count <= SmplxStartId + SmplxJointCount - 1) return;
    // The factor 0.001 brings the joints to metres, the unit in which the distances are stored;
    // the table's factor of 1000 then prints millimetres.
    instance_->Feed("smplx", GridKind::Metre, joints.subspan(SmplxStartId, SmplxJointCount), 0.001f, timestamp);
}

void FilterTuningProbe::FeedBlendshapes(std::string_view source, std::span<const float> weights, int count,
                                        float timestamp) {
    if (!IsRecording()) return;
    FeedWeights("bs_", source, weights, count, timestamp, bsScratch_);
}

// Uses its own prefix and scratch buffer, so one source can be recorded under "bs_" and "out_" as
// two independent channels with the same time base.
void FilterTuningProbe::FeedBlendshapeOutput(std::string_view source, std::span<const float> weights, int count,
                                             float timestamp) {
    if (!IsRecording()) return;
    FeedWeights("out_", source, weights, count, timestamp, bsOutScratch_);
}

void FilterTuningProbe::FeedWeights(std::string_view prefix, std::string_view source, std::span<const float> weights,
                                    int count, float timestamp, std::vector<Vector3>& scratch) {
    count = std::min<int>(count, static_cast<int>(weights.size()));
    if (count <= 0) return;
    scratch.resize(static_cast<std::size_t>(count));
    // A weight travels in x with y and z at zero, so a vector distance between two frames is just
    // the absolute change of the weight and Feed needs no scalar variant.
    for (int i = 0; i < count; ++i) scratch[static_cast<std::size_t>(i)] = Vector3(weights[static_cast<std::size_t>(i)], 0.0f, 0.0f);
    // Reassigning the member string reuses its storage from frame to frame. Feed receives only a
    // view of it and makes its own copy when it creates a channel.
    nameScratch_.assign(prefix).append(source);
    instance_->Feed(nameScratch_, GridKind::Blendshape, scratch, 1.0f, timestamp);
}

// Exact match by linear search, null when there is none. Channels are held through owning
// pointers, so the returned pointer survives growth of the list but not Begin, which clears it.
const FilterTuningProbe::Channel* FilterTuningProbe::FindChannel(std::string_view name) const {
    for (const auto& ch : channels_)
        if (ch->name == name) return ch.get();
    return nullptr;
}

// Takes one frame of one channel. The first feed of a name creates the channel and fixes its grid
// and point count; that frame only primes the raw and filter state. Later frames are measured
// against the previous one and then run through the banks.
void FilterTuningProbe::Feed(std::string_view name, GridKind grid, std::span<const Vector3> points, float scale,
                             float timestamp) {
    // FindChannel is const and returns a pointer to const; the cast is valid because the channels
    // are created as non-const objects below.
    Channel* ch = const_cast<Channel*>(FindChannel(name));
    const int n = static_cast<int>(points.size());
    if (ch == nullptr) {
        auto made = std::make_unique<Channel>();
        ch = made.get();
        ch->name = std::string(name);
        ch->pointCount = n;
        ch->grid = grid;
        ch->banks = BuildBanks(grid, n);
        ch->prevRaw.assign(static_cast<std::size_t>(n), Vector3());
        ch->curRaw.assign(static_cast<std::size_t>(n), Vector3());
        ch->perPointSlowJitter.assign(static_cast<std::size_t>(n), 0.0);
        // Reserving up front avoids reallocating and copying these lists in the middle of a
        // recording until they pass ListCapacity.
        for (auto* list : {&ch->speeds, &ch->rawSteps, &ch->centroidSteps, &ch->relSteps, &ch->eyeLookSteps,
                           &ch->blinkLevels})
            list->reserve(ListCapacity);
        if (grid == GridKind::Blendshape) {
            const auto& names = ::Tolvane::LiveLinkTrackingData::Names;
            for (int i = 0; i < n && i < static_cast<int>(names.size()); ++i) {
                if (names[static_cast<std::size_t>(i)].rfind("EyeLook", 0) == 0) ch->eyeLookIdx.push_back(i);
                if (names[static_cast<std::size_t>(i)].rfind("EyeBlink", 0) == 0) ch->eyeBlinkIdx.push_back(i);
            }
            // The eye comparison needs both look and blink points. Clearing both lists when one is
            // empty lets later code test eyeLookIdx alone.
            if (ch->eyeLookIdx.empty() || ch->eyeBlinkIdx.empty()) {
                ch->eyeLookIdx.clear();
                ch->eyeBlinkIdx.clear();
            }
        }
        channels_.push_back(std::move(made));
    } else if (ch->pointCount != n) {
        // Warns once per channel, since a source with the wrong point count would otherwise log on
        // each feed. The feed is dropped because the buffers and filter states are sized for the
        // first count.
        if (!ch->refusalLogged) {
            ch->refusalLogged = true;
            engine::Log::Warning("[filter-probe] " + ch->name + ": " + std::to_string(n) + " points fed, the channel has " +
                                     std::to_string(ch->pointCount) + "; such feeds are ignored",
                                 this);
        }
        return;
    }
    // Has to come before the means below, which divide by n.
    if (n == 0) return;

    for (int i = 0; i < n; ++i) ch->curRaw[static_cast<std::size_t>(i)] = points[static_cast<std::size_t>(i)] * scale;
    // The floor of 0.0001 s keeps a repeated or backward timestamp from producing a division by
    // zero or a negative speed. The 1/30 s stands in when there is no earlier timestamp.
    const float dt = ch->lastTimestamp < 0.0f ? 1.0f / 30.0f : std::max(timestamp - ch->lastTimestamp, 0.0001f);
    ch->lastTimestamp = timestamp;

    // Read once per frame and used for the raw lists and the banks alike, so they grow together or
    // not at all.
    const bool counts = ch->hasPrev;
    if (counts) {
        Vector3 meanCur, meanPrev;
        for (int i = 0; i < n; ++i) {
            meanCur += ch->curRaw[static_cast<std::size_t>(i)];
            meanPrev += ch->prevRaw[static_cast<std::size_t>(i)];
        }
        // The shift of the centroid, which equals the mean of the points' shifts. Subtracting it
        // below separates common motion from independent motion: if the points all move by the
        // same vector, relSteps gets 0 and centroidSteps the full step.
        const Vector3 c = (meanCur - meanPrev) / static_cast<float>(n);
        double rawSum = 0.0, relSum = 0.0;
        for (int i = 0; i < n; ++i) {
            const Vector3 d = ch->curRaw[static_cast<std::size_t>(i)] - ch->prevRaw[static_cast<std::size_t>(i)];
            rawSum += d.magnitude();
            relSum += (d - c).magnitude();
        }
        const double meanRaw = rawSum / n;
        // The negated comparison also returns on a NaN mean. Returning here leaves the lists, the
        // filter states and prevRaw untouched, so a source polled faster than it updates does not
        // fill the statistics with zero steps.
        if (!(meanRaw > 0.0)) return;  // an exact repeat: nothing moves, nothing is learned
        // From here on one entry is added per counted frame to these lists, and below to the
        // jitter and dev lists of the banks. Index i must mean the same frame in each of them,
        // because the masks from StatsOf are applied by index.
        ch->speeds.push_back(static_cast<float>(meanRaw / dt));
        ch->rawSteps.push_back(static_cast<float>(meanRaw));
        ch->centroidSteps.push_back(c.magnitude());
        ch->relSteps.push_back(static_cast<float>(relSum / n));
        if (!ch->eyeLookIdx.empty()) {
            double look = 0.0;
            for (int i : ch->eyeLookIdx)
                look += std::fabs(ch->curRaw[static_cast<std::size_t>(i)].x - ch->prevRaw[static_cast<std::size_t>(i)].x);
            ch->eyeLookSteps.push_back(static_cast<float>(look / static_cast<double>(ch->eyeLookIdx.size())));
            // The largest blink value of the frame decides, so one closed eye is enough for the
            // frame to count as shut later. Starting at minus infinity lets the first value win
            // whatever it is.
            float blink = -INFINITY;
            for (int i : ch->eyeBlinkIdx) blink = std::max(blink, ch->curRaw[static_cast<std::size_t>(i)].x);
            ch->blinkLevels.push_back(blink);
        }
        // Sums the raw steps of each counted frame, slow or fast; no threshold is applied here,
        // since the median speed is known only once the recording is over.
        for (int i = 0; i < n; ++i)
            ch->perPointSlowJitter[static_cast<std::size_t>(i)] +=
                Distance(ch->curRaw[static_cast<std::size_t>(i)], ch->prevRaw[static_cast<std::size_t>(i)]);
        ++ch->perPointSlowFrames;
        ++ch->frames;
    }

    // The banks see the same raw frame but keep separate state, so they can be compared directly
    // and adding one does not change the others.
    for (Bank& b : ch->banks) {
        double jitter = 0.0, dev = 0.0;
        for (int i = 0; i < n; ++i) {
            const auto pi = static_cast<std::size_t>(i);
            const Vector3 raw = ch->curRaw[pi];
            Vector3 out;
            if (b.kalman) {
                // The observed value must be set before the update, and the filtered position is
                // then read back from the same measurement object.
                b.kmeas[pi].SetObservedValue(raw);
                b.kal.KalmanUpdate(b.kmeas[pi]);
                out = b.kmeas[pi].x;
            } else {
                Vector3 v = raw;
                // The stages run in the order median, deadband, One Euro: single spikes are
                // removed before they can push the held value, and the low-pass smooths what the
                // deadband lets through.
                if (b.medianWindow >= 2) {
                    MedianPush(b.medRing[pi], b.medCount[pi], b.medianWindow, v);
                    v = MedianOf(b.medRing[pi], b.medCount[pi]);
                }
                if (b.deadband > 0.0f) {
                    Vector3& hold = b.dbHold[pi];
                    // On the first frame the hold takes the value itself. Starting from the zero
                    // vector would leave it a full band away from any input outside the band.
                    if (!b.dbPrimed) hold = v;
                    for (int a = 0; a < 3; ++a) hold[a] = Deadband(hold[a], v[a], b.deadband);
                    v = hold;
                }
                out = b.euro[pi].Filter(v, b.minCutoff, b.beta, b.dCutoff, timestamp);
            }
            if (counts && b.hasPrev) {
                // Compared with the untouched input rather than the median or deadband result, so
                // dev includes the delay added by those stages too.
                dev += Distance(out, raw);
                jitter += Distance(out, b.prevOut[pi]);
            }
            b.prevOut[pi] = out;
        }
        // Set only after the point loop, so that the hold of every point is seeded on the first
        // frame and not just that of point 0.
        b.dbPrimed = true;
        b.hasPrev = true;
        if (counts) {
            b.jitter.push_back(static_cast<float>(jitter / n));
            b.dev.push_back(static_cast<float>(dev / n));
        }
    }
    // The current frame becomes the previous one without a copy; the old buffer is completely
    // overwritten by the next feed.
    std::swap(ch->curRaw, ch->prevRaw);
    ch->hasPrev = true;
}

// Builds the Kalman banks first, then one One Euro bank for each combination of the grid's lists:
// 3 cutoffs, 2 betas, 1 derivative cutoff, 2 deadbands and 1 median window give 12. Cost per frame
// grows with that product. Build order also decides ties in the report.
std::vector<FilterTuningProbe::Bank> FilterTuningProbe::BuildBanks(GridKind grid, int pointCount) const {
    const auto points = static_cast<std::size_t>(std::max(0, pointCount));
    std::vector<Bank> banks;
    auto prepare = [&](Bank& b) {
        b.prevOut.assign(points, Vector3());
        b.jitter.reserve(ListCapacity);
        b.dev.reserve(ListCapacity);
    };
    for (float r : kalmanR) {
        Bank b;
        b.kalman = true;
        b.r = r;
        b.kal = Tolvane::KalmanFilter(KalmanQ, r);
        b.kmeas.assign(points, {});
        prepare(b);
        banks.push_back(std::move(b));
    }
    // One neutral entry keeps the nested loops below running once for a grid without that stage;
    // an empty list would produce no One Euro bank at all.
    static const std::vector<float> kNoDeadband = {0.0f};
    static const std::vector<int> kNoMedian = {0};
    const std::vector<float>& mcs = grid == GridKind::Blendshape ? euroMinCutoffBs
                                    : grid == GridKind::Metre    ? euroMinCutoffM
                                                                 : euroMinCutoff;
    const std::vector<float>& betas = grid == GridKind::Blendshape ? euroBetaBs
                                      : grid == GridKind::Metre    ? euroBetaM
                                                                   : euroBeta;
    const std::vector<float>& dcs = grid == GridKind::Blendshape ? euroDCutoffBs
                                    : grid == GridKind::Metre    ? euroDCutoffM
                                                                 : euroDCutoff;
    const std::vector<float>& dbs = grid == GridKind::Blendshape ? deadbandBs
                                    : grid == GridKind::Metre    ? deadbandM
                                                                 : kNoDeadband;
    const std::vector<int>& meds = grid == GridKind::Blendshape ? medianWindowBs : kNoMedian;
    for (float mc : mcs)
        for (float beta : betas)
            for (float dc : dcs)
                for (float db : dbs)
                    for (int med : meds) {
                        Bank b;
                        b.minCutoff = mc;
                        b.beta = beta;
                        b.dCutoff = dc;
                        b.deadband = db;
                        // The ring has MaxMedianWindow slots, so a larger configured window is cut
                        // to fit. The capped value is also the one printed.
                        b.medianWindow = std::min(med, MaxMedianWindow);
                        b.euro.assign(points, Tolvane::OneEuroFilter3());
                        for (auto& f : b.euro) f.fallbackFreq = 30.0f;
                        b.dbHold.assign(points, Vector3());
                        b.medRing.assign(points, {});
                        b.medCount.assign(points, 0);
                        // Has to run before the move below, after which `b` no longer owns its
                        // buffers.
                        prepare(b);
                        banks.push_back(std::move(b));
                    }
    return banks;
}

// ---- table and report ----

std::string FilterTuningProbe::ComposeTable() const {
    // Builds the whole CSV in memory. Notes start with '#' and stand between the data rows, so a
    // reader has to skip such lines, including those after the column header.
    std::string out;
    out += "# 归一化通道(left/right):距离 × 1000;米制通道(smplx):距离 × 1000 = 毫米\n";
    out += "# jitter_slow = 慢段里与自己上一帧输出的距离(越小越稳)\n";
    out += "# jitter_fast = 快段的同一量。【不是越小越好】—— 应当贴近 raw,\n";
    out += "#               远低于 raw 说明滤波器把真实运动一起吃掉了(Kalman 就是这样)\n";
    out += "# dev         = 与本帧原始值的距离(越大越滞后/越偏离)\n";
    out += "# lag_ms      = dev_fast ÷ 快段速度,换算成毫秒的等效延迟\n";
    out += "channel,filter,kalman_r,min_cutoff,beta,d_cutoff,jitter_slow,jitter_fast,jitter_all,dev_slow,dev_fast,"
           "dev_all,lag_ms,frames,jitter_quiet\n";
    out += "# jitter_quiet = 最安静的 10% 帧上的抖动 = 真正的噪声底。\n";
    out += "#   慢/快是按中位数 50/50 切的,只保证有快有慢,【不保证慢的那半是静止的】——\n";
    out += "#   全程都在动、只是有快有慢,jitter_slow 就会虚高。要判断'静止时抖不抖'看这一列。\n";
    for (const auto& chp : channels_) {
        const Channel& ch = *chp;
        // Skips channels that got no more than their priming frame, so the statistics below have
        // at least one sample.
        if (ch.frames <= 0) continue;
        const ChannelStats s = StatsOf(ch, stillSpeedThreshold);
        out += "# " + ch.name + ": " + std::to_string(ch.frames) + " 帧 | 阈值 " + Fixed(s.threshold, 4) +
               (s.manualThreshold ? "(手动)" : "(中位数)") + " → 慢 " + std::to_string(s.slowCount) + " / 快 " +
               std::to_string(s.fastCount) + "\n";
        // A p10 of zero gives an infinite ratio, which prints as "Infinity" and does not trigger
        // the too-narrow hint.
        const double spread = s.p10 > 0.0f ? s.p90 / s.p10 : INFINITY;
        out += "# " + ch.name + ": 速度 p10 " + Fixed(s.p10, 4) + " / p50 " + Fixed(s.p50, 4) + " / p90 " +
               Fixed(s.p90, 4) + ",p90÷p10 = " + Fixed(spread, 1) + "×" +
               (spread < 3.0 ? "   ← 太窄,慢/快对比无信息量" : "") + "\n";
        if (s.quietCount > 0) {
            // Averages both parts over the quiet frames only. A common part of 0.3 and an
            // independent part of 0.1 print a common share of 75 %, meaning the points mostly
            // shake together.
            const double common = Mean(ch.centroidSteps, s.quiet) * 1000.0, own = Mean(ch.relSteps, s.quiet) * 1000.0;
            out += "# " + ch.name + ": 静止帧位移分解 共模(质心) " + Fixed(common, 3) + " / 独立(相对质心) " +
                   Fixed(own, 3) + ",共模占比 " + Percent(common + own > 0.0 ? common / (common + own) : 0.0) + "\n";
        }
        if (!ch.eyeLookIdx.empty()) {
            // blinkLevels and eyeLookSteps are filled in the same branch of Feed, so a mask built
            // from one fits the other. A level above 0.5 counts as shut.
            std::vector<char> open(ch.blinkLevels.size()), closed(ch.blinkLevels.size());
            int openCount = 0, closedCount = 0;
            for (std::size_t i = 0; i < ch.blinkLevels.size(); ++i) {
                const bool shut = ch.blinkLevels[i] > 0.5f;
                (shut ? closed : open)[i] = 1;
                (shut ? closedCount : openCount) += 1;
            }
            const double o = Mean(ch.eyeLookSteps, open) * 1000.0, c = Mean(ch.eyeLookSteps, closed) * 1000.0;
            // Compares eye-look motion with shut and open eyes. Fewer than 10 shut frames gives
            // the hint about too few samples, which takes precedence over the ratio; otherwise 2.0
            // open and 3.4 shut print 1.7 and exceed the limit of 1.5.
            out += "# " + ch.name + ": EyeLook 逐帧位移 —— 睁眼 " + Fixed(o, 2) + "(" + std::to_string(openCount) +
                   " 帧) / 闭眼 " + Fixed(c, 2) + "(" + std::to_string(closedCount) + " 帧),闭眼是睁眼的 " +
                   Fixed(o > 0.0 ? c / o : 0.0, 1) + " 倍" +
                   (closedCount < 10  ? "   ← 闭眼样本太少,多眨几次再录"
                    : c > 1.5 * o     ? "   ← 闭眼明显更抖 = 无效数据仍在输出,该闭眼冻结"
                                      : "") +
                   "\n";
        }
        // The raw signal as the baseline for the filter rows; its dev and lag cells read 0 because
        // no dev list is passed.
        AppendRow(out, ch.name, "raw", "", "", "", "", StatsOf(ch.rawSteps, nullptr, s), ch.frames);
        std::vector<int> order(static_cast<std::size_t>(ch.pointCount));
        for (int i = 0; i < ch.pointCount; ++i) order[static_cast<std::size_t>(i)] = i;
        // Most restless points first; the stable sort keeps equal points in index order, so the
        // output is repeatable.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return ch.perPointSlowJitter[static_cast<std::size_t>(a)] > ch.perPointSlowJitter[static_cast<std::size_t>(b)];
        });
        for (int i : order) {
            const double mean = ch.perPointSlowJitter[static_cast<std::size_t>(i)] / std::max(1, ch.perPointSlowFrames);
            // The commas place this row under the common header: the point label falls in the
            // kalman_r column and the mean over the counted frames in jitter_slow, while the other
            // statistics stay empty.
            out += ch.name + ",point," + PointName(ch, i) + ",,,," + Fixed(mean * 1000.0, 3) + ",,,,,,," +
                   std::to_string(ch.perPointSlowFrames) + ",\n";
        }
        for (const Bank& b : ch.banks) {
            std::string dc;
            if (!b.kalman) {
                dc = Short(b.dCutoff);
                // Deadband and median share the d_cutoff cell, as in "1|db0.02|med3", which keeps
                // the column count fixed. The '|' does not split a CSV cell.
                if (b.deadband > 0.0f) dc += "|db" + Short(b.deadband);
                if (b.medianWindow >= 2) dc += "|med" + std::to_string(b.medianWindow);
            }
            AppendRow(out, ch.name, b.kalman ? "kalman" : "euro", b.kalman ? Short(b.r) : "",
                      b.kalman ? "" : Short(b.minCutoff), b.kalman ? "" : Short(b.beta), dc,
                      StatsOf(b.jitter, &b.dev, s), static_cast<int>(b.jitter.size()));
        }
    }
    return out;
}

std::string FilterTuningProbe::ComposeReport() const {
    std::string out;
    for (const auto& chp : channels_) {
        const Channel& ch = *chp;
        if (ch.frames <= 0) continue;
        const ChannelStats s = StatsOf(ch, stillSpeedThreshold);
        std::vector<BankStats> stats;
        // stats[i] belongs to ch.banks[i]; the selection and sorting below work on indices and
        // rely on this.
        for (const Bank& b : ch.banks) stats.push_back(StatsOf(b.jitter, &b.dev, s));
        std::string upper = ch.name;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out += "[filter-probe] " + upper + " 灵敏度阶梯(先卡延迟目标,再取慢段抖动最小):\n";
        for (int level = 0; level < 5; ++level) {
            const float target = latencyTargetsMs[static_cast<std::size_t>(level)];
            int best = -1;
            // Among the One Euro banks within the latency target, takes the one with the least
            // slow jitter; the strict comparison keeps the earlier bank on a tie. For a target of
            // 20 ms, banks with lag/jitter 12/0.9, 19/0.6 and 25/0.3 yield the second. Kalman
            // banks appear only in the full list further down.
            for (std::size_t i = 0; i < ch.banks.size(); ++i)
                if (!ch.banks[i].kalman && stats[i].lagMs <= target &&
                    (best < 0 || stats[i].jitterSlow < stats[static_cast<std::size_t>(best)].jitterSlow))
                    best = static_cast<int>(i);
            out += "    灵敏度 " + std::to_string(level + 1) + "  目标 ≤" + Padded(target, 5, 1);
            if (best < 0) {
                out += " ms   <达不到 —— 网格里没有这么快的>\n";
                continue;
            }
            const BankStats& b = stats[static_cast<std::size_t>(best)];
            out += " ms → 实际 " + Padded(b.lagMs, 5, 1) + " ms" + "   slow " + Padded(b.jitterSlow * 1000.0, 7, 2) +
                   "  fast " + Padded(b.jitterFast * 1000.0, 8, 2) + "   " + BankName(ch.banks[static_cast<std::size_t>(best)]) +
                   "\n";
        }
        out += "[filter-probe] " + ch.name + " — " + std::to_string(ch.frames) + " 帧,慢 " + std::to_string(s.slowCount) +
               " / 快 " + std::to_string(s.fastCount) + "\n";
        out += "  速度 p10 " + Fixed(s.p10, 4) + " / p50 " + Fixed(s.p50, 4) + " / p90 " + Fixed(s.p90, 4) + "\n";
        const BankStats raw = StatsOf(ch.rawSteps, nullptr, s);
        out += "  raw 基线 — 慢段 " + Fixed(raw.jitterSlow * 1000.0, 2) + " / 快段 " + Fixed(raw.jitterFast * 1000.0, 2) +
               "\n";
        // The points that move most from frame to frame, against the mean over all points.
        std::vector<double> perPoint(static_cast<std::size_t>(ch.pointCount));
        double meanPoint = 0.0;
        for (int i = 0; i < ch.pointCount; ++i) {
            perPoint[static_cast<std::size_t>(i)] =
                ch.perPointSlowJitter[static_cast<std::size_t>(i)] / std::max(1, ch.perPointSlowFrames) * 1000.0;
            meanPoint += perPoint[static_cast<std::size_t>(i)] / ch.pointCount;
        }
        std::vector<int> worst(static_cast<std::size_t>(ch.pointCount));
        for (int i = 0; i < ch.pointCount; ++i) worst[static_cast<std::size_t>(i)] = i;
        std::stable_sort(worst.begin(), worst.end(), [&](int a, int b) {
            return perPoint[static_cast<std::size_t>(a)] > perPoint[static_cast<std::size_t>(b)];
        });
        out += "  raw 逐点抖动最大的 5 个(均值 " + Fixed(meanPoint, 2) + "):";
        for (std::size_t k = 0; k < worst.size() && k < 5; ++k)
            out += "  " + PointName(ch, worst[k]) + "=" + Fixed(perPoint[static_cast<std::size_t>(worst[k])], 2);
        // The points' values add up to the count times the mean, so with four points or fewer none
        // can exceed four times the mean and the hint needs a channel of at least five.
        if (!worst.empty() && perPoint[static_cast<std::size_t>(worst[0])] > 4.0 * meanPoint)
            out += "   ← 最抖的点超过均值 4 倍,单独看它";
        out += "\n";
        // The tail of the slow frames' steps: a long tail (spikes) favours a median.
        std::vector<float> slowSteps;
        for (std::size_t i = 0; i < ch.rawSteps.size(); ++i)
            if (s.slow[i]) slowSteps.push_back(ch.rawSteps[i] * 1000.0f);
        std::sort(slowSteps.begin(), slowSteps.end());
        // There may be no slow frames, for instance when a manual threshold lies below every
        // recorded speed; the line is then left out.
        if (!slowSteps.empty()) {
            const double p50 = Percentile(slowSteps, 0.5), p90 = Percentile(slowSteps, 0.9),
                         p99 = Percentile(slowSteps, 0.99);
            // Compares the rare large steps with the typical one: p50 = 0.4 and p99 = 2.4 give
            // 6.0, which passes the limit of 5 and prints the hint in favour of a median filter.
            const double tail = p50 > 0.0 ? p99 / p50 : 0.0;
            out += "  慢段每帧位移 p50 " + Fixed(p50, 2) + " / p90 " + Fixed(p90, 2) + " / p99 " + Fixed(p99, 2) +
                   ",p99÷p50 = " + Fixed(tail, 1) + "×" + (tail >= 5.0 ? "   ← 尖峰明显,中值滤波有用" : "") + "\n";
        }
        if (s.quietCount > 0) {
            const double common = Mean(ch.centroidSteps, s.quiet) * 1000.0, own = Mean(ch.relSteps, s.quiet) * 1000.0;
            out += "  静止帧位移分解 共模(质心) " + Fixed(common, 3) + " / 独立(相对质心) " + Fixed(own, 3) + "\n";
        }
        std::vector<std::size_t> order(ch.banks.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Ranks by slow jitter alone, so strongly smoothing banks with a large lag can come first;
        // the lag printed beside them has to be weighed as well.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return stats[a].jitterSlow < stats[b].jitterSlow; });
        for (std::size_t i : order)
            out += "    slow " + Padded(stats[i].jitterSlow * 1000.0, 7, 2) + "   fast " +
                   Padded(stats[i].jitterFast * 1000.0, 8, 2) + "   lag " + Padded(stats[i].lagMs, 7, 1) + " ms   " +
                   BankName(ch.banks[i]) + "\n";
    }
    return out;
}

// ---- control ----

FilterTuningProbe::FilterTuningProbe() { instance_ = this; }

// Clears the pointer only if it still refers to this object, so destroying an older probe does not
// disconnect a newer one.
FilterTuningProbe::~FilterTuningProbe() {
    if (instance_ == this) instance_ = nullptr;
}

// Does nothing once a probe exists, because the constructor sets instance_. The object is kept
// across scene loads so that a recording can span them.
void FilterTuningProbe::AutoSpawn() {
    if (!Enabled || instance_ != nullptr) return;
    engine::GameObject* go = engine::GameObject::Create("[FilterTuningProbe]");
    if (go == nullptr) return;
    engine::Object::DontDestroyOnLoad(go);
    go->AddComponent<FilterTuningProbe>();
}

void FilterTuningProbe::RegisterAutoSpawn() {
    // The initialiser of a local static runs once, so repeated calls register the callback a
    // single time. The comma expression drops the call's result and yields the bool.
    static const bool registered = (engine::SceneManager::RunAfterFirstSceneLoad(&AutoSpawn), true);
    (void)registered;
}

// Dropping the channels also drops their filter states, so the next feeds build fresh ones from
// the current grid lists. The previous table, report and path stay until the next export replaces
// them.
void FilterTuningProbe::Begin() {
    if (!Enabled) return;
    channels_.clear();
    recording_ = true;
    startTime_ = engine::Time::unscaledTime();
    status_ = Status::Idle;
}

// Returns whether the table was written. The report is composed and logged even if writing failed,
// so the results of the run are not lost with the file. With no channels the table still holds its
// notes and header.
bool FilterTuningProbe::StopAndExport() {
    recording_ = false;
    table_ = ComposeTable();
    std::string error;
    exportPath_ = Files::WriteNew("filter_tuning_" + Files::LocalTimestamp(std::time(nullptr)) + ".csv", table_, &error);
    if (exportPath_.empty()) {
        engine::Log::Error("[filter-probe] cannot write the table: " + error, this);
        status_ = Status::ExportFailed;
    } else {
        engine::Log::Info("[filter-probe] table written to " + exportPath_, this);
        status_ = Status::Exported;
    }
    report_ = ComposeReport();
    if (!report_.empty()) engine::Log::Info(report_, this);
    return status_ == Status::Exported;
}

void FilterTuningProbe::Update() {
    if (!Enabled) return;
    const float now = engine::Time::unscaledTime();
    if (engine::Input::GetKeyDown(recordKey)) {
        if (recording_) {
            StopAndExport();
        } else {
            // Starting by key uses up the automatic start, which would otherwise begin another
            // recording after this one ends.
            autoDone_ = true;
            Begin();
        }
    } else if (!recording_ && autoRecord && !autoDone_ && now >= autoStartDelay) {
        Begin();
    }
    // A limit of zero or less means no limit. The frame count is summed over the channels: three
    // channels with 100 frames each count as 300.
    if (recording_ && maxSeconds > 0.0f && now - startTime_ >= maxSeconds) {
        int total = 0;
        for (const auto& ch : channels_) total += ch->frames;
        if (total < minFramesToExport) {
            // Too little data so far: only the clock restarts. The channels are kept, so the
            // recording goes on collecting and is checked again after another maxSeconds.
            startTime_ = now;
        } else {
            // Set before exporting, because the start delay has already passed and Update would
            // otherwise begin a new recording on the next frame.
            autoDone_ = true;
            StopAndExport();
        }
    }
    ComposeLabel();
    // 12 px from the left, 28 from the bottom, 1000 x 24, font size 14.
    ui::ImmediateText::Label({12.0f, static_cast<float>(engine::Screen::height()) - 28.0f, 1000.0f, 24.0f}, label_,
                             14.0f);
}

// Shows one state by priority: recording, then the outcome of the last export, then the countdown
// to the automatic start, then idle. Begin resets the outcome, so an old export message does not
// return while a new run is going.
void FilterTuningProbe::ComposeLabel() {
    const std::string key = KeyName(recordKey);
    label_.clear();
    if (recording_) {
        label_ += "<color=#ff6666><b>[filter-probe] 录制中 ";
        Files::AppendFixed(label_, engine::Time::unscaledTime() - startTime_, 1);
        // With a limit the time reads like "12.3/60s", without one like "12.3s".
        if (maxSeconds > 0.0f) {
            label_ += "/";
            Files::AppendFixed(label_, maxSeconds, 0);
            label_ += "s";
        } else {
            label_ += "s";
        }
        label_ += "(再按 " + key + " 结束并导出)</b></color>  ";
        if (channels_.empty()) label_ += "   <color=#ffcc44>还没有任何通道喂数</color>";
        for (const auto& ch : channels_) label_ += " " + ch->name + " " + std::to_string(ch->frames);
    } else if (status_ == Status::Exported) {
        label_ += "<color=#88ff88>[filter-probe] 已导出(见 Console 路径)</color>  按 " + key + " 再录";
    } else if (status_ == Status::ExportFailed) {
        label_ += "<color=#ff6666>[filter-probe] 导出失败(见 Console)</color>  按 " + key + " 再录";
    } else if (autoRecord && !autoDone_) {
        label_ += "<color=#aaccff>[filter-probe] ";
        // Held at zero so that the countdown does not show a negative time.
        Files::AppendFixed(label_, std::max(0.0f, autoStartDelay - engine::Time::unscaledTime()), 1);
        label_ += "s 后自动开始</color>";
    } else {
        label_ += "<color=#aaccff>[filter-probe] 待机 —— 按 " + key + " 开始录制</color>";
    }
}

// Empties only the scratch buffers shared between feeds. FeedWeights sizes and fills them before
// use, so no recorded value depends on their earlier contents; channels and settings are not
// touched.
void FilterTuningProbe::ResetForTests() {
    bsScratch_ = {};
    bsOutScratch_ = {};
    nameScratch_ = {};
}

}  // namespace Orvat
