// The avatar loader's life in the main scene: the start-up restore of the stored avatar, the default
// restore, destroying it, the finger offsets and the checks before a load.
#include <gtest/gtest.h>

#include <algorithm>

#include "avatar/finger_pose_offsets.hpp"
#include "face/face_cap_controller.hpp"
#include "filters/filter_manager.hpp"
#include "filters/visibility_manager.hpp"
#include "halfbody/avatar_body2.hpp"
#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "halfbody/mo_cap_anim_blender4.hpp"
#include "halfbody/spine_combiner.hpp"
#include "output/external_sender.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/render/camera.hpp"
#include "vrm_loader_scene_fixture.hpp"

namespace loadertest {
namespace {

using engine::GameObject;
using engine::Vector3;

// The tests compare the main camera with this for exact equality once the default avatar is back,
// and ask for a clear distance from it while a VRM is framed.
const Vector3 kSceneCamera(0.0f, 1.35f, 2.4f);

// A stored avatar: the bytes as last_avatar.vrm and, when given, its name.
auto Stored(Bytes bytes, std::optional<std::string> name) {
    // Bytes and name are moved into the lambda because it runs after Stored has returned, from the
    // LoaderScene constructor. That constructor sets the data folder and resets the preferences
    // first, so what is written here survives until the loader starts.
    return [bytes = std::move(bytes), name = std::move(name)](const std::filesystem::path& folder) {
        WriteFile(folder / "last_avatar.vrm", bytes);
        // Without a name the key stays absent rather than empty, which is the case where the
        // loader has to fall back to a name of its own.
        if (name) {
            engine::PlayerPrefs::SetString("lastAvatarName", *name);
            engine::PlayerPrefs::Save();
        }
    };
}

// Returns a copy, so a test may cut or compare it freely. The name has to match a generated
// fixture's file name exactly, since the result is dereferenced directly.
Bytes FixtureBytes(const char* name) { return *FixtureFile(name).Data; }

// The legacy UI hooks for one test.
class LegacyUiOverride {
public:
    // LegacyUi is static and shared by every loader, so the old hooks are saved in the initialiser
    // list before the body replaces them, and the destructor puts them back for the tests that
    // follow.
    explicit LegacyUiOverride(Loader::LegacyUiHooks hooks) : previous_(Loader::LegacyUi) { Loader::LegacyUi = hooks; }
    ~LegacyUiOverride() { Loader::LegacyUi = previous_; }

private:
    Loader::LegacyUiHooks previous_;
};

// The scene is built in frame 1 and the loader's Start runs in it; its routine waits one frame, then
// tries once a frame.
constexpr int kLoaderStartFrame = 1;

// With neither a file nor a name stored, the start routine must end silently. The ten further
// frames would catch a load that began late.
TEST(VrmLoaderLifecycle, FirstStartRestoresNothing) {
    LoaderScene s;
    ASSERT_TRUE(s.Load());
    ASSERT_TRUE(s.Settle());
    s.Step(10);
    EXPECT_TRUE(s.phases.empty());
    EXPECT_FALSE(s.loader->HasLoadedVrm());
    EXPECT_EQ(s.loader->StatusText(), "");
}

TEST(VrmLoaderLifecycle, AStoredAvatarComesBackAfterTheUiSearch) {
    // The counter and foundAt below are static so that the hook lambda can reach them without a
    // capture.
    static int tries = 0;
    struct Case {
        const char* what;
        int uiFoundAtTry;  // 0-based try of the UI search that finds a root; -1: none
        // Try n runs in frame 2 + n, and loading begins in the frame of the successful try: try 7
        // gives frame 9, which is 1 + 8. With no UI, the 120 tries fill frames 2 to 121 and
        // loading follows in frame 122, which is 1 + 121.
        int loadingFrame;
    } cases[] = {
        {"no legacy UI: after 120 tries", -1, kLoaderStartFrame + 121},
        {"a legacy UI at the first try", 0, kLoaderStartFrame + 1},
        {"a legacy UI at try 7", 7, kLoaderStartFrame + 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tries = 0;
        static int foundAt;
        // Assigned apart from the declaration because a static's initialiser would run for the
        // first case only, leaving its -1 in force for the others.
        foundAt = c.uiFoundAtTry;
        // For -1 the first operand is false, so the hook reports no UI on each call and tries
        // stays at 0. The override is declared before the scene, so it is in place when the loader
        // starts and is undone after the scene is gone.
        LegacyUiOverride ui({.tryBuild = [](Loader&) { return foundAt >= 0 && tries++ == foundAt; }});
        LoaderScene s(Stored(FixtureBytes("full_vrm1.vrm"), "Mine.vrm"));
        ASSERT_TRUE(s.Load());
        ASSERT_TRUE(s.StepUntil([&] { return s.phases.size() >= 2; }));
        ASSERT_EQ(PhasesOf(s.phases), (std::vector<Phase>{Phase::Loading, Phase::Succeeded}));
        // Only the frame of the Loading phase is fixed. The import runs on a worker thread, so the
        // frame in which it succeeds varies from run to run.
        EXPECT_EQ(s.phases[0].frame, c.loadingFrame);
        EXPECT_EQ(s.phases[0].detail, std::optional<std::string>("Mine.vrm"));
        EXPECT_EQ(s.phases[1].detail, std::optional<std::string>("Mine.vrm"));
        EXPECT_EQ(s.loader->StatusText(), "Loaded Mine.vrm");
        // The status line shows the stored name as it is, while the object name drops the
        // extension: "Mine.vrm" becomes "Mine".
        EXPECT_EQ(s.shownVrm()->name(), "Loaded VRM - Mine - Display");
        // A successful restore keeps the file, so the avatar can come back at the next start too.
        EXPECT_TRUE(std::filesystem::exists(s.lastAvatarPath()));
    }
}

// A stored file that cannot be loaded is deleted together with its name; otherwise the same
// failure would come back at every start.
TEST(VrmLoaderLifecycle, AStoredFileThatFailsIsForgotten) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::optional<std::string> name;
        std::string loadingName;
        std::string message;
    };
    const Bytes whole = FixtureBytes("rigid_vrm1.vrm");
    // Ten bytes of a real file and twelve zero bytes both count as too short, whatever they
    // contain. The 64 bytes of 'x' are long enough to get past that check and fail on the format
    // instead. The case without a name expects the fallback "Avatar.vrm".
    const Case cases[] = {
        {"cut short", Bytes(whole.begin(), whole.begin() + 10), "Mine.vrm",
         "Mine.vrm", "The VRM file is empty or truncated."},
        {"cut short, no name stored", Bytes(12, 0), std::nullopt, "Avatar.vrm", "The VRM file is empty or truncated."},
        {"not a GLB", Bytes(64, 'x'), "Mine.vrm", "Mine.vrm", "The selected file is not a binary glTF 2.0 file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoaderScene s(Stored(c.bytes, c.name));
        ASSERT_TRUE(s.Load());
        ASSERT_TRUE(s.StepUntil([&] { return s.phases.size() >= 2; }));
        ASSERT_EQ(PhasesOf(s.phases), (std::vector<Phase>{Phase::Loading, Phase::Failed}));
        EXPECT_EQ(s.phases[0].detail, std::optional<std::string>(c.loadingName));
        EXPECT_EQ(s.phases[1].detail, std::optional<std::string>(c.message));
        // The status line says why, rather than staying at "Loading ...".
        EXPECT_EQ(s.loader->StatusText(), "Load failed: " + c.message);
        EXPECT_TRUE(s.loader->StatusIsError());
        // The failure has to release the busy state, or later picks and loads would be refused.
        EXPECT_FALSE(s.loader->IsBusy());
        EXPECT_FALSE(std::filesystem::exists(s.lastAvatarPath()));
        EXPECT_FALSE(engine::PlayerPrefs::HasKey("lastAvatarName"));
    }
}

// A restore that is skipped because another operation runs differs from one that fails: the stored
// file and name must both stay for the next start.
TEST(VrmLoaderLifecycle, ABusyStartUpRestoreKeepsTheStoredAvatar) {
    const Bytes stored = FixtureBytes("full_vrm1.vrm");
    LoaderScene s(Stored(stored, "Mine.vrm"));
    ASSERT_TRUE(s.Load());
    // A pick started during the UI search is still open when the routine ends.
    s.Step(20);
    s.picker->Push(ui::ScriptedFilePicker::Nothing(200));
    s.loader->ToggleVrmAvatar();
    ASSERT_TRUE(s.StepUntil([&] { return s.loader->StartRoutineDone(); }));
    // Two frames past the end of the routine, a restore started in spite of the open picker would
    // have shown up as a Loading phase.
    s.Step(2);
    EXPECT_EQ(PhasesOf(s.phases), (std::vector<Phase>{Phase::PickerOpening}));
    ASSERT_TRUE(s.StepUntil([&] { return !s.loader->IsBusy(); }));
    // Closing the picker must not set off the skipped restore afterwards, so the cancelled pick is
    // the last event.
    EXPECT_EQ(PhasesOf(s.phases), (std::vector<Phase>{Phase::PickerOpening, Phase::Cancelled}));
    EXPECT_EQ(ReadFile(s.lastAvatarPath()), stored);
    EXPECT_EQ(engine::PlayerPrefs::GetString("lastAvatarName"), "Mine.vrm");
}

TEST(VrmLoaderLifecycle, RestoringTheDefaultAvatar) {
    LoaderScene s;
    ASSERT_TRUE(s.Load());
    ASSERT_TRUE(s.Settle());
    // With none shown: nothing to do, never busy.
    s.loader->RestoreDefaultAvatar();
    // The call is answered at once, without a frame being stepped and without a ResetDone phase.
    EXPECT_EQ(s.loader->StatusText(), "Default avatar active");
    EXPECT_FALSE(s.loader->IsBusy());
    EXPECT_TRUE(s.phases.empty());

    ASSERT_TRUE(s.Pick(FixtureFile("full_vrm1.vrm")));
    // Held as a Ref rather than a raw pointer, because alive() is asked again after the restore
    // has destroyed the object.
    const engine::Ref<GameObject> vrm(s.shownVrm());
    ASSERT_TRUE(vrm.alive());
    // Makes sure that loading moved the camera; without this, the comparison with kSceneCamera at
    // the end would pass even if the restore never touched it.
    ASSERT_NE(engine::Camera::main()->transform()->position(), kSceneCamera);
    s.phases.clear();

    // The same button opens the picker when no VRM is shown and restores the default when one is.
    s.loader->ToggleVrmAvatar();
    EXPECT_EQ(s.loader->StatusText(), "Restoring default avatar...");
    EXPECT_TRUE(s.loader->IsBusy());
    ASSERT_TRUE(s.StepUntil([&] { return !s.loader->IsBusy(); }));
    s.Step();
    EXPECT_EQ(s.loader->StatusText(), "Default avatar restored");
    EXPECT_FALSE(s.loader->StatusIsError());
    EXPECT_EQ(PhasesOf(s.phases), (std::vector<Phase>{Phase::ResetDone}));
    EXPECT_EQ(s.phases[0].detail, std::nullopt);
    EXPECT_FALSE(s.loader->HasLoadedVrm());
    EXPECT_FALSE(vrm.alive());
    EXPECT_TRUE(AllRenderers(s.robot(), true));
    EXPECT_EQ(engine::Camera::main()->transform()->position(), kSceneCamera);
    // The motion sender and the face mapper were following the VRM. Both must point at the default
    // robot again, since their old target is destroyed.
    EXPECT_EQ(s.manager()->externalMotionSender->CurrentModel.get(), s.robot());
    EXPECT_EQ(s.robot()->GetComponent<FaceCapController>()->BindingRoot(), s.robot()->transform());
    // Going back to the default also forgets the stored avatar, so the next start does not bring
    // it back.
    EXPECT_FALSE(std::filesystem::exists(s.lastAvatarPath()));
    EXPECT_FALSE(engine::PlayerPrefs::HasKey("lastAvatarName"));
}

// Fails the visibility refresh of a default restore (the only call made with no VRM shown).
class FailingRestoreLoader : public Loader {
public:
    void ReapplyModelVisibility() override {
        // Throwing only while no VRM is loaded lets the pick before it succeed, and lets the
        // roll-back, which shows the VRM again, use the real refresh.
        if (!HasLoadedVrm()) throw std::runtime_error("boom");
        Loader::ReapplyModelVisibility();
    }
};

TEST(VrmLoaderLifecycle, AFailedDefaultRestoreShowsTheVrmAsBefore) {
    LoaderScene s;
    ASSERT_TRUE(s.Load());
    // Has to come after Load, which finds the loader to replace, and before the first step, so
    // that the replacement runs its own start routine. Settle then waits for that one.
    s.ReplaceLoader<FailingRestoreLoader>();
    ASSERT_TRUE(s.Settle());
    ASSERT_TRUE(s.Pick(FixtureFile("full_vrm1.vrm")));
    GameObject* vrm = s.shownVrm();
    const Bytes stored = ReadFile(s.lastAvatarPath());
    const Vector3 framed = engine::Camera::main()->transform()->position();
    // Drops the events of the pick, so that the check for an empty list below speaks of the
    // restore alone.
    s.phases.clear();

    engine::LogCapture log;
    s.loader->ToggleVrmAvatar();
    ASSERT_TRUE(s.StepUntil([&] { return !s.loader->IsBusy(); }));
    s.Step();
    EXPECT_EQ(s.loader->StatusText(), "Restore failed: boom");
    EXPECT_TRUE(s.loader->StatusIsError());
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[NativeHolistic] Could not restore the default avatar: boom"));
    // A failed restore is reported through the status line and the log; it raises neither
    // ResetDone nor Failed.
    EXPECT_TRUE(s.phases.empty());
    // Shown as before: the VRM with its consumers, the default hidden but still animated, still stored.
    EXPECT_EQ(s.shownVrm(), vrm);
    EXPECT_TRUE(AllRenderers(vrm, true));
    EXPECT_TRUE(AllRenderers(s.robot(), false));
    for (const char* rig : {"robotER", "robotAnim", "robot"})
        EXPECT_TRUE(GameObject::Find(rig)->GetComponent<engine::Animator>()->enabled()) << rig;
    EXPECT_EQ(s.robot()->GetComponent<FaceCapController>()->BindingRoot(), vrm->transform());
    EXPECT_EQ(s.manager()->externalMotionSender->CurrentModel.get(), vrm);
    // Framed again for the VRM (as it stands now, so within the few millimetres its pose moved).
    const Vector3 camera = engine::Camera::main()->transform()->position();
    // The two limits cannot both hold for a camera left at the default position: it must be within
    // 0.01 of the earlier framing and more than 0.05 away from kSceneCamera.
    EXPECT_LT(Vector3::Distance(camera, framed), 0.01f);
    EXPECT_GT(Vector3::Distance(camera, kSceneCamera), 0.05f);
    EXPECT_EQ(ReadFile(s.lastAvatarPath()), stored);
    EXPECT_EQ(engine::PlayerPrefs::GetString("lastAvatarName"), "full_vrm1.vrm");
}

TEST(VrmLoaderLifecycle, DestroyWithAVrmShown) {
    for (bool quitting : {false, true}) {
        SCOPED_TRACE(quitting ? "quitting" : "not quitting");
        LoaderScene s;
        ASSERT_TRUE(s.Load());
        ASSERT_TRUE(s.Settle());
        // The face mapper sits on the default robot, so it outlives both the loader and the VRM
        // and can be examined after they are destroyed.
        auto* face = s.robot()->GetComponent<FaceCapController>();
        const int defaultTargets = face->BoundTargetCount();
        // A baseline of zero would make the later checks empty: the count could not drop to 0 when
        // quitting, nor visibly come back otherwise.
        ASSERT_GT(defaultTargets, 0);
        ASSERT_TRUE(s.Pick(FixtureFile("full_vrm1.vrm")));
        const engine::Ref<GameObject> vrm(s.shownVrm());
        // The quit notice must reach the loader before it is destroyed, because it decides whether
        // the clean-up hands the consumers back to the default rig.
        if (quitting) s.loader->OnApplicationQuit();
        engine::Object::Destroy(s.loader);
        s.Step();
        EXPECT_FALSE(vrm.alive());
        if (quitting) {
            // No hand-back: the face mapper lets go of everything.
            EXPECT_EQ(face->BoundTargetCount(), 0);
        } else {
            // Handed back to the default rig: face mapper, VMC model and renderers.
            EXPECT_EQ(face->BindingRoot(), s.robot()->transform());
            EXPECT_EQ(face->BoundTargetCount(), defaultTargets);
            EXPECT_EQ(s.manager()->externalMotionSender->CurrentModel.get(), s.robot());
            EXPECT_TRUE(AllRenderers(s.robot(), true));
        }
    }
}

// Counts the offset components on one object, or in the whole world when given nullptr. Comparing
// both counts shows that the single component is on the shown avatar and none was left on another.
int CountOffsets(GameObject* on) {
    std::vector<FingerPoseOffsets*> all;
    engine::Object::FindObjectsOfType(all, true);
    return static_cast<int>(std::count_if(all.begin(), all.end(), [on](auto* f) { return on == nullptr || f->gameObject() == on; }));
}

TEST(VrmLoaderLifecycle, FingerOffsetsSitOnTheShownAvatarInInzoiModeOnly) {
    LoaderScene s;
    ASSERT_TRUE(s.Load());
    ASSERT_TRUE(s.Settle());
    TolvaneManager* manager = s.manager();
    for (bool vrmShown : {false, true}) {
        if (vrmShown) {
            ASSERT_TRUE(s.Pick(FixtureFile("full_vrm1.vrm")));
        }
        GameObject* shown = vrmShown ? s.shownVrm() : s.robot();
        // On comes before off, so each avatar is seen both gaining the component and losing it.
        for (bool inzoi : {true, false}) {
            SCOPED_TRACE(std::string(vrmShown ? "VRM" : "default") + (inzoi ? ", inZOI" : ""));
            manager->SetZOI(inzoi);
            s.Step();
            EXPECT_EQ(CountOffsets(nullptr), inzoi ? 1 : 0);
            EXPECT_EQ(CountOffsets(shown), inzoi ? 1 : 0);
        }
        // Leaves the mode on while the avatar changes, so the pick in the second round, and the
        // return to the default after the loop, must move the offsets without another SetZOI call.
        manager->SetZOI(true);  // carried over to the next avatar shown
        s.Step();
    }
    // Back to the default avatar: the offsets move with it.
    s.loader->ToggleVrmAvatar();
    ASSERT_TRUE(s.StepUntil([&] { return !s.loader->IsBusy(); }));
    s.Step();
    EXPECT_EQ(CountOffsets(nullptr), 1);
    EXPECT_EQ(CountOffsets(s.robot()), 1);
}

TEST(VrmLoaderLifecycle, ALoadNeedsTheDefaultRigAndItsDrivers) {
    struct Case {
        const char* what;
        std::function<void(Loader&)> spoil;
        std::string message;
    } cases[] = {
        {"spine solver and visibility source missing: the driver first",
         [](Loader&) {
             // Both parts are removed here, and the expected message names the driver, which pins
             // the order of the checks. The next case removes the visibility source alone to reach
             // its own message.
             std::vector<SpineCombiner*> spines;
             engine::Object::FindObjectsOfType(spines, true);
             for (auto* c : spines) engine::Object::Destroy(c);
             std::vector<Tolvane::VisibilityManager*> sources;
             engine::Object::FindObjectsOfType(sources, true);
             for (auto* v : sources) engine::Object::Destroy(v);
         },
         "A required Pelm avatar driver is missing."},
        {"visibility source missing",
         [](Loader&) {
             std::vector<Tolvane::VisibilityManager*> sources;
             engine::Object::FindObjectsOfType(sources, true);
             for (auto* v : sources) engine::Object::Destroy(v);
         },
         "robotKRB VisibilityManager was not found."},
        {"idle controller missing",
         [](Loader& l) {
             // Clears the loader's own field as well as the controller on robotAnim's animator, so
             // that neither can supply one.
             l.idleController = nullptr;
             GameObject::Find("robotAnim")->GetComponent<engine::Animator>()->SetRuntimeAnimatorController(nullptr);
         },
         "The idle animation controller was not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoaderScene s;
        ASSERT_TRUE(s.Load());
        ASSERT_TRUE(s.Settle());
        // Given no spoil function, this merely counts the imports. Zero calls at the end proves
        // that the rig is checked before any bytes are parsed.
        ImporterOverride importer;
        // Spoiled after Settle, when the default rig has already been captured, so it is the check
        // made at load time that fails.
        c.spoil(*s.loader);
        auto task = s.loader->LoadBytesAsync(FixtureFile("full_vrm1.vrm").Data, "full_vrm1.vrm");
        ASSERT_TRUE(s.StepUntil([&] { return task.IsCompleted(); }));
        // Because the task is known to have faulted, Result() must throw, and the try block needs
        // no failure line of its own.
        ASSERT_TRUE(task.IsFaulted());
        try {
            task.Result();
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(importer.calls(), 0);
        EXPECT_FALSE(s.loader->IsBusy());
    }
    // Before the default rig is captured.
    engine::World world;
    // A loader in a bare world, with no frame stepped and no rig to capture. The refusal must
    // already be in the returned task.
    auto* loader = GameObject::Create("loader")->AddComponent<Loader>();
    auto task = loader->LoadBytesAsync(FixtureFile("full_vrm1.vrm").Data, "a.vrm");
    ASSERT_TRUE(task.IsCompleted());
    try {
        task.Result();
        // IsCompleted is also true for a load that worked, so reaching this line has to count as a
        // failure.
        ADD_FAILURE() << "loaded";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "The default Pelm three-model rig was not captured.");
    }
    // While busy a second load is refused at once.
    LoaderScene s;
    ASSERT_TRUE(s.Load());
    ASSERT_TRUE(s.Settle());
    auto first = s.loader->LoadBytesAsync(FixtureFile("full_vrm1.vrm").Data, "a.vrm");
    // No frame passes between the two calls, so the first must have marked the loader busy before
    // it returned.
    auto second = s.loader->LoadBytesAsync(FixtureFile("full_vrm1.vrm").Data, "b.vrm");
    ASSERT_TRUE(second.IsCompleted());
    try {
        second.Result();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "A VRM operation is already running.");
    }
    // Refusing the second load must not clear the busy state that belongs to the first, which then
    // runs to its normal end.
    EXPECT_TRUE(s.loader->IsBusy());
    ASSERT_TRUE(s.StepUntil([&] { return first.IsCompleted(); }));
    EXPECT_TRUE(first.IsCompletedSuccessfully());
}

}  // namespace
}  // namespace loadertest

