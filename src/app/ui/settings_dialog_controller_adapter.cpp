// The dialogs' access to the preview presenter's published turn. Kept apart because the presenter's
// header brings the older canvas UI, whose names clash with the UI model's in one translation unit.
#include "tracking/native_holistic_scene_adapter.hpp"

namespace Pelm::UIToolkitUI::DialogOverlay {

int PresentationDelta() { return Tolvane::NativeHolisticSceneAdapter::PresentationDeltaDegrees; }

engine::EventToken SubscribePresentationDelta(std::function<void(int)> handler) {
    return Tolvane::NativeHolisticSceneAdapter::PresentationDeltaChanged.Add(std::move(handler));
}

void UnsubscribePresentationDelta(engine::EventToken token) {
    Tolvane::NativeHolisticSceneAdapter::PresentationDeltaChanged.Remove(token);
}

}  // namespace Pelm::UIToolkitUI::DialogOverlay
