// Localisation: the shipped "New Table" holds every key the application shell reads, in both shipped
// locales; locale selection follows the system language until set; the change event; missing and
// malformed tables.
#include "platform/engine/localization.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"

namespace {

namespace fs = std::filesystem;
using engine::Application;
using engine::Localization;
using engine::SystemLanguage;

// Drives Localization through locale choice, table lookup and change events, against both the
// shipped tables and tables written by a case. Application and Localization are used through
// static calls, so the fixture resets both before and after a case to keep one case's language or
// locale out of the next. A case steers the locale with SetSystemLanguage or SetSelectedLocale,
// and GetTable then answers for the locale in force. AssetsWith points Application at a scratch
// folder; a case that doesn't call it reads the shipped tables.
class LocalizationTest : public ::testing::Test {
protected:
    void SetUp() override {
        Application::ResetForTests();
        Localization::ResetForTests();
    }
    // gtest runs this even after an ASSERT has ended the case early, so the state is reset and the
    // scratch folder removed on failure too.
    void TearDown() override {
        Localization::ResetForTests();
        Application::ResetForTests();
        if (!assets_.empty()) fs::remove_all(assets_);
    }

    // An asset folder whose "localization/<name>.json" holds `content`.
    fs::path AssetsWith(const std::string& name, const std::string& content) {
        // One folder per test process: ctest runs the cases of this suite side by side.
        const fs::path dir = fs::path(testing::TempDir()) / ("loc_assets_" + std::to_string(::getpid()));
        // Starts from an empty folder, so a second AssetsWith in the same case replaces the first
        // table instead of adding to it.
        fs::remove_all(dir);
        fs::create_directories(dir / "localization");
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before the path is switched to its folder.
        std::ofstream(dir / "localization" / (name + ".json"), std::ios::binary) << content;
        Application::SetStreamingAssetsPath(dir.string());
        assets_ = dir;
        return dir;
    }