namespace loadertest {
namespace {

TEST(VrmLoaderLifecycle, AFailedStoreKeepsThePreviousStoredAvatar) {
    LoaderScene s;
    ASSERT_TRUE(s.Load());
    ASSERT_TRUE(s.Settle());
    // A different fixture from the one picked below, so comparing the bytes tells which avatar is
    // stored. It is written after Settle, too late for the start-up restore to load it.
    const Bytes old = FixtureBytes("rigid_vrm1.vrm");
    WriteFile(s.lastAvatarPath(), old);
    engine::PlayerPrefs::SetString("lastAvatarName", "Old.vrm");
    // The temporary copy cannot be written: a folder stands in its place.
    std::filesystem::create_directories(s.data.path / "last_avatar.vrm.tmp");
    engine::LogCapture log;
    ASSERT_TRUE(s.Pick(FixtureFile("full_vrm1.vrm")));
    // Failing to store the avatar is logged but does not fail the load: the picked VRM is still
    // shown.
    EXPECT_EQ(PhasesOf(s.phases).back(), Phase::Succeeded);
    EXPECT_TRUE(s.loader->HasLoadedVrm());
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[VrmAvatarLoader] Could not store the avatar for the next start"));
    // File and name are kept as a pair. Had the new name been saved although its file was not, the
    // next start would show the old avatar under the wrong name.
    EXPECT_EQ(ReadFile(s.lastAvatarPath()), old);
    EXPECT_EQ(engine::PlayerPrefs::GetString("lastAvatarName"), "Old.vrm");
}

// The default rigs found by their object names while the blender is not bound yet; without the legacy
// rig the blender lacks its hand sources and refuses, so nothing is captured.
TEST(VrmLoaderLookups, TheDefaultRigsByNameWhenTheBlenderIsUnbound) {
    struct Case {
        const char* what;
        // Whether each rig carries the object name that the loader looks for. The rig and its
        // components are built either way; a false just gives it another name, such as "tracked"
        // for "robotER".
        bool tracked, idle, legacy;
        bool captured;
    } cases[] = {
        {"all three named", true, true, true, true},
        {"no \"robotER\"", false, true, true, false},
        {"no \"robotAnim\"", true, false, true, false},
        {"no \"robotKRB\"", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine::World world;
        auto prefab = engine::AvatarPrefab::Default();
        GameObject* tracked = prefab->Instantiate(c.tracked ? "robotER" : "tracked");
        auto* solver = tracked->AddComponent<AvatarBody2>();
        solver->Model = engine::Ref<GameObject>(tracked);
        GameObject* idle = prefab->Instantiate(c.idle ? "robotAnim" : "idle");
        idle->GetComponent<engine::Animator>()->SetRuntimeAnimatorController(prefab->controller());
        GameObject* legacy = prefab->Instantiate(c.legacy ? "robotKRB" : "legacy");
        legacy->AddComponent<Tolvane::FilterManager>();
        legacy->AddComponent<Tolvane::AvatarHandLeft>();
        legacy->AddComponent<Tolvane::AvatarHandRight>();
        legacy->AddComponent<Tolvane::VisibilityManager>();
        GameObject* model = GameObject::Create("model");
        GameObject* robot = prefab->Instantiate("robot", model->transform());
        auto* blender = robot->AddComponent<MoCapAnimBlender4>();
        robot->AddComponent<FaceCapController>();
        auto* manager = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
        manager->applySettingsAtStart = false;
        manager->model = engine::Ref<GameObject>(model);
        manager->robot = engine::Ref<GameObject>(robot);
        auto* loader = GameObject::Create("VrmAvatarLoader")->AddComponent<Loader>();
        // A bound blender could supply the rigs itself, so the lookup by name would go untested.
        ASSERT_FALSE(blender->IsBound());
        // Called directly, with no frame stepped, so the result comes from this one call and not
        // from the start routine.
        loader->CaptureInitialRig();
        EXPECT_EQ(loader->InitialRigCaptured(), c.captured);
        // One missing name is enough to prevent the capture, and then there is no wiring to
        // compare.
        if (!c.captured) continue;
        // The setup assigns neither manager->ar nor the blender's animators, so these checks show
        // that the capture connects them, each to the rig of the right name.
        EXPECT_EQ(manager->ar.get(), solver);
        EXPECT_EQ(blender->TrackedAnimator(), tracked->GetComponent<engine::Animator>());
        EXPECT_EQ(blender->IdleAnimator(), idle->GetComponent<engine::Animator>());
        EXPECT_EQ(blender->OutputAnimator(), robot->GetComponent<engine::Animator>());
        EXPECT_EQ(loader->InitialOutputAnimator(), robot->GetComponent<engine::Animator>());
        // The imported avatars' root stands where the default avatar stands.
        EXPECT_EQ(loader->DynamicRoot()->transform()->position(), robot->transform()->position());
    }
}

}  // namespace
}  // namespace loadertest
