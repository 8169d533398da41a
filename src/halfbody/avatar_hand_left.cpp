#include "halfbody/avatar_hand_left.hpp"

namespace Tolvane {

void AvatarHandLeft::FixeUpdate() {}

}  // namespace Tolvane
