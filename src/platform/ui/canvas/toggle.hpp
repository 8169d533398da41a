#pragma once
// An on/off control of the canvas UI. A click flips it while it is active, enabled and interactable;
// onValueChanged is raised with the new value whenever the value changes (by a click or SetIsOn).
#include "platform/engine/event.hpp"
#include "platform/engine/object.hpp"

namespace ui {
inline namespace canvas {

class Toggle final : public engine::Component {
public:
    bool interactable = true;
    engine::Event<bool> onValueChanged;

    bool isOn() const { return isOn_; }
    void SetIsOn(bool on);
    // Sets the value without raising onValueChanged.
    void SetIsOnWithoutNotify(bool on) { isOn_ = on; }
    bool IsInteractable() const { return isActiveAndEnabled() && interactable; }
    // A click: flips the value when IsInteractable(); returns whether it did.
    bool Press();

private:
    bool isOn_ = false;
};

}  // namespace canvas
}  // namespace ui
