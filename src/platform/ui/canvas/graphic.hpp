#pragma once
// Drawable UI elements: a Graphic has a colour and takes part in pointer hit tests unless raycastTarget
// is off. Image fills its rectangle with its colour; Text draws a string with a font. Both add a
// RectTransform to their object when it has none. Nothing here draws: a painter reads these fields.
#include <memory>
#include <string>

#include "platform/engine/color.hpp"
#include "platform/ui/canvas/canvas.hpp"

namespace ui {

class Graphic : public engine::Component {
public:
    Graphic();

    engine::Color color = engine::Color::white();
    // Whether pointer hit tests can land on this graphic.
    bool raycastTarget = true;

    RectTransform* rectTransform() const { return GetComponent<RectTransform>(); }
};

class Image final : public Graphic {};

// A font by name. The engine ships one built-in font; other fonts are not loaded here.
struct Font {
    std::string name;
    // The engine's built-in default font (one shared instance).
    static const std::shared_ptr<const Font>& BuiltinDefault();
};

// Where the text sits in its rectangle.
enum class TextAnchor {
    UpperLeft, UpperCenter, UpperRight,
    MiddleLeft, MiddleCenter, MiddleRight,
    LowerLeft, LowerCenter, LowerRight,
};
enum class HorizontalWrapMode { Wrap, Overflow };
enum class VerticalWrapMode { Truncate, Overflow };

class Text final : public Graphic {
public:
    // Lines are separated by '\n'.
    std::string text;
    std::shared_ptr<const Font> font;
    int fontSize = 14;
    TextAnchor alignment = TextAnchor::UpperLeft;
    HorizontalWrapMode horizontalOverflow = HorizontalWrapMode::Wrap;
    VerticalWrapMode verticalOverflow = VerticalWrapMode::Truncate;
};

}  // namespace ui
