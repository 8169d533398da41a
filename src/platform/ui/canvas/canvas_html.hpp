#pragma once
// The canvas UI as HTML, for the browser view and its pictures: every active root canvas in screen
// space (overlay or camera mode) as a layer of the screen's pixel size, lowest sorting order first (so
// later layers draw above), and in it one absolutely placed box per object with a RectTransform, nested as
// the objects are. Canvas units become pixels by the canvas's scale factor, y turns downwards, and an
// object's local roll about the view axis turns its box about its pivot (nesting composes the turns).
// Drawn: Image (its colour), RawImage (the texture at its URL, flipped where the uv rectangle has a
// negative width or height, its colour's alpha as opacity; its colour alone without a texture), Text
// (escaped, in its colour and size) and MeshGraphic (its triangles as SVG paths in their vertices'
// colours). Inactive objects and disabled graphics are left out. Main thread (reads the tree).
#include <functional>
#include <string>
#include <string_view>

#include "platform/engine/texture.hpp"

namespace ui {
inline namespace canvas {

// & < > " ' as character references; every other byte as it is (text and attribute values alike).
void AppendEscapedHtml(std::string& out, std::string_view text);

// The URL a texture is shown from; empty leaves the texture out.
using CanvasTextureUrl = std::function<std::string(const engine::Texture& texture)>;

// Appends the layers (nothing when there is no canvas) inside one <div class="ui-canvas">.
void AppendCanvasHtml(std::string& out, const CanvasTextureUrl& textures);

}  // namespace canvas
}  // namespace ui
