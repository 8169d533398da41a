/*
 * Gives each test reset process-wide services, its own engine world and an empty folder set as the
 * persistent data path. The settings helpers open the file at SettingsFile's default path, so a
 * test can write settings, create the manager with AddManager, move time on with StepFor and read
 * back what was saved. AddManager comes after WriteSettings when the start-up is meant to see the
 * values.
 */
#pragma once
// A world with an application manager and a private data folder, for the manager's tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/ip_settings.hpp"
#include "app/pelm_analytics.hpp"
#include "app/settings_file.hpp"
#include "app/tolvane_manager.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/localization.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"
#include "tracking/native_holistic_android.hpp"

namespace apptest {

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Application::ResetForTests();
        engine::Localization::ResetForTests();
        PelmAnalytics::ResetForTests();
        Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
        android::NativeHolisticTracker::ResetForTests();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps parallel test processes apart, and the suite and test names keep
        // tests within one process apart.
        dataDir = std::filesystem::temp_directory_path() /
                  ("tolvane_mgr_" + std::to_string(::getpid()) + "_" + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(dataDir);
        std::filesystem::create_directories(dataDir);
        engine::Application::SetPersistentDataPath(dataDir.string());
    }
    void TearDown() override {
        // The world is a member and outlives TearDown, so its objects still exist while the folder
        // and services go.
        std::filesystem::remove_all(dataDir);
        engine::Application::ResetForTests();
        engine::Localization::ResetForTests();
        PelmAnalytics::ResetForTests();
    }

    static std::filesystem::path SettingsPath() { return Tolvane::SettingsFile::DefaultPath(); }
    static void WriteSettings(const TolvaneManagerIPSettings& s) { Tolvane::SettingsFile(SettingsPath()).Save(s); }
    static TolvaneManagerIPSettings ReadSettings() { return Tolvane::SettingsFile(SettingsPath()).Load(); }

    // A manager on "TolvaneManager" that runs the start-up, as the main scene's does.
    template <class M = TolvaneManager>
    M* AddManager() {
        return engine::GameObject::Create("TolvaneManager")->AddComponent<M>();
    }

    // Frames of dt until `seconds` of scene time have passed since the call.
    void StepFor(double seconds, double dt = 1.0 / 30.0) {
        // The small tolerance absorbs rounding in the summed steps: 30 steps of 1/30 s may land
        // just below 1.0, which would otherwise cost a 31st step.
        const double end = world.clock().timeAsDouble() + seconds;
        while (world.clock().timeAsDouble() + 1e-9 < end) world.Step(dt);
    }

    engine::World world;
    std::filesystem::path dataDir;
};

}  // namespace apptest
