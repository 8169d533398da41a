/*
 * Buffers landmark frames in memory and turns them into one wide CSV table when recording ends.
 * RecordPythonFrame copies a frame and appends it under the lock; SetRecording, Update and
 * OnApplicationQuit decide when Export runs. Export takes the whole buffer, lets BuildPairs match
 * frames by time, and has AppendHeader and AppendRows build the text before the file is written.
 * The header and the rows are produced by separate code, so a column added, removed or moved in
 * one has to change in the other. The active flag changes only under the lock, which lets a stop
 * take effect at a definite point between two appends.
 */
#include "diagnostics/media_pipe_keypoint_recorder.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>

#include "diagnostics/diagnostics_files.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
// Only for the conversion to a component handle; nothing of the finger solver is called.
#include "halfbody/avatar_fingers.hpp"

namespace Tolvane {
namespace {

using Frame = RecordedKeypointFrame;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Clamps at the end of the range instead of overflowing, which would be undefined for signed
// integers. A sum can only overflow when both operands have the same sign, so the sign of b tells
// which end was passed.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    return b > 0 ? kMax : kMin;
}

// Subtracting a negative b moves upward, so an overflow with b < 0 ends at kMax and any other at
// kMin.
std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (!__builtin_sub_overflow(a, b, &r)) return r;
    return b < 0 ? kMax : kMin;
}

// |a - b|, saturated at the largest value.
std::int64_t AbsoluteDifference(std::int64_t a, std::int64_t b) {
    // kMin has no positive counterpart, so negating it would overflow; it is mapped to kMax before
    // the sign is flipped.
    const std::int64_t d = SaturatingSub(a, b);
    return d == kMin ? kMax : (d < 0 ? -d : d);
}

// Wall-clock time, which can jump when the system clock is set. It fills only the
// recorded_timestamp_us column; pairing and sorting use the source timestamps.
std::int64_t NowUnixMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Local time "yyyyMMdd_HHmmss_fff".
std::string LocalTimestampMilliseconds() {
    using namespace std::chrono;
    // The clock is read once, so the seconds and the millisecond suffix describe the same instant.
    // At 7 ms past the second the suffix is "_007".
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    char text[8];
    std::snprintf(text, sizeof text, "_%03d", static_cast<int>(ms));
    return DiagnosticsFiles::LocalTimestamp(seconds) + text;
}

// Column names of the 52 recorded humanoid bones.
constexpr std::array<std::string_view, 52> kRecordedBones = {
    "neck", "head", "hips", "spine", "chest", "upper_chest", "left_shoulder", "left_upper_arm", "left_lower_arm",
    "left_hand", "left_thumb_proximal", "left_thumb_intermediate", "left_thumb_distal", "left_index_proximal",
    "left_index_intermediate", "left_index_distal", "left_middle_proximal", "left_middle_intermediate",
    "left_middle_distal", "left_ring_proximal", "left_ring_intermediate", "left_ring_distal",
    "left_little_proximal", "left_little_intermediate", "left_little_distal", "right_shoulder", "right_upper_arm",
    "right_lower_arm", "right_hand", "right_thumb_proximal", "right_thumb_intermediate", "right_thumb_distal",
    "right_index_proximal", "right_index_intermediate", "right_index_distal", "right_middle_proximal",
    "right_middle_intermediate", "right_middle_distal", "right_ring_proximal", "right_ring_intermediate",
    "right_ring_distal", "right_little_proximal", "right_little_intermediate", "right_little_distal",
    "left_upper_leg", "left_lower_leg", "left_foot", "left_toes", "right_upper_leg", "right_lower_leg",
    "right_foot", "right_toes"};

constexpr int kPoseValues = 33 * 4;
constexpr int kHandValues = 21 * 3;
constexpr int kFaceValues = static_cast<int>(KeypointTable::FaceIndicesInUse.size()) * 3;
// Has to equal the number of columns RigColumns writes: 6 identity + 10 root + 2 sides x (4 + 5
// fingers x 5) + 52 bones x 11 = 16 + 58 + 572 = 646. Row uses it to leave the same number of
// cells empty.
constexpr int kRigColumns = 646;
constexpr int kMappingColumns = 13;

