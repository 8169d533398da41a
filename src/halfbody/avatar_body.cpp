#include "halfbody/avatar_body.hpp"

namespace Tolvane {

void AvatarBody::FixeUpdate() {}

}  // namespace Tolvane
