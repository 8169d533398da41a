/*
 * Runs the heads-up display in a small scene whose inputs a test scripts and whose document it
 * reads back. SetUp clears the state that outlives a single test, Build creates the manager, the
 * loader and the display, and Ms moves the clock so that the display's timed work and the panel's
 * layout happen. The lookups by element name go through the document that Build made, so Build
 * comes first, and Fixture before it when a test needs its own layout. Unbuild takes the scene
 * down again, and TearDown calls it in any case.
 */
#pragma once
// A world with the heads-up display on the shipped document (or a fixture document), a plain
// application manager and a recording avatar loader. The application's panel follows the screen and
// runs on the world's manual clock; text is measured with fixed advances (10 px per code point).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "app/tolvane_manager.hpp"
#include "app/ui/drawn_elements.hpp"
#include "app/ui/main_hud_controller.hpp"
#include "avatar/vrm_avatar_loader.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/localization.hpp"
#include "platform/engine/screen.hpp"
#include "platform/engine/world.hpp"
#include "platform/ui/ui.hpp"
#include "tracking/native_holistic_android.hpp"
#include "tracking/native_holistic_scene_adapter.hpp"
#include "tracking/native_holistic_stats.hpp"
#include "tracking/pelm_amode_android_source.hpp"

namespace hudtest {

using Hud = Pelm::UIToolkitUI::MainHudController;

// The display with the trackers' model states and the full-body rate scripted.
class ScriptedHud : public Hud {
public:
    // Indexed by the kind passed to ModelState, 0 to 2. A test changes these fields between
    // frames, and the display sees the new values the next time it asks through the overrides
    // below.
    std::array<ModelStatus, 3> models{};
    float fullBodyFps = 0.0f;
    bool fullBodyFresh = false;

    using Hud::ModelStatus;
    // The values are stored in the order loading, ready, failed, and replace the previous state of
    // that kind completely.
    void SetModel(int kind, bool loading, bool ready, bool failed) { models[kind] = {loading, ready, failed}; }

protected:
    ModelStatus ModelState(int kind) override { return models[static_cast<std::size_t>(kind)]; }
    float FullBodyInferenceFps() override { return fullBodyFps; }
    bool FullBodyInferenceFresh() override { return fullBodyFresh; }
};

// Stands in for the avatar loader: a toggle is only counted, and whether an avatar counts as
// loaded is whatever the test put in the field. Setting the field raises no event, so the display
// notices it only when it asks.
class RecordingLoader : public Pelm::NativeHolistic::VrmAvatarLoader {
public:
    int toggles = 0;
    bool loaded = false;
    void ToggleVrmAvatar() override { ++toggles; }
    bool HasLoadedVrm() const override { return loaded; }
};

// Colour channels run from 0 to 1, so 74 becomes 74 / 255, about 0.29. The alpha is passed through
// unscaled.
inline engine::Color Rgb(int r, int g, int b, float a = 1.0f) { return {r / 255.0f, g / 255.0f, b / 255.0f, a}; }
inline const engine::Color kGreen = Rgb(74, 222, 128);
inline const engine::Color kAmber = Rgb(251, 191, 36);
inline const engine::Color kAlert = Rgb(239, 68, 68);
inline const engine::Color kDim{1.0f, 1.0f, 1.0f, 0.45f};

class HudTest : public ::testing::Test {
protected:
    // These are process-wide values that an earlier test may have changed. The panel is reset
    // before its metrics are set, so that the metrics belong to the panel the test will use.
    void SetUp() override {
        engine::Application::ResetForTests();
        engine::Localization::ResetForTests();
        Pelm::NativeHolistic::NativeHolisticStats::ResetForTests();
        Orvat::PelmAModeAndroidSource::ResetStatusForTests();
        Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
        android::NativeHolisticTracker::ResetForTests();
        Tolvane::NativeHolisticSceneAdapter::PresentationDeltaDegrees = 0;
        ui::Panel::ResetMainForTests();
        ui::Panel::Main().SetMetrics(std::make_shared<ui::FixedAdvanceMetrics>(10.0f, 20.0f));
        Pelm::UIToolkitUI::RegisterDrawnElements();
        engine::Screen::SetResolution(1920, 1080);
        engine::Localization::SetSelectedLocale("en");
    }
    // The scene goes first, while the panel and the application state it was built on are still
    // there. A test that never called Build, or already called Unbuild, has null pointers here,
    // which Unbuild skips.
    void TearDown() override {
        Unbuild();
        ui::Panel::ResetMainForTests();
        engine::Application::ResetForTests();
        engine::Localization::ResetForTests();
        // Only a test that called Fixture has a folder to remove.
        if (!fixtureDir.empty()) std::filesystem::remove_all(fixtureDir);
    }

