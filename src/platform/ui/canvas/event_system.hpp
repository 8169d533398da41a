#pragma once
// Pointer input for the canvas UI. Clicks reach buttons only through an active, enabled EventSystem whose
// object carries an enabled input module; without one no button receives a click.
//
// Hit test of a point (canvas units; with no canvas scaler these are screen pixels, y up from the
// bottom): among root canvases on active objects with an enabled Canvas, a higher sortingOrder is on top,
// a later-created canvas on top of an earlier one with the same order; within a canvas the tree draws in
// pre-order, so a later graphic is on top of an earlier one. The topmost active, enabled Graphic with
// raycastTarget whose rectangle contains the point is hit. The click then goes to the first Button on the
// hit object or its ancestors (inactive or disabled ones skipped) and is taken only when that button is
// interactable.
#include "platform/engine/object.hpp"
#include "platform/engine/vector.hpp"
#include "platform/ui/canvas/button.hpp"
#include "platform/ui/canvas/graphic.hpp"

namespace ui {
inline namespace canvas {

// Turns device input into UI events; the event system needs one on its object.
class BaseInputModule : public engine::Component {};
// The standard pointer-and-keyboard input module.
class StandaloneInputModule final : public BaseInputModule {};

class EventSystem final : public engine::Component {
public:
    // The event system enabled last and still active and enabled; null when none.
    static EventSystem* current();

    void OnEnable() override;
    void OnDisable() override;

    // An enabled input module on this object, else null.
    BaseInputModule* inputModule() const;

    // The topmost hit graphic at `point`, or null.
    static Graphic* Raycast(engine::Vector2 point);
    // A synthetic click at `point`: needs this system active and enabled with an input module; the button
    // reached (see the file comment) is pressed. Returns whether a button took the click.
    bool Click(engine::Vector2 point);
    // A synthetic click on `target` itself (no hit test), passed up to its first Button as above.
    bool Click(engine::GameObject* target);

private:
    bool CanDeliver() const { return isActiveAndEnabled() && inputModule() != nullptr; }
};

}  // namespace canvas
}  // namespace ui
