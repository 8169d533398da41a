// The canvas UI subset: rectangles laid out by hand-computed expectations, button tints per state, and
// synthetic clicks through the event system's hit test.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/engine/world.hpp"
#include "platform/ui/canvas/button.hpp"
#include "platform/ui/canvas/canvas.hpp"
#include "platform/ui/canvas/event_system.hpp"
#include "platform/ui/canvas/graphic.hpp"

namespace {

using engine::Color;
using engine::GameObject;
using engine::Vector2;

void ExpectRect(const ui::Rect& r, float x, float y, float w, float h) {
    EXPECT_FLOAT_EQ(r.x, x);
    EXPECT_FLOAT_EQ(r.y, y);
    EXPECT_FLOAT_EQ(r.width, w);
    EXPECT_FLOAT_EQ(r.height, h);
}

void ExpectColor(Color c, Color want) {
    EXPECT_NEAR(c.r, want.r, 1e-6f);
    EXPECT_NEAR(c.g, want.g, 1e-6f);
    EXPECT_NEAR(c.b, want.b, 1e-6f);
    EXPECT_NEAR(c.a, want.a, 1e-6f);
}

class CanvasTest : public ::testing::Test {
protected:
    // A 400 x 300 root canvas.
    ui::Canvas* MakeCanvas(const char* name = "Canvas", Vector2 size = {400.0f, 300.0f}) {
        auto* canvas = GameObject::Create(name)->AddComponent<ui::Canvas>();
        canvas->SetSize(size);
        return canvas;
    }
    static ui::RectTransform* Child(engine::Transform* parent, const char* name, Vector2 anchorMin, Vector2 anchorMax,
                                    Vector2 pivot, Vector2 position, Vector2 size) {
        auto* r = ui::RectTransform::Of(GameObject::Create(name, parent));
        r->anchorMin = anchorMin, r->anchorMax = anchorMax, r->pivot = pivot;
        r->anchoredPosition = position, r->sizeDelta = size;
        return r;
    }
    // An image button filling `rect` of the canvas (anchored at the lower-left corner).
    ui::Button* ImageButton(ui::Canvas* canvas, const char* name, Vector2 lowerLeft, Vector2 size) {
        auto* r = Child(canvas->transform(), name, {0, 0}, {0, 0}, {0, 0}, lowerLeft, size);
        auto* image = r->gameObject()->AddComponent<ui::Image>();
        auto* button = r->gameObject()->AddComponent<ui::Button>();
        button->targetGraphic = image;
        button->onClick.Add([this, name] { clicks += name; clicks += ';'; });
        return button;
    }
    static ui::EventSystem* MakeEventSystem(bool withModule = true) {
        auto* go = GameObject::Create("EventSystem");
        auto* system = go->AddComponent<ui::EventSystem>();
        if (withModule) go->AddComponent<ui::StandaloneInputModule>();
        return system;
    }

