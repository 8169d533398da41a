#pragma once
// The full-body part of the host's status line: "mode full results 29.9/s tracks 1 primary 3 pelvis
// (0.00,0.12,-2.00)". Mode from the application manager ("half" or "full"); results per second are the
// tracked poses the tracking solution handed to the pose feed since the last report; tracks the feed's
// live tracks, primary its locked id (-1 none), pelvis its last raw pelvis in metres ("-" before one).
// Once the full-body puppet has a pose, its knee bends in degrees (left/right, 0 straight) and its hips
// height in metres follow: "... knees 90/90 hips 0.53".
// Then each hand's state in the hand late pass (tracked, hold, fade or body) and its confidence:
// "... hands left tracked 0.98 right body 0.00" (once the pass exists).
// Only the mode is given while the full-body line is not in the scene or not active (half body). Writes into the caller's kept
// string through a stack buffer: no allocation once it has grown. Main thread only.
#include <cstddef>
#include <cstdint>
#include <string>

namespace Orvat {

class FullBodyStatus {
public:
    // The text at realtime `now` (seconds); also starts the next rate window.
    void Report(double now, std::string& out);

private:
    static void AppendPuppet(char* buf, int used, std::size_t size);

    double lastReportTime_ = -1.0;
    std::uint64_t posesAtLastReport_ = 0;
};

}  // namespace Orvat