    // Last folder made by AssetsWith; empty when the case made none, in which case TearDown
    // deletes nothing.
    fs::path assets_;
};

TEST_F(LocalizationTest, ShippedTableHasEveryKeyInBothLocales) {
    const char* keys[] = {
        // manager and calibration
        "getreadyformeasuring", "startmeasuring", "calibrationdone", "aborted", "helpurl", "Calib.NoPerson",
        "calibrationready",
        // heads-up display toasts and hints
        "VrmLoading", "VrmLoadOk", "VrmLoadFail", "VrmPickHint", "VrmResetDone", "Main.Model.Loading",
        "Main.Model.LoadOk", "Main.Model.LoadFail",
        // settings dialog
        "settingsTitle", "tabcapture", "tabstream", "tablicenses", "showvideo", "mirror", "fullbody",
        "FullBody.NeedIOS16", "QeshFaceCap", "RightEyeOutMax", "RightEyeDownMax", "ip", "syncue", "ndioutput", "zoi",
        "Main.Settings.SteamVRMode", "Main.Settings.RealHeight", "Main.SteamVR.Mode.Virtual",
        "Main.SteamVR.Mode.Hybrid", "cancel", "confirm",
        // login screen: these eight keys end in a carriage return
        "password\r", "savepassword\r", "resetpassword\r", "login\r", "register\r", "tolvane\r", "markerless\r",
        "quenbrook\r",
        "email", "Onb.GetStarted", "t1", "c1", "t2", "c2", "t3", "c3", "t4", "c4", "t5", "c5", "prev", "next",
        "finish", "InputNotValid", "EmailnotValid", "RecoveryEmailsent", "InvalidParams", "InvalidEmailOrPassword",
        "AccountNotFound", "UnknownError", "NameNotAvailable", "InvalidEmailAddress",
    };
    // Compares the whole vector, so an extra locale or a different order fails as well as a
    // missing one.
    EXPECT_EQ(Localization::AvailableLocales("New Table"), (std::vector<std::string>{"en", "zh-Hans"}));
    for (const char* locale : {"en", "zh-Hans"}) {
        Localization::SetSelectedLocale(locale);
        const engine::StringTable* table = Localization::GetTable("New Table");
        // Fatal, because the lines below dereference the table.
        ASSERT_NE(table, nullptr) << locale;
        EXPECT_EQ(table->localeCode, locale);
        EXPECT_EQ(table->name, "New Table");
        for (const char* key : keys) {
            const engine::StringTableEntry* e = table->GetEntry(key);
            ASSERT_NE(e, nullptr) << locale << " " << key;
            EXPECT_FALSE(e->localizedValue.empty()) << locale << " " << key;
        }
        // The carriage return is part of the key: without it there is no entry.
        EXPECT_EQ(table->GetEntry("login"), nullptr) << locale;
        // rfind with start position 0 can only match at the front, so it returns 0 for a value
        // that begins with the prefix and npos otherwise. The loop has already asserted that this
        // entry exists.
        EXPECT_EQ(table->GetEntry("helpurl")->localizedValue.rfind("https://", 0), 0u) << locale;
    }
}

TEST_F(LocalizationTest, SelectedLocaleFollowsTheSystemLanguageUntilSet) {
    struct Case {
        SystemLanguage language;
        const char* locale;
        bool shipped;
    };
    // German falls back to "en", but Japanese and Traditional Chinese keep their own codes
    // although no table is shipped for them; for those GetTable returns null instead of the
    // English table.
    const Case cases[] = {
        {SystemLanguage::English, "en", true},
        {SystemLanguage::German, "en", true},
        {SystemLanguage::ChineseSimplified, "zh-Hans", true},
        {SystemLanguage::Chinese, "zh-Hans", true},
        {SystemLanguage::ChineseTraditional, "zh-Hant", false},
        {SystemLanguage::Japanese, "ja", false},
    };
    // No locale has been selected explicitly yet, which is why each SetSystemLanguage shows
    // through in SelectedLocale.
    for (const Case& c : cases) {
        Application::SetSystemLanguage(c.language);
        EXPECT_EQ(Localization::SelectedLocale(), c.locale) << c.locale;
        EXPECT_EQ(Localization::GetTable("New Table") != nullptr, c.shipped) << c.locale;
    }
    // From here an explicit choice is in force, so the change to Chinese on the next line must not
    // show.
    Localization::SetSelectedLocale("en");
    Application::SetSystemLanguage(SystemLanguage::ChineseSimplified);
    EXPECT_EQ(Localization::SelectedLocale(), "en");
    // Drops the explicit choice; the Chinese system language set two lines earlier takes effect
    // without being set again.
    Localization::SetSelectedLocale("");
    EXPECT_EQ(Localization::SelectedLocale(), "zh-Hans");
}

TEST_F(LocalizationTest, ChangeEventOnlyOnARealChange) {
    std::vector<std::string> seen;
    // The handler reads the locale back, so the expected list also proves that the new value is in
    // place before the event fires.
    Localization::SelectedLocaleChanged().Add([&] { seen.push_back(Localization::SelectedLocale()); });
    Localization::SetSelectedLocale("en");       // already the system's: no change
    Localization::SetSelectedLocale("zh-Hans");
    Localization::SetSelectedLocale("zh-Hans");
    Localization::SetSelectedLocale("");         // back to the system's "en"
    EXPECT_EQ(seen, (std::vector<std::string>{"zh-Hans", "en"}));
    ASSERT_NE(Localization::GetTable("New Table"), nullptr);
    EXPECT_EQ(Localization::GetTable("New Table")->localeCode, "en");
}

TEST_F(LocalizationTest, MissingAndMalformedTables) {
    engine::LogCapture log;
    // An unknown table name is an ordinary null result and logs no warning, unlike a file that
    // fails to parse.
    EXPECT_EQ(Localization::GetTable("No Such Table"), nullptr);
    EXPECT_EQ(log.Count(engine::LogLevel::Warning), 0u);

    AssetsWith("T", R"({"en": {"a": "A", "n": 5, "b": "B"}, "fr": "not an object"})");
    const engine::StringTable* t = Localization::GetTable("T");
    ASSERT_NE(t, nullptr);
    // Fatal, because the next two lines index the entries.
    ASSERT_EQ(t->entries.size(), 2u);  // the number entry is skipped; file order kept
    EXPECT_EQ(t->entries[0].key, "a");
    EXPECT_EQ(t->entries[1].key, "b");
    EXPECT_EQ(t->GetEntry("n"), nullptr);
    EXPECT_EQ(t->GetEntry("zz"), nullptr);
    EXPECT_EQ(Localization::AvailableLocales("T"), (std::vector<std::string>{"en"}));

    AssetsWith("Broken", "{\"en\": {");
    EXPECT_EQ(Localization::GetTable("Broken"), nullptr);
    EXPECT_EQ(Localization::GetTable("Broken"), nullptr);
    // The capture spans the whole case, so a count of 1 also shows that the skipped number and the
    // non-object "fr" in table T raised no warning.
    EXPECT_EQ(log.Count(engine::LogLevel::Warning), 1u);  // logged once, at the first read
}

}  // namespace
