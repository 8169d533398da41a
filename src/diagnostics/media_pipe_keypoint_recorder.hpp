#pragma once
// Keypoint recorder: the router hands it every accepted frame.
// Stand-in: the full component comes with its own subsystem. It never records, so RecordPythonFrame
// returns at once (safe from any thread).
#include <cstdint>
#include <span>

#include "platform/engine/object.hpp"

namespace Tolvane {

class MediaPipeKeypointRecorder : public engine::Component {
public:
    // sequence and source timestamp (microseconds) of the frame; each array may be none. The views are
    // valid during the call only: a recorder that keeps data copies it.
    virtual void RecordPythonFrame(std::uint32_t sequence, std::int64_t sourceTimestampMicroseconds,
                                   std::span<const float> pose, std::span<const float> poseWorld,
                                   std::span<const float> face, std::span<const float> leftHand,
                                   std::span<const float> rightHand);
};

}  // namespace Tolvane
