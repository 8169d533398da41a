#include "platform/ui/canvas/canvas.hpp"

#include "platform/engine/screen.hpp"

namespace ui {

RectTransform* RectTransform::Of(engine::GameObject* object) {
    if (object == nullptr) return nullptr;
    if (auto* r = object->GetComponent<RectTransform>()) return r;
    return object->AddComponent<RectTransform>();
}

void RectTransform::SetOffsets(engine::Vector2 min, engine::Vector2 max) {
    sizeDelta = max - min;
    anchoredPosition = min + engine::Vector2::Scale(sizeDelta, pivot);
}

RectTransform* RectTransform::parentRect() const {
    engine::Transform* p = transform()->parent();
    return p != nullptr ? p->gameObject()->GetComponent<RectTransform>() : nullptr;
}

Rect RectTransform::rect() const {
    if (auto* canvas = GetComponent<Canvas>(); canvas != nullptr && canvas->isRootCanvas()) {
        const engine::Vector2 s = canvas->size();
        return {0.0f, 0.0f, s.x, s.y};
    }
    Rect parent;
    if (const RectTransform* p = parentRect()) parent = p->rect();
    const engine::Vector2 boxMin = parent.min() + engine::Vector2::Scale(anchorMin, parent.size());
    const engine::Vector2 boxMax = parent.min() + engine::Vector2::Scale(anchorMax, parent.size());
    const engine::Vector2 size = (boxMax - boxMin) + sizeDelta;
    const engine::Vector2 pivotPoint = engine::Vector2(boxMin.x + (boxMax.x - boxMin.x) * pivot.x,
                                       boxMin.y + (boxMax.y - boxMin.y) * pivot.y) +
                               anchoredPosition;
    const engine::Vector2 lowerLeft = pivotPoint - engine::Vector2::Scale(pivot, size);
    return {lowerLeft.x, lowerLeft.y, size.x, size.y};
}

Canvas::Canvas() {
    if (gameObject() != nullptr) RectTransform::Of(gameObject());
}

engine::Vector2 Canvas::size() const {
    if (hasSize_) return size_;
    return {static_cast<float>(engine::Screen::width()), static_cast<float>(engine::Screen::height())};
}

bool Canvas::isRootCanvas() const {
    for (engine::Transform* t = transform()->parent(); t != nullptr; t = t->parent()) {
        if (t->gameObject()->GetComponent<Canvas>() != nullptr) return false;
    }
    return true;
}

}  // namespace ui
