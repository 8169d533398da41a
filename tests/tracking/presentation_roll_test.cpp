// The frame adapter's preview half: the presentation roll on the injected clock (delta table, debounce,
// eased shorter-way turns, camera roll and field of view, root and container sizes, reset) and the
// camera-preview attachment (run-time preview, the manager's image, uv flip and aspect, capture and
// restore). Expected values are worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "app/tolvane_manager.hpp"
#include "app/ui/canvas16x9_scaler.hpp"
#include "app/ui/native_landmark_overlay.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/android/permission.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/render/camera.hpp"
#include "platform/engine/screen.hpp"
#include "platform/engine/texture.hpp"
#include "platform/engine/world.hpp"
#include "platform/ui/canvas/graphic.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"
#include "tracking/native_holistic_android.hpp"
#include "tracking/native_holistic_controller.hpp"
#include "tracking/native_holistic_scene_adapter.hpp"

namespace {

using Pelm::NativeHolistic::NativeDisplayOrientation;
using Pelm::NativeHolistic::NativeHolisticController;
using Pelm::NativeHolistic::NativeLandmarkOverlay;
using Tolvane::MediaPipeInputSourceController;
using Tolvane::NativeHolisticSceneAdapter;
using engine::GameObject;
using engine::ScreenOrientation;
using engine::Vector2;
using engine::Vector3;

void ExpectVector(Vector3 got, Vector3 want, float tol = 1e-4f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}
void ExpectSize(Vector2 got, float w, float h, float tol = 0.01f) {
    EXPECT_NEAR(got.x, w, tol);
    EXPECT_NEAR(got.y, h, tol);
}
// Where a rotation sends the x axis (a roll about z by a turns it to (cos a, sin a, 0)).
Vector3 Right(engine::Quaternion q) { return q * Vector3::right(); }

class PresentationTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::Application::ResetForTests();
        engine::Application::SetPlatform(engine::RuntimePlatform::LinuxPlayer);
        engine::Screen::ResetForTests();
        android::NativeHolisticTracker::ResetForTests();
        Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
        android::Permission::ResetForTests();
        android::Permission::SetAnswer(android::Permission::Camera, android::PermissionAnswer::Pending);
        NativeHolisticSceneAdapter::PresentationDeltaDegrees = 0;
        NativeHolisticSceneAdapter::PresentationRollDegrees = 0.0f;
        NativeHolisticSceneAdapter::PresentationBaseFov = -1.0f;
        world = std::make_unique<engine::World>();
        token = NativeHolisticSceneAdapter::PresentationDeltaChanged.Add([this](int d) { published.push_back(d); });
    }
    void TearDown() override {
        NativeHolisticSceneAdapter::PresentationDeltaChanged.Remove(token);
        world.reset();
        NativeHolisticSceneAdapter::PresentationDeltaDegrees = 0;
        NativeHolisticSceneAdapter::PresentationBaseFov = -1.0f;
        Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
        android::Permission::ResetForTests();
        engine::Screen::ResetForTests();
        engine::Application::ResetForTests();
    }

    engine::Camera* MakeCamera(float fov = 60.0f, bool main = true) {
        GameObject* go = GameObject::Create("Main Camera");
        if (main) go->SetTag("MainCamera");
        auto* camera = go->AddComponent<engine::Camera>();
        camera->SetFieldOfView(fov);
        return camera;
    }
    // The scene's 16:9 UI: a screen canvas with the scaler.
    Canvas16x9Scaler* MakeSceneUi() {
        GameObject* go = GameObject::Create("SceneCanvas");
        go->AddComponent<ui::Canvas>();
        return go->AddComponent<Canvas16x9Scaler>();
    }
    // Router, controller and adapter, activated; the adapter's Update runs from the next frame. The
    // controller is switched off so that only the test turns the screen (it steers the display itself),
    // and the screen is back at 1080 x 1920 Portrait.
    void MakeAdapter(bool preview = false) {
        GameObject* go = GameObject::Create("MediaPipeInput");
        router = go->AddComponent<MediaPipeInputSourceController>();
        controller = go->AddComponent<NativeHolisticController>();
        adapter = go->AddComponent<NativeHolisticSceneAdapter>();
        adapter->applyNativePreview = preview;
        adapter->Activate(router);
        controller->SetEnabled(false);
        engine::Screen::ResetForTests();
        SetFrameOrientation(NativeDisplayOrientation::Portrait);
    }
    void SetScreen(ScreenOrientation o, int w, int h) {
        engine::Screen::SetOrientation(o);
        engine::Screen::SetResolution(w, h);
    }
    void SetFrameOrientation(NativeDisplayOrientation o) { controller->LatestFrame().Info.Orientation = o; }
    void Step(double dt, int frames = 1) {
        for (int i = 0; i < frames; ++i) world->Step(dt);
    }
    float Angle() const { return NativeHolisticSceneAdapter::PresentationRollDegrees; }
    // Holds a new frame orientation until its turn has run (0.15 s debounce, 0.25 s turn).
    void Turn(NativeDisplayOrientation o) {
        SetFrameOrientation(o);
        Step(0.05, 4);   // seen, then held 0.15 s: starts
        Step(0.05, 5);   // 0.25 s of turn
    }

    std::unique_ptr<engine::World> world;
    MediaPipeInputSourceController* router = nullptr;
    NativeHolisticController* controller = nullptr;
    NativeHolisticSceneAdapter* adapter = nullptr;
    engine::EventToken token;
    std::vector<int> published;
};

