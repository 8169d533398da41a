/*
 * Checks text lookup by bare name against real files in a temporary folder. The fixture points the
 * static streaming assets path at that folder before a case and clears it afterwards, so a case
 * only has to write "resources/<name>.json" and ask for the name. A name that is refused or has no
 * file comes back as nullopt, not as an exception.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/resources.hpp"

namespace {

namespace fs = std::filesystem;
using engine::Application;
using engine::Resources;

class ResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One folder per test process: ctest runs the cases of this suite side by side.
        dir_ = fs::path(testing::TempDir()) / ("resources_assets_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        // Makes dir_ and its subfolder in one call; Write depends on both, since an ofstream
        // creates no folders.
        fs::create_directories(dir_ / "resources");
        Application::SetStreamingAssetsPath(dir_.string());
    }
    void TearDown() override {
        Application::SetStreamingAssetsPath("");
        fs::remove_all(dir_);
    }
    void Write(const std::string& file, const std::string& content) {
        std::ofstream(dir_ / file, std::ios::binary) << content;
    }

    fs::path dir_;
};

TEST_F(ResourcesTest, ReadsAShippedResourceByName) {
    Write("resources/Thing.json", "{\"a\": 1}");
    EXPECT_EQ(Resources::LoadText("Thing"), std::optional<std::string>("{\"a\": 1}"));
    EXPECT_EQ(Resources::LoadText("Other"), std::nullopt);
}

TEST_F(ResourcesTest, LooksUpOnlyPlainNames) {
    Write("Outside.json", "{}");
    // Both files exist, so nullopt for "../Outside" and ".hidden" shows that the name is refused,
    // not that a file is absent.
    Write("resources/.hidden.json", "{}");
    for (const char* name : {"", "../Outside", "sub/Thing", "sub\\Thing", ".hidden"}) {
        EXPECT_EQ(Resources::LoadText(name), std::nullopt) << name;
    }
}

TEST_F(ResourcesTest, RefusesAnOversizedFile) {
    // One byte over the limit, the smallest size that has to be refused.
    Write("resources/Big.json", std::string(Resources::kMaxResourceBytes + 1, ' '));
    engine::LogCapture log;
    EXPECT_EQ(Resources::LoadText("Big"), std::nullopt);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "larger than 1 MiB"));
}

TEST_F(ResourcesTest, ATestLookupReplacesTheFilesAndAdvancesTheGeneration) {
    Write("resources/Thing.json", "shipped");
    const auto before = Resources::generation();
    auto previous = Resources::SetLookupForTesting([](std::string_view name) -> std::optional<std::string> {
        return name == "Thing" ? std::optional<std::string>("replaced") : std::nullopt;
    });
    EXPECT_NE(Resources::generation(), before);
    EXPECT_EQ(Resources::LoadText("Thing"), std::optional<std::string>("replaced"));
    // The lookup is static, so a replacement left in place would answer later cases in the same
    // process.
    Resources::SetLookupForTesting(std::move(previous));
    EXPECT_EQ(Resources::LoadText("Thing"), std::optional<std::string>("shipped"));
}

}  // namespace
