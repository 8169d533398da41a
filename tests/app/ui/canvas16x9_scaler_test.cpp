// The 16:9 container: its fitted box on canvases of several shapes, reuse of an existing container,
// refits on resize and while switched off or on.
#include "app/ui/canvas16x9_scaler.hpp"

#include <gtest/gtest.h>

#include "platform/engine/world.hpp"
#include "platform/ui/canvas/graphic.hpp"

namespace {

using engine::GameObject;
using engine::Vector2;

class Canvas16x9ScalerTest : public ::testing::Test {
protected:
    // Order matters: the canvas gets its size, and any existing container is added, before the
    // scaler, so the scaler meets a finished canvas. The canvas member follows the latest call,
    // and a test that makes several scalers can resize only the last one through it.
    Canvas16x9Scaler* MakeScaler(Vector2 size, GameObject** object = nullptr, bool existingContainer = false) {
        GameObject* go = GameObject::Create("SceneCanvas");
        canvas = go->AddComponent<ui::Canvas>();
        canvas->SetSize(size);
        if (existingContainer) ui::CreateUIObject("Container16x9", go->transform());
        if (object != nullptr) *object = go;
        return go->AddComponent<Canvas16x9Scaler>();
    }
    // x and y are measured from a corner of the canvas, not from its centre: a 1920 wide box
    // centred on 2400 starts at (2400 - 1920) / 2 = 240.
    static void ExpectBox(const ui::RectTransform* c, float x, float y, float w, float h) {
        const ui::Rect r = c->rect();
        EXPECT_NEAR(r.x, x, 1e-3f);
        EXPECT_NEAR(r.y, y, 1e-3f);
        EXPECT_NEAR(r.width, w, 1e-3f);
        EXPECT_NEAR(r.height, h, 1e-3f);
    }
    engine::World world;
    ui::Canvas* canvas = nullptr;
};

TEST_F(Canvas16x9ScalerTest, FitsTheLargestCentredBox) {
    struct Case {
        Vector2 canvas;
        float x, y, w, h;
    };
    // Full height gives a width of 1080 * 16 / 9 = 1920. On the tall canvas, full width gives a
    // height of 1080 * 9 / 16 = 607.5 and an offset of (2400 - 607.5) / 2 = 896.25. At zero height
    // the box shrinks to a point at the middle, 500 / 2 = 250.
    const Case cases[] = {
        {{2400.0f, 1080.0f}, 240.0f, 0.0f, 1920.0f, 1080.0f},  // wider than 16:9: full height
        {{1280.0f, 720.0f}, 0.0f, 0.0f, 1280.0f, 720.0f},      // exactly 16:9
        {{1080.0f, 2400.0f}, 0.0f, 896.25f, 1080.0f, 607.5f},  // taller: full width
        {{500.0f, 0.0f}, 250.0f, 0.0f, 0.0f, 0.0f},            // zero height: zero width
    };
    for (const Case& c : cases) {
        Canvas16x9Scaler* scaler = MakeScaler(c.canvas);
        SCOPED_TRACE(testing::Message() << c.canvas.x << " x " << c.canvas.y);
        // No frame has been stepped, so the container must already be fitted when it is first
        // asked for.
        ExpectBox(scaler->GetContainer(), c.x, c.y, c.w, c.h);
        const ui::RectTransform* container = scaler->GetContainer();
        EXPECT_FLOAT_EQ(container->pivot.x, 0.5f);
        EXPECT_FLOAT_EQ(container->pivot.y, 0.5f);
        EXPECT_FLOAT_EQ(container->anchoredPosition.x, 0.0f);
        EXPECT_FLOAT_EQ(container->anchoredPosition.y, 0.0f);
    }
}

TEST_F(Canvas16x9ScalerTest, CreatesATransparentContainerOrReusesTheExistingOne) {
    GameObject* go = nullptr;
    Canvas16x9Scaler* made = MakeScaler({1280.0f, 720.0f}, &go);
    ui::RectTransform* container = made->GetContainer();
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->gameObject()->name(), "Container16x9");
    EXPECT_EQ(container->transform()->parent(), go->transform());
    EXPECT_EQ(container->gameObject()->layer(), 5);
    const auto* image = container->gameObject()->GetComponent<ui::Image>();
    ASSERT_NE(image, nullptr);
    EXPECT_FLOAT_EQ(image->color.a, 0.0f);

    GameObject* other = nullptr;
    Canvas16x9Scaler* reusing = MakeScaler({1280.0f, 720.0f}, &other, true);
    // A count of one shows the scaler adopted the child named Container16x9 and did not add a
    // second.
    EXPECT_EQ(other->transform()->childCount(), 1);
    EXPECT_EQ(reusing->GetContainer()->transform()->parent(), other->transform());
    // A reused container is left without an Image; the transparent one belongs only to containers
    // the scaler creates.
    EXPECT_EQ(reusing->GetContainer()->gameObject()->GetComponent<ui::Image>(), nullptr);
    EXPECT_EQ(reusing->GetContainer(), reusing->GetContainer());
}

TEST_F(Canvas16x9ScalerTest, RefitsAfterACanvasResizeAndOnlyWhileOn) {
    Canvas16x9Scaler* scaler = MakeScaler({1280.0f, 720.0f});
    // Lets a frame pass at the old size, so the next check depends on the scaler noticing the
    // change.
    world.Step(1.0 / 60.0);
    canvas->SetSize({2400.0f, 1080.0f});
    world.Step(1.0 / 60.0);
    ExpectBox(scaler->GetContainer(), 240.0f, 0.0f, 1920.0f, 1080.0f);

    // Off: the container keeps what it is given.
    scaler->SetEnabled(false);
    ui::RectTransform* container = scaler->GetContainer();
    // With both anchors at the same point, sizeDelta is the size itself, so the box measures 300 x
    // 200 whatever the canvas size.
    container->anchorMin = container->anchorMax = {0.5f, 0.5f};
    container->sizeDelta = {300.0f, 200.0f};
    // Resized while the scaler is off. A refit would give 1080 x 607.5, so the unchanged 300 x 200
    // proves none happened.
    canvas->SetSize({1080.0f, 2400.0f});
    world.Step(1.0 / 60.0);
    EXPECT_FLOAT_EQ(container->rect().width, 300.0f);
    EXPECT_FLOAT_EQ(container->rect().height, 200.0f);

    // On again: fitted at once, before any frame.
    scaler->SetEnabled(true);
    ExpectBox(container, 0.0f, 896.25f, 1080.0f, 607.5f);
}

}  // namespace
