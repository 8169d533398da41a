#pragma once
// The application manager: the hub of the main scene, on the object "TolvaneManager". Other components
// find it as the first of its type (or by the object name) and read its fields directly.
//
// It holds the live settings record; its start (unless applySettingsAtStart is cleared) loads the
// record and applies it to the tracking and solving lines: frame rate, screen sleep, analytics, camera
// picture, filter banks, capture mode, mirroring, eye limits, inZOI mode, and 1.5 s later the outputs (StartSync). It owns the frame-rate policy, the output switchboard
// (tolvane_manager_sync.cpp), the calibration countdown and the mode switches
// (tolvane_manager_calibration.cpp). Its per-frame step only runs the countdown.
//
// Scene references may be missing: every use checks them. A missing optional reference skips its step
// silently; the required ones (krf, ar, the VMC, Live Link Face and OSC bone senders, ueosc) log one
// error each time a step needs them and are skipped, never dereferenced.
//
// Main thread only; the delayed StartSync, HideText, the debounced save and the locale handler run on
// the main thread in the scheduler's pass.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/ip_settings.hpp"
#include "app/settings_file.hpp"
#include "halfbody/mo_cap_mode.hpp"
#include "platform/engine/coroutine.hpp"
#include "platform/engine/event.hpp"
#include "platform/engine/object.hpp"

namespace engine {
class StringTable;
struct StringTableEntry;
}  // namespace engine
namespace osc {
class OscClient;
}
namespace Pelm::NativeHolistic {
class VrmAvatarLoader;
}
namespace Tolvane {
class AvatarBody;
class AvatarFace;
class FilterManager;
class MediaPipeInputSourceController;
}  // namespace Tolvane
class AvatarBody2;
class ExternalSender;
class LiveLinkSender;
class NdiVideoOutput;
class OSCTrackerSender;
class SteamVRSender;
class TolvaneMoCapSender;
class ZelmSender;

class TolvaneManager : public engine::Component {
public:
    using IPSettings = TolvaneManagerIPSettings;
    enum class CalibrationPhase : int { Idle = 0, CountingDown = 1, Done = 2 };

    // Key of the Android 60-frames switch in the plain preferences store (int 1 or 0).
    static constexpr std::string_view PrefAndroidFps60 = "pelm.android.fps60";
    // Countdown: the person check covers the last 2 s; 0.5 s without a person in it cancels.
    static constexpr float CalibrationPersonCheckSec = 2.0f;
    static constexpr float CalibrationNoPersonGraceSec = 0.5f;
    // Localisation key and fallback text of the no-person toast.
    static constexpr std::string_view NoPersonToastKey = "Calib.NoPerson";
    static constexpr std::string_view NoPersonToastFallback = "未检测到人，校准已取消";

    TolvaneManager();
    ~TolvaneManager() override;

    // ---- shared state ----
    // Start runs the start-up sequence. Cleared (before the first frame), the manager is a plain holder
    // of the shared state, for components tested without the main scene.
    bool applySettingsAtStart = true;
    // The live settings record. Starts as a record of defaults; LoadSettings replaces it. Readers
    // treat an empty record as "no settings" and fall back to their own defaults.
    std::optional<IPSettings> ipSettings{IPSettings{}};
    // The performer is shown mirrored. Starts true.
    bool isHorizontallyFlipped = true;
    // inZOI mode in force (SetZOI only).
    bool inzoi = false;
    // Root of the displayed avatar ("model" in the main scene).
    engine::Ref<engine::GameObject> model;
    // The default output avatar ("robot" under "model"): the visible figure the half-body blender writes.
    engine::Ref<engine::GameObject> robot;
    // The object the VMC sender streams while no user avatar is loaded.
    engine::Ref<engine::GameObject> noninZOIRobot;
    engine::Ref<AvatarBody2> ar;                          // tracked-rig solver (required by calibration)
    engine::Ref<Tolvane::AvatarBody> krb;                 // legacy body solver
    engine::Ref<Tolvane::AvatarFace> krf;                 // legacy face solver (required by calibration)
    engine::Ref<Tolvane::FilterManager> filterManager;    // body filter bank; Filters() caches a found one
    engine::Ref<Pelm::NativeHolistic::VrmAvatarLoader> vrmLoader;
    // The camera picture behind the avatar: any component, enabled to show it (the preview image element
    // comes with the preview presenter; until then the scene sets none).
    engine::Ref<engine::Component> backgroundImage;
    engine::Ref<engine::GameObject> mainCanvas;   // root of the older canvas UI
    engine::Ref<engine::GameObject> CalibrateGO;  // calibrate panel of the older canvas UI; start hides it
    // The outputs (see the switchboard). ueosc is the OSC bone sender's client; ndiOutput is made on demand.
    engine::Ref<ExternalSender> externalMotionSender;
    engine::Ref<ZelmSender> zelmsender;
    engine::Ref<osc::OscClient> ueosc;
    engine::Ref<LiveLinkSender> lls;
    engine::Ref<TolvaneMoCapSender> llPluginSender;
    engine::Ref<SteamVRSender> senderSteamVR;
    engine::Ref<OSCTrackerSender> senderOSCTracker;
    engine::Ref<NdiVideoOutput> ndiOutput;
    // Copy of the capture mode taken at start.
    Tolvane::MoCapMode flat = Tolvane::MoCapMode::jump;

