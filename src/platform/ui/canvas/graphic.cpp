/*
 * Gives a new graphic its rectangle, rebuilds meshes on demand and holds the shared default font.
 */
#include "platform/ui/canvas/graphic.hpp"

namespace ui {
inline namespace canvas {

Graphic::Graphic() {
    if (gameObject() != nullptr) RectTransform::Of(gameObject());
}

bool MeshGraphic::Rebuild() {
    const RectTransform* r = rectTransform();
    const Rect now = r != nullptr ? r->rect() : Rect{};
    if (!dirty_ && engine::detail::SameBits(now, builtRect_)) return false;
    // Cleared before OnPopulateMesh, so a SetVerticesDirty() made during the build survives and
    // causes another one.
    dirty_ = false;
    builtRect_ = now;
    mesh_.Clear();
    OnPopulateMesh(mesh_);
    ++rebuilds_;
    return true;
}

const std::shared_ptr<const Font>& Font::BuiltinDefault() {
    static const std::shared_ptr<const Font> font = std::make_shared<const Font>(Font{"BuiltinSans"});
    return font;
}

}  // namespace canvas
}  // namespace ui
