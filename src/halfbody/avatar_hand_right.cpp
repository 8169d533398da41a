#include "halfbody/avatar_hand_right.hpp"

namespace Tolvane {

void AvatarHandRight::FixeUpdate() {}

}  // namespace Tolvane
