#pragma once
// Legacy left-hand solver (see legacy_hand_solver.hpp for the contract). Filter slots: keypoints 33..53,
// confidence slot 0, one-euro slot 15; curl is positive about the finger bones' local z.
#include "halfbody/legacy_hand_solver.hpp"

namespace Tolvane {

class AvatarHandLeft : public LegacyHandSolver {
public:
    AvatarHandLeft();
};

}  // namespace Tolvane
