#pragma once
// Stand-in: the user-avatar loader with only the members the application manager calls; no VRM is ever loaded.
#include "platform/engine/object.hpp"

namespace Pelm::NativeHolistic {

class VrmAvatarLoader : public engine::Component {
public:
    // Whether a user avatar is shown in place of the default one. Always false here.
    virtual bool HasLoadedVrm() const { return false; }
    // Restores the default avatar when a user avatar is shown, else opens the file picker. Nothing here.
    virtual void ToggleVrmAvatar();
    // Keeps the finger pose offsets on the shown output avatar while inZOI mode is on. Nothing here.
    virtual void SyncFingerPoseOffsets();
    // Makes the user avatar's output object the VMC sender's model. Nothing here.
    virtual void ApplyExternalSenderModel();
    // Shows or hides the user avatar's renderers. Nothing here.
    virtual void SetVrmRenderersEnabled(bool enabled);
};

}  // namespace Pelm::NativeHolistic
