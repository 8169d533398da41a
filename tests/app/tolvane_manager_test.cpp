// The application manager: start-up order and its edge cases, the frame-rate policy, the scene-state
// setters and the HUD actions.
#include "app/tolvane_manager.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/manager_fixture.hpp"
#include "avatar/vrm_avatar_loader.hpp"
#include "filters/filter_manager.hpp"
#include "halfbody/avatar_body.hpp"
#include "halfbody/mo_cap_anim_blender4.hpp"
#include "halfbody/spine_combiner.hpp"
#include "output/external_sender.hpp"
#include "output/osc_client.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/prefs.hpp"
#include "platform/engine/screen.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"

namespace {

using engine::GameObject;
using engine::LogLevel;

// Any component stands for the camera picture: the manager only switches it on and off.
class CameraPicture : public engine::Component {};

// Records each traced start step with the effects of the other steps visible at that moment.
class TracingManager : public TolvaneManager {
public:
    // Assigned once the manager exists, because the snapshot reads the manager's own fields. It
    // must be in place before the first world step, or the trace entries would carry no effects.
    std::function<std::string()> effects;
    std::vector<std::string> trace;

    // Each override records first and calls the base second, so an entry shows the state before
    // that step's own work. That is why "loaded" is missing from the LoadSettings entry and first
    // appears in the one for SetBackground.
    void LoadSettings() override {
        Record("LoadSettings");
        TolvaneManager::LoadSettings();
    }
    void SetBackground(int b) override {
        Record("SetBackground");
        TolvaneManager::SetBackground(b);
    }
    void SetMirrored(bool v) override {
        Record("SetMirrored");
        TolvaneManager::SetMirrored(v);
    }
    void SetZOI(bool z) override {
        Record("SetZOI");
        TolvaneManager::SetZOI(z);
    }
    void RefreshLocalizedEntries() override {
        Record("RefreshLocalizedEntries");
        TolvaneManager::RefreshLocalizedEntries();
    }

private:
    // Entries have the form "step:effects". Calling an empty std::function throws, so an unset
    // snapshot is recorded as an empty string instead.
    void Record(const char* step) { trace.push_back(std::string(step) + ":" + (effects ? effects() : "")); }
};

// Answers HasLoadedVrm from a flag the test sets and counts calls without running the base
// versions. No real avatar is loaded or changed, so what a test sees change was done by the
// manager.
class RecordingLoader : public Pelm::NativeHolistic::VrmAvatarLoader {
public:
    bool vrm = false;
    // vrmRenderersOn counts only calls that pass true. A count of 0 therefore covers both a call
    // with false and no call at all.
    int toggles = 0, fingerSyncs = 0, externalModels = 0, vrmRenderersOn = 0;
    bool HasLoadedVrm() const override { return vrm; }
    void ToggleVrmAvatar() override { ++toggles; }
    void SyncFingerPoseOffsets() override { ++fingerSyncs; }
    void ApplyExternalSenderModel() override { ++externalModels; }
    void SetVrmRenderersEnabled(bool on) override { vrmRenderersOn += on ? 1 : 0; }
};

class StartTest : public apptest::ManagerTest {};

// The order of steps is checked through what each one can already see. Moving a step in the
// manager's start changes the snapshots even if the five recorded names keep their order.
TEST_F(StartTest, RunsItsStepsInOrderAndAppliesTheRecord) {
    TolvaneManagerIPSettings saved;
    saved.flipped = 0;
    saved.background = 1;
    saved.mode = 1;  // flat
    saved.sensitivity = 3;
    saved.righteyeoutmax = 20.0f;
    saved.righteyedownmax = 25.0f;
    saved.inZOI = 1;
    // The record has to be stored before the world steps, since the manager reads it in
    // LoadSettings during its start.
    WriteSettings(saved);

    auto prefab = engine::AvatarPrefab::Default();
    ASSERT_NE(prefab, nullptr);
    auto* krb = prefab->Instantiate("robotKRB")->AddComponent<Tolvane::AvatarBody>();
    auto* bank = GameObject::Create("bank")->AddComponent<Tolvane::FilterManager>();
    GameObject::Create("spine")->AddComponent<SpineCombiner>();
    // Found by type, never started: only its mirror switch is read.
    auto* router = GameObject::Create("router")->AddComponent<Tolvane::MediaPipeInputSourceController>();
    router->SetEnabled(false);
    auto* picture = GameObject::Create("picture")->AddComponent<CameraPicture>();
    // Both components on this object stay disabled. The manager reaches the sender through
    // externalMotionSender, and the test reads the written fields straight from it.
    GameObject* vmcObject = GameObject::Create("VMC");
    vmcObject->AddComponent<osc::OscClient>()->SetEnabled(false);
    auto* vmc = vmcObject->AddComponent<ExternalSender>();
    vmc->SetEnabled(false);
    GameObject* streamed = GameObject::Create("robot");
    GameObject* panel = GameObject::Create("CalibratePanel");
    // The handler list is shared and may already hold entries, so the "locale" effect is judged as
    // this count plus one instead of a fixed number.
    const std::size_t localeHandlersBefore = engine::Localization::SelectedLocaleChanged().size();

    auto* m = AddManager<TracingManager>();
    m->krb = krb;
    m->backgroundImage = picture;
    m->externalMotionSender = vmc;
    m->noninZOIRobot = streamed;
    m->CalibrateGO = panel;
    // The lambda holds the test's locals by reference, so it is valid only while this test body
    // runs.
    m->effects = [&] {
        // The array is rebuilt on every call, so each flag is evaluated afresh. Names come out in
        // table order, not in the order the effects happened; a new row must also be added at the
        // matching place in the expected strings.
        const struct {
            const char* name;
            bool done;
        } steps[] = {
            {"table", m->stringTable != nullptr},
            {"rate", engine::Application::targetFrameRate() == 30 && engine::QualitySettings::vSyncCount() == 0},
            {"awake", engine::Screen::sleepTimeout() == engine::SleepTimeout::NeverSleep},
            {"loaded", m->ipSettings->sensitivity == 3},
            {"armed", PelmAnalytics::armed()},
            {"picture", !picture->enabled()},
            {"bank", !bank->keypointOneEuroFilters.empty()},
            {"krbMode", krb->mocapmode == Tolvane::MoCapMode::flat},
            {"flat", m->flat == Tolvane::MoCapMode::flat},
            {"mirror", !router->MirrorInput},
            {"eyes", vmc->RightEyeOutMax == 20.0f && vmc->RightEyeDownMax == 25.0f},
            {"zoi", m->inzoi},
            {"sync", m->IsInvoking("StartSync")},
            {"locale", engine::Localization::SelectedLocaleChanged().size() == localeHandlersBefore + 1},
            {"panel", !panel->activeSelf()},
        };
        std::string s;
        for (const auto& st : steps)
            if (st.done) s += std::string(s.empty() ? "" : " ") + st.name;
        return s;
    };

    engine::LogCapture log;
    // One frame is enough for the whole start sequence. The delayed StartSync call is still
    // pending afterwards, which is why "sync" remains in the final snapshot.
    world.Step(1.0 / 30.0);

    // Effects that are new in an entry happened between the previous recorded step and this one.
    // For example, "mirror" and "eyes" first appear at SetZOI, so mirroring and the eye limits
    // were applied after SetMirrored was entered and before SetZOI was.
    const std::vector<std::string> expected = {
        "LoadSettings:table rate awake",
        "SetBackground:table rate awake loaded armed",
        "SetMirrored:table rate awake loaded armed picture bank krbMode flat",
        "SetZOI:table rate awake loaded armed picture bank krbMode flat mirror eyes",
        "RefreshLocalizedEntries:table rate awake loaded armed picture bank krbMode flat mirror eyes zoi sync",
    };
    EXPECT_EQ(m->trace, expected);
    // "locale" and "panel" appear here but not in the last trace entry, so the locale handler is
    // added and the panel hidden only after RefreshLocalizedEntries has been entered.
    EXPECT_EQ(m->effects(),
              "table rate awake loaded armed picture bank krbMode flat mirror eyes zoi sync locale panel");
    EXPECT_FALSE(m->isHorizontallyFlipped);
    // No vrmLoader is wired here, so the manager itself selects the default object as the streamed
    // model.
    EXPECT_EQ(vmc->CurrentModel.get(), streamed);
    EXPECT_EQ(log.Count(LogLevel::Error), 0u);
}

// Value 1 hides the picture, while 0 and 2 show it. Each case starts the component in the opposite
// state, so a manager that left it untouched would fail all three.
TEST_F(StartTest, BackgroundSwitchShowsOrHidesThePicture) {
    const struct {
        int background;
        bool startsEnabled;
        bool shown;
    } cases[] = {{0, false, true}, {1, true, false}, {2, false, true}};
    for (const auto& c : cases) {
        // A world per case keeps the previous case's manager and picture away from this one. It is
        // this world, not the fixture's, that has to be stepped.
        engine::World local;
        TolvaneManagerIPSettings saved;
        saved.background = c.background;
        WriteSettings(saved);
        auto* picture = GameObject::Create("picture")->AddComponent<CameraPicture>();
        picture->SetEnabled(c.startsEnabled);
        AddManager()->backgroundImage = picture;
        local.Step(1.0 / 30.0);
        EXPECT_EQ(picture->enabled(), c.shown) << "background " << c.background;
    }
}

// Only the manager: every optional step is skipped without a word; the outputs it must have are
// reported once each when the switchboard runs.
TEST_F(StartTest, WithNothingWiredSkipsOptionalStepsAndReportsRequiredOutputs) {
    TolvaneManagerIPSettings saved;
    saved.flipped = 0;
    saved.sensitivity = 2;
    WriteSettings(saved);
    engine::LogCapture log;
    TolvaneManager* m = AddManager();
    world.Step(1.0 / 30.0);
    // The first frame must stay free of errors. The four reports are expected only during the 1.5
    // seconds stepped further down.
    EXPECT_EQ(log.Count(LogLevel::Error), 0u);
    EXPECT_EQ(m->ipSettings->sensitivity, 2);
    // The flag follows the saved 0 although there is no router to pass it on to.
    EXPECT_FALSE(m->isHorizontallyFlipped);

    StepFor(1.5);
    for (const char* name : {"externalMotionSender", "ueosc", "zelmsender", "lls"}) {
        // Counts exact matches of the full message, so each output must be reported exactly once.
        // The total of four checked after the loop then rules out any other error.
        std::size_t n = 0;
        for (const auto& e : log.entries())
            if (e.level == LogLevel::Error && e.message == std::string("[TolvaneManager] ") + name + " 未在场景中连线。")
                ++n;
        EXPECT_EQ(n, 1u) << name;
    }
    EXPECT_EQ(log.Count(LogLevel::Error), 4u);
}

TEST_F(StartTest, WithoutTheStartUpSwitchTheManagerOnlyHoldsState) {
    auto* m = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    // Must be cleared before the first step, because the start sequence runs there.
    m->applySettingsAtStart = false;
    m->isHorizontallyFlipped = false;
    m->ipSettings->realHeight = 1.8f;
    StepFor(2.0);
    EXPECT_FALSE(m->isHorizontallyFlipped);
    EXPECT_EQ(m->ipSettings->realHeight, 1.8f);
    EXPECT_FALSE(PelmAnalytics::armed());
}

class FrameRateTest : public apptest::ManagerTest {};

// Only Android looks at the switch: unset or 0 gives 30, and 1 gives 60. The other platforms
// listed get 60 even when the switch is stored as 0.
TEST_F(FrameRateTest, FollowsThePlatformAndTheAndroidSwitch) {
    const struct {
        engine::RuntimePlatform platform;
        int switchValue;  // -1: preference unset
        int normal;
    } cases[] = {
        {engine::RuntimePlatform::Android, -1, 30},     {engine::RuntimePlatform::Android, 0, 30},
        {engine::RuntimePlatform::Android, 1, 60},      {engine::RuntimePlatform::LinuxPlayer, -1, 60},
        {engine::RuntimePlatform::LinuxPlayer, 0, 60},  {engine::RuntimePlatform::IPhonePlayer, 0, 60},
    };
    for (const auto& c : cases) {
        // Preferences outlive a loop pass. Without this, the unset Linux case would still see the
        // 1 written by the Android case before it.
        engine::PlayerPrefs::DeleteAll();
        if (c.switchValue >= 0) engine::PlayerPrefs::SetInt("pelm.android.fps60", c.switchValue);
        engine::Application::SetPlatform(c.platform);
        // Starts from 1 so that the 0 checked below proves ApplyFrameRate turned vertical sync
        // off.
        engine::QualitySettings::SetVSyncCount(1);
        TolvaneManager::ApplyFrameRate(TolvaneManager::NormalFrameRate());
        EXPECT_EQ(engine::Application::targetFrameRate(), c.normal) << static_cast<int>(c.platform) << " " << c.switchValue;
        EXPECT_EQ(engine::QualitySettings::vSyncCount(), 0);
    }
}

TEST_F(FrameRateTest, AndroidSwitchAppliesAtOnceAndIsSavedForTheNextStart) {
    engine::Application::SetPlatform(engine::RuntimePlatform::Android);
    TolvaneManager* m = AddManager();
    world.Step(1.0 / 30.0);
    EXPECT_EQ(engine::Application::targetFrameRate(), 30);

    // No frame is stepped between the setter and the check, so the new rate has to be applied
    // inside the call and not on a later update.
    m->SetAndroidHighFrameRate(true);
    EXPECT_EQ(engine::Application::targetFrameRate(), 60);
    engine::PlayerPrefs::ResetForTests();  // the next start reads the saved file
    EXPECT_EQ(engine::PlayerPrefs::GetInt("pelm.android.fps60", -1), 1);
    EXPECT_TRUE(TolvaneManager::AndroidHighFrameRate());

    m->SetAndroidHighFrameRate(false);
    EXPECT_EQ(engine::Application::targetFrameRate(), 30);
    engine::PlayerPrefs::ResetForTests();
    // The fallback of -1 tells a saved 0 from a missing key, so switching off must write the value
    // and not merely leave it out.
    EXPECT_EQ(engine::PlayerPrefs::GetInt("pelm.android.fps60", -1), 0);
}

class SceneStateTest : public apptest::ManagerTest {};

// The loaded avatar decides what is streamed, not the ZOI flag: both flag values give the same
// result for a given vrm value.
TEST_F(SceneStateTest, ZoiModeStreamsTheDefaultObjectOrLeavesTheModelToTheLoader) {
    const struct {
        bool vrm;
        bool zoi;
        bool streamsDefault;
    } cases[] = {{false, false, true}, {false, true, true}, {true, false, false}, {true, true, false}};
    for (const auto& c : cases) {
        engine::World local;
        // The world is never stepped here, so the manager's start does not run and SetZOI is seen
        // on its own.
        auto* m = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
        auto* loader = GameObject::Create("loader")->AddComponent<RecordingLoader>();
        loader->vrm = c.vrm;
        GameObject* vmcObject = GameObject::Create("VMC");
        auto* vmc = vmcObject->AddComponent<ExternalSender>();
        GameObject* other = GameObject::Create("other");
        // A marker model. With a user avatar loaded it must still be in place afterwards, because
        // the manager hands the choice to ApplyExternalSenderModel, which the recording loader
        // only counts.
        vmc->CurrentModel = other;
        m->externalMotionSender = vmc;
        m->noninZOIRobot = GameObject::Create("robot");
        m->vrmLoader = loader;
        m->SetZOI(c.zoi);
        EXPECT_EQ(m->inzoi, c.zoi);
        // Finger offsets are synchronised once per call, with or without a user avatar.
        EXPECT_EQ(loader->fingerSyncs, 1);
        EXPECT_EQ(vmc->CurrentModel.get(), c.streamsDefault ? m->noninZOIRobot.get() : other) << c.vrm << c.zoi;
        EXPECT_EQ(loader->externalModels, c.vrm ? 1 : 0);
    }
}

TEST_F(SceneStateTest, ModelVisibilityHidesEveryDefaultRendererWhileAUserAvatarIsShown) {
    auto prefab = engine::AvatarPrefab::Default();
    ASSERT_NE(prefab, nullptr);
    for (bool vrm : {true, false}) {
        engine::World local;
        auto* m = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
        GameObject* robot = prefab->Instantiate("robot");
        // An inactive child that the manager must still reach. A renderer skipped for being
        // inactive would have the wrong state once the part is switched on.
        GameObject* hidden = GameObject::Create("hiddenPart", robot->transform());
        auto* hiddenRenderer = hidden->AddComponent<engine::MeshRenderer>();
        hiddenRenderer->SetEnabled(vrm);  // starts in the wrong state
        hidden->SetActive(false);
        auto* loader = GameObject::Create("loader")->AddComponent<RecordingLoader>();
        loader->vrm = vrm;
        m->robot = robot;
        m->vrmLoader = loader;
        m->RefreshModelVisibility();
        std::vector<engine::Renderer*> renderers;
        // The true argument includes inactive children, so hiddenPart is among the renderers
        // checked.
        robot->GetComponentsInChildren<engine::Renderer>(renderers, true);
        // Guards the loop below: there must be at least one renderer besides the added one, or the
        // check would say nothing about the prefab's own.
        ASSERT_GT(renderers.size(), 1u);
        for (engine::Renderer* r : renderers) EXPECT_EQ(r->enabled(), !vrm) << "vrm " << vrm;
        // For the default model this shows only that the loader was never asked to switch its
        // renderers on.
        EXPECT_EQ(loader->vrmRenderersOn, vrm ? 1 : 0);
    }
}

TEST_F(SceneStateTest, MirroringReachesTheRouter) {
    auto* m = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    m->SetMirrored(false);  // no router yet: only the flag
    EXPECT_FALSE(m->isHorizontallyFlipped);
    GameObject* routerObject = GameObject::Create("router");
    auto* router = routerObject->AddComponent<Tolvane::MediaPipeInputSourceController>();
    router->MirrorInput = true;
    // The router was created after the first call, so a failed lookup must not be remembered; this
    // second call has to find it.
    m->SetMirrored(false);
    EXPECT_FALSE(router->MirrorInput);
    m->SetMirrored(true);
    EXPECT_TRUE(router->MirrorInput);
    EXPECT_TRUE(m->isHorizontallyFlipped);
}

// The stored value is compared with exactly 1, so 2 and -1 count as off where a plain truth test
// would accept them.
TEST_F(SceneStateTest, FullBodyNeedsARecordWithFullBodyExactlyOne) {
    auto* m = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    EXPECT_TRUE(TolvaneManager::FullBodyAvailable());
    // ipSettings is an optional. FullBody must check for an empty one before reading it and then
    // answer false.
    m->ipSettings.reset();
    EXPECT_FALSE(m->FullBody());
    const struct {
        int fullbody;
        bool on;
    } cases[] = {{0, false}, {1, true}, {2, false}, {-1, false}};
    for (const auto& c : cases) {
        // Replaces the record with a default one, so nothing but fullbody differs between the
        // cases.
        m->ipSettings.emplace();
        m->ipSettings->fullbody = c.fullbody;
        EXPECT_EQ(m->FullBody(), c.on) << c.fullbody;
    }
}

TEST_F(SceneStateTest, FiltersFindsAndCachesTheFirstBank) {
    auto* m = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    // A miss gives null and must not be cached as a final answer, since the bank added next has to
    // be found by the same manager.
    EXPECT_EQ(m->Filters(), nullptr);
    auto* first = GameObject::Create("a")->AddComponent<Tolvane::FilterManager>();
    GameObject::Create("b")->AddComponent<Tolvane::FilterManager>();
    EXPECT_EQ(m->Filters(), first);
    // The result is kept in filterManager, so later calls need not search the scene again.
    EXPECT_EQ(m->filterManager.get(), first);
}

TEST_F(SceneStateTest, TheBlenderFindsTheManagersRobotWhileAManagerLives) {
    // Created first and equally eligible, so FindPrimary can return the other blender only by
    // asking the manager for its robot.
    GameObject* decoy = GameObject::Create("decoy");
    decoy->AddComponent<MoCapAnimBlender4>();
    GameObject* robot = GameObject::Create("robot");
    auto* blender = robot->AddComponent<MoCapAnimBlender4>();
    auto* m = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    m->robot = robot;
    EXPECT_EQ(MoCapAnimBlender4::FindPrimary(), blender);
    engine::Object::Destroy(m->gameObject());
    // The lookup must be cleared as the manager is destroyed, with no frame in between; otherwise
    // it would lead to a manager that is gone. FindPrimary then falls back to the decoy, although
    // the robot still exists.
    EXPECT_EQ(MoCapAnimBlender4::ManagerRobotLookup, nullptr);
    EXPECT_EQ(MoCapAnimBlender4::FindPrimary(), decoy->GetComponent<MoCapAnimBlender4>());
}

TEST_F(SceneStateTest, LocaleChangesRebindTheEntriesUntilTheManagerGoes) {
    TolvaneManager* m = AddManager();
    // The first frame runs the start, which loads the table and adds the locale handler.
    world.Step(1.0 / 30.0);
    ASSERT_NE(m->stringTable, nullptr);
    ASSERT_NE(m->entryAborted, nullptr);
    const std::optional<std::string> before = m->CalibrationDoneText();
    ASSERT_TRUE(before.has_value());
    // Picks a locale that differs from the current one, whichever the test began with, so the
    // change is real and the text has to differ.
    engine::Localization::SetSelectedLocale(engine::Localization::SelectedLocale() == "zh-Hans" ? "en" : "zh-Hans");
    ASSERT_NE(m->stringTable, nullptr);
    EXPECT_EQ(m->stringTable->localeCode, engine::Localization::SelectedLocale());
    EXPECT_NE(m->CalibrationDoneText(), before);
    const std::size_t handlers = engine::Localization::SelectedLocaleChanged().size();
    // Destroying the manager must remove exactly its own handler. One left behind would call into
    // a destroyed object at the next locale change.
    engine::Object::Destroy(m->gameObject());
    EXPECT_EQ(engine::Localization::SelectedLocaleChanged().size(), handlers - 1);
}

class ActionsTest : public apptest::ManagerTest {};

TEST_F(ActionsTest, ToggleVrmAvatarNeedsALoader) {
    auto* m = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    {
        // The capture ends with this block, so the single-entry check covers the call without a
        // loader and nothing from the later one.
        engine::LogCapture log;
        m->ToggleVrmAvatar();
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].level, LogLevel::Error);
        EXPECT_EQ(log.entries()[0].message, "[TolvaneManager] vrmLoader 未在场景中连线。");
        // The log entry carries the manager as its context, which ties the message to the
        // component with the missing reference.
        EXPECT_EQ(log.entries()[0].context, m);
    }
    auto* loader = GameObject::Create("loader")->AddComponent<RecordingLoader>();
    m->vrmLoader = loader;
    m->ToggleVrmAvatar();
    EXPECT_EQ(loader->toggles, 1);
}