    engine::World world;
    std::string clicks;
};

TEST_F(CanvasTest, RectanglesFollowAnchorsPivotPositionAndSize) {
    ui::Canvas* canvas = MakeCanvas();
    ExpectRect(canvas->rectTransform()->rect(), 0, 0, 400, 300);
    EXPECT_TRUE(canvas->GetComponent<ui::RectTransform>() != nullptr);  // a canvas brings its rectangle

    struct Case {
        const char* what;
        Vector2 anchorMin, anchorMax, pivot, position, size;
        float x, y, w, h;
    };
    const std::array<Case, 5> cases = {{
        // Anchored at the lower-right corner (400, 0), pivot centre at (-115, 105): 190 x 70 around (285, 105).
        {"corner", {1, 0}, {1, 0}, {0.5f, 0.5f}, {-115, 105}, {190, 70}, 190, 70, 190, 70},
        // Top centre (200, 300), pivot at the bottom edge, 6 up: the box sits above the parent's top.
        {"above top", {0.5f, 1}, {0.5f, 1}, {0.5f, 0}, {0, 6}, {200, 52}, 100, 306, 200, 52},
        // Stretched over the whole parent, inset by -20 on each axis.
        {"stretch", {0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 0}, {-20, -20}, 10, 10, 380, 280},
        // Horizontal band at mid height, full width, 100 tall, pivot at the top.
        {"band", {0, 0.5f}, {1, 0.5f}, {0.5f, 1}, {0, 0}, {0, 100}, 0, 50, 400, 100},
        // Default anchors (centre) with the pivot at the lower-left corner.
        {"centre", {0.5f, 0.5f}, {0.5f, 0.5f}, {0, 0}, {10, -10}, {50, 40}, 210, 140, 50, 40},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* r = Child(canvas->transform(), c.what, c.anchorMin, c.anchorMax, c.pivot, c.position, c.size);
        ExpectRect(r->rect(), c.x, c.y, c.w, c.h);
    }
}

TEST_F(CanvasTest, NestedRectanglesAndOffsets) {
    ui::Canvas* canvas = MakeCanvas();
    // Parent: 190 x 70 at (190, 70); child on its top centre, 6 up.
    auto* button = Child(canvas->transform(), "button", {1, 0}, {1, 0}, {0.5f, 0.5f}, {-115, 105}, {190, 70});
    auto* caption = Child(button->transform(), "caption", {0.5f, 1}, {0.5f, 1}, {0.5f, 0}, {0, 6}, {200, 52});
    ExpectRect(caption->rect(), 185, 146, 200, 52);

    // Offsets are the corners relative to the anchor box; setting them back gives the same rectangle.
    const Vector2 lo = caption->offsetMin(), hi = caption->offsetMax();
    EXPECT_FLOAT_EQ(lo.x, -100);
    EXPECT_FLOAT_EQ(lo.y, 6);
    EXPECT_FLOAT_EQ(hi.x, 100);
    EXPECT_FLOAT_EQ(hi.y, 58);
    caption->SetOffsets({-50, 0}, {50, 20});
    ExpectRect(caption->rect(), 235, 140, 100, 20);

    // Without a rectangle on the parent object, layout is against an empty rectangle at the origin.
    auto* loose = GameObject::Create("loose");
    auto* orphan = Child(loose->transform(), "orphan", {1, 1}, {1, 1}, {0.5f, 0.5f}, {5, 5}, {10, 10});
    ExpectRect(orphan->rect(), 0, 0, 10, 10);

    // A nested canvas lays out like any rectangle; only a root canvas takes its own size.
    auto* inner = Child(canvas->transform(), "inner", {0, 0}, {0.5f, 1}, {0, 0}, {0, 0}, {0, 0});
    inner->gameObject()->AddComponent<ui::Canvas>()->SetSize({999, 999});
    ExpectRect(inner->rect(), 0, 0, 200, 300);
}

TEST_F(CanvasTest, ButtonTintFollowsState) {
    auto* button = GameObject::Create("b")->AddComponent<ui::Button>();
    button->colors.normalColor = {0.1f, 0.2f, 0.3f, 0.4f};
    button->colors.highlightedColor = {0.2f, 0.3f, 0.4f, 0.5f};
    button->colors.pressedColor = {0.3f, 0.4f, 0.5f, 0.6f};
    button->colors.selectedColor = {0.4f, 0.5f, 0.6f, 0.7f};
    button->colors.disabledColor = {0.5f, 0.6f, 0.7f, 0.8f};
    struct Case {
        bool interactable, pressed, over, selected;
        ui::SelectionState state;
        Color tint;
    };
    const std::array<Case, 6> cases = {{
        {true, false, false, false, ui::SelectionState::Normal, {0.1f, 0.2f, 0.3f, 0.4f}},
        {true, false, false, true, ui::SelectionState::Selected, {0.4f, 0.5f, 0.6f, 0.7f}},
        {true, false, true, true, ui::SelectionState::Highlighted, {0.2f, 0.3f, 0.4f, 0.5f}},
        {true, true, true, true, ui::SelectionState::Pressed, {0.3f, 0.4f, 0.5f, 0.6f}},
        {false, true, true, true, ui::SelectionState::Disabled, {0.5f, 0.6f, 0.7f, 0.8f}},
        {false, false, false, false, ui::SelectionState::Disabled, {0.5f, 0.6f, 0.7f, 0.8f}},
    }};
    for (const Case& c : cases) {
        button->interactable = c.interactable;
        button->SetPressed(c.pressed);
        button->SetPointerOver(c.over);
        button->SetSelected(c.selected);
        EXPECT_EQ(button->state(), c.state);
        ExpectColor(button->tintColor(), c.tint);
    }
    // The multiplier scales every channel and clamps at 1.
    button->colors.colorMultiplier = 2.0f;
    ExpectColor(button->tintColor(), {1.0f, 1.0f, 1.0f, 1.0f});
    button->colors.colorMultiplier = 0.5f;
    ExpectColor(button->tintColor(), {0.25f, 0.3f, 0.35f, 0.4f});

    // Defaults are the toolkit's.
    const ui::ColorBlock d;
    ExpectColor(d.normalColor, {1, 1, 1, 1});
    ExpectColor(d.highlightedColor, {245 / 255.0f, 245 / 255.0f, 245 / 255.0f, 1});
    ExpectColor(d.pressedColor, {200 / 255.0f, 200 / 255.0f, 200 / 255.0f, 1});
    ExpectColor(d.disabledColor, {200 / 255.0f, 200 / 255.0f, 200 / 255.0f, 128 / 255.0f});
    EXPECT_FLOAT_EQ(d.colorMultiplier, 1.0f);
    EXPECT_FLOAT_EQ(d.fadeDuration, 0.1f);
}

TEST_F(CanvasTest, ClicksNeedAnEventSystemWithAnInputModule) {
    ui::Canvas* canvas = MakeCanvas();
    ui::Button* button = ImageButton(canvas, "a", {10, 10}, {100, 50});
    EXPECT_EQ(ui::EventSystem::current(), nullptr);

    ui::EventSystem* bare = MakeEventSystem(/*withModule=*/false);
    EXPECT_EQ(ui::EventSystem::current(), bare);
    EXPECT_FALSE(bare->Click(Vector2{50, 30}));
    EXPECT_FALSE(bare->Click(button->gameObject()));
    EXPECT_EQ(clicks, "");

    bare->gameObject()->AddComponent<ui::StandaloneInputModule>();
    EXPECT_TRUE(bare->Click(Vector2{50, 30}));
    EXPECT_TRUE(bare->Click(button->gameObject()));
    EXPECT_EQ(clicks, "a;a;");

    // A disabled system or module delivers nothing.
    bare->GetComponent<ui::StandaloneInputModule>()->SetEnabled(false);
    EXPECT_FALSE(bare->Click(Vector2{50, 30}));
    bare->GetComponent<ui::StandaloneInputModule>()->SetEnabled(true);
    bare->SetEnabled(false);
    EXPECT_EQ(ui::EventSystem::current(), nullptr);
    EXPECT_FALSE(bare->Click(Vector2{50, 30}));
    EXPECT_EQ(clicks, "a;a;");
}

TEST_F(CanvasTest, CurrentEventSystemIsTheLastEnabled) {
    ui::EventSystem* first = MakeEventSystem();
    ui::EventSystem* second = MakeEventSystem();
    EXPECT_EQ(ui::EventSystem::current(), second);
    second->gameObject()->SetActive(false);
    EXPECT_EQ(ui::EventSystem::current(), first);
    second->gameObject()->SetActive(true);
    EXPECT_EQ(ui::EventSystem::current(), second);
    engine::Object::Destroy(second->gameObject());
    EXPECT_EQ(ui::EventSystem::current(), first);
}

TEST_F(CanvasTest, HitTestTakesTheTopmostTargetAndBubblesToItsButton) {
    ui::Canvas* canvas = MakeCanvas();
    ui::EventSystem* events = MakeEventSystem();
    ui::Button* under = ImageButton(canvas, "under", {0, 0}, {200, 200});
    ui::Button* over = ImageButton(canvas, "over", {100, 100}, {200, 150});  // later sibling: on top

    struct Case {
        const char* what;
        Vector2 point;
        const char* want;  // appended to clicks; "" when no button takes it
    };
    const std::array<Case, 5> cases = {{
        {"only under", {50, 50}, "under;"},
        {"overlap goes to the later sibling", {150, 150}, "over;"},
        {"edge is inside", {300, 250}, "over;"},
        {"outside both", {350, 20}, ""},
        {"outside the canvas", {-1, -1}, ""},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clicks.clear();
        EXPECT_EQ(events->Click(c.point), *c.want != '\0');
        EXPECT_EQ(clicks, c.want);
    }

    // A text that is no hit target lets the click through to what lies beneath.
    auto* label = ui::RectTransform::Of(GameObject::Create("label", canvas->transform()));
    label->anchorMin = label->anchorMax = label->pivot = {0, 0};
    label->sizeDelta = {400, 300};
    auto* text = label->gameObject()->AddComponent<ui::Text>();
    text->raycastTarget = false;
    clicks.clear();
    EXPECT_TRUE(events->Click(Vector2{150, 150}));
    EXPECT_EQ(clicks, "over;");
    // As a hit target it takes the click, and having no button nothing is pressed.
    text->raycastTarget = true;
    EXPECT_FALSE(events->Click(Vector2{150, 150}));
    text->raycastTarget = false;

    // An image child of a button passes its click up to the button.
    auto* icon = ui::RectTransform::Of(GameObject::Create("icon", under->transform()));
    icon->anchorMin = icon->anchorMax = icon->pivot = {0, 0};
    icon->sizeDelta = {20, 20};
    icon->gameObject()->AddComponent<ui::Image>();
    clicks.clear();
    EXPECT_TRUE(events->Click(Vector2{5, 5}));
    EXPECT_EQ(clicks, "under;");

    // Not interactable: the hit still lands on it, nothing is raised, nothing falls through.
    over->interactable = false;
    clicks.clear();
    EXPECT_FALSE(events->Click(Vector2{150, 150}));
    EXPECT_EQ(clicks, "");
    // Inactive: no longer hit, the one beneath takes it.
    over->interactable = true;
    over->gameObject()->SetActive(false);
    EXPECT_TRUE(events->Click(Vector2{150, 150}));
    EXPECT_EQ(clicks, "under;");
}

TEST_F(CanvasTest, HigherSortingOrderCanvasIsOnTop) {
    ui::EventSystem* events = MakeEventSystem();
    ui::Canvas* back = MakeCanvas("back");
    ui::Canvas* front = MakeCanvas("front");
    ImageButton(back, "back", {0, 0}, {100, 100});
    ImageButton(front, "front", {0, 0}, {100, 100});
    EXPECT_TRUE(events->Click(Vector2{50, 50}));  // same order: the later canvas is on top
    back->sortingOrder = 1;
    EXPECT_TRUE(events->Click(Vector2{50, 50}));
    back->SetEnabled(false);
    EXPECT_TRUE(events->Click(Vector2{50, 50}));
    EXPECT_EQ(clicks, "front;back;front;");
}

TEST_F(CanvasTest, ReplacingTheClickEventDropsItsHandlers) {
    ui::Canvas* canvas = MakeCanvas();
    ui::EventSystem* events = MakeEventSystem();
    ui::Button* button = ImageButton(canvas, "a", {0, 0}, {10, 10});
    button->onClick = engine::Event<>();
    button->onClick.Add([this] { clicks += "new;"; });
    EXPECT_TRUE(events->Click(button->gameObject()));
    EXPECT_EQ(clicks, "new;");
}

}  // namespace
