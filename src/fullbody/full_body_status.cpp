/*
 * Builds one line of text from live scene objects, looked up afresh on each report. Report writes
 * the mode, rate, tracks and pelvis into a stack buffer, AppendPuppet extends that buffer in
 * place, and only then is it copied to the caller's string, to which AppendHands adds its own
 * part. The object keeps just the time and pose total of the last full report, from which the next
 * rate is derived.
 */
#include "fullbody/full_body_status.hpp"

#include <cstdio>

#include "app/tolvane_manager.hpp"
#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/hand_finger_late_pass.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"

namespace Orvat {
namespace {

// " hands left tracked 1.00 right body 0.00": each hand's state in the hand late pass and its
// confidence; nothing while the pass does not exist (no finger driver yet).
void AppendHands(const HolisticTrackingSolution& solution, std::string& out) {
    const HandFingerLatePass* late = solution.HandLatePass();
    if (late == nullptr) return;
    char buf[80];
    // The flag passed to the pass selects the hand: true is left, false is right. Text beyond the
    // buffer is cut, not overrun.
    std::snprintf(buf, sizeof buf, " hands left %s %.2f right %s %.2f", HandTrackStateName(late->TrackState(true)),
                  late->MpHandConfidence(true), HandTrackStateName(late->TrackState(false)),
                  late->MpHandConfidence(false));
    out.append(buf);
}

}  // namespace

void FullBodyStatus::Report(double now, std::string& out) {
    const ::TolvaneManager* manager = engine::Object::FindObjectOfType<::TolvaneManager>(/*includeInactive=*/true);
    const char* mode = manager == nullptr ? "?" : (manager->FullBody() ? "full" : "half");
    const HolisticTrackingSolution* solution =
        engine::Object::FindObjectOfType<HolisticTrackingSolution>(/*includeInactive=*/true);
    const LandmarkWebcamTestMulti* feed =
        solution != nullptr ? solution->multiPoseFeed.get() : nullptr;
    char buf[160];
    // This early return leaves the rate window untouched, so the first full report afterwards
    // averages over the whole gap.
    if (solution == nullptr || feed == nullptr || !solution->isActiveAndEnabled()) {
        std::snprintf(buf, sizeof buf, "mode %s", mode);
        out.assign(buf);
        return;
    }
    const std::uint64_t poses = solution->LastFeed().trackedPoses;
    // The first report has no earlier time and shows 0.0, and a zero or negative span also avoids
    // the division. 299 new poses in 10 s give 29.9. The difference is unsigned, so the pose total
    // must not fall between reports.
    const double span = lastReportTime_ < 0 ? 0.0 : now - lastReportTime_;
    const double rate = span > 0 ? static_cast<double>(poses - posesAtLastReport_) / span : 0.0;
    lastReportTime_ = now;
    posesAtLastReport_ = poses;
    const int tracks = static_cast<int>(feed->tracker().liveTracks().size());
    const int primary = feed->tracker().primaryTrackId();
    int n = 0;
    if (feed->PrimaryValid()) {
        const engine::Vector3 p = feed->RawPrimaryPelv();
        n = std::snprintf(buf, sizeof buf, "mode %s results %.1f/s tracks %d primary %d pelvis (%.2f,%.2f,%.2f)",
                          mode, rate, tracks, primary, p.x, p.y, p.z);
    } else {
        n = std::snprintf(buf, sizeof buf, "mode %s results %.1f/s tracks %d primary %d pelvis -", mode, rate, tracks,
                          primary);
    }
    // Must come before the copy, since it writes behind the n characters already in the buffer.
    AppendPuppet(buf, n, sizeof buf);
    out.assign(buf);
    AppendHands(*solution, out);
}

void FullBodyStatus::AppendPuppet(char* buf, int used, std::size_t size) {
    // snprintf returns a negative value on error and the untruncated length when the text was cut;
    // in both cases there is no valid place to continue.
    if (used < 0 || static_cast<std::size_t>(used) >= size) return;
    const AvatarControllerSmplx* c = engine::Object::FindObjectOfType<AvatarControllerSmplx>(/*includeInactive=*/true);
    if (c == nullptr || !c->HasPose) return;
    using engine::HumanBodyBones;
    const engine::Transform* hips = c->Bone(HumanBodyBones::Hips);
    if (hips == nullptr) return;
    // Knee bend: 0 for a straight leg, about 90 in a squat with horizontal thighs.
    auto knee = [&](HumanBodyBones upper, HumanBodyBones lower, HumanBodyBones foot) {
        const engine::Transform* u = c->Bone(upper);
        const engine::Transform* l = c->Bone(lower);
        const engine::Transform* f = c->Bone(foot);
        // A missing leg bone reads as 0, the same as a straight leg.
        if (u == nullptr || l == nullptr || f == nullptr) return 0.0f;
        // Compares the thigh and shin directions, both pointing upwards along the leg. Hip, knee
        // and ankle on one vertical line give 0; a level thigh over a vertical shin gives 90.
        return engine::Vector3::Angle(u->position() - l->position(), l->position() - f->position());
    };
    // Starts on the terminator of the existing text, with only the remaining space as its limit.
    // The hips height is the bone's world-space y.
    std::snprintf(buf + used, size - static_cast<std::size_t>(used), " knees %.0f/%.0f hips %.2f",
                  knee(HumanBodyBones::LeftUpperLeg, HumanBodyBones::LeftLowerLeg, HumanBodyBones::LeftFoot),
                  knee(HumanBodyBones::RightUpperLeg, HumanBodyBones::RightLowerLeg, HumanBodyBones::RightFoot),
                  hips->position().y);
}

}  // namespace Orvat