// Every name is followed by a comma, the last one too; AppendHeader turns that final comma into
// the line end.
void Column(std::string& out, std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    out.append(a).append(b).append(c);
    out += ',';
}

// Pads to at least three digits, so point 7 becomes "007"; a longer number would be written in
// full rather than cut.
void Number3(std::string& out, int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%03d", n);
    out += text;
}

// Points form the outer loop and axes the inner one, giving pose_000_x, pose_000_y and so on. This
// matches the flat order in which ValueCells walks an array.
void PointColumns(std::string& out, std::string_view prefix, int points, std::span<const std::string_view> axes) {
    for (int p = 0; p < points; ++p)
        for (std::string_view axis : axes) {
            out.append(prefix).append("_");
            Number3(out, p);
            Column(out, "_", axis);
        }
}

// Changing any list in here changes the column count, and kRigColumns must then be changed with
// it.
void RigColumns(std::string& out, std::string_view prefix) {
    const std::string p(prefix);
    for (std::string_view c : {"_valid", "_animator_id", "_game_object_id", "_game_object_name", "_avatar_name",
                               "_bone_mask"})
        Column(out, p, c);
    for (std::string_view axis : {"_x", "_y", "_z"}) Column(out, p, "_root_world_pos", axis);
    for (std::string_view axis : {"_x", "_y", "_z", "_w"}) Column(out, p, "_root_world_rot", axis);
    for (std::string_view axis : {"_x", "_y", "_z"}) Column(out, p, "_root_local_scale", axis);
    for (std::string_view side : {"_left", "_right"}) {
        const std::string s = p + std::string(side);
        for (std::string_view c : {"_metrics_valid", "_upper_arm_length", "_forearm_length", "_arm_chain_length"})
            Column(out, s, c);
        for (std::string_view finger : {"_thumb", "_index", "_middle", "_ring", "_little"})
            for (std::string_view c : {"_valid", "_hand_to_proximal_length", "_proximal_to_intermediate_length",
                                       "_intermediate_to_distal_length", "_chain_length"})
                Column(out, s + std::string(finger), c);
    }
    // 11 columns per bone: local rotation (4), world rotation (4) and world position (3). Adding a
    // bone to kRecordedBones therefore widens each of the two rig blocks by 11.
    for (std::string_view bone : kRecordedBones) {
        const std::string b = p + "_" + std::string(bone);
        for (std::string_view axis : {"_x", "_y", "_z", "_w"}) Column(out, b, "_local_rot", axis);
        for (std::string_view axis : {"_x", "_y", "_z", "_w"}) Column(out, b, "_world_rot", axis);
        for (std::string_view axis : {"_x", "_y", "_z"}) Column(out, b, "_world_pos", axis);
    }
}

// Each cell is closed by its own comma, so a run of commas is the same number of empty cells.
void EmptyCells(std::string& out, int count) { out.append(static_cast<std::size_t>(count), ','); }

// Writes exactly `count` cells whatever the frame holds. A missing frame or a short array leaves
// cells empty and values beyond `count` are ignored, so the columns after this block never shift.
void ValueCells(std::string& out, const Frame* frame, const std::vector<float> Frame::*array, int count) {
    const std::vector<float>* values = frame != nullptr ? &(frame->*array) : nullptr;
    for (int i = 0; i < count; ++i) {
        if (values != nullptr && i < static_cast<int>(values->size()))
            DiagnosticsFiles::AppendCell(out, (*values)[static_cast<std::size_t>(i)], 3);
        out += ',';
    }
}

