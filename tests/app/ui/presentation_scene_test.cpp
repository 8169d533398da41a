// The presentation roll in the main scene, with the tracker's frame orientation turned away from the
// screen: the published turn reaches the heads-up display and an open settings dialog, the preview shows
// behind them, and the NDI camera's world rotation during a held quarter turn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/main_scene.hpp"
#include "app/tolvane_manager.hpp"
#include "app/ui/drawn_elements.hpp"
#include "app/ui/settings_dialog_controller.hpp"
#include "output/ndi_video_output.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/render/camera.hpp"
#include "platform/engine/render/render.hpp"
#include "platform/engine/screen.hpp"
#include "platform/engine/world.hpp"
#include "platform/ndi/fake_ndi_library.hpp"
#include "platform/ui/canvas/graphic.hpp"
#include "platform/ui/ui.hpp"
#include "tracking/native_holistic_android.hpp"
#include "tracking/native_holistic_scene_adapter.hpp"

namespace {

using Adapter = Tolvane::NativeHolisticSceneAdapter;
using engine::Vector3;

void ExpectVector(Vector3 got, Vector3 want) {
    EXPECT_NEAR(got.x, want.x, 1e-4f);
    EXPECT_NEAR(got.y, want.y, 1e-4f);
    EXPECT_NEAR(got.z, want.z, 1e-4f);
}

class PresentationSceneTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Application::ResetForTests();
        Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
        android::NativeHolisticTracker::ResetForTests();
        engine::Screen::ResetForTests();
        Adapter::PresentationDeltaDegrees = 0;
        Adapter::PresentationRollDegrees = 0.0f;
        Adapter::PresentationBaseFov = -1.0f;
        ui::Panel::ResetMainForTests();
        ui::Panel::Main().SetMetrics(std::make_shared<ui::FixedAdvanceMetrics>(10.0f, 20.0f));
        Pelm::UIToolkitUI::RegisterDrawnElements();
        dataDir = std::filesystem::temp_directory_path() / ("tolvane_present_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dataDir);
        std::filesystem::create_directories(dataDir);
        engine::Application::SetPersistentDataPath(dataDir.string());
        world = std::make_unique<engine::World>();
        Tolvane::RegisterScenes(world->sceneManager());
        world->sceneManager().LoadScene(Tolvane::kMainSceneName);
        // The load, the controller's start-up lock and its turn of the display to the phone's landscape.
        Step(1.0 / 30.0, 45);
        adapter = engine::Object::FindObjectOfType<Adapter>();
    }
    void TearDown() override {
        world.reset();
        ndi::Library::SetCurrent(nullptr);
        std::filesystem::remove_all(dataDir);
        Adapter::PresentationDeltaDegrees = 0;
        Adapter::PresentationRollDegrees = 0.0f;
        Adapter::PresentationBaseFov = -1.0f;
        engine::Screen::ResetForTests();
        engine::Application::ResetForTests();
    }
    void Step(double dt, int frames = 1) {
        for (int i = 0; i < frames; ++i) world->Step(dt);
    }
    // The phone's camera turns to `orientation` while the display stays: the tracker's frames carry it.
    void TurnTracker(Pelm::NativeHolistic::NativeDisplayOrientation orientation) {
        android::NativeHolisticTracker::Current()->setOrientation(static_cast<int>(orientation));
        Step(0.05, 12);  // held past 0.15 s and turned over 0.25 s
    }

    std::filesystem::path dataDir;
    std::unique_ptr<engine::World> world;
    Adapter* adapter = nullptr;
};

