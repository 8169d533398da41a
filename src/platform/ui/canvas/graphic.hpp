#pragma once
// Drawable UI elements: a Graphic has a colour and takes part in pointer hit tests unless raycastTarget
// is off. Image fills its rectangle with its colour; RawImage shows part of a texture (uvRect) tinted by
// its colour; Text draws a string with a font; a MeshGraphic fills a triangle mesh that it builds itself.
// All add a RectTransform to their object when it has none. Nothing here draws: a painter reads these
// fields.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/color.hpp"
#include "platform/engine/texture.hpp"
#include "platform/ui/canvas/canvas.hpp"

namespace ui {
inline namespace canvas {

class Graphic : public engine::Component {
public:
    Graphic();

    engine::Color color = engine::Color::white();
    // Whether pointer hit tests can land on this graphic.
    bool raycastTarget = true;

    RectTransform* rectTransform() const { return GetComponent<RectTransform>(); }
};

class Image final : public Graphic {};

// A texture (not owned: whoever sets it keeps it alive while it is shown) drawn over the rectangle.
// uvRect picks the part of the texture, in 0..1 texture coordinates with v up; a negative height flips
// the picture vertically.
class RawImage final : public Graphic {
public:
    engine::Texture* texture = nullptr;
    Rect uvRect{0.0f, 0.0f, 1.0f, 1.0f};
};

// One mesh vertex: position in the graphic's rectangle space (canvas units, y up), colour and texture
// coordinate.
struct UIVertex {
    engine::Vector3 position{};
    engine::Color color = engine::Color::white();
    engine::Vector2 uv0{};
};

// A triangle mesh under construction. Clear keeps the capacity, so a graphic that rebuilds into the same
// mesh allocates only while it grows.
class VertexHelper {
public:
    void Clear() {
        vertices_.clear();
        indices_.clear();
    }
    void Reserve(std::size_t vertices, std::size_t indices) {
        vertices_.reserve(vertices);
        indices_.reserve(indices);
    }
    int currentVertCount() const { return static_cast<int>(vertices_.size()); }
    int currentIndexCount() const { return static_cast<int>(indices_.size()); }
    void AddVert(engine::Vector3 position, engine::Color color, engine::Vector2 uv0) {
        vertices_.push_back({position, color, uv0});
    }
    // Indices into the vertices added so far.
    void AddTriangle(int a, int b, int c) {
        indices_.push_back(a);
        indices_.push_back(b);
        indices_.push_back(c);
    }
    const std::vector<UIVertex>& vertices() const { return vertices_; }
    // Three per triangle.
    const std::vector<int>& indices() const { return indices_; }

private:
    std::vector<UIVertex> vertices_;
    std::vector<int> indices_;
};

// A graphic that draws the mesh its OnPopulateMesh builds. The mesh is rebuilt only after
// SetVerticesDirty() or a change of the rectangle, at the next late frame or by Rebuild().
class MeshGraphic : public Graphic {
public:
    void SetVerticesDirty() { dirty_ = true; }
    bool verticesDirty() const { return dirty_; }
    // Rebuilds now when dirty or when the rectangle changed since the last build; returns whether it did.
    bool Rebuild();
    const VertexHelper& mesh() const { return mesh_; }
    // Builds so far (for diagnostics and tests).
    std::uint64_t rebuildCount() const { return rebuilds_; }

    void OnEnable() override { dirty_ = true; }
    void LateUpdate() override { Rebuild(); }

protected:
    // Fills `vh` (cleared before the call).
    virtual void OnPopulateMesh(VertexHelper& vh) = 0;
    // Room for a mesh of this size, so that rebuilds up to it do not allocate.
    void ReserveMesh(std::size_t vertices, std::size_t indices) { mesh_.Reserve(vertices, indices); }

private:
    VertexHelper mesh_;
    Rect builtRect_{};
    std::uint64_t rebuilds_ = 0;
    bool dirty_ = true;
};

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

}  // namespace canvas
}  // namespace ui
