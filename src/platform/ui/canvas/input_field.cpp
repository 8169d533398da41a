/*
 * Edits the text and its byte caret together, keeping the caret between 0 and the text's size, and
 * raises onValueChanged once both are updated.
 */
#include "platform/ui/canvas/input_field.hpp"

#include <algorithm>

#include "platform/engine/utf8.hpp"

namespace ui {
inline namespace canvas {

void InputField::SetText(std::string_view text) {
    const bool changed = text != text_;
    text_.assign(text);
    caret_ = static_cast<int>(text_.size());
    if (changed) onValueChanged.Raise(text_);
}

void InputField::SetCaretPosition(int position) { caret_ = std::clamp(position, 0, static_cast<int>(text_.size())); }

bool InputField::Type(char32_t ch) {
    if (!IsInteractable() || ch == 0 || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return false;
    const std::string before = text_;
    if (inputValidator) {
        int caret = caret_;
        // The returned character is not used; the comparison with the copy below decides whether
        // anything changed.
        inputValidator->Validate(text_, caret, ch);
        caret_ = std::clamp(caret, 0, static_cast<int>(text_.size()));
    } else {
        std::string encoded;
        engine::AppendUtf8(encoded, ch);
        text_.insert(static_cast<std::size_t>(caret_), encoded);
        // Advances by bytes, so U+00E9 moves the caret by 2.
        caret_ += static_cast<int>(encoded.size());
    }
    if (text_ == before) return false;
    onValueChanged.Raise(text_);
    return true;
}

}  // namespace canvas
}  // namespace ui
