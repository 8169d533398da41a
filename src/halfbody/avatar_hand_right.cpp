/*
 * Picks the right side by passing false to the base.
 */
#include "halfbody/avatar_hand_right.hpp"

namespace Tolvane {

AvatarHandRight::AvatarHandRight() : LegacyHandSolver(false) {}

}  // namespace Tolvane