TEST_F(PresentationTest, DeltaIsFrameDegreesMinusScreenDegrees) {
    struct Case {
        NativeDisplayOrientation frame;
        ScreenOrientation screen;
        int delta;
    };
    const auto N = [](int v) { return static_cast<NativeDisplayOrientation>(v); };
    const Case cases[] = {
        {NativeDisplayOrientation::LandscapeLeft, ScreenOrientation::LandscapeRight, 180},  // 90 - 270
        {NativeDisplayOrientation::Portrait, ScreenOrientation::LandscapeLeft, 270},        // 0 - 90
        {NativeDisplayOrientation::Portrait, ScreenOrientation::LandscapeRight, 90},        // 0 - 270
        {NativeDisplayOrientation::LandscapeLeft, ScreenOrientation::Portrait, 90},
        {NativeDisplayOrientation::PortraitUpsideDown, ScreenOrientation::Portrait, 180},
        {NativeDisplayOrientation::LandscapeRight, ScreenOrientation::LandscapeRight, 0},
        {N(0), ScreenOrientation::Portrait, 0},  // unknown values count as Portrait
        {N(9), ScreenOrientation::PortraitUpsideDown, 180},
    };
    MakeAdapter();
    for (const Case& c : cases) {
        adapter->ResetPresentationInstant();
        SetScreen(c.screen, 1080, 1920);
        Turn(c.frame);
        EXPECT_EQ(NativeHolisticSceneAdapter::PresentationDeltaDegrees, c.delta)
            << static_cast<int>(c.frame) << " on " << static_cast<int>(c.screen);
    }
    // Inactive: no delta whatever the orientations.
    adapter->Deactivate();
    Step(0.05, 10);
    EXPECT_EQ(NativeHolisticSceneAdapter::PresentationDeltaDegrees, 0);
}

