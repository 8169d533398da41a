// The filter-tuning probe: off unless switched on; the feeds' limits (counts, sizes, repeats, the priming
// frame); the median, deadband and time-limit rules; the bank grids in order; the table's lag on a ramp
// against a first-order lag's time constant; and a table that cannot be written shown as a failure.
#include "diagnostics/filter_tuning_probe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics_test_support.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/input.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/screen.hpp"
#include "platform/engine/world.hpp"
#include "platform/ui/immediate_text.hpp"

namespace Orvat {
namespace {

namespace fs = std::filesystem;
using engine::Vector3;
using Grid = FilterTuningProbe::GridKind;

// Each test gets its own data folder, world and placed probe. The probe's feeds are static and
// reach it through the current instance, so tests feed the class and then read the results from
// the probe pointer. Begin drops the channels of an earlier recording, and the next accepted feed
// makes new ones.
class FilterTuningProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The switch is static and shared by the tests, so it is set here and cleared in TearDown.
        FilterTuningProbe::Enabled = true;
        probe = engine::GameObject::Create("[FilterTuningProbe]")->AddComponent<FilterTuningProbe>();
    }
    void TearDown() override {
        FilterTuningProbe::Enabled = false;
        engine::Input::ResetForTests();
    }
    // A probe with One Euro candidates that pass their input through (cutoff far above the frame rate),
    // so a bank's output is what its median and deadband made of the input.
    void PassThroughBlendshapes(int median, float deadband) {
        // One value in each One Euro list leaves a single candidate after the five Kalman banks.
        // Call this before Begin, so that the next channel is built from these lists.
        probe->kalmanR = {0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
        probe->euroMinCutoffBs = {1e7f};
        probe->euroBetaBs = {0.0f};
        probe->medianWindowBs = {median};
        probe->deadbandBs = {deadband};
    }
    // Feeds one weight and returns the output of the last bank, which is the One Euro candidate.
    // It needs a running recording, because the channel is used without a null check.
    float FeedWeight(float w, float t) {
        const float weights[] = {w};
        FilterTuningProbe::FeedBlendshapes("qesh", weights, 1, t);
        return probe->FindChannel("bs_qesh")->banks.back().prevOut[0].x;
    }

    // Declared first so that the folder is set before the world exists and removed after the world
    // is gone.
    diagnostics_test::ScopedDataFolder data{"filter-probe"};
    // Refers into the member above and must stay below it.
    const fs::path& dataFolder = data.path();
    engine::World world;
    // Not owned here. The first test destroys the object and does not use the pointer after that.
    FilterTuningProbe* probe = nullptr;
};

TEST_F(FilterTuningProbeTest, OffMeansNoProbeNoRecordingAndNoChannels) {
    // Switching off after the probe is placed leaves it as the instance, so the refusal to record
    // has to come from Begin.
    FilterTuningProbe::Enabled = false;
    EXPECT_EQ(FilterTuningProbe::instance(), probe);
    probe->Begin();
    EXPECT_FALSE(FilterTuningProbe::IsRecording()) << "a placed probe never records while off";
    engine::Object::Destroy(probe->gameObject());
    // A step of no time gives the destroyed object its frame end before the search by name.
    world.Step(0.0);
    FilterTuningProbe::AutoSpawn();
    EXPECT_EQ(engine::GameObject::Find("[FilterTuningProbe]"), nullptr);
    EXPECT_EQ(FilterTuningProbe::instance(), nullptr);

    FilterTuningProbe::Enabled = true;
    FilterTuningProbe::AutoSpawn();
    ASSERT_NE(engine::GameObject::Find("[FilterTuningProbe]"), nullptr);
    EXPECT_NE(FilterTuningProbe::instance(), nullptr);
}

// What each feed makes of its input: channel, points, statistics frames.
TEST_F(FilterTuningProbeTest, FeedsKeepToTheirLimits) {
    std::vector<Vector3> hand(21), joints(221);
    // The joint number is coded into x in millimetres, so an output value tells which joint it
    // came from.
    for (int i = 0; i < 221; ++i) joints[static_cast<std::size_t>(i)] = Vector3(1000.0f + i, 0.0f, 0.0f);
    // Takes a copy and shifts each point, because a frame identical to the last one would be
    // dropped and give no statistics.
    auto moved = [](std::vector<Vector3> v) {
        for (Vector3& p : v) p.x += 1.0f;
        return v;
    };
    const std::vector<float> three = {0.1f, 0.2f, 0.3f}, threeB = {0.2f, 0.3f, 0.4f};
    struct Case {
        const char* what;
        std::function<void()> feed;
        const char* channel;  // null: no channel made
        int points, frames;
    };
    const std::vector<Case> cases = {
        {"a hand needs 21 points", [&] { FilterTuningProbe::FeedHand(true, std::span(hand).first(20)); }, nullptr, 0, 0},
        {"the first frame only primes", [&] { FilterTuningProbe::FeedHand(true, hand); }, "left", 21, 0},
        {"the second is the first with statistics",
         [&] {
             FilterTuningProbe::FeedHand(false, hand);
             FilterTuningProbe::FeedHand(false, moved(hand));
         },
         "right", 21, 1},
        {"smplx needs a count above 220", [&] { FilterTuningProbe::FeedSmplx(joints, 220, 0.0f); }, nullptr, 0, 0},
        {"a count beyond the array is clamped", [&] { FilterTuningProbe::FeedSmplx(std::span(joints).first(220), 400, 0.0f); },
         nullptr, 0, 0},
        {"count 221: joints 179 to 220",
         [&] {
             // Joints 179 to 220 inclusive are 42 points, and 221 is the smallest count that
             // covers them. The first frame primes and the shifted one gives the single statistics
             // frame.
             FilterTuningProbe::FeedSmplx(joints, 221, 0.0f);
             FilterTuningProbe::FeedSmplx(moved(joints), 221, 0.1f);
         },
         "smplx", 42, 1},
        {"an identical frame adds nothing",
         [&] {
             FilterTuningProbe::FeedBlendshapes("a", three, 3, 0.0f);
             FilterTuningProbe::FeedBlendshapes("a", three, 3, 0.1f);
         },
         "bs_a", 3, 0},
        {"the weights' count is clamped to the array",
         [&] {
             FilterTuningProbe::FeedBlendshapeOutput("b", three, 9, 0.0f);
             FilterTuningProbe::FeedBlendshapeOutput("b", threeB, 9, 0.1f);
         },
         "out_b", 3, 1},
        {"another point count is refused",
         [&] {
             // The first feed fixes the channel at three points. The second brings two, so it is
             // refused, and the channel keeps its size with no statistics.
             FilterTuningProbe::FeedBlendshapes("c", three, 3, 0.0f);
             FilterTuningProbe::FeedBlendshapes("c", threeB, 2, 0.1f);
         },
         "bs_c", 3, 0},
        {"no count, no feed", [&] { FilterTuningProbe::FeedBlendshapes("d", three, 0, 0.0f); }, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting over clears the channels, which is why the checks below can expect either none
        // or exactly one.
        probe->Begin();
        engine::LogCapture log;
        c.feed();
        if (c.channel == nullptr) {
            EXPECT_TRUE(probe->channels().empty());
            continue;
        }
        ASSERT_EQ(probe->channels().size(), 1u);
        const FilterTuningProbe::Channel& ch = *probe->channels()[0];
        EXPECT_EQ(ch.name, c.channel);
        EXPECT_EQ(ch.pointCount, c.points);
        EXPECT_EQ(ch.frames, c.frames);
        // Speeds and each bank's jitter grow by one entry per statistics frame, so they stay in
        // step with the frame count and are empty after priming.
        EXPECT_EQ(ch.speeds.size(), static_cast<std::size_t>(c.frames));
        for (const auto& b : ch.banks) EXPECT_EQ(b.jitter.size(), static_cast<std::size_t>(c.frames));
    }
    probe->Begin();
    // A single frame only primes, so prevRaw holds just this input: 1000 + 179 = 1179 mm for the
    // first point and 1220 mm for the last.
    FilterTuningProbe::FeedSmplx(joints, 221, 0.0f);
    const auto& smplx = *probe->FindChannel("smplx");
    EXPECT_FLOAT_EQ(smplx.prevRaw[0].x, 1.179f) << "joint 179 in metres";
    EXPECT_FLOAT_EQ(smplx.prevRaw[41].x, 1.220f);

    // A refused size is logged once per channel.
    engine::LogCapture log;
    // The first pass gives three weights and the next two give two. The stated count of 3 is cut
    // to 2 for those, which no longer fits the channel, so there are two refusals but one warning.
    for (int i = 0; i < 3; ++i) FilterTuningProbe::FeedBlendshapes("e", std::span(three).first(3 - (i > 0)), 3, 0.0f);
    EXPECT_EQ(log.Count(engine::LogLevel::Warning), 1u);
}

TEST_F(FilterTuningProbeTest, AnIdenticalFrameDoesNotAdvanceTheFilters) {
    // Window 4 leaves room for a fourth value, so a repeat that slipped in would change the
    // result.
    PassThroughBlendshapes(4, 0.0f);
    probe->Begin();
    FeedWeight(1.0f, 0.0f);
    FeedWeight(5.0f, 0.1f);
    FeedWeight(5.0f, 0.2f);  // dropped: the median ring still holds 1, 5
    // Sorted, 1, 3, 5 has 3 in the middle. With the repeat the ring would hold 1, 3, 5, 5, whose
    // upper median is 5.
    EXPECT_FLOAT_EQ(FeedWeight(3.0f, 0.3f), 3.0f) << "upper median of 1, 5, 3 (not 1, 5, 5, 3)";
}

TEST_F(FilterTuningProbeTest, MedianDeadbandAndWindowCap) {
    PassThroughBlendshapes(4, 0.0f);
    probe->Begin();
    // A braced list is evaluated from left to right, so the feeds run in time order.
    const float median[] = {FeedWeight(1.0f, 0.0f), FeedWeight(5.0f, 0.1f), FeedWeight(3.0f, 0.2f),
                            FeedWeight(2.0f, 0.3f)};
    // Sorted, the window is 1, 2, 3, 5; with an even count the higher of the two middle values is
    // taken, here 3 and not 2.
    EXPECT_FLOAT_EQ(median[3], 3.0f) << "window 4 over 1, 5, 3, 2: the upper median";
    EXPECT_FLOAT_EQ(median[1], 5.0f) << "two values: the upper one";

    // Window 0 leaves the input without a median, so only the band acts. From a held 0.5, an input
    // of 0.505 is 0.005 away and changes nothing. 0.52 is 0.02 away, so the output moves to 0.52 -
    // 0.01 = 0.51, trailing the input by the band.
    PassThroughBlendshapes(0, 0.01f);
    probe->Begin();
    EXPECT_FLOAT_EQ(FeedWeight(0.5f, 0.0f), 0.5f);
    EXPECT_FLOAT_EQ(FeedWeight(0.505f, 0.1f), 0.5f) << "inside the band: held";
    EXPECT_FLOAT_EQ(FeedWeight(0.52f, 0.2f), 0.51f) << "outside: input minus the band";

    // BuildBanks reads the lists when called, so no new recording is needed. A window of 12 is cut
    // to 9.
    probe->medianWindowBs = {12};
    EXPECT_EQ(probe->BuildBanks(Grid::Blendshape, 1).back().medianWindow, 9);
}

TEST_F(FilterTuningProbeTest, BankGridsInOrder) {
    const auto hands = probe->BuildBanks(Grid::Normalized, 21);
    const auto body = probe->BuildBanks(Grid::Metre, 42);
    const auto face = probe->BuildBanks(Grid::Blendshape, 55);
    // Five Kalman banks lead each grid and the rest are One Euro. Hands have 18, nine betas for
    // each of two cutoffs. Body has 60, from two cutoffs, five derivative cutoffs and six
    // deadbands. Face has six, one per deadband.
    ASSERT_EQ(hands.size(), 23u);
    ASSERT_EQ(body.size(), 65u);
    ASSERT_EQ(face.size(), 11u);
    for (const auto* grid : {&hands, &body, &face}) {
        // Other tests rely on this order when they take the last bank as a One Euro one.
        for (int i = 0; i < 5; ++i) EXPECT_TRUE((*grid)[static_cast<std::size_t>(i)].kalman);
        EXPECT_FLOAT_EQ((*grid)[4].r, 0.0015f);
        EXPECT_FALSE((*grid)[5].kalman);
    }
    struct Want {
        const std::vector<FilterTuningProbe::Bank>* grid;
        int index;
        float minCutoff, beta, dCutoff, deadband;
    };
    // The picked indices show which setting turns fastest. In the body grid the deadband changes
    // at each step (5 to 6), the derivative cutoff after six banks (5 to 11) and the minimum
    // cutoff after thirty (5 to 35). In the hand grid the next cutoff starts nine banks on, at 14.
    const Want wants[] = {
        {&hands, 5, 0.5f, 6.0f, 30.0f, 0.0f},     {&hands, 6, 0.5f, 8.0f, 30.0f, 0.0f},
        {&hands, 14, 1.0f, 6.0f, 30.0f, 0.0f},    {&hands, 22, 1.0f, 90.0f, 30.0f, 0.0f},
        {&body, 5, 0.25f, 55.0f, 30.0f, 0.0f},    {&body, 6, 0.25f, 55.0f, 30.0f, 0.002f},
        {&body, 11, 0.25f, 55.0f, 10.0f, 0.0f},   {&body, 35, 0.5f, 55.0f, 30.0f, 0.0f},
        {&body, 64, 0.5f, 55.0f, 0.5f, 0.016f},   {&face, 5, 0.5f, 50.0f, 30.0f, 0.0f},
        {&face, 10, 0.5f, 50.0f, 30.0f, 0.04f},
    };
    for (const Want& w : wants) {
        const auto& b = (*w.grid)[static_cast<std::size_t>(w.index)];
        SCOPED_TRACE(w.index);
        EXPECT_EQ(b.minCutoff, w.minCutoff);
        EXPECT_EQ(b.beta, w.beta);
        EXPECT_EQ(b.dCutoff, w.dCutoff);
        EXPECT_EQ(b.deadband, w.deadband);
    }
}

// A step filter of time constant tau lags a ramp by tau: cutoff 0.25 + 55 x 0.1 = 5.75 Hz gives
// tau = 1 / (2 pi 5.75) s = 27.68 ms.
TEST_F(FilterTuningProbeTest, RampLagOfTheSmplxBankIsItsTimeConstant) {
    probe->Begin();
    std::vector<Vector3> joints(221);
    // 300 frames at 30 a second make a ramp of almost ten seconds, very long beside a time
    // constant of about 28 ms, so the start has little weight. Only x moves; y just keeps the
    // joints apart.
    for (int frame = 0; frame < 300; ++frame) {
        const float t = frame / 30.0f;
        for (int i = 0; i < 221; ++i)
            joints[static_cast<std::size_t>(i)] = Vector3(200.0f + 100.0f * t, 900.0f + i, 50.0f);  // 0.1 m/s in x
        FilterTuningProbe::FeedSmplx(joints, 221, t);
    }
    ASSERT_TRUE(probe->StopAndExport());
    const std::string& table = probe->lastTable();
    // Stays negative when no row matches, so a missing bank fails the comparison below.
    double lag = -1.0;
    int rows = 0;
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);) {
        // Skips the header and whatever else does not belong to this channel.
        if (line.rfind("smplx,", 0) != 0) continue;
        ++rows;
        const auto cells = diagnostics_test::CsvCells(line);
        ASSERT_EQ(cells.size(), 15u) << line;
        if (cells[1] == "euro" && cells[3] == "0.25" && cells[4] == "55" && cells[5] == "30") lag = std::stod(cells[12]);
        // 300 frames were fed and the first only primed the channel.
        if (cells[1] == "raw") EXPECT_EQ(cells[13], "299");
    }
    EXPECT_EQ(rows, 1 + 42 + 65) << "raw, one row per point, one per bank";
    const double tau = 1000.0 / (2.0 * std::numbers::pi * 5.75);
    // The factor 1000 turns seconds into the table's milliseconds. Two per cent of 27.68 ms allows
    // about 0.55 ms either way.
    EXPECT_NEAR(lag, tau, 0.02 * tau);

