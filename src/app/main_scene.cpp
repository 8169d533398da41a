#include "app/main_scene.hpp"

#include "platform/engine/world.hpp"

namespace Tolvane {

void RegisterScenes(engine::SceneManager& scenes) {
    scenes.RegisterScene(std::string(kMainSceneName), [] { BuildMainScene(); });
}

bool BuildMainScene() { return true; }

}  // namespace Tolvane
