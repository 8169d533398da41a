// Text measurement (fixed advances and FreeType) and the resources the screens read by path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/ui/ui.hpp"
#include "ui_fixture.hpp"

namespace {

TEST(UiText, FixedAdvanceMeasuresLinesWordsAndSkipsTags) {
    ui::FixedAdvanceMetrics m(10.0f, 20.0f);
    // A `maxWidth` of -1 means no limit. `w` is the width of the widest line and `h` the sum of
    // the line heights.
    struct Case {
        const char* text;
        float maxWidth;
        bool wrap;
        float w, h;
    };
    // At a limit of 100, "aaaa bbbb" is 90 and fits, while the third word would make 140, so it
    // moves to a second line: 90 by 40, with the space at the break not counted. At 50 the twelve
    // letters are 120 wide and stay whole, and "b" follows on its own line. Empty text still takes
    // one line of height.
    const Case cases[] = {
        {"", -1, false, 0, 20},
        {"abc", -1, false, 30, 20},
        {"ab\ncde", -1, false, 30, 40},
        {"\u4e00\u4e8c", -1, false, 20, 20},                // code points, not bytes
        {"<color=#4ADE80>62</color>%", -1, false, 30, 20},  // rich-text tags take no room
        {"<line-height=80%>a\nb", -1, false, 10, 40},
        {"<b>x", -1, false, 40, 20},              // not a tag of ours: shown
        {"aaaa bbbb cccc", 100, true, 90, 40},    // breaks at the space
        {"aaaa bbbb cccc", 100, false, 140, 20},  // nowrap
        {"aaaaaaaaaaaa b", 50, true, 120, 40},    // a long word stands alone
    };
    // The text is added to each message, because a failing check in a loop would not show which
    // case it was.
    for (const Case& c : cases) {
        const engine::Vector2 s = m.Measure(c.text, 16.0f, c.maxWidth, c.wrap);
        EXPECT_FLOAT_EQ(s.x, c.w) << c.text;
        EXPECT_FLOAT_EQ(s.y, c.h) << c.text;
    }
}

TEST(UiText, LabelMeasuresThroughItsPanelsMetrics) {
    auto panel = uitest::MakePanel();
    auto& label = uitest::Child<ui::Label>(panel->visualTree(), "calibInfo");
    panel->Layout();
    // Four code points at 10 each give 40. Counting their UTF-8 bytes, three for each, would give
    // 120.
    const engine::Vector2 s = label.MeasureTextSize("\u51c6\u5907\u6821\u51c6", 0.0f, 0.0f);  // unbounded
    EXPECT_FLOAT_EQ(s.x, 40.0f);
    EXPECT_FLOAT_EQ(s.y, 20.0f);
}

TEST(UiText, FreeTypeOnNotoSansCjkSc) {
    auto metrics = ui::FreeTypeMetrics::Open(ui::kNotoSansCjkPath, ui::kNotoSansCjkScFace);
    // A font that is not installed leaves a null pointer and skips the test, so a machine without
    // the package does not report a failure.
    if (!metrics) GTEST_SKIP() << "Noto Sans CJK is not installed (fonts-noto-cjk)";
    EXPECT_EQ(metrics->familyName(), "Noto Sans CJK SC");
    // Ideographs are one em wide.
    EXPECT_FLOAT_EQ(metrics->Advance(U'\u4e00', 16.0f), 16.0f);
    EXPECT_FLOAT_EQ(metrics->Measure("\u4e00\u4e8c", 32.0f).x, 64.0f);
    // Latin letters are narrower, and scale with the size.
    const float a16 = metrics->Measure("Tolvane", 16.0f).x;
    EXPECT_GT(a16, 0.0f);
    // Seven letters at a full em each would be 112 at size 16, and Latin text has to stay below
    // that.
    EXPECT_LT(a16, 7 * 16.0f);
    EXPECT_FLOAT_EQ(metrics->Measure("Tolvane", 32.0f).x, 2 * a16);
    EXPECT_GT(metrics->LineHeight(16.0f), 16.0f);

    engine::LogCapture log;
    // Failure to open is reported by a null pointer and an error naming both the path and the face
    // index; nothing is thrown.
    EXPECT_EQ(ui::FreeTypeMetrics::Open("/nonexistent/font.ttc", 0), nullptr);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[ui] cannot open font /nonexistent/font.ttc face 0"));
}

// A 2 x 2 RGBA PNG: top row red, green; bottom row blue, white at alpha 128.
constexpr unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
    0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x06, 0x00, 0x00, 0x00, 0x72, 0xb6, 0x0d, 0x24, 0x00, 0x00, 0x00, 0x13, 0x49,
    0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x0c, 0x81, 0x34, 0x08, 0x34, 0x00, 0x00, 0x49,
    0x49, 0x09, 0x78, 0x28, 0xa0, 0xdb, 0x77, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Gives each test its own asset folder on disk and points the application at it. The assets path
// and the resource cache are shared by the whole process, so both are put back after every test.
class UiResourcesTest : public testing::Test {
protected:
    void SetUp() override {
        // `mkdtemp` writes the unique ending over the six X characters in place, so it needs a
        // string that can be changed, and `assets_` may be set only after the call.
        std::string dir = (std::filesystem::temp_directory_path() / "tolvane-ui-assets-XXXXXX").string();
        ASSERT_NE(::mkdtemp(dir.data()), nullptr);
        assets_ = dir;
        std::filesystem::create_directories(assets_ / "resources" / "streaming");
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before anything reads it.
        std::ofstream(assets_ / "resources" / "streaming" / "streaming_001.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(kPng), sizeof kPng);
        std::ofstream(assets_ / "resources" / "broken.png", std::ios::binary) << "not a png";
        // Binary mode and the `\r\n` matter: the text has to come back byte for byte, with no line
        // ending changed.
        std::ofstream(assets_ / "resources" / "ThirdPartyNotices.txt", std::ios::binary) << "a\r\n++++++\nb";
        engine::Application::SetStreamingAssetsPath(assets_.string());
        // Sprites are cached by path. One left from an earlier test would hide what the new folder
        // contains.
        ui::UiResources::ClearCacheForTests();
    }
    void TearDown() override {
        engine::Application::SetStreamingAssetsPath("");
        ui::UiResources::ClearCacheForTests();
        // With an error code `remove_all` reports a failure there instead of throwing, so trouble
        // in cleaning up does not fail a test that has passed.
        std::error_code ignored;
        std::filesystem::remove_all(assets_, ignored);
    }
    std::filesystem::path assets_;
};

TEST_F(UiResourcesTest, TextAssetsAndSpritesByPath) {
    // Paths are relative to the `resources` folder and leave out the extension: the text loader
    // finds the `.txt` file and the sprite loader the `.png`.
    EXPECT_EQ(ui::UiResources::LoadText("ThirdPartyNotices"), std::optional<std::string>("a\r\n++++++\nb"));
    auto sprite = ui::UiResources::LoadSprite("streaming/streaming_001");
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(sprite->width(), 2);
    EXPECT_EQ(sprite->height(), 2);
    // Rows bottom to top: the bottom row (blue, white) comes first.
    const auto px = sprite->GetRawTextureData();
    // Two by two pixels of four bytes make 16. The size is asserted first because the loop indexes
    // up to 15.
    ASSERT_EQ(px.size(), 16u);
    const unsigned char want[16] = {0, 0, 255, 255, 255, 255, 255, 128, 255, 0, 0, 255, 0, 255, 0, 255};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(px[i], want[i]) << i;
    // Equality compares the pointers, so the second call has to return the very same sprite and
    // not an equal copy.
    EXPECT_EQ(ui::UiResources::LoadSprite("streaming/streaming_001"), sprite);  // cached
}

TEST_F(UiResourcesTest, AMissingOrUnsafePathGivesNone) {
    // Some of these would reach a real file if handed straight to the file system: the path with
    // `..` leads back into `resources`, and the doubled slash names the existing picture. They are
    // refused for their form, not because the file is absent.
    const char* paths[] = {"missing",
                           "streaming/missing",
                           "../resources/ThirdPartyNotices",
                           "/etc/passwd",
                           "streaming//streaming_001",
                           ".hidden",
                           "streaming\\streaming_001",
                           ""};
    for (const char* p : paths) {
        EXPECT_EQ(ui::UiResources::LoadText(p), std::nullopt) << p;
        EXPECT_EQ(ui::UiResources::LoadSprite(p), nullptr) << p;
    }
    engine::LogCapture log;
    // Here the file exists but its content is not a picture, so besides the null result an error
    // is logged.
    EXPECT_EQ(ui::UiResources::LoadSprite("broken"), nullptr);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[ui] cannot decode sprite broken"));
}

TEST_F(UiResourcesTest, SheetsTakeBackgroundImagesFromTheResources) {
    auto sheet = ui::StyleSheet::Parse(
        ".card { background-image: url(\"streaming/streaming_001\"); }\n"
        ".none { background-image: url(\"streaming/missing.png\"); }",
        "images.css");
    ASSERT_EQ(sheet->rules().size(), 2u);
    // Only the picture that was found is listed. The declaration for the missing one is kept, with
    // a null image, so index 0 of the second rule is still valid.
    ASSERT_EQ(sheet->images().size(), 1u);
    // The declaration holds a plain pointer to a picture owned through the sheet's list, so it may
    // be used only while something keeps that picture alive.
    EXPECT_EQ(sheet->rules()[0].declarations[0].value.image, sheet->images()[0].get());
    EXPECT_EQ(sheet->rules()[1].declarations[0].value.image, nullptr);
}

}  // namespace
