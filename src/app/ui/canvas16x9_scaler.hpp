#pragma once
// Keeps one child container of a canvas at the largest centred 16:9 rectangle inside the canvas, so UI
// placed in it keeps a 16:9 frame on screens of any shape. Placed by the scene on an object with a
// canvas; no code adds it.
//
// Fit (AdjustContainer), with W x H the size of this object's rectangle:
//   W / H > 16 / 9: anchors (0.5, 0)..(0.5, 1), offsets (-w / 2, 0)..(w / 2, 0), w = H * 16 / 9;
//   otherwise:      anchors (0, 0.5)..(1, 0.5), offsets (0, -h / 2)..(0, h / 2), h = W * 9 / 16;
// pivot (0.5, 0.5), position zero. A zero height counts as infinitely wide, so it gives a zero width.
// Enabling fits at once; every frame refits when the canvas size moved by a squared distance of 1e-10
// or more since the last per-frame fit. While disabled it does nothing, and whoever switched it off may
// drive the container (the camera-preview roll does).
#include <string>

#include "platform/engine/object.hpp"
#include "platform/ui/canvas/canvas.hpp"

class Canvas16x9Scaler : public engine::Component {
public:
    static constexpr float kAspect = 16.0f / 9.0f;

    // Name of the container, a direct child of this object.
    std::string containerName = "Container16x9";

    // The container's rectangle: the direct child named containerName (given a rectangle when it has
    // none), else a new child of that name on the UI layer with a rectangle and a fully transparent image,
    // placed without keeping a world pose. Kept once found.
    ui::RectTransform* GetContainer();
    // Finds or creates the container (as GetContainer) and keeps it.
    void CreateOrFindContainer();
    // Fits the container (see the file comment); nothing without one.
    void AdjustContainer();

    void OnEnable() override;
    void Update() override;
    // A settings change fits again at once.
    void OnValidate();

    ui::Canvas* canvas() const { return canvas_.get(); }
    ui::RectTransform* containerRect() const { return container_.get(); }

private:
    engine::Vector2 CanvasSize() const;

    engine::Ref<ui::RectTransform> container_;
    engine::Ref<ui::Canvas> canvas_;
    engine::Vector2 lastCanvasSize_{};
};
