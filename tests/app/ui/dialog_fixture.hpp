#pragma once
// The dialogs on a test panel: a manager that records its setter calls (and writes the settings file
// into the test's own data folder), a dialog object with its shipped document, and the panel's clock.
// The presenter's header first: it brings the older canvas UI, whose names the UI model's would hide.
#include "tracking/native_holistic_scene_adapter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/manager_fixture.hpp"
#include "app/tolvane_manager.hpp"
#include "platform/engine/screen.hpp"
#include "platform/ui/ui.hpp"

namespace dialogtest {

// Records the setters the dialogs call, in order, without touching any output. SetNdi reports the
// stream as started unless ndiStarts is cleared.
class RecordingManager : public TolvaneManager {
public:
    RecordingManager() { applySettingsAtStart = false; }
    std::vector<std::string> calls;
    bool ndiStarts = true;

    void SetBackground(int background) override { Note("SetBackground(" + std::to_string(background) + ")"); }
    void SetMirrored(bool value) override { Note(std::string("SetMirrored(") + (value ? "1" : "0") + ")"); }
    void SetZOI(bool zoi) override { Note(std::string("SetZOI(") + (zoi ? "1" : "0") + ")"); }
    void SetSyncUnity(bool on, std::string_view a, int p) override { Target("SetSyncUnity", on, a, p); }
    void SetSyncUE(bool on, std::string_view a, int p) override { Target("SetSyncUE", on, a, p); }
    void SetSyncLiveLink(bool on, std::string_view a, int p, std::string_view s) override {
        Target("SetSyncLiveLink", on, a, p, s);
    }
    void SetSyncLLPlugin(bool on, std::string_view a, int p, std::string_view s) override {
        Target("SetSyncLLPlugin", on, a, p, s);
    }
    void SetNdi(bool on, std::string_view name) override {
        Note(std::string("SetNdi(") + (on ? "1" : "0") + "," + std::string(name) + ")");
        syncNdi = on && ndiStarts;
    }
    void SetSyncSteamVR(bool on, std::string_view a, int p) override { Target("SetSyncSteamVR", on, a, p); }
    void SetSyncOSCTracker(bool on, std::string_view a, int p) override { Target("SetSyncOSCTracker", on, a, p); }
    void SaveSettings(const IPSettings& s) override {
        Note("SaveSettings");
        TolvaneManager::SaveSettings(s);
    }

private:
    void Note(std::string call) { calls.push_back(std::move(call)); }
    void Target(const char* name, bool on, std::string_view a, int p, std::string_view subject = {}) {
        std::string c = std::string(name) + "(" + (on ? "1" : "0") + "," + std::string(a) + "," + std::to_string(p);
        if (!subject.empty()) c += "," + std::string(subject);
        Note(c + ")");
    }
};

class DialogTest : public apptest::ManagerTest {
protected:
    void SetUp() override {
        apptest::ManagerTest::SetUp();
        engine::Localization::SetSelectedLocale("en");
        Tolvane::NativeHolisticSceneAdapter::PresentationDeltaDegrees = 0;
        panel.SetSize(1000.0f, 800.0f);
        panel.SetMetrics(std::make_shared<ui::FixedAdvanceMetrics>(10.0f, 20.0f));
    }
    void TearDown() override {
        Tolvane::NativeHolisticSceneAdapter::PresentationDeltaDegrees = 0;
        apptest::ManagerTest::TearDown();
    }

    RecordingManager* AddRecordingManager(const TolvaneManagerIPSettings& live) {
        auto* m = AddManager<RecordingManager>();
        m->ipSettings = live;
        return m;
    }

    // An inactive object with the document (on this panel) and the dialog, then activated.
    template <class D>
    D* AddDialog(const char* objectName, const std::string& asset) {
        engine::GameObject* go = engine::GameObject::Create(objectName);
        go->SetActive(false);
        auto* doc = go->AddComponent<ui::UIDocument>();
        doc->sourceAsset = asset;
        doc->panel = &panel;
        doc->sortingOrder = 10.0f;
        D* dialog = go->AddComponent<D>();
        go->SetActive(true);
        panel.Update(nowSeconds);
        return dialog;
    }

    // Runs the panel's updates for `ms` milliseconds in 4 ms steps.
    void Advance(double ms) {
        const double end = nowSeconds + ms / 1000.0;
        while (nowSeconds + 1e-9 < end) {
            nowSeconds += 0.004;
            panel.Update(nowSeconds);
        }
    }

    // An overlay turned by 270 degrees on a 1920 x 1080 panel covers it: 1080 x 1920 at (420, -420)
    // before the turn.
    static void ExpectCoversTheWideScreenTurned(const ui::VisualElement& overlay) {
        EXPECT_EQ(overlay.computedStyle().rotate, 270.0f);
        EXPECT_EQ(overlay.layout(), (ui::model::Rect{420.0f, -420.0f, 1080.0f, 1920.0f}));
        const ui::model::Rect world = overlay.worldBound();
        EXPECT_NEAR(world.x, 0.0f, 1e-3f);
        EXPECT_NEAR(world.y, 0.0f, 1e-3f);
        EXPECT_NEAR(world.width, 1920.0f, 1e-3f);
        EXPECT_NEAR(world.height, 1080.0f, 1e-3f);
    }

    ui::Panel panel;
    double nowSeconds = 0.0;
};

}  // namespace dialogtest
