// The settings dialog on its shipped document: field checks, the height fields, tabs, the mode list,
// the licences page, confirming against a recording manager, and closing.
#include "app/ui/dialog_fixture.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/ui/settings_dialog_controller.hpp"
#include "output/external_sender.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/prefs.hpp"

namespace {

using Pelm::UIToolkitUI::SettingsDialogController;
using Settings = TolvaneManagerIPSettings;

// Holds the record the dialog starts from, the manager that notes its calls, and the dialog under
// test. A test changes live before Make(), which hands it to the manager; after that the manager's
// own ipSettings is the record to change.
class SettingsDialogTest : public dialogtest::DialogTest {
public:
    void SetUp() override {
        DialogTest::SetUp();
        // Six different ports, so a value read from or sent to the wrong output fails the
        // comparison instead of matching by chance.
        live.ip = "192.168.1.20";
        live.port = 40001;
        live.portUE = 40002;
        live.portLiveLink = 40003;
        live.portLLPlugin = 40004;
        live.portSteamVR = 40005;
        live.portOSCTracker = 40006;
    }

    // Adds the manager first, so it is in the scene when the dialog starts. The scene owns both
    // objects; the pointers kept here are borrowed.
    SettingsDialogController* Make() {
        manager = AddRecordingManager(live);
        dialog = AddDialog<SettingsDialogController>("SettingsDialog", "settings.json");
        return dialog;
    }
    // Opens and lets the reveal step run.
    void OpenNow() {
        // The copy and the fields are checked only after these 20 ms. A failed ASSERT in a helper
        // leaves just the helper, so the calling test still runs on.
        dialog->Open();
        Advance(20);
        ASSERT_TRUE(dialog->IsOpen());
    }
    // Searches by name and by type, so an element of another kind with this name counts as not
    // found.
    ui::TextField& Field(std::string_view name) {
        auto* f = dialog->root()->Q<ui::TextField>(name);
        EXPECT_NE(f, nullptr) << name;
        return *f;
    }
    ui::VisualElement& El(std::string_view name) {
        auto* e = dialog->root()->Q(name);
        EXPECT_NE(e, nullptr) << name;
        return *e;
    }
    // On the field's tab: sets the text as one change, or (typed) empties the field silently and types
    // the text one character at a time.
    void Retype(std::string_view name, std::string_view text, int tab, bool typed = false) {
        // The tab is shown and laid out first because typing goes through the panel, to a field
        // that has to be on the visible page.
        dialog->SetTab(tab);
        panel.Layout();
        if (!typed) {
            Field(name).SetValue(text);
            return;
        }
        // Cleared without a change event, so the dialog does not see an empty text first; it hears
        // only of the typed characters.
        Field(name).SetValueWithoutNotify("");
        ASSERT_TRUE(panel.TypeInto(name, text)) << name;
    }
    // A tab of -1 stays on the current page. The layout has to be up to date because the click is
    // aimed at the place where the element lies.
    void Click(std::string_view name, int tab = -1) {
        if (tab >= 0) dialog->SetTab(tab);
        panel.Layout();
        ASSERT_TRUE(panel.ClickByName(name)) << name;
    }
    // Reads the button's own flag, which is the one the field checks switch.
    bool ConfirmEnabled() { return El("confirm").enabledSelf(); }

