// The box layout against rects worked out by hand, transforms, and geometry-changed events.
#include <gtest/gtest.h>

#include <vector>

#include "platform/engine/application.hpp"
#include "platform/ui/ui.hpp"
#include "ui_fixture.hpp"

namespace {

using ui::Rect;

void ExpectRect(const Rect& got, const Rect& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-3f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-3f) << what;
    EXPECT_NEAR(got.width, want.width, 1e-3f) << what;
    EXPECT_NEAR(got.height, want.height, 1e-3f) << what;
}

TEST(UiLayout, FixtureDocumentMatchesHandComputedRects) {
    auto panel = uitest::MakePanel(1000.0f, 800.0f);
    auto doc = ui::LoadDocument("fixture/layout.json");
    panel->AddDocumentRoot(doc, 0.0f);
    panel->Update(0.0);

    // Row at (50, 20), 400 x 100, padding 10: content box x 10..390 (380 wide), y 10..90 (80 high).
    // Along the row: fixed 100 with margins 5 at x 15; percent 25 % of 380 = 95 with margin-left 10 at
    // 15 + 100 + 5 + 10 = 130; auto = "abcd" 4 x 10 + padding 4 + 4 = 48 at 130 + 95 + 5 + 5 = 235;
    // the turned one (no margins) at 235 + 48 + 5 = 288, height 20 held at its min 30. Across: auto
    // heights stretch to 80 - 5 - 5 = 70 at y 15. The absolute child sits at its offsets (20, 30).
    struct Case {
        const char* name;
        Rect want;
    };
    const Case cases[] = {
        {"row", {50, 20, 400, 100}}, {"fixed", {15, 15, 100, 70}},   {"percent", {130, 15, 95, 70}},
        {"auto", {235, 15, 48, 70}}, {"absolute", {20, 30, 60, 40}}, {"rotated", {288, 10, 40, 30}},
    };
    for (const Case& c : cases) {
        const ui::VisualElement* e = doc->Q(c.name);
        ASSERT_NE(e, nullptr) << c.name;
        ExpectRect(e->layout(), c.want, c.name);
    }
    ExpectRect(doc->layout(), {0, 0, 1000, 800}, "document root");

    // Resolved values: the percent child's margins and width in pixels.
    const ui::ResolvedStyle& r = doc->Q("percent")->resolvedStyle();
    EXPECT_FLOAT_EQ(r.marginLeft, 10.0f);
    EXPECT_FLOAT_EQ(r.marginRight, 5.0f);
    EXPECT_FLOAT_EQ(r.width, 95.0f);
    EXPECT_FLOAT_EQ(doc->Q("auto")->resolvedStyle().paddingLeft, 4.0f);

    // Turned by 90 degrees about its centre (50 + 288 + 20, 20 + 10 + 15) = (358, 45): 30 wide, 40 high.
    ExpectRect(doc->Q("rotated")->worldBound(), {343, 25, 30, 40}, "rotated world bound");
    ExpectRect(doc->Q("fixed")->worldBound(), {65, 35, 100, 70}, "fixed world bound");

    // The golden dump of the same tree.
    const std::string want =
        "VisualElement #layout .document-root (0, 0, 1000, 800)\n"
        "  VisualElement #row .row (50, 20, 400, 100)\n"
        "    VisualElement #fixed .cell (15, 15, 100, 70)\n"
        "    VisualElement #percent .cell (130, 15, 95, 70)\n"
        "    Label #auto .cell \"abcd\" (235, 15, 48, 70)\n"
        "    VisualElement #absolute (20, 30, 60, 40)\n"
        "    VisualElement #rotated (288, 10, 40, 30)\n";
    EXPECT_EQ(ui::DumpTree(*doc), want);
}

TEST(UiLayout, ColumnAutoHeightsFollowTheirContent) {
    auto panel = uitest::MakePanel(300.0f, 400.0f);
    auto& column = uitest::Child(panel->visualTree(), "column");
    uitest::Place(column, 0, 0, 200, 300);
    column.style().Set(ui::Property::PaddingTop, ui::Length::Px(6));
    auto& title = uitest::Child<ui::Label>(column, "title");
    title.SetText("one\ntwo");  // two lines of 20
    auto& wrapped = uitest::Child<ui::Label>(column, "wrapped");
    wrapped.SetText("aaaa bbbb cccc");  // 140 wide in one line, wraps in 100
    wrapped.style().Set(ui::Property::Width, ui::Length::Px(100));
    auto& hidden = uitest::Child(column, "hidden");
    hidden.style().Set(ui::Property::Height, ui::Length::Px(50));
    hidden.style().Set(ui::Property::Display, ui::Display::None);
    auto& last = uitest::Child(column, "last");
    last.style().Set(ui::Property::MinHeight, ui::Length::Percent(10));  // 10 % of 294
    panel->Layout();

    ExpectRect(title.layout(), {0, 6, 200, 40}, "two lines");
    // "aaaa bbbb" is 90 wide; with "cccc" it would be 140 > 100: two lines.
    ExpectRect(wrapped.layout(), {0, 46, 100, 40}, "wrapped");
    ExpectRect(hidden.layout(), {0, 0, 0, 0}, "display none takes no room");
    ExpectRect(last.layout(), {0, 86, 200, 29.4f}, "percent min height");
    EXPECT_EQ(ui::DumpTree(column),
              "VisualElement #column (0, 0, 200, 300)\n"
              "  Label #title \"one\\ntwo\" (0, 6, 200, 40)\n"
              "  Label #wrapped \"aaaa bbbb cccc\" (0, 46, 100, 40)\n"
              "  VisualElement #hidden none (0, 0, 0, 0)\n"
              "  VisualElement #last (0, 86, 200, 29.4)\n");

    // Hiding with visibility keeps the room.
    hidden.style().Reset(ui::Property::Display);
    hidden.style().Set(ui::Property::Visibility, ui::Visibility::Hidden);
    panel->Layout();
    ExpectRect(last.layout(), {0, 136, 200, 29.4f}, "after a hidden element");
    EXPECT_NE(ui::DumpTree(column).find("  VisualElement #hidden hidden (0, 86, 200, 50)\n"), std::string::npos);
}

