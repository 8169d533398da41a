#include "host/host.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "app/main_scene.hpp"
#include "app/settings_file.hpp"
#include "app/status_board.hpp"
#include "app/tolvane_manager.hpp"
#include "avatar/vrm_avatar_loader.hpp"
#include "diagnostics/developer_diagnostics.hpp"
#include "diagnostics/media_pipe_compare_head.hpp"
#include "diagnostics/visibility_trace.hpp"
#include "fullbody/full_body_status.hpp"
#include "output/ndi_video_output.hpp"
#include "platform/android/amode_body_android.hpp"
#include "platform/android/synthetic_body_model.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/android/tracker_setup.hpp"
#include "platform/backend/game_backend.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"
#include "platform/ndi/ndi_library.hpp"
#include "platform/ui/file_picker.hpp"
#include "platform/ui/panel.hpp"
#include "platform/ui/view/live_view.hpp"
#include "platform/ui/view/view_server.hpp"

namespace fs = std::filesystem;

namespace Tolvane::Host {
namespace {

constexpr const char* kSettingsFileName = "settings.json";

std::atomic<bool> stopRequested{false};

extern "C" void OnStopSignal(int) { stopRequested.store(true); }

// CPU time of the whole process so far (every thread, user and system) in microseconds.
double ProcessCpuMicroseconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto us = [](const timeval& t) { return 1e6 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec); };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

// The start-up left out of the CPU report: the scene is built and started and the outputs come on 1.5 s in.
constexpr double kCpuReportStartSeconds = 2.0;

// Runs last in every frame: prints the status line once a second and ends the run at the limits.
class HostMonitor final : public engine::Component {
public:
    HostMonitor(std::optional<long> frames, std::optional<double> seconds, bool cpuReport)
        : frames_(frames), seconds_(seconds), cpuReport_(cpuReport) {}

    int executionOrder() const override { return std::numeric_limits<int>::max(); }

    void LateUpdate() override {
        ++framesRun_;
        ++framesThisSecond_;
        const double now = engine::Time::realtimeSinceStartupAsDouble();
        if (cpuReport_ && reportStart_ < 0 && now >= kCpuReportStartSeconds) {
            reportStart_ = now;
            reportFramesBefore_ = framesRun_;
            reportCpuUs_ = ProcessCpuMicroseconds();
        }
        if (windowStart_ < 0) windowStart_ = now;
        if (now - windowStart_ >= 1.0) {
            const double fps = framesThisSecond_ / (now - windowStart_);
            const std::string& line = StatusBoard::Compose(fps);
            std::printf("[status] %s\n", line.c_str());
            std::fflush(stdout);
            windowStart_ = now;
            framesThisSecond_ = 0;
        }
        if ((frames_ && framesRun_ >= *frames_) || (seconds_ && now >= *seconds_)) stopRequested.store(true);
    }

