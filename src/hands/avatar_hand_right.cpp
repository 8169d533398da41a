/*
 * Builds the shared hand solver with its right-side constants and signs.
 */
#include "hands/avatar_hand_right.hpp"

namespace Orvat::Tolvane {

AvatarHandRight::AvatarHandRight() : SourceHandSolver(false) {}

}  // namespace Orvat::Tolvane