    // Written under a fresh name in the data folder's Diagnostics folder.
    const fs::path path = probe->lastExportPath();
    EXPECT_EQ(path.parent_path(), dataFolder / "Diagnostics");
    EXPECT_EQ(path.filename().string().rfind("filter_tuning_", 0), 0u);
    EXPECT_EQ(diagnostics_test::ReadAll(path), table);
    // The recording has already ended, yet its data are still there to be exported again.
    ASSERT_TRUE(probe->StopAndExport());
    EXPECT_NE(probe->lastExportPath(), path.string()) << "a second table in the same second keeps the first";
    EXPECT_NE(probe->lastReport().find("[filter-probe] SMPLX 灵敏度阶梯"), std::string::npos);
}

TEST_F(FilterTuningProbeTest, TimeLimitWaitsForEnoughFramesThenExports) {
    probe->maxSeconds = 1.0f;
    // One more than the statistics frames that the loop below produces.
    probe->minFramesToExport = 60;
    world.Step(0.0);  // Start
    probe->Begin();
    const std::vector<float> w(1);
    // The weights rise by 0.01 a frame, so none is dropped as a repeat. The first primes the
    // channel, which leaves 59 statistics frames from 60 feeds.
    for (int i = 0; i < 60; ++i) FilterTuningProbe::FeedBlendshapes("q", std::vector<float>{0.01f * i}, 1, 0.1f * i);
    world.Step(1.0);
    EXPECT_TRUE(probe->recording()) << "59 frames: the timer restarts";
    EXPECT_EQ(probe->label().rfind("<color=#ff6666><b>[filter-probe] 录制中 0.0/1s(再按 F10 结束并导出)</b></color>   bs_q 59", 0), 0u)
        << probe->label();
    // The sixtieth statistics frame. It differs from the last weight, 0.59, so it counts, and the
    // next time the limit is reached the table is exported.
    FilterTuningProbe::FeedBlendshapes("q", std::vector<float>{0.9f}, 1, 7.0f);
    world.Step(1.0);
    EXPECT_FALSE(probe->recording());
    EXPECT_EQ(probe->label(), "<color=#88ff88>[filter-probe] 已导出(见 Console 路径)</color>  按 F10 再录");
}

