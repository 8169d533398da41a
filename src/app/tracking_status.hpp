#pragma once
// Reports the tracking line on the host's status line: the rate of frames reaching the router, the
// newest frame's sequence, whether a pose is tracked and whether a person is present. Sits on the
// router's object.
#include <cstdint>

#include "platform/engine/event.hpp"
#include "platform/engine/object.hpp"

namespace Tolvane {

struct HolisticFrame;

class TrackingStatus : public engine::Component {
public:
    void OnEnable() override;
    void OnDisable() override;

    // Frames the router has taken since this component was enabled.
    std::int64_t framesReceived() const { return frames_; }

private:
    void OnFrame(HolisticFrame& frame, bool sourcePreMirrored);

    engine::EventToken frameToken_{};
    int statusToken_ = 0;
    std::int64_t frames_ = 0;
    std::int64_t framesAtLastReport_ = 0;
    double lastReportTime_ = -1.0;
    std::uint32_t lastSequence_ = 0;
    bool lastPose_ = false;
};

}  // namespace Tolvane
