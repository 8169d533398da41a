#include "platform/ui/canvas/graphic.hpp"

namespace ui {

Graphic::Graphic() {
    if (gameObject() != nullptr) RectTransform::Of(gameObject());
}

const std::shared_ptr<const Font>& Font::BuiltinDefault() {
    static const std::shared_ptr<const Font> font = std::make_shared<const Font>(Font{"BuiltinSans"});
    return font;
}

}  // namespace ui