    Settings live;
    dialogtest::RecordingManager* manager = nullptr;
    SettingsDialogController* dialog = nullptr;
};

// ---- field checks ---------------------------------------------------------------------------------

TEST_F(SettingsDialogTest, FieldChecksStoreValidTextAndMarkRefusedText) {
    // One row sets one field and tells what must come of it in the field, in the copy, in the
    // error mark and on the confirm button.
    struct Case {
        const char* field;
        int tab;
        const char* text;
        bool typed;  // one character at a time (else one change)
        const char* shown;
        // Decides three checks at once: a refused text leaves the copy as it was, gives the field
        // is-invalid and disables confirm.
        bool stored;
        // A plain function pointer is enough because the readers capture nothing; they all return
        // text, so ports, limits and names fit one table.
        std::string (*read)(const Settings&);
        const char* expected;  // the copy's value afterwards
    };
    auto port = [](const Settings& s) { return std::to_string(s.port); };
    auto portUE = [](const Settings& s) { return std::to_string(s.portUE); };
    auto ip = [](const Settings& s) { return s.ip; };
    // std::to_string prints a float with six decimals, hence "30.000000" for a limit of 30.
    auto eyeOut = [](const Settings& s) { return std::to_string(s.righteyeoutmax); };
    auto eyeDown = [](const Settings& s) { return std::to_string(s.righteyedownmax); };
    auto subject = [](const Settings& s) { return s.llfsubject; };
    auto ndi = [](const Settings& s) { return s.ndiName; };
    const Case cases[] = {
        {"portUnity", 1, "0", false, "0", false, port, "40001"},
        {"portUnity", 1, "1", false, "1", true, port, "1"},
        {"portUnity", 1, "65534", false, "65534", true, port, "65534"},
        {"portUnity", 1, "65535", false, "65535", false, port, "40001"},
        {"portUnity", 1, "", false, "", false, port, "40001"},
        {"portUnity", 1, "99999999999999999999", false, "99999999999999999999", false, port, "40001"},
        {"portUE", 1, "12a.3", true, "123", true, portUE, "123"},
        {"ip", 1, "192.168.1.10", true, "192.168.1.10", true, ip, "192.168.1.10"},
        {"ip", 1, "192.168.01.10", false, "192.168.01.10", false, ip, "192.168.1.20"},
        {"ip", 1, "256.1.1.1", false, "256.1.1.1", false, ip, "192.168.1.20"},
        {"ip", 1, "1.2.3", false, "1.2.3", false, ip, "192.168.1.20"},
        {"ip", 1, "1.2.3.4.", false, "1.2.3.4.", false, ip, "192.168.1.20"},
        {"ip", 1, "0.0.0.0", false, "0.0.0.0", true, ip, "0.0.0.0"},
        {"ip", 1, "10.0a.0.1", false, "10.0.0.1", true, ip, "10.0.0.1"},
        {"eyeOut", 0, "91", false, "91", false, eyeOut, "30.000000"},
        {"eyeOut", 0, "0", false, "0", true, eyeOut, "0.000000"},
        {"eyeDown", 0, "90", false, "90", true, eyeDown, "90.000000"},
        {"eyeDown", 0, "4-5", false, "45", true, eyeDown, "45.000000"},
        {"llfSubject", 1, "", false, "", false, subject, "TolvaneMoCap"},
        {"llfSubject", 1, "Studio", false, "Studio", true, subject, "Studio"},
        {"ndiName", 1, "   ", false, "   ", false, ndi, "Pelm"},
        {"ndiName", 1, " Desk ", false, " Desk ", true, ndi, "Desk"},
    };
    Make();
    // One dialog serves all rows. Closing without confirming drops the copy, so the next opening
    // starts from live again: 65535 leaves 40001 in the copy although the row before it stored
    // 65534.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- \"" + c.text + "\"");
        OpenNow();
        Retype(c.field, c.text, c.tab, c.typed);
        ui::TextField& f = Field(c.field);
        EXPECT_EQ(f.value(), c.shown);
        EXPECT_EQ(c.read(*dialog->temp()), c.expected);
        EXPECT_EQ(f.ClassListContains("is-invalid"), !c.stored);
        EXPECT_EQ(ConfirmEnabled(), c.stored);
        dialog->Close();
        // Outlasts the delayed hide, so the next row opens a dialog that is fully closed.
        Advance(300);
    }
}

TEST_F(SettingsDialogTest, ARefusedFieldKeepsConfirmDisabledUntilItPassesOrValuesReload) {
    Make();
    OpenNow();
    // Two fields on different tabs are refused, 65535 as a port and 91 as an angle, to show that
    // refusals are kept per field and survive a change of tab.
    Retype("portUnity", "65535", 1);
    Retype("eyeOut", "91", 0);
    EXPECT_FALSE(ConfirmEnabled());
    Retype("portUnity", "40100", 1);
    EXPECT_FALSE(ConfirmEnabled()) << "the eye limit is still refused";
    EXPECT_TRUE(Field("eyeOut").ClassListContains("is-invalid"));
    // The refused 91 never reached the copy, so loading the values again puts 30 back into the
    // field and takes the mark away.
    dialog->LoadValues();
    EXPECT_TRUE(ConfirmEnabled());
    EXPECT_FALSE(Field("eyeOut").ClassListContains("is-invalid"));
    EXPECT_EQ(Field("eyeOut").value(), "30");
}

