// Style sheets, inline style, markup documents and the document component.
#include <gtest/gtest.h>

#include <string>

#include "platform/engine/log.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/world.hpp"
#include "platform/ui/ui.hpp"
#include "ui_fixture.hpp"

namespace {

using engine::Color;
using engine::LogCapture;
using engine::LogLevel;

// The colour rules overlap on purpose. The last one has the weight of a class and would turn every
// `.status` white if its `:hover` were ignored instead of the rule. `#00F` is the short form of
// blue, and the font size of 30 without a unit reads as pixels.
constexpr const char* kSheet = R"(
/* later rules of equal weight win; classes beat types, names beat classes; no hover in the model */
Label { color: #FF0000; font-size: 20px; }
.status { color: rgba(0, 255, 0, 0.5); }
.status.alert { color: #00F; }
#batteryValue { font-size: 30; }
.hud-root .status { margin: 1px 2px 3px 4px; }
.narrow Label { width: 50%; }
.status:hover { color: #FFFFFF; }
)";

// Classes, inline values and children are changed between calls to Layout, and computed styles are
// read only after it, since that is where the cascade is brought up to date.
TEST(UiStyle, SheetRulesCascadeBySpecificityAndOrder) {
    auto panel = uitest::MakePanel();
    auto& root = uitest::Child(panel->visualTree(), "hud");
    root.AddStyleSheet(ui::StyleSheet::Parse(kSheet, "hud.css"));
    root.AddToClassList("hud-root");
    auto& plain = uitest::Child<ui::Label>(root, "plain");
    // This label matches the type rule, the class rule and the name rule together. Its colour
    // comes from `.status` over `Label`, and its font size of 30 from `#batteryValue` over the 20
    // of `Label`.
    auto& status = uitest::Child<ui::Label>(root, "batteryValue");
    status.AddToClassList("status");
    panel->Layout();

    // Only the type rule matches here, so red and 20 show the values that the stronger rules
    // replace on the other label.
    EXPECT_EQ(plain.computedStyle().color, Color(1, 0, 0, 1));
    EXPECT_EQ(status.computedStyle().color, Color(0, 1, 0, 0.5f));
    EXPECT_FLOAT_EQ(status.computedStyle().fontSize, 30.0f);
    EXPECT_FLOAT_EQ(plain.computedStyle().fontSize, 20.0f);
    // Descendant rule, four-value shorthand in CSS order.
    EXPECT_FLOAT_EQ(status.resolvedStyle().marginTop, 1.0f);
    EXPECT_FLOAT_EQ(status.resolvedStyle().marginRight, 2.0f);
    EXPECT_FLOAT_EQ(status.resolvedStyle().marginBottom, 3.0f);
    EXPECT_FLOAT_EQ(status.resolvedStyle().marginLeft, 4.0f);
    // Without the `status` class the descendant rule does not match, although the label sits under
    // the same `hud-root` element.
    EXPECT_FLOAT_EQ(plain.resolvedStyle().marginTop, 0.0f);

    // Both classes arrive after a first layout, so the next one has to match the rules again.
    // `.status.alert` has two classes and beats the single `.status`. `narrow` is set on the
    // parent but changes the width of the label below it, so a class change must reach the
    // descendants too.
    status.AddToClassList("alert");
    root.AddToClassList("narrow");
    panel->Layout();
    EXPECT_EQ(status.computedStyle().color, Color(0, 0, 1, 1));
    EXPECT_EQ(plain.computedStyle().width, ui::Length::Percent(50));

    // Inline values win; each resets to the sheet on its own.
    status.style().Set(ui::Property::Color, Color(1, 1, 1, 1));
    // The inline 12 has to beat even the name rule, which gives 30.
    status.style().Set(ui::Property::FontSize, 12.0f);
    panel->Layout();
    EXPECT_EQ(status.computedStyle().color, Color(1, 1, 1, 1));
    // Only the inline colour is dropped. The blue of `.status.alert` shows again, while the inline
    // font size of 12 stays in force.
    status.style().Reset(ui::Property::Color);
    panel->Layout();
    EXPECT_EQ(status.computedStyle().color, Color(0, 0, 1, 1));
    EXPECT_FLOAT_EQ(status.computedStyle().fontSize, 12.0f);

    // Colour and font size are inherited.
    auto& inner = uitest::Child(status, "inner");
    // No rule in the sheet matches `inner`, so its blue and its size of 12 can only come from the
    // parent. The 12 is the parent's inline value, which shows that the final value is inherited
    // and not the sheet's.
    panel->Layout();
    EXPECT_EQ(inner.computedStyle().color, Color(0, 0, 1, 1));
    EXPECT_FLOAT_EQ(inner.computedStyle().fontSize, 12.0f);
}

// Parses one rule with many kinds of value and applies its declarations to a bare ComputedStyle.
// No panel, matching or cascade is involved, so a failure here points at reading or applying a
// value.
TEST(UiStyle, ValuesOfEveryKind) {
    auto sheet = ui::StyleSheet::Parse(R"(
        #a { display: none; position: absolute; flex-direction: row; left: auto; top: -4px; rotate: 90deg;
             scale: 2 3; translate: 10px 50%; transition-duration: 240ms; white-space: nowrap;
             background-color: #0a0b0c; border-color: #FFF transparent; border-width: 1px 2px;
             border-radius: 6px; text-align: center; opacity: 0.45; visibility: hidden; }
    )",
                                       "kinds.css");
    // An assertion that stops the test, because `rules()[0]` below would read past the end of an
    // empty list.
    ASSERT_EQ(sheet->rules().size(), 1u);
    ui::ComputedStyle s;
    // Declarations are applied in list order, and one line of the sheet may set several fields:
    // `border-width`, `border-color`, `scale` and `translate` each end up in separate fields.
    for (const auto& d : sheet->rules()[0].declarations) s.Apply(d.property, d.value);
    EXPECT_EQ(s.display, ui::Display::None);
    EXPECT_EQ(s.position, ui::Position::Absolute);
    EXPECT_EQ(s.flexDirection, ui::FlexDirection::Row);
    EXPECT_TRUE(s.left.isAuto());
    EXPECT_EQ(s.top, ui::Length::Px(-4));
    EXPECT_FLOAT_EQ(s.rotate, 90.0f);
    EXPECT_FLOAT_EQ(s.scale.x, 2.0f);
    EXPECT_FLOAT_EQ(s.scale.y, 3.0f);
    EXPECT_EQ(s.translateY, ui::Length::Percent(50));
    // Durations are kept in seconds, so 240ms becomes 0.24.
    EXPECT_FLOAT_EQ(s.transitionDuration, 0.24f);
    EXPECT_EQ(s.whiteSpace, ui::WhiteSpace::NoWrap);
    // Each pair of hex digits is a channel out of 255: 0a, 0b and 0c are 10, 11 and 12. With no
    // alpha given the colour is opaque.
    EXPECT_EQ(s.backgroundColor, Color(10 / 255.0f, 11 / 255.0f, 12 / 255.0f, 1));
    // With two values the first goes to top and bottom and the second to right and left, so `#FFF
    // transparent` gives white above and below and a clear right side. The widths follow the same
    // split: top 1, left 2.
    EXPECT_EQ(s.borderTopColor, Color(1, 1, 1, 1));
    EXPECT_EQ(s.borderRightColor, Color(0, 0, 0, 0));
    EXPECT_EQ(s.borderBottomColor, Color(1, 1, 1, 1));
    EXPECT_FLOAT_EQ(s.borderLeftWidth, 2.0f);
    EXPECT_FLOAT_EQ(s.borderTopWidth, 1.0f);
    EXPECT_FLOAT_EQ(s.borderRadius, 6.0f);
    EXPECT_EQ(s.textAlign, ui::TextAlign::Center);
    EXPECT_FLOAT_EQ(s.opacity, 0.45f);
    EXPECT_EQ(s.visibility, ui::Visibility::Hidden);
}

TEST(UiStyle, BadSheetsAreLoggedAndSkipped) {
    // Problems already logged are remembered across sheets and documents, so without this reset an
    // earlier test with the same names could swallow the warnings expected here.
    ui::ForgetLoggedProblemsForTests();
    {
        // A syntax error: the file and line, and nothing of the sheet is used.
        LogCapture log;
        // The first rule is complete but is dropped with the rest, because a syntax error voids
        // the sheet. The caller still gets a sheet object, just one without rules. The line named
        // is 3, where the unclosed rule stands.
        auto sheet = ui::StyleSheet::Parse(".a { color: red; }\n\n.b { color: blue;\n", "broken.css");
        EXPECT_TRUE(sheet->rules().empty());
        EXPECT_TRUE(log.Contains(LogLevel::Error, "[ui] cannot parse broken.css line 3: missing '}'"));
    }
    {
        // Unknown properties and unreadable values: one line each per name, the rest of the rule stays.
        LogCapture log;
        // `glow` stands in both rules but is reported once; with `wide` and `#12` that makes three
        // warnings. The first rule keeps `width`. The second loses all its declarations yet stays
        // in the list, so there are still two rules.
        auto sheet = ui::StyleSheet::Parse(".a { glow: 1; width: 10px; }\n.b { glow: 2; height: wide; color: #12; }\n",
                                           "odd.css");
        ASSERT_EQ(sheet->rules().size(), 2u);
        EXPECT_EQ(sheet->rules()[0].declarations.size(), 1u);
        EXPECT_TRUE(sheet->rules()[1].declarations.empty());
        EXPECT_EQ(log.Count(LogLevel::Warning), 3u);
        EXPECT_TRUE(log.Contains("[ui] unknown style property 'glow' in odd.css; skipped"));
        EXPECT_TRUE(log.Contains("[ui] cannot read 'wide' for 'height' in odd.css line 2; skipped"));
        EXPECT_TRUE(log.Contains("[ui] cannot read '#12' for 'color' in odd.css line 2; skipped"));
    }
}

TEST(UiDocument, MarkupBuildsKindsNamesClassesAndAttributes) {
    // Classes may be given as one text split at spaces or as an array, and both forms are used
    // here. An entry without a type becomes a plain element.
    const char* markup = R"({
      "children": [
        { "name": "hud-root", "classes": "root touch", "children": [
          { "type": "Label", "name": "calibCount", "text": "3" },
          { "type": "Button", "name": "btnCalibrate", "classes": ["tool", "big"], "text": "Go" },
          { "type": "TextField", "name": "password", "text": "secret",
            "attributes": { "password": true, "max-length": 8, "keyboard": "email" } },
          { "type": "Toggle", "name": "fps60", "attributes": { "value": true, "enabled": false } },
          { "type": "ScrollView", "name": "form-scroll", "attributes": { "touch-scroll": "clamped" },
            "children": [ { "type": "Label", "name": "licensesText", "attributes": { "picking-mode": "ignore" } } ] }
        ] }
      ]
    })";
    auto root = ui::ParseDocument(markup, "hud.json", "");
    // The root itself takes its name from the file name without the extension.
    EXPECT_EQ(root->name(), "hud");
    // Stops the test if the element is missing, since the next lines call through the pointer that
    // the query returns.
    ASSERT_NE(root->Q("hud-root"), nullptr);
    EXPECT_EQ(root->Q("hud-root")->classes(), (std::vector<std::string>{"root", "touch"}));
    EXPECT_EQ(root->Q<ui::Label>("calibCount")->text(), "3");
    EXPECT_EQ(root->Q<ui::Button>("btnCalibrate")->classes(), (std::vector<std::string>{"tool", "big"}));
    auto* field = root->Q<ui::TextField>("password");
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isPasswordField());
    EXPECT_EQ(field->value(), "secret");
    EXPECT_EQ(field->maxLength(), 8);
    // The markup uses its own short words for enum values: `email` stands for EmailAddress, and
    // further down `clamped` and `ignore` are read the same way.
    EXPECT_EQ(field->keyboardType(), ui::KeyboardType::EmailAddress);
    auto* toggle = root->Q<ui::Toggle>("fps60");
    EXPECT_TRUE(toggle->value());
    // This is the element's own flag, set by its `enabled` attribute, and not a state taken from
    // its ancestors.
    EXPECT_FALSE(toggle->enabledSelf());
    auto* scroll = root->Q<ui::ScrollView>("form-scroll");
    EXPECT_EQ(scroll->touchScrollBehavior(), ui::TouchScrollBehavior::Clamped);
    // Children written under a ScrollView are placed in its content container, so their parent is
    // not the ScrollView itself.
    EXPECT_EQ(root->Q("licensesText")->parent(), &scroll->contentContainer());
    EXPECT_EQ(root->Q("licensesText")->pickingMode(), ui::PickingMode::Ignore);
}