    // Prints the process CPU time per displayed frame since the end of the start-up, with the frames run
    // and the time they took. Not a verdict: the figure is read beside the benchmarks'.
    void PrintCpuReport() const {
        if (!cpuReport_) return;
        if (reportStart_ < 0) {
            std::printf("[cpu] the run ended within its first %.0f s (start-up); nothing measured\n",
                        kCpuReportStartSeconds);
            return;
        }
        const double cpuUs = ProcessCpuMicroseconds() - reportCpuUs_;
        const long frames = framesRun_ - reportFramesBefore_;
        const double seconds = engine::Time::realtimeSinceStartupAsDouble() - reportStart_;
        std::printf("[cpu] %.0f us per displayed frame | %ld frames in %.2f s (%.2f fps)\n",
                    frames > 0 ? cpuUs / static_cast<double>(frames) : 0.0, frames, seconds,
                    seconds > 0 ? static_cast<double>(frames) / seconds : 0.0);
        std::fflush(stdout);
    }

private:
    std::optional<long> frames_;
    std::optional<double> seconds_;
    bool cpuReport_ = false;
    double reportStart_ = -1;  // realtime of the report's first frame; < 0 before it
    long reportFramesBefore_ = 0;
    double reportCpuUs_ = 0;
    long framesRun_ = 0;
    long framesThisSecond_ = 0;
    double windowStart_ = -1;
};

// The run's body mode: with --body-mode the manager's record takes it for this run only (SetFullBody does
// not save), once the manager has loaded its settings and before the body-mode switch's first apply one
// frame later. With --switch-body-mode-at, at each of those run times (realtime since start-up) the
// manager switches to the other mode, as the settings dialog's confirm does; a time before the manager's
// start (or before the --body-mode apply) comes due right after it. Also puts the full-body part on the
// status line, which names the mode.
class HostBody final : public engine::Component {
public:
    HostBody(BodyMode mode, std::vector<double> switchAt) : mode_(mode), switchAt_(std::move(switchAt)) {
        std::sort(switchAt_.begin(), switchAt_.end());
        statusToken_ = StatusBoard::Register(
            "body", [this](std::string& out) { status_.Report(engine::Time::realtimeSinceStartupAsDouble(), out); });
    }
    ~HostBody() override { StatusBoard::Unregister(statusToken_); }

    void Update() override {
        if (applied_ && nextSwitch_ >= switchAt_.size()) return;
        TolvaneManager* manager = FindObjectOfType<TolvaneManager>();
        if (manager == nullptr) return;
        // Its start (which loads the settings) runs at the latest in the frame after it appears.
        if (!managerSeen_) {
            managerSeen_ = true;
            return;
        }
        if (!applied_) {
            applied_ = true;
            if (mode_ != BodyMode::Saved) {
                const bool full = mode_ == BodyMode::Full;
                manager->SetFullBody(full);
                engine::Log::Info(full ? "[Host] body mode for this run: full (not saved)"
                                       : "[Host] body mode for this run: half (not saved)");
            }
            return;
        }
        const double now = engine::Time::realtimeSinceStartupAsDouble();
        if (switchAt_[nextSwitch_] > now) return;
        ++nextSwitch_;
        const bool full = !manager->FullBody();
        manager->SetFullBody(full);
        engine::Log::Info(full ? "[Host] body mode switched to full (not saved)"
                               : "[Host] body mode switched to half (not saved)");
    }

private:
    BodyMode mode_;
    std::vector<double> switchAt_;  // ascending
    std::size_t nextSwitch_ = 0;
    bool managerSeen_ = false;
    bool applied_ = false;
    int statusToken_ = 0;
    Orvat::FullBodyStatus status_;
};

// --ndi-sink: switches the manager's NDI output on once its delayed output start (StartSync, 1.5 s of
// scene time after its Start) has applied the saved setting, which is left as it is.
class HostNdi final : public engine::Component {
public:
    explicit HostNdi(std::string folder) : folder_(std::move(folder)) {}

