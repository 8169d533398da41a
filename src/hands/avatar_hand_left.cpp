/*
 * Builds the shared hand solver with its left-side constants and signs.
 */
#include "hands/avatar_hand_left.hpp"

namespace Orvat::Tolvane {

AvatarHandLeft::AvatarHandLeft() : SourceHandSolver(true) {}

}  // namespace Orvat::Tolvane
