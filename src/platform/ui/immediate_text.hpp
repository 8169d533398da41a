#pragma once
// Immediate-mode text: rich-text labels drawn for one frame only (a developer instrument's status line),
// in panel pixels with the origin at the top left. Each call adds a label to the current frame; the list
// starts empty again with the first call of a later engine frame. Painters read Current() after the
// frame's LateUpdate, or LastFrame() at the start of the next one. The lists and their strings keep their
// capacity, so a label redrawn every frame does not allocate once warm. Main thread.
#include <span>
#include <string>
#include <string_view>

#include "platform/ui/element.hpp"

namespace ui {
inline namespace model {

struct ImmediateLabel {
    Rect rect;
    std::string text;  // rich text (<color=#rrggbb>, <b>)
    float fontSize = 14.0f;
};

class ImmediateText {
public:
    static void Label(const Rect& rect, std::string_view richText, float fontSize);
    // The labels of the current frame, in call order (empty in a frame without calls).
    static std::span<const ImmediateLabel> Current();
    // The labels of the frame before the current one (empty when it had no calls).
    static std::span<const ImmediateLabel> LastFrame();
    static void ResetForTests();
};

}  // namespace model
}  // namespace ui
