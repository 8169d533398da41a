// What a camera draws: size and placement from the camera's numbers, colours, layers, clear, order.
#include <gtest/gtest.h>

#include <cmath>

#include "render_test_support.hpp"

namespace {

using namespace render_test;
using engine::Color;
using engine::Vector3;

// Sets up a small scene, steps one world frame and compares single pixels or counted runs of
// pixels with colours worked out beforehand. Frame() does both the step and the read-back, and
// returns a reference to the fixture's one picture, so a later Frame() overwrites what an earlier
// reference shows. Camera and material changes made between frames take effect in the next one.
// Tests about keeping old pixels draw a red frame first and then switch the background, so an
// unwanted clear would show as another colour.
class CameraRender : public RenderFixture {};

// Visible height at distance d is 2 d tan(fov / 2): 0.2 m at 2 m with 40 degrees on 480 rows is
// 0.2 / 1.4559 x 480 = 65.9 px.
TEST_F(CameraRender, UnlitSquareHasThePinholeSizeCentredInItsBaseColour) {
    camera->SetFieldOfView(40.0f);
    const Color base(0.8f, 0.4f, 0.2f, 1.0f);
    MeshObject("square", Square(0.2f), MaterialOf("Unlit/Color", base), Vector3(0, 0, 2));
    const engine::Texture2D& t = Frame();

    const double expected = 0.2 / (2.0 * 2.0 * std::tan(20.0 * 3.14159265358979 / 180.0)) * 480.0;
    EXPECT_NEAR(expected, 65.9, 0.05);
    // Column 320 runs through the square's middle. An edge can fall inside a pixel, hence the
    // tolerance of one row.
    EXPECT_NEAR(CountInColumn(t, 320, Bytes(base)), expected, 1.0);
    // Square pixels: the same span across.
    int across = 0;
    for (int x = 0; x < 640; ++x) across += Near(Pixel(t, x, 240), Bytes(base)) ? 1 : 0;
    EXPECT_NEAR(across, expected, 1.0);
    // Centred: the first and last covered rows sit symmetrically about the middle.
    int lo = -1, hi = -1;
    for (int y = 0; y < 480; ++y) {
        if (!Near(Pixel(t, 320, y), Bytes(base))) continue;
        if (lo < 0) lo = y;
        hi = y;
    }
    // Rows lo to hi are both covered, so the span ends at hi + 1: rows 207 to 272 give (207 + 272
    // + 1) / 2 = 240, the middle of 480.
    EXPECT_NEAR((lo + hi + 1) / 2.0, 240.0, 1.0);
    EXPECT_TRUE(Near(Pixel(t, 320, 240), Bytes(base)));
    EXPECT_TRUE(Near(Pixel(t, 5, 5), Rgba{0, 0, 0, 255}));
}

TEST_F(CameraRender, CullingMaskLeavesOutLayersItLacks) {
    const Color marker(0, 1, 0, 1);
    engine::GameObject* go = MeshObject("marker", Square(0.4f), MaterialOf("Unlit/Color", marker), Vector3(0, 0, 2));
    go->SetLayer(29);
    struct Case {
        std::uint32_t mask;
        bool drawn;
    };
    // The object sits on layer 29, so bit 29 alone decides: every other bit set hides it, that bit
    // alone is enough to draw it, and a full mask draws it too.
    for (const Case c : {Case{~(1u << 29), false}, Case{1u << 29, true}, Case{0xFFFFFFFFu, true}}) {
        camera->SetCullingMask(c.mask);
        EXPECT_EQ(Near(Pixel(Frame(), 320, 240), Bytes(marker)), c.drawn)
            << std::hex << c.mask;
    }
}

TEST_F(CameraRender, DisabledRendererAndInactiveObjectAreNotDrawn) {
    const Color marker(0, 1, 0, 1);
    engine::GameObject* go = MeshObject("marker", Square(0.4f), MaterialOf("Unlit/Color", marker), Vector3(0, 0, 2));
    // Proves the marker is visible to begin with; without this the black pixels below could come
    // from a scene that never drew.
    EXPECT_TRUE(Near(Pixel(Frame(), 320, 240), Bytes(marker)));
    go->GetComponent<engine::MeshRenderer>()->SetEnabled(false);
    EXPECT_TRUE(Near(Pixel(Frame(), 320, 240), Rgba{0, 0, 0, 255}));
    // Enabled again first, so that the next black pixel can only be due to the inactive object.
    go->GetComponent<engine::MeshRenderer>()->SetEnabled(true);
    go->SetActive(false);
    EXPECT_TRUE(Near(Pixel(Frame(), 320, 240), Rgba{0, 0, 0, 255}));
}

TEST_F(CameraRender, ClearKeepsTheBackgroundAlphaAndOpaqueDrawingIsOpaque) {
    camera->SetBackgroundColor(Color(0.18f, 0.2f, 0.22f, 0.0f));
    MeshObject("square", Square(0.2f), MaterialOf("Unlit/Color", Color(1, 1, 1, 1)), Vector3(0, 0, 2));
    const engine::Texture2D& t = Frame();
    // The clear colour rounds to bytes 46, 51, 56 with alpha 0, and Near compares alpha as well,
    // so a clear that forced alpha to 255 would fail here.
    EXPECT_TRUE(Near(Pixel(t, 10, 10), Bytes(Color(0.18f, 0.2f, 0.22f, 0.0f))));
    EXPECT_EQ(Pixel(t, 320, 240).a, 255);
}

TEST_F(CameraRender, ClearNothingKeepsThePreviousPicture) {
    camera->SetBackgroundColor(Color(1, 0, 0, 1));
    // Fills the target with red, the known picture that the frame without a clear has to leave
    // alone.
    Frame();
    camera->SetClearFlags(engine::CameraClearFlags::Nothing);
    camera->SetBackgroundColor(Color(0, 0, 1, 1));
    EXPECT_TRUE(Near(Pixel(Frame(), 10, 10), Rgba{255, 0, 0, 255}));
}

// Cameras draw by ascending depth, ties in creation order: the last to clear the shared target wins.
TEST_F(CameraRender, CamerasDrawByDepthThenCreationOrder) {
    engine::Camera* second = engine::GameObject::Create("Second")->AddComponent<engine::Camera>();
    second->SetTargetTexture(target);
    camera->SetBackgroundColor(Color(1, 0, 0, 1));
    second->SetBackgroundColor(Color(0, 0, 1, 1));
    struct Case {
        float firstDepth, secondDepth;
        Rgba last;
    };
    // Both cameras cover the whole target, so the corner shows whichever drew last. Equal depths
    // leave the second on top (blue), 1 against 0 moves the first camera to the end (red), and -1
    // against 0 puts it back in front of the second (blue).
    for (const Case c : {Case{0, 0, {0, 0, 255, 255}}, Case{1, 0, {255, 0, 0, 255}}, Case{-1, 0, {0, 0, 255, 255}}}) {
        camera->SetDepth(c.firstDepth);
        second->SetDepth(c.secondDepth);
        EXPECT_TRUE(Near(Pixel(Frame(), 10, 10), c.last)) << c.firstDepth << " " << c.secondDepth;
    }
}

TEST_F(CameraRender, CameraWithoutTargetOrDisabledDrawsNothing) {
    camera->SetBackgroundColor(Color(1, 0, 0, 1));
    Frame();
    // Green would replace the red if the camera still drew in either of the two cases below.
    camera->SetBackgroundColor(Color(0, 1, 0, 1));
    camera->SetEnabled(false);
    EXPECT_TRUE(Near(Pixel(Frame(), 10, 10), Rgba{255, 0, 0, 255}));
    camera->SetEnabled(true);
    // The fixture holds its own shared pointer to the target, so the texture outlives the camera's
    // use of it and can still be read.
    camera->SetTargetTexture(nullptr);
    world.Step(1.0 / 60.0);
    ASSERT_TRUE(target->ReadPixels(picture));
    EXPECT_TRUE(Near(Pixel(picture, 10, 10), Rgba{255, 0, 0, 255}));
}

TEST_F(CameraRender, ViewportDrawsIntoItsPartOnly) {
    camera->SetBackgroundColor(Color(1, 0, 0, 1));
    Frame();
    // The rect is in fractions of the target: x from 0.5 with width 0.5 covers columns 320 to 639
    // of 640, at full height. Pixel width and aspect follow the part, 320 by 480, not the whole
    // target.
    camera->SetRect({0.5f, 0.0f, 0.5f, 1.0f});
    camera->SetBackgroundColor(Color(0, 0, 1, 1));
    EXPECT_EQ(camera->pixelWidth(), 320);
    EXPECT_FLOAT_EQ(camera->aspect(), 320.0f / 480.0f);
    const engine::Texture2D& t = Frame();
    // Column 100 lies outside the viewport and keeps the red of the first frame, so the clear is
    // confined to the viewport as well as the drawing.
    EXPECT_TRUE(Near(Pixel(t, 100, 240), Rgba{255, 0, 0, 255}));
    EXPECT_TRUE(Near(Pixel(t, 500, 240), Rgba{0, 0, 255, 255}));
}

// Blended materials draw after the opaque ones, farthest first, over what is behind them.
TEST_F(CameraRender, BlendedMaterialsDrawAfterOpaqueFarthestFirst) {
    auto nearGlass = MaterialOf("Unlit/Transparent", Color(1, 0, 0, 0.5f));
    nearGlass->SetRenderQueue(engine::Material::kTransparentQueue);
    auto farGlass = MaterialOf("Unlit/Transparent", Color(0, 0, 1, 0.5f));
    farGlass->SetRenderQueue(engine::Material::kTransparentQueue);
    // Made in an order that would be wrong if drawn as made: near glass first, the opaque wall last.
    MeshObject("near", Square(0.4f), nearGlass, Vector3(0, 0, 2));
    MeshObject("far", Square(0.4f), farGlass, Vector3(0, 0, 3));
    MeshObject("wall", Square(4.0f), MaterialOf("Unlit/Color", Color(0, 1, 0, 1)), Vector3(0, 0, 4));
    // green, then blue over it at half, then red over that at half.
    const Rgba p = Pixel(Frame(), 320, 240);
    // Green (0, 255, 0) becomes about (0, 128, 128) under the blue and (128, 64, 64) under the
    // red. Swapping the two panes would give (64, 64, 128). Alpha stays 255 although both panes
    // have 0.5. The tolerance is 2 because rounding happens at each blend.
    EXPECT_TRUE(Near(p, Rgba{128, 64, 64, 255}, 2)) << p.r << " " << p.g << " " << p.b << " " << p.a;
}

TEST_F(CameraRender, CutOffDropsPixelsBelowIt) {
    auto m = MaterialOf("Unlit/Color", Color(1, 1, 1, 0.4f));
    MeshObject("square", Square(0.4f), m, Vector3(0, 0, 2));
    EXPECT_TRUE(Near(Pixel(Frame(), 320, 240), Rgba{255, 255, 255, 255}));
    // With no cut-off set, alpha 0.4 still draws as opaque white. Against 0.5 the same alpha is
    // too low, so the pixels are dropped and the black clear colour remains.
    m->SetFloat("_Cutoff", 0.5f);
    EXPECT_TRUE(Near(Pixel(Frame(), 320, 240), Rgba{0, 0, 0, 255}));
}

TEST_F(CameraRender, BaseColourTextureMultipliesTheBaseColour) {
    auto tex = std::make_shared<engine::Texture2D>(2, 1, engine::TextureFormat::RGBA32);
    const std::uint8_t px[] = {255, 0, 0, 255, 0, 255, 0, 255};  // left red, right green
    std::copy(std::begin(px), std::end(px), tex->GetRawTextureData().begin());
    tex->Apply(false);
    // Point sampling keeps each texel flat; filtering between the two would mix red and green
    // around the middle.
    tex->filterMode = engine::FilterMode::Point;
    auto m = MaterialOf("Unlit/Texture", Color(1, 1, 1, 1));
    m->SetTexture("_MainTex", tex);
    auto mesh = Square(0.4f);
    // Same order as the vertices of Square: bottom left, bottom right, top right, top left. So u
    // grows to the right, and columns 300 and 340 fall on either side of u = 0.5 at column 320.
    mesh->SetUVs({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    MeshObject("square", mesh, m, Vector3(0, 0, 2));
    const engine::Texture2D& t = Frame();
    EXPECT_TRUE(Near(Pixel(t, 300, 240), Rgba{255, 0, 0, 255}));
    EXPECT_TRUE(Near(Pixel(t, 340, 240), Rgba{0, 255, 0, 255}));
}

}  // namespace
