#pragma once
// The older canvas UI: a retained tree of UI rectangles on scene objects, drawn and hit-tested by reading
// the tree. The hierarchy is the objects' Transforms; a RectTransform component on an object gives it a
// rectangle relative to its parent object's rectangle. A Canvas marks the root of a tree and gives that
// root its size. Main thread only.
//
// Layout (all in canvas units, y up, origin at the root canvas's lower-left corner):
//   anchor box  = parent rect min + anchorMin * parent size .. parent rect min + anchorMax * parent size
//   size        = anchor box size + sizeDelta
//   pivot point = Lerp(anchor box min, anchor box max, pivot) + anchoredPosition
//   rect        = pivot point - pivot * size .. pivot point + (1 - pivot) * size
// An object whose parent has no RectTransform (or that has no parent) lays out against an empty rectangle
// at the origin.
// Rotation and scale of the objects' Transforms are not applied to rectangles (a painter applies the
// local rotation about the rectangle's pivot point).
#include <string>

#include "platform/engine/object.hpp"
#include "platform/engine/vector.hpp"

namespace engine {
class Camera;
}

namespace ui {
inline namespace canvas {

// The layer UI objects live on.
inline constexpr int UILayer = 5;

// Axis-aligned rectangle: position of the lower-left corner and size.
struct Rect {
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
    engine::Vector2 min() const { return {x, y}; }
    engine::Vector2 max() const { return {x + width, y + height}; }
    engine::Vector2 size() const { return {width, height}; }
    engine::Vector2 center() const { return {x + width * 0.5f, y + height * 0.5f}; }
    // Edges included.
    bool Contains(engine::Vector2 p) const { return p.x >= x && p.y >= y && p.x <= x + width && p.y <= y + height; }
};

class RectTransform final : public engine::Component {
public:
    engine::Vector2 anchorMin{0.5f, 0.5f};
    engine::Vector2 anchorMax{0.5f, 0.5f};
    engine::Vector2 pivot{0.5f, 0.5f};
    engine::Vector2 anchoredPosition{};
    engine::Vector2 sizeDelta{100.0f, 100.0f};

    // The object's RectTransform, added when it has none. Null object: null.
    static RectTransform* Of(engine::GameObject* object);

    // Offsets of the lower-left and upper-right corners from the anchor box corners.
    engine::Vector2 offsetMin() const { return anchoredPosition - engine::Vector2::Scale(sizeDelta, pivot); }
    engine::Vector2 offsetMax() const {
        return anchoredPosition + engine::Vector2::Scale(sizeDelta, engine::Vector2::one() - pivot);
    }
    void SetOffsets(engine::Vector2 min, engine::Vector2 max);

    // The parent object's RectTransform; null for a root object or a parent without one.
    RectTransform* parentRect() const;
    // The rectangle in canvas units (see the file comment). A root canvas's rectangle is (0, 0, its size).
    Rect rect() const;
};

// A new active UI object under `parent` (null: a root) with a RectTransform, on UILayer, placed in its
// parent's space without keeping a world pose (identity local pose). Null without a live World.
engine::GameObject* CreateUIObject(std::string name, engine::Transform* parent);
// Anchors (0, 0) to (1, 1), pivot (0.5, 0.5), every edge `inset` inside the parent's rectangle.
void Stretch(RectTransform* rect, float inset = 0.0f);

enum class RenderMode {
    ScreenSpaceOverlay,  // drawn over everything, in screen pixels
    ScreenSpaceCamera,   // drawn by worldCamera, planeDistance in front of it (overlay mode without one)
    WorldSpace,
};

// Root of a UI tree. Adds a RectTransform to its object when it has none. A root canvas (none above it)
// drives its rectangle: (0, 0, size()), whatever the RectTransform's own fields hold.
class Canvas final : public engine::Component {
public:
    Canvas();

    // Among root canvases, a higher order draws (and takes hits) on top; with equal orders the canvas
    // created later is on top.
    int sortingOrder = 0;
    RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
    engine::Ref<engine::Camera> worldCamera;
    float planeDistance = 100.0f;

    // The pixel size (the explicit one, or the screen's while none is set) divided by scaleFactor().
    engine::Vector2 size() const;
    // The pixel size it covers, before scaling.
    engine::Vector2 pixelSize() const;
    // The enabled CanvasScaler's factor on this object; 1 without one.
    float scaleFactor() const;
    void SetSize(engine::Vector2 size) { size_ = size; hasSize_ = true; }
    // No canvas above this one.
    bool isRootCanvas() const;
    RectTransform* rectTransform() const { return GetComponent<RectTransform>(); }

private:
    engine::Vector2 size_{};
    bool hasSize_ = false;
};

enum class ScaleMode { ConstantPixelSize, ScaleWithScreenSize };

// Scales a canvas for the screen. ScaleWithScreenSize, matching width and height by matchWidthOrHeight
// (0 width, 1 height):
//   scale = 2 ^ Lerp(log2(W / referenceResolution.x), log2(H / referenceResolution.y), match)
// with W x H the canvas's pixel size; the canvas then measures W / scale x H / scale units.
class CanvasScaler final : public engine::Component {
public:
    ScaleMode uiScaleMode = ScaleMode::ConstantPixelSize;
    engine::Vector2 referenceResolution{800.0f, 600.0f};
    float matchWidthOrHeight = 0.0f;
    float scaleFactor = 1.0f;  // ConstantPixelSize

    // The factor for a canvas of `pixelSize` (a non-positive side or reference counts as 1 to keep it
    // finite).
    float ScaleFor(engine::Vector2 pixelSize) const;
};

enum class AspectMode { None, WidthControlsHeight, HeightControlsWidth, FitInParent, EnvelopeParent };

// Keeps its rectangle at an aspect ratio (width / height). FitInParent and EnvelopeParent anchor it over
// the whole parent, centred, at the largest size inside (or smallest size around) the parent's rectangle.
// Applied when enabled, when the ratio or mode is set, and every late frame (so it follows the parent).
class AspectRatioFitter final : public engine::Component {
public:
    AspectRatioFitter();

    AspectMode aspectMode() const { return mode_; }
    void SetAspectMode(AspectMode mode);
    float aspectRatio() const { return ratio_; }
    void SetAspectRatio(float ratio);
    // Lays the rectangle out now.
    void Apply();

    void OnEnable() override { Apply(); }
    void LateUpdate() override { Apply(); }

private:
    AspectMode mode_ = AspectMode::None;
    float ratio_ = 1.0f;
};

}  // namespace canvas
}  // namespace ui
