/*
 * Brings the scene in line with the stored settings at start-up and offers the actions that change
 * it later. Start loads the record first and then hands its values to the background, filters,
 * motion-capture components, mirroring and external sender, so those steps depend on LoadSettings
 * having filled ipSettings. Scene references are checked before use and a missing one skips its
 * step. Localised texts are refreshed at start, and the locale handler registered there is removed
 * again in OnDestroy, as is the robot lookup once no other manager remains.
 */
#include "app/tolvane_manager.hpp"

#include <cctype>
#include <exception>
#include <vector>

#include "app/pelm_analytics.hpp"
#include "avatar/vrm_avatar_loader.hpp"
#include "filters/filter_manager.hpp"
#include "halfbody/avatar_body.hpp"
#include "halfbody/mo_cap_anim_blender4.hpp"
#include "halfbody/spine_combiner.hpp"
#include "output/external_sender.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/localization.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/prefs.hpp"
#include "platform/engine/screen.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"
#include "tracking/native_holistic_android.hpp"

namespace {

constexpr const char* kTableName = "New Table";

// The blender's lookup of the live output avatar: the first manager's robot.
engine::GameObject* FirstManagerRobot() {
    // Searched anew on each call, so no manager pointer is kept that could outlive its scene.
    TolvaneManager* manager = engine::Object::FindObjectOfType<TolvaneManager>();
    return manager != nullptr ? manager->robot.get() : nullptr;
}

// "http://" or "https://" (any letter case) followed by at least one character, and no blank or control
// character anywhere, so the text cannot smuggle a second argument or a local file to the opener.
bool IsWebAddress(std::string_view url) {
    auto startsWith = [url](std::string_view prefix) {
        if (url.size() <= prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return false;
        return true;
    };
    if (!startsWith("http://") && !startsWith("https://")) return false;
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be negative,
    // count as <= 0x20 and be refused.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    return true;
}

}  // namespace

TolvaneManager::TolvaneManager() { syncBuilder_.reserve(64); }
TolvaneManager::~TolvaneManager() = default;

// ---- frame-rate policy ----

int TolvaneManager::NormalFrameRate() {
    if (engine::Application::platform() != engine::RuntimePlatform::Android) return 60;
    return AndroidHighFrameRate() ? 60 : 30;
}

// An absent preference reads as 0, so Android runs at 30 until the user opts in; only a stored 1
// gives 60.
bool TolvaneManager::AndroidHighFrameRate() { return engine::PlayerPrefs::GetInt(PrefAndroidFps60, 0) == 1; }

// Stores the choice without touching the running frame rate; SetAndroidHighFrameRate does both.
void TolvaneManager::SetAndroidHighFrameRatePreference(bool on) {
    engine::PlayerPrefs::SetInt(PrefAndroidFps60, on ? 1 : 0);
    engine::PlayerPrefs::Save();
}

void TolvaneManager::ApplyFrameRate(int framesPerSecond) {
    engine::QualitySettings::SetVSyncCount(0);
    engine::Application::SetTargetFrameRate(framesPerSecond);
}

void TolvaneManager::SetAndroidHighFrameRate(bool on) {
    SetAndroidHighFrameRatePreference(on);
    // Goes through NormalFrameRate rather than using the flag directly, so on other platforms the
    // choice is stored but the rate stays 60.
    ApplyFrameRate(NormalFrameRate());
}

// ---- body mode and lookups ----

bool TolvaneManager::FullBodyAvailable() {
    // A negative cache means not yet decided and settles to 1 on the first call; a value already
    // set to 0 or more is kept.
    if (fullBodyAvailableCache_ < 0) fullBodyAvailableCache_ = 1;
    return fullBodyAvailableCache_ == 1;
}

// Reads false until a settings record exists, and for any stored value other than 1.
bool TolvaneManager::FullBody() const { return FullBodyAvailable() && ipSettings && ipSettings->fullbody == 1; }

Tolvane::FilterManager* TolvaneManager::Filters() {
    // The search runs only while the handle is empty, so a manager that appears later is still
    // found; callers must expect null.
    if (!filterManager) filterManager = FindObjectOfType<Tolvane::FilterManager>();
    return filterManager.get();
}

// Hands `present` back unchanged, so a caller can log the missing reference and branch on it in
// one expression.
bool TolvaneManager::Required(bool present, const char* name) {
    if (!present) engine::Log::Error(std::string("[TolvaneManager] ") + name + " 未在场景中连线。", this);
    return present;
}

// ---- lifecycle ----

void TolvaneManager::Awake() { MoCapAnimBlender4::ManagerRobotLookup = &FirstManagerRobot; }

// The start-up: every step in a fixed order; nothing waits, a missing optional reference skips its step.
void TolvaneManager::Start() {
    // With the switch off nothing below happens: no settings are loaded, no sync is scheduled and
    // no locale handler is added.
    if (!applySettingsAtStart) return;
    stringTable = engine::Localization::GetTable(kTableName);
    ApplyFrameRate(NormalFrameRate());
    engine::Screen::SetSleepTimeout(engine::SleepTimeout::NeverSleep);
    LoadSettings();
    PelmAnalytics::Arm();
    const IPSettings& s = *ipSettings;  // LoadSettings always leaves a record
    SetBackground(s.background);
    if (Tolvane::FilterManager* bank = Filters()) bank->init(s.sensitivity);
    if (SpineCombiner* spine = SpineCombiner::ActiveInstance()) {
        spine->InitFilter(s.sensitivity);
        spine->SetMoCapMode(static_cast<Tolvane::MoCapMode>(s.mode));
    }
    // The same stored mode goes to the spine combiner, `krb` and `flat`, so all three start out in
    // agreement.
    if (krb) krb->SetMoCapMode(static_cast<Tolvane::MoCapMode>(s.mode));
    flat = static_cast<Tolvane::MoCapMode>(s.mode);
    SetMirrored(s.flipped == 1);
    if (ExternalSender* vmc = externalMotionSender.get()) {
        vmc->RightEyeOutMax = s.righteyeoutmax;
        vmc->RightEyeDownMax = s.righteyedownmax;
    }
    SetZOI(s.inZOI == 1);
    Invoke("StartSync", 1.5f, [this] { StartSync(); });
    RefreshLocalizedEntries();
    engine::Event<>& localeChanged = engine::Localization::SelectedLocaleChanged();
    // Dropping the earlier token first keeps a repeated Start from leaving two handlers
    // subscribed.
    localeChanged.Remove(localeToken_);
    localeToken_ = localeChanged.Add([this] { OnLocaleChanged(); });
    if (CalibrateGO) CalibrateGO->SetActive(false);
}

void TolvaneManager::OnDestroy() {
    // The handler captures `this`, so it must be gone before the object is; otherwise a later
    // locale change would call into a destroyed manager.
    engine::Localization::SelectedLocaleChanged().Remove(localeToken_);
    localeToken_ = {};
    // A lookup that someone else has installed since Awake is left alone.
    if (MoCapAnimBlender4::ManagerRobotLookup != &FirstManagerRobot) return;
    // Keep the lookup while another manager is still alive (this one is still listed during its destroy).
    std::vector<TolvaneManager*> managers;
    // Inactive managers count too, so the lookup is cleared only when the last one goes.
    FindObjectsOfType<TolvaneManager>(managers, /*includeInactive=*/true);
    for (TolvaneManager* m : managers)
        if (m != this) return;
    MoCapAnimBlender4::ManagerRobotLookup = nullptr;
}

// ---- settings ----

void TolvaneManager::LoadSettings() {
    // Load returns defaults when the file is missing or unreadable, so ipSettings holds a record
    // after this whatever is on disk.
    settingsFile_.emplace(Tolvane::SettingsFile::DefaultPath());
    ipSettings = settingsFile_->Load();
    // Java-side failures of the tracker stand-in must not escape the start.
    try {
        Pelm::NativeHolistic::NativeHolisticAndroid::SetFaceRigEnabled(ipSettings->qeshFaceCap == 1);
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("[TolvaneManager] face-rig switch failed: ") + e.what(), this);
    }
}