TEST_F(PresentationTest, DebouncedEasedTurnTakesTheShorterWay) {
    MakeAdapter();
    Step(0.05, 2);  // started, first roll update: instant to delta 0
    EXPECT_TRUE(published.empty());
    EXPECT_FALSE(adapter->presentationAnimating());

    // Held 0.1 s, then back: nothing starts.
    SetFrameOrientation(NativeDisplayOrientation::LandscapeLeft);
    Step(0.05, 3);
    SetFrameOrientation(NativeDisplayOrientation::Portrait);
    Step(0.05, 6);
    EXPECT_TRUE(published.empty());
    EXPECT_FLOAT_EQ(Angle(), 0.0f);

    // Held 0.15 s: a 0.25 s turn towards -90 starts, the event raised once.
    SetFrameOrientation(NativeDisplayOrientation::LandscapeLeft);
    Step(0.05, 3);
    EXPECT_TRUE(published.empty());
    Step(0.05);  // 0.15 s held: starts and advances t to 0.2
    EXPECT_EQ(published, std::vector<int>{90});
    EXPECT_TRUE(adapter->presentationAnimating());
    Step(0.075);  // t = 0.5: smoothstep 0.5, half way
    EXPECT_NEAR(Angle(), -45.0f, 1e-3f);
    Step(0.075);
    EXPECT_TRUE(adapter->presentationAnimating());
    Step(0.05);  // 0.25 s in: done, resting at -90 wrapped
    EXPECT_FALSE(adapter->presentationAnimating());
    EXPECT_FLOAT_EQ(Angle(), 270.0f);
    Step(0.05, 5);
    EXPECT_EQ(published, std::vector<int>{90});

    // Back to 0: 270 up to 360 (+90, not -270), ending at exactly 0.
    SetFrameOrientation(NativeDisplayOrientation::Portrait);
    Step(0.05, 4);
    Step(0.075);
    EXPECT_NEAR(Angle(), 315.0f, 1e-3f);
    Step(0.05, 3);
    EXPECT_FLOAT_EQ(Angle(), 0.0f);
    EXPECT_EQ(published, (std::vector<int>{90, 0}));
}

TEST_F(PresentationTest, CameraRollsAgainstTheTurnAndNarrowsOnAQuarterTurn) {
    engine::Camera* camera = MakeCamera(60.0f);
    camera->transform()->SetLocalRotation(engine::Quaternion::AngleAxis(30.0f, Vector3::up()));
    const engine::Quaternion base = camera->transform()->localRotation();
    MakeAdapter();
    SetScreen(ScreenOrientation::LandscapeRight, 2400, 1080);
    Step(0.05, 2);
    EXPECT_FLOAT_EQ(NativeHolisticSceneAdapter::PresentationBaseFov, 60.0f);

    // Portrait frames on a LandscapeRight screen: delta 90, angle -90 then rests at 270; the camera
    // turns by -270 = +90 about its view axis, after its base rotation.
    Turn(NativeDisplayOrientation::Portrait);
    EXPECT_EQ(NativeHolisticSceneAdapter::PresentationDeltaDegrees, 90);
    // 2 atan(tan 30 * 1080 / 2400) = 2 atan(0.259808) = 29.13 degrees.
    EXPECT_NEAR(camera->fieldOfView(), 29.13f, 0.01f);
    // base * roll(+90): x goes to y first, then the 30 degree yaw about y leaves y alone.
    ExpectVector(Right(camera->transform()->localRotation()), {0.0f, 1.0f, 0.0f});
    ExpectVector(camera->transform()->localRotation() * Vector3::forward(), base * Vector3::forward());

    // The reset puts back the base rotation and field of view and publishes 0.
    adapter->ResetPresentationInstant();
    ExpectVector(Right(camera->transform()->localRotation()), Right(base));
    EXPECT_FLOAT_EQ(camera->fieldOfView(), 60.0f);
    EXPECT_EQ(NativeHolisticSceneAdapter::PresentationDeltaDegrees, 0);
    EXPECT_EQ(published.back(), 0);
    EXPECT_FLOAT_EQ(Angle(), 0.0f);
}

TEST_F(PresentationTest, SceneContainerFreezesOnAQuarterTurnAndReturnsAtHalfAndNoTurn) {
    Canvas16x9Scaler* scaler = MakeSceneUi();
    ui::RectTransform* container = scaler->GetContainer();
    MakeAdapter();  // screen 1080 x 1920 Portrait
    Step(0.05, 2);
    EXPECT_TRUE(scaler->enabled());  // the first start froze it and, ending at 0, let it go again
    ExpectSize(container->rect().size(), 1080.0f, 607.5f);

    // Quarter turn: frozen, 1920 x 1080 (min(1920, 1080 * 16 / 9) wide), turned by -90 (270).
    Turn(NativeDisplayOrientation::LandscapeLeft);
    EXPECT_FALSE(scaler->enabled());
    ExpectSize(container->rect().size(), 1920.0f, 1080.0f);
    ExpectVector(Right(container->transform()->localRotation()), {0.0f, -1.0f, 0.0f});

    // Half turn: the scaler back on and fitting (full width, 1080 x 607.5), the container turned by 180.
    Turn(NativeDisplayOrientation::PortraitUpsideDown);
    EXPECT_EQ(NativeHolisticSceneAdapter::PresentationDeltaDegrees, 180);
    EXPECT_TRUE(scaler->enabled());
    ExpectSize(container->rect().size(), 1080.0f, 607.5f);
    ExpectVector(Right(container->transform()->localRotation()), {-1.0f, 0.0f, 0.0f});

    // No turn: unturned.
    Turn(NativeDisplayOrientation::Portrait);
    EXPECT_TRUE(scaler->enabled());
    ExpectVector(Right(container->transform()->localRotation()), {1.0f, 0.0f, 0.0f});
    EXPECT_FLOAT_EQ(Angle(), 0.0f);
}

