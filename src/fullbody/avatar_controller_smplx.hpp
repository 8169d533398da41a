#pragma once
// SMPL-X avatar controller of the full-body puppet: turns the pushed joints into bone rotations.
// Stand-in: the full component comes with its own subsystem. Here it only takes what the pose feed
// pushes: Joints (metres, y up), the pelvis for the hips position, and the pose serial.
#include <array>
#include <cstdint>

#include "platform/engine/object.hpp"
#include "platform/engine/vector.hpp"

namespace Orvat {

class AvatarControllerSmplx : public engine::Component {
public:
    static constexpr int JointCount = 555;

    std::array<engine::Vector3, JointCount> Joints{};
    bool hasPelvisForPosition = false;
    engine::Vector3 pelvisForPosition{};

    // A new pose was pushed: PoseSerial += 1 and the source stamps are kept.
    void MarkPoseUpdated(std::int64_t sourceFrame, double sourceTime, int trackId, int slotId) {
        ++poseSerial_;
        lastSourceFrame = sourceFrame;
        lastSourceTime = sourceTime;
        lastTrackId = trackId;
        lastSlotId = slotId;
    }
    std::uint64_t PoseSerial() const { return poseSerial_; }
    std::int64_t lastSourceFrame = 0;
    double lastSourceTime = 0.0;
    int lastTrackId = -1;
    int lastSlotId = 0;

    void ResetCalibration() { ++calibrationResets; }
    void ResyncDepth() { ++depthResyncs; }
    int calibrationResets = 0;
    int depthResyncs = 0;

private:
    std::uint64_t poseSerial_ = 0;
};

}  // namespace Orvat
