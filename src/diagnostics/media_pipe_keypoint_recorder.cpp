#include "diagnostics/media_pipe_keypoint_recorder.hpp"

namespace Tolvane {

void MediaPipeKeypointRecorder::RecordPythonFrame(std::uint32_t, std::int64_t, std::span<const float>,
                                                  std::span<const float>, std::span<const float>,
                                                  std::span<const float>, std::span<const float>) {}

}  // namespace Tolvane