    // The scene: manager, loader, then the display on `documentPath` (the shipped document by default);
    // one frame runs so that the panel lays the document out.
    void Build(const std::string& documentPath = "hud.json") {
        manager = engine::GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
        // Set before the first frame runs, so the manager does not apply settings when it starts.
        manager->applySettingsAtStart = false;
        auto* loaderObject = engine::GameObject::Create("VrmAvatarLoader");
        loaderObject->SetActive(false);  // only its events and answers are used
        loader = loaderObject->AddComponent<RecordingLoader>();
        manager->vrmLoader = engine::Ref<Pelm::NativeHolistic::VrmAvatarLoader>(loader);
        auto* hudObject = engine::GameObject::Create("HUD");
        // The object stays inactive until the document path and both references are set, so the
        // display is enabled with all of them in place.
        hudObject->SetActive(false);
        doc = hudObject->AddComponent<ui::UIDocument>();
        doc->sourceAsset = documentPath;
        hud = hudObject->AddComponent<ScriptedHud>();
        hud->tolvaneManager = engine::Ref<TolvaneManager>(manager);
        hud->vrmAvatarLoader = engine::Ref<Pelm::NativeHolistic::VrmAvatarLoader>(loader);
        hudObject->SetActive(true);
        // Twenty frames of 1 ms, enough for the document to have its layout when Build returns.
        Ms(20);
    }

    // Removes what Build made, for a test that builds again (another screen size).
    void Unbuild() {
        // The display is destroyed before the manager and the loader whose events it listens to.
        for (engine::Component* c : std::initializer_list<engine::Component*>{hud, manager, loader})
            if (c != nullptr) engine::Object::Destroy(c->gameObject());
        // Cleared so that a second Unbuild, such as the one in TearDown, does not destroy the same
        // objects again.
        hud = nullptr;
        manager = nullptr;
        loader = nullptr;
        Ms(1);
    }

    // A document written to a folder of this test (markup and sheet), for layouts the shipped one lacks.
    std::string Fixture(const std::string& markup, const std::string& css) {
        // The process id and the test's name keep test programs running at the same time out of
        // each other's folders. A second call in one test overwrites the same two files.
        fixtureDir = std::filesystem::temp_directory_path() /
                     ("tolvane_hud_" + std::to_string(::getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(fixtureDir);
        // Each stream is a temporary that closes at the end of its statement, so both files are
        // complete before the path is returned.
        std::ofstream(fixtureDir / "fixture.json") << markup;
        std::ofstream(fixtureDir / "fixture.css") << css;
        return (fixtureDir / "fixture.json").string();
    }

    // Frames of 1 ms for `ms` milliseconds of unscaled time.
    void Ms(int ms) {
        // Many short steps rather than one long one, so timed work runs close to its due time:
        // Ms(1000) is 1000 frames.
        for (int i = 0; i < ms; ++i) world.Step(0.001);
    }
    // Adding 0.001 over and over does not give exact sums, so the time is rounded to whole
    // milliseconds before a test compares it.
    double NowMs() const { return std::round(const_cast<engine::World&>(world).clock().unscaledTimeAsDouble() * 1000.0); }

    ui::VisualElement& E(std::string_view name) {
        ui::VisualElement* e = doc->rootVisualElement()->Q(name);
        EXPECT_NE(e, nullptr) << name;
        return *e;
    }
    ui::Label& L(std::string_view name) {
        auto* e = doc->rootVisualElement()->Q<ui::Label>(name);
        EXPECT_NE(e, nullptr) << name;
        return *e;
    }
    std::string Text(std::string_view name) { return std::string(L(name).text()); }
    bool Hidden(std::string_view name) { return E(name).ClassListContains("is-hidden"); }
    // Gives only what code set on the element itself, or null, so a test can tell such a value
    // from one that comes from a style sheet.
    static const ui::StyleValue* Inline(ui::VisualElement& e, ui::Property p) {
        return e.style().IsSet(p) ? &e.style().Get(p) : nullptr;
    }
    static float InlinePx(ui::VisualElement& e, ui::Property p) {
        const ui::StyleValue* v = Inline(e, p);
        // NaN compares unequal to every number, so an expectation on a property that was never set
        // fails instead of matching 0.
        return v != nullptr ? v->length.value : std::nanf("");
    }
    static bool InlineDisplayed(ui::VisualElement& e) {
        const ui::StyleValue* v = Inline(e, ui::Property::Display);
        // An element without an inline display value counts as displayed here, whatever a sheet
        // says.
        return v == nullptr || v->keyword == static_cast<int>(ui::Display::Flex);
    }

    static void SetCameraStatus(int status) {
        // The default script covers a tracker created later, and the second line one that already
        // exists.
        android::NativeHolisticTracker::DefaultScript().cameraAuthorizationStatus = status;
        if (auto* t = android::NativeHolisticTracker::Current()) t->script().cameraAuthorizationStatus = status;
    }

    engine::World world;
    // Plain pointers to objects in the world, which do not own them; they are null before Build,
    // and the first two and hud again after Unbuild.
    TolvaneManager* manager = nullptr;
    RecordingLoader* loader = nullptr;
    ui::UIDocument* doc = nullptr;
    ScriptedHud* hud = nullptr;
    std::filesystem::path fixtureDir;
};

// Compares channel by channel with a small tolerance, since a colour parsed from a sheet and one
// divided out here may differ in the last bits.
inline void ExpectColor(engine::Color actual, engine::Color expected, const std::string& what) {
    EXPECT_NEAR(actual.r, expected.r, 1e-6f) << what;
    EXPECT_NEAR(actual.g, expected.g, 1e-6f) << what;
    EXPECT_NEAR(actual.b, expected.b, 1e-6f) << what;
    EXPECT_NEAR(actual.a, expected.a, 1e-6f) << what;
}

}  // namespace hudtest