TEST(UiDocument, BadMarkupGivesAnEmptyDocumentOrSkipsTheUnknown) {
    ui::ForgetLoggedProblemsForTests();
    {
        LogCapture log;
        auto root = ui::ParseDocument("{\n  \"children\": [\n    { \"name\": \"a\" },\n  ]\n}", "broken.json", "");
        EXPECT_EQ(root->childCount(), 0u);
        EXPECT_TRUE(log.Contains(LogLevel::Error, "[ui] cannot parse broken.json line 4: "));
    }
    {
        LogCapture log;
        // This text is valid JSON with a member of the wrong kind, so the message names the member
        // and gives no line. The result is still a root that can be used, with no children.
        auto root = ui::ParseDocument(R"({ "children": [ { "name": 5 } ] })", "typed.json", "");
        EXPECT_EQ(root->childCount(), 0u);
        EXPECT_TRUE(log.Contains(LogLevel::Error, "[ui] cannot parse typed.json: 'name' is not a text"));
    }
    {
        // Unknown types (with their children) and members are skipped, each logged once.
        LogCapture log;
        // Two sliders and two tooltips give two warnings, one for each unknown name. A type that
        // is unknown removes the element and everything below it, while an unknown member costs
        // only that member, so both `kept` elements remain.
        auto root = ui::ParseDocument(R"({ "children": [
            { "type": "Slider", "name": "s1", "children": [ { "name": "inside" } ] },
            { "type": "Slider", "name": "s2" },
            { "name": "kept", "tooltip": "x" },
            { "name": "kept2", "tooltip": "y" } ] })",
                                      "odd.json", "");
        EXPECT_EQ(root->Q("s1"), nullptr);
        EXPECT_EQ(root->Q("inside"), nullptr);
        EXPECT_NE(root->Q("kept"), nullptr);
        EXPECT_NE(root->Q("kept2"), nullptr);
        EXPECT_EQ(log.Count(LogLevel::Warning), 2u);
        EXPECT_TRUE(log.Contains("[ui] unknown element type 'Slider' in odd.json; skipped"));
        EXPECT_TRUE(log.Contains("[ui] unknown markup property 'tooltip' in odd.json; skipped"));
        // Read again (a document is built at every enable): not logged again.
        log.Clear();
        // The same file name is used as before, with the same two unknown names, so nothing at all
        // may reach the log.
        ui::ParseDocument(R"({ "children": [ { "type": "Slider" }, { "tooltip": "x" } ] })", "odd.json", "");
        EXPECT_TRUE(log.entries().empty());
    }
    {
        LogCapture log;
        // A file that cannot be read ends like one that cannot be parsed: an error in the log and
        // an empty root, not a null pointer.
        auto root = ui::LoadDocument("fixture/missing.json");
        EXPECT_EQ(root->childCount(), 0u);
        EXPECT_TRUE(log.Contains(LogLevel::Error, "[ui] cannot read "));
    }
}