TEST_F(SettingsDialogTest, HeightFieldsFollowEachOther) {
    Make();
    OpenNow();
    // Digits after the second decimal are dropped, not rounded: 1.7568 stays at 1.75. That is 1.75
    // / 0.0254 = 68.9 inches, and the rounded 69 splits into 5 * 12 + 9.
    Retype("heightMeters", "1.7568", 0, true);
    EXPECT_EQ(Field("heightMeters").value(), "1.75");
    EXPECT_FLOAT_EQ(dialog->temp()->realHeight, 1.75f);
    EXPECT_EQ(Field("heightFeet").value(), "5");  // 68.9 inches round to 69
    EXPECT_EQ(Field("heightInches").value(), "9");

    // Emptied without an event so that the 10 typed below stands alone; the 9 from before would
    // otherwise be part of the text.
    Field("heightInches").SetValueWithoutNotify("");
    Retype("heightFeet", "5", 0, true);
    ASSERT_TRUE(panel.TypeInto("heightInches", "10"));
    // 5 feet 10 are 70 inches, and 70 * 0.0254 = 1.778. The copy keeps the third decimal; only the
    // metres field rounds it, to 1.78.
    EXPECT_FLOAT_EQ(dialog->temp()->realHeight, 1.778f);
    EXPECT_EQ(Field("heightMeters").value(), "1.78");

    // Too large for a float: not set, never a non-finite height.
    Retype("heightMeters", std::string(400, '9'), 0, true);
    // A height of 0 means not set and shows as empty fields, not as a zero. Feet and inches follow
    // at once, the metres field when it loses the focus.
    EXPECT_EQ(dialog->temp()->realHeight, 0.0f);
    EXPECT_EQ(Field("heightFeet").value(), "");
    EXPECT_EQ(Field("heightInches").value(), "");
    // Leaving the field rewrites it from the height.
    Field("heightMeters").Blur();
    EXPECT_EQ(Field("heightMeters").value(), "");
}

TEST_F(SettingsDialogTest, LoadedValuesShowTheCopy) {
    // Set before Make(), so the dialog meets these values on its first load. The blank name has to
    // be replaced in the copy too, not just in the field, or confirming would save it.
    live.ndiName = "  ";
    live.righteyeoutmax = 12.5f;  // halves to even
    // 13.5 goes up to the even 14 while 12.5 goes down to 12; rounding halves up would show 13 for
    // the first.
    live.righteyedownmax = 13.5f;
    live.background = 1;
    live.syncUE = 1;
    live.realHeight = 1.8f;
    Make();
    OpenNow();
    EXPECT_EQ(Field("ndiName").value(), "Pelm");
    EXPECT_EQ(dialog->temp()->ndiName, "Pelm");
    EXPECT_EQ(Field("eyeOut").value(), "12");
    EXPECT_EQ(Field("eyeDown").value(), "14");
    EXPECT_EQ(Field("portOSCTracker").value(), "40006");
    // Two decimals are shown even where the second is a zero. The 71 inches expected below are 5 *
    // 12 + 11.
    EXPECT_EQ(Field("heightMeters").value(), "1.80");
    EXPECT_EQ(Field("heightFeet").value(), "5");  // 70.87 inches round to 71
    EXPECT_EQ(Field("heightInches").value(), "11");
    // This switch is the inverse of its field: background 1 means the video is not shown.
    EXPECT_FALSE(El("showVideo").ClassListContains("is-checked"));
    EXPECT_TRUE(El("syncUE").ClassListContains("is-checked"));
    EXPECT_FALSE(El("syncUnity").ClassListContains("is-checked"));
    // A blank name typed later does not replace it.
    Retype("ndiName", " ", 1);
    EXPECT_EQ(dialog->temp()->ndiName, "Pelm");
}

// ---- tabs, mode list, licences ----------------------------------------------------------------------