// Writes one source's line of a pair; `frame` may be null, and then has_frame is 0 and the frame's
// cells stay empty. The cells must follow AppendHeader: 9 leading + 132 + 132 + 36 + 63 + 63 =
// 435, then 3 capture, 1292 rig and 13 mapping cells, 1743 in total.
void Row(std::string& out, std::size_t pairId, const KeypointFramePair& pair, const Frame* frame,
         std::string_view label) {
    out += std::to_string(pairId);
    out += ',';
    out += std::to_string(pair.timestampUs);
    out += ',';
    out += pair.complete() ? "paired" : "missing_counterpart";
    out += ',';
    out += label;
    out += ',';
    out += frame != nullptr ? "1," : "0,";
    if (frame != nullptr) {
        out += std::to_string(frame->sequence);
        out += ',';
        out += std::to_string(frame->sourceTimestampUs);
        out += ',';
        out += std::to_string(frame->recordedTimestampUs);
        out += ',';
    } else {
        EmptyCells(out, 3);
    }
    // The difference is router minus application time, so a positive value means the router frame
    // is later: 1020000 against 1005000 us gives 15 ms. Both rows of a pair carry the same value.
    // Converting to double before subtracting avoids integer overflow.
    if (pair.complete()) {
        const double deltaUs = static_cast<double>(pair.python->sourceTimestampUs) -
                               static_cast<double>(pair.unity->sourceTimestampUs);
        DiagnosticsFiles::AppendFixed(out, deltaUs / 1000.0, 3);
    }
    out += ',';
    ValueCells(out, frame, &Frame::pose, kPoseValues);
    ValueCells(out, frame, &Frame::poseWorld, kPoseValues);
    ValueCells(out, frame, &Frame::face, kFaceValues);
    ValueCells(out, frame, &Frame::leftHand, kHandValues);
    ValueCells(out, frame, &Frame::rightHand, kHandValues);
    // No frame carries rig diagnostics (they attach to application frames only), so the capture
    // columns and both rigs are empty and the two validity flags of the mapping block read 0.
    EmptyCells(out, 3 + 2 * kRigColumns);
    // The 13 mapping cells are this flag, 8 empty ones, the second flag, 2 empty ones and a last
    // one closed by the line end instead of a comma.
    out += "0,";
    EmptyCells(out, 8);
    out += "0,";
    EmptyCells(out, 2);
    out += '\n';  // the last mapping cell stays empty
}

// An empty span leaves an empty vector, which ValueCells later shows as empty cells.
void CopyInto(std::vector<float>& to, std::span<const float> from) { to.assign(from.begin(), from.end()); }

}  // namespace

// ---- table ----

std::int64_t KeypointTable::PairTimestamp(std::int64_t a, std::int64_t b) {
    // Halving before adding keeps the sum in range, and the last term restores what the two
    // halvings cut off: 3 and 5 give 1 + 2 + 1 = 4, while 3 and 4 give 1 + 2 + 0 = 3.
    return a / 2 + b / 2 + (a % 2 + b % 2) / 2;
}

