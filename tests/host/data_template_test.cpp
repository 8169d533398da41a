// The settings template the host copies into a new data folder: the record's file form, byte for byte,
// with every output but NDI on towards this machine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/ip_settings.hpp"
#include "app/settings_file.hpp"
#include "platform/engine/application.hpp"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(DataTemplate, IsTheDefaultRecordWithTheOutputsOnInTheFileForm) {
    const std::filesystem::path path =
        std::filesystem::path(engine::Application::streamingAssetsPath()) / "data_template" / "settings.json";
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << path;
    TolvaneManagerIPSettings expected;
    expected.syncUnity = expected.syncUE = expected.syncLiveLink = expected.syncLLPlugin = 1;
    expected.syncSteamVR = expected.syncOSCTracker = 1;
    EXPECT_EQ(ReadFile(path), Json::Serializer::ToReadable(Json::Serializer::Serialize(expected)));

    const TolvaneManagerIPSettings loaded = Tolvane::SettingsFile(path).Load();
    EXPECT_EQ(loaded.ip, "127.0.0.1");
    EXPECT_EQ(loaded.ndi, 0);
    EXPECT_EQ(loaded.port, 39539);
}

}  // namespace
