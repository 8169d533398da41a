#pragma once
// The main scene, built in one place from one table (main_scene.cpp): its objects, their components and
// their creation order. Creation order decides ties within one execution order, so components that are
// added at run time on an object that already holds them are placed here, in the intended order.
#include <string_view>

namespace engine {
class SceneManager;
}

namespace Tolvane {

inline constexpr std::string_view kLoginSceneName = "Login";
inline constexpr std::string_view kMainSceneName = "Pelm_NEW";

// How the host starts the main scene. Read when the scene is built.
struct MainSceneOptions {
    // The router's input: the native tracker (default) or the developer UDP input on 127.0.0.1:5052.
    bool developerUdpInput = false;
};
void SetMainSceneOptions(const MainSceneOptions& options);

// Registers the application's scenes with the scene manager (build indices: login 0, main 1).
void RegisterScenes(engine::SceneManager& scenes);

// Builds the main scene's objects into the current World. Returns false (with a log line) when a
// shipped asset it needs cannot be loaded; the objects built so far stay.
bool BuildMainScene();

}  // namespace Tolvane
