// The diagnostics folder: inside the data folder, made when missing, files never overwritten, invariant
// numbers.
#include "diagnostics/diagnostics_files.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "platform/engine/application.hpp"

namespace Tolvane {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as written. A file that cannot be opened reads as an empty
// string, which differs from the contents expected below.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class DiagnosticsFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Under the test data home (never the user's data folder).
        const char* home = std::getenv("XDG_DATA_HOME");
        // Stops before a path is built from a null pointer. A fatal failure here also keeps the
        // test body from running.
        ASSERT_NE(home, nullptr);
        dataFolder = fs::path(home) / ("diagnostics-files-" + std::string(
                                                                  ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left; a leftover trace.csv would shift
        // the expected numbers.
        fs::remove_all(dataFolder);
        engine::Application::SetPersistentDataPath(dataFolder.string());
    }
    void TearDown() override {
        // The application lets go of the path before the folder is deleted.
        engine::Application::SetPersistentDataPath("");
        fs::remove_all(dataFolder);
    }
    fs::path dataFolder;
};

TEST_F(DiagnosticsFilesTest, FolderIsMadeAndTakenNamesGetANumberBeforeTheExtension) {
    // Asking for the folder only computes its path. The first write creates it, together with the
    // missing data folder above it.
    EXPECT_EQ(DiagnosticsFiles::Folder(), (dataFolder / "Diagnostics").string());
    ASSERT_FALSE(fs::exists(dataFolder));

    const struct {
        const char* name;
        const char* expected;
        const char* contents;
    } cases[] = {
        {"trace.csv", "trace.csv", "first"},
        {"trace.csv", "trace_2.csv", "second"},
        {"trace.csv", "trace_3.csv", "third"},
        {"archive.tar.gz", "archive.tar.gz", "a"},
        {"archive.tar.gz", "archive.tar_2.gz", "b"},
        {"notes", "notes", "c"},
        {"notes", "notes_2", "d"},
        {".hidden", ".hidden", "e"},
        {".hidden", ".hidden_2", "f"},
    };
    // The cases share one folder, so their order matters: a repeated name meets the file written
    // before it. Numbering starts at 2 and goes before the last dot, so archive.tar.gz becomes
    // archive.tar_2.gz. The leading dot of .hidden does not begin an extension, so the number goes
    // at the end.
    for (const auto& c : cases) {
        std::string error;
        const std::string path = DiagnosticsFiles::WriteNew(c.name, c.contents, &error);
        EXPECT_EQ(path, (dataFolder / "Diagnostics" / c.expected).string()) << c.name << ": " << error;
    }
    // Nothing was overwritten.
    EXPECT_EQ(ReadAll(dataFolder / "Diagnostics" / "trace.csv"), "first");
    EXPECT_EQ(ReadAll(dataFolder / "Diagnostics" / "trace_2.csv"), "second");
    EXPECT_EQ(ReadAll(dataFolder / "Diagnostics" / "trace_3.csv"), "third");
}

TEST_F(DiagnosticsFilesTest, BadNamesAndAnUnusableFolderFailWithAReason) {
    for (const char* name : {"", ".", "..", "../escape.csv", "sub/file.csv"}) {
        std::string error;
        EXPECT_EQ(DiagnosticsFiles::WriteNew(name, "x", &error), "") << name;
        EXPECT_NE(error.find("not a plain file name"), std::string::npos) << name << ": " << error;
    }
    // From inside Diagnostics, ../escape.csv would land here.
    EXPECT_FALSE(fs::exists(dataFolder / "escape.csv"));

    // The folder's place is taken by a file.
    fs::create_directories(dataFolder);
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // write is tried.
    std::ofstream(dataFolder / "Diagnostics") << "in the way";
    std::string error;
    EXPECT_EQ(DiagnosticsFiles::WriteNew("trace.csv", "x", &error), "");
    EXPECT_NE(error.find("cannot create the folder"), std::string::npos) << error;
}

// A comma-decimal locale for C++ streams (and for C formatting when the machine has one installed).
struct CommaDecimal : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(DiagnosticsNumbers, FixedNotationIgnoresTheLocale) {
    // The locale owns the new facet and deletes it. The combined locale has no name, so making it
    // global leaves the C locale alone, which is why that one is set separately below.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    // A null argument only asks for the current setting. The result is copied because later
    // setlocale calls may overwrite it.
    const std::string previousC = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "fr_FR"})
        if (std::setlocale(LC_NUMERIC, name) != nullptr) break;

    // 0.1f widened to double is not 0.1, and 17 decimals show it. 2.5 and 0.125 are exact in
    // binary, so they are true halves: rounding to even would give 2 and 0.12, where 3 and 0.13
    // are expected.
    const struct {
        double value;
        int decimals;
        const char* expected;
    } cases[] = {
        {1.5, 4, "1.5000"},         {0.123456, 5, "0.12346"},   {-0.707107f, 5, "-0.70711"},
        {12.34567, 4, "12.3457"},   {0.0, 5, "0.00000"},         {1e6, 2, "1000000.00"},
        {0.1f, 17, "0.10000000149011612"},
        // Exact halves go away from zero.
        {2.5, 0, "3"},              {0.015625f, 5, "0.01563"},   {-0.015625f, 5, "-0.01563"},
        {0.125, 2, "0.13"},         {0.0625f, 4, "0.0625"},
    };
    std::string out;
    for (const auto& c : cases) {
        out.clear();
        DiagnosticsFiles::AppendFixed(out, c.value, c.decimals);
        EXPECT_EQ(out, c.expected) << c.value;
    }
    out.clear();
    // No clear between the two calls, so the joined text also shows that values are appended.
    DiagnosticsFiles::AppendFixed(out, std::numeric_limits<double>::quiet_NaN(), 5);
    DiagnosticsFiles::AppendFixed(out, -std::numeric_limits<double>::infinity(), 5);
    EXPECT_EQ(out, "NaN-Infinity");

    // Both locales are process-wide and would otherwise carry over into later tests. The checks
    // above are EXPECT, so a failure still reaches this point.
    std::setlocale(LC_NUMERIC, previousC.c_str());
    std::locale::global(previous);
}

TEST(DiagnosticsNumbers, LocalTimestampIsYearToSecond) {
    std::tm t{};
    // tm counts years from 1900 and months from 0, so month 2 is March. A daylight flag of -1
    // leaves that choice to mktime. The time goes from local to time_t and back, so the expected
    // text does not depend on the machine's time zone.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    t.tm_isdst = -1;
    EXPECT_EQ(DiagnosticsFiles::LocalTimestamp(std::mktime(&t)), "20260307_090503");
}

}  // namespace
}  // namespace Tolvane
