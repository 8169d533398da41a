/*
 * Fits a child rectangle into the canvas by anchoring it across the axis that limits it and giving
 * the other axis offsets around the centre. Enabling and validation find or create the child and
 * then fit it, while the per-frame update refits an existing child once the canvas size moves.
 */
#include "app/ui/canvas16x9_scaler.hpp"

#include "platform/ui/canvas/graphic.hpp"

ui::RectTransform* Canvas16x9Scaler::GetContainer() {
    if (!container_) CreateOrFindContainer();
    return container_.get();
}

void Canvas16x9Scaler::CreateOrFindContainer() {
    if (engine::Transform* child = transform()->Find(containerName)) {
        container_ = ui::RectTransform::Of(child->gameObject());
        return;
    }
    engine::GameObject* made = ui::CreateUIObject(containerName, transform());
    // container_ stays empty here, which AdjustContainer and Update both test for.
    if (made == nullptr) return;
    container_ = ui::RectTransform::Of(made);
    made->AddComponent<ui::Image>()->color = engine::Color(0.0f, 0.0f, 0.0f, 0.0f);
}

engine::Vector2 Canvas16x9Scaler::CanvasSize() const {
    const ui::RectTransform* own = GetComponent<ui::RectTransform>();
    return own != nullptr ? own->rect().size() : engine::Vector2{};
}

void Canvas16x9Scaler::AdjustContainer() {
    ui::RectTransform* c = container_.get();
    if (c == nullptr) return;
    const engine::Vector2 size = CanvasSize();
    c->pivot = {0.5f, 0.5f};
    // IEEE division: a zero height with a positive width is infinitely wide (zero-width box).
    if (size.x / size.y > kAspect) {
        // Example: 2000 x 900 has a ratio of 2.22, so w is 1600 and the offsets are -800 and 800.
        const float w = size.y * kAspect;
        c->anchorMin = {0.5f, 0.0f};
        c->anchorMax = {0.5f, 1.0f};
        c->SetOffsets({-w / 2.0f, 0.0f}, {w / 2.0f, 0.0f});
    } else {
        // A 0 x 0 canvas also lands here, because 0 / 0 is NaN and compares false; h is then 0.
        const float h = size.x / kAspect;
        c->anchorMin = {0.0f, 0.5f};
        c->anchorMax = {1.0f, 0.5f};
        c->SetOffsets({0.0f, -h / 2.0f}, {0.0f, h / 2.0f});
    }
    c->anchoredPosition = {0.0f, 0.0f};
}

void Canvas16x9Scaler::OnEnable() {
    canvas_ = GetComponent<ui::Canvas>();
    CreateOrFindContainer();
    AdjustContainer();
}

void Canvas16x9Scaler::Update() {
    if (!container_) return;
    const engine::Vector2 size = CanvasSize();
    if ((size - lastCanvasSize_).sqrMagnitude() < 1e-10f) return;
    AdjustContainer();
    // Only this path records the size, so the first update on a non-zero canvas fits again even
    // though OnEnable already did.
    lastCanvasSize_ = size;
}

void Canvas16x9Scaler::OnValidate() {
    if (!isActiveAndEnabled()) return;
    CreateOrFindContainer();
    AdjustContainer();
}
