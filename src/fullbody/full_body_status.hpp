#pragma once
// The full-body part of the host's status line: "mode full results 29.9/s tracks 1 primary 3 pelvis
// (0.00,0.12,-2.00)". Mode from the application manager ("half" or "full"); results per second are the
// tracked poses the tracking solution handed to the pose feed since the last report; tracks the feed's
// live tracks, primary its locked id (-1 none), pelvis its last raw pelvis in metres ("-" before one).
// Only the mode is given while the full-body line is not in the scene or not active (half body). Writes into the caller's kept
// string through a stack buffer: no allocation once it has grown. Main thread only.
#include <cstdint>
#include <string>

namespace Orvat {

class FullBodyStatus {
public:
    // The text at realtime `now` (seconds); also starts the next rate window.
    void Report(double now, std::string& out);

private:
    double lastReportTime_ = -1.0;
    std::uint64_t posesAtLastReport_ = 0;
};

}  // namespace Orvat
