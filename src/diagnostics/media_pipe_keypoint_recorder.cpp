#include "diagnostics/media_pipe_keypoint_recorder.hpp"

// Only for the conversion to a component handle; nothing of the finger solver is called.
#include "halfbody/avatar_fingers.hpp"

namespace Tolvane {

void MediaPipeKeypointRecorder::RecordPythonFrame(std::uint32_t, std::int64_t, std::span<const float>,
                                                  std::span<const float>, std::span<const float>,
                                                  std::span<const float>, std::span<const float>) {}

void MediaPipeKeypointRecorder::RebindAvatarSources(engine::Animator* trackedRig, engine::Animator* outputRig,
                                                    AvatarFingers* fingerSolver) {
    if (fingerSolver != nullptr) fingerSolver_ = fingerSolver;
    if (trackedRig_.get() == trackedRig && outputRig_.get() == outputRig) return;
    trackedRig_ = trackedRig;
    outputRig_ = outputRig;
    ++bindingGeneration_;
}

}  // namespace Tolvane