TEST_F(SettingsDialogTest, TabsMarkTheActiveTabHideTheOtherPagesAndScrollToTheTop) {
    Make();
    OpenNow();
    const char* tabs[] = {"tabCapture", "tabTransport", "tabLicenses"};
    const char* pages[] = {"page-capture", "page-transport", "page-licenses"};
    // Each tab is clicked with the form scrolled down, so the return to the top is checked for all
    // three.
    for (int t = 0; t < 3; ++t) {
        SCOPED_TRACE(tabs[t]);
        auto* scroll = dialog->root()->Q<ui::ScrollView>("form-scroll");
        ASSERT_NE(scroll, nullptr);
        // Unrestricted scrolling lets the offset of 120 stand on a page shorter than that; a
        // clamped offset could already be 0 and the check below would prove nothing.
        scroll->SetTouchScrollBehavior(ui::TouchScrollBehavior::Unrestricted);
        scroll->SetScrollOffset({0.0f, 120.0f});
        Click(tabs[t]);
        // All three are checked each time, which catches a tab still marked or a page still
        // visible from the round before.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(El(tabs[i]).ClassListContains("is-active"), i == t) << tabs[i];
            EXPECT_EQ(El(pages[i]).ClassListContains("is-hidden"), i != t) << pages[i];
        }
        EXPECT_EQ(scroll->scrollOffset().y, 0.0f);
    }
}

// A small document whose mode button sits at a known place: overlay 1000 x 800 at the origin, a box at
// (100, 50), the button at (20, 30) in it, 200 x 40.
class SettingsDialogGeometryTest : public SettingsDialogTest {
public:
    // Writes the style sheet and the document and returns the document's path. The sheet has no
    // rule for the popup itself, so the position and width the test finds are those the controller
    // gave it.
    std::string WriteFixture() {
        const auto dir = dataDir / "ui";
        std::filesystem::create_directories(dir);
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the dialog loads it.
        std::ofstream(dir / "mode.css") << "#overlay { position: absolute; left: 0; top: 0; width: 1000px; height: 800px; }\n"
                                           "#box { position: absolute; left: 100px; top: 50px; width: 400px; height: 300px; }\n"
                                           "#steamVRMode { position: absolute; left: 20px; top: 30px; width: 200px; height: 40px; }\n"
                                           ".settings-dropdown-item { height: 30px; }\n";
        std::ofstream(dir / "mode.json") << R"({"styles": ["mode.css"], "children": [{"name": "overlay", "children": [
            {"name": "box", "children": [{"type": "Button", "name": "steamVRMode", "children": [
                {"type": "Label", "name": "steamVRModeText"}]}]},
            {"type": "Button", "name": "cancel"}, {"type": "Button", "name": "confirm"}]}]})";
        return (dir / "mode.json").string();
    }
};

TEST_F(SettingsDialogGeometryTest, ModeListOpensBelowTheButtonAndStoresTheChoice) {
    // Mode 1 is the second entry, so choosing the first one below is a real change.
    live.steamVRMode = 1;
    manager = AddRecordingManager(live);
    dialog = AddDialog<SettingsDialogController>("SettingsDialog", WriteFixture());
    OpenNow();
    panel.Layout();
    auto* label = dialog->root()->Q<ui::Label>("steamVRModeText");
    EXPECT_EQ(label->text(), "Hybrid");
    Click("steamVRMode");
    ui::VisualElement* popup = dialog->dropdownPopup();
    ASSERT_NE(popup, nullptr);
    panel.Layout();
    // The list is placed in the overlay, not in the box, so the offsets add up: 100 + 20 = 120
    // across and 50 + 30 = 80 for the button's top. Its width is the button's.
    EXPECT_EQ(popup->layout().x, 120.0f);
    EXPECT_EQ(popup->layout().y, 128.0f);  // the button's bottom (80 + 40) + 8
    EXPECT_EQ(popup->layout().width, 200.0f);
    ASSERT_EQ(popup->childCount(), 2u);
    // The position in the list is the mode's value: entry 0 is Virtual, entry 1 Hybrid.
    auto* virtualItem = dynamic_cast<ui::Button*>(popup->ElementAt(0));
    auto* hybridItem = dynamic_cast<ui::Button*>(popup->ElementAt(1));
    ASSERT_TRUE(virtualItem && hybridItem);
    EXPECT_EQ(virtualItem->text(), "Virtual");
    EXPECT_FALSE(virtualItem->ClassListContains("is-selected"));
    EXPECT_TRUE(hybridItem->ClassListContains("is-selected"));
    EXPECT_TRUE(virtualItem->ClassListContains("settings-dropdown-item"));
    ASSERT_NE(dialog->overlay()->QClass("settings-dropdown-catcher"), nullptr);

    // Clicks by position, not on the element directly, so it also shows that the catcher does not
    // lie over the entries.
    panel.ClickAt(virtualItem->worldBound().center());
    EXPECT_EQ(dialog->temp()->steamVRMode, 0);
    EXPECT_EQ(label->text(), "Virtual");
    EXPECT_EQ(dialog->dropdownPopup(), nullptr);
    EXPECT_EQ(dialog->overlay()->QClass("settings-dropdown-popup"), nullptr);
    // The catcher has to go together with the list; left behind, it would go on taking presses
    // meant for the dialog.
    EXPECT_EQ(dialog->overlay()->QClass("settings-dropdown-catcher"), nullptr);

    // A press outside the list closes it without a choice.
    Click("steamVRMode");
    panel.Layout();
    // Inside the 1000 x 800 overlay, but clear of the list and of the box, which ends at (500,
    // 350).
    panel.PointerAt({900.0f, 700.0f}, ui::PointerPhase::Down);
    panel.PointerAt({900.0f, 700.0f}, ui::PointerPhase::Up);
    EXPECT_EQ(dialog->dropdownPopup(), nullptr);
    EXPECT_EQ(dialog->temp()->steamVRMode, 0);
}

