#include "avatar/vrm_avatar_loader.hpp"

namespace Pelm::NativeHolistic {

void VrmAvatarLoader::ToggleVrmAvatar() {}
void VrmAvatarLoader::SyncFingerPoseOffsets() {}
void VrmAvatarLoader::ApplyExternalSenderModel() {}
void VrmAvatarLoader::SetVrmRenderersEnabled(bool) {}

}  // namespace Pelm::NativeHolistic
