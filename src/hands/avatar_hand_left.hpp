#pragma once
// Full-body left-hand solver of the source puppet (see source_hand_solver.hpp for the contract).
// Its `lerp` is the hand confidence the full-body visibility smoother and blender read.
#include "hands/source_hand_solver.hpp"

namespace Orvat::Tolvane {

class AvatarHandLeft : public SourceHandSolver {
public:
    AvatarHandLeft();
};

}  // namespace Orvat::Tolvane
