#pragma once
// Style values of the UI model: lengths, the property set, the computed (resolved) style, the inline
// style that overrides a sheet per property, and style sheets in a small CSS subset.
//
// Sheet syntax: rules `selector, selector { property: value; ... }` with /* comments */. A selector is
// a chain of compounds separated by white space (descendant); a compound is an optional type name
// (`Label`, `Button`, `Pelm.UIToolkitUI.CalibRing` ...) or `*`, then any `.class` and `#name` parts.
// Specificity: names, then classes, then types; ties go to the later rule. The inline style wins over
// every rule. A type name may contain dots ("Pelm.UIToolkitUI.CalibRing"; a '.' followed by a capital
// letter continues the type, so class names start in lower case) and also matches by its last part
// ("CalibRing"). Pseudo-classes (":hover", ":active") are read but never match here: the model has no
// hover state; they are left for a live view's own styling. Values: `12px` or `12`, `50%`, `auto`, colours `#RGB`,
// `#RRGGBB`, `#RRGGBBAA`, `rgb(r, g, b)`, `rgba(r, g, b, a)` (r, g, b in 0..255, a in 0..1) and a few names (white,
// black, red, green, blue, yellow, transparent), angles `90deg` or `90`, times `0.2s` or `200ms`, `url("path")` for
// background images (a sprite under the resources folder, see ui_resources.hpp), and keywords. Shorthands `margin`,
// `padding`, `border-width`, `border-color` take 1 to 4 values in CSS order; `scale` takes 1 or 2 numbers, `translate`
// 1 or 2 lengths.
//
// Inheritance: color, font-size, white-space and text-align inherit from the parent; everything else
// starts at its default for every element.
#include <bitset>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/color.hpp"
#include "platform/engine/vector.hpp"

namespace engine {
class Texture;
}

