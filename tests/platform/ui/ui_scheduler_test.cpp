// The per-element scheduler on the panel's clock.
#include <gtest/gtest.h>

#include <vector>

#include "platform/engine/screen.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"
#include "platform/ui/ui.hpp"
#include "ui_fixture.hpp"

namespace {

// Updates the panel every `stepMs` from 0 to `endMs` and returns the times (ms) the item ran.
std::vector<int> RunTimes(ui::Panel& panel, std::vector<int>& log, int stepMs, int endMs) {
    // Times are counted in whole milliseconds and divided by 1000.0 only for the call, so rounding
    // does not add up over the steps. The end is included: step 100 and end 2500 give 26 updates.
    // The step must be above zero or the loop never ends.
    for (int t = 0; t <= endMs; t += stepMs) panel.Update(t / 1000.0);
    return log;
}

// Three items with the same 1000 ms interval differ in state: one runs, one is paused before its
// first update, and one loses its element. Only the first may record anything.
TEST(UiScheduler, EveryThousandMsRunsAtZeroThousandTwoThousand) {
    auto panel = uitest::MakePanel();
    auto& root = uitest::Child(panel->visualTree(), "hud-root");
    auto& paused = uitest::Child(panel->visualTree(), "paused");
    auto& removed = uitest::Child(panel->visualTree(), "removed");
    std::vector<int> ticks, pausedTicks, removedTicks;
    root.schedule().Execute([&] { ticks.push_back(static_cast<int>(panel->nowMs())); }).StartingIn(0).Every(1000);
    ui::Schedule p = paused.schedule().Execute([&] { pausedTicks.push_back(0); }).Every(1000);
    p.Pause();
    ui::Schedule r = removed.schedule().Execute([&] { removedTicks.push_back(0); }).Every(1000);
    const std::shared_ptr<ui::VisualElement> keep = removed.self();  // the tree held it alone
    removed.RemoveFromHierarchy();
    EXPECT_FALSE(r.isActive());

    // Updates fall at 0, 100, ... 2500, so the running item is due at 0, 1000 and 2000, and 3000
    // is out of reach. The returned copy is dropped because the item writes straight into `ticks`.
    RunTimes(*panel, ticks, 100, 2500);
    EXPECT_EQ(ticks, (std::vector<int>{0, 1000, 2000}));
    EXPECT_TRUE(pausedTicks.empty());
    EXPECT_TRUE(removedTicks.empty());

    // Put back on the panel, the ended item stays ended.
    panel->visualTree().Add(keep);
    // At 3000 ms an item with a 1000 ms interval would be due if adding the element back had
    // revived it.
    panel->Update(3.0);
    EXPECT_TRUE(removedTicks.empty());
}

TEST(UiScheduler, StartDelayOnceAndResume) {
    auto panel = uitest::MakePanel();
    auto& toast = uitest::Child(panel->visualTree(), "toast");
    std::vector<int> hide, spin;
    panel->Update(0.0);
    // With no Every the item runs a single time and then turns inactive, which the handle shows
    // after the loop. The delay of 240 is a multiple of the 20 ms step, so the run lands on it
    // exactly.
    ui::Schedule once =
        toast.schedule().Execute([&] { hide.push_back(static_cast<int>(panel->nowMs())); }).StartingIn(240);
    ui::Schedule s = toast.schedule().Execute([&] { spin.push_back(static_cast<int>(panel->nowMs())); }).Every(100);
    // Pause and Resume come before the update of the same time, so the run due at 300 is already
    // held back. The wait after the resume counts from the update at 600, giving 700; counted from
    // the previous update at 580 it would give 680.
    for (int t = 0; t <= 1000; t += 20) {
        if (t == 300) s.Pause();
        if (t == 600) s.Resume();
        panel->Update(t / 1000.0);
    }
    EXPECT_EQ(hide, (std::vector<int>{240}));
    EXPECT_FALSE(once.isActive());
    // Paused from 300 to 600; after the resume it waits its interval again.
    EXPECT_EQ(spin, (std::vector<int>{0, 100, 200, 700, 800, 900, 1000}));
}

// The next due time is taken from the actual run, not from the original grid: a run at 550 makes
// 650 the next one, so the update at 600 does nothing.
TEST(UiScheduler, ALateUpdateRunsADueItemOnceWithoutCatchingUp) {
    auto panel = uitest::MakePanel();
    auto& e = uitest::Child(panel->visualTree(), "e");
    std::vector<int> runs;
    e.schedule().Execute([&] { runs.push_back(static_cast<int>(panel->nowMs())); }).Every(100);
    panel->Update(0.0);
    panel->Update(0.550);  // five intervals late: one run
    panel->Update(0.600);  // next due at 650
    panel->Update(0.650);
    EXPECT_EQ(runs, (std::vector<int>{0, 550, 650}));
}

TEST(UiScheduler, ItemAddedWhileRunningStartsNextUpdate) {
    auto panel = uitest::MakePanel();
    auto& e = uitest::Child(panel->visualTree(), "e");
    std::vector<int> runs;
    e.schedule().Execute([&] {
        runs.push_back(1);
        // Added in the middle of an update, this item must wait for the next one; otherwise the
        // first update would already record 1 and 2. Neither item has an interval, so each runs
        // once.
        e.schedule().Execute([&] { runs.push_back(2); });
    });
    panel->Update(0.0);
    EXPECT_EQ(runs, (std::vector<int>{1}));
    panel->Update(0.016);
    EXPECT_EQ(runs, (std::vector<int>{1, 2}));
}

TEST(UiScheduler, MainPanelRunsOnTheWorldsUnscaledClock) {
    // The main panel and the screen are shared by the whole process, so both are reset before use,
    // and the panel again at the end to leave no document root for later tests.
    ui::Panel::ResetMainForTests();
    engine::Screen::ResetForTests();
    engine::World world;
    world.clock().SetTimeScale(0.0f);  // scaled time stands still; the scheduler must not
    auto root = std::make_shared<ui::VisualElement>("doc");
    ui::Panel::Main().AddDocumentRoot(root, 0.0f);
    std::vector<int> runs;
    // Frame numbers are recorded instead of times. At 0.1 s a step, 1000 ms is ten frames, so 25
    // steps hold the runs at frames 1, 11 and 21.
    root->schedule().Execute([&] { runs.push_back(world.clock().frameCount()); }).Every(1000);
    for (int i = 0; i < 25; ++i) world.Step(0.1);
    // Frame 1 is at 0.1 s; then every 10 frames.
    EXPECT_EQ(runs, (std::vector<int>{1, 11, 21}));
    EXPECT_EQ(ui::Panel::Main().size().x, static_cast<float>(engine::Screen::width()));
    EXPECT_EQ(ui::Panel::Main().size().y, static_cast<float>(engine::Screen::height()));
    ui::Panel::ResetMainForTests();
}

}  // namespace
