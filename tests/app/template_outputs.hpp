#pragma once
// The shipped settings template with its six UDP outputs pointed at receivers of the test (port 0), so
// nothing reaches the ports a user's own receivers listen on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "output/osc_test_support.hpp"
#include "platform/engine/application.hpp"

namespace apptest {

struct TemplateOutput {
    const char* status;        // its name in the status line
    const char* name;          // for messages
    const char* settingsPort;  // its port in the settings file
};
inline constexpr TemplateOutput kTemplateOutputs[] = {
    {"Unity", "VMC", "port"},
    {"UE", "OSC bones", "portUE"},
    {"LLF", "Live Link Face", "portLiveLink"},
    {"LL", "JSON skeleton", "portLLPlugin"},
    {"SteamVR", "SteamVR", "portSteamVR"},
    {"OSC", "VRChat trackers", "portOSCTracker"},
};
inline constexpr int kTemplateOutputCount = static_cast<int>(std::size(kTemplateOutputs));

struct TemplateReceivers {
    std::unique_ptr<osctest::Receiver> receivers[kTemplateOutputCount];

    // Writes the template into `dataDir`/settings.json with `ip` := address and every output's port :=
    // a new receiver's on that address.
    void WriteSettings(const std::filesystem::path& dataDir, const char* address) {
        std::ifstream in(std::filesystem::path(engine::Application::streamingAssetsPath()) / "data_template" /
                         "settings.json");
        nlohmann::json settings = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
        ASSERT_TRUE(settings.is_object());
        settings["ip"] = address;
        for (int i = 0; i < kTemplateOutputCount; ++i) {
            receivers[i] = std::make_unique<osctest::Receiver>(address);
            settings[kTemplateOutputs[i].settingsPort] = receivers[i]->port();
        }
        std::ofstream(dataDir / "settings.json") << settings.dump(4);
    }
    static int IndexOf(std::string_view status) {
        for (int i = 0; i < kTemplateOutputCount; ++i)
            if (status == kTemplateOutputs[i].status) return i;
        return -1;
    }
};

}  // namespace apptest