    void Update() override {
        if (applied_) return;
        TolvaneManager* manager = FindObjectOfType<TolvaneManager>();
        if (manager == nullptr) return;
        const double now = engine::Time::timeAsDouble();
        if (!managerSeen_) {
            managerSeen_ = true;
            startTime_ = now;  // its Start runs at the latest in this frame
            return;
        }
        // StartSync runs after the Updates of the first frame at 1.5 s: switch on in the frame after it.
        if (now < startTime_ + kStartSyncDelay) return;
        if (!syncFrameSeen_) {
            syncFrameSeen_ = true;
            return;
        }
        applied_ = true;
        if (manager->syncNdi) return;
        manager->SetNdi(true, manager->ipSettings ? manager->ipSettings->ndiName : std::string());
        engine::Log::Info("[Host] NDI for this run: frames to " + folder_ + " (not saved)");
    }

private:
    static constexpr double kStartSyncDelay = 1.5;
    std::string folder_;
    double startTime_ = 0.0;
    bool managerSeen_ = false;
    bool syncFrameSeen_ = false;
    bool applied_ = false;
};

using Pelm::NativeHolistic::VrmAvatarLoader;

const char* PhaseName(VrmAvatarLoader::VrmLoadPhase phase) {
    switch (phase) {
        case VrmAvatarLoader::VrmLoadPhase::Loading: return "Loading";
        case VrmAvatarLoader::VrmLoadPhase::Succeeded: return "Succeeded";
        case VrmAvatarLoader::VrmLoadPhase::Cancelled: return "Cancelled";
        case VrmAvatarLoader::VrmLoadPhase::Failed: return "Failed";
        case VrmAvatarLoader::VrmLoadPhase::PickerOpening: return "PickerOpening";
        case VrmAvatarLoader::VrmLoadPhase::ResetDone: return "ResetDone";
    }
    return "?";
}

// Follows the scene's avatar loader: logs every load phase and status, names the avatar shown on the
// status line and, with --vrm, presses the VRM button (TolvaneManager.ToggleVrmAvatar) once the loader is
// idle after its start routine: twice when a stored avatar came back (back to the default, then the
// pick), so the picked file is what ends up shown.
class HostAvatar final : public engine::Component {
public:
    explicit HostAvatar(bool press) : press_(press) {
        statusToken_ = StatusBoard::Register("avatar", [this](std::string& out) {
            VrmAvatarLoader* loader = loader_.get();
            if (loader == nullptr) return;
            const VrmAvatarLoader::RuntimeRig* rig = loader->ShownRig();
            out = rig != nullptr && rig->Output ? rig->Output->gameObject()->name() : "default";
        });
    }
    ~HostAvatar() override { StatusBoard::Unregister(statusToken_); }

    int executionOrder() const override { return std::numeric_limits<int>::max() - 1; }

    void LateUpdate() override {
        VrmAvatarLoader* loader = loader_.get();
        if (loader == nullptr) {
            loader = FindObjectOfType<VrmAvatarLoader>();
            if (loader == nullptr) return;
            loader_ = engine::Ref<VrmAvatarLoader>(loader);
            loader->LoadPhaseChanged.Add([](VrmAvatarLoader::VrmLoadPhase phase, const std::optional<std::string>& detail) {
                engine::Log::Info(std::string("[Host] VRM load phase ") + PhaseName(phase) + (detail ? ": " + *detail : ""));
            });
        }
        if (loader->StatusText() != lastStatus_) {
            lastStatus_ = loader->StatusText();
            engine::Log::Info("[Host] VRM status: " + lastStatus_);
        }
        if (!press_ || presses_ >= 2 || !loader->StartRoutineDone() || loader->IsBusy()) return;
        if (presses_ == 1 && !restoredFirst_) return;
        TolvaneManager* manager = FindObjectOfType<TolvaneManager>();
        if (manager == nullptr) return;
        if (presses_ == 0) restoredFirst_ = loader->HasLoadedVrm();
        ++presses_;
        engine::Log::Info("[Host] pressing the VRM button");
        manager->ToggleVrmAvatar();
    }

private:
    bool press_ = false;
    int presses_ = 0;
    bool restoredFirst_ = false;
    int statusToken_ = 0;
    std::string lastStatus_;
    engine::Ref<VrmAvatarLoader> loader_;
};

}  // namespace

namespace {

// Copies through "<target>.tmp", flushed to disk and renamed into place, so a kill or a full disk never
// leaves a partial file under the target's name. On failure the temporary file is removed.
bool CopyThroughTemporary(const fs::path& source, const fs::path& target, std::error_code& ec) {
    fs::path temporary = target;
    temporary += ".tmp";
    fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 || ::fsync(fd) != 0) ec = std::error_code(errno, std::generic_category());
        if (fd >= 0) ::close(fd);
    }
    if (!ec && ::rename(temporary.c_str(), target.c_str()) != 0) ec = std::error_code(errno, std::generic_category());
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return false;
    }
    const int dirFd = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);  // the rename itself; best effort
        ::close(dirFd);
    }
    return true;
}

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
    // The settings file goes last: its presence marks the folder as prepared, so a copy cut short
    // before it is completed at the next start.
    std::vector<fs::path> sources;
    for (const fs::directory_entry& entry : fs::directory_iterator(templateDir, ec))
        if (entry.is_regular_file()) sources.push_back(entry.path());
    std::stable_partition(sources.begin(), sources.end(),
                          [](const fs::path& p) { return p.filename() != kSettingsFileName; });
    for (const fs::path& source : sources) {
        const fs::path target = fs::path(dataDir) / source.filename();
        if (fs::exists(fs::symlink_status(target))) continue;  // never overwrite what the user already has
        if (!CopyThroughTemporary(source, target, ec)) {
            engine::Log::Error("[Host] cannot copy " + source.string() + " to " + target.string() + ": " +
                               ec.message());
            return false;
        }
    }
    return true;
}

