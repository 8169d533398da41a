#pragma once
// A clickable control. A click reaches it through the event system (event_system.hpp): only while it is
// active, enabled and interactable. Its target graphic shows the colour of its current state, times the
// colour multiplier; a painter reads tintColor().
#include "platform/engine/color.hpp"
#include "platform/engine/event.hpp"
#include "platform/ui/canvas/graphic.hpp"

namespace ui {
inline namespace canvas {

// Colours per state; the defaults are the toolkit's.
struct ColorBlock {
    engine::Color normalColor = engine::Color::white();
    engine::Color highlightedColor{0.9607843f, 0.9607843f, 0.9607843f, 1.0f};
    engine::Color pressedColor{0.7843137f, 0.7843137f, 0.7843137f, 1.0f};
    engine::Color selectedColor{0.9607843f, 0.9607843f, 0.9607843f, 1.0f};
    engine::Color disabledColor{0.7843137f, 0.7843137f, 0.7843137f, 0.5019608f};
    float colorMultiplier = 1.0f;
    // Seconds a tint takes to reach a new state's colour.
    float fadeDuration = 0.1f;
};

enum class SelectionState { Normal, Highlighted, Pressed, Selected, Disabled };

class Button final : public engine::Component {
public:
    bool interactable = true;
    ColorBlock colors;
    engine::Ref<Graphic> targetGraphic;
    // Raised on every accepted click. The event may be replaced by assignment (dropping every handler),
    // but not from inside one of its own handlers.
    engine::Event<> onClick;

    // Disabled while not interactable, else pressed, highlighted (pointer over it), selected, normal.
    SelectionState state() const;
    // The colour of state() times colorMultiplier (each channel, clamped to [0, 1]).
    engine::Color tintColor() const;
    // Whether a click is accepted now: active, enabled and interactable.
    bool IsInteractable() const { return isActiveAndEnabled() && interactable; }

    // Pointer state, set by the event system.
    void SetPointerOver(bool over) { pointerOver_ = over; }
    void SetPressed(bool pressed) { pressed_ = pressed; }
    void SetSelected(bool selected) { selected_ = selected; }
    // Raises onClick when IsInteractable(); returns whether it did.
    bool Press();

private:
    bool pointerOver_ = false;
    bool pressed_ = false;
    bool selected_ = false;
};

}  // namespace canvas
}  // namespace ui