TEST_F(SettingsDialogTest, LicencesPageSplitsSectionsAndLongOnes) {
    Make();
    const auto assets = dataDir / "assets";
    std::filesystem::create_directories(assets / "resources");
    // Section 1 short (CR LF lines), an empty section, section 2 of 7000 characters in three pieces with
    // an empty piece between the last two.
    const std::string b1 = "B1" + std::string(2998, 'x');
    // Each block has its own mark and fill letter, so a piece cut in the wrong place or out of
    // order does not compare equal.
    const std::string b2 = "B2" + std::string(2998, 'y');
    const std::string b3 = "B3" + std::string(989, 'z');
    // 3000 + 3 + 3000 + 6 + 991 = 7000 characters. The cuts belong at the blank lines, and none of
    // the extra newlines may end up in a piece.
    const std::string section2 = b1 + "\n\n\n" + b2 + "\n\n\n\n\n\n" + b3;
    ASSERT_EQ(section2.size(), 7000u);
    // Written in binary mode so that the CR LF pairs reach the file unchanged; the expected text
    // has plain newlines and no blank lines around it. The two rows of plus signs enclose the
    // empty section, which must give no label.
    std::ofstream(assets / "resources" / "ThirdPartyNotices.txt", std::ios::binary)
        << "\n\nAlpha\r\nMIT License\r\n\n++++++\n\n++++++\n" << section2 << "\n";
    engine::Application::SetStreamingAssetsPath(assets.string());
    ui::VisualElement container;
    // Stands for an earlier build of the page: it must be gone afterwards, or the count below is
    // one too high.
    container.AddNew<ui::Label>("stale", "old");
    dialog->BuildLicensesPage(container);

    struct Expected {
        std::string text;
        bool continued, last;
    };
    // is-continued marks a piece that is followed by more of the same section, here b1 and b2.
    // is-last goes to the final label of the whole page, not of each section.
    const Expected expected[] = {{"Alpha\nMIT License", false, false}, {b1, true, false}, {b2, true, false}, {b3, false, true}};
    // An ASSERT, because the loop below indexes the children by this count.
    ASSERT_EQ(container.childCount(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        auto* label = dynamic_cast<ui::Label*>(container.ElementAt(i));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), expected[i].text);
        EXPECT_TRUE(label->ClassListContains("settings-licenses-section"));
        EXPECT_EQ(label->ClassListContains("is-continued"), expected[i].continued);
        EXPECT_EQ(label->ClassListContains("is-last"), expected[i].last);
        // The labels are not picked, so a press on the text goes to what lies behind it.
        EXPECT_EQ(label->pickingMode(), ui::PickingMode::Ignore);
    }

    // Without the resource the page stays empty; the shipped one fills it.
    std::filesystem::remove(assets / "resources" / "ThirdPartyNotices.txt");
    // The text is read again on each build, so removing the file empties a page that was filled a
    // moment ago.
    dialog->BuildLicensesPage(container);
    EXPECT_EQ(container.childCount(), 0u);
    engine::Application::SetStreamingAssetsPath("");
    dialog->BuildLicensesPage(container);
    // A lower bound rather than the exact number lets the shipped notices change without touching
    // this check.
    EXPECT_GT(container.childCount(), 10u);
    EXPECT_TRUE(container.ElementAt(container.childCount() - 1)->ClassListContains("is-last"));
}

