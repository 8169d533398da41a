#include "app/tracking_status.hpp"

#include <cstdio>
#include <string>

#include "app/status_board.hpp"
#include "app/tolvane_manager.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/time.hpp"
#include "tracking/holistic_frame.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"

namespace Tolvane {

void TrackingStatus::OnEnable() {
    frameToken_ = MediaPipeInputSourceController::RawFrameReceived().Add(
        [this](HolisticFrame& frame, bool preMirrored) { OnFrame(frame, preMirrored); });
    statusToken_ = StatusBoard::Register("tracking", [this]() {
        const double now = engine::Time::realtimeSinceStartupAsDouble();
        const double span = lastReportTime_ < 0 ? 0.0 : now - lastReportTime_;
        const double rate = span > 0 ? (frames_ - framesAtLastReport_) / span : 0.0;
        lastReportTime_ = now;
        framesAtLastReport_ = frames_;
        auto* router = gameObject()->GetComponent<MediaPipeInputSourceController>();
        std::string parts;
        if (lastPose_) parts += " pose";
        if (lastHands_) parts += " hands";
        if (lastFace_) parts += " face";
        if (parts.empty()) parts = " none";
        char buf[160];
        std::snprintf(buf, sizeof buf, "router %.1f/s seq %u tracked%s person %s", rate, lastSequence_,
                      parts.c_str(), router != nullptr && router->PersonPresent() ? "yes" : "no");
        return std::string(buf);
    });
    lastReportTime_ = engine::Time::realtimeSinceStartupAsDouble();
}

void TrackingStatus::OnDisable() {
    MediaPipeInputSourceController::RawFrameReceived().Remove(frameToken_);
    StatusBoard::Unregister(statusToken_);
}

void TrackingStatus::OnFrame(HolisticFrame& frame, bool) {
    ++frames_;
    lastSequence_ = frame.sequence;
    lastPose_ = !frame.pose.empty();
    lastHands_ = !frame.leftHand.empty() || !frame.rightHand.empty();
    lastFace_ = !frame.face.empty() || !frame.faceBlendShapes.empty();
}

void OutputStatus::OnEnable() {
    outputsToken_ = StatusBoard::Register("out", [this] { return OutputsText(GetComponent<TolvaneManager>()); });
    forearmsToken_ =
        StatusBoard::Register("forearms", [this] { return ForearmsText(GetComponent<TolvaneManager>()); });
}

void OutputStatus::OnDisable() {
    StatusBoard::Unregister(outputsToken_);
    StatusBoard::Unregister(forearmsToken_);
}

std::string OutputStatus::OutputsText(const TolvaneManager* manager) {
    if (manager == nullptr) return {};
    const struct {
        bool on;
        const char* name;
    } outputs[] = {
        {manager->syncUnity, "Unity"}, {manager->syncUE, "UE"},           {manager->syncLLF, "LLF"},
        {manager->syncLLPlugin, "LL"}, {manager->syncNdi, "NDI"},         {manager->syncSteamVR, "SteamVR"},
        {manager->syncOSCTracker, "OSC"},
    };
    std::string text;
    for (const auto& o : outputs) {
        if (!o.on) continue;
        if (!text.empty()) text += ' ';
        text += o.name;
    }
    return text.empty() ? std::string("none") : text;
}

std::string OutputStatus::ForearmsText(const TolvaneManager* manager) {
    engine::GameObject* robot = manager != nullptr ? manager->robot.get() : nullptr;
    auto* rig = robot != nullptr ? robot->GetComponent<engine::Animator>() : nullptr;
    if (rig == nullptr) return {};
    using B = engine::HumanBodyBones;
    engine::Transform* bones[4] = {rig->GetBoneTransform(B::LeftLowerArm), rig->GetBoneTransform(B::LeftHand),
                                   rig->GetBoneTransform(B::RightLowerArm), rig->GetBoneTransform(B::RightHand)};
    for (engine::Transform* b : bones)
        if (b == nullptr) return {};
    const engine::Vector3 l = (bones[1]->position() - bones[0]->position()).normalized();
    const engine::Vector3 r = (bones[3]->position() - bones[2]->position()).normalized();
    char buf[96];
    std::snprintf(buf, sizeof buf, "L(%.2f,%.2f,%.2f) R(%.2f,%.2f,%.2f)", l.x, l.y, l.z, r.x, r.y, r.z);
    return std::string(buf);
}

}  // namespace Tolvane
