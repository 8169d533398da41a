#include "host/host.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

#include "app/main_scene.hpp"
#include "app/status_board.hpp"
#include "app/tolvane_manager.hpp"
#include "platform/android/amode_body_android.hpp"
#include "platform/android/synthetic_body_model.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/android/tracker_setup.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"

namespace fs = std::filesystem;

namespace Tolvane::Host {
namespace {

constexpr const char* kSettingsFileName = "settings.json";

std::atomic<bool> stopRequested{false};

extern "C" void OnStopSignal(int) { stopRequested.store(true); }

// Runs last in every frame: prints the status line once a second and ends the run at the limits.
class HostMonitor final : public engine::Component {
public:
    HostMonitor(std::optional<long> frames, std::optional<double> seconds) : frames_(frames), seconds_(seconds) {}

    int executionOrder() const override { return std::numeric_limits<int>::max(); }

    void LateUpdate() override {
        ++framesRun_;
        ++framesThisSecond_;
        const double now = engine::Time::realtimeSinceStartupAsDouble();
        if (windowStart_ < 0) windowStart_ = now;
        if (now - windowStart_ >= 1.0) {
            const double fps = framesThisSecond_ / (now - windowStart_);
            std::string line = StatusBoard::Compose(fps);
            std::printf("[status] %s\n", line.c_str());
            std::fflush(stdout);
            windowStart_ = now;
            framesThisSecond_ = 0;
        }
        if ((frames_ && framesRun_ >= *frames_) || (seconds_ && now >= *seconds_)) stopRequested.store(true);
    }

private:
    std::optional<long> frames_;
    std::optional<double> seconds_;
    long framesRun_ = 0;
    long framesThisSecond_ = 0;
    double windowStart_ = -1;
};

}  // namespace

bool PrepareDataDir(const std::string& dataDir, const std::string& templateDir) {
    std::error_code ec;
    fs::create_directories(dataDir, ec);
    if (ec || !fs::is_directory(dataDir)) {
        engine::Log::Error("[Host] cannot create the data folder " + dataDir + ": " + ec.message());
        return false;
    }
    if (fs::exists(fs::path(dataDir) / kSettingsFileName)) return true;
    if (!fs::is_directory(templateDir)) return true;
    for (const fs::directory_entry& entry : fs::directory_iterator(templateDir, ec)) {
        if (!entry.is_regular_file()) continue;
        const fs::path target = fs::path(dataDir) / entry.path().filename();
        if (fs::exists(target)) continue;  // never overwrite what the user already has
        fs::copy_file(entry.path(), target, ec);
        if (ec) {
            engine::Log::Error("[Host] cannot copy " + entry.path().string() + " to " + target.string() + ": " +
                               ec.message());
            return false;
        }
    }
    return true;
}

int Run(const Options& options) {
    if (!options.dataDir.empty()) engine::Application::SetPersistentDataPath(options.dataDir);
    const std::string dataDir = engine::Application::persistentDataPath();
    const std::string templateDir = (fs::path(engine::Application::streamingAssetsPath()) / "data_template").string();
    if (!PrepareDataDir(dataDir, templateDir)) return 1;
    // What this machine tells about itself (device facts for the analytics event, battery).
    engine::SystemInfo::RefreshFromHost();
    engine::SystemInfo::RefreshDeviceFromHost();

    MainSceneOptions sceneOptions;
    sceneOptions.developerUdpInput = options.input == InputSource::Python;
    SetMainSceneOptions(sceneOptions);

    // The native tracker stand-in reads its feed and recorder when it is created, so set them up first.
    // Without a recording to replay, the synthetic performer stands before the camera.
    android::TrackerSetup tracker;
    android::SyntheticPerformer performer;
    std::string error;
    if (!options.replayFile.empty()) {
        if (!tracker.Replay(options.replayFile, /*loop=*/false, error)) {
            std::fprintf(stderr, "tolvane: --replay: %s\n", error.c_str());
            return 1;
        }
    } else if (performer.ok()) {
        tracker.UseFeed(&performer);
    } else {
        std::fprintf(stderr, "tolvane: the synthetic performer could not load the default avatar\n");
        return 1;
    }
    // The body model sees the same performer through the same camera, in the landscape frame the phone is
    // held in.
    android::SyntheticBodyModelFeed bodyFeed(performer);
    android::BodyModelScript& bodyModel = android::AModeBodyAndroid::Script();
    if (options.replayFile.empty()) {
        bodyModel.feed = &bodyFeed;
        bodyModel.frameWidth = 640;
        bodyModel.frameHeight = 480;
        bodyModel.mirror = true;
        bodyFeed.SetTimeOffset(bodyModel.modelsReadySeconds);
    }
    struct DetachBodyFeed {
        android::BodyModelScript& script;
        ~DetachBodyFeed() { script.feed = nullptr; }
    } detachBodyFeed{bodyModel};
    if (!options.recordFile.empty() && !tracker.Record(options.recordFile, error)) {
        std::fprintf(stderr, "tolvane: --record: %s\n", error.c_str());
        return 1;
    }

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    stopRequested.store(false);

    engine::World world(/*manualClock=*/false);
    // The frame-rate policy from the first frame on (the manager applies it again when its scene starts).
    TolvaneManager::ApplyFrameRate(TolvaneManager::NormalFrameRate());

    engine::GameObject* host = engine::GameObject::Create("TolvaneHost");
    engine::Object::DontDestroyOnLoad(host);
    host->AddComponent<HostMonitor>(options.frames, options.seconds);

    RegisterScenes(world.sceneManager());
    world.sceneManager().LoadScene(kMainSceneName);

    engine::RealTimeRunner runner(world);
    runner.Run(&stopRequested);
    return tracker.Finish() ? 0 : 1;
}

}  // namespace Tolvane::Host