// ---- confirm --------------------------------------------------------------------------------------

TEST_F(SettingsDialogTest, ConfirmCallsOnlyTheSettersOfWhatChangedInOrder) {
    // live prepares the manager's record before the dialog opens, edit plays the user in the open
    // dialog, and calls is the exact list the manager must have noted, order included.
    struct Case {
        const char* what;
        std::function<void(Settings&)> live;
        std::function<void(SettingsDialogTest&)> edit;
        std::vector<std::string> calls;
    };
    // A value shared by several outputs goes to each one that uses it and is on: a new address
    // with three of them on makes three setter calls. For an output that is off, the new value is
    // only saved. SaveSettings ends every list, even when nothing changed, and comes after the
    // setters.
    const Case cases[] = {
        {"address with VMC, Unreal and SteamVR on",
         [](Settings& s) { s.syncUnity = s.syncUE = s.syncSteamVR = 1; },
         [](SettingsDialogTest& t) { t.Retype("ip", "10.0.0.2", 1); },
         {"SetSyncUnity(1,10.0.0.2,40001)", "SetSyncUE(1,10.0.0.2,40002)", "SetSyncSteamVR(1,10.0.0.2,40005)",
          "SaveSettings"}},
        {"subject with both Live Link outputs on",
         [](Settings& s) { s.syncLiveLink = s.syncLLPlugin = 1; },
         [](SettingsDialogTest& t) { t.Retype("llfSubject", "Stage", 1); },
         {"SetSyncLiveLink(1,192.168.1.20,40003,Stage)", "SetSyncLLPlugin(1,192.168.1.20,40004,Stage)",
          "SaveSettings"}},
        {"a port of an output that is off", [](Settings&) {},
         [](SettingsDialogTest& t) { t.Retype("portUE", "40100", 1); }, {"SaveSettings"}},
        {"NDI switched on", [](Settings&) {}, [](SettingsDialogTest& t) { t.Click("syncNDI", 1); },
         {"SetNdi(1,Pelm)", "SaveSettings"}},
        {"NDI renamed while off", [](Settings&) {}, [](SettingsDialogTest& t) { t.Retype("ndiName", "Desk", 1); },
         {"SaveSettings"}},
        {"NDI renamed while on", [](Settings& s) { s.ndi = 1; },
         [](SettingsDialogTest& t) { t.Retype("ndiName", "Desk", 1); }, {"SetNdi(1,Desk)", "SaveSettings"}},
        {"VMC switched off", [](Settings& s) { s.syncUnity = 1; }, [](SettingsDialogTest& t) { t.Click("syncUnity", 1); },
         {"SetSyncUnity(0,192.168.1.20,40001)", "SaveSettings"}},
        {"picture, mirror and inZOI", [](Settings&) {},
         [](SettingsDialogTest& t) {
             // The video switch is on for background 0, so one click leads to SetBackground(1).
             // The calls follow the dialog's order and not that of the clicks: SetZOI comes last
             // although inzoi is clicked before mirror.
             t.dialog->SetTab(0);
             t.Click("showVideo");
             t.Click("inzoi");
             // The switch shows the manager's mirroring (on); off differs from the record's 1.
             t.Click("mirror");
         },
         {"SetBackground(1)", "SetMirrored(0)", "SetZOI(1)", "SaveSettings"}},
        {"nothing", [](Settings&) {}, [](SettingsDialogTest&) {}, {"SaveSettings"}},
    };
    Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Back to the defaults, so no switch of the row before stays on. That also drops the
        // address and ports from SetUp, which are set again below.
        live = Settings{};
        live.ip = "192.168.1.20";
        live.port = 40001;
        live.portUE = 40002;
        live.portLiveLink = 40003;
        live.portLLPlugin = 40004;
        live.portSteamVR = 40005;
        live.portOSCTracker = 40006;
        c.live(live);
        // The manager keeps its own record, so the changed one has to be handed over before
        // opening.
        manager->ipSettings = live;
        // The running stream is kept apart from the record. With ndi at 1 and syncNdi false, the
        // dialog would take the stream for one that failed to start and add a SetNdi call to the
        // list.
        manager->syncNdi = live.ndi == 1;
        // The calls of the row before would otherwise be compared again.
        manager->calls.clear();
        OpenNow();
        c.edit(*this);
        Click("confirm");
        EXPECT_EQ(manager->calls, c.calls);
        EXPECT_FALSE(dialog->IsOpen());
        // Confirming ends the copy's life just as cancelling does; the next opening makes a new
        // one.
        EXPECT_FALSE(dialog->temp().has_value());
        Advance(300);
    }
}

