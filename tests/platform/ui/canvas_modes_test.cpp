// Canvas modes and scaling, the aspect-ratio fitter, raw images, UI objects and mesh graphics, against
// hand-computed layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "platform/engine/screen.hpp"
#include "platform/engine/world.hpp"
#include "platform/ui/canvas/canvas.hpp"
#include "platform/ui/canvas/graphic.hpp"

namespace {

using engine::GameObject;
using engine::Vector2;

// Checks scaled canvas sizes, aspect-ratio fitting, parenting of UI objects and mesh rebuilds by
// building small object trees and reading back rectangles and counters. Each test creates a canvas
// or component, sets its size or mode, then compares the result with numbers worked out
// beforehand. Layout values are read straight after the setters, while behaviour tied to frames is
// driven by stepping the fixture's world by hand. Screen state is shared by the whole process, so
// the fixture resets it around each test.
class CanvasModesTest : public ::testing::Test {
protected:
    // Runs before the test body, so the test starts from the reset screen whatever ran earlier in
    // the process.
    void SetUp() override { engine::Screen::ResetForTests(); }
    // Resets again so that a resolution or orientation set by a test does not leak into the next
    // one. The world member is still alive here, as members are destroyed after TearDown.
    void TearDown() override { engine::Screen::ResetForTests(); }
    engine::World world;
};

TEST_F(CanvasModesTest, ScaleWithScreenSizeMatchesWidthAndHeightHalfway) {
    struct Case {
        Vector2 pixels;
        float scale;  // sqrt((W / 1280) * (H / 1920)) at match 0.5
    };
    // The second case equals the reference, giving 1; the last halves both sides, giving sqrt(0.5
    // * 0.5) = 0.5.
    const Case cases[] = {
        {{2400.0f, 1080.0f}, 1.0269776f},  // sqrt(1.875 * 0.5625)
        {{1280.0f, 1920.0f}, 1.0f},
        {{1080.0f, 2400.0f}, 1.0269776f},  // sqrt(0.84375 * 1.25)
        {{640.0f, 960.0f}, 0.5f},
    };
    for (const Case& c : cases) {
        auto* canvas = GameObject::Create("Canvas")->AddComponent<ui::Canvas>();
        auto* scaler = canvas->gameObject()->AddComponent<ui::CanvasScaler>();
        scaler->uiScaleMode = ui::ScaleMode::ScaleWithScreenSize;
        scaler->referenceResolution = {1280.0f, 1920.0f};
        scaler->matchWidthOrHeight = 0.5f;
        canvas->SetSize(c.pixels);
        EXPECT_NEAR(canvas->scaleFactor(), c.scale, 1e-5f) << c.pixels.x << " x " << c.pixels.y;
        // The rectangle is in canvas units, not pixels: pixels divided by the scale, so 640 x 960
        // at 0.5 is again 1280 x 1920.
        const ui::Rect r = canvas->rectTransform()->rect();
        EXPECT_NEAR(r.width, c.pixels.x / c.scale, 0.01f);
        EXPECT_NEAR(r.height, c.pixels.y / c.scale, 0.01f);
    }
}

TEST_F(CanvasModesTest, ScaledCanvasFollowsTheScreenAndScalerCanBeSwitchedOff) {
    engine::Screen::SetOrientation(engine::ScreenOrientation::LandscapeLeft);
    engine::Screen::SetResolution(2400, 1080);
    auto* canvas = GameObject::Create("Canvas")->AddComponent<ui::Canvas>();
    auto* scaler = canvas->gameObject()->AddComponent<ui::CanvasScaler>();
    scaler->uiScaleMode = ui::ScaleMode::ScaleWithScreenSize;
    scaler->referenceResolution = {1280.0f, 1920.0f};
    scaler->matchWidthOrHeight = 0.5f;
    // No SetSize here, so the size comes from the screen: 2400 / 1.0269776 = 2336.95 and 1080 /
    // 1.0269776 = 1051.63.
    EXPECT_NEAR(canvas->size().x, 2336.95f, 0.01f);
    EXPECT_NEAR(canvas->size().y, 1051.63f, 0.01f);
    // With the scaler off the canvas is back to one unit per pixel, and this shows without
    // stepping a frame.
    scaler->SetEnabled(false);
    EXPECT_FLOAT_EQ(canvas->size().x, 2400.0f);
    EXPECT_FLOAT_EQ(canvas->size().y, 1080.0f);
    // Defaults: overlay mode, no camera, plane distance 100.
    EXPECT_EQ(canvas->renderMode, ui::RenderMode::ScreenSpaceOverlay);
    EXPECT_EQ(canvas->worldCamera.get(), nullptr);
    EXPECT_FLOAT_EQ(canvas->planeDistance, 100.0f);
}

TEST_F(CanvasModesTest, FitInParentKeepsTheLargestCentredBoxOfTheRatio) {
    struct Case {
        Vector2 parent;
        float ratio;
        ui::Rect want;  // in the parent's space, the parent at (0, 0)
    };
    // Square parent: width 1600 gives height 1600 * 9 / 16 = 900, leaving (1600 - 900) / 2 = 350
    // below. Wide parent: height 400 limits, so the width is 711.11 and x is (1600 - 711.11) / 2 =
    // 444.44. Ratio 0.5: 1000 high, 500 wide, x 250.
    const Case cases[] = {
        {{1600.0f, 1600.0f}, 16.0f / 9.0f, {0.0f, 350.0f, 1600.0f, 900.0f}},   // wide box in a square
        {{1600.0f, 400.0f}, 16.0f / 9.0f, {444.4444f, 0.0f, 711.1111f, 400.0f}},  // parent wider than 16:9
        {{1000.0f, 1000.0f}, 0.5f, {250.0f, 0.0f, 500.0f, 1000.0f}},
    };
    for (const Case& c : cases) {
        auto* canvas = GameObject::Create("Canvas")->AddComponent<ui::Canvas>();
        canvas->SetSize(c.parent);
        GameObject* child = ui::CreateUIObject("Fit", canvas->transform());
        auto* fitter = child->AddComponent<ui::AspectRatioFitter>();
        fitter->SetAspectRatio(c.ratio);
        fitter->SetAspectMode(ui::AspectMode::FitInParent);
        // Read without a world step, so the fit must already be applied by the setters above.
        const ui::Rect r = ui::RectTransform::Of(child)->rect();
        EXPECT_NEAR(r.x, c.want.x, 1e-3f);
        EXPECT_NEAR(r.y, c.want.y, 1e-3f);
        EXPECT_NEAR(r.width, c.want.width, 1e-3f);
        EXPECT_NEAR(r.height, c.want.height, 1e-3f);
    }
}

TEST_F(CanvasModesTest, FitterFollowsItsParentEveryLateFrame) {
    auto* canvas = GameObject::Create("Canvas")->AddComponent<ui::Canvas>();
    canvas->SetSize({1600.0f, 900.0f});
    GameObject* child = ui::CreateUIObject("Fit", canvas->transform());
    auto* fitter = child->AddComponent<ui::AspectRatioFitter>();
    fitter->SetAspectRatio(1.0f);
    fitter->SetAspectMode(ui::AspectMode::FitInParent);
    EXPECT_FLOAT_EQ(ui::RectTransform::Of(child)->rect().width, 900.0f);
    // Only the parent changes from here on; the fitter is not touched, so the new side, the
    // smaller of 400 and 900, has to come from the stepped frames.
    canvas->SetSize({400.0f, 900.0f});
    world.Step(1.0 / 60.0);
    world.Step(1.0 / 60.0);
    EXPECT_FLOAT_EQ(ui::RectTransform::Of(child)->rect().width, 400.0f);
    EXPECT_FLOAT_EQ(ui::RectTransform::Of(child)->rect().height, 400.0f);
}

TEST_F(CanvasModesTest, UiObjectsSitOnTheUiLayerWithoutKeepingAWorldPose) {
    GameObject* parent = GameObject::Create("Parent");
    // A moved and turned parent makes the check meaningful: a child that kept its world pose would
    // get a non-zero local position and a turned local rotation.
    parent->transform()->SetLocalPosition({5.0f, 6.0f, 7.0f});
    parent->transform()->SetLocalRotation(engine::Quaternion::AngleAxis(30.0f, engine::Vector3::up()));
    GameObject* ui = ui::CreateUIObject("Child", parent->transform());
    EXPECT_EQ(ui->layer(), 5);
    EXPECT_EQ(ui->transform()->parent(), parent->transform());
    EXPECT_NE(ui->GetComponent<ui::RectTransform>(), nullptr);
    const engine::Vector3 local = ui->transform()->localPosition();
    EXPECT_FLOAT_EQ(local.x, 0.0f);
    EXPECT_FLOAT_EQ(local.y, 0.0f);
    EXPECT_FLOAT_EQ(local.z, 0.0f);
    // For a unit quaternion, w = 1 leaves x, y and z at zero, which means no rotation.
    EXPECT_FLOAT_EQ(ui->transform()->localRotation().w, 1.0f);

    // Stretch with an inset of 10 leaves a 10-unit margin on every side.
    auto* canvas = GameObject::Create("Canvas")->AddComponent<ui::Canvas>();
    canvas->SetSize({300.0f, 200.0f});
    auto* r = ui::RectTransform::Of(ui::CreateUIObject("Stretched", canvas->transform()));
    ui::Stretch(r, 10.0f);
    // 300 - 2 * 10 = 280 wide and 200 - 2 * 10 = 180 high.
    const ui::Rect got = r->rect();
    EXPECT_FLOAT_EQ(got.x, 10.0f);
    EXPECT_FLOAT_EQ(got.y, 10.0f);
    EXPECT_FLOAT_EQ(got.width, 280.0f);
    EXPECT_FLOAT_EQ(got.height, 180.0f);
}

TEST_F(CanvasModesTest, RawImageShowsTheWholeTextureUnflippedByDefault) {
    auto* image = GameObject::Create("Raw")->AddComponent<ui::RawImage>();
    EXPECT_EQ(image->texture, nullptr);
    EXPECT_FLOAT_EQ(image->uvRect.x, 0.0f);
    EXPECT_FLOAT_EQ(image->uvRect.y, 0.0f);
    EXPECT_FLOAT_EQ(image->uvRect.width, 1.0f);
    EXPECT_FLOAT_EQ(image->uvRect.height, 1.0f);
    EXPECT_TRUE(image->raycastTarget);
    EXPECT_NE(image->rectTransform(), nullptr);
}

// A quad over the rectangle, counting its builds.
class QuadGraphic final : public ui::MeshGraphic {
public:
    int populated = 0;

protected:
    // Emits lower-left, upper-left and upper-right corners as one triangle. The rectangle is read
    // at build time, so a resize reaches the vertices only through another build. Vertex 2 carries
    // the right edge, which the test below uses to see the width.
    void OnPopulateMesh(ui::VertexHelper& vh) override {
        ++populated;
        const ui::Rect r = rectTransform()->rect();
        vh.AddVert({r.x, r.y, 0}, color, {0, 0});
        vh.AddVert({r.x, r.y + r.height, 0}, color, {0, 1});
        vh.AddVert({r.x + r.width, r.y + r.height, 0}, color, {1, 1});
        vh.AddTriangle(0, 1, 2);
    }
};

TEST_F(CanvasModesTest, MeshGraphicRebuildsOnlyWhenDirtyOrResized) {
    auto* canvas = GameObject::Create("Canvas")->AddComponent<ui::Canvas>();
    canvas->SetSize({100.0f, 50.0f});
    GameObject* go = ui::CreateUIObject("Quad", canvas->transform());
    ui::Stretch(ui::RectTransform::Of(go));
    auto* quad = go->AddComponent<QuadGraphic>();
    // The first build is forced by hand, before any frame, and counts as build 1.
    EXPECT_TRUE(quad->Rebuild());
    EXPECT_EQ(quad->mesh().currentVertCount(), 3);
    EXPECT_EQ(quad->mesh().currentIndexCount(), 3);
    EXPECT_FLOAT_EQ(quad->mesh().vertices()[2].position.x, 100.0f);
    // Idle frames with nothing dirty and no resize must leave the count at 1.
    for (int i = 0; i < 3; ++i) world.Step(1.0 / 60.0);
    EXPECT_EQ(quad->populated, 1);
    quad->SetVerticesDirty();
    world.Step(1.0 / 60.0);
    EXPECT_EQ(quad->populated, 2);
    EXPECT_EQ(quad->mesh().currentVertCount(), 3);  // cleared before each build
    // The canvas is resized, not the graphic; its stretched rectangle passes the change on, and
    // one step is enough for the rebuild.
    canvas->SetSize({200.0f, 50.0f});
    world.Step(1.0 / 60.0);
    EXPECT_EQ(quad->populated, 3);
    EXPECT_FLOAT_EQ(quad->mesh().vertices()[2].position.x, 200.0f);
    // Three builds: the one by hand, the dirty one and the resize, in agreement with the graphic's
    // own counter.
    EXPECT_EQ(quad->rebuildCount(), 3u);
}

}  // namespace
