/*
 * Finds the filter bank for sensitivity changes when it is first needed and clears two input flags
 * every late frame.
 */
#include "face/avatar_face.hpp"

#include "filters/filter_manager.hpp"

namespace Tolvane {

void AvatarFace::ResolveFilterBank() {
    // A bank assigned beforehand is kept.
    if (fm || gameObject() == nullptr) return;
    fm = GetComponent<FilterManager>();
}

void AvatarFace::SetSensitivity(int sensitivity) {
    ResolveFilterBank();
    if (FilterManager* bank = fm.get()) bank->UpdateFacialParams(sensitivity);
}

void AvatarFace::Start() { ResolveFilterBank(); }

void AvatarFace::LateUpdate() {
    received = false;
    validInput = false;
}

}  // namespace Tolvane