TEST(UiDocument, ComponentsOrderTheirRootsBySortOrder) {
    // The panel is declared before the world and so destroyed after it. The components hold a
    // plain pointer to the panel, which has to stay valid as long as they exist.
    auto panel = uitest::MakePanel();
    engine::World world;
    // Inactive while the references are set, as a scene sets them before the first enable.
    auto* go = engine::GameObject::Create("ui");
    go->SetActive(false);
    auto* top = go->AddComponent<ui::UIDocument>();
    top->sourceAsset = "fixture/layout.json";
    // This component has the higher order but is activated first. If roots were simply appended in
    // the order of enabling, it would end up at index 0.
    top->sortingOrder = 10;
    top->panel = panel.get();
    auto* go2 = engine::GameObject::Create("ui2");
    go2->SetActive(false);
    auto* bottom = go2->AddComponent<ui::UIDocument>();
    bottom->sourceAsset = "fixture/layout.json";
    bottom->sortingOrder = -1;
    bottom->panel = panel.get();
    go->SetActive(true);
    go2->SetActive(true);
    world.Step(0.016);
    ASSERT_EQ(panel->visualTree().childCount(), 2u);
    EXPECT_EQ(panel->visualTree().ElementAt(0), bottom->rootVisualElement());
    EXPECT_EQ(panel->visualTree().ElementAt(1), top->rootVisualElement());
    // The later root is picked first where both cover the point.
    EXPECT_EQ(panel->Pick({60, 30}), top->rootVisualElement()->Q("row"));

    // Disabled: off the panel; enabled again: a fresh tree.
    const std::shared_ptr<ui::VisualElement> before = top->rootVisualElement()->Q("row")->self();
    // The count is checked with no world step in between, so disabling has to take the root off
    // the panel at once, and enabling has to put it back at once.
    top->SetEnabled(false);
    EXPECT_EQ(panel->visualTree().childCount(), 1u);
    top->SetEnabled(true);
    EXPECT_EQ(panel->visualTree().childCount(), 2u);
    EXPECT_NE(top->rootVisualElement()->Q("row"), before.get());
    // The fresh tree goes back to the place its order of 10 gives it, behind the root with -1.
    EXPECT_EQ(panel->visualTree().ElementAt(1), top->rootVisualElement());
    // Here a step comes before the check, as the object's root is expected to be gone only once
    // the world has moved on. The other document stays.
    engine::Object::Destroy(go);
    world.Step(0.016);
    EXPECT_EQ(panel->visualTree().childCount(), 1u);
}

}  // namespace