// Collects every cross-source combination inside the tolerance, then accepts them from the
// smallest difference up. With application frames at 100 and 110, a router frame at 108 and
// tolerance 20, the differences are 8 and 2; the frame at 110 wins and the one at 100 stays alone.
// The result points into `frames`, which must stay unchanged while the pairs are in use.
std::vector<KeypointFramePair> KeypointTable::BuildPairs(const std::vector<RecordedKeypointFrame>& frames,
                                                         std::int64_t toleranceUs) {
    const std::int64_t tolerance = std::max<std::int64_t>(0, toleranceUs);
    std::vector<const Frame*> u, p;
    for (const Frame& f : frames) (f.source == Frame::Source::Unity ? u : p).push_back(&f);
    auto byTime = [](const Frame* a, const Frame* b) {
        if (a->sourceTimestampUs != b->sourceTimestampUs) return a->sourceTimestampUs < b->sourceTimestampUs;
        return a->sequence < b->sequence;
    };
    // Both lists must be in time order for the moving window below, and the positions after
    // sorting also serve as tie-breakers between candidates.
    std::stable_sort(u.begin(), u.end(), byTime);
    std::stable_sort(p.begin(), p.end(), byTime);

    struct Candidate {
        std::size_t unity, python;
        std::int64_t delta;
    };
    std::vector<Candidate> candidates;
    // j never moves back: the application times ascend, so a router frame too early for one of
    // them is too early for all later ones. k restarts at j because neighbouring windows can
    // overlap.
    std::size_t j = 0;
    for (std::size_t i = 0; i < u.size(); ++i) {
        const std::int64_t t = u[i]->sourceTimestampUs;
        // Saturation keeps the window valid for timestamps near the ends of the range, where plain
        // arithmetic would wrap it.
        const std::int64_t low = SaturatingSub(t, tolerance), high = SaturatingAdd(t, tolerance);
        while (j < p.size() && p[j]->sourceTimestampUs < low) ++j;
        for (std::size_t k = j; k < p.size() && p[k]->sourceTimestampUs <= high; ++k)
            candidates.push_back({i, k, AbsoluteDifference(p[k]->sourceTimestampUs, t)});
    }
    // Ties are resolved by position, which makes the order total and the pairing repeatable for
    // the same input.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.delta != b.delta) return a.delta < b.delta;
        if (a.unity != b.unity) return a.unity < b.unity;
        return a.python < b.python;
    });
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> matchOfUnity(u.size(), kNone);
    std::vector<bool> pythonMatched(p.size(), false);
    // A candidate is skipped once either of its frames is taken, so no frame lands in two pairs.
    for (const Candidate& c : candidates) {
        if (matchOfUnity[c.unity] != kNone || pythonMatched[c.python]) continue;
        matchOfUnity[c.unity] = c.python;
        pythonMatched[c.python] = true;
    }

    std::vector<KeypointFramePair> pairs;
    pairs.reserve(u.size() + p.size());
    // Each application frame yields one pair, matched or not, and the next loop adds the router
    // frames left over. A matched pair is placed at the midpoint of its two times, an unmatched
    // one at its own time.
    for (std::size_t i = 0; i < u.size(); ++i) {
        KeypointFramePair pair;
        pair.unity = u[i];
        pair.timestampUs = u[i]->sourceTimestampUs;
        if (matchOfUnity[i] != kNone) {
            pair.python = p[matchOfUnity[i]];
            pair.timestampUs = PairTimestamp(u[i]->sourceTimestampUs, pair.python->sourceTimestampUs);
        }
        pairs.push_back(pair);
    }
    for (std::size_t k = 0; k < p.size(); ++k)
        if (!pythonMatched[k]) pairs.push_back({nullptr, p[k], p[k]->sourceTimestampUs});
    // Stable, so at equal pair times the pairs holding an application frame stay ahead of
    // router-only ones.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const KeypointFramePair& a, const KeypointFramePair& b) { return a.timestampUs < b.timestampUs; });
    return pairs;
}

// Defines the column order that Row has to reproduce cell by cell.
void KeypointTable::AppendHeader(std::string& out) {
    for (std::string_view c : {"pair_id", "pair_timestamp_us", "pair_status", "source", "has_frame", "sequence",
                               "source_timestamp_us", "recorded_timestamp_us", "pair_delta_ms"})
        Column(out, c);
    static constexpr std::array<std::string_view, 4> poseAxes = {"x", "y", "z", "visibility"};
    static constexpr std::array<std::string_view, 3> axes = {"x", "y", "z"};
    PointColumns(out, "pose", 33, poseAxes);
    PointColumns(out, "pose_world", 33, poseAxes);
    for (int index : FaceIndicesInUse)
        for (std::string_view axis : axes) {
            out += "face_";
            Number3(out, index);
            Column(out, "_", axis);
        }
    PointColumns(out, "left_hand", 21, axes);
    PointColumns(out, "right_hand", 21, axes);
    for (std::string_view c : {"avatar_capture_unity_frame", "avatar_capture_unity_time", "avatar_binding_generation"})
        Column(out, c);
    RigColumns(out, "tracked");
    RigColumns(out, "output");
    for (std::string_view c : {"mapping_config_valid", "mapping_arm02_vertical_enabled", "mapping_face_height_reference",
                               "mapping_shoulder_width", "hratio_left_raw", "hratio_left_remapped", "hratio_right_raw",
                               "hratio_right_remapped", "mapping_arm05_enabled", "mapping_receiver_config_valid",
                               "mapping_arm06_enabled", "mapping_arm07_enabled", "mapping_arm07_fallback_seconds"})
        Column(out, c);
    // Replaces the comma left by the last Column call, so the header has no extra empty column.
    out.back() = '\n';
}

