#pragma once
// The login screen on a test panel: a World with the two scenes registered as counters, the kept
// scene loader, a data folder of the test's own, the default in-memory backend, and the shipped
// document with its controller.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/loading_manager.hpp"
#include "app/secure_player_prefs.hpp"
#include "app/ui/login_screen_controller.hpp"
#include "platform/backend/game_backend.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/localization.hpp"
#include "platform/engine/prefs.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"
#include "platform/ui/ui.hpp"

namespace logintest {

using Controller = Pelm::UIToolkitUI::LoginScreenController;

class LoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Application::ResetForTests();
        engine::Localization::ResetForTests();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dataDir = std::filesystem::temp_directory_path() /
                  ("tolvane_login_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(dataDir);
        std::filesystem::create_directories(dataDir);
        engine::Application::SetPersistentDataPath(dataDir.string());
        ReloadPrefs();
        engine::Localization::SetSelectedLocale("en");
        backend::ResetForTests();
        panel.SetSize(1000.0f, 800.0f);
        panel.SetMetrics(std::make_shared<ui::FixedAdvanceMetrics>(10.0f, 20.0f));
        world.sceneManager().RegisterScene("Login", [this] { ++loginLoads; });
        world.sceneManager().RegisterScene("Pelm_NEW", [this] { ++mainLoads; });
        engine::GameObject::Create("LoadingManager")->AddComponent<LoadingManager>();
    }
    void TearDown() override {
        backend::ResetForTests();
        engine::PlayerPrefs::ResetForTests();
        SecurePlayerPrefs::ResetForTests();
        std::filesystem::remove_all(dataDir);
        engine::Application::ResetForTests();
        engine::Localization::ResetForTests();
    }

    // Forgets both stores in memory, so the next read comes from the files.
    static void ReloadPrefs() {
        engine::PlayerPrefs::ResetForTests();
        SecurePlayerPrefs::ResetForTests();
    }

    // The login object with the shipped document on the test panel; started by the first Step.
    Controller* Open() {
        loginObject = engine::GameObject::Create("Login");
        loginObject->SetActive(false);
        doc = loginObject->AddComponent<ui::UIDocument>();
        doc->sourceAsset = "login.json";
        doc->panel = &panel;
        controller = loginObject->AddComponent<Controller>();
        loginObject->SetActive(true);
        Step();
        return controller;
    }

    // Frames of the World (the controller and the backend's replies) and the panel on the same clock.
    void Step(int frames = 1, double dt = 0.004) {
        for (int i = 0; i < frames; ++i) {
            world.Step(dt);
            panel.Update(world.clock().unscaledTimeAsDouble());
        }
    }
    // Runs for `ms` milliseconds in 4 ms frames.
    void Advance(double ms) { Step(static_cast<int>(ms / 4.0 + 0.5)); }

    ui::VisualElement* E(std::string_view name) const { return doc->rootVisualElement()->Q(name); }
    template <class T>
    T* As(std::string_view name) const {
        return doc->rootVisualElement()->Q<T>(name);
    }
    bool Has(std::string_view name, std::string_view cls) const { return E(name)->ClassListContains(cls); }
    std::string Text(std::string_view name) const { return std::string(E(name)->displayText()); }
    void Fill(std::string_view email, std::string_view password) {
        As<ui::TextField>("emailField")->SetValue(email);
        As<ui::TextField>("passwordField")->SetValue(password);
    }
    // The English text of a key.
    static std::string En(std::string_view key) {
        const engine::StringTableEntry* e = engine::Localization::GetTable("New Table")->GetEntry(key);
        return e != nullptr ? e->localizedValue : std::string(key);
    }
    static backend::InMemoryGameBackend& Backend() { return backend::DefaultInMemory(); }

    engine::World world;
    ui::Panel panel;
    std::filesystem::path dataDir;
    engine::GameObject* loginObject = nullptr;
    ui::UIDocument* doc = nullptr;
    Controller* controller = nullptr;
    int loginLoads = 0, mainLoads = 0;
};

}  // namespace logintest
