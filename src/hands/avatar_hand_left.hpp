#pragma once
// Full-body left-hand solver: publishes the hand confidence that the full-body visibility smoother copies.
// Stand-in: the full component comes with its own subsystem.
#include "platform/engine/object.hpp"

namespace Orvat::Tolvane {

class AvatarHandLeft : public engine::Component {
public:
    // Hand confidence in [0, 1], rewritten on every hand packet by the solver.
    float lerp = 0.0f;
};

}  // namespace Orvat::Tolvane
