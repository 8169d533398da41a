/*
 * Repeats the controller's arm solve every late frame, taking the controller from its own object
 * when none is set.
 */
#include "fullbody/avatar_smplx_arms_late_pass.hpp"

namespace Orvat {

void AvatarSmplxArmsLatePass::Start() {
    if (avatar.get() == nullptr) avatar = GetComponent<AvatarControllerSmplx>();
}

void AvatarSmplxArmsLatePass::LateUpdate() {
    if (AvatarControllerSmplx* c = avatar.get()) c->ApplyUpperLowerArms();
}

}  // namespace Orvat
