#pragma once
// Keypoint recorder: the router hands it every accepted frame.
// Stand-in: the full component comes with its own subsystem. It never records, so RecordPythonFrame
// returns at once (safe from any thread). It keeps the avatar sources the loader's rig binding gives it.
#include <cstdint>
#include <span>

#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"

class AvatarFingers;

namespace Tolvane {

class MediaPipeKeypointRecorder : public engine::Component {
public:
    // sequence and source timestamp (microseconds) of the frame; each array may be none. The views are
    // valid during the call only: a recorder that keeps data copies it.
    virtual void RecordPythonFrame(std::uint32_t sequence, std::int64_t sourceTimestampMicroseconds,
                                   std::span<const float> pose, std::span<const float> poseWorld,
                                   std::span<const float> face, std::span<const float> leftHand,
                                   std::span<const float> rightHand);

    // Keeps fingerSolver when one is given; when the tracked or the output rig differs from the kept
    // ones (a destroyed rig counts as none), keeps both and increments bindingGeneration. Never fails.
    void RebindAvatarSources(engine::Animator* trackedRig, engine::Animator* outputRig, AvatarFingers* fingerSolver);

    engine::Animator* trackedRig() const { return trackedRig_.get(); }
    engine::Animator* outputRig() const { return outputRig_.get(); }
    AvatarFingers* fingerSolver() const { return fingerSolver_.get(); }
    std::uint32_t bindingGeneration() const { return bindingGeneration_; }

private:
    engine::Ref<engine::Animator> trackedRig_;
    engine::Ref<engine::Animator> outputRig_;
    engine::Ref<AvatarFingers> fingerSolver_;
    std::uint32_t bindingGeneration_ = 0;
};

}  // namespace Tolvane