TEST_F(PresentationTest, RuntimePreviewRootsTakeTheCanvasSizeSwappedOnAQuarterTurn) {
    MakeCamera();
    MakeAdapter(true);
    SetScreen(ScreenOrientation::LandscapeLeft, 2400, 1080);
    Step(0.05, 2);
    // Scale sqrt(1.875 * 0.5625) = 1.02698: the canvas is 2336.95 x 1051.63 units.
    ui::RectTransform* preview = adapter->previewRotationRoot();
    ui::RectTransform* overlay = adapter->overlayRotationRoot();
    ASSERT_NE(preview, nullptr);
    ASSERT_NE(overlay, nullptr);
    ExpectSize(preview->sizeDelta, 2336.95f, 1051.63f);
    ExpectSize(overlay->sizeDelta, 2336.95f, 1051.63f);

    Turn(NativeDisplayOrientation::Portrait);  // 0 - 90: delta 270, a quarter turn
    EXPECT_EQ(NativeHolisticSceneAdapter::PresentationDeltaDegrees, 270);
    ExpectSize(preview->sizeDelta, 1051.63f, 2336.95f);
    ExpectSize(overlay->sizeDelta, 1051.63f, 2336.95f);
    ExpectVector(Right(preview->transform()->localRotation()), {0.0f, 1.0f, 0.0f});  // angle -270 = 90

    // A screen-size change during the held delta jumps there without animating.
    engine::Screen::SetResolution(2000, 1000);
    Step(0.05);
    EXPECT_FALSE(adapter->presentationAnimating());
    const float scale = std::sqrt((2000.0f / 1280.0f) * (1000.0f / 1920.0f));
    ExpectSize(preview->sizeDelta, 1000.0f / scale, 2000.0f / scale);
    EXPECT_EQ(published, std::vector<int>{270});
}

class PreviewAttachmentTest : public PresentationTest {};

