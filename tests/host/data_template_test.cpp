// The settings template the host copies into a new data folder: the record's file form, byte for byte,
// with every output but NDI on towards this machine; and the first-run copy, which never leaves a partial
// settings file behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "app/ip_settings.hpp"
#include "app/settings_file.hpp"
#include "host/host.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

TEST(DataTemplate, IsTheDefaultRecordWithTheOutputsOnInTheFileForm) {
    const fs::path path = fs::path(engine::Application::streamingAssetsPath()) / "data_template" / "settings.json";
    ASSERT_TRUE(fs::is_regular_file(path)) << path;
    TolvaneManagerIPSettings expected;
    expected.syncUnity = expected.syncUE = expected.syncLiveLink = expected.syncLLPlugin = 1;
    expected.syncSteamVR = expected.syncOSCTracker = 1;
    EXPECT_EQ(ReadFile(path), Json::Serializer::ToReadable(Json::Serializer::Serialize(expected)));

    const TolvaneManagerIPSettings loaded = Tolvane::SettingsFile(path).Load();
    EXPECT_EQ(loaded.ip, "127.0.0.1");
    EXPECT_EQ(loaded.ndi, 0);
    EXPECT_EQ(loaded.port, 39539);
}

// Each file is copied through a temporary file renamed into place, the settings file last: a copy cut
// short leaves no settings file (the real one or none), so the next start copies again.
TEST(DataTemplate, AFirstRunCopyCutShortLeavesNoPartialSettingsFile) {
    const fs::path root = fs::path(testing::TempDir()) / ("tolvane-first-run-copy-" + std::to_string(::getpid()));
    const fs::path templ = root / "template", data = root / "data";
    const std::string settings = R"({"ip":"127.0.0.1","syncUnity":0,"strength":1.5})";
    struct Case {
        const char* what;
        std::function<void()> arrange;  // in the empty data folder, before the first start
        bool firstStartOk;
        bool otherFileAfterFirst;  // the template's other file is in place after the first start
    };
    const Case cases[] = {
        {"a clean first start", [] {}, true, true},
        {"a temporary file left by a killed start",
         [&] { WriteFile(data / "settings.json.tmp", ""); }, true, true},
        {"the settings file cannot be written",
         [&] { WriteFile(data / "settings.json.tmp" / "blocker", ""); }, false, true},
        {"the other file cannot be written", [&] { WriteFile(data / "notes.txt.tmp" / "blocker", ""); }, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root);
        WriteFile(templ / "settings.json", settings);
        WriteFile(templ / "notes.txt", "shipped");
        fs::create_directories(data);
        c.arrange();

        engine::LogCapture log;
        EXPECT_EQ(Tolvane::Host::PrepareDataDir(data.string(), templ.string()), c.firstStartOk);
        EXPECT_EQ(log.Count(engine::LogLevel::Error), c.firstStartOk ? 0u : 1u);
        EXPECT_EQ(fs::exists(data / "notes.txt"), c.otherFileAfterFirst);
        if (c.firstStartOk) {
            EXPECT_EQ(ReadFile(data / "settings.json"), settings);
        } else {
            EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[Host] cannot copy "));
            EXPECT_FALSE(fs::exists(data / "settings.json")) << "never an empty or partial settings file";
        }

        // The next start, once the obstacle is gone, completes the folder.
        fs::remove_all(data / "settings.json.tmp");
        fs::remove_all(data / "notes.txt.tmp");
        ASSERT_TRUE(Tolvane::Host::PrepareDataDir(data.string(), templ.string()));
        EXPECT_EQ(ReadFile(data / "settings.json"), settings);
        EXPECT_EQ(ReadFile(data / "notes.txt"), "shipped");
        EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 2) << "no temporary file";
    }
    fs::remove_all(root);
}

}  // namespace