TEST_F(FilterTuningProbeTest, ATableThatCannotBeWrittenIsReportedAsAFailure) {
    // Running as root, permissions do not stop a write: a file where the data folder should be does.
    fs::create_directories(dataFolder.parent_path());
    // The scoped folder was only named and cleared, not made, so its path is free to be taken by a
    // file.
    std::ofstream(dataFolder.string()) << "not a folder";
    world.Step(0.0);
    engine::Input::SimulateKeyDown(engine::KeyCode::F10);
    world.Step(0.1);
    // The key is released between the presses so that the second down counts as a new press, which
    // stops the recording the first one began.
    engine::Input::SimulateKeyUp(engine::KeyCode::F10);
    world.Step(0.1);
    ASSERT_TRUE(probe->recording());
    // One hand frame makes a channel, so the recording is not empty when it is stopped.
    FilterTuningProbe::FeedHand(true, std::vector<Vector3>(21));
    engine::LogCapture log;
    engine::Input::SimulateKeyDown(engine::KeyCode::F10);
    world.Step(0.1);
    // A failed write still ends the recording; the label and the log carry the failure.
    EXPECT_FALSE(probe->recording());
    EXPECT_EQ(probe->label(), "<color=#ff6666>[filter-probe] 导出失败(见 Console)</color>  按 F10 再录");
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, dataFolder.string()));
    // The blocking file must still be in place, not replaced by a folder.
    EXPECT_FALSE(fs::is_directory(dataFolder));
}

