/*
 * Every load fetches the current scene manager at call time and passes it a scene name or build
 * index, keeping no state here.
 */
#include "app/loading_manager.hpp"

#include <string>

#include "platform/engine/world.hpp"

int LoadingManager::ActiveSceneBuildIndex() {
    engine::SceneManager* scenes = engine::SceneManager::current();
    // A missing scene manager also gives -1, the same as no scene loaded.
    return scenes != nullptr ? scenes->activeSceneBuildIndex() : -1;
}

void LoadingManager::LoadMainScene() {
    if (engine::SceneManager* scenes = engine::SceneManager::current()) scenes->LoadScene(MainScene);
}

void LoadingManager::LoadNextScene() {
    [[maybe_unused]] const int current = ActiveSceneBuildIndex();
    if (engine::SceneManager* scenes = engine::SceneManager::current()) scenes->LoadScene(MainScene);
}

void LoadingManager::LoadPreviousScene() {
    // From build index 1 this requests 0; with none loaded, -1 becomes -2.
    if (engine::SceneManager* scenes = engine::SceneManager::current()) scenes->LoadScene(ActiveSceneBuildIndex() - 1);
}

void LoadingManager::LoadLoginScene() {
    if (engine::SceneManager* scenes = engine::SceneManager::current()) scenes->LoadScene(LoginScene);
}
