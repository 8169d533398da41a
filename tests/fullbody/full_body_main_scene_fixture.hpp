#pragma once
// The main scene with full body saved in a data folder of the test's own (in the temp folder, named by
// the process id), the process-wide services reset before and after. Load builds the scene and steps it.
#include <filesystem>
#include <optional>
#include <string>

#include <unistd.h>

#include "app/ip_settings.hpp"
#include "app/main_scene.hpp"
#include "app/settings_file.hpp"
#include "platform/android/amode_body_android.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/world.hpp"

namespace Orvat::testing {

class FullBodyMainScene {
public:
    explicit FullBodyMainScene(const std::string& name)
        : dir_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
        android::AModeBodyAndroid::ResetForTests();
        engine::Application::ResetForTests();
        std::filesystem::remove_all(dir_);
        engine::Application::SetPersistentDataPath(dir_.string());
        TolvaneManagerIPSettings settings;
        settings.fullbody = 1;
        saved_ = ::Tolvane::SettingsFile(dir_ / "settings.json").Save(settings);
    }
    ~FullBodyMainScene() {
        world_.reset();
        std::filesystem::remove_all(dir_);
        engine::Application::ResetForTests();
        android::AModeBodyAndroid::ResetForTests();
    }
    FullBodyMainScene(const FullBodyMainScene&) = delete;
    FullBodyMainScene& operator=(const FullBodyMainScene&) = delete;

    // False when the settings could not be saved; otherwise the scene stands after `frames` frames.
    bool Load(int frames) {
        if (!saved_) return false;
        world_.emplace();
        ::Tolvane::RegisterScenes(world_->sceneManager());
        world_->sceneManager().LoadScene(::Tolvane::kMainSceneName);
        for (int i = 0; i < frames; ++i) world_->Step(1.0 / 30.0);
        return true;
    }
    engine::World& world() { return *world_; }

private:
    std::filesystem::path dir_;
    bool saved_ = false;
    std::optional<engine::World> world_;
};

}  // namespace Orvat::testing
