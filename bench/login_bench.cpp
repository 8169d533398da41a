// The login scene idle with the onboarding open and its art playing: one frame at 60 a second after a
// warm-up (the art's 60 frames-per-second clip advances every frame and wraps), the application's panel
// updated by the World as in the host. Reported per frame: allocs, heap allocations of the whole frame
// (target: 0), and the frame's wall time. The scene's preferences live in a temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "alloc_counter.hpp"
#include "app/main_scene.hpp"
#include "app/ui/login_screen_controller.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/prefs.hpp"
#include "platform/engine/world.hpp"
#include "platform/ui/panel.hpp"

namespace {

constexpr double kFrame = 1.0 / 60.0;
constexpr int kWarmUpFrames = 240;

void BM_LoginSceneIdleFrame(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path data = fs::temp_directory_path() / ("tolvane_login_bench_" + std::to_string(::getpid()));
    fs::remove_all(data);
    fs::create_directories(data);
    engine::Application::ResetForTests();
    engine::Application::SetPersistentDataPath(data.string());
    engine::PlayerPrefs::ResetForTests();
    {
        engine::World world(/*manualClock=*/true);
        Tolvane::RegisterScenes(world.sceneManager());
        world.sceneManager().LoadScene(Tolvane::kLoginSceneName);
        world.Step(kFrame);  // built at the end of this frame, started in the next
        world.Step(kFrame);
        auto* login = engine::Object::FindObjectOfType<Pelm::UIToolkitUI::LoginScreenController>();
        if (login == nullptr || login->onbFrameCount() < 2) {
            state.SkipWithError("login scene without the onboarding art");
        } else {
            for (int i = 0; i < kWarmUpFrames; ++i) world.Step(kFrame);
            const int before = login->onbFrameIndex();
            {
                bench::AllocationScope heap(state);
                for (auto _ : state) {
                    const auto start = std::chrono::steady_clock::now();
                    world.Step(kFrame);
                    state.SetIterationTime(
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                }
            }
            state.counters["art_moved"] = login->onbFrameIndex() != before ? 1.0 : 0.0;
        }
    }
    ui::Panel::ResetMainForTests();
    engine::PlayerPrefs::ResetForTests();
    engine::Application::ResetForTests();
    fs::remove_all(data);
}
BENCHMARK(BM_LoginSceneIdleFrame)->Iterations(301)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