namespace ui {
inline namespace model {

// A length: auto, pixels or percent of the parent's content box (width-like properties take the
// parent's content width, height-like ones its content height).
struct Length {
    enum class Unit : std::uint8_t { Auto, Pixels, Percent };
    Unit unit = Unit::Auto;
    float value = 0.0f;

    static constexpr Length Auto() { return {}; }
    static constexpr Length Px(float v) { return {Unit::Pixels, v}; }
    static constexpr Length Percent(float v) { return {Unit::Percent, v}; }
    constexpr bool isAuto() const { return unit == Unit::Auto; }
    // Pixels for a percent basis; `autoValue` for auto.
    constexpr float Resolve(float basis, float autoValue = 0.0f) const {
        return unit == Unit::Pixels ? value : unit == Unit::Percent ? basis * value / 100.0f : autoValue;
    }
    friend constexpr bool operator==(Length a, Length b) { return a.unit == b.unit && a.value == b.value; }
};

enum class Display : std::uint8_t { Flex, None };
enum class Visibility : std::uint8_t { Visible, Hidden };
enum class Position : std::uint8_t { Relative, Absolute };
enum class FlexDirection : std::uint8_t { Column, Row };
enum class WhiteSpace : std::uint8_t { Normal, NoWrap };
enum class TextAlign : std::uint8_t { Left, Center, Right };

// Every property the model knows, with its CSS name (PropertyName).
enum class Property : std::uint8_t {
    Display,
    Visibility,
    Position,
    FlexDirection,
    Width,
    Height,
    MinWidth,
    MinHeight,
    MarginLeft,
    MarginTop,
    MarginRight,
    MarginBottom,
    PaddingLeft,
    PaddingTop,
    PaddingRight,
    PaddingBottom,
    BorderLeftWidth,
    BorderTopWidth,
    BorderRightWidth,
    BorderBottomWidth,
    Left,
    Top,
    Right,
    Bottom,
    Rotate,     // degrees, clockwise on screen, about the element's centre
    Scale,      // x and y factors, about the element's centre
    Translate,  // x and y lengths (percent of the element's own size)
    Opacity,
    BackgroundColor,
    BackgroundImage,
    Color,  // text colour; drawn elements stroke with it
    BorderLeftColor,
    BorderTopColor,
    BorderRightColor,
    BorderBottomColor,
    BorderRadius,
    FontSize,
    WhiteSpace,
    TextAlign,
    TransitionDuration,  // seconds; the model applies values at once, a live view animates with it
    kCount,
};
inline constexpr std::size_t kPropertyCount = static_cast<std::size_t>(Property::kCount);

// CSS name of a property ("min-width"); empty for kCount.
std::string_view PropertyName(Property p);

// One property value as a sheet declaration or an inline setting holds it. Which member counts depends
// on the property: lengths use `length` (Translate also `length2`), colours `color`, numbers `number`
// (Scale also `number2`), keywords `keyword` (the enum's value), BackgroundImage `image`.
struct StyleValue {
    Length length{};
    Length length2{};
    engine::Color color{};
    float number = 0.0f;
    float number2 = 0.0f;
    int keyword = 0;
    const engine::Texture* image = nullptr;  // not owned

    constexpr StyleValue() = default;
    constexpr StyleValue(Length l) : length(l) {}
    constexpr StyleValue(Length x, Length y) : length(x), length2(y) {}
    constexpr StyleValue(engine::Color c) : color(c) {}
    constexpr StyleValue(float n) : number(n) {}
    constexpr StyleValue(engine::Vector2 v) : number(v.x), number2(v.y) {}
    constexpr StyleValue(Display k) : keyword(static_cast<int>(k)) {}
    constexpr StyleValue(Visibility k) : keyword(static_cast<int>(k)) {}
    constexpr StyleValue(Position k) : keyword(static_cast<int>(k)) {}
    constexpr StyleValue(FlexDirection k) : keyword(static_cast<int>(k)) {}
    constexpr StyleValue(WhiteSpace k) : keyword(static_cast<int>(k)) {}
    constexpr StyleValue(TextAlign k) : keyword(static_cast<int>(k)) {}
    constexpr StyleValue(const engine::Texture* t) : image(t) {}
};

// The computed style of an element: sheet rules and inline settings applied over the defaults and the
// inherited values. Lengths stay as given (auto, px, %); the layout turns them into pixels, see
// VisualElement::resolvedStyle() for the resolved numbers.
struct ComputedStyle {
    Display display = Display::Flex;
    Visibility visibility = Visibility::Visible;
    Position position = Position::Relative;
    FlexDirection flexDirection = FlexDirection::Column;
    Length width{}, height{};
    Length minWidth = Length::Px(0), minHeight = Length::Px(0);
    Length marginLeft = Length::Px(0), marginTop = Length::Px(0), marginRight = Length::Px(0),
           marginBottom = Length::Px(0);
    Length paddingLeft = Length::Px(0), paddingTop = Length::Px(0), paddingRight = Length::Px(0),
           paddingBottom = Length::Px(0);
    float borderLeftWidth = 0, borderTopWidth = 0, borderRightWidth = 0, borderBottomWidth = 0;
    Length left{}, top{}, right{}, bottom{};
    float rotate = 0.0f;
    engine::Vector2 scale{1.0f, 1.0f};
    Length translateX = Length::Px(0), translateY = Length::Px(0);
    float opacity = 1.0f;
    engine::Color backgroundColor = engine::Color::clear();
    const engine::Texture* backgroundImage = nullptr;
    engine::Color color = engine::Color::black();
    engine::Color borderLeftColor = engine::Color::clear(), borderTopColor = engine::Color::clear(),
                  borderRightColor = engine::Color::clear(), borderBottomColor = engine::Color::clear();
    float borderRadius = 0.0f;
    float fontSize = 14.0f;
    WhiteSpace whiteSpace = WhiteSpace::Normal;
    TextAlign textAlign = TextAlign::Left;
    float transitionDuration = 0.0f;

    // Writes one property's value into its member.
    void Apply(Property p, const StyleValue& v);
    // The value of one property in StyleValue form (the inverse of Apply).
    StyleValue Get(Property p) const;
    // Copies the inherited properties (color, font-size, white-space, text-align) from `parent`.
    void InheritFrom(const ComputedStyle& parent);
};

// An element's inline style: per property either unset (the sheet's value counts) or a value.
class InlineStyle {
public:
    void Set(Property p, const StyleValue& v);
    // Back to the sheet's value.
    void Reset(Property p);
    void ResetAll();
    bool IsSet(Property p) const { return set_.test(static_cast<std::size_t>(p)); }
    // The inline value (meaningful only when IsSet).
    const StyleValue& Get(Property p) const { return values_[static_cast<std::size_t>(p)]; }
    // Bumped by every Set and Reset that changes something.
    std::uint64_t revision() const { return revision_; }

    // Called on a change (the owning element marks its style dirty).
    void SetChangeHook(void (*hook)(void*), void* owner) {
        hook_ = hook;
        owner_ = owner;
    }

private:
    StyleValue values_[kPropertyCount]{};
    std::bitset<kPropertyCount> set_;
    std::uint64_t revision_ = 0;
    void (*hook_)(void*) = nullptr;
    void* owner_ = nullptr;
};

// Colour in sheet syntax (see above), or nullopt.
std::optional<engine::Color> ParseColor(std::string_view text);
// Length in sheet syntax ("12px", "12", "50%", "auto"), or nullopt.
std::optional<Length> ParseLength(std::string_view text);

namespace detail {
// True the first time a key is seen in this process: a problem in a shipped file is logged once
// however often the file is read.
bool FirstReport(const std::string& key);
}  // namespace detail
// Forgets what was logged, so a test sees its file's problems logged again.
void ForgetLoggedProblemsForTests();

// One compound of a selector: optional type, classes and name, all of which must match.
struct SelectorPart {
    std::string type;  // empty or "*": any
    std::string name;  // empty: any
    std::vector<std::string> classes;
};

struct Selector {
    std::vector<SelectorPart> parts;  // outermost first; the last part matches the element itself
    int specificity = 0;              // names * 10000 + classes * 100 + types
    bool pseudo = false;              // has a pseudo-class (":hover"): never matches in the model
};

struct Declaration {
    Property property;
    StyleValue value;
};

struct StyleRule {
    std::vector<Selector> selectors;
    std::vector<Declaration> declarations;
    int order = 0;  // source order across the sheet
};

class StyleSheet {
public:
    // Parses sheet text. A syntax error logs "[ui] cannot parse <fileName> line <n>: <reason>" and gives
    // an empty sheet. An unknown property logs "[ui] unknown style property '<name>' in <fileName>;
    // skipped", a value it cannot read "[ui] cannot read '<value>' for '<name>' in <fileName> line <n>;
    // skipped", each once per process, file name and property name; the declaration is left out.
    static std::shared_ptr<const StyleSheet> Parse(std::string_view text, std::string_view fileName);
    // Reads and parses a file; a missing file logs "[ui] cannot read <path>" and gives an empty sheet.
    static std::shared_ptr<const StyleSheet> Load(const std::string& path);

    const std::vector<StyleRule>& rules() const { return rules_; }
    // The sheet text as read (the live view hands it to the page).
    const std::string& source() const { return source_; }
    const std::string& fileName() const { return fileName_; }
    // Images referenced by url(...), kept alive by the sheet.
    const std::vector<std::shared_ptr<engine::Texture>>& images() const { return images_; }

private:
    std::vector<StyleRule> rules_;
    std::string source_;
    std::string fileName_;
    std::vector<std::shared_ptr<engine::Texture>> images_;
    friend class StyleSheetParser;
};

}  // namespace model
}  // namespace ui
