#pragma once
// A one-line text input of the canvas UI with a caret and an optional per-character validator.
//
// Typed characters go through the validator when one is set: it receives the text and the caret by
// reference and the typed character, inserts what it accepts itself (moving the caret) and returns the
// accepted character or U+0000 to reject. Without a validator the character is inserted at the caret.
// Text and caret are UTF-8 bytes. onValueChanged follows every change of the text. Main thread only.
#include <memory>
#include <string>
#include <string_view>

#include "platform/engine/event.hpp"
#include "platform/engine/object.hpp"

namespace ui {
inline namespace canvas {

class InputValidator {
public:
    virtual ~InputValidator() = default;
    virtual char32_t Validate(std::string& text, int& caretPosition, char32_t ch) = 0;
};

class InputField final : public engine::Component {
public:
    bool interactable = true;
    std::shared_ptr<InputValidator> inputValidator;  // null: every character is taken
    engine::Event<std::string_view> onValueChanged;

    const std::string& text() const { return text_; }
    // Replaces the text; the caret moves to its end.
    void SetText(std::string_view text);
    int caretPosition() const { return caret_; }
    void SetCaretPosition(int position);
    bool IsInteractable() const { return isActiveAndEnabled() && interactable; }
    // One typed character (ignored while not interactable); returns whether the text changed.
    bool Type(char32_t ch);

private:
    std::string text_;
    int caret_ = 0;
};

}  // namespace canvas
}  // namespace ui
