// The visibility trace file: nothing while off; with the switch on a CSV that Python's csv module reads
// with 114 columns in every line, invariant numbers, no byte-order mark, empty cells where a value is
// missing, 30-row flushes, closing after 100000 rows, one warning and no retry when the folder cannot
// be made, and a second start in the same second keeping the first file.
#include "diagnostics/visibility_trace.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "diagnostics/diagnostics_files.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "tracking/amode_tracking_frame.hpp"

namespace Orvat {
namespace {

namespace fs = std::filesystem;
using AModeNative::NativeTrackingFrame;

constexpr const char* kPython = "/usr/bin/python3";

// Binary mode hands over the bytes as they are on disk, which the checks for a byte-order mark and
// for line counts rely on.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A newline at the end of the text adds no empty line: "a\nb\n" gives two entries. Line counts in
// the tests are thus the header plus the rows.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A plain split at commas that knows no quoting, which is enough for the unquoted cells of this
// trace.
std::vector<std::string> Cells(const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    std::istringstream in(line);
    while (std::getline(in, cell, ',')) out.push_back(cell);
    // getline reports no empty cell after a final comma, so it is added here: "a,b," gives three
    // cells. Rows without hips values end in a comma and would otherwise come out one column
    // short.
    if (!line.empty() && line.back() == ',') out.emplace_back();
    return out;
}

class VisibilityTraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* home = std::getenv("XDG_DATA_HOME");
        ASSERT_NE(home, nullptr);
        // The process id and the test name keep tests that run in parallel, or one after another,
        // out of each other's folders.
        dataFolder = fs::path(home) / ("visibility-trace-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dataFolder);
        engine::Application::SetPersistentDataPath(dataFolder.string());
        // The trace keeps its state in statics shared by the whole process, so each test starts it
        // afresh once the new data path is set.
        VisibilityTrace::Restart();
        VisibilityTrace::Enabled = true;
        frame = std::make_unique<NativeTrackingFrame>();
        frame->Info.FrameWidth = 640;
        frame->Info.FrameHeight = 480;
    }
    void TearDown() override {
        VisibilityTrace::Enabled = false;
        // Restart closes the file before its folder is deleted.
        VisibilityTrace::Restart();
        engine::Application::SetPersistentDataPath("");
        fs::remove_all(dataFolder);
    }
    // The three null pointers stand for values that are not available, so the cells for them stay
    // empty, as columns 99, 106 and 113 show.
    void Write(int rows = 1) {
        for (int i = 0; i < rows; ++i)
            VisibilityTrace::Write(*frame, true, false, true, raw, nullptr, nullptr, nullptr);
    }
    fs::path Folder() const { return dataFolder / "Diagnostics"; }
    std::vector<fs::path> Files() const {
        std::vector<fs::path> out;
        // With an error code a missing folder gives an empty list instead of an exception.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Folder(), ec)) out.push_back(e.path());
        return out;
    }

