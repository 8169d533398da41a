#pragma once
// Legacy right-hand solver (see legacy_hand_solver.hpp for the contract). Filter slots: keypoints
// 54..74, confidence slot 10, one-euro slot 16; curl is negative about the finger bones' local z.
#include "halfbody/legacy_hand_solver.hpp"

namespace Tolvane {

class AvatarHandRight : public LegacyHandSolver {
public:
    AvatarHandRight();
};

}  // namespace Tolvane
