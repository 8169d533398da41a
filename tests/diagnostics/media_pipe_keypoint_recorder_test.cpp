// The keypoint recorder: off costs nothing and writes nothing; recorded frames are copies; the table
// (1743 columns, read back by Python's csv module), the pairing by time and the pair timestamp; one file
// per recording span, the buffer cap, a failed export that keeps its frames, and a receive thread that
// cannot append after recording was switched off.
#include "diagnostics/media_pipe_keypoint_recorder.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics_test_support.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/input.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"

namespace Tolvane {
namespace {

namespace fs = std::filesystem;
using Frame = RecordedKeypointFrame;
// Used by one test, which skips its last check where this interpreter does not exist.
constexpr const char* kPython = "/usr/bin/python3";
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

using diagnostics_test::ReadAll;

// Splits on line ends before splitting into cells, so it suits tables whose cells hold no line
// breaks. A final newline adds no empty row, because getline then has nothing left to read.
std::vector<std::vector<std::string>> Rows(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(diagnostics_test::CsvCells(line));
    return out;
}

// Fills just the fields that pairing and sorting look at; the rest keep their defaults.
Frame At(Frame::Source source, std::int64_t us, std::uint32_t sequence = 0) {
    Frame f;
    f.source = source;
    f.sourceTimestampUs = us;
    f.sequence = sequence;
    return f;
}

TEST(KeypointTable, PairTimestampIsTheMeanRoundedTowardZeroWithoutOverflow) {
    struct Case {
        std::int64_t a, b, want;
    };
    // The sum 3 + 4 gives 3.5 and so 3, while -3 and -4 give -3.5 and so -3, where rounding down
    // would give -4. The last three cases would overflow if the two values were simply added;
    // -kMax - 1 is the smallest 64-bit value.
    const Case cases[] = {
        {3, 4, 3}, {5, -2, 1}, {-3, -4, -3}, {kMax, kMax - 1, kMax - 1}, {kMax, kMax, kMax}, {-kMax - 1, -kMax - 1, -kMax - 1},
    };
    for (const Case& c : cases) EXPECT_EQ(KeypointTable::PairTimestamp(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(KeypointTable, PairsByTheSmallestDifferenceWithinTheTolerance) {
    constexpr auto U = Frame::Source::Unity;
    constexpr auto P = Frame::Source::Python;
    // A -1 stands for a missing side, which works because no case uses -1 as a timestamp.
    struct Case {
        const char* what;
        std::vector<Frame> frames;
        std::int64_t toleranceUs;
        // Per pair in order: unity timestamp or -1, python timestamp or -1.
        std::vector<std::pair<std::int64_t, std::int64_t>> want;
    };
    // In the third case the router frame lies 6 ms from the first application frame and 4 ms from
    // the second. Both are within tolerance, so taking the first acceptable match would be wrong.
    // In the last case, kMax minus -kMax does not fit in 64 bits, so a plain subtraction could
    // make distant frames look close.
    const std::vector<Case> cases = {
        {"15 ms wins over 21 ms", {At(U, 1000000), At(P, 1015000), At(P, 1021000)}, 20000,
         {{1000000, 1015000}, {-1, 1021000}}},
        {"25 ms is beyond 20 ms", {At(U, 1000000), At(P, 1025000)}, 20000, {{1000000, -1}, {-1, 1025000}}},
        {"4 ms goes to the second application frame", {At(U, 1000000), At(U, 1010000), At(P, 1006000)}, 20000,
         {{1000000, -1}, {1010000, 1006000}}},
        {"a negative tolerance counts as 0", {At(U, 100), At(P, 100), At(U, 200), At(P, 201)}, -5000,
         {{100, 100}, {200, -1}, {-1, 201}}},
        {"router frames alone, by timestamp then sequence", {At(P, 30, 1), At(P, 10, 3), At(P, 10, 2)}, 20000,
         {{-1, 10}, {-1, 10}, {-1, 30}}},
        {"extreme timestamps do not overflow", {At(U, kMax), At(P, kMax - 1), At(P, -kMax)}, 20000,
         {{-1, -kMax}, {kMax, kMax - 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto pairs = KeypointTable::BuildPairs(c.frames, c.toleranceUs);
        ASSERT_EQ(pairs.size(), c.want.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            EXPECT_EQ(pairs[i].unity ? pairs[i].unity->sourceTimestampUs : -1, c.want[i].first) << i;
            EXPECT_EQ(pairs[i].python ? pairs[i].python->sourceTimestampUs : -1, c.want[i].second) << i;
        }
    }
    // Both frames have timestamp 10, so the table above cannot tell them apart. The sequence
    // number shows that 2 comes before 3 although it was added later.
    const std::vector<Frame> seq = {At(P, 10, 3), At(P, 10, 2)};
    const auto pairs = KeypointTable::BuildPairs(seq, 0);
    EXPECT_EQ(pairs[0].python->sequence, 2u);
    EXPECT_EQ(KeypointTable::BuildPairs({At(U, 1000000), At(P, 1015000)}, 20000)[0].timestampUs, 1007500);
}

TEST(KeypointTable, PairedRowsCarryTheDelta) {
    const std::vector<Frame> frames = {At(Frame::Source::Unity, 1000000, 4), At(Frame::Source::Python, 1015000, 9)};
    std::string text;
    KeypointTable::AppendRows(text, KeypointTable::BuildPairs(frames, 20000));
    const auto rows = Rows(text);
    ASSERT_EQ(rows.size(), 2u);
    // The shared timestamp is the mean of the two, 1007500. The last cell is router time minus
    // application time in milliseconds: 15000 us gives 15.000. AppendRows writes no header, hence
    // two rows for one pair.
    EXPECT_EQ(std::vector<std::string>(rows[0].begin(), rows[0].begin() + 9),
              (std::vector<std::string>{"0", "1007500", "paired", "unity", "1", "4", "1000000", "0", "15.000"}));
    EXPECT_EQ(rows[1][3], "python");
    EXPECT_EQ(rows[1][5], "9");
}

class KeypointRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Created before any step, so a test can still change the public settings before Start
        // reads them.
        recorder = engine::GameObject::Create("Recorder")->AddComponent<MediaPipeKeypointRecorder>();
        // The sizes are points times values: 33 * 4 for the pose, 21 * 3 for a hand and 468 * 3
        // for the face.
        pose.assign(132, 0.0f);
        hand.assign(63, 0.0f);
        face.assign(1404, 0.0f);
        // Each face value equals its own index, so a cell in the table tells which array position
        // it was read from.
        for (std::size_t i = 0; i < face.size(); ++i) face[i] = static_cast<float>(i);
    }
    void TearDown() override { engine::Input::ResetForTests(); }
    // The same pose array serves as image pose and world pose, and the right hand is left empty.
    void Record(std::uint32_t seq, std::int64_t us, std::span<const float> faceValues) {
        recorder->RecordPythonFrame(seq, us, pose, pose, faceValues, hand, {});
    }
    fs::path Folder() const { return dataFolder / "KeypointRecordings"; }
    // With an error code, a missing folder gives an empty list instead of an exception. Directory
    // order is unspecified, so the paths are sorted.
    std::vector<fs::path> Files() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Folder(), ec)) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Declared before the reference that binds to its path, and before the world, so it is
    // destroyed after both.
    diagnostics_test::ScopedDataFolder data{"keypoints"};
    const fs::path& dataFolder = data.path();
    engine::World world;
    MediaPipeKeypointRecorder* recorder = nullptr;
    std::vector<float> pose, hand, face;
};

TEST_F(KeypointRecorderTest, OffForAWholeRunWritesNothing) {
    world.Step(0.1);
    for (int i = 0; i < 5; ++i) Record(static_cast<std::uint32_t>(i), i, face);
    EXPECT_EQ(recorder->bufferedFrameCount(), 0);
    world.Quit();
    // Checks the whole data folder and not just the recordings folder, so even an empty folder
    // created on quit would fail.
    EXPECT_FALSE(fs::exists(dataFolder));
}

TEST_F(KeypointRecorderTest, ThreeFramesGiveSixRowsThatPythonReadsWith1743Columns) {
    recorder->recording = true;
    world.Step(0.1);  // Start applies the setting
    ASSERT_TRUE(recorder->isRecording());
    // The router refills the same arrays between calls: every row must keep its own values.
    pose[0] = 0.25f;
    // The frames arrive with timestamps 3000, 1000 and 2000, so the table has to sort them.
    Record(7, 3000, face);
    pose[0] = 0.5f;
    // Overwrites the first exported face value after frame 7 was recorded. That frame must still
    // show 30 later on.
    face[3 * 10] = -1.5f;
    Record(5, 1000, std::span(face).first(1403));  // too short a face: no face cells
    pose[0] = 0.75f;
    recorder->RecordPythonFrame(6, 2000, pose, {}, {}, {}, hand);
    engine::LogCapture log;
    // Changing the field takes effect at the next step, unlike SetRecording, which acts inside the
    // call.
    recorder->recording = false;
    world.Step(0.1);  // switching off exports
    ASSERT_EQ(Files().size(), 1u);
    const fs::path path = Files()[0];
    EXPECT_EQ(path.string(), recorder->lastExportPath());
    EXPECT_EQ(path.filename().string().rfind("Pelm_keypoints_", 0), 0u);
    EXPECT_EQ(path.filename().string().size(), std::string("Pelm_keypoints_yyyyMMdd_HHmmss_fff.csv").size());
    EXPECT_EQ(recorder->bufferedFrameCount(), 0) << "emptied after a successful export";

    const std::string text = ReadAll(path);
    ASSERT_FALSE(text.empty());
    // A UTF-8 byte-order mark starts with 0xEF, and a reader that does not strip it would take it
    // as part of the first column name.
    EXPECT_NE(static_cast<unsigned char>(text[0]), 0xEF) << "no byte-order mark";
    const auto rows = Rows(text);
    // One header and two rows for each of the three pairs.
    ASSERT_EQ(rows.size(), 7u);
    const auto& h = rows[0];
    ASSERT_EQ(h.size(), 1743u);
    // The blocks follow from their sizes: the pose starts at 9, the world pose at 9 + 132 = 141,
    // the face at 273, the left hand at 309, the right hand at 372 and the next block at 435. The
    // face block is 36 cells wide, so 12 chosen points are written and not all 468.
    EXPECT_EQ(h[9], "pose_000_x");
    EXPECT_EQ(h[12], "pose_000_visibility");
    EXPECT_EQ(h[141], "pose_world_000_x");
    EXPECT_EQ(h[273], "face_010_x");
    EXPECT_EQ(h[307], "face_454_y");
    EXPECT_EQ(h[309], "left_hand_000_x");
    EXPECT_EQ(h[435], "avatar_capture_unity_frame");
    EXPECT_EQ(h[438], "tracked_valid");
    EXPECT_EQ(h[454], "tracked_left_metrics_valid");
    EXPECT_EQ(h[512], "tracked_neck_local_rot_x");
    EXPECT_EQ(h[1083], "tracked_right_toes_world_pos_z");
    EXPECT_EQ(h[1084], "output_valid");
    EXPECT_EQ(h[1730], "mapping_config_valid");
    EXPECT_EQ(h[1739], "mapping_receiver_config_valid");
    EXPECT_EQ(h[1742], "mapping_arm07_fallback_seconds");

    // Pairs in router-timestamp order, each an empty application row and a router row.
    const std::int64_t order[] = {1000, 2000, 3000};
    // In timestamp order: the frame at 1000 was recorded second, when pose[0] was 0.5.
    const char* firstPose[] = {"0.500", "0.750", "0.250"};
    for (int p = 0; p < 3; ++p) {
        // Row 0 is the header, so pair p has its application row at 1 + 2p and its router row
        // right after it.
        const auto& u = rows[static_cast<std::size_t>(1 + 2 * p)];
        const auto& r = rows[static_cast<std::size_t>(2 + 2 * p)];
        SCOPED_TRACE(p);
        ASSERT_EQ(u.size(), 1743u);
        ASSERT_EQ(r.size(), 1743u);
        EXPECT_EQ(u[0], std::to_string(p));
        EXPECT_EQ(u[1], std::to_string(order[p]));
        EXPECT_EQ(u[2], "missing_counterpart");
        EXPECT_EQ(u[3], "unity");
        EXPECT_EQ(u[4], "0");
        // With no application frame the cells stay empty, apart from two validity columns that say
        // 0 outright.
        for (std::size_t c = 5; c < 1743; ++c)
            EXPECT_EQ(u[c], c == 1730 || c == 1739 ? "0" : "") << h[c];
        EXPECT_EQ(r[3], "python");
        EXPECT_EQ(r[4], "1");
        EXPECT_EQ(r[6], std::to_string(order[p]));
        EXPECT_EQ(r[8], "") << "no delta without a pair";
        EXPECT_EQ(r[9], firstPose[p]);
        EXPECT_EQ(r[1730], "0");
        EXPECT_EQ(r[1739], "0");
        EXPECT_EQ(r[438], "");
    }
    EXPECT_EQ(rows[2][5], "5");
    EXPECT_EQ(rows[2][273], "") << "1403 face values: no face cells";
    EXPECT_EQ(rows[2][141], "0.500") << "world pose";
    EXPECT_EQ(rows[4][141], "") << "no world pose";
    EXPECT_EQ(rows[4][309], "") << "no left hand";
    EXPECT_EQ(rows[4][372], "0.000") << "right hand";
    // This is frame 7, recorded before face[30] became -1.5. A stored view instead of a copy would
    // print that later value.
    EXPECT_EQ(rows[6][273], "30.000") << "face point 10, x";
    // Point 454, y is array index 454 * 3 + 1 = 1363.
    EXPECT_EQ(rows[6][307], "1363.000") << "face point 454, y";
    EXPECT_TRUE(log.Contains(engine::LogLevel::Info, path.string()));

    // The skip comes this late on purpose: the checks above have already run, and just the reading
    // by Python is left out.
    if (!fs::exists(kPython)) GTEST_SKIP() << "no /usr/bin/python3";
    const fs::path script = dataFolder / "read.py";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before the command runs.
    std::ofstream(script) << "import csv, sys\n"
                             "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
                             "print(len(rows), sorted(set(len(r) for r in rows)))\n";
    const std::string command = std::string(kPython) + " " + script.string() + " " + path.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[256] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    ::pclose(pipe);
    // The script prints the set of distinct row lengths, so a single number means that no row is
    // shorter or longer than the others.
    EXPECT_EQ(std::string(buffer, n), "7 [1743]\n");
}

TEST_F(KeypointRecorderTest, EachSpanIsOneFileAndTheToggleKeyFlipsRecording) {
    world.Step(0.1);
    engine::Input::SimulateKeyDown(engine::KeyCode::F11);
    world.Step(0.1);
    ASSERT_TRUE(recorder->isRecording());
    Record(1, 1, face);
    // The key is released and a step taken before the second press, so that it counts as a new
    // press and not as the same one held down.
    engine::Input::SimulateKeyUp(engine::KeyCode::F11);
    world.Step(0.1);
    engine::Input::SimulateKeyDown(engine::KeyCode::F11);
    world.Step(0.1);
    EXPECT_FALSE(recorder->isRecording());
    ASSERT_EQ(Files().size(), 1u);

    recorder->SetRecording(true);
    Record(2, 2, face);
    Record(3, 3, face);
    recorder->SetRecording(false);
    ASSERT_EQ(Files().size(), 2u) << "the next span: another file";
    // A header and two rows for each of the two frames make 5; the frame of the first span must
    // not come back.
    EXPECT_EQ(Rows(ReadAll(recorder->lastExportPath())).size(), 5u) << "only that span's frames";
    recorder->SetRecording(true);
    recorder->SetRecording(false);
    EXPECT_EQ(Files().size(), 2u) << "an empty span writes nothing";
    world.Quit();
    EXPECT_EQ(Files().size(), 2u);
}

TEST_F(KeypointRecorderTest, AFullBufferStopsTheRecordingAndExports) {
    EXPECT_EQ(MediaPipeKeypointRecorder::DefaultMaxBufferedFrames, 54000);
    EXPECT_EQ(recorder->maxBufferedFrames, 54000);
    recorder->maxBufferedFrames = 4;
    recorder->recording = true;
    world.Step(0.1);
    for (int i = 0; i < 6; ++i) Record(static_cast<std::uint32_t>(i), i, face);
    // The flag drops inside the fourth Record call, before any step, so frames five and six are
    // turned away at once.
    EXPECT_FALSE(recorder->isRecording()) << "stopped at the fourth frame";
    engine::LogCapture log;
    // The warning and the export wait for this step. The capture was created after the recording
    // calls and still sees the message.
    world.Step(0.1);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "[MediaPipeRecorder] buffer full (4 frames); recording stopped"));
    ASSERT_EQ(Files().size(), 1u);
    // 1 + 4 * 2 = 9 rows, so the four accepted frames are kept.
    EXPECT_EQ(Rows(ReadAll(Files()[0])).size(), 9u);
    // The setting has to be cleared too. If it stayed true, the next step would see a request to
    // record and start again.
    EXPECT_FALSE(recorder->recording);
    world.Step(0.1);
    EXPECT_FALSE(recorder->isRecording()) << "stays off";
}

TEST_F(KeypointRecorderTest, AFailedExportLogsAndKeepsTheFrames) {
    // Running as root, permissions do not stop a write: a file where the export folder should be does.
    fs::create_directories(dataFolder);
    std::ofstream(Folder().string()) << "not a folder";
    recorder->SetRecording(true);
    Record(1, 1, face);
    Record(2, 2, face);
    engine::LogCapture log;
    // The export runs inside this call, so the log line, the kept frames and the stopped state can
    // be checked without a step.
    recorder->SetRecording(false);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[MediaPipeRecorder] Export failed: "));
    EXPECT_EQ(recorder->bufferedFrameCount(), 2);
    EXPECT_FALSE(recorder->isRecording());

    fs::remove(Folder());
    // Starting a new span must not clear the buffer: the two kept frames and the new one give 1 +
    // 3 * 2 = 7 rows.
    recorder->SetRecording(true);
    Record(3, 3, face);
    // Quitting while recording exports as well, so the last span is not lost.
    world.Quit();
    ASSERT_EQ(Files().size(), 1u);
    EXPECT_EQ(Rows(ReadAll(Files()[0])).size(), 7u) << "the kept frames go out with the next export";
    EXPECT_EQ(recorder->bufferedFrameCount(), 0);
}

TEST_F(KeypointRecorderTest, NothingLandsAfterRecordingIsSwitchedOff) {
    recorder->SetRecording(true);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread receiver([&] {
        const std::vector<float> p(132, 1.0f);
        while (!stop.load()) {
            // The counter goes up after the call returns, so it counts finished calls. At most one
            // more can be under way when it is read.
            recorder->RecordPythonFrame(static_cast<std::uint32_t>(calls.load()), calls.load(), p, p, {}, {}, {});
            calls.fetch_add(1);
        }
    });
    while (calls.load() < 200) std::this_thread::yield();
    // Called while the other thread is still recording, so the export and the switch-off have to
    // exclude an append that is in progress.
    recorder->SetRecording(false);
    // Read after the stop, so it may include calls that were already turned away. That makes it an
    // upper limit, not an exact count.
    const int afterStop = calls.load();
    while (calls.load() < afterStop + 200) std::this_thread::yield();
    stop = true;
    // Joined before the ASSERT checks below: an early return with a running thread would end the
    // process, and the thread uses locals of this test.
    receiver.join();
    EXPECT_EQ(recorder->bufferedFrameCount(), 0) << "exported, and nothing appended since";
    ASSERT_EQ(Files().size(), 1u);
    const auto rows = Rows(ReadAll(Files()[0]));
    // At least 200 calls had finished before the stop, which gives 401 rows; the limit of 399
    // leaves room for one frame. The upper limit adds one call that may have been under way.
    EXPECT_GE(rows.size(), 1u + 2u * 200u - 2u);
    EXPECT_LE(rows.size(), 1u + 2u * static_cast<std::size_t>(afterStop + 1));
}

// The generation counts changes of the bound rigs and not calls, so data tied to a generation
// stays valid when the same rigs are bound again.
TEST_F(KeypointRecorderTest, RebindingTheSameRigsKeepsTheGeneration) {
    auto* a = engine::GameObject::Create("A")->AddComponent<engine::Animator>();
    auto* b = engine::GameObject::Create("B")->AddComponent<engine::Animator>();
    recorder->RebindAvatarSources(a, a, nullptr);
    EXPECT_EQ(recorder->bindingGeneration(), 1u);
    recorder->RebindAvatarSources(a, a, nullptr);
    EXPECT_EQ(recorder->bindingGeneration(), 1u);
    // A change in the second argument alone is enough for a new generation, and that argument is
    // the output rig.
    recorder->RebindAvatarSources(a, b, nullptr);
    EXPECT_EQ(recorder->bindingGeneration(), 2u);
    EXPECT_EQ(recorder->outputRig(), b);
}

}  // namespace
}  // namespace Tolvane
