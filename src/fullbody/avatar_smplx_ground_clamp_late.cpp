/*
 * Repeats the controller's floor clamp every late frame; a controller on an inactive child is
 * found too when none is set.
 */
#include "fullbody/avatar_smplx_ground_clamp_late.hpp"

namespace Orvat {

void AvatarSmplxGroundClampLate::OnEnable() {
    if (avatarController.get() == nullptr)
        avatarController = GetComponentInChildren<AvatarControllerSmplx>(/*includeInactive=*/true);
}

void AvatarSmplxGroundClampLate::LateUpdate() {
    if (AvatarControllerSmplx* c = avatarController.get()) c->GroundClampToFloor();
}

}  // namespace Orvat