TEST_F(FilterTuningProbeTest, LabelWhileWaitingAndIdle) {
    probe->autoRecord = true;
    // The delay is counted in world time: after one second 3.0 - 1.0 = 2.0 remains, and the
    // two-second step uses it up exactly.
    probe->autoStartDelay = 3.0f;
    world.Step(0.0);
    world.Step(1.0);
    EXPECT_EQ(probe->label(), "<color=#aaccff>[filter-probe] 2.0s 后自动开始</color>");
    world.Step(2.0);
    EXPECT_TRUE(probe->recording()) << "started by itself";
    // Recording has begun but nothing was fed, so the label says that no channel has data yet.
    EXPECT_NE(probe->label().find("   <color=#ffcc44>还没有任何通道喂数</color>"), std::string::npos);

    probe->autoRecord = false;
    FilterTuningProbe::Enabled = false;
    probe->Begin();
    FilterTuningProbe::Enabled = true;
    probe->StopAndExport();
    probe->Begin();
    FilterTuningProbe::Enabled = false;
}

TEST_F(FilterTuningProbeTest, IdleLabelNamesTheKeyAndIsDrawnEveryFrame) {
    world.Step(0.0);
    // Two frames, because labels piling up from one frame to the next would only show as a second
    // entry on the second one.
    for (int frame = 0; frame < 2; ++frame) {
        world.Step(0.1);
        EXPECT_EQ(probe->label(), "<color=#aaccff>[filter-probe] 待机 —— 按 F10 开始录制</color>");
        const auto drawn = ui::ImmediateText::Current();
        ASSERT_EQ(drawn.size(), 1u) << "one label a frame";
        EXPECT_EQ(drawn[0].text, probe->label());
        // The box starts 28 above the screen height and is 24 high, which leaves a gap of 4 at the
        // edge.
        EXPECT_EQ(drawn[0].rect, (ui::Rect{12.0f, engine::Screen::height() - 28.0f, 1000.0f, 24.0f}));
        EXPECT_EQ(drawn[0].fontSize, 14.0f);
    }
}

}  // namespace
}  // namespace Orvat
