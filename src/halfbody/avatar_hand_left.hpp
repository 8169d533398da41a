#pragma once
// Legacy left-hand solver: the router writes its landmarks every routed frame, then FixeUpdate solves.
// Stand-in: the full component comes with its own subsystem.
#include <array>

#include "platform/engine/object.hpp"

namespace Tolvane {

class AvatarHandLeft : public engine::Component {
public:
    // One solve from the current landmarks (name spelled so).
    virtual void FixeUpdate();

    std::array<engine::Vector3, 21> landmarks{};  // (x, y, z) in normalised image coordinates
    bool received = false;
    bool validInput = false;
    float lerp = 0.0f;  // hand confidence: 1 while tracked, decaying after loss
};

}  // namespace Tolvane
