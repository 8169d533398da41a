// The drawn elements' painter recordings, worked out by hand from their sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/ui/drawn_elements.hpp"
#include "platform/engine/log.hpp"
#include "platform/ui/ui.hpp"

namespace {

using Pelm::UIToolkitUI::CalibRing;
using Pelm::UIToolkitUI::ChargeBolt;
using Pelm::UIToolkitUI::SpinnerArc;

// Three significant digits are enough for the values worked out by hand: 0.4f, which a float
// cannot hold exactly, prints as 0.4, and 9.0f prints as 9. A change smaller than the third digit
// does not show in these lines.
std::string Num(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", static_cast<double>(v));
    return buf;
}
std::string Col(engine::Color c) { return "rgba(" + Num(c.r) + "," + Num(c.g) + "," + Num(c.b) + "," + Num(c.a) + ")"; }

// One line per command.
std::vector<std::string> Lines(const ui::Painter& p) {
    // The lines keep the order of the commands, so comparing them also checks that a fill comes
    // before the stroke drawn over it.
    std::vector<std::string> out;
    for (const ui::PaintCommand& c : p.commands()) {
        using K = ui::PaintCommand::Kind;
        switch (c.kind) {
            case K::BeginPath: out.push_back("begin"); break;
            case K::MoveTo: out.push_back("move " + Num(c.point.x) + " " + Num(c.point.y)); break;
            case K::LineTo: out.push_back("line " + Num(c.point.x) + " " + Num(c.point.y)); break;
            case K::Arc:
                // An arc reads as centre, radius, start and end angle, then direction, as in "arc
                // 9 9 r4.5 0..360 cw".
                out.push_back("arc " + Num(c.point.x) + " " + Num(c.point.y) + " r" + Num(c.radius) + " " +
                              Num(c.startDegrees) + ".." + Num(c.endDegrees) +
                              (c.direction == ui::ArcDirection::Clockwise ? " cw" : " ccw"));
                break;
            case K::ClosePath: out.push_back("close"); break;
            case K::Fill:
                out.push_back(std::string("fill ") + Col(c.color) +
                              (c.rule == ui::FillRule::NonZero ? " nonzero" : " evenodd"));
                break;
            case K::Stroke:
                out.push_back("stroke " + Col(c.color) + " w" + Num(c.lineWidth) +
                              (c.cap == ui::LineCap::Round ? " round" : " butt"));
                break;
        }
    }
    return out;
}

// The tests share one sequence: Add puts an element on the panel, Update lays it out and records
// its painting, and Lines turns the recording into text. Before the first Update there is nothing
// to compare.
class DrawnElements : public testing::Test {
protected:
    void SetUp() override {
        // The markup test refers to the elements only by type name, so the names have to be known
        // before ParseDocument runs.
        Pelm::UIToolkitUI::RegisterDrawnElements();
        panel_.SetSize(400, 400);
        panel_.SetMetrics(std::make_shared<ui::FixedAdvanceMetrics>());
        // Strokes take the text colour.
        panel_.visualTree().AddStyleSheet(ui::StyleSheet::Parse("* { color: #FF0000; }", "drawn.css"));
    }
    // Absolute placement at (0, 0) keeps several elements in one test from moving or shrinking
    // each other, so each gets exactly the size asked for and its coordinates start at zero.
    template <class T>
    T& Add(float w, float h) {
        auto e = std::make_shared<T>();
        auto& s = e->style();
        s.Set(ui::Property::Position, ui::Position::Absolute);
        s.Set(ui::Property::Left, ui::Length::Px(0));
        s.Set(ui::Property::Top, ui::Length::Px(0));
        s.Set(ui::Property::Width, ui::Length::Px(w));
        s.Set(ui::Property::Height, ui::Length::Px(h));
        // The reference is taken before the move, which leaves e empty. The panel's tree then
        // holds the element, so the reference is good for as long as the element stays in the
        // tree.
        T& ref = *e;
        panel_.visualTree().Add(std::move(e));
        return ref;
    }
    ui::Panel panel_;
};

// The radius is half the side less half the stroke, so the stroke's outer edge stays at half the
// side for any thickness: 4.5 + 9 / 2 = 9 and, further down, 8 + 2 / 2 = 9.
TEST_F(DrawnElements, RingFillsAndStrokesAboutTheCentre) {
    auto& ring = Add<CalibRing>(18, 18);
    // Side 9 with the default thickness of 9 leaves no radius, and then even the fill is left out.
    auto& small = Add<CalibRing>(9, 9);
    auto& padded = Add<CalibRing>(28, 18);
    // The padding counts as part of the 28 px width. The centre is therefore that of the content
    // box, x = 10 + 18 / 2 = 19, and not 14, the middle of the whole element.
    padded.style().Set(ui::Property::PaddingLeft, ui::Length::Px(10));  // content 18 x 18 at (10, 0)
    panel_.Update(0.0);
    // r = 18 / 2 - 9 / 2 = 4.5.
    const std::vector<std::string> want = {"begin", "arc 9 9 r4.5 0..360 cw", "fill rgba(0,0,0,0.4) nonzero",
                                           "stroke rgba(1,0,0,1) w9 butt"};
    EXPECT_EQ(Lines(ring.recording()), want);
    EXPECT_TRUE(small.recording().empty());  // r = 4.5 - 4.5 = 0
    EXPECT_EQ(Lines(padded.recording())[1], "arc 19 9 r4.5 0..360 cw");

    // A thinner ring: r = 9 - 1 = 8; a property change asks for a repaint.
    ring.SetThickness(2);
    ring.SetFillColor(engine::Color(0, 0, 1, 1));
    // Checked before the next Update, because the setters only mark the ring; the new commands are
    // recorded when the panel updates.
    EXPECT_TRUE(ring.repaintPending());
    panel_.Update(0.016);
    const std::vector<std::string> thin = {"begin", "arc 9 9 r8 0..360 cw", "fill rgba(0,0,1,1) nonzero",
                                           "stroke rgba(1,0,0,1) w2 butt"};
    EXPECT_EQ(Lines(ring.recording()), thin);
}

// The stroke is 0.12 of the smaller side but at least 2, and the radius is half that side less
// half the stroke. The arc always spans 270 degrees, and SetAngle shifts both of its ends: 36
// gives 36..306.
TEST_F(DrawnElements, SpinnerWidthAndRadiusFollowTheSmallerSide) {
    auto& tiny = Add<SpinnerArc>(10, 10);
    auto& large = Add<SpinnerArc>(50, 80);
    large.SetAngle(36);
    panel_.Update(0.0);
    // 10: w = max(2, 1.2) = 2, r = 5 - 1 = 4. 50: w = 6, r = 25 - 3 = 22, centre (25, 40).
    EXPECT_EQ(Lines(tiny.recording()),
              (std::vector<std::string>{"begin", "arc 5 5 r4 0..270 cw", "stroke rgba(1,0,0,1) w2 round"}));
    EXPECT_EQ(Lines(large.recording()),
              (std::vector<std::string>{"begin", "arc 25 40 r22 36..306 cw", "stroke rgba(1,0,0,1) w6 round"}));
}

// The outline is given in fractions of the element's size. In a 20 x 30 element the first point
// (0, 0.58) lands at (0, 17.4) and the fourth (1, 0.4) at (20, 12).
TEST_F(DrawnElements, BoltOutlineIsClosedAndFilled) {
    auto& bolt = Add<ChargeBolt>(20, 30);
    bolt.style().Set(ui::Property::Color, engine::Color(0, 1, 0, 1));  // the battery colour, set by code
    panel_.Update(0.0);
    const std::vector<std::string> want = {"begin",       "move 0 17.4", "line 8 17.4",
                                           "line 6 29.4", "line 20 12",  "line 12 12",
                                           "line 14 0.6", "close",       "fill rgba(0,1,0,1) nonzero"};
    EXPECT_EQ(Lines(bolt.recording()), want);
    // Map scales by the rectangle's size and then adds its origin: x = 10 + 0.5 x 40 = 30 and y =
    // 20 + 0.25 x 80 = 40.
    const engine::Vector2 p = ChargeBolt::Map({0.5f, 0.25f}, ui::Rect{10, 20, 40, 80});
    EXPECT_FLOAT_EQ(p.x, 30.0f);
    EXPECT_FLOAT_EQ(p.y, 40.0f);
}

// One side of zero is enough to leave the recording empty, as the 0 x 18 ring and the 20 x 0 bolt
// show.
TEST_F(DrawnElements, ZeroSizeDrawsNothing) {
    // The capture has to exist before Update paints, so that a message logged while painting would
    // be among its entries.
    engine::LogCapture log;
    auto& ring = Add<CalibRing>(0, 18);
    auto& bolt = Add<ChargeBolt>(20, 0);
    auto& spinner = Add<SpinnerArc>(0, 0);
    panel_.Update(0.0);
    EXPECT_TRUE(ring.recording().empty());
    EXPECT_TRUE(bolt.recording().empty());
    EXPECT_TRUE(spinner.recording().empty());
    EXPECT_TRUE(log.entries().empty());
}

TEST_F(DrawnElements, MadeFromMarkupByTypeName) {
    const char* markup = R"({ "children": [
        { "type": "Pelm.UIToolkitUI.CalibRing", "name": "plain" },
        { "type": "Pelm.UIToolkitUI.CalibRing", "name": "thin", "attributes": { "thickness": 3 } },
        { "type": "Pelm.UIToolkitUI.CalibRing", "name": "tinted", "attributes": { "fill-color": "#00FF0080" } },
        { "type": "Pelm.UIToolkitUI.ChargeBolt", "name": "batteryBolt" },
        { "type": "Pelm.UIToolkitUI.SpinnerArc", "name": "toastSpinner" } ] })";
    auto root = ui::ParseDocument(markup, "drawn.json", "");
    const auto* plain = root->Q<CalibRing>("plain");
    const auto* thin = root->Q<CalibRing>("thin");
    const auto* tinted = root->Q<CalibRing>("tinted");
    // A missing element ends the test here, before the pointers are used below.
    ASSERT_TRUE(plain && thin && tinted);
    // Each attribute only where the markup sets it.
    EXPECT_FLOAT_EQ(plain->thickness(), 9.0f);
    EXPECT_EQ(plain->fillColor(), CalibRing::kDefaultFillColor);
    EXPECT_FLOAT_EQ(thin->thickness(), 3.0f);
    EXPECT_EQ(thin->fillColor(), CalibRing::kDefaultFillColor);
    EXPECT_FLOAT_EQ(tinted->thickness(), 9.0f);
    // The last two hex digits are the alpha: 0x80 is 128, so 128 / 255, about 0.502.
    EXPECT_EQ(tinted->fillColor(), engine::Color(0, 1, 0, 128 / 255.0f));
    EXPECT_NE(root->Q<ChargeBolt>("batteryBolt"), nullptr);
    EXPECT_NE(root->Q<SpinnerArc>("toastSpinner"), nullptr);
    EXPECT_EQ(root->Q("batteryBolt")->typeName(), "Pelm.UIToolkitUI.ChargeBolt");

    // Sheets reach them by their short type name too.
    panel_.AddDocumentRoot(root, 0);
    // The panel's own sheet colours everything red through "*", so this also shows that the type
    // rule wins over it. #FBBF24 is 251, 191, 36.
    root->AddStyleSheet(ui::StyleSheet::Parse("ChargeBolt { color: #FBBF24; }", "hud.css"));
    panel_.Update(0.0);
    EXPECT_EQ(root->Q("batteryBolt")->computedStyle().color, engine::Color(251 / 255.0f, 191 / 255.0f, 36 / 255.0f, 1));
}

}  // namespace