// The index in the sorted list becomes pair_id, so ids start at 0 in each export and rise with
// pair time.
void KeypointTable::AppendRows(std::string& out, const std::vector<KeypointFramePair>& pairs) {
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        Row(out, i, pairs[i], pairs[i].unity, "unity");
        Row(out, i, pairs[i], pairs[i].python, "python");
    }
}

// ---- recorder ----

void MediaPipeKeypointRecorder::RecordPythonFrame(std::uint32_t sequence, std::int64_t sourceTimestampMicroseconds,
                                                  std::span<const float> pose, std::span<const float> poseWorld,
                                                  std::span<const float> face, std::span<const float> leftHand,
                                                  std::span<const float> rightHand) {
    // Cheap exit without the lock. It is only a first test, since recording can stop right after
    // it; the test under the lock decides.
    if (!recordingActive_.load(std::memory_order_acquire)) return;
    Frame frame;
    frame.source = Frame::Source::Python;
    frame.sequence = sequence;
    frame.sourceTimestampUs = sourceTimestampMicroseconds;
    frame.recordedTimestampUs = NowUnixMicroseconds();
    CopyInto(frame.pose, pose);
    CopyInto(frame.poseWorld, poseWorld);
    CopyInto(frame.leftHand, leftHand);
    CopyInto(frame.rightHand, rightHand);
    // Picks x, y and z of the kept points, for example point 454 from entries 1362 to 1364. The
    // size test covers the highest index; a shorter array leaves the face empty.
    if (face.size() >= KeypointTable::FullFaceValues) {
        frame.face.reserve(KeypointTable::FaceIndicesInUse.size() * 3);
        for (int index : KeypointTable::FaceIndicesInUse)
            for (int axis = 0; axis < 3; ++axis) frame.face.push_back(face[static_cast<std::size_t>(index * 3 + axis)]);
    }
    // The copies are made before locking, so the lock is held only for the append. A relaxed read
    // suffices here because the flag is written only under this lock.
    std::lock_guard guard(lock_);
    if (!recordingActive_.load(std::memory_order_relaxed)) return;  // stopped while this frame was built
    frames_.push_back(std::move(frame));
    // The frame that reaches the cap is still kept. Recording stops on the calling thread, while
    // logging and exporting are left to Update, which finds bufferFull_ set.
    if (static_cast<int>(frames_.size()) >= maxBufferedFrames) {
        recordingActive_.store(false, std::memory_order_release);
        bufferFull_.store(true, std::memory_order_release);
    }
}

void MediaPipeKeypointRecorder::RebindAvatarSources(engine::Animator* trackedRig, engine::Animator* outputRig,
                                                    AvatarFingers* fingerSolver) {
    // A null solver leaves the kept one in place, and a change of solver alone does not raise the
    // generation.
    if (fingerSolver != nullptr) fingerSolver_ = fingerSolver;
    if (trackedRig_.get() == trackedRig && outputRig_.get() == outputRig) return;
    trackedRig_ = trackedRig;
    outputRig_ = outputRig;
    ++bindingGeneration_;
}

// Applies the requested state and exports on the change from on to off. Switching off when already
// off writes nothing.
void MediaPipeKeypointRecorder::SetRecording(bool enabled) {
    bool wasRecording;
    {
        std::lock_guard guard(lock_);
        wasRecording = recordingActive_.load(std::memory_order_relaxed);
        // Refuses to start on a full buffer, which happens when the cap was hit but Update has not
        // handled it yet, or when a failed export put the frames back. Recording can start again
        // only after an export has emptied the buffer.
        if (enabled && static_cast<int>(frames_.size()) >= maxBufferedFrames) enabled = false;  // still full
        // Stores the state actually reached, so Update does not see a difference and retry on
        // every frame.
        recording = enabled;
        recordingActive_.store(enabled, std::memory_order_release);
    }
    // Called after the lock is released, because Export takes the same non-recursive mutex and
    // would otherwise deadlock.
    if (wasRecording && !enabled) Export();
}