    fs::path dataFolder;
    std::unique_ptr<NativeTrackingFrame> frame;
    std::array<float, 33> raw{};
};

TEST_F(VisibilityTraceTest, OffWritesNothingAndMakesNoFile) {
    VisibilityTrace::Enabled = false;
    // Forty rows are more than the 30 that trigger a flush, so a file that was merely buffered
    // would show up here.
    Write(40);
    EXPECT_FALSE(fs::exists(dataFolder));
    EXPECT_EQ(VisibilityTrace::FilePath(), "");
    EXPECT_EQ(VisibilityTrace::Lines(), 0);
}

TEST_F(VisibilityTraceTest, HeaderNamesTheColumnsInOrder) {
    const std::vector<std::string> h = Cells(VisibilityTrace::Header());
    // The groups add up: 15 leading columns, 17 keypoints of three (15 to 65), 13 mt points of two
    // (66 to 91), seven raw (92 to 98), seven filt (99 to 105) and eight more up to 113.
    ASSERT_EQ(h.size(), 114u);
    EXPECT_EQ(h[0], "t");
    EXPECT_EQ(h[13], "present");
    EXPECT_EQ(h[14], "hasKp");
    EXPECT_EQ(h[15], "kp_nose_u");
    EXPECT_EQ(h[17], "kp_nose_c");
    EXPECT_EQ(h[65], "kp_rank_c");
    EXPECT_EQ(h[66], "mt_nose_u");
    EXPECT_EQ(h[91], "mt_rank_v");
    EXPECT_EQ(h[92], "raw0");
    EXPECT_EQ(h[98], "raw28");
    EXPECT_EQ(h[99], "filt0");
    EXPECT_EQ(h[106], "wNose");
    EXPECT_EQ(h[113], "hipsZ");
}

TEST_F(VisibilityTraceTest, RowsReadBackWithPythonsCsvModuleAndCellsInInvariantFormat) {
    if (!fs::exists(kPython)) GTEST_SKIP() << "no /usr/bin/python3";
    // A locale with a decimal comma must not reach the file.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // where the machine has it

    // Row 1: keypoints, a 640 x 480 frame. Row 2: no keypoints. Rows 3 and 4: frame width 0 and 1.
    frame->Info.FrameSequence = 11;
    frame->Info.PoseSequence = 7;
    frame->Info.PersonTracked = 1;
    frame->Info.DetectorConf = 0.87654f;
    // Divided by the 640 x 480 frame, the box gives 64/640 = 0.100, 48/480 = 0.100, 320/640 =
    // 0.500 and 480/480 = 1.000 in columns 9 to 12.
    frame->Info.BoxX1 = 64.0f;
    frame->Info.BoxY1 = 48.0f;
    frame->Info.BoxX2 = 320.0f;
    frame->Info.BoxY2 = 480.0f;
    frame->HasKeypoints = true;
    frame->Keypoints[0] = 0.25f;
    frame->Keypoints[1] = 0.5f;
    // Rounds to 0.88, as confidences of keypoints have two decimals, while the detector's 0.87654
    // keeps three and becomes 0.877.
    frame->Keypoints[2] = 0.876f;
    frame->Keypoints[3] = std::numeric_limits<float>::quiet_NaN();  // leye u: an empty cell
    // Joints2D holds x and y in pairs, so joint 206 starts at index 412. It fills columns 66 and
    // 67 in pixels, not divided by the frame size.
    frame->Joints2D[2 * 206] = 321.5f;
    frame->Joints2D[2 * 206 + 1] = 100.25f;
    raw[0] = 0.904f;
    raw[28] = 0.5f;
    Write();
    frame->HasKeypoints = false;
    Write();
    for (int width : {0, 1}) {
        frame->Info.FrameWidth = width;
        frame->Info.FrameHeight = width;
        Write();
    }
    // The locale belongs to the whole process, so it is put back before the first assertion that
    // could leave the test early.
    std::setlocale(LC_NUMERIC, "C");
    const std::string path = VisibilityTrace::FilePath();
    // Four rows are fewer than a flush needs, so they are sure to be on disk only after the file
    // has been closed.
    VisibilityTrace::Restart();  // closes the file
    ASSERT_EQ(fs::path(path).parent_path(), Folder());
    ASSERT_EQ(fs::path(path).filename().string().rfind("orvat_vis_", 0), 0u);

    const std::string text = ReadAll(path);
    ASSERT_GE(text.size(), 3u);
    EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF") << "no byte-order mark";

    const fs::path script = dataFolder / "check.py";
    // The temporary stream is destroyed at the end of this statement, which closes the script
    // before Python is started.
    std::ofstream(script) << "import csv, sys\n"
                             "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
                             "print(len(rows), ' '.join(str(len(r)) for r in rows))\n";
    const std::string command = std::string(kPython) + " " + script.string() + " " + path;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char out[512] = {};
    // Reads until the script closes its output, keeping one byte of the zeroed buffer free. pclose
    // then yields the exit status, which is 0 only if Python ran through.
    const std::size_t n = std::fread(out, 1, sizeof out - 1, pipe);
    ASSERT_EQ(::pclose(pipe), 0);
    EXPECT_EQ(std::string(out, n), "5 114 114 114 114 114\n") << "header and every row, keypoints or not";

    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 5u);
    const std::vector<std::string> first = Cells(lines[1]);
    const std::vector<std::string> noKeypoints = Cells(lines[2]);
    const struct {
        std::size_t column;
        const char* expected;
    } cells[] = {
        {2, "11"},     {3, "7"},      {4, "1"},   {5, "0"},       {6, "1"},       {7, "1"},    {8, "0.877"},
        {9, "0.100"},  {10, "0.100"}, {11, "0.500"}, {12, "1.000"}, {13, "0"},      {14, "1"},   {15, "0.250"},
        {16, "0.500"}, {17, "0.88"},  {18, ""},   {66, "321.500"}, {67, "100.250"}, {92, "0.90"}, {98, "0.50"},
        {99, ""},      {106, ""},     {113, ""},
    };
    for (const auto& c : cells) EXPECT_EQ(first[c.column], c.expected) << "column " << c.column;
    EXPECT_EQ(noKeypoints[14], "0");
    // Without keypoints the 51 cells from 15 to 65 are empty but still present, so the later
    // columns do not shift.
    for (std::size_t k = 15; k < 66; ++k) EXPECT_EQ(noKeypoints[k], "") << "column " << k;
    EXPECT_EQ(noKeypoints[66], "321.500");
    for (std::size_t line : {3u, 4u}) {
        const std::vector<std::string> c = Cells(lines[line]);
        EXPECT_EQ(c[9], "64.000") << "a width below 2 counts as 1";
        EXPECT_EQ(c[10], "48.000");
        EXPECT_EQ(c[11], "320.000");
        EXPECT_EQ(c[12], "480.000");
    }
}

