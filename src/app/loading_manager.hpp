#pragma once
// The scene loader: the one component that switches between the login scene and the main scene. It sits
// in the login scene, survives scene loads as Singleton<LoadingManager>::Instance(), and every load is
// the engine's deferred single-scene load (the new scene replaces the old one at the end of the frame).
// An unknown scene name or build index is reported by the engine's scene manager (an error log, no
// change). Without a World the loads do nothing. Main thread only.
#include "app/singleton.hpp"

class LoadingManager : public Singleton<LoadingManager> {
public:
    static constexpr const char* LoginScene = "Login";
    static constexpr const char* MainScene = "Pelm_NEW";

    // Loads "Pelm_NEW".
    void LoadMainScene();
    // Loads "Pelm_NEW" whatever the active scene (the active scene's index is read but not used).
    void LoadNextScene();
    // Loads the scene whose build index is the active scene's minus 1 (from the first scene, or before
    // any scene was loaded, that is an index the engine refuses).
    void LoadPreviousScene();
    // Loads "Login".
    void LoadLoginScene();

    // Build index of the active scene (the engine's scene registration order); -1 before any load.
    static int ActiveSceneBuildIndex();
};
