#pragma once
// Keeper of the 16:9 container on a canvas of the older canvas UI.
// Stand-in: the full component (fitting the container to the largest centred 16:9 area of its canvas)
// comes with its own subsystem; this one only finds or creates the container.
#include <string>

#include "platform/engine/object.hpp"
#include "platform/ui/canvas/canvas.hpp"

class Canvas16x9Scaler : public engine::Component {
public:
    // Name of the container, a direct child of this object.
    std::string containerName = "Container16x9";

    // The container's rectangle: the direct child named containerName (given a rectangle when it has
    // none), else a new child of that name with a rectangle and a fully transparent image, placed without
    // keeping a world pose. Kept once found.
    ui::RectTransform* GetContainer();

private:
    engine::Ref<ui::RectTransform> container_;
};