// Replaces the record in memory and writes it out, but applies nothing to the scene; callers make
// the matching Set calls themselves. The new record stays in memory even when the write fails,
// which Save logs.
void TolvaneManager::SaveSettings(const IPSettings& settings) {
    ipSettings = settings;
    if (!settingsFile_) settingsFile_.emplace(Tolvane::SettingsFile::DefaultPath());
    settingsFile_->Save(*ipSettings);
}

// ---- scene state ----

void TolvaneManager::SetBackground(int background) {
    // Only 1 hides the image; 0 and any other value show it.
    if (backgroundImage) backgroundImage->SetEnabled(background != 1);
}

void TolvaneManager::SetMirrored(bool value) {
    // The flag is kept even when no input controller is in the scene to receive it.
    isHorizontallyFlipped = value;
    if (auto* router = FindObjectOfType<Tolvane::MediaPipeInputSourceController>()) router->MirrorInput = value;
}

// Records the flag and then re-points the external sender. The model chosen here depends on
// whether a VRM is loaded, not on `zoi` itself.
void TolvaneManager::SetZOI(bool zoi) {
    inzoi = zoi;
    Pelm::NativeHolistic::VrmAvatarLoader* loader = vrmLoader.get();
    if (loader != nullptr) loader->SyncFingerPoseOffsets();
    if (loader != nullptr && loader->HasLoadedVrm()) {
        // A loaded VRM supplies the sender's model; returning here keeps the fallback below from
        // replacing it with noninZOIRobot.
        loader->ApplyExternalSenderModel();
        return;
    }
    if (ExternalSender* vmc = externalMotionSender.get()) {
        vmc->CurrentModel = noninZOIRobot;
        vmc->SetAnimator();
    }
}

