// The display's status tick (battery, camera permission, avatar icon), its 16:9 box and turn, the
// calibration layer, the buttons, the locale class and its subscriptions.
#include <gtest/gtest.h>

#include "app/ui/hud_fixture.hpp"
#include "platform/engine/application.hpp"
#include "tracking/native_holistic_controller.hpp"

namespace hudtest {
namespace {

using ui::Property;

// Each level is checked while discharging and while charging. The text, fill, bolt, outline and
// cap must share one colour, and charging only swaps the fill for the bolt.
TEST_F(HudTest, BatteryLevelGivesTextColourAndFill) {
    Build();
    struct Case {
        float level;
        const char* text;
        engine::Color color;
        float fillPercent;
    };
    // The first three levels are exact in binary, so times 100 they are true halves and go to the
    // even neighbour: 37.5 gives 38 and 12.5 gives 12. The fill has steps of 100, 66 and 33
    // percent and does not follow the level itself.
    const Case cases[] = {
        {0.625f, "62%", kGreen, 100.0f},  // 62.5 rounds to the even 62
        {0.375f, "38%", kAmber, 66.0f},
        {0.125f, "12%", kAlert, 33.0f},
        {-1.0f, "100%", kGreen, 100.0f},  // not available
    };
    for (bool charging : {false, true}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.text) + (charging ? " charging" : "");
            // Starts from the current facts, so that only the two battery values change.
            engine::SystemInfo::Facts facts = engine::SystemInfo::facts();
            facts.batteryLevel = c.level;
            facts.batteryStatus = charging ? engine::BatteryStatus::Charging : engine::BatteryStatus::Discharging;
            engine::SystemInfo::SetFacts(facts);
            // Called directly, so the test need not wait for the next status tick. The frame after
            // it lets the computed styles take up the new values.
            hud->UpdateStatus();
            Ms(1);
            EXPECT_EQ(Text("batteryValue"), c.text) << what;
            ExpectColor(L("batteryValue").computedStyle().color, c.color, what);
            ui::VisualElement& fill = E("batteryFill");
            // The width is read from the inline style, where it is still a percentage; the
            // resolved width would be in pixels.
            EXPECT_EQ(fill.style().Get(Property::Width).length, ui::Length::Percent(c.fillPercent)) << what;
            ExpectColor(fill.computedStyle().backgroundColor, c.color, what);
            EXPECT_EQ(fill.displayed(), !charging) << what;
            ui::VisualElement& bolt = E("batteryBolt");
            EXPECT_EQ(bolt.displayed(), charging) << what;
            ExpectColor(bolt.computedStyle().color, c.color, what);
            ExpectColor(E("batteryIcon").computedStyle().borderTopColor, c.color, what);
            ExpectColor(E("batteryIcon").computedStyle().borderLeftColor, c.color, what);
            ExpectColor(doc->rootVisualElement()->QClass("battery-cap")->computedStyle().backgroundColor, c.color, what);
        }
    }
}

// The box is 16:9, or 9:16 on a narrow screen, and is limited by the shorter side. At 2400 x 1080
// the height allows 1080 x 16 / 9 = 1920 of width; at 1080 x 2400 the width allows 1920 of height.
TEST_F(HudTest, BoxIsTheLargestCentredBoxOfTheScreensAspect) {
    Build();
    struct Case {
        int w, h;
        bool narrow;
        float boxW, boxH;
    };
    const Case cases[] = {
        {1920, 1080, false, 1920, 1080},
        {2400, 1080, false, 1920, 1080},
        {1080, 2400, true, 1080, 1920},
    };
    for (const Case& c : cases) {
        // The same display goes through all sizes, so the box and the class have to follow a
        // change of screen and not just the size at the start.
        engine::Screen::SetResolution(c.w, c.h);
        Ms(40);
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h);
        EXPECT_EQ(E("hud-root").ClassListContains("narrow"), c.narrow) << what;
        EXPECT_FLOAT_EQ(E("hud-box").resolvedStyle().width, c.boxW) << what;
        EXPECT_FLOAT_EQ(E("hud-box").resolvedStyle().height, c.boxH) << what;
    }
}

