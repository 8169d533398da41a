/*
 * Holds an on/off value; a real change is stored first and then raised to listeners.
 */
#include "platform/ui/canvas/toggle.hpp"

namespace ui {
inline namespace canvas {

void Toggle::SetIsOn(bool on) {
    if (on == isOn_) return;
    isOn_ = on;
    onValueChanged.Raise(on);
}

bool Toggle::Press() {
    if (!IsInteractable()) return false;
    SetIsOn(!isOn_);
    return true;
}

}  // namespace canvas
}  // namespace ui
