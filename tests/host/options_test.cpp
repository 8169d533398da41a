/*
 * Feeds argument lists to ParseOptions and checks either the record it fills or the fragment its
 * error text must contain; an empty error means the command line was accepted. The parsed record
 * then goes to SelectInputFeeds, which decides what plays into the program, while PrepareDataDir
 * is tested on its own with real folders. Tests that touch the disk build a folder below the
 * system's temporary directory, clear leftovers before they start and remove it when done. One of
 * them also moves the process's working folder and has to put it back.
 */
#include "host/options.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/host.hpp"
#include "platform/engine/log.hpp"

namespace Tolvane::Host {
namespace {

// The options share one command line, which also shows that --cpu-report takes no value: if it
// swallowed the next argument, --body-mode full would not arrive.
TEST(HostOptions, AcceptsEveryOption) {
    ParseResult r = ParseOptions({"--data-dir", "/tmp/x", "--frames", "12", "--seconds", "2.5", "--input", "python",
                                  "--replay", "in.rec", "--record", "out.rec", "--cpu-report", "--body-mode", "full",
                                  "--ndi-sink", "/tmp/sink"});
    // This has to be fatal: after a refused command line seconds could be empty, and the checks
    // below dereference it.
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.dataDir, "/tmp/x");
    EXPECT_EQ(r.options.frames, 12);
    EXPECT_DOUBLE_EQ(*r.options.seconds, 2.5);
    EXPECT_EQ(r.options.input, InputSource::Python);
    EXPECT_EQ(r.options.replayFile, "in.rec");
    EXPECT_EQ(r.options.recordFile, "out.rec");
    EXPECT_TRUE(r.options.cpuReport);
    EXPECT_EQ(r.options.bodyMode, BodyMode::Full);
    EXPECT_EQ(r.options.ndiSink, "/tmp/sink");
    EXPECT_EQ(ParseOptions({"--body-mode", "half"}).options.bodyMode, BodyMode::Half);
}

TEST(HostOptions, StartsAtTheLoginSceneUnlessMainIsAsked) {
    EXPECT_EQ(ParseOptions({}).options.scene, StartScene::Login);
    EXPECT_EQ(ParseOptions({"--scene", "login"}).options.scene, StartScene::Login);
    EXPECT_EQ(ParseOptions({"--scene", "main"}).options.scene, StartScene::Main);
}

// 0 and 65535 are the two ends of the accepted range; the neighbours -1 and 65536 are refused in
// RejectsBadCommandLines. Zero is kept as given and does not fall back to 8420.
TEST(HostOptions, UiPortDefaultsTo8420AndZeroTurnsTheViewOff) {
    EXPECT_EQ(ParseOptions({}).options.uiPort, 8420);
    EXPECT_EQ(ParseOptions({"--ui-port", "0"}).options.uiPort, 0);
    EXPECT_EQ(ParseOptions({"--ui-port", "65535"}).options.uiPort, 65535);
}

// The value is split at commas and repeated names are dropped, the first occurrence keeping its
// place: keypoints stands first and last in the longest list and comes out once, at the front.
TEST(HostOptions, DiagnosticsTakesAListOfKnownNames) {
    EXPECT_TRUE(ParseOptions({}).options.diagnostics.empty());
    EXPECT_EQ(ParseOptions({"--diagnostics", "vis-trace"}).options.diagnostics, (std::vector<std::string>{"vis-trace"}));
    EXPECT_EQ(ParseOptions({"--diagnostics", "vis-trace,vis-trace"}).options.diagnostics,
              (std::vector<std::string>{"vis-trace"}));
    EXPECT_EQ(ParseOptions({"--diagnostics", "keypoints,filter-probe,rest-dump,compare,keypoints"}).options.diagnostics,
              (std::vector<std::string>{"keypoints", "filter-probe", "rest-dump", "compare"}));
}

// Each use of the option appends to the list in command-line order. 20, 0, 7.5 is not sorted, so
// code that reads the list cannot expect rising times, and 0 is a valid entry.
TEST(HostOptions, SwitchBodyModeAtRepeats) {
    ParseResult r = ParseOptions({"--switch-body-mode-at", "20", "--switch-body-mode-at", "0", "--switch-body-mode-at", "7.5"});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.switchBodyModeAt, (std::vector<double>{20.0, 0.0, 7.5}));
    EXPECT_TRUE(ParseOptions({}).options.switchBodyModeAt.empty());
}

TEST(HostOptions, DefaultsRunNativeInputWithoutLimits) {
    ParseResult r = ParseOptions({});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.options.input, InputSource::Native);
    // No limit is an empty value, not a zero; --frames 0 is refused as an argument, so the two
    // cannot be confused.
    EXPECT_FALSE(r.options.frames);
    EXPECT_FALSE(r.options.seconds);
    EXPECT_FALSE(r.options.help);
    EXPECT_FALSE(r.options.cpuReport);
    // Saved is what remains when --body-mode is absent; the option's own error text offers just
    // full and half.
    EXPECT_EQ(r.options.bodyMode, BodyMode::Saved);
    EXPECT_EQ(r.options.ndiSink, "");
}

