// The heads-up display in the main scene with no page connected: 300 display frames at 30 a second
// after a warm-up (the tracker stand-in fed by the synthetic performer, previews on, the manager's
// start-up off as in the pipeline benchmark). Reported per frame:
//   ui_us       the UI update of the application's panel (the display's 1000 ms status tick and 100 ms
//               preview check run in it, with styles, layout and repaints),
//   ui_allocs   heap allocations inside that update (target: 0),
//   watch_us    the display's late-frame work (the model-load watch and the gone-texture check), timed
//               by running it once more after the frame (it changes nothing the second time),
//   allocs      heap allocations of the whole frame,
// and the frame's wall time as the benchmark's time. Argument settings_open: 0 with both dialogs closed,
// 1 with the settings dialog open and idle from before the warm-up (settings_open_at_end reports whether
// it was still open: a turn of the presentation closes it).
#include <benchmark/benchmark.h>

#include <chrono>

#include "alloc_counter.hpp"
#include "app/main_scene.hpp"
#include "app/tolvane_manager.hpp"
#include "app/ui/main_hud_controller.hpp"
#include "app/ui/settings_dialog_controller.hpp"
#include "avatar/vrm_avatar_loader.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/android/permission.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/android/tracker_setup.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/world.hpp"
#include "platform/ui/panel.hpp"
#include "tracking/native_holistic_android.hpp"

namespace {

constexpr double kFrame = 1.0 / 30.0;
constexpr int kWarmUpFrames = 120;
constexpr int kFrames = 300;

using Clock = std::chrono::steady_clock;

// The UI step of the world, timed; the allocation scope of the measured frames, when one is open.
struct UiTiming {
    double microseconds = 0.0;
    long allocations = 0;
    const bench::AllocationScope* heap = nullptr;
};
UiTiming g_ui;

void TimedUiStep(engine::World& world) {
    const long before = g_ui.heap != nullptr ? g_ui.heap->count() : 0;
    const Clock::time_point start = Clock::now();
    ui::Panel::Main().Update(world.clock().unscaledTimeAsDouble());
    g_ui.microseconds += std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    if (g_ui.heap != nullptr) g_ui.allocations += g_ui.heap->count() - before;
}

void BM_HudMainSceneFrame(benchmark::State& state) {
    engine::Application::ResetForTests();
    Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
    android::NativeHolisticTracker::ResetForTests();
    android::Permission::ResetForTests();
    android::SyntheticPerformer performer;
    if (!performer.ok()) {
        state.SkipWithError("default avatar missing");
        return;
    }
    android::TrackerSetup setup;
    setup.UseFeed(&performer);
    {
        engine::World world(/*manualClock=*/true);
        Tolvane::RegisterScenes(world.sceneManager());
        world.sceneManager().LoadScene(Tolvane::kMainSceneName);
        world.Step(kFrame);  // the scene is built at the end of this frame
        auto* manager = engine::Object::FindObjectOfType<TolvaneManager>();
        auto* hud = engine::Object::FindObjectOfType<Pelm::UIToolkitUI::MainHudController>();
        if (manager == nullptr || hud == nullptr || hud->root() == nullptr) {
            state.SkipWithError("main scene without the heads-up display");
            return;
        }
        manager->SetEnabled(false);  // its start-up would read and write the user's settings
        engine::World::SetUiStep(&TimedUiStep);
        auto* settings = engine::Object::FindObjectOfType<Pelm::UIToolkitUI::SettingsDialogController>();
        if (state.range(0) == 1) {
            if (settings == nullptr) {
                state.SkipWithError("main scene without the settings dialog");
                return;
            }
            settings->Open();
        }
        const auto* loader = engine::Object::FindObjectOfType<Pelm::NativeHolistic::VrmAvatarLoader>();
        for (int i = 0; i < kWarmUpFrames || (loader != nullptr && !loader->StartRoutineDone() && i < 10 * kWarmUpFrames);
             ++i)
            world.Step(kFrame);
        if (!hud->previewShown()) {
            state.SkipWithError("the preview card never showed the performer");
            return;
        }

        g_ui = {};
        double watchUs = 0.0;
        {
            bench::AllocationScope heap(state);
            g_ui.heap = &heap;
            for (auto _ : state) {
                const Clock::time_point start = Clock::now();
                world.Step(kFrame);
                const Clock::time_point end = Clock::now();
                hud->LateUpdate();
                watchUs += std::chrono::duration<double, std::micro>(Clock::now() - end).count();
                state.SetIterationTime(std::chrono::duration<double>(end - start).count());
            }
            g_ui.heap = nullptr;
        }
        using benchmark::Counter;
        state.counters["ui_us"] = Counter(g_ui.microseconds, Counter::kAvgIterations);
        state.counters["ui_allocs"] = Counter(static_cast<double>(g_ui.allocations), Counter::kAvgIterations);
        state.counters["watch_us"] = Counter(watchUs, Counter::kAvgIterations);
        state.counters["settings_open_at_end"] = settings != nullptr && settings->IsOpen() ? 1.0 : 0.0;
    }
    ui::Panel::ResetMainForTests();
    setup.Finish();
}
BENCHMARK(BM_HudMainSceneFrame)
    ->ArgName("settings_open")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kFrames)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