TEST_F(ActionsTest, HelpOpensOnlyWebAddresses) {
    const struct {
        const char* url;  // null: no "helpurl" entry
        bool opened;
    } cases[] = {
        {"https://example.com/help", true}, {"HTTP://example.com/help?a=1", true},
        {"file:///etc/passwd", false},      {"javascript:alert(1)", false},
        {"https://", false},                {"https://example.com/a b", false},
        {"https://x\n--arg", false},        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        // Empties the list of opened addresses; without it, an address from an earlier case would
        // still be there for the comparison.
        engine::Application::ResetApplicationForTests();
        auto* m = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
        engine::StringTable table;
        table.name = "New Table";
        // A null url leaves the entry out, while "" adds an entry with an empty value. The two
        // take different paths but must end the same way: nothing opened and one error.
        if (c.url != nullptr) table.entries.push_back({"helpurl", c.url});
        m->stringTable = &table;
        engine::LogCapture log;
        m->GoToHelp();
        // The address must be passed on unchanged, so the upper-case "HTTP" is expected back
        // exactly as written.
        const std::vector<std::string> expected = c.opened ? std::vector<std::string>{c.url} : std::vector<std::string>{};
        EXPECT_EQ(engine::Application::openedUrls(), expected) << (c.url ? c.url : "(none)");
        EXPECT_EQ(log.Count(LogLevel::Error), c.opened ? 0u : 1u) << (c.url ? c.url : "(none)");
        // The manager points at this pass's local table, so it is destroyed before the table goes
        // out of scope.
        engine::Object::Destroy(m->gameObject());
    }
}

TEST_F(ActionsTest, LogoutSavesPreferencesLogsAndQuits) {
    auto* m = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    engine::PlayerPrefs::SetInt("marker", 7);
    engine::LogCapture log;
    m->Logout();
    EXPECT_TRUE(engine::Application::quitRequested());
    EXPECT_TRUE(log.Contains(LogLevel::Info, "Quit"));
    // Drops the values held in memory, so the 7 read next can come only from what Logout saved.
    engine::PlayerPrefs::ResetForTests();
    EXPECT_EQ(engine::PlayerPrefs::GetInt("marker", 0), 7);
}

}  // namespace