TEST(HostOptions, RejectsBadCommandLines) {
    struct Case {
        std::vector<std::string> args;
        const char* errorFragment;
    };
    // 3x, 20s and 80a begin with a valid number, so the whole argument has to be consumed. nan and
    // inf are readable as floating-point numbers and need a check of their own: nan compares false
    // with everything, so a test for "less than zero" alone would let it through. "vis-trace,"
    // fails because of the empty name after its comma.
    const Case cases[] = {
        {{"--frames"}, "needs a value"},
        {{"--frames", "0"}, "positive whole number"},
        {{"--frames", "3x"}, "positive whole number"},
        {{"--seconds", "-1"}, "positive number"},
        {{"--seconds", "nan"}, "positive number"},
        {{"--seconds", "inf"}, "positive number"},
        {{"--input", "camera"}, "native or python"},
        {{"--body-mode", "upper"}, "full or half"},
        {{"--body-mode"}, "needs a value"},
        {{"--switch-body-mode-at", "-1"}, "0 or more"},
        {{"--switch-body-mode-at", "nan"}, "0 or more"},
        {{"--switch-body-mode-at", "20s"}, "0 or more"},
        {{"--switch-body-mode-at"}, "needs a value"},
        {{"--data-dir", ""}, "needs a folder"},
        {{"--ndi-sink", ""}, "needs a folder"},
        {{"--ndi-sink"}, "needs a value"},
        {{"--replay", "a.rec", "--record", "a.rec"}, "same file"},
        {{"--verbose"}, "unknown option"},
        {{"--ui-port"}, "needs a value"},
        {{"--scene"}, "needs a value"},
        {{"--scene", "Pelm_NEW"}, "login or main"},
        {{"--diagnostics"}, "needs a value"},
        {{"--diagnostics", ""}, "list of: vis-trace"},
        {{"--diagnostics", "vis-trace,"}, "list of: vis-trace"},
        {{"--diagnostics", "trace"}, "list of: vis-trace"},
        {{"--ui-port", "65536"}, "port number"},
        {{"--ui-port", "-1"}, "port number"},
        {{"--ui-port", "80a"}, "port number"},
    };
    for (const Case& c : cases) {
        // Just a fragment of the message is compared, so the wording around it may change. Every
        // row has at least one argument, which the failure text relies on when it prints args[0].
        ParseResult r = ParseOptions(c.args);
        EXPECT_NE(r.error.find(c.errorFragment), std::string::npos) << c.args[0] << ": " << r.error;
    }
}

// --replay and --record naming one file under different spellings: recording would truncate the file
// being played. Relative spellings are resolved against the working folder, which the test moves into a
// temporary folder for the duration.
TEST(HostOptions, RefusesToRecordOverTheReplayedFile) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() /
                         ("tolvane-options-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // A folder left by an earlier run with the same seed would make the link calls below fail on
    // existing names, and their cases would be skipped without notice.
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "a.bin") << "recording";
    std::ofstream(dir / "b.bin") << "other";
    std::error_code ec;
    // The error_code form does not throw where links are unsupported; the result is kept in a flag
    // before the next call overwrites ec.
    fs::create_symlink(dir / "a.bin", dir / "link.bin", ec);
    const bool haveSymlink = !ec;
    // A hard link has a path of its own that no normalising turns into a.bin, so this case is
    // caught only by asking the file system whether both names are one file.
    fs::create_hard_link(dir / "a.bin", dir / "hard.bin", ec);
    const bool haveHardLink = !ec;
    const fs::path previous = fs::current_path();
    fs::current_path(dir);

    struct Case {
        const char* replay;
        std::string record;
        bool refused;
        bool needs = true;  // the link this case uses could be made
    };
    // Two kinds of comparison are needed: existing files can be matched by identity, but new.bin
    // and ./new.bin do not exist yet and match only as resolved paths. sub/a.bin shares the file
    // name alone and must be accepted.
    const Case cases[] = {
        {"a.bin", "a.bin", true},
        {"a.bin", "./a.bin", true},
        {"a.bin", (dir / "a.bin").string(), true},
        {"a.bin", "sub/../a.bin", true},
        {"a.bin", "link.bin", true, haveSymlink},
        {"a.bin", "hard.bin", true, haveHardLink},
        {"new.bin", "./new.bin", true},     // neither exists yet
        {"a.bin", "b.bin", false},
        {"a.bin", "sub/a.bin", false},      // not made yet, in another folder
        {"a.bin", "./new.bin", false},
    };
    for (const Case& c : cases) {
        if (!c.needs) continue;
        const ParseResult r = ParseOptions({"--replay", c.replay, "--record", c.record});
        EXPECT_EQ(r.error.find("same file") != std::string::npos, c.refused)
            << c.replay << " / " << c.record << ": " << r.error;
    }
    // The working folder belongs to the whole process, so it is restored for later tests and
    // before the folder it points to is deleted. The checks in the loop are non-fatal, so this
    // line is reached after a mismatch too.
    fs::current_path(previous);
    fs::remove_all(dir);
}

