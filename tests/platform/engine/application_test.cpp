// Application state: platform kinds, folders from the environment, recorded requests, frame pacing,
// language names, battery from a sysfs-like folder, and the one reset for every services area.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/application.hpp"
#include "platform/engine/debug.hpp"
#include "platform/engine/input.hpp"
#include "platform/engine/prefs.hpp"
#include "platform/engine/screen.hpp"

namespace {

namespace fs = std::filesystem;
using engine::Application;
using engine::RuntimePlatform;
using engine::SystemLanguage;

// Saves the named environment variables and puts them back afterwards.
class EnvGuard {
public:
    // The values are copied into strings because a pointer from getenv may stop being valid once
    // the variable is changed.
    explicit EnvGuard(std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const char* v = std::getenv(name);
            // An empty optional stands for an unset variable, which is kept apart from one set to
            // an empty string so that each is restored as it was.
            saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
        }
    }
    // Restoring in the destructor also covers a test that leaves early on a failed assertion.
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    // A null value removes the variable, so table rows can ask for unset and for empty separately.
    // The last argument of setenv makes it replace an existing value.
    static void Set(const char* name, const char* value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// The application state is static and shared by the whole process. Resetting on both sides of a
// test protects it from earlier tests and protects later ones from it.
class ApplicationTest : public testing::Test {
protected:
    void SetUp() override { Application::ResetForTests(); }
    void TearDown() override { Application::ResetForTests(); }
};

TEST_F(ApplicationTest, PlatformKinds) {
    EXPECT_EQ(Application::platform(), RuntimePlatform::Android) << "the desktop host takes the Android paths";
    struct Case {
        RuntimePlatform platform;
        bool mobile, editor;
    } cases[] = {
        {RuntimePlatform::Android, true, false},       {RuntimePlatform::IPhonePlayer, true, false},
        {RuntimePlatform::LinuxPlayer, false, false},  {RuntimePlatform::WindowsPlayer, false, false},
        {RuntimePlatform::OSXPlayer, false, false},    {RuntimePlatform::LinuxEditor, false, true},
        {RuntimePlatform::WindowsEditor, false, true}, {RuntimePlatform::OSXEditor, false, true},
    };
    for (const Case& c : cases) {
        Application::SetPlatform(c.platform);
        EXPECT_EQ(Application::isMobilePlatform(), c.mobile) << static_cast<int>(c.platform);
        EXPECT_EQ(Application::isEditor(), c.editor) << static_cast<int>(c.platform);
    }
}

TEST_F(ApplicationTest, DataFolderComesFromTheEnvironment) {
    // The guard is local to the test body, so it is destroyed before TearDown runs. The reset
    // there therefore already sees the original environment.
    EnvGuard guard{"XDG_DATA_HOME", "HOME"};
    struct Case {
        const char* xdg;
        const char* home;
        const char* want;
    } cases[] = {
        {"/xdg/data", "/home/u", "/xdg/data/tolvane"},
        {"relative/path", "/home/u", "/home/u/.local/share/tolvane"},  // a relative XDG path is ignored
        {"", "/home/u", "/home/u/.local/share/tolvane"},
        {nullptr, "/home/u", "/home/u/.local/share/tolvane"},
        {nullptr, nullptr, "tolvane-data"},
    };
    for (const Case& c : cases) {
        EnvGuard::Set("XDG_DATA_HOME", c.xdg);
        EnvGuard::Set("HOME", c.home);
        // The reset comes after the variables are changed, so the path is worked out from this row
        // and not from an earlier one.
        Application::ResetForTests();
        EXPECT_EQ(Application::persistentDataPath(), c.want) << (c.xdg ? c.xdg : "(unset)");
    }
    Application::SetPersistentDataPath("/elsewhere");
    EXPECT_EQ(Application::persistentDataPath(), "/elsewhere");
    // The last row left both variables unset, which is why the restored default is the relative
    // fallback folder and not one under a home folder.
    Application::SetPersistentDataPath("");
    EXPECT_EQ(Application::persistentDataPath(), "tolvane-data") << "empty restores the default";
}

TEST_F(ApplicationTest, AssetFolderComesFromTheEnvironmentOrTheBuild) {
    EnvGuard guard{"TOLVANE_ASSET_DIR"};
    EnvGuard::Set("TOLVANE_ASSET_DIR", "/opt/assets");
    Application::ResetForTests();
    EXPECT_EQ(Application::streamingAssetsPath(), "/opt/assets");

    EnvGuard::Set("TOLVANE_ASSET_DIR", nullptr);
    // With the variable gone, the path falls back to the folder compiled in through the macro.
    Application::ResetForTests();
    EXPECT_EQ(Application::streamingAssetsPath(), TOLVANE_SOURCE_ASSET_DIR);

    Application::SetStreamingAssetsPath("/mine");
    EXPECT_EQ(Application::streamingAssetsPath(), "/mine");
}

TEST_F(ApplicationTest, QuitAndOpenUrlAreRecorded) {
    EXPECT_FALSE(Application::quitRequested());
    Application::OpenURL("https://example.invalid/help");
    Application::OpenURL("mailto:someone@example.invalid");
    EXPECT_EQ(Application::openedUrls(),
              (std::vector<std::string>{"https://example.invalid/help", "mailto:someone@example.invalid"}));
    Application::Quit();
    // Quit only sets a flag and an exit code; the process runs on, so the host has to look at the
    // flag itself.
    EXPECT_TRUE(Application::quitRequested());
    EXPECT_EQ(Application::quitExitCode(), 0);
    // A later call replaces the exit code of an earlier one.
    Application::Quit(3);
    EXPECT_EQ(Application::quitExitCode(), 3);
}

TEST_F(ApplicationTest, FrameRateAndVSync) {
    EXPECT_EQ(Application::targetFrameRate(), -1);
    Application::SetTargetFrameRate(30);
    EXPECT_EQ(Application::targetFrameRate(), 30);

    EXPECT_EQ(engine::QualitySettings::vSyncCount(), 1);
    // Counts are clamped to the range 0 to 4, so 5 becomes 4 and -1 becomes 0.
    const std::pair<int, int> cases[] = {{0, 0}, {2, 2}, {4, 4}, {5, 4}, {-1, 0}};
    for (auto [set, want] : cases) {
        engine::QualitySettings::SetVSyncCount(set);
        EXPECT_EQ(engine::QualitySettings::vSyncCount(), want) << set;
    }
}

TEST_F(ApplicationTest, LanguageNamesAndLocales) {
    EXPECT_EQ(Application::systemLanguage(), SystemLanguage::English);
    EXPECT_EQ(engine::SystemLanguageName(SystemLanguage::Afrikaans), "Afrikaans");
    EXPECT_EQ(engine::SystemLanguageName(SystemLanguage::ChineseSimplified), "ChineseSimplified");
    EXPECT_EQ(engine::SystemLanguageName(SystemLanguage::Unknown), "Unknown");
    // A value outside the enum has no name, so its number is returned as text.
    EXPECT_EQ(engine::SystemLanguageName(static_cast<SystemLanguage>(99)), "99");

    // The language part is matched without regard to case, with either separator, and the encoding
    // and modifier are ignored. For Chinese a script tag outranks the region: zh-Hant-CN is
    // traditional in spite of CN, and zh_Hans_HK is simplified in spite of HK. With neither, zh
    // counts as simplified.
    const std::pair<const char*, SystemLanguage> locales[] = {
        {"ja_JP.UTF-8", SystemLanguage::Japanese},
        {"en_US", SystemLanguage::English},
        {"pt-BR", SystemLanguage::Portuguese},
        {"DE_de", SystemLanguage::German},
        {"nb_NO.UTF-8@euro", SystemLanguage::Norwegian},
        {"zh_CN.UTF-8", SystemLanguage::ChineseSimplified},
        {"zh", SystemLanguage::ChineseSimplified},
        {"zh_TW", SystemLanguage::ChineseTraditional},
        {"zh-Hant-CN", SystemLanguage::ChineseTraditional},
        {"zh_Hans_HK", SystemLanguage::ChineseSimplified},
        {"C", SystemLanguage::Unknown},
        {"", SystemLanguage::Unknown},
        {"xx_YY", SystemLanguage::Unknown},
    };
    for (auto [locale, want] : locales) {
        EXPECT_EQ(engine::SystemLanguageFromLocale(locale), want) << locale;
    }
}

// A power-supply folder of the given entries: name -> {type, capacity, status}; empty fields are absent.
struct Supply {
    const char* name;
    const char* type;
    const char* capacity;
    const char* status;
};

// Builds a folder with one subfolder per supply and one small text file per field, the layout the
// battery reader expects. The tag keeps the folders of different cases apart, and an old folder of
// the same name is removed first so that no stale supply is found.
fs::path MakePowerSupplyDir(const std::string& tag, const std::vector<Supply>& supplies) {
    const fs::path root = fs::path(testing::TempDir()) / ("power_supply_" + tag);
    fs::remove_all(root);
    fs::create_directories(root);
    for (const Supply& s : supplies) {
        fs::create_directories(root / s.name);
        const auto write = [&](const char* file, const char* text) {
            // An empty text writes no file, which is how a row says that the entry is missing. The
            // pointer is read here, so a Supply must use empty strings and never null. The line
            // break matches the way such files end in sysfs.
            if (*text) std::ofstream(root / s.name / file) << text << "\n";
        };
        write("type", s.type);
        write("capacity", s.capacity);
        write("status", s.status);
    }
    return root;
}

TEST_F(ApplicationTest, BatteryFromAPowerSupplyFolder) {
    struct Case {
        const char* name;
        std::vector<Supply> supplies;
        bool found;
        float level;
        engine::BatteryStatus status;
    };
    // The level is the capacity divided by 100 and held at 1 at most, so 62 gives 0.62 and 150
    // gives 1.0. An unknown status keeps the level, but a capacity that isn't a number discards
    // the battery altogether. In the last row BAT1 is created first, yet BAT0 is chosen by name.
    const Case cases[] = {
        {"none", {}, false, -1.0f, engine::BatteryStatus::Unknown},
        {"mains_only", {{"AC", "Mains", "", ""}}, false, -1.0f, engine::BatteryStatus::Unknown},
        {"charging", {{"AC", "Mains", "", ""}, {"BAT0", "Battery", "62", "Charging"}}, true, 0.62f,
         engine::BatteryStatus::Charging},
        {"not_charging", {{"BAT0", "Battery", "30", "Not charging"}}, true, 0.30f, engine::BatteryStatus::NotCharging},
        {"full_over_100", {{"BAT0", "Battery", "150", "Full"}}, true, 1.0f, engine::BatteryStatus::Full},
        {"odd_status", {{"BAT0", "Battery", "5", "Weird"}}, true, 0.05f, engine::BatteryStatus::Unknown},
        {"bad_capacity", {{"BAT0", "Battery", "abc", "Discharging"}}, false, -1.0f, engine::BatteryStatus::Unknown},
        {"first_by_name", {{"BAT1", "Battery", "20", "Discharging"}, {"BAT0", "Battery", "90", "Charging"}}, true, 0.90f,
         engine::BatteryStatus::Charging},
    };
    for (const Case& c : cases) {
        // Start from values a stale read would leave behind.
        engine::SystemInfo::Facts stale;
        stale.batteryLevel = 0.5f;
        stale.batteryStatus = engine::BatteryStatus::Full;
        // None of the rows expects this pair of level and status, so each one proves that the
        // refresh wrote both values.
        engine::SystemInfo::SetFacts(stale);

        const fs::path dir = MakePowerSupplyDir(c.name, c.supplies);
        // When no battery is found the call returns false and still writes -1 and Unknown, so
        // callers never see an old reading as a current one.
        EXPECT_EQ(engine::SystemInfo::RefreshBatteryFromHost(dir.string()), c.found) << c.name;
        EXPECT_FLOAT_EQ(engine::SystemInfo::batteryLevel(), c.level) << c.name;
        EXPECT_EQ(engine::SystemInfo::batteryStatus(), c.status) << c.name;
        fs::remove_all(dir);
    }
    // A folder that doesn't exist is reported as no battery, not as an error, which is the normal
    // case on hosts without one.
    EXPECT_FALSE(engine::SystemInfo::RefreshBatteryFromHost("/nonexistent/power_supply"));
}

TEST_F(ApplicationTest, DeviceFactsAreSettable) {
    engine::SystemInfo::Facts facts;
    facts.deviceModel = "Pixel Test";
    facts.deviceUniqueIdentifier = "abc123";
    facts.processorCount = 8;
    engine::SystemInfo::SetFacts(facts);
    EXPECT_EQ(engine::SystemInfo::deviceModel(), "Pixel Test");
    EXPECT_EQ(engine::SystemInfo::deviceUniqueIdentifier(), "abc123");
    EXPECT_EQ(engine::SystemInfo::processorCount(), 8);
    engine::SystemInfo::ResetForTests();
    // Comparing with a newly made Facts follows the default wherever it is defined, so changing
    // the default doesn't break this test.
    EXPECT_EQ(engine::SystemInfo::deviceModel(), engine::SystemInfo::Facts{}.deviceModel);
}

TEST_F(ApplicationTest, OneResetRestoresEveryArea) {
    const fs::path dir = fs::path(testing::TempDir()) / "app_reset_prefs";
    // The folder must not exist at this point, since the last check takes its absence as proof
    // that nothing was saved.
    fs::remove_all(dir);
    Application::SetPersistentDataPath(dir.string());
    // The value is set but never saved, so the reset has a pending change that it must drop and
    // not flush to disk.
    engine::PlayerPrefs::SetInt("unsaved", 1);

    int quittingCalls = 0;
    // The handler captures a local counter by reference. The reset has to remove it, or a later
    // raise after this test would write to a variable that is gone.
    Application::quitting().Add([&] { ++quittingCalls; });
    Application::SetPlatform(RuntimePlatform::LinuxPlayer);
    Application::SetTargetFrameRate(60);
    Application::Quit();
    Application::OpenURL("x");
    engine::QualitySettings::SetVSyncCount(0);
    engine::Screen::SetOrientation(engine::ScreenOrientation::LandscapeLeft);
    engine::Input::SimulateKeyDown(engine::KeyCode::A);
    // The frame start lets input take in the simulated press, so the reset is tried on more than a
    // press that is still waiting.
    engine::Input::BeginFrame();
    engine::Debug::SetIsDebugBuild(true);
    engine::SystemInfo::Facts facts;
    facts.deviceModel = "changed";
    engine::SystemInfo::SetFacts(facts);

    // This single call has to reach quality, screen, input, debug, device facts and prefs as well.
    // Each of them was moved off its default above, so an area left out would fail its check
    // below.
    Application::ResetForTests();

    EXPECT_EQ(Application::platform(), RuntimePlatform::Android);
    EXPECT_EQ(Application::targetFrameRate(), -1);
    EXPECT_FALSE(Application::quitRequested());
    EXPECT_TRUE(Application::openedUrls().empty());
    // The event is raised by hand to show that the handler is gone; the count stays at 0 only if
    // the reset dropped it.
    Application::quitting().Raise();
    EXPECT_EQ(quittingCalls, 0);
    EXPECT_EQ(engine::QualitySettings::vSyncCount(), 1);
    EXPECT_EQ(engine::Screen::orientation(), engine::ScreenOrientation::Portrait);
    EXPECT_FALSE(engine::Input::GetKey(engine::KeyCode::A));
    EXPECT_FALSE(engine::Debug::isDebugBuild());
    EXPECT_EQ(engine::SystemInfo::deviceModel(), engine::SystemInfo::Facts{}.deviceModel);
    // Prefs forgot the unsaved value and wrote nothing.
    Application::SetPersistentDataPath(dir.string());
    // The reset also dropped the data path, so it was set again to make this lookup use the same
    // folder as the earlier write. Finding the key would mean that the value survived in memory or
    // on disk.
    EXPECT_FALSE(engine::PlayerPrefs::HasKey("unsaved"));
    // The test never creates this folder itself, so its presence would mean that the prefs had
    // written a file.
    EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