TEST_F(PreviewAttachmentTest, BuildsTheRuntimePreviewBehindEverything) {
    engine::Camera* camera = MakeCamera();
    auto* manager = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    manager->applySettingsAtStart = false;
    manager->ipSettings->background = 1;  // hidden
    MakeAdapter(true);

    GameObject* root = adapter->runtimePreviewRoot();
    GameObject* overlayRoot = adapter->runtimeOverlayRoot();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(overlayRoot, nullptr);
    EXPECT_EQ(root->name(), "NativeHolisticController");
    EXPECT_EQ(overlayRoot->name(), "NativeLandmarkOverlay");
    EXPECT_EQ(root->transform()->parent(), adapter->transform());
    EXPECT_EQ(overlayRoot->transform()->parent(), adapter->transform());
    EXPECT_EQ(adapter->previewRotationRoot()->gameObject()->name(), "PresentationRotRoot");
    EXPECT_EQ(adapter->previewRotationRoot()->transform()->parent(), root->transform());
    EXPECT_EQ(root->layer(), 5);

    const auto* canvas = root->GetComponent<ui::Canvas>();
    const auto* overlayCanvas = overlayRoot->GetComponent<ui::Canvas>();
    ASSERT_NE(canvas, nullptr);
    ASSERT_NE(overlayCanvas, nullptr);
    EXPECT_EQ(canvas->sortingOrder, -32758);
    EXPECT_EQ(overlayCanvas->sortingOrder, -32757);
    for (const ui::Canvas* c : {canvas, overlayCanvas}) {
        EXPECT_EQ(c->renderMode, ui::RenderMode::ScreenSpaceCamera);
        EXPECT_EQ(c->worldCamera.get(), camera);
        EXPECT_FLOAT_EQ(c->planeDistance, 10.0f);
        const auto* scaler = c->GetComponent<ui::CanvasScaler>();
        ASSERT_NE(scaler, nullptr);
        EXPECT_EQ(scaler->uiScaleMode, ui::ScaleMode::ScaleWithScreenSize);
        EXPECT_FLOAT_EQ(scaler->referenceResolution.x, 1280.0f);
        EXPECT_FLOAT_EQ(scaler->referenceResolution.y, 1920.0f);
        EXPECT_FLOAT_EQ(scaler->matchWidthOrHeight, 0.5f);
    }

    ui::RawImage* image = adapter->nativePreview();
    ASSERT_NE(image, nullptr);
    EXPECT_NEAR(image->color.r, 206.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(image->color.g, 212.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(image->color.b, 218.0f / 255.0f, 1e-6f);
    EXPECT_FLOAT_EQ(image->color.a, 1.0f);
    EXPECT_FALSE(image->raycastTarget);
    EXPECT_EQ(adapter->previewAspect()->aspectMode(), ui::AspectMode::FitInParent);
    EXPECT_NEAR(adapter->previewAspect()->aspectRatio(), 16.0f / 9.0f, 1e-6f);
    EXPECT_NEAR(adapter->overlayAspect()->aspectRatio(), 16.0f / 9.0f, 1e-6f);
    ASSERT_NE(adapter->nativeLandmarkOverlay(), nullptr);
    EXPECT_EQ(adapter->nativeLandmarkOverlay()->gameObject()->name(), "NativeLandmarkOverlay");
    EXPECT_TRUE(adapter->nativeLandmarkOverlay()->transform()->IsChildOf(overlayRoot->transform()));

    // The manager takes it as its background, with the user's hide choice applied again.
    EXPECT_EQ(manager->backgroundImage.get(), image);
    EXPECT_FALSE(image->enabled());

    // Deactivated: both roots hidden; active again: shown.
    adapter->Deactivate();
    EXPECT_FALSE(root->activeSelf());
    EXPECT_FALSE(overlayRoot->activeSelf());
    adapter->Activate(router);
    EXPECT_TRUE(root->activeSelf());
    EXPECT_TRUE(overlayRoot->activeSelf());
}

TEST_F(PreviewAttachmentTest, PlaneDistanceStaysInsideTheClipRange) {
    struct Case {
        float nearClip, farClip, plane;
    };
    const Case cases[] = {{0.3f, 1000.0f, 10.0f}, {0.3f, 5.0f, 4.99f}, {12.0f, 1000.0f, 12.01f}};
    for (const Case& c : cases) {
        world = std::make_unique<engine::World>();
        engine::Camera* camera = MakeCamera();
        camera->SetNearClipPlane(c.nearClip);
        camera->SetFarClipPlane(c.farClip);
        MakeAdapter(true);
        ASSERT_NE(adapter->runtimePreviewRoot(), nullptr);
        EXPECT_NEAR(adapter->runtimePreviewRoot()->GetComponent<ui::Canvas>()->planeDistance, c.plane, 1e-5f);
        EXPECT_NEAR(adapter->runtimeOverlayRoot()->GetComponent<ui::Canvas>()->planeDistance, c.plane, 1e-5f);
    }
}

TEST_F(PreviewAttachmentTest, ApplyPreviewFlipsFitsAndFeedsTheOverlay) {
    MakeCamera(60.0f, false);  // not the main camera: the first camera is used
    MakeAdapter(true);
    ASSERT_NE(adapter->nativePreview(), nullptr);
    auto& latest = controller->LatestFrame();
    latest.Info.FrameSequence = 7;
    latest.Info.PoseSequence = 7;
    engine::Texture2D texture(640, 480, engine::TextureFormat::RGBA32);
    adapter->ApplyPreview(&texture);

    ui::RawImage* image = adapter->nativePreview();
    EXPECT_EQ(image->texture, &texture);
    EXPECT_FLOAT_EQ(image->color.r, 1.0f);
    EXPECT_FLOAT_EQ(image->uvRect.x, 0.0f);
    EXPECT_FLOAT_EQ(image->uvRect.y, 1.0f);
    EXPECT_FLOAT_EQ(image->uvRect.width, 1.0f);
    EXPECT_FLOAT_EQ(image->uvRect.height, -1.0f);
    EXPECT_NEAR(adapter->previewAspect()->aspectRatio(), 640.0f / 480.0f, 1e-6f);
    EXPECT_NEAR(adapter->overlayAspect()->aspectRatio(), 640.0f / 480.0f, 1e-6f);
    EXPECT_EQ(adapter->nativeLandmarkOverlay()->frame(), &latest);

    // A texture of height 0 is shown, the fitters left as they are.
    engine::Texture2D empty(0, 0, engine::TextureFormat::RGBA32);
    adapter->ApplyPreview(&empty);
    EXPECT_EQ(image->texture, &empty);
    EXPECT_NEAR(adapter->previewAspect()->aspectRatio(), 640.0f / 480.0f, 1e-6f);

    // The overlay's frame is held through the controller: gone with it.
    engine::Object::Destroy(controller);
    EXPECT_EQ(adapter->nativeLandmarkOverlay()->frame(), nullptr);
}

TEST_F(PreviewAttachmentTest, NothingWithoutACameraOrWithTheSwitchOff) {
    MakeAdapter(true);
    engine::Texture2D texture(64, 64, engine::TextureFormat::RGBA32);
    adapter->ApplyPreview(&texture);
    EXPECT_EQ(adapter->runtimePreviewRoot(), nullptr);
    EXPECT_EQ(adapter->nativePreview(), nullptr);

    world = std::make_unique<engine::World>();
    MakeCamera();
    MakeAdapter(false);
    adapter->EnsureRuntimeNativePreview();
    adapter->ApplyPreview(&texture);
    EXPECT_EQ(adapter->runtimePreviewRoot(), nullptr);
    EXPECT_EQ(adapter->nativePreview(), nullptr);
}

TEST_F(PreviewAttachmentTest, ManagerImageIsCapturedUsedAndRestored) {
    MakeCamera();
    auto* manager = GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
    manager->applySettingsAtStart = false;
    GameObject* canvas = GameObject::Create("Canvas");
    canvas->AddComponent<ui::Canvas>();
    GameObject* imageGo = ui::CreateUIObject("Background", canvas->transform());
    auto* image = imageGo->AddComponent<ui::RawImage>();
    auto* fitter = imageGo->AddComponent<ui::AspectRatioFitter>();
    engine::Texture2D original(8, 8, engine::TextureFormat::RGBA32);
    image->texture = &original;
    image->uvRect = {0.1f, 0.2f, 0.5f, 0.6f};
    manager->backgroundImage = image;

    MakeAdapter(true);
    EXPECT_EQ(adapter->runtimePreviewRoot(), nullptr);  // nothing built
    EXPECT_EQ(adapter->nativePreview(), image);
    EXPECT_EQ(adapter->previewAspect(), fitter);
    NativeLandmarkOverlay* overlay = adapter->nativeLandmarkOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->transform()->parent(), imageGo->transform());
    EXPECT_EQ(overlay->gameObject()->name(), "NativeLandmarkOverlay");

    engine::Texture2D live(1280, 720, engine::TextureFormat::RGBA32);
    adapter->ApplyPreview(&live);
    EXPECT_EQ(image->texture, &live);
    EXPECT_NEAR(fitter->aspectRatio(), 16.0f / 9.0f, 1e-6f);

    adapter->Deactivate();
    EXPECT_EQ(image->texture, &original);
    EXPECT_FLOAT_EQ(image->uvRect.x, 0.1f);
    EXPECT_FLOAT_EQ(image->uvRect.height, 0.6f);

    // Captured once: a second activation does not take the live texture as the original.
    adapter->Activate(router);
    adapter->ApplyPreview(&live);
    adapter->Deactivate();
    EXPECT_EQ(image->texture, &original);
    // The overlay found under the image is reused, not made twice.
    EXPECT_EQ(imageGo->transform()->childCount(), 1);
}

}  // namespace
