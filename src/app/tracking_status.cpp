#include "app/tracking_status.hpp"

#include <cstdio>
#include <string>

#include "app/status_board.hpp"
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
        char buf[128];
        std::snprintf(buf, sizeof buf, "router %.1f/s seq %u pose %s person %s", rate, lastSequence_,
                      lastPose_ ? "yes" : "no", router != nullptr && router->PersonPresent() ? "yes" : "no");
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
}

}  // namespace Tolvane
