/*
 * Picks the left side by passing true to the base.
 */
#include "halfbody/avatar_hand_left.hpp"

namespace Tolvane {

AvatarHandLeft::AvatarHandLeft() : LegacyHandSolver(true) {}

}  // namespace Tolvane
