#include "app/ui/canvas16x9_scaler.hpp"

#include "platform/ui/canvas/graphic.hpp"

ui::RectTransform* Canvas16x9Scaler::GetContainer() {
    if (container_) return container_.get();
    if (engine::Transform* child = transform()->Find(containerName)) {
        container_ = ui::RectTransform::Of(child->gameObject());
        return container_.get();
    }
    engine::GameObject* made = engine::GameObject::Create(containerName, transform());
    if (made == nullptr) return nullptr;
    container_ = ui::RectTransform::Of(made);
    made->AddComponent<ui::Image>()->color = engine::Color(0.0f, 0.0f, 0.0f, 0.0f);
    return container_.get();
}
