/*
 * Builds short texts for the status board from incoming tracking frames and from the application
 * manager's state. TrackingStatus notes a few facts about each frame as it arrives, and turns them
 * into a rate and a list of tracked parts only when the board asks for a report. OutputStatus
 * stores no readings: it looks up the manager at each request and reads its flags and robot at
 * that moment. Both register callbacks that capture the component when enabled, so disabling has
 * to remove them before the component goes away.
 */
#include "app/tracking_status.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "app/status_board.hpp"
#include "app/tolvane_manager.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/time.hpp"
#include "platform/ndi/ndi_library.hpp"
#include "tracking/holistic_frame.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"

namespace Tolvane {

void TrackingStatus::OnEnable() {
    frameToken_ = MediaPipeInputSourceController::RawFrameReceived().Add(
        [this](HolisticFrame& frame, bool preMirrored) { OnFrame(frame, preMirrored); });
    statusToken_ = StatusBoard::Register(
        "tracking", [this](std::string& out) { Report(engine::Time::realtimeSinceStartupAsDouble(), out); });
    // Opens the first rate window at the moment of enabling, so the first report divides by the
    // time since then.
    lastReportTime_ = engine::Time::realtimeSinceStartupAsDouble();
}

void TrackingStatus::Report(double now, std::string& out) {
    const double span = lastReportTime_ < 0 ? 0.0 : now - lastReportTime_;
    // Average over the time since the previous report: a count going from 120 to 150 in 1.0 s
    // gives 30.0. A second call with the same time has a zero span and reports 0 instead of
    // dividing by it.
    const double rate = span > 0 ? (frames_ - framesAtLastReport_) / span : 0.0;
    lastReportTime_ = now;
    framesAtLastReport_ = frames_;
    auto* router = gameObject()->GetComponent<MediaPipeInputSourceController>();
    // A frame older than the person timeout no longer describes what is in front of the camera.
    const bool current =
        lastFrameTime_ >= 0 && now - lastFrameTime_ < MediaPipeInputSourceController::PersonTimeoutSeconds;
    // The stored flags are not cleared when frames stop arriving, so they count only while the
    // newest frame is recent. Before the first frame lastFrameTime_ is -1, and all three are
    // false.
    const bool pose = current && lastPose_, hands = current && lastHands_, face = current && lastFace_;
    char buf[160];
    // A typical result is "router 30.0/s seq 812 tracked pose face person yes". Without a router
    // on this object the person part reads "no".
    std::snprintf(buf, sizeof buf, "router %.1f/s seq %u tracked%s%s%s%s person %s", rate, lastSequence_,
                  pose ? " pose" : "", hands ? " hands" : "", face ? " face" : "",
                  pose || hands || face ? "" : " none",
                  router != nullptr && router->PersonPresent() ? "yes" : "no");
    out.assign(buf);
}

void TrackingStatus::OnDisable() {
    MediaPipeInputSourceController::RawFrameReceived().Remove(frameToken_);
    StatusBoard::Unregister(statusToken_);
}

// Each frame overwrites the flags, so they describe the newest frame alone and do not accumulate.
// One hand is enough for hands, and either landmarks or blend shapes are enough for face. The time
// comes from the same clock as the board's reports, which the age check depends on.
void TrackingStatus::OnFrame(HolisticFrame& frame, bool) {
    ++frames_;
    lastSequence_ = frame.sequence;
    lastPose_ = !frame.pose.empty();
    lastHands_ = !frame.leftHand.empty() || !frame.rightHand.empty();
    lastFace_ = !frame.face.empty() || !frame.faceBlendShapes.empty();
    lastFrameTime_ = engine::Time::realtimeSinceStartupAsDouble();
}

void OutputStatus::OnEnable() {
    outputsToken_ =
        StatusBoard::Register("out", [this](std::string& out) { OutputsText(GetComponent<TolvaneManager>(), out); });
    forearmsToken_ = StatusBoard::Register(
        "forearms", [this](std::string& out) { ForearmsText(GetComponent<TolvaneManager>(), out); });
}

void OutputStatus::OnDisable() {
    StatusBoard::Unregister(outputsToken_);
    StatusBoard::Unregister(forearmsToken_);
}

void OutputStatus::OutputsText(const TolvaneManager* manager, std::string& out) {
    out.clear();
    if (manager == nullptr) return;
    const struct {
        bool on;
        std::string_view name;
    } outputs[] = {
        {manager->syncUnity, "Unity"}, {manager->syncUE, "UE"},           {manager->syncLLF, "LLF"},
        // "NDI", or "NDI(sink)" when the PNG sink stands in for the runtime.
        {manager->syncLLPlugin, "LL"}, {manager->syncNdi, ndi::Library::Current().statusName()},
        {manager->syncSteamVR, "SteamVR"},
        {manager->syncOSCTracker, "OSC"},
    };
    for (const auto& o : outputs) {
        if (!o.on) continue;
        // The separator goes in only once there is text, so Unity and UE give "Unity UE" with no
        // space at either end.
        if (!out.empty()) out += ' ';
        out += o.name;
    }
    if (out.empty()) out = "none";
}

void OutputStatus::ForearmsText(const TolvaneManager* manager, std::string& out) {
    out.clear();
    engine::GameObject* robot = manager != nullptr ? manager->robot.get() : nullptr;
    auto* rig = robot != nullptr ? robot->GetComponent<engine::Animator>() : nullptr;
    if (rig == nullptr) return;
    using B = engine::HumanBodyBones;
    engine::Transform* bones[4] = {rig->GetBoneTransform(B::LeftLowerArm), rig->GetBoneTransform(B::LeftHand),
                                   rig->GetBoneTransform(B::RightLowerArm), rig->GetBoneTransform(B::RightHand)};
    // A single missing bone leaves the text empty; one arm is never reported alone.
    for (engine::Transform* b : bones)
        if (b == nullptr) return;
    // Hand minus lower arm, scaled to length 1: an arm hanging from (0, 1, 0) to (0, 0.75, 0)
    // gives (0, -1, 0), whatever the forearm's length.
    const engine::Vector3 l = (bones[1]->position() - bones[0]->position()).normalized();
    const engine::Vector3 r = (bones[3]->position() - bones[2]->position()).normalized();
    char buf[96];
    std::snprintf(buf, sizeof buf, "L(%.2f,%.2f,%.2f) R(%.2f,%.2f,%.2f)", l.x, l.y, l.z, r.x, r.y, r.z);
    out.assign(buf);
}

}  // namespace Tolvane