TEST_F(PresentationSceneTest, HeldTurnRollsTheHudAndClosesAnOpenSettingsDialog) {
    ASSERT_NE(adapter, nullptr);
    ASSERT_TRUE(adapter->IsActive());
    ASSERT_EQ(engine::Screen::orientation(), engine::ScreenOrientation::LandscapeLeft);
    EXPECT_EQ(Adapter::PresentationDeltaDegrees, 0);

    // The preview is built and is the manager's background, behind the display.
    auto* manager = engine::Object::FindObjectOfType<TolvaneManager>();
    ASSERT_NE(manager, nullptr);
    ASSERT_NE(adapter->nativePreview(), nullptr);
    EXPECT_EQ(manager->backgroundImage.get(), adapter->nativePreview());
    EXPECT_EQ(adapter->runtimePreviewRoot()->GetComponent<ui::Canvas>()->sortingOrder, -32758);

    auto* dialog = engine::Object::FindObjectOfType<Pelm::UIToolkitUI::SettingsDialogController>();
    ASSERT_NE(dialog, nullptr);
    dialog->Open();
    Step(1.0 / 30.0, 2);
    ui::Panel& panel = ui::Panel::Main();
    dialog->SetTab(0);
    panel.Layout();
    ASSERT_TRUE(dialog->IsOpen());
    const int background = manager->ipSettings->background;
    ASSERT_TRUE(panel.ClickByName("showVideo"));  // an edit in the dialog's copy only

    // Portrait frames on a LandscapeLeft display: 0 - 90, a turn of 270.
    TurnTracker(Pelm::NativeHolistic::NativeDisplayOrientation::Portrait);
    EXPECT_EQ(Adapter::PresentationDeltaDegrees, 270);
    EXPECT_FLOAT_EQ(Adapter::PresentationRollDegrees, 90.0f);  // -270 wrapped
    const ui::VisualElement* hudRoot = panel.visualTree().Q("hud-root");
    ASSERT_NE(hudRoot, nullptr);
    EXPECT_EQ(hudRoot->style().Get(ui::Property::Rotate).number, 270.0f);
    EXPECT_FALSE(dialog->IsOpen());
    EXPECT_EQ(manager->ipSettings->background, background);

    // Back in line: the display turns back.
    TurnTracker(Pelm::NativeHolistic::NativeDisplayOrientation::LandscapeLeft);
    EXPECT_EQ(Adapter::PresentationDeltaDegrees, 0);
    EXPECT_EQ(hudRoot->style().Get(ui::Property::Rotate).number, 0.0f);
}

// The NDI camera is a child of the main camera, which the roll turns by -angle, and takes +angle as its
// own roll: during a held quarter turn the two cancel, so it looks where the main camera's base rotation
// looks, at the base field of view.
TEST_F(PresentationSceneTest, NdiCameraDuringAHeldQuarterTurn) {
    std::string reason;
    ASSERT_TRUE(engine::Render::Available(&reason)) << reason;
    auto fake = std::make_shared<ndi_test::FakeNdiLibrary>();
    ndi::Library::SetCurrent(fake);
    engine::Camera* main = engine::Camera::main();
    ASSERT_NE(main, nullptr);
    const engine::Quaternion base = main->transform()->rotation();
    const float baseFov = main->fieldOfView();
    auto* output = engine::GameObject::Create("NdiProbe")->AddComponent<NdiVideoOutput>();
    output->outputWidth = output->mobileOutputWidth = 64;
    output->outputHeight = output->mobileOutputHeight = 36;
    ASSERT_TRUE(output->StartStreaming("Studio"));

    // PortraitUpsideDown frames on a LandscapeLeft display: 180 - 90 = 90.
    TurnTracker(Pelm::NativeHolistic::NativeDisplayOrientation::PortraitUpsideDown);
    ASSERT_EQ(Adapter::PresentationDeltaDegrees, 90);
    EXPECT_FLOAT_EQ(Adapter::PresentationRollDegrees, 270.0f);
    // The main camera: base * roll(-270) = base * roll(+90), narrowed.
    ExpectVector(main->transform()->rotation() * Vector3::right(), base * Vector3::up());
    EXPECT_LT(main->fieldOfView(), baseFov);
    engine::Camera* ndiCamera = output->ndiCamera();
    ASSERT_NE(ndiCamera, nullptr);
    ExpectVector(ndiCamera->transform()->rotation() * Vector3::right(), base * Vector3::right());
    ExpectVector(ndiCamera->transform()->rotation() * Vector3::forward(), base * Vector3::forward());
    EXPECT_FLOAT_EQ(ndiCamera->fieldOfView(), baseFov);
    output->StopStreaming();
}

}  // namespace