TEST(UiLayout, AbsoluteOffsetsFromEachSide) {
    auto panel = uitest::MakePanel(1000.0f, 800.0f);
    auto& box = uitest::Child(panel->visualTree(), "box");
    uitest::Place(box, 100, 100, 400, 300);
    box.style().Set(ui::Property::PaddingLeft, ui::Length::Px(30));  // absolute children ignore padding
    auto& br = uitest::Child(box, "br");
    br.style().Set(ui::Property::Position, ui::Position::Absolute);
    br.style().Set(ui::Property::Right, ui::Length::Px(10));
    br.style().Set(ui::Property::Bottom, ui::Length::Px(20));
    br.style().Set(ui::Property::Width, ui::Length::Percent(25));
    br.style().Set(ui::Property::Height, ui::Length::Px(50));
    auto& stretched = uitest::Child(box, "stretched");
    stretched.style().Set(ui::Property::Position, ui::Position::Absolute);
    stretched.style().Set(ui::Property::Left, ui::Length::Px(10));
    stretched.style().Set(ui::Property::Right, ui::Length::Px(10));
    stretched.style().Set(ui::Property::Top, ui::Length::Px(0));
    stretched.style().Set(ui::Property::Height, ui::Length::Px(5));
    panel->Layout();
    ExpectRect(br.layout(), {400 - 10 - 100, 300 - 20 - 50, 100, 50}, "right and bottom");
    ExpectRect(stretched.layout(), {10, 0, 380, 5}, "left and right");
}

TEST(UiLayout, TransformsTurnAboutTheCentreAndLeaveLayoutAlone) {
    auto panel = uitest::MakePanel(2400.0f, 1080.0f);
    auto& root = uitest::Child(panel->visualTree(), "hud-root");
    // The turned root of a 2400 x 1080 screen: 1080 wide, 2400 high at left 660, top -660, by 90 degrees.
    uitest::Place(root, 660, -660, 1080, 2400);
    root.style().Set(ui::Property::Rotate, 90.0f);
    auto& corner = uitest::Child(root, "corner");
    uitest::Place(corner, 0, 0, 10, 10);
    panel->Layout();
    ExpectRect(root.layout(), {660, -660, 1080, 2400}, "layout keeps the unturned rect");
    ExpectRect(root.worldBound(), {0, 0, 2400, 1080}, "covers the screen");
    // The root's top-left corner turns to the screen's top-right.
    const engine::Vector2 c = corner.LocalToWorld({0, 0});
    EXPECT_NEAR(c.x, 2400.0f, 1e-2f);
    EXPECT_NEAR(c.y, 0.0f, 1e-2f);
    ExpectRect(corner.ChangeCoordinatesTo(root, {0, 0, 10, 10}), {0, 0, 10, 10}, "into its parent");

    // Scale and translate about the centre: a 100 x 100 box at (0, 0), scale 2, moved by (10, 20).
    auto& box = uitest::Child(panel->visualTree(), "box");
    uitest::Place(box, 0, 0, 100, 100);
    box.style().Set(ui::Property::Scale, engine::Vector2{2.0f, 2.0f});
    box.style().Set(ui::Property::Translate, ui::StyleValue(ui::Length::Px(10), ui::Length::Px(20)));
    panel->Layout();
    ExpectRect(box.worldBound(), {-40, -30, 200, 200}, "scaled and moved");
    // Reset to the sheet: no transform again.
    box.style().Reset(ui::Property::Scale);
    box.style().Reset(ui::Property::Translate);
    panel->Layout();
    ExpectRect(box.worldBound(), {0, 0, 100, 100}, "reset");
}

TEST(UiLayout, GeometryChangedIsRaisedOnceForEachChange) {
    auto panel = uitest::MakePanel(800.0f, 600.0f);
    auto& root = uitest::Child(panel->visualTree(), "root");
    root.style().Set(ui::Property::Width, ui::Length::Percent(100));
    root.style().Set(ui::Property::Height, ui::Length::Percent(100));
    std::vector<Rect> seen;
    root.RegisterCallback(ui::EventType::GeometryChanged, [&](ui::Event& e) { seen.push_back(e.newRect); });
    panel->Update(0.0);
    panel->Update(0.016);  // nothing changed: no event
    panel->SetSize(600.0f, 800.0f);
    panel->Update(0.032);
    ASSERT_EQ(seen.size(), 2u);
    ExpectRect(seen[0], {0, 0, 800, 600}, "first layout");
    ExpectRect(seen[1], {0, 0, 600, 800}, "turned screen");

    // Geometry set by hand is raised at once, and kept by later layouts.
    auto& pinned = uitest::Child(panel->visualTree(), "pinned");
    std::vector<Rect> pinnedSeen;
    pinned.RegisterCallback(ui::EventType::GeometryChanged, [&](ui::Event& e) { pinnedSeen.push_back(e.newRect); });
    pinned.SetLayout({1, 2, 2400, 1080});
    ASSERT_EQ(pinnedSeen.size(), 1u);
    EXPECT_FLOAT_EQ(pinned.resolvedStyle().width, 2400.0f);
    panel->Update(0.048);
    EXPECT_EQ(pinnedSeen.size(), 1u);
    ExpectRect(pinned.layout(), {1, 2, 2400, 1080}, "pinned");
}

}  // namespace
