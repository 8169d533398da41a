/*
 * Finds what a click lands on and passes it to a button. A click at a point runs through Raycast
 * to a graphic, then joins the path of a click on an object, where ClickHandler climbs to a button
 * and Press decides the result. Separately, OnEnable, OnDisable and current() share one list of
 * enabled systems; Raycast is static and does not consult it.
 */
#include "platform/ui/canvas/event_system.hpp"

#include <algorithm>
#include <vector>

namespace ui {
inline namespace canvas {
namespace {

// Event systems in the order they were last enabled; the back one is current.
std::vector<engine::Ref<EventSystem>>& EnabledSystems() {
    static std::vector<engine::Ref<EventSystem>> systems;
    return systems;
}

void Forget(EventSystem* system) {
    auto& systems = EnabledSystems();
    // Clears out references to destroyed systems on the same pass.
    std::erase_if(systems, [system](const engine::Ref<EventSystem>& r) { return !r.alive() || r.get() == system; });
}

// The first Button on `object` or its ancestors that is on an active object and enabled.
Button* ClickHandler(engine::GameObject* object) {
    for (engine::Transform* t = object->transform(); t != nullptr; t = t->parent()) {
        engine::GameObject* go = t->gameObject();
        // Skips this object only; an active ancestor can still take the click.
        if (!go->activeInHierarchy()) continue;
        if (auto* button = go->GetComponent<Button>(); button != nullptr && button->enabled()) return button;
    }
    return nullptr;
}

}  // namespace

EventSystem* EventSystem::current() {
    auto& systems = EnabledSystems();
    while (!systems.empty()) {
        if (EventSystem* s = systems.back().get(); s != nullptr && s->isActiveAndEnabled()) return s;
        // A system dropped here comes back only through its next OnEnable.
        systems.pop_back();
    }
    return nullptr;
}

void EventSystem::OnEnable() {
    // Removing it first moves a re-enabled system to the back and keeps it from being listed
    // twice.
    Forget(this);
    EnabledSystems().emplace_back(this);
}

void EventSystem::OnDisable() { Forget(this); }

BaseInputModule* EventSystem::inputModule() const {
    std::vector<BaseInputModule*> modules;
    GetComponents(modules);
    for (BaseInputModule* m : modules)
        if (m->enabled()) return m;
    return nullptr;
}

Graphic* EventSystem::Raycast(engine::Vector2 point) {
    std::vector<Canvas*> canvases;
    FindObjectsOfType(canvases);  // active objects only, creation order
    std::erase_if(canvases, [](const Canvas* c) { return !c->enabled() || !c->isRootCanvas(); });
    // Topmost first: higher sorting order, then later creation.
    std::stable_sort(canvases.begin(), canvases.end(),
                     [](const Canvas* a, const Canvas* b) { return a->sortingOrder < b->sortingOrder; });
    // Sorted ascending and read backwards so that ties favour the later canvas: A(0), B(1), C(0)
    // sort to A, C, B and are tried as B, C, A.
    for (auto it = canvases.rbegin(); it != canvases.rend(); ++it) {
        Graphic* hit = nullptr;
        engine::ForEachInHierarchy((*it)->transform(), [&](engine::Transform* t) {
            engine::GameObject* go = t->gameObject();
            if (!go->activeInHierarchy()) return;
            auto* g = go->GetComponent<Graphic>();
            if (g == nullptr || !g->enabled() || !g->raycastTarget) return;
            // Each match overwrites the last, so the walk must run to its end. The rectangle
            // ignores rotation, so a turned graphic is hit where it would lie unturned.
            if (const RectTransform* r = g->rectTransform(); r != nullptr && r->rect().Contains(point)) hit = g;
        });
        if (hit != nullptr) return hit;
    }
    return nullptr;
}

bool EventSystem::Click(engine::Vector2 point) {
    if (!CanDeliver()) return false;
    Graphic* hit = Raycast(point);
    return hit != nullptr && Click(hit->gameObject());
}

bool EventSystem::Click(engine::GameObject* target) {
    if (target == nullptr || !CanDeliver()) return false;
    Button* button = ClickHandler(target);
    // The first button found is final: if Press refuses, no button further up is tried.
    return button != nullptr && button->Press();
}

}  // namespace canvas
}  // namespace ui
