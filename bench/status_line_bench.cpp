// The host's status line, composed as the host does once a second, over the main scene after its
// start-up: the tracking, outputs and forearms providers with the tracker stand-in running.
// Reported: the time of one StatusBoard::Compose and "allocs", heap allocations per line once every
// text has reached its length (target: 0).
// The scene's data folder is a fresh temporary one, so the manager's start reads no one's settings.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "alloc_counter.hpp"
#include "app/main_scene.hpp"
#include "app/status_board.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/world.hpp"
#include "tracking/native_holistic_android.hpp"

namespace {

void BM_StatusLine(benchmark::State& state) {
    namespace fs = std::filesystem;
    engine::Application::ResetForTests();
    Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
    android::NativeHolisticTracker::ResetForTests();
    const fs::path data = fs::temp_directory_path() / ("tolvane_status_bench_" + std::to_string(::getpid()));
    fs::remove_all(data);
    fs::create_directories(data);
    engine::Application::SetPersistentDataPath(data.string());
    {
        engine::World world(/*manualClock=*/true);
        Tolvane::RegisterScenes(world.sceneManager());
        world.sceneManager().LoadScene(Tolvane::kMainSceneName);
        for (int i = 0; i < 60; ++i) world.Step(1.0 / 30.0);
        // A few lines first: each text grows to its longest form.
        std::size_t length = 0;
        for (int i = 0; i < 4; ++i) length = Tolvane::StatusBoard::Compose(30.0).size();
        {
            bench::AllocationScope heap(state);
            for (auto _ : state) benchmark::DoNotOptimize(Tolvane::StatusBoard::Compose(30.0).data());
        }
        state.counters["chars"] = static_cast<double>(length);
    }
    engine::Application::ResetForTests();
    fs::remove_all(data);
}
BENCHMARK(BM_StatusLine)->Unit(benchmark::kMicrosecond);

}  // namespace
