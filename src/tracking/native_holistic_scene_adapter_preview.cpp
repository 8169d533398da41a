// The camera-preview half of the frame adapter: the preview image, the landmark overlay and the roll of
// the picture with the display. These are the fixed points where the frame half calls it; here they are
// inactive hooks that return at once (the application shell's preview presenter fills them in). With
// them inactive, no runtime preview or overlay is ever created, so the frame half's overlay hooks find
// no overlay and do nothing.
#include "tracking/native_holistic_scene_adapter.hpp"

namespace Tolvane {

// Makes sure the runtime preview and the landmark overlay exist (only with applyNativePreview).
void NativeHolisticSceneAdapter::EnsureRuntimeNativePreview() {
    if (!applyNativePreview) return;
}

// Shows or hides the runtime preview and overlay objects.
void NativeHolisticSceneAdapter::SetRuntimeNativePreviewVisible(bool visible) {}

// Remembers the scene preview image's texture and UV rectangle, once.
void NativeHolisticSceneAdapter::CapturePreviewState() {}

// PreviewUpdated handler: puts the controller's preview texture on the preview image.
void NativeHolisticSceneAdapter::ApplyPreview(engine::Texture2D* texture) {
    if (!applyNativePreview || !_active || texture == nullptr) return;
}

// Puts back what CapturePreviewState remembered.
void NativeHolisticSceneAdapter::RestorePreviewState() {}

// Rolls the preview, overlay and presentation camera with the display; first in the adapter's Update.
void NativeHolisticSceneAdapter::UpdatePresentationRoll() {}

// Roll back to 0 at once; called on disable, after the deactivation.
void NativeHolisticSceneAdapter::ResetPresentationInstant() {}

}  // namespace Tolvane