TEST_F(HudTest, PresentationTurnCoversTheScreen) {
    engine::Screen::SetResolution(2400, 1080);
    Build();
    Tolvane::NativeHolisticSceneAdapter::PublishPresentationDelta(90);
    Ms(40);
    ui::VisualElement& root = E("hud-root");
    EXPECT_EQ(hud->presentationDelta(), 90);
    EXPECT_FLOAT_EQ(root.computedStyle().rotate, 90.0f);
    // Before the turn the root has the screen's sides swapped and shares its centre (1200, 540):
    // left is (2400 - 1080) / 2 = 660 and top is (1080 - 2400) / 2 = -660. A quarter turn about
    // that centre then covers 2400 x 1080 exactly.
    EXPECT_EQ(root.layout(), (ui::Rect{660.0f, -660.0f, 1080.0f, 2400.0f}));
    // Turned, the root is narrow and its box 9:16.
    EXPECT_TRUE(root.ClassListContains("narrow"));
    EXPECT_FLOAT_EQ(E("hud-box").resolvedStyle().width, 1080.0f);
    EXPECT_FLOAT_EQ(E("hud-box").resolvedStyle().height, 1920.0f);

    // Going back to 0 has to undo the swapped size and the offsets as well as the rotation.
    Tolvane::NativeHolisticSceneAdapter::PublishPresentationDelta(0);
    Ms(40);
    EXPECT_FLOAT_EQ(root.computedStyle().rotate, 0.0f);
    EXPECT_EQ(root.layout(), (ui::Rect{0.0f, 0.0f, 2400.0f, 1080.0f}));
    EXPECT_FALSE(root.ClassListContains("narrow"));
}

TEST_F(HudTest, CalibrationLayerFollowsThePhase) {
    using Phase = TolvaneManager::CalibrationPhase;
    struct Case {
        const char* locale;
        Phase phase;
        int seconds;
        bool hidden;
        const char* count;
        const char* info;
    };
    // The Chinese table's text has a space where the built-in one has none, so the zh-Hans and fr
    // rows tell a table entry from a fallback. The row after Idle shows that the layer comes back.
    const Case cases[] = {
        {"en", Phase::CountingDown, 4, false, "4", "Get ready to calibrate"},
        {"en", Phase::Done, 0, false, "0", "Calibration done"},  // the table's line feed becomes a space
        {"en", Phase::Idle, 0, true, nullptr, nullptr},
        {"zh-Hans", Phase::Done, 0, false, "0", "校准 完成"},
        {"fr", Phase::CountingDown, 6, false, "6", "准备校准"},  // no table: the fallbacks
        {"fr", Phase::Done, 0, false, "0", "校准完成"},
    };
    Build();
    for (const Case& c : cases) {
        // The locale is set before the phase, so the texts for this phase are looked up in the new
        // language.
        engine::Localization::SetSelectedLocale(c.locale);
        manager->SetCalibration(c.phase, c.seconds);
        const std::string what = std::string(c.locale) + " phase " + std::to_string(static_cast<int>(c.phase));
        // No frame runs after SetCalibration, so the layer and its texts have to be updated within
        // the call, through the manager's event.
        EXPECT_EQ(Hidden("calibration-layer"), c.hidden) << what;
        // In the idle row the layer is hidden and its texts do not matter.
        if (c.count == nullptr) continue;
        EXPECT_EQ(Text("calibCount"), c.count) << what;
        EXPECT_EQ(Text("calibInfo"), c.info) << what;
    }
}

