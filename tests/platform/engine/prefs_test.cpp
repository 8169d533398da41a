// The preferences store: nothing on disk before Save, a round trip through Save and a fresh load, typed
// reads, bad files kept as prefs.json.bad, and a failed write that leaves the old file alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>

#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/prefs.hpp"

namespace {

namespace fs = std::filesystem;
using engine::LogCapture;
using engine::LogLevel;
using engine::PlayerPrefs;

// Runs the static PlayerPrefs store against real files in a temporary folder named after the
// running test. The store is shared by the whole process and loads its file on first use, so the
// fixture sets the data path before a test touches a preference. Tests save values or plant a file
// by hand, call Reload to drop memory, and read again, so what they then see comes from disk.
// LogCapture counts the warnings and errors on the way. The final test stands outside the fixture
// and checks the default folder.
class PrefsTest : public testing::Test {
protected:
    void SetUp() override {
        engine::Application::ResetForTests();
        dir_ = fs::path(testing::TempDir()) / ("prefs_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // An interrupted run may have left files here; removing a folder that does not exist is
        // not an error.
        fs::remove_all(dir_);
        // The data folder is named but not created, so a test can tell whether the store creates
        // it.
        engine::Application::SetPersistentDataPath((dir_ / "data").string());
    }
    void TearDown() override {
        engine::Application::ResetForTests();
        fs::remove_all(dir_);
    }

    fs::path file() const { return dir_ / "data" / "prefs.json"; }
    void WriteFile(const std::string& text) const {
        fs::create_directories(file().parent_path());
        // Binary mode keeps the bytes exact. The unnamed stream closes at the end of the
        // statement, so the text is on disk before the next load.
        std::ofstream(file(), std::ios::binary) << text;
    }
    std::string ReadFile() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Drop what is in memory so the next use loads from disk.
    static void Reload() { PlayerPrefs::ResetForTests(); }

    fs::path dir_;
};

TEST_F(PrefsTest, NothingIsWrittenBeforeSave) {
    PlayerPrefs::SetInt("a", 1);
    PlayerPrefs::SetString("b", "x");
    PlayerPrefs::DeleteKey("a");
    PlayerPrefs::DeleteAll();
    PlayerPrefs::SetFloat("c", 2.0f);
    EXPECT_FALSE(fs::exists(dir_ / "data")) << "not even the folder";
    EXPECT_EQ(PlayerPrefs::filePath(), file().string());

    ASSERT_TRUE(PlayerPrefs::Save());
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
    // One entry means prefs.json alone, with no temporary file left under another name.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);
}

TEST_F(PrefsTest, RoundTripThroughSaveAndAFreshLoad) {
    // 0.1 has no exact binary form and denorm_min is the smallest positive float, so both expose a
    // save that writes too few digits.
    const float tenth = 0.1f, tiny = std::numeric_limits<float>::denorm_min();
    PlayerPrefs::SetInt("pelm.android.fps60", 1);
    PlayerPrefs::SetInt("min", std::numeric_limits<int>::min());
    PlayerPrefs::SetInt("max", std::numeric_limits<int>::max());
    PlayerPrefs::SetFloat("tenth", tenth);
    PlayerPrefs::SetFloat("whole", 3.0f);
    PlayerPrefs::SetFloat("tiny", tiny);
    PlayerPrefs::SetFloat("negzero", -0.0f);
    PlayerPrefs::SetString("name", "アバター → \"quoted\"\n\\");
    PlayerPrefs::SetString("", "empty key");
    PlayerPrefs::SetString("blank", "");
    ASSERT_TRUE(PlayerPrefs::Save());

    Reload();
    EXPECT_EQ(PlayerPrefs::GetInt("pelm.android.fps60"), 1);
    EXPECT_EQ(PlayerPrefs::GetInt("min"), std::numeric_limits<int>::min());
    EXPECT_EQ(PlayerPrefs::GetInt("max"), std::numeric_limits<int>::max());
    EXPECT_EQ(PlayerPrefs::GetFloat("tenth"), tenth) << "floats come back bit for bit";
    EXPECT_EQ(PlayerPrefs::GetFloat("whole"), 3.0f);
    // The file must keep 3.0 distinct from the integer 3, or the key would change type on loading.
    EXPECT_EQ(PlayerPrefs::GetInt("whole", -1), -1) << "a whole float stays a float";
    EXPECT_EQ(PlayerPrefs::GetFloat("tiny"), tiny);
    // -0.0f equals 0.0f, so only the sign bit shows the difference. The positive default makes a
    // lost key fail too.
    EXPECT_TRUE(std::signbit(PlayerPrefs::GetFloat("negzero", 1.0f)));
    EXPECT_EQ(PlayerPrefs::GetString("name"), "アバター → \"quoted\"\n\\");
    EXPECT_EQ(PlayerPrefs::GetString(""), "empty key");
    EXPECT_TRUE(PlayerPrefs::HasKey("blank"));
    EXPECT_EQ(PlayerPrefs::GetString("blank", "default"), "");
}

TEST_F(PrefsTest, ReadsOfMissingOrOtherTypedKeysGiveTheDefault) {
    PlayerPrefs::SetInt("i", 5);
    PlayerPrefs::SetFloat("f", 1.5f);
    PlayerPrefs::SetString("s", "text");
    EXPECT_EQ(PlayerPrefs::GetInt("missing"), 0);
    EXPECT_EQ(PlayerPrefs::GetInt("missing", 7), 7);
    EXPECT_EQ(PlayerPrefs::GetFloat("missing"), 0.0f);
    EXPECT_EQ(PlayerPrefs::GetString("missing"), "");
    EXPECT_EQ(PlayerPrefs::GetString("missing", "d"), "d");
    // Types are not converted: the stored integer 5 read as a float gives the default -1, not 5.
    EXPECT_EQ(PlayerPrefs::GetFloat("i", -1.0f), -1.0f);
    EXPECT_EQ(PlayerPrefs::GetString("i", "d"), "d");
    EXPECT_EQ(PlayerPrefs::GetInt("f", -1), -1);
    EXPECT_EQ(PlayerPrefs::GetInt("s", -1), -1);

    PlayerPrefs::SetString("i", "now text");  // a set replaces the type
    EXPECT_EQ(PlayerPrefs::GetInt("i", -1), -1);
    EXPECT_EQ(PlayerPrefs::GetString("i"), "now text");
}

TEST_F(PrefsTest, DeletionsPersistThroughSave) {
    PlayerPrefs::SetInt("keep", 1);
    PlayerPrefs::SetInt("drop", 2);
    ASSERT_TRUE(PlayerPrefs::Save());
    // Reloading first makes the deletion act on an entry that came from disk.
    Reload();
    PlayerPrefs::DeleteKey("drop");
    // Deleting an absent key does nothing and does not spoil the save.
    PlayerPrefs::DeleteKey("never there");
    EXPECT_FALSE(PlayerPrefs::HasKey("drop"));
    ASSERT_TRUE(PlayerPrefs::Save());
    Reload();
    EXPECT_TRUE(PlayerPrefs::HasKey("keep"));
    EXPECT_FALSE(PlayerPrefs::HasKey("drop"));

    PlayerPrefs::DeleteAll();
    ASSERT_TRUE(PlayerPrefs::Save());
    Reload();
    EXPECT_FALSE(PlayerPrefs::HasKey("keep"));
}

TEST_F(PrefsTest, UnsavedChangesAreLostOnReload) {
    PlayerPrefs::SetInt("saved", 1);
    ASSERT_TRUE(PlayerPrefs::Save());
    PlayerPrefs::SetInt("saved", 2);
    PlayerPrefs::SetInt("unsaved", 3);
    // Both the changed value and the new key existed only in memory, so the last saved state
    // returns.
    Reload();
    EXPECT_EQ(PlayerPrefs::GetInt("saved"), 1);
    EXPECT_FALSE(PlayerPrefs::HasKey("unsaved"));
}

// A file that cannot be loaded starts the store empty and is kept: the next save moves it to
// prefs.json.bad (replacing an older one) before writing the new file.
TEST_F(PrefsTest, BadFilesWarnStartEmptyAndAreKeptAsBad) {
    const std::string bad = file().string() + ".bad";
    // Among these are an object cut short, valid JSON that is not an object, and a complete object
    // with text after it, which must not be accepted in part.
    const char* texts[] = {"{\"a\": 1,", "", "[1, 2]", "42", "\x01\x02 not json", "{\"account\": \"x\"} trailing"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // Memory still holds the previous round's value; without this the planted file would not
        // be read.
        Reload();
        WriteFile(text);
        LogCapture log;
        // This first use triggers the load, so the capture has to exist already to see its
        // warning.
        EXPECT_FALSE(PlayerPrefs::HasKey("a"));
        ASSERT_EQ(log.Count(LogLevel::Warning), 1u);
        EXPECT_TRUE(log.Contains(LogLevel::Warning, file().string()));
        EXPECT_TRUE(log.Contains(LogLevel::Warning, "until the next save moves it to prefs.json.bad"));
        EXPECT_EQ(ReadFile(), text) << "the load changes nothing";

        PlayerPrefs::SetInt("a", 4);
        ASSERT_TRUE(PlayerPrefs::Save());
        std::ifstream in(bad, std::ios::binary);
        // The kept file matches this round's text, so it replaced the one from the round before.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
        EXPECT_TRUE(log.Contains(LogLevel::Warning, "moved the unreadable " + file().string() + " to " + bad));
        Reload();
        EXPECT_EQ(PlayerPrefs::GetInt("a"), 4);
    }
    // Once moved, later saves leave the kept file alone.
    PlayerPrefs::SetInt("a", 5);
    ASSERT_TRUE(PlayerPrefs::Save());
    EXPECT_TRUE(fs::exists(bad));
}

TEST_F(PrefsTest, AFailedSaveLeavesTheBadFileInPlace) {
    WriteFile("damaged");
    PlayerPrefs::SetString("account", "kept?");
    // A folder sitting on the temporary file's name blocks the write.
    fs::create_directories(file().string() + ".tmp");  // the temporary file cannot be created
    LogCapture log;
    EXPECT_FALSE(PlayerPrefs::Save());
    // Moving the damaged file before the new one is written would leave no prefs.json after a
    // failure.
    EXPECT_EQ(ReadFile(), "damaged");
    EXPECT_FALSE(fs::exists(file().string() + ".bad"));

    fs::remove(file().string() + ".tmp");
    // The failed attempt did not forget that the file was bad, so the retry still sets it aside.
    ASSERT_TRUE(PlayerPrefs::Save());
    EXPECT_TRUE(fs::exists(file().string() + ".bad"));
}

TEST_F(PrefsTest, ASaveAfterAGoodOrMissingFileMovesNothing) {
    PlayerPrefs::SetInt("a", 1);
    ASSERT_TRUE(PlayerPrefs::Save());
    Reload();
    // This set loads the good file just saved, so the two saves cover a missing file and a good
    // one.
    PlayerPrefs::SetInt("a", 2);
    ASSERT_TRUE(PlayerPrefs::Save());
    EXPECT_FALSE(fs::exists(file().string() + ".bad"));
}

TEST_F(PrefsTest, HandWrittenFileKeepsWhatFitsAndSkipsTheRest) {
    // 4294967296 is 2 to the power 32 and -2147483649 is one below the smallest int. Integers out
    // of range are skipped, not clamped or turned into floats.
    WriteFile(R"({"int": -12, "float": 2.5, "exp": 1e3, "text": "t", "bool": true, "null": null,
                  "big": 4294967296, "neg": -2147483649, "list": [1], "obj": {}})");
    LogCapture log;
    EXPECT_EQ(PlayerPrefs::GetInt("int"), -12);
    EXPECT_EQ(PlayerPrefs::GetFloat("float"), 2.5f);
    EXPECT_EQ(PlayerPrefs::GetFloat("exp"), 1000.0f);
    EXPECT_EQ(PlayerPrefs::GetString("text"), "t");
    for (const char* skipped : {"bool", "null", "big", "neg", "list", "obj"}) {
        EXPECT_FALSE(PlayerPrefs::HasKey(skipped)) << skipped;
        // Each skipped entry is named in a warning, with its key in quotes.
        EXPECT_TRUE(log.Contains(LogLevel::Warning, std::string("'") + skipped + "'")) << skipped;
    }
}

TEST_F(PrefsTest, NonFiniteFloatIsKeptInMemoryButNotWritten) {
    PlayerPrefs::SetFloat("nan", std::nanf(""));
    PlayerPrefs::SetFloat("ok", 1.0f);
    EXPECT_TRUE(std::isnan(PlayerPrefs::GetFloat("nan")));
    // JSON has no form for NaN, so that entry is left out while the save still succeeds for the
    // others.
    ASSERT_TRUE(PlayerPrefs::Save());
    Reload();
    EXPECT_FALSE(PlayerPrefs::HasKey("nan"));
    EXPECT_EQ(PlayerPrefs::GetFloat("ok"), 1.0f);
}

TEST_F(PrefsTest, FailedWriteReportsAndLeavesTheOldFile) {
    PlayerPrefs::SetInt("v", 1);
    ASSERT_TRUE(PlayerPrefs::Save());
    const std::string before = ReadFile();

    fs::create_directories(file().string() + ".tmp");  // the temporary file cannot be created
    PlayerPrefs::SetInt("v", 2);
    LogCapture log;
    EXPECT_FALSE(PlayerPrefs::Save());
    EXPECT_EQ(log.Count(LogLevel::Error), 1u);
    EXPECT_EQ(ReadFile(), before);

    // A data folder that cannot be created (its parent is a file).
    Reload();
    // A folder cannot be created beneath a regular file, so the save fails before it has anywhere
    // to write.
    std::ofstream(dir_ / "plainfile") << "x";
    engine::Application::SetPersistentDataPath((dir_ / "plainfile" / "sub").string());
    PlayerPrefs::SetInt("v", 3);
    EXPECT_FALSE(PlayerPrefs::Save());
    // The capture spans both failures, one error each.
    EXPECT_EQ(log.Count(LogLevel::Error), 2u);
}

TEST_F(PrefsTest, TheFileIsFixedAtFirstUse) {
    PlayerPrefs::SetInt("v", 1);
    engine::Application::SetPersistentDataPath((dir_ / "other").string());
    // SetInt has already settled the path, so changing the data folder afterwards neither
    // redirects this save nor creates the new folder.
    ASSERT_TRUE(PlayerPrefs::Save());
    EXPECT_TRUE(fs::exists(file()));
    EXPECT_FALSE(fs::exists(dir_ / "other"));
}

// The test binaries' shared set-up keeps them out of the user's data folder, also when run by hand: the
// default folder is the build tree's test folder (under ctest) or a fresh temporary one.
TEST(PrefsDataFolder, TestsNeverUseTheUsersDataFolder) {
    // No fixture sets a path here, so after the reset the store has to fall back to its default.
    engine::Application::ResetForTests();
    const char* xdg = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(xdg, nullptr);
    const std::string home = xdg;
    const std::string temporary = (fs::temp_directory_path() / "tolvane-test-data-").string();
    // rfind with position 0 matches only at the start, which makes it a prefix test: the temporary
    // folder's name continues after the fixed part.
    EXPECT_TRUE(home == TOLVANE_TEST_DATA_HOME || home.rfind(temporary, 0) == 0) << home;
    EXPECT_EQ(PlayerPrefs::filePath(), (fs::path(home) / "tolvane" / "prefs.json").string());
}

}  // namespace