// Shows either the robot or the loaded VRM. Only renderers are switched, so the robot object
// itself stays as active as it was.
void TolvaneManager::RefreshModelVisibility() {
    Pelm::NativeHolistic::VrmAvatarLoader* loader = vrmLoader.get();
    const bool vrmShown = loader != nullptr && loader->HasLoadedVrm();
    if (robot) {
        std::vector<engine::Renderer*> renderers;
        // Inactive children are included so that a part activated later does not appear beside the
        // VRM.
        robot->GetComponentsInChildren<engine::Renderer>(renderers, /*includeInactive=*/true);
        for (engine::Renderer* r : renderers) r->SetEnabled(!vrmShown);
    }
    if (vrmShown) loader->SetVrmRenderersEnabled(true);
}

// Without a table the cached texts stay as they were; the entry pointers are dropped so that none points
// into a table the localisation no longer holds.
void TolvaneManager::RefreshLocalizedEntries() {
    stringTable = engine::Localization::GetTable(kTableName);
    if (stringTable == nullptr) {
        entryGetReadyForMeasuring = entryStartMeasuring = entryCalibrationDone = entryAborted = nullptr;
        return;
    }
    entryGetReadyForMeasuring = stringTable->GetEntry("getreadyformeasuring");
    entryStartMeasuring = stringTable->GetEntry("startmeasuring");
    entryCalibrationDone = stringTable->GetEntry("calibrationdone");
    entryAborted = stringTable->GetEntry("aborted");
    // The value is copied, so the cached text does not depend on the table's lifetime. An entry
    // missing from a present table clears its cached text, unlike a missing table, which leaves
    // the old texts in place.
    auto text = [](const engine::StringTableEntry* e) {
        return e != nullptr ? std::optional<std::string>(e->localizedValue) : std::nullopt;
    };
    cachedGetReadyText = text(entryGetReadyForMeasuring);
    cachedStartMeasuringText = text(entryStartMeasuring);
    cachedCalibrationDoneText = text(entryCalibrationDone);
}

// ---- HUD and dialog actions ----

void TolvaneManager::ToggleVrmAvatar() {
    if (!vrmLoader) {
        engine::Log::Error("[TolvaneManager] vrmLoader 未在场景中连线。", this);
        return;
    }
    vrmLoader->ToggleVrmAvatar();
}

void TolvaneManager::GoToHelp() {
    // Falls back to a fresh lookup, so help also works when no table has been cached; the result
    // is not stored in stringTable.
    const engine::StringTable* table = stringTable != nullptr ? stringTable : engine::Localization::GetTable(kTableName);
    const engine::StringTableEntry* entry = table != nullptr ? table->GetEntry("helpurl") : nullptr;
    if (entry == nullptr) {
        engine::Log::Error("[TolvaneManager] the help address is missing from the string table.", this);
        return;
    }
    // The address is table data, so it is checked before being handed to the system opener.
    if (!IsWebAddress(entry->localizedValue)) {
        engine::Log::Error("[TolvaneManager] the help address is not an http or https address: " + entry->localizedValue,
                           this);
        return;
    }
    engine::Application::OpenURL(entry->localizedValue);
}

void TolvaneManager::Logout() {
    // Preferences are flushed before the quit request; the settings file is not written here, only
    // by SaveSettings.
    engine::PlayerPrefs::Save();
    engine::Log::Info("Quit", this);
    engine::Application::Quit();
}