TEST_F(SettingsDialogTest, ConfirmWithoutChangesWritesTheFileAndCloses) {
    Make();
    OpenNow();
    // This port does change, but no setter is called for it here: it has to reach the manager's
    // record and the file through the save.
    Retype("portOSCTracker", "40200", 1);
    Click("confirm");
    EXPECT_EQ(manager->calls, (std::vector<std::string>{"SaveSettings"}));
    EXPECT_EQ(ReadSettings().portOSCTracker, 40200);
    EXPECT_EQ(manager->ipSettings->portOSCTracker, 40200);
    EXPECT_FALSE(dialog->IsOpen());
    // The dialog counts as closed at once, while its overlay stays displayed until the delayed
    // hide has run.
    Advance(300);
    EXPECT_FALSE(dialog->overlay()->displayed());
}

TEST_F(SettingsDialogTest, EyeLimitsReachTheVmcSenderWithoutARestart) {
    Make();
    engine::GameObject* vmc = engine::GameObject::Create("VMC");
    // Inactive, so the sender can be attached and hold its limits without starting to send.
    vmc->SetActive(false);
    manager->externalMotionSender = engine::Ref<ExternalSender>(vmc->AddComponent<ExternalSender>());
    OpenNow();
    Retype("eyeOut", "12", 0);
    Retype("eyeDown", "20", 0);
    Click("confirm");
    // No setter carries the eye limits, so the dialog has to write them to the sender itself; the
    // two checks below prove that it does.
    EXPECT_EQ(manager->calls, (std::vector<std::string>{"SaveSettings"}));
    EXPECT_EQ(manager->externalMotionSender->RightEyeOutMax, 12.0f);
    EXPECT_EQ(manager->externalMotionSender->RightEyeDownMax, 20.0f);
}

TEST_F(SettingsDialogTest, AnNdiStreamThatDidNotStartShowsUnavailableAndConfirmRetriesIt) {
    live.ndi = 1;
    Make();
    // The record asks for NDI while the manager has no stream running, which is how a failed start
    // looks to the dialog.
    manager->syncNdi = false;
    OpenNow();
    EXPECT_TRUE(El("syncNDI").ClassListContains("is-checked"));
    EXPECT_TRUE(El("syncNDI").ClassListContains("is-unavailable"));
    Click("confirm");
    // Nothing was edited, yet SetNdi is called: the mismatch between record and stream is enough
    // to try again.
    EXPECT_EQ(manager->calls, (std::vector<std::string>{"SetNdi(1,Pelm)", "SaveSettings"}));
    // The second opening depends on this: with the stream running, record and manager agree, the
    // mark goes and confirming makes no further SetNdi call.
    ASSERT_TRUE(manager->syncNdi);

    Advance(300);
    manager->calls.clear();
    OpenNow();
    EXPECT_FALSE(El("syncNDI").ClassListContains("is-unavailable"));
    Click("confirm");
    EXPECT_EQ(manager->calls, (std::vector<std::string>{"SaveSettings"}));
}