// Statuses 1 and 2 show the banner, 0 and 3 do not. With the banner up the toast moves down to
// make room, from 74 to 240 on a wide screen and from 108 to 272 on a narrow one.
TEST_F(HudTest, CameraStatusShowsTheBannerAndMovesTheToast) {
    struct Case {
        int status;
        bool denied;
    };
    // Denied and allowed alternate, so each step has to change the banner. The list ends on 0,
    // which leaves the default script allowed for the second pass.
    const Case cases[] = {{0, false}, {1, true}, {3, false}, {2, true}, {0, false}};
    for (bool narrow : {false, true}) {
        engine::Screen::SetResolution(narrow ? 1080 : 1920, narrow ? 1920 : 1080);
        Build();
        for (const Case& c : cases) {
            SetCameraStatus(c.status);
            // No event announces the status; the display finds it in its periodic check, and one
            // second is long enough for that.
            Ms(1000);
            const std::string what = "status " + std::to_string(c.status) + (narrow ? " narrow" : "");
            EXPECT_EQ(Hidden("campermWrap"), !c.denied) << what;
            const float top = c.denied ? (narrow ? 272.0f : 240.0f) : (narrow ? 108.0f : 74.0f);
            EXPECT_FLOAT_EQ(E("toastWrap").resolvedStyle().top, top) << what;
        }
        // The next pass builds a new scene for the other screen shape, so this one has to be gone
        // first.
        Unbuild();
    }
}

TEST_F(HudTest, AvatarIconShowsWhetherAUserAvatarIsLoaded) {
    Build();
    EXPECT_TRUE(E("vrmIcon").ClassListContains("icon-vrm"));
    loader->loaded = true;
    // Setting the field raises no event, so the icon changes only at a status tick. The two icon
    // classes exclude each other, which is why both are checked.
    Ms(1000);
    EXPECT_TRUE(E("vrmIcon").ClassListContains("icon-reset"));
    EXPECT_FALSE(E("vrmIcon").ClassListContains("icon-vrm"));
    loader->loaded = false;
    Ms(1000);
    EXPECT_TRUE(E("vrmIcon").ClassListContains("icon-vrm"));
    EXPECT_FALSE(E("vrmIcon").ClassListContains("icon-reset"));
}

TEST_F(HudTest, ButtonsReachTheManagerLoaderAndSystem) {
    using Phase = TolvaneManager::CalibrationPhase;
    Build();
    ui::Panel& panel = ui::Panel::Main();
    // The first press starts the countdown and a second one during it cancels. The layer and the
    // count of 6 are there before any frame has run.
    ASSERT_TRUE(panel.ClickByName("btnCalibrate"));
    EXPECT_EQ(manager->CalibrationState(), Phase::CountingDown);
    EXPECT_FALSE(Hidden("calibration-layer"));
    EXPECT_EQ(Text("calibCount"), "6");
    Ms(1);
    ASSERT_TRUE(panel.ClickByName("btnCalibrate"));
    EXPECT_EQ(manager->CalibrationState(), Phase::Idle);
    EXPECT_TRUE(Hidden("calibration-layer"));

    ASSERT_TRUE(panel.ClickByName("btnLoadVrm"));
    EXPECT_EQ(loader->toggles, 1);

    ASSERT_TRUE(panel.ClickByName("btnHelp"));
    // The count is asserted first, since the next line reads the first entry.
    ASSERT_EQ(engine::Application::openedUrls().size(), 1u);
    EXPECT_EQ(engine::Application::openedUrls()[0], "https://example.com/tolvane/help");

    // The settings button is hidden with its banner while the camera is allowed.
    EXPECT_FALSE(panel.ClickByName("campermSettings"));
    SetCameraStatus(android::CameraAuthorization::Denied);
    Ms(1000);
    // The counter is static, so the test compares it with its value just before the click instead
    // of expecting exactly 1.
    const int before = android::NativeHolisticTracker::StaticCallCount(android::TrackerMember::openAppSettings);
    ASSERT_TRUE(panel.ClickByName("campermSettings"));
    EXPECT_EQ(android::NativeHolisticTracker::StaticCallCount(android::TrackerMember::openAppSettings), before + 1);

    // No dialogs in the scene: their buttons do nothing.
    EXPECT_TRUE(panel.ClickByName("btnSettings"));
    EXPECT_TRUE(panel.ClickByName("btnLogout"));
}

