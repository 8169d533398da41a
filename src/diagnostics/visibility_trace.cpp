/*
 * Writes tracking, visibility and blend values as CSV rows, one per call of Write, into a file
 * opened by the first enabled call. All functions share one static state: the writer, the row
 * count, the path and the flags that end a trace. Write builds the row in a reused buffer, passes
 * it to the writer and flushes at intervals. Errors go through Fail, which marks the state and
 * closes the file; only Restart clears that mark. Header and Write list the columns separately and
 * must keep the same order.
 */
#include "diagnostics/visibility_trace.hpp"

#include <cmath>
#include <ctime>
#include <string>

#include "diagnostics/diagnostics_files.hpp"
#include "filters/orvat_visibility_manager.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/time.hpp"
#include "tracking/amode_constants.hpp"
#include "tracking/amode_tracking_frame.hpp"

namespace Orvat {

namespace {

using ::Tolvane::DiagnosticsFiles;
using ::Tolvane::DiagnosticsStream;

// `closed` and `failed` both keep Write from opening another file. They are separate so that
// Failed() tells an error from a normal end.
struct TraceState {
    DiagnosticsStream writer;
    int lines = 0;
    bool failed = false;
    bool closed = false;
    std::string path;
    std::string row;
    bool quitHookAdded = false;
    engine::Ref<engine::GameObject> hipsOwner;
    engine::Ref<engine::Transform> hips;
};

// A function-local static, so the state is built at the first call and does not depend on the
// initialization order of other static objects.
TraceState& T() {
    static TraceState state;
    return state;
}

// The comma goes in front, so the first cell of a row has to be written without this helper.
void Cell(std::string& out, double value, int decimals) {
    out += ',';
    DiagnosticsFiles::AppendCell(out, value, decimals);
}

void Flag(std::string& out, bool value) { out += value ? ",1" : ",0"; }

void Integer(std::string& out, long long value) {
    out += ',';
    out += std::to_string(value);
}

// The Hips bone of the companion manager's output avatar, cached per avatar.
const engine::Transform* HipsOf(const TolvaneManager* manager) {
    TraceState& s = T();
    engine::GameObject* model = manager != nullptr ? manager->model.get() : nullptr;
    if (model == nullptr) return nullptr;
    // A null result is cached too: a model without a humanoid animator is searched once and looked
    // at again only after another model has taken its place.
    if (s.hipsOwner.get() != model) {
        s.hipsOwner = model;
        const engine::Animator* animator = model->GetComponent<engine::Animator>();
        s.hips = animator != nullptr && animator->isHuman()
                     ? animator->GetBoneTransform(engine::HumanBodyBones::Hips)
                     : nullptr;
    }
    return s.hips.get();
}

}  // namespace

// The columns are 15 leading ones, three per keypoint, 26 for the 13 joints, 7 raw and 7 filtered
// visibilities, and 8 closing ones. A total of 114 thus leaves 51 for 17 keypoints. A change here
// needs the same change in Write and in ColumnCount.
std::string VisibilityTrace::Header() {
    std::string h = "t,unityFrame,frameSeq,poseSeq,tracked,gate,person,personTracked,conf,boxX1,boxY1,boxX2,boxY2,"
                    "present,hasKp";
    for (std::string_view name : AModeNative::AModeConstants::KeypointNames)
        for (const char* part : {"_u", "_v", "_c"}) (((h += ",kp_") += name) += part);
    for (const TraceJoint& j : TraceJoints)
        for (const char* part : {"_u", "_v"}) (((h += ",mt_") += j.name) += part);
    for (int i : FilteredIndices) (h += ",raw") += std::to_string(i);
    for (int i : FilteredIndices) (h += ",filt") += std::to_string(i);
    h += ",wNose,wLHand,wRHand,wHip,wLeg,hipsX,hipsY,hipsZ";
    return h;
}

const std::string& VisibilityTrace::FilePath() { return T().path; }
int VisibilityTrace::Lines() { return T().lines; }
bool VisibilityTrace::Failed() { return T().failed; }
bool VisibilityTrace::IsOpen() { return T().writer.isOpen(); }

// The quit hook flag is kept, because the hook already added closes whichever file is open at that
// time. Enabled is not touched either.
void VisibilityTrace::Restart() {
    TraceState& s = T();
    s.writer.Close();
    s.lines = 0;
    s.failed = s.closed = false;
    s.path.clear();
}

bool VisibilityTrace::Open() {
    TraceState& s = T();
    // yyMMdd_HHmmss
    const std::string name = "orvat_vis_" + DiagnosticsFiles::LocalTimestamp(std::time(nullptr)).substr(2) + ".csv";
    std::string error;
    if (!s.writer.Open(DiagnosticsFiles::Folder(), name, &error)) {
        Fail(error);
        return false;
    }
    // Taken from the writer and not from `name`, since a name already in use is given a suffix.
    s.path = s.writer.path();
    if (!s.writer.Write(Header() + "\n", &error) || !s.writer.Flush(&error)) {
        Fail(error);
        return false;
    }
    // Added once per process; otherwise each Restart followed by a new file would add another
    // handler.
    if (!s.quitHookAdded) {
        s.quitHookAdded = true;
        engine::Application::quitting().Add([] { Close(); });
    }
    engine::Log::Info("[VisibilityTrace] writing " + s.path);
    return true;
}

void VisibilityTrace::Close() {
    TraceState& s = T();
    // Set only when a file was open, so closing a trace that has not started does not stop it from
    // starting later.
    if (s.writer.isOpen()) s.closed = true;
    s.writer.Close();
}

void VisibilityTrace::Fail(const std::string& error) {
    T().failed = true;
    engine::Log::Warning("[VisibilityTrace] disabled: " + error);
    Close();
}

void VisibilityTrace::Write(const AModeNative::NativeTrackingFrame& frame, bool tracked, bool gate, bool person,
                            std::span<const float> rawVis, const Tolvane::VisibilityManager* vm,
                            const TolvaneManager* manager, const LandmarkWebcamTestMulti* feed) {
    if (!Enabled) return;
    TraceState& s = T();
    // Tested before the opening below, so a finished or failed trace does not create a second
    // file.
    if (s.failed || s.closed || s.lines >= MaxRows) return;
    if (!s.writer.isOpen() && !Open()) return;

    const AModeNative::NativeFrameInfo& info = frame.Info;
    std::string& r = s.row;
    r.clear();
    // The first cell has no comma before it, hence the direct call.
    DiagnosticsFiles::AppendCell(r, engine::Time::unscaledTime(), 3);
    Integer(r, engine::Time::frameCount());
    Integer(r, static_cast<long long>(info.FrameSequence));
    Integer(r, static_cast<long long>(info.PoseSequence));
    Flag(r, tracked);
    Flag(r, gate);
    Flag(r, person);
    Integer(r, info.PersonTracked);
    Cell(r, info.DetectorConf, 3);
    // A frame size below 2 counts as 1, so the raw box values pass.
    const float w = info.FrameWidth < 2 ? 1.0f : static_cast<float>(info.FrameWidth);
    const float h = info.FrameHeight < 2 ? 1.0f : static_cast<float>(info.FrameHeight);
    // Box edges become fractions of the frame: an x of 320 in a frame 1280 wide is written as
    // 0.250.
    Cell(r, info.BoxX1 / w, 3);
    Cell(r, info.BoxY1 / h, 3);
    Cell(r, info.BoxX2 / w, 3);
    Cell(r, info.BoxY2 / h, 3);
    Flag(r, feed != nullptr && feed->PrimaryPresent());
    Flag(r, frame.HasKeypoints);
    for (int k = 0; k < AModeNative::AModeConstants::KeypointCount; ++k) {
        if (!frame.HasKeypoints) {
            // Three empty cells stand for u, v and confidence, so the columns after them stay
            // aligned.
            r += ",,,";
            continue;
        }
        Cell(r, frame.Keypoints[3 * k], 3);
        Cell(r, frame.Keypoints[3 * k + 1], 3);
        Cell(r, frame.Keypoints[3 * k + 2], 2);
    }
    for (const TraceJoint& j : TraceJoints) {
        // Two values per joint: the nose, joint 206, reads elements 412 and 413.
        Cell(r, frame.Joints2D[2 * j.joint], 3);
        Cell(r, frame.Joints2D[2 * j.joint + 1], 3);
    }
    // AppendCell writes a non-finite value as an empty cell, so this marks missing data without
    // shifting columns.
    constexpr double kNone = NAN;
    // A short or empty span gives empty cells; the highest index, 28, needs at least 29 entries.
    for (int i : FilteredIndices)
        Cell(r, static_cast<std::size_t>(i) < rawVis.size() ? rawVis[static_cast<std::size_t>(i)] : kNone, 2);
    for (int i : FilteredIndices)
        Cell(r, vm != nullptr ? vm->FilteredWorldPoseVisibilities[static_cast<std::size_t>(i)] : kNone, 2);
    const MoCapAnimBlender* blender = manager != nullptr ? manager->mcab.get() : nullptr;
    // Member pointers let one loop read the five weights. Their order must match wNose to wLeg in
    // the header.
    for (float MoCapAnimBlender::*weight : {&MoCapAnimBlender::NoseWeight, &MoCapAnimBlender::LeftHandWeight,
                                            &MoCapAnimBlender::RightHandWeight, &MoCapAnimBlender::HipWeight,
                                            &MoCapAnimBlender::LegWeight})
        Cell(r, blender != nullptr ? blender->*weight : kNone, 2);
    const engine::Transform* hips = HipsOf(manager);
    const engine::Vector3 p = hips != nullptr ? hips->position() : engine::Vector3{};
    Cell(r, hips != nullptr ? p.x : kNone, 3);
    Cell(r, hips != nullptr ? p.y : kNone, 3);
    Cell(r, hips != nullptr ? p.z : kNone, 3);
    r += '\n';

    std::string error;
    if (!s.writer.Write(r, &error)) {
        Fail(error);
        return;
    }
    // Counted only after a successful write, so Lines() leaves out a row that failed.
    ++s.lines;
    // Rows 30, 60 and so on trigger the flush, so at most 29 rows wait for the next one.
    if (s.lines % FlushEveryRows == 0 && !s.writer.Flush(&error)) {
        Fail(error);
        return;
    }
    // The limit is no multiple of 30: the last flush comes at row 99990, and the final 10 rows are
    // left to this closing.
    if (s.lines >= MaxRows) Close();
}

}  // namespace Orvat
