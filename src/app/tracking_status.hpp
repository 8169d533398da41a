#pragma once
// Reporters for the host's status line (StatusBoard providers, read once a second).
//
// TrackingStatus, on the router's object: the rate of frames reaching the router, the newest frame's
// sequence, the parts tracked now ("pose hands face"; "none" when the newest frame tracked nothing or
// is older than the router's person timeout, so a stopped input reads "tracked none") and whether a
// person is present.
// OutputStatus, on the manager's object: the outputs the manager last switched on, in the status text's
// order ("Unity UE LLF LL NDI SteamVR OSC", "none"), and the output avatar's forearm directions (lower
// arm to hand, world space, unit length, 2 decimals) so a person can see the avatar move.
// The texts are written into the board's kept storage and allocate nothing once it has grown.
#include <cstdint>
#include <string>

#include "platform/engine/event.hpp"
#include "platform/engine/object.hpp"

class TolvaneManager;

namespace Tolvane {

struct HolisticFrame;

class TrackingStatus : public engine::Component {
public:
    void OnEnable() override;
    void OnDisable() override;

    // Frames the router has taken since this component was enabled.
    std::int64_t framesReceived() const { return frames_; }
    // The status text at realtime `now` (seconds); also starts the next rate window.
    void Report(double now, std::string& out);

private:
    void OnFrame(HolisticFrame& frame, bool sourcePreMirrored);

    engine::EventToken frameToken_{};
    int statusToken_ = 0;
    std::int64_t frames_ = 0;
    std::int64_t framesAtLastReport_ = 0;
    double lastReportTime_ = -1.0;
    std::uint32_t lastSequence_ = 0;
    double lastFrameTime_ = -1.0;  // realtime of the newest frame, -1 before the first
    bool lastPose_ = false;
    bool lastHands_ = false;
    bool lastFace_ = false;
};

class OutputStatus : public engine::Component {
public:
    void OnEnable() override;
    void OnDisable() override;

    // Write into `out` (replacing it): "Unity UE ..." for the manager's flags that are on, "none" when
    // all are off, "" without a manager.
    static void OutputsText(const TolvaneManager* manager, std::string& out);
    // "L(x,y,z) R(x,y,z)" of the manager's robot, "" when it has no humanoid rig with both arms.
    static void ForearmsText(const TolvaneManager* manager, std::string& out);

private:
    int outputsToken_ = 0;
    int forearmsToken_ = 0;
};

}  // namespace Tolvane