    // ---- localisation ----
    // "New Table" of the selected locale, or null; and its four calibration entries (null when missing).
    const engine::StringTable* stringTable = nullptr;
    const engine::StringTableEntry* entryGetReadyForMeasuring = nullptr;
    const engine::StringTableEntry* entryStartMeasuring = nullptr;
    const engine::StringTableEntry* entryCalibrationDone = nullptr;
    const engine::StringTableEntry* entryAborted = nullptr;
    std::optional<std::string> cachedGetReadyText, cachedStartMeasuringText, cachedCalibrationDoneText;

    // ---- frame-rate policy (static: also used before the main scene exists) ----
    // 60 on every platform but Android; on Android 60 when AndroidHighFrameRate, else 30.
    static int NormalFrameRate();
    // The preference PrefAndroidFps60 (default 0) equals 1.
    static bool AndroidHighFrameRate();
    // Stores the preference as 1 or 0 and saves the preferences store at once.
    static void SetAndroidHighFrameRatePreference(bool on);
    // Vertical sync off (count 0) and the target frame rate := framesPerSecond.
    static void ApplyFrameRate(int framesPerSecond);
    // The preference := on, then ApplyFrameRate(NormalFrameRate()).
    void SetAndroidHighFrameRate(bool on);

    // ---- body mode ----
    static bool FullBodySupported() { return true; }
    // Full body is available on every device; the cache is set on first read.
    static bool FullBodyAvailable();
    // FullBodyAvailable, a record exists and its fullbody is exactly 1.
    bool FullBody() const;
    // filterManager when set, else the first filter bank in the scene (cached into filterManager); null
    // when there is none.
    Tolvane::FilterManager* Filters();
    const std::optional<std::string>& CalibrationDoneText() const { return cachedCalibrationDoneText; }

    // ---- start-up steps and settings (virtual so a test can trace the start order) ----
    // ipSettings := the settings file's record (defaults when missing or unreadable), then the face-rig
    // switch of the tracker := qeshFaceCap == 1.
    virtual void LoadSettings();
    // The record becomes live, then is written to the settings file (failures are logged by the file).
    virtual void SaveSettings(const IPSettings& settings);
    // Enables backgroundImage unless background is 1 (hide). Nothing without one.
    virtual void SetBackground(int background);
    // isHorizontallyFlipped := value; the first landmark router gets MirrorInput := value.
    virtual void SetMirrored(bool value);
    // inzoi := zoi; the loader keeps its finger offsets; the VMC sender streams the user avatar (through
    // the loader) or noninZOIRobot.
    virtual void SetZOI(bool zoi);
    // Renderers under robot (inactive ones included) on exactly when no user avatar is shown; with one
    // shown, the loader's renderers on.
    virtual void RefreshModelVisibility();
    // Rebinds "New Table" and its four calibration entries and texts; nothing more without a table.
    virtual void RefreshLocalizedEntries();

