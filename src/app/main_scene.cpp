#include "app/main_scene.hpp"

#include <string>
#include <vector>

#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/world.hpp"

namespace Tolvane {
namespace {

using engine::GameObject;

// What an entry's object is made of before its components are added.
enum class Body {
    Empty,
    DefaultAvatar,  // an instance of the shipped default avatar (humanoid rig on the object itself)
};

struct Entry {
    const char* name;
    const char* parent;  // name of an earlier entry, or null for a root object
    Body body;
    bool visible;        // whether the avatar's renderers are shown
    // Adds the object's components, in order (creation order breaks ties of equal execution order).
    void (*components)(GameObject& object);
};

void NoComponents(GameObject&) {}

// The idle rig plays the avatar's base animation.
void IdleRig(GameObject& object) {
    auto* animator = object.GetComponent<engine::Animator>();
    if (animator != nullptr) animator->SetRuntimeAnimatorController(engine::AvatarPrefab::Default()->controller());
}

// The main scene, in creation order. All four rigs stand at the world origin, unrotated:
// - "robotER": the tracked rig, written by the half-body solvers;
// - "robotAnim": the idle rig, playing the base animation;
// - "robotKRB": the legacy solver rig (visibilities, hand confidences, hips rotation);
// - "robot" under "model": the visible output avatar that the blenders write (the manager's robot).
const Entry kMainScene[] = {
    {"TolvaneManager", nullptr, Body::Empty, false, NoComponents},
    {"robotER", nullptr, Body::DefaultAvatar, false, NoComponents},
    {"robotAnim", nullptr, Body::DefaultAvatar, false, IdleRig},
    {"robotKRB", nullptr, Body::DefaultAvatar, false, NoComponents},
    {"model", nullptr, Body::Empty, false, NoComponents},
    {"robot", "model", Body::DefaultAvatar, true, NoComponents},
};

void SetRenderersVisible(GameObject& object, bool visible) {
    std::vector<engine::Renderer*> renderers;
    object.GetComponentsInChildren<engine::Renderer>(renderers, /*includeInactive=*/true);
    for (engine::Renderer* r : renderers) r->SetEnabled(visible);
}

}  // namespace

void RegisterScenes(engine::SceneManager& scenes) {
    scenes.RegisterScene(std::string(kMainSceneName), [] { BuildMainScene(); });
}

bool BuildMainScene() {
    std::vector<std::pair<std::string, GameObject*>> built;
    auto find = [&built](const char* name) -> engine::Transform* {
        for (auto& [n, go] : built)
            if (n == name) return go->transform();
        return nullptr;
    };
    for (const Entry& e : kMainScene) {
        engine::Transform* parent = e.parent != nullptr ? find(e.parent) : nullptr;
        GameObject* object = nullptr;
        if (e.body == Body::DefaultAvatar) {
            auto prefab = engine::AvatarPrefab::Default();
            if (prefab == nullptr) {
                engine::Log::Error(std::string("[MainScene] the default avatar could not be loaded; \"") + e.name +
                                   "\" and the objects after it are missing");
                return false;
            }
            object = prefab->Instantiate(e.name, parent);
            SetRenderersVisible(*object, e.visible);
        } else {
            object = GameObject::Create(e.name, parent);
        }
        e.components(*object);
        built.emplace_back(e.name, object);
    }
    return true;
}

}  // namespace Tolvane
