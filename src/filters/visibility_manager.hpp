#pragma once
// Visibility smoother of the half-body line: feeders write the raw world-pose visibilities and set
// valid and received.
// Stand-in: the full component comes with its own subsystem.
#include <array>

#include "platform/engine/object.hpp"

namespace Tolvane {

class VisibilityManager : public engine::Component {
public:
    std::array<float, 33> WorldPoseVisibilities{};  // raw visibility per pose landmark, pose order
    bool received = false;  // a new frame was written since the last processing
    bool valid = false;     // that frame had a tracked pose
};

}  // namespace Tolvane
