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
// Rotation and scale of the objects' Transforms are not applied to rectangles.
#include <string>

#include "platform/engine/object.hpp"
#include "platform/engine/vector.hpp"

namespace ui {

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

// Root of a UI tree. Adds a RectTransform to its object when it has none. A root canvas (none above it)
// drives its rectangle: (0, 0, size()), whatever the RectTransform's own fields hold.
class Canvas final : public engine::Component {
public:
    Canvas();

    // Among root canvases, a higher order draws (and takes hits) on top; with equal orders the canvas
    // created later is on top.
    int sortingOrder = 0;

    // The explicit size, or the screen's size while none is set.
    engine::Vector2 size() const;
    void SetSize(engine::Vector2 size) { size_ = size; hasSize_ = true; }
    // No canvas above this one.
    bool isRootCanvas() const;
    RectTransform* rectTransform() const { return GetComponent<RectTransform>(); }

private:
    engine::Vector2 size_{};
    bool hasSize_ = false;
};

}  // namespace ui