int MediaPipeKeypointRecorder::bufferedFrameCount() const {
    std::lock_guard guard(lock_);
    return static_cast<int>(frames_.size());
}

// Also stops a running recording, unless the buffer is empty: then it returns before touching the
// flags and the recording goes on.
bool MediaPipeKeypointRecorder::Export() {
    std::vector<Frame> taken;
    {
        std::lock_guard guard(lock_);
        if (frames_.empty()) return false;
        recording = false;
        recordingActive_.store(false, std::memory_order_release);
        // Swapping hands over the frames without copying them and leaves an empty buffer, so the
        // slow pairing, formatting and writing run without the lock.
        taken.swap(frames_);
    }
    // Milliseconds to microseconds: the default 20 becomes 20000.
    const auto toleranceUs = static_cast<std::int64_t>(std::max(0.0f, pairingToleranceMilliseconds) * 1000.0f);
    const std::vector<KeypointFramePair> pairs = KeypointTable::BuildPairs(taken, toleranceUs);
    std::string text;
    // Room for two rows of 4096 characters per pair plus the header, to limit reallocation while
    // appending. A full buffer of 54000 unpaired frames reserves about 442 MB.
    text.reserve(64 * 1024 + pairs.size() * 2 * 4096);
    KeypointTable::AppendHeader(text);
    KeypointTable::AppendRows(text, pairs);

    const std::string folder =
        (std::filesystem::path(engine::Application::persistentDataPath()) / exportFolderName).string();
    std::string error;
    const std::string path =
        DiagnosticsFiles::WriteNewIn(folder, filePrefix + "_" + LocalTimestampMilliseconds() + ".csv", text, &error);
    // An empty path signals failure. The pairs point into `taken`, so they must not be used once
    // it is extended below.
    if (path.empty()) {
        engine::Log::Error("[MediaPipeRecorder] Export failed: " + error, this);
        std::lock_guard guard(lock_);
        // Kept for the next export, oldest first (nothing was appended meanwhile: recording is off).
        taken.insert(taken.end(), std::make_move_iterator(frames_.begin()), std::make_move_iterator(frames_.end()));
        frames_.swap(taken);
        return false;
    }
    lastExportPath_ = path;
    engine::Log::Info("[MediaPipeRecorder] exported " + std::to_string(taken.size()) + " frames to " + path, this);
    return true;
}

void MediaPipeKeypointRecorder::LogBufferFull() {
    engine::Log::Warning("[MediaPipeRecorder] buffer full (" + std::to_string(maxBufferedFrames) +
                             " frames); recording stopped",
                         this);
}

void MediaPipeKeypointRecorder::Start() { SetRecording(recording); }

// The full-buffer case comes first and ends the frame's work, so a key press or a setting change
// cannot act on a recording that has just been stopped. Otherwise the toggle key wins over a
// changed `recording` value, and SetRecording then brings that value in line.
void MediaPipeKeypointRecorder::Update() {
    if (bufferFull_.exchange(false, std::memory_order_acq_rel)) {
        LogBufferFull();
        recording = false;
        Export();
        return;
    }
    if (engine::Input::GetKeyDown(toggleKey))
        SetRecording(!isRecording());
    else if (recording != isRecording())
        SetRecording(recording);
}

// A cap reached after the last Update is still reported here. The export runs whether or not
// recording is on, so frames kept from a failed export get another try.
void MediaPipeKeypointRecorder::OnApplicationQuit() {
    if (bufferFull_.exchange(false, std::memory_order_acq_rel)) LogBufferFull();
    Export();
}

}  // namespace Tolvane