TEST_F(SettingsDialogTest, TheFrameRateChoiceIsAppliedOnAndroidOnly) {
    Make();
    // The same dialog goes through both platforms, Android last, so the applied preference is seen
    // to stay off before it is seen to turn on.
    for (auto platform : {engine::RuntimePlatform::LinuxPlayer, engine::RuntimePlatform::Android}) {
        engine::Application::SetPlatform(platform);
        TolvaneManager::SetAndroidHighFrameRatePreference(false);
        // Disabled and enabled again so that the dialog runs its enabling step under the new
        // platform.
        dialog->SetEnabled(false);
        dialog->SetEnabled(true);
        OpenNow();
        dialog->SetTab(0);
        const bool android = platform == engine::RuntimePlatform::Android;
        panel.Layout();
        EXPECT_EQ(El("fps60Row").displayedInHierarchy(), android);
        // The switch is still there off Android (its row is hidden): flip it with a click event.
        ui::Event click = ui::Event::For(ui::EventType::Click, &El("fps60"));
        panel.Dispatch(click);
        // The copy takes the choice on both platforms, so the difference checked after confirming
        // comes from applying it, not from the switch.
        ASSERT_TRUE(dialog->tempFps60());
        Click("confirm");
        EXPECT_EQ(TolvaneManager::AndroidHighFrameRate(), android);
        Advance(300);
    }
}

// ---- closing --------------------------------------------------------------------------------------

TEST_F(SettingsDialogTest, AScreenTurnOrAPresentationChangeClosesAndDropsTheCopy) {
    Make();
    OpenNow();
    Retype("portUnity", "40500", 1);
    engine::Screen::SetOrientation(engine::ScreenOrientation::LandscapeLeft);
    // A turn of the screen is noticed only as time passes, whereas the presentation change further
    // down closes the dialog within the publishing call.
    Advance(124);
    EXPECT_FALSE(dialog->IsOpen());
    EXPECT_FALSE(dialog->temp().has_value());
    Advance(300);
    EXPECT_FALSE(dialog->overlay()->displayed());
    // Closing this way is no confirm: the edited port reaches no setter, and nothing is saved.
    EXPECT_EQ(manager->calls, std::vector<std::string>{});

    OpenNow();
    Tolvane::NativeHolisticSceneAdapter::PublishPresentationDelta(90);
    EXPECT_FALSE(dialog->IsOpen());
    EXPECT_FALSE(dialog->temp().has_value());
    // The same delta again changes nothing.
    Advance(300);
    OpenNow();
    Tolvane::NativeHolisticSceneAdapter::PublishPresentationDelta(90);
    EXPECT_TRUE(dialog->IsOpen());
    // Cancelling drops the edits in the same way, and the list of calls stays empty to the end.
    Click("cancel");
    EXPECT_FALSE(dialog->IsOpen());
    EXPECT_EQ(manager->calls, std::vector<std::string>{});
}

TEST_F(SettingsDialogTest, OpeningAtDelta270TurnsTheOverlayToCoverTheScreen) {
    panel.SetSize(1920.0f, 1080.0f);
    Make();
    // Published before opening, because a change of the delta while the dialog is open would close
    // it.
    Tolvane::NativeHolisticSceneAdapter::PublishPresentationDelta(270);
    OpenNow();
    panel.Layout();
    ui::VisualElement* overlay = dialog->overlay();
    ExpectCoversTheWideScreenTurned(*overlay);
    // The class is checked after another 20 ms, and it follows the overlay's own upright box, not
    // the 1920 x 1080 screen.
    Advance(20);
    EXPECT_TRUE(overlay->ClassListContains("narrow"));  // taller than wide before the turn
}

TEST_F(SettingsDialogTest, TheLaterOfOpenAndCloseWins) {
    Make();
    OpenNow();
    dialog->Close();
    Advance(250);
    // The hide from Close is still pending here. Open has to cancel it, or it would hide the
    // reopened dialog a few milliseconds later.
    dialog->Open();  // within the last 16 ms of the hide
    Advance(400);
    EXPECT_TRUE(dialog->IsOpen());
    EXPECT_TRUE(dialog->overlay()->displayed());
    // The pending close must not take the new copy with it either.
    EXPECT_TRUE(dialog->temp().has_value());

    dialog->Close();
    Advance(300);
    dialog->Open();
    // Shorter than the 20 ms OpenNow allows for the reveal, so Close meets an opening that is
    // still under way; a reveal left running would bring the closed dialog back.
    Advance(4);
    dialog->Close();  // while opening
    Advance(400);
    EXPECT_FALSE(dialog->IsOpen());
    EXPECT_FALSE(dialog->overlay()->displayed());
}

}  // namespace
