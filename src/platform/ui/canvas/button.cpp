/*
 * Derives a button's visual state and tint on demand from its flags, and raises the click event
 * only when a press is accepted.
 */
#include "platform/ui/canvas/button.hpp"

#include "platform/engine/mathf.hpp"

namespace ui {
inline namespace canvas {

SelectionState Button::state() const {
    // Order is priority: a button both held and hovered is Pressed, and a non-interactable one is
    // Disabled whatever the pointer does.
    if (!interactable) return SelectionState::Disabled;
    if (pressed_) return SelectionState::Pressed;
    if (pointerOver_) return SelectionState::Highlighted;
    if (selected_) return SelectionState::Selected;
    return SelectionState::Normal;
}

engine::Color Button::tintColor() const {
    engine::Color c;
    switch (state()) {
        case SelectionState::Normal: c = colors.normalColor; break;
        case SelectionState::Highlighted: c = colors.highlightedColor; break;
        case SelectionState::Pressed: c = colors.pressedColor; break;
        case SelectionState::Selected: c = colors.selectedColor; break;
        case SelectionState::Disabled: c = colors.disabledColor; break;
    }
    const float m = colors.colorMultiplier;
    using engine::Mathf;
    // Alpha is scaled too: with multiplier 2, the default disabled alpha 0.5019608 becomes 1.0039
    // and is clamped to 1.
    return {Mathf::Clamp01(c.r * m), Mathf::Clamp01(c.g * m), Mathf::Clamp01(c.b * m), Mathf::Clamp01(c.a * m)};
}

bool Button::Press() {
    if (!IsInteractable()) return false;
    onClick.Raise();
    return true;
}

}  // namespace canvas
}  // namespace ui