TEST(HostOptions, HelpListsEveryOption) {
    // The list below is kept by hand, so a new option is covered once its name is added. The
    // double dash matters: --body-mode is not found inside --switch-body-mode-at.
    const std::string help = HelpText();
    for (const char* option : {"--data-dir", "--frames", "--seconds", "--input", "--replay", "--record", "--cpu-report",
                                "--body-mode", "--switch-body-mode-at", "--ndi-sink", "--ui-port", "--scene", "--help"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

// Only the selected input is fed: the developer UDP input runs without the synthetic performer and the
// body model; a recording, when named, replaces the performer.
TEST(HostInputFeeds, FeedOnlyTheSelectedInput) {
    struct Case {
        std::vector<std::string> args;
        bool replay, performer;
    };
    // The replay feed follows --replay under either input, while the performer needs native input
    // and no recording to play. The row with --record shows that writing a recording starts no
    // feed.
    const Case cases[] = {
        {{}, false, true},
        {{"--replay", "in.rec"}, true, false},
        {{"--input", "python"}, false, false},
        {{"--input", "python", "--record", "out.rec"}, false, false},
        {{"--input", "python", "--replay", "in.rec"}, true, false},
    };
    for (const Case& c : cases) {
        const ParseResult r = ParseOptions(c.args);
        ASSERT_EQ(r.error, "");
        // in.rec is never created here, so neither parsing nor this choice may depend on the
        // recording being there.
        const InputFeeds feeds = SelectInputFeeds(r.options);
        EXPECT_EQ(feeds.replay, c.replay) << ::testing::PrintToString(c.args);
        EXPECT_EQ(feeds.syntheticPerformer, c.performer) << ::testing::PrintToString(c.args);
    }
}

// Gives each test a template folder with a settings file and one other file. The data folder is
// left to the test, because its state beforehand is what the cases vary.
class DataDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path so that tests of this fixture do not share a folder
        // when they run side by side.
        root_ = std::filesystem::temp_directory_path() /
                ("tolvane-datadir-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "template");
        Write(root_ / "template" / "settings.json", "{\"template\":true}");
        Write(root_ / "template" / "notes.txt", "shipped");
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next call. Parent folders are not created; they must exist already.
    static void Write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
    // A missing file reads as an empty string, so a content check on it fails normally and does
    // not throw.
    static std::string Read(const std::filesystem::path& p) {
        std::ifstream in(p);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path root_;
};

TEST_F(DataDirTest, CopiesTheTemplateIntoAnEmptyFolder) {
    // Neither data nor nested exists, so the missing parents have to be created as well.
    const auto data = root_ / "data" / "nested";
    ASSERT_TRUE(PrepareDataDir(data.string(), (root_ / "template").string()));
    EXPECT_EQ(Read(data / "settings.json"), "{\"template\":true}");
    EXPECT_EQ(Read(data / "notes.txt"), "shipped");
}

// settings.json marks a folder as set up: once it exists nothing is copied, not even notes.txt,
// which is missing here.
TEST_F(DataDirTest, LeavesAFolderWithSettingsAlone) {
    const auto data = root_ / "data";
    std::filesystem::create_directories(data);
    Write(data / "settings.json", "{\"user\":true}");
    ASSERT_TRUE(PrepareDataDir(data.string(), (root_ / "template").string()));
    EXPECT_EQ(Read(data / "settings.json"), "{\"user\":true}");
    EXPECT_FALSE(std::filesystem::exists(data / "notes.txt"));
}

// Without settings.json the template is copied, but file by file, and a name already present keeps
// the user's content.
TEST_F(DataDirTest, KeepsUserFilesWhenFillingInSettings) {
    const auto data = root_ / "data";
    std::filesystem::create_directories(data);
    Write(data / "notes.txt", "mine");
    ASSERT_TRUE(PrepareDataDir(data.string(), (root_ / "template").string()));
    EXPECT_EQ(Read(data / "notes.txt"), "mine");
    EXPECT_EQ(Read(data / "settings.json"), "{\"template\":true}");
}

TEST_F(DataDirTest, ReportsAFolderThatCannotBeMade) {
    // A regular file in the middle of the path stops folder creation for every user; a
    // permission-based obstacle would not hold for root.
    Write(root_ / "file", "x");
    engine::LogCapture log;
    EXPECT_FALSE(PrepareDataDir((root_ / "file" / "data").string(), (root_ / "template").string()));
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "cannot create the data folder"));
}

}  // namespace
}  // namespace Tolvane::Host