InputFeeds SelectInputFeeds(const Options& options) {
    InputFeeds feeds;
    feeds.replay = !options.replayFile.empty();
    feeds.syntheticPerformer = !feeds.replay && options.input == InputSource::Native;
    return feeds;
}

int Run(const Options& options) {
    if (!options.dataDir.empty()) engine::Application::SetPersistentDataPath(options.dataDir);
    const std::string dataDir = engine::Application::persistentDataPath();
    const std::string templateDir = (fs::path(engine::Application::streamingAssetsPath()) / "data_template").string();
    if (!PrepareDataDir(dataDir, templateDir)) return 1;
    // The backend stand-in keeps its accounts in the data folder, so an account made in one run logs in
    // the next.
    backend::DefaultInMemory().UseAccountsFile((fs::path(dataDir) / backend::AccountsFileName).string());
    // Developer diagnostics are static switches, set before the first scene.
    Tolvane::DeveloperDiagnostics::Switches developer;
    bool comparisonWeights = false;
    for (const std::string& name : options.diagnostics) {
        if (name == "vis-trace") Orvat::VisibilityTrace::Enabled = true;
        developer.keypoints = developer.keypoints || name == "keypoints";
        developer.filterProbe = developer.filterProbe || name == "filter-probe";
        developer.restDump = developer.restDump || name == "rest-dump";
        comparisonWeights = comparisonWeights || name == "compare";
    }
    Tolvane::DeveloperDiagnostics::Install(developer);
    // The comparison head is always there, idle until the tracker sends comparison weights.
    Pelm::NativeHolistic::MediaPipeCompareHead::RegisterInstall();
    // What this machine tells about itself (device facts for the analytics event, battery).
    engine::SystemInfo::RefreshFromHost();
    engine::SystemInfo::RefreshDeviceFromHost();
    // Names this machine for NDI while the process has one thread (the library reads NDI_CONFIG_DIR).
    NdiVideoOutput::ConfigureNdiMachineName();
    std::shared_ptr<ndi::SinkLibrary> ndiSink;
    if (!options.ndiSink.empty()) {
        ndiSink = std::make_shared<ndi::SinkLibrary>(options.ndiSink);
        ndi::Library::SetCurrent(ndiSink);
    }
    struct RestoreNdi {
        ~RestoreNdi() { ndi::Library::SetCurrent(nullptr); }
    } restoreNdi;

    if (!options.vrmFile.empty()) {
        std::ifstream probe(options.vrmFile, std::ios::binary);
        if (!probe || fs::is_directory(options.vrmFile)) {
            std::fprintf(stderr, "tolvane: --vrm: cannot read %s: %s\n", options.vrmFile.c_str(),
                         fs::is_directory(options.vrmFile) ? "it is a folder" : std::strerror(errno));
            return 1;
        }
    }
    // The desktop picker answers with the --vrm file (without one it opens nothing).
    ui::NativeFileEventBridge::SetDefaultPicker(std::make_shared<ui::DesktopFilePicker>(options.vrmFile));

    MainSceneOptions sceneOptions;
    sceneOptions.developerUdpInput = options.input == InputSource::Python;
    SetMainSceneOptions(sceneOptions);

    // The native tracker stand-in reads its feed and recorder when it is created, so set them up first.
    const InputFeeds feeds = SelectInputFeeds(options);
    android::TrackerSetup tracker;
    std::optional<android::SyntheticPerformer> performer;
    std::optional<android::SyntheticBodyModelFeed> bodyFeed;
    std::string error;
    if (feeds.replay) {
        if (!tracker.Replay(options.replayFile, /*loop=*/false, error)) {
            std::fprintf(stderr, "tolvane: --replay: %s\n", error.c_str());
            return 1;
        }
    } else if (feeds.syntheticPerformer) {
        performer.emplace();
        if (!performer->ok()) {
            std::fprintf(stderr, "tolvane: the synthetic performer could not load the default avatar\n");
            return 1;
        }
        // A run that starts in full body (by --body-mode, else by the saved setting) has the performer play
        // the full-body loop through its camera (for the holistic frames and the body model alike).
        const bool startsInFullBody =
            options.bodyMode == BodyMode::Full ||
            (options.bodyMode == BodyMode::Saved &&
             Tolvane::SettingsFile(fs::path(dataDir) / kSettingsFileName).Load().fullbody == 1);
        if (startsInFullBody) {
            performer->SetScript(android::SyntheticPerformer::Script::FullBody);
            performer->SetCamera(android::FullBodyCamera());
        }
        performer->SetComparisonWeights(comparisonWeights);
        tracker.UseFeed(&*performer);
        // The body model sees the same performer through the same camera, in the landscape frame the
        // phone is held in.
        bodyFeed.emplace(*performer);
    }
    android::BodyModelScript& bodyModel = android::AModeBodyAndroid::Script();
    // The body model sees the camera frames of the holistic input, so it mirrors as that input does: the
    // native tracker runs pre-mirrored, the developer UDP input does not. The full-body line assumes the
    // joints share the holistic frame's mirroring.
    bodyModel.mirror = options.input == InputSource::Native;
    if (bodyFeed) {
        bodyModel.feed = &*bodyFeed;
        bodyModel.frameWidth = 640;
        bodyModel.frameHeight = 480;
        // One clock for both: the performer's time is the holistic tracker's.
        bodyFeed->SetTimeOffset(bodyModel.modelsReadySeconds);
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

    // The live UI view: serves the application's panel from before the first scene until the run ends
    // (declared before the World, so it outlives the component that feeds it). A port that cannot be
    // bound is logged and the host runs on without it.
    ui::view::ViewServer uiServer;
    const bool uiServed =
        options.uiPort != 0 && uiServer.Start(options.uiPort, ui::view::ShippedViewFiles(ui::Panel::Main()));

    engine::World world(/*manualClock=*/false);
    // The frame-rate policy from the first frame on (the manager applies it again when its scene starts).
    TolvaneManager::ApplyFrameRate(TolvaneManager::NormalFrameRate());

    engine::GameObject* host = engine::GameObject::Create("TolvaneHost");
    engine::Object::DontDestroyOnLoad(host);
    HostMonitor* monitor = host->AddComponent<HostMonitor>(options.frames, options.seconds, options.cpuReport);
    host->AddComponent<HostAvatar>(!options.vrmFile.empty());
    host->AddComponent<HostBody>(options.bodyMode, options.switchBodyModeAt);
    if (ndiSink) host->AddComponent<HostNdi>(options.ndiSink);
    if (uiServed) host->AddComponent<ui::view::LiveViewComponent>(ui::Panel::Main(), uiServer);

    RegisterScenes(world.sceneManager());
    world.sceneManager().LoadScene(options.scene == StartScene::Main ? kMainSceneName : kLoginSceneName);

    engine::RealTimeRunner runner(world);
    runner.Run(&stopRequested);
    if (ndiSink) ndiSink->Flush();  // the kept frames of a stream still running at quit
    uiServer.Stop();
    monitor->PrintCpuReport();
    return tracker.Finish() ? 0 : 1;
}

}  // namespace Tolvane::Host