    // ---- HUD and dialog actions ----
    void ToggleVrmAvatar();
    // Opens the localised "helpurl" address; only http:// and https:// addresses are opened, anything
    // else (or a missing table or entry) logs an error and opens nothing.
    void GoToHelp();
    // Saves the plain preferences, logs "Quit" and asks the application to quit.
    void Logout();
    // Kept for older callers; they do nothing.
    void SetFaceCap(int cap, bool restart) { (void)cap, (void)restart; }
    void UpdateTolerance(int tolerance) { (void)tolerance; }
    void SetDominantEye(int eye, bool updateUi, bool save) { (void)eye, (void)updateUi, (void)save; }
    void SetDDDominantEye(int eye) { (void)eye; }

    // ---- output switchboard ----
    // What the manager last switched on (all false at construction).
    bool syncUnity = false, syncUE = false, syncLLF = false, syncLLPlugin = false, syncNdi = false,
         syncSteamVR = false, syncOSCTracker = false;
    // One "<name>: ON" line (CR LF) per flag that is on; "" when all are off.
    std::string syncstr;
    // Applies the live record's switches, address and ports to every output, in a fixed order.
    // The setters are virtual so a test can record the order.
    void StartSync();
    virtual void SetSyncUnity(bool on, std::string_view address, int port);
    virtual void SetSyncUE(bool on, std::string_view address, int port);
    virtual void SetSyncLiveLink(bool on, std::string_view address, int port, std::string_view subjectBase);
    virtual void SetSyncLLPlugin(bool on, std::string_view address, int port, std::string_view subjectBase);
    virtual void SetNdi(bool on, std::string_view sourceName);
    virtual void SetSyncSteamVR(bool on, std::string_view address, int port);
    virtual void SetSyncOSCTracker(bool on, std::string_view address, int port);
    void SetSyncText();
    // Older toggles: flip, switch the output with the record's target, store the switch and save.
    void ToggleSyncUnity();
    void ToggleSyncUE();
    void ToggleSyncLLF();
    void ToggleSyncLLPlugin();

    // ---- calibration and mode switches ----
    CalibrationPhase CalibrationState() const { return calibrationState_; }
    int CalibrationSecondsLeft() const { return calibrationSecondsLeft_; }
    // Raised whenever the phase or the seconds change.
    engine::Event<> CalibrationChanged;
    // Raised by SetFullBody with the new FullBody value.
    engine::Event<bool> BodyModeChanged;
    float startTime = 6.0f;       // countdown length, seconds
    float currentTime = 0.0f;     // time left, seconds
    bool updateTime = false;      // a countdown runs
    int lastCalibrationSecond = -1;
    float _calibrationNoPersonSec = 0.0f;
    engine::Ref<Tolvane::MediaPipeInputSourceController> _calibrationInput;
    engine::RoutineHandle debounceCoroutine;
    // The router's PersonPresent; true when the scene has no router.
    bool CalibrationPersonPresent();
    // Starts a 6 s countdown, or cancels the running one (no toast).
    void calibrate();
    void CancelCalibrationNoPerson();
    void HideText();
    void SetCalibration(CalibrationPhase phase, int seconds);
    // The record's fullbody := 1 or 0 (not saved), then BodyModeChanged with FullBody.
    void SetFullBody(bool value);
    void SetQeshFaceCap(bool value);
    void PushQeshFaceCapToNative();
    void SetSensitivity(int sensitivity);
    void SetSensitivityFace(int sensitivity);
    // After 0.5 s of scene time: strength := value rounded to 2 decimals (halves to even), then save.
    engine::Routine DebouncedSave(float value);

    void Awake() override;
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    // Logs "[TolvaneManager] <name> 未在场景中连线。" (not wired in the scene) for a missing required
    // reference and returns false.
    bool Required(bool present, const char* name);
    void ChangeCalibration(CalibrationPhase phase, int seconds);
    void CalibrateAllSolvers();
    void OnLocaleChanged() { RefreshLocalizedEntries(); }

    CalibrationPhase calibrationState_ = CalibrationPhase::Idle;
    int calibrationSecondsLeft_ = 0;
    std::string syncBuilder_;
    engine::EventToken localeToken_;
    std::optional<Tolvane::SettingsFile> settingsFile_;
    static inline int fullBodyAvailableCache_ = -1;
};