// The class depends on the code beginning with "ja" in any case: "JA" and "ja-JP" match, while
// "jp" and an empty code do not. Matching and other codes alternate, so the class also has to be
// removed again.
TEST_F(HudTest, LocaleClassFollowsJapaneseCodesInAnyCase) {
    struct Case {
        const char* locale;
        bool ja;
    };
    const Case cases[] = {{"ja-JP", true}, {"en", false}, {"JA", true}, {"", false}, {"jp", false}};
    Build();
    for (const Case& c : cases) {
        engine::Localization::SetSelectedLocale(c.locale);
        EXPECT_EQ(E("hud-root").ClassListContains("lang-ja"), c.ja) << "'" << c.locale << "'";
    }
    // A locale without a table gives the built-in texts.
    engine::Localization::SetSelectedLocale("ja-JP");
    EXPECT_EQ(hud->Localize("VrmLoadOk", "角色载入成功"), "角色载入成功");
    engine::Localization::SetSelectedLocale("en");
    // With a table present the entry wins over the built-in text; a key the table lacks, as on the
    // next line, still gives the caller's fallback.
    EXPECT_EQ(hud->Localize("VrmLoadOk", "角色载入成功"), "Avatar loaded");
    EXPECT_EQ(hud->Localize("no.such.key", "备用"), "备用");
}

TEST_F(HudTest, EnablingTwiceSubscribesOnceAndDisablingRemovesAll) {
    Build();
    // This tracker is added after Build, so the display could not have found it when it was first
    // enabled. BindPreviewSource connects the two now, and the tracker itself is disabled because
    // only its event is needed.
    auto* controller = engine::GameObject::Create("Tracker")->AddComponent<Pelm::NativeHolistic::NativeHolisticController>();
    controller->SetEnabled(false);
    hud->BindPreviewSource();
    // The display is already enabled, so these direct calls come on top of a finished
    // subscription, and each list must still hold one handler.
    hud->OnEnable();
    hud->OnEnable();
    auto* calibrate = doc->rootVisualElement()->Q<ui::Button>("btnCalibrate");
    auto* load = doc->rootVisualElement()->Q<ui::Button>("btnLoadVrm");
    EXPECT_EQ(manager->CalibrationChanged.size(), 1u);
    EXPECT_EQ(engine::Localization::SelectedLocaleChanged().size(), 1u);
    EXPECT_EQ(loader->LoadPhaseChanged.size(), 1u);
    EXPECT_EQ(Tolvane::NativeHolisticSceneAdapter::PresentationDeltaChanged.size(), 1u);
    EXPECT_EQ(controller->PreviewUpdated.size(), 1u);
    EXPECT_EQ(calibrate->clicked.size(), 1u);
    EXPECT_EQ(E("hud-root").CallbackCount(ui::EventType::GeometryChanged), 1u);

    // Each event once: each handler once.
    ui::Panel::Main().ClickByName("btnLoadVrm");
    // A handler subscribed twice would toggle twice, so this checks the effect as well as the list
    // sizes.
    EXPECT_EQ(loader->toggles, 1);
    loader->LoadPhaseChanged.Raise(Pelm::NativeHolistic::VrmAvatarLoader::VrmLoadPhase::Loading, std::nullopt);
    EXPECT_EQ(hud->toastKind(), "loading");
    Ms(1);
    EXPECT_EQ(ui::Panel::Main().visualTree().childCount(), 1u);  // one document, one pill
    EXPECT_EQ(E("hud-box").QueryAll<ui::VisualElement>("fpsBadge").size(), 1u);

    // Disabling has to empty the lists of objects that live on, such as the manager, the loader
    // and the static events; otherwise they would go on calling a display that is switched off or
    // destroyed.
    hud->SetEnabled(false);
    EXPECT_EQ(manager->CalibrationChanged.size(), 0u);
    EXPECT_EQ(engine::Localization::SelectedLocaleChanged().size(), 0u);
    EXPECT_EQ(loader->LoadPhaseChanged.size(), 0u);
    EXPECT_EQ(Tolvane::NativeHolisticSceneAdapter::PresentationDeltaChanged.size(), 0u);
    EXPECT_EQ(controller->PreviewUpdated.size(), 0u);
    EXPECT_EQ(calibrate->clicked.size(), 0u);
    EXPECT_EQ(load->clicked.size(), 0u);
}

}  // namespace
}  // namespace hudtest
