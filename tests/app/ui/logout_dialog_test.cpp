// The logout dialog on its shipped document: confirm closes before the manager logs out, a turn closes
// without logging out, and it turns with the presentation.
#include "app/ui/dialog_fixture.hpp"

#include <filesystem>
#include <string>

#include "app/ui/logout_dialog_controller.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/prefs.hpp"

namespace {

using Pelm::UIToolkitUI::LogoutDialogController;

// Fixture for the logout dialog: a test adds a manager if it needs one, calls Make and then
// OpenNow, and closes the dialog by a button, a direct call or a turn. The application's quit flag
// then tells whether the closing also logged out.
class LogoutDialogTest : public dialogtest::DialogTest {
protected:
    LogoutDialogController* Make() {
        dialog = AddDialog<LogoutDialogController>("LogoutDialog", "logout.json");
        return dialog;
    }
    // Make must have run, as the pointer is null before it. A failed assertion here leaves only
    // this helper, not the calling test.
    void OpenNow() {
        dialog->Open();
        Advance(20);
        ASSERT_TRUE(dialog->IsOpen());
    }
    LogoutDialogController* dialog = nullptr;
};

TEST_F(LogoutDialogTest, ConfirmClosesTheOverlayBeforeTheManagerLogsOut) {
    AddRecordingManager(TolvaneManagerIPSettings{});
    Make();
    OpenNow();
    // What the overlay carried when "Quit" was logged.
    bool closedAtQuit = false, quitLogged = false;
    // The order can be seen only at the moment of the message; after the click the overlay is
    // closed and the quit is requested either way. So the sink records the overlay's class as
    // "Quit" is logged.
    auto previous = engine::Log::SetSink([&](const engine::LogEntry& e) {
        if (e.message != "Quit") return;
        quitLogged = true;
        closedAtQuit = dialog->overlay()->ClassListContains("closed");
    });
    engine::PlayerPrefs::SetInt("logout.test", 7);  // unsaved until the logout
    // With no file beforehand, its existence after the click shows that the logout saved the
    // preferences.
    ASSERT_FALSE(std::filesystem::exists(engine::PlayerPrefs::filePath()));
    panel.Layout();
    ASSERT_TRUE(panel.ClickByName("confirm"));
    // The sink refers to locals of this test, so it must be taken out before they go.
    engine::Log::SetSink(previous);
    EXPECT_TRUE(std::filesystem::exists(engine::PlayerPrefs::filePath()));
    EXPECT_TRUE(quitLogged);
    EXPECT_TRUE(closedAtQuit);
    EXPECT_TRUE(engine::Application::quitRequested());
    EXPECT_EQ(engine::Application::quitExitCode(), 0);
}

TEST_F(LogoutDialogTest, WithoutAManagerConfirmOnlyCloses) {
    Make();
    OpenNow();
    dialog->ConfirmLogout();
    EXPECT_FALSE(dialog->IsOpen());
    EXPECT_FALSE(engine::Application::quitRequested());
}

TEST_F(LogoutDialogTest, ATurnOrAPresentationChangeClosesWithoutLoggingOut) {
    AddRecordingManager(TolvaneManagerIPSettings{});
    Make();
    OpenNow();
    engine::Screen::SetOrientation(engine::ScreenOrientation::LandscapeRight);
    // After 124 ms the dialog counts as closed, but its overlay is checked for being hidden only
    // after another 300 ms.
    Advance(124);
    EXPECT_FALSE(dialog->IsOpen());
    Advance(300);
    EXPECT_FALSE(dialog->overlay()->displayed());
    EXPECT_FALSE(engine::Application::quitRequested());

    OpenNow();
    // Unlike the turn above, this closes the dialog and rotates the overlay within the call, with
    // no frame in between.
    Tolvane::NativeHolisticSceneAdapter::PublishPresentationDelta(180);
    EXPECT_FALSE(dialog->IsOpen());
    EXPECT_EQ(dialog->overlay()->style().Get(ui::Property::Rotate).number, 180.0f);
    EXPECT_FALSE(engine::Application::quitRequested());

    // Lets the closing run out before the same dialog is opened again.
    Advance(300);
    OpenNow();
    panel.Layout();
    ASSERT_TRUE(panel.ClickByName("cancel"));
    EXPECT_FALSE(dialog->IsOpen());
    EXPECT_FALSE(engine::Application::quitRequested());
}

TEST_F(LogoutDialogTest, OpeningAtDelta270TurnsTheOverlayToCoverTheScreen) {
    panel.SetSize(1920.0f, 1080.0f);
    Make();
    // Published while the dialog is still closed, so opening has to apply a turn that happened
    // earlier.
    Tolvane::NativeHolisticSceneAdapter::PublishPresentationDelta(270);
    OpenNow();
    panel.Layout();
    ui::VisualElement* overlay = dialog->overlay();
    ExpectCoversTheWideScreenTurned(*overlay);

    // Back to 0: the sheet's size again, 0 offsets, not narrow on a wide screen.
    Tolvane::NativeHolisticSceneAdapter::PublishPresentationDelta(0);
    Advance(20);
    EXPECT_EQ(overlay->layout(), (ui::model::Rect{0.0f, 0.0f, 1920.0f, 1080.0f}));
    EXPECT_FALSE(overlay->ClassListContains("narrow"));
}

TEST_F(LogoutDialogTest, JapaneseLocalesMarkTheOverlay) {
    Make();
    // The match ignores case and accepts a region suffix. "en" comes after two marked locales, so
    // it also shows that the class is taken off again.
    for (auto [locale, ja] : {std::pair{"ja-JP", true}, std::pair{"JA", true}, std::pair{"en", false}, std::pair{"", false}}) {
        dialog->ApplyLocaleFont(locale);
        EXPECT_EQ(dialog->overlay()->ClassListContains("lang-ja"), ja) << locale;
    }
}

}  // namespace