TEST_F(VisibilityTraceTest, OpensOnceLogsThePathAndFlushesEvery30Rows) {
    engine::LogCapture log;
    Write();
    const std::string path = VisibilityTrace::FilePath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(log.Contains(engine::LogLevel::Info, "[VisibilityTrace] writing " + path));
    // The extra byte is the newline after the header.
    const std::size_t header = VisibilityTrace::Header().size() + 1;
    EXPECT_EQ(fs::file_size(path), header) << "the header at once, the first row still buffered";
    Write(28);
    EXPECT_EQ(fs::file_size(path), header) << "29 rows";
    Write();
    const std::size_t thirty = fs::file_size(path);
    // The header and 30 rows.
    EXPECT_EQ(Lines(ReadAll(path)).size(), 31u) << "flushed at the 30th row";
    Write(29);
    EXPECT_EQ(fs::file_size(path), thirty) << "59 rows";
    Write();
    EXPECT_EQ(Lines(ReadAll(path)).size(), 61u);
    EXPECT_EQ(Files().size(), 1u);
    EXPECT_EQ(VisibilityTrace::Lines(), 60);
}

TEST_F(VisibilityTraceTest, ClosesAfter100000RowsAndWritesNothingLater) {
    // Flushes at every 30th row cover 99990 rows. The last ten reach the disk through the closing,
    // which the count of 100001 lines below confirms.
    Write(VisibilityTrace::MaxRows);
    EXPECT_FALSE(VisibilityTrace::IsOpen());
    const std::string path = VisibilityTrace::FilePath();
    const auto size = fs::file_size(path);
    // Rows after the limit must neither grow the file nor count, nor open a new one.
    Write(5);
    EXPECT_EQ(fs::file_size(path), size);
    EXPECT_EQ(VisibilityTrace::Lines(), 100000);
    EXPECT_EQ(Files().size(), 1u) << "not reopened";
    std::ifstream in(path);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    EXPECT_EQ(lines, 100001u);
}

TEST_F(VisibilityTraceTest, AFolderThatCannotBeMadeDisablesTheTraceWithOneWarning) {
    // Tests run as root, for whom a read-only folder is writable: a plain file where the Diagnostics
    // folder belongs stops root as well.
    fs::create_directories(dataFolder);
    std::ofstream(Folder()) << "not a folder";
    engine::LogCapture log;
    // Fifty attempts, so that a warning for each row or a retry would show in the count.
    Write(50);
    EXPECT_TRUE(VisibilityTrace::Failed());
    EXPECT_EQ(log.Count(engine::LogLevel::Warning), 1u);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "[VisibilityTrace] disabled: "));
    EXPECT_EQ(VisibilityTrace::FilePath(), "");
    EXPECT_TRUE(fs::is_regular_file(Folder()));
    // The trace stays off even once the folder could be made.
    fs::remove(Folder());
    Write(5);
    EXPECT_FALSE(fs::exists(Folder()));
    EXPECT_EQ(log.Count(engine::LogLevel::Warning), 1u);
}

TEST_F(VisibilityTraceTest, TwoStartsWithinOneSecondLeaveTwoFiles) {
    Write(3);
    const std::string first = VisibilityTrace::FilePath();
    VisibilityTrace::Restart();
    Write(2);
    const std::string second = VisibilityTrace::FilePath();
    VisibilityTrace::Restart();
    EXPECT_NE(first, second);
    EXPECT_EQ(Files().size(), 2u);
    // Three rows and the header. A second start that truncated or appended to the same file would
    // change this count.
    EXPECT_EQ(Lines(ReadAll(first)).size(), 4u) << "the first trace is intact";
    EXPECT_EQ(Lines(ReadAll(second)).size(), 3u);
    const std::string stem = fs::path(first).stem().string();
    // The clock may pass into the next second between the two starts. The names then differ by
    // themselves, and the suffix is checked only if the second name begins with the first one's
    // stem.
    if (fs::path(second).stem().string().rfind(stem, 0) == 0) {
        EXPECT_EQ(fs::path(second).filename().string(), stem + "_2.csv") << "the same second: the next free name";
    }
}

}  // namespace
}  // namespace Orvat
