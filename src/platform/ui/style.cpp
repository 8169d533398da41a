/*
 * Turns style sheet text into rules of typed property values, and moves such values in and out of
 * computed and inline styles. Load reads a file and hands its text to Parse, which runs one
 * StyleSheetParser: comments are blanked, the text is cut at braces, selectors are split into
 * parts, and declarations are read through the kProperties table. A syntax error leaves the sheet
 * without rules, while an unknown property or unreadable value costs only that declaration and is
 * logged once. The numeric value of Property ties the table, Apply, Get and the inline arrays
 * together, so they have to change together.
 */
#include "platform/ui/style.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/engine/log.hpp"
#include "platform/engine/texture.hpp"
#include "platform/ui/ui_resources.hpp"

namespace ui {
inline namespace model {

namespace {

// Selects the branch in ReadValue and with it the StyleValue field that gets filled.
// ComputedStyle::Apply must read that same field: Scale fills number and number2, Translate fills
// length and length2, and Pixels, Angle, Number and Time share number.
enum class ValueKind : std::uint8_t { Keyword, Length, Pixels, Angle, Number, Scale, Translate, Color, Image, Time };

// One row of the table below. Keyword slots that a property does not use stay empty, and ReadValue
// skips them.
struct PropertyInfo {
    std::string_view name;
    ValueKind kind;
    // Keyword texts in enum order (Keyword kind only).
    std::string_view keywords[3];
};

// Indexed by the numeric value of Property, so the rows must stand in enum order; a row out of
// place would give a property another one's name and value kind. Keyword positions matter in the
// same way: "row" sits at index 1, is stored as keyword 1, and Apply casts that to FlexDirection.
constexpr PropertyInfo kProperties[kPropertyCount] = {
    {"display", ValueKind::Keyword, {"flex", "none"}},
    {"visibility", ValueKind::Keyword, {"visible", "hidden"}},
    {"position", ValueKind::Keyword, {"relative", "absolute"}},
    {"flex-direction", ValueKind::Keyword, {"column", "row"}},
    {"width", ValueKind::Length, {}},
    {"height", ValueKind::Length, {}},
    {"min-width", ValueKind::Length, {}},
    {"min-height", ValueKind::Length, {}},
    {"margin-left", ValueKind::Length, {}},
    {"margin-top", ValueKind::Length, {}},
    {"margin-right", ValueKind::Length, {}},
    {"margin-bottom", ValueKind::Length, {}},
    {"padding-left", ValueKind::Length, {}},
    {"padding-top", ValueKind::Length, {}},
    {"padding-right", ValueKind::Length, {}},
    {"padding-bottom", ValueKind::Length, {}},
    {"border-left-width", ValueKind::Pixels, {}},
    {"border-top-width", ValueKind::Pixels, {}},
    {"border-right-width", ValueKind::Pixels, {}},
    {"border-bottom-width", ValueKind::Pixels, {}},
    {"left", ValueKind::Length, {}},
    {"top", ValueKind::Length, {}},
    {"right", ValueKind::Length, {}},
    {"bottom", ValueKind::Length, {}},
    {"rotate", ValueKind::Angle, {}},
    {"scale", ValueKind::Scale, {}},
    {"translate", ValueKind::Translate, {}},
    {"opacity", ValueKind::Number, {}},
    {"background-color", ValueKind::Color, {}},
    {"background-image", ValueKind::Image, {}},
    {"color", ValueKind::Color, {}},
    {"border-left-color", ValueKind::Color, {}},
    {"border-top-color", ValueKind::Color, {}},
    {"border-right-color", ValueKind::Color, {}},
    {"border-bottom-color", ValueKind::Color, {}},
    {"border-radius", ValueKind::Pixels, {}},
    {"font-size", ValueKind::Pixels, {}},
    {"white-space", ValueKind::Keyword, {"normal", "nowrap"}},
    {"text-align", ValueKind::Keyword, {"left", "center", "right"}},
    {"transition-duration", ValueKind::Time, {}},
};

// The result is a view into the caller's text, so it is valid only as long as that text. The cast
// to unsigned char is needed because isspace is undefined for negative char values, which UTF-8
// bytes can be.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Gives a new string, so views taken from the result must not outlive it; ParseColor keeps it in a
// local for that reason.
std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A finite number with an optional unit suffix that must equal one of `units` (empty allowed when
// `bareOk`).
std::optional<float> NumberWithUnit(std::string_view text, std::string_view* unitOut) {
    // First collects the characters that could belong to a number, then lets from_chars judge
    // them. "12px" gives 12 with unit "px"; "2em" stops before the 'e', because no digit or sign
    // follows it, and gives 2 with unit "em"; "1e3" gives 1000.
    text = Trim(text);
    if (text.empty()) return std::nullopt;
    std::size_t end = 0;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.' ||
                                 text[end] == '-' || text[end] == '+' || text[end] == 'e' || text[end] == 'E')) {
        // 'e' only as an exponent after a digit.
        if ((text[end] == 'e' || text[end] == 'E') &&
            (end + 1 >= text.size() || !(std::isdigit(static_cast<unsigned char>(text[end + 1])) ||
                                         text[end + 1] == '-' || text[end + 1] == '+')))
            break;
        ++end;
    }
    // Text that does not start like a number, such as "auto", ends here.
    if (end == 0) return std::nullopt;
    std::string num(text.substr(0, end));
    // from_chars does not accept a leading plus sign, so "+5" is passed on as "5".
    if (num.front() == '+') num.erase(0, 1);
    float v = 0.0f;
    auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
    // The collected characters must be used up completely, which refuses "1-2" and "1.2.3". A
    // number too large for a float, such as "1e99", comes back as an error code and is refused
    // too.
    if (ec != std::errc() || ptr != num.data() + num.size() || !std::isfinite(v)) return std::nullopt;
    // The unit is the untrimmed rest of the text, so "5 px" yields " px", which does not equal
    // "px". It is written only on success; on failure the caller's view is left as it was.
    if (unitOut != nullptr) *unitOut = text.substr(end);
    return v;
}

// Splits at white space outside parentheses, so "rgb(1, 2, 3) red" gives two parts and not four.
// Used for selectors as well as values. The parts are views into `s`, and runs of spaces give no
// empty parts.
std::vector<std::string_view> SplitSpaces(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    int depth = 0;
    std::size_t start = std::string_view::npos;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '(') ++depth;
        if (c == ')') --depth;
        const bool space = depth == 0 && std::isspace(static_cast<unsigned char>(c));
        if (space) {
            if (start != std::string_view::npos) parts.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
    }
    // The last part has no space after it to close it, so it is added here.
    if (start != std::string_view::npos) parts.push_back(s.substr(start));
    return parts;
}

// Takes a bare number or "px". The sign is not checked here; ReadValue refuses negative numbers
// for the properties that use this.
std::optional<float> ParsePixels(std::string_view text) {
    std::string_view unit;
    auto v = NumberWithUnit(text, &unit);
    if (!v || !(unit.empty() || unit == "px")) return std::nullopt;
    return v;
}

}  // namespace

namespace {
// Keys of the problems already logged, shared by all sheets and created at first use. A key stays
// until ForgetLoggedProblemsForTests clears the set.
std::set<std::string>& Reported() {
    static std::set<std::string> seen;
    return seen;
}
}  // namespace

// True only the first time a key is seen, because insert reports whether the key was new. Asking
// also records the key, so call it only when the message will really be logged.
bool detail::FirstReport(const std::string& key) { return Reported().insert(key).second; }

// After this, a problem that was already reported is logged again the next time it occurs.
void ForgetLoggedProblemsForTests() { Reported().clear(); }

// A bare number means pixels, so "12" and "12px" are the same, and "50%" becomes Percent(50).
// Negative lengths are accepted. "auto" and the units are matched in lower case only.
std::optional<Length> ParseLength(std::string_view text) {
    text = Trim(text);
    if (text == "auto") return Length::Auto();
    std::string_view unit;
    auto v = NumberWithUnit(text, &unit);
    if (!v) return std::nullopt;
    if (unit.empty() || unit == "px") return Length::Px(*v);
    if (unit == "%") return Length::Percent(*v);
    return std::nullopt;
}

// Reads #rgb, #rrggbb, #rrggbbaa, rgb(), rgba() and a few names, ignoring case. Channels come out
// with 0 to 255 mapped to 0 to 1; text in another form gives nullopt.
std::optional<engine::Color> ParseColor(std::string_view text) {
    text = Trim(text);
    const std::string s = Lower(text);
    // Knows only lower-case letters, which is enough because the text was lowered above. -1 marks
    // a character that is not a hex digit.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    if (!s.empty() && s[0] == '#') {
        const std::string_view h = std::string_view(s).substr(1);
        // All digits are checked before use, so the conversions below never calculate with -1.
        for (char c : h)
            if (hex(c) < 0) return std::nullopt;
        // `i` is the position of the first of two digits: "80" is 8 * 16 + 0 = 128, which gives
        // about 0.502. The lambda does not check bounds, so it is called only after the length is
        // known.
        auto byte = [&](std::size_t i) { return static_cast<float>(hex(h[i]) * 16 + hex(h[i + 1])) / 255.0f; };
        // Multiplying by 17 repeats the digit, as the short form requires: f is 15 * 17 = 255 (ff)
        // and 8 is 8 * 17 = 136 (88).
        if (h.size() == 3)
            return engine::Color(hex(h[0]) * 17 / 255.0f, hex(h[1]) * 17 / 255.0f, hex(h[2]) * 17 / 255.0f, 1.0f);
        if (h.size() == 6) return engine::Color(byte(0), byte(2), byte(4), 1.0f);
        if (h.size() == 8) return engine::Color(byte(0), byte(2), byte(4), byte(6));
        return std::nullopt;
    }
    const bool rgba = s.rfind("rgba(", 0) == 0;
    if (rgba || s.rfind("rgb(", 0) == 0) {
        // With a closing bracket present, `inner` below holds at least that bracket, so
        // remove_suffix has something to remove.
        if (s.back() != ')') return std::nullopt;
        std::string_view inner = std::string_view(s).substr(rgba ? 5 : 4);
        inner.remove_suffix(1);
        // Alpha starts at 1 and keeps that value for rgb(), which supplies only three numbers.
        float v[4] = {0, 0, 0, 1};
        int n = 0;
        while (!inner.empty()) {
            const std::size_t comma = inner.find(',');
            const std::string_view part = inner.substr(0, comma);
            // Tested before the store, so a fifth number cannot write past the end of `v`.
            if (n >= 4) return std::nullopt;
            std::string_view unit;
            auto x = NumberWithUnit(part, &unit);
            // Spaces after a number are allowed, but a unit is not, so percentages are refused.
            if (!x || !Trim(unit).empty()) return std::nullopt;
            v[n++] = *x;
            if (comma == std::string_view::npos) break;
            inner.remove_prefix(comma + 1);
        }
        // rgb() needs exactly three numbers and rgba() exactly four; "rgb()" ends up here with
        // none.
        if (n != (rgba ? 4 : 3)) return std::nullopt;
        // Only the colour channels are on the 0 to 255 scale; alpha is written as 0 to 1 already.
        // rgba(255, 128, 0, 0.5) becomes about (1, 0.502, 0, 0.5). Numbers outside the range are
        // not clamped here.
        return engine::Color(v[0] / 255.0f, v[1] / 255.0f, v[2] / 255.0f, v[3]);
    }
    struct Named {
        std::string_view name;
        engine::Color color;
    };
    // Compared with the lowered text, so the names must be in lower case. "green" is the CSS
    // colour with 128 in the green channel, not full green.
    static constexpr Named kNames[] = {
        {"white", engine::Color::white()},       {"black", engine::Color::black()},
        {"red", engine::Color::red()},           {"green", engine::Color(0, 128 / 255.0f, 0, 1)},
        {"blue", engine::Color::blue()},         {"yellow", engine::Color(1, 1, 0, 1)},
        {"transparent", engine::Color::clear()},
    };
    for (const Named& n : kNames)
        if (s == n.name) return n.color;
    return std::nullopt;
}

// kCount and larger values have no row in the table and give an empty name.
std::string_view PropertyName(Property p) {
    const auto i = static_cast<std::size_t>(p);
    return i < kPropertyCount ? kProperties[i].name : std::string_view();
}

// Copies the one StyleValue field that belongs to the property's kind, without checking it. A
// later call for the same property replaces the earlier value, so the caller decides precedence by
// the order of its calls. A new property needs a case here, one in Get and a row in kProperties.
void ComputedStyle::Apply(Property p, const StyleValue& v) {
    switch (p) {
        case Property::Display: display = static_cast<Display>(v.keyword); break;
        case Property::Visibility: visibility = static_cast<Visibility>(v.keyword); break;
        case Property::Position: position = static_cast<Position>(v.keyword); break;
        case Property::FlexDirection: flexDirection = static_cast<FlexDirection>(v.keyword); break;
        case Property::Width: width = v.length; break;
        case Property::Height: height = v.length; break;
        case Property::MinWidth: minWidth = v.length; break;
        case Property::MinHeight: minHeight = v.length; break;
        case Property::MarginLeft: marginLeft = v.length; break;
        case Property::MarginTop: marginTop = v.length; break;
        case Property::MarginRight: marginRight = v.length; break;
        case Property::MarginBottom: marginBottom = v.length; break;
        case Property::PaddingLeft: paddingLeft = v.length; break;
        case Property::PaddingTop: paddingTop = v.length; break;
        case Property::PaddingRight: paddingRight = v.length; break;
        case Property::PaddingBottom: paddingBottom = v.length; break;
        case Property::BorderLeftWidth: borderLeftWidth = v.number; break;
        case Property::BorderTopWidth: borderTopWidth = v.number; break;
        case Property::BorderRightWidth: borderRightWidth = v.number; break;
        case Property::BorderBottomWidth: borderBottomWidth = v.number; break;
        case Property::Left: left = v.length; break;
        case Property::Top: top = v.length; break;
        case Property::Right: right = v.length; break;
        case Property::Bottom: bottom = v.length; break;
        case Property::Rotate: rotate = v.number; break;
        case Property::Scale: scale = {v.number, v.number2}; break;
        // The only property here that is stored in two members; both are replaced together.
        case Property::Translate:
            translateX = v.length;
            translateY = v.length2;
            break;
        case Property::Opacity: opacity = v.number; break;
        case Property::BackgroundColor: backgroundColor = v.color; break;
        case Property::BackgroundImage: backgroundImage = v.image; break;
        case Property::Color: color = v.color; break;
        case Property::BorderLeftColor: borderLeftColor = v.color; break;
        case Property::BorderTopColor: borderTopColor = v.color; break;
        case Property::BorderRightColor: borderRightColor = v.color; break;
        case Property::BorderBottomColor: borderBottomColor = v.color; break;
        case Property::BorderRadius: borderRadius = v.number; break;
        case Property::FontSize: fontSize = v.number; break;
        case Property::WhiteSpace: whiteSpace = static_cast<WhiteSpace>(v.keyword); break;
        case Property::TextAlign: textAlign = static_cast<TextAlign>(v.keyword); break;
        case Property::TransitionDuration: transitionDuration = v.number; break;
        case Property::kCount: break;
    }
}

// The reverse of Apply: the member's type picks the StyleValue constructor, so the value returned
// can be handed back to Apply for the same property.
StyleValue ComputedStyle::Get(Property p) const {
    switch (p) {
        case Property::Display: return display;
        case Property::Visibility: return visibility;
        case Property::Position: return position;
        case Property::FlexDirection: return flexDirection;
        case Property::Width: return width;
        case Property::Height: return height;
        case Property::MinWidth: return minWidth;
        case Property::MinHeight: return minHeight;
        case Property::MarginLeft: return marginLeft;
        case Property::MarginTop: return marginTop;
        case Property::MarginRight: return marginRight;
        case Property::MarginBottom: return marginBottom;
        case Property::PaddingLeft: return paddingLeft;
        case Property::PaddingTop: return paddingTop;
        case Property::PaddingRight: return paddingRight;
        case Property::PaddingBottom: return paddingBottom;
        case Property::BorderLeftWidth: return borderLeftWidth;
        case Property::BorderTopWidth: return borderTopWidth;
        case Property::BorderRightWidth: return borderRightWidth;
        case Property::BorderBottomWidth: return borderBottomWidth;
        case Property::Left: return left;
        case Property::Top: return top;
        case Property::Right: return right;
        case Property::Bottom: return bottom;
        case Property::Rotate: return rotate;
        case Property::Scale: return scale;
        case Property::Translate: return StyleValue(translateX, translateY);
        case Property::Opacity: return opacity;
        case Property::BackgroundColor: return backgroundColor;
        case Property::BackgroundImage: return backgroundImage;
        case Property::Color: return color;
        case Property::BorderLeftColor: return borderLeftColor;
        case Property::BorderTopColor: return borderTopColor;
        case Property::BorderRightColor: return borderRightColor;
        case Property::BorderBottomColor: return borderBottomColor;
        case Property::BorderRadius: return borderRadius;
        case Property::FontSize: return fontSize;
        case Property::WhiteSpace: return whiteSpace;
        case Property::TextAlign: return textAlign;
        case Property::TransitionDuration: return transitionDuration;
        case Property::kCount: break;
    }
    // Reached for kCount or a number outside the enum; gives a default value.
    return {};
}

// Copies only the four text properties and leaves the other members alone. It has to run before
// the element's own declarations are applied, because afterwards it would overwrite them with the
// parent's values.
void ComputedStyle::InheritFrom(const ComputedStyle& parent) {
    color = parent.color;
    fontSize = parent.fontSize;
    whiteSpace = parent.whiteSpace;
    textAlign = parent.textAlign;
}

// Value, set bit and revision are all updated before the hook runs, so the hook sees the new
// state. The new value is not compared with the old one: setting the same value again still raises
// the revision and calls the hook. A number outside the enum is ignored.
void InlineStyle::Set(Property p, const StyleValue& v) {
    const auto i = static_cast<std::size_t>(p);
    if (i >= kPropertyCount) return;
    values_[i] = v;
    set_.set(i);
    ++revision_;
    if (hook_ != nullptr) hook_(owner_);
}

// Resetting a property that is not set does nothing: the revision stays and the hook is not
// called.
void InlineStyle::Reset(Property p) {
    const auto i = static_cast<std::size_t>(p);
    if (i >= kPropertyCount || !set_.test(i)) return;
    // Only the bit is cleared and values_ keeps the old value, so an entry in values_ counts only
    // while its bit is set.
    set_.reset(i);
    ++revision_;
    if (hook_ != nullptr) hook_(owner_);
}

// Raises the revision and calls the hook once, however many properties were set, and does neither
// when none were.
void InlineStyle::ResetAll() {
    if (set_.none()) return;
    set_.reset();
    ++revision_;
    if (hook_ != nullptr) hook_(owner_);
}

// Sheet parsing: the text is read in one pass into rules; any syntax error abandons the whole sheet.
class StyleSheetParser {
public:
    // Keeps views only, so both texts must outlive the parser. Run copies them into the sheet,
    // which therefore does not depend on the caller's text.
    StyleSheetParser(std::string_view text, std::string_view fileName) : text_(text), file_(fileName) {}

    // Gives a sheet even when parsing fails; it then has its source and file name but no rules.
    std::shared_ptr<const StyleSheet> Run() {
        auto sheet = std::make_shared<StyleSheet>();
        sheet->source_ = std::string(text_);
        sheet->fileName_ = std::string(file_);
        sheet_ = sheet.get();
        if (!ParseAll()) {
            engine::Log::Error("[ui] cannot parse " + std::string(file_) + " line " + std::to_string(errorLine_) +
                               ": " + error_);
            // Rules read before the error are dropped as well, so a broken sheet never applies in
            // part. The rules go before the images because their declarations point at those
            // sprites.
            sheet->rules_.clear();
            sheet->images_.clear();
        }
        return sheet;
    }

private:
    // Notes the place and the reason and returns false, so that a caller can leave with `return
    // Fail(...)`. Run writes the message.
    bool Fail(std::size_t at, std::string reason) {
        errorLine_ = LineAt(at);
        error_ = std::move(reason);
        return false;
    }
    // Counts from 1. It takes offsets found in clean_ and counts in text_, which works because
    // both have the same length and the same line feeds.
    int LineAt(std::size_t at) const {
        int line = 1;
        for (std::size_t i = 0; i < at && i < text_.size(); ++i)
            if (text_[i] == '\n') ++line;
        return line;
    }

    // Blanks comments out (keeping line feeds so lines still count).
    bool StripComments() {
        // Blanking instead of erasing keeps every offset valid for the original text.
        clean_ = std::string(text_);
        for (std::size_t i = 0; i + 1 < clean_.size(); ++i) {
            if (clean_[i] == '/' && clean_[i + 1] == '*') {
                const std::size_t end = clean_.find("*/", i + 2);
                if (end == std::string::npos) return Fail(i, "unterminated comment");
                for (std::size_t k = i; k < end + 2; ++k)
                    if (clean_[k] != '\n') clean_[k] = ' ';
                // Stands on the closing slash; the loop's increment then moves past it. For a
                // five-character comment at 0, `end` is 3, characters 0 to 4 are blanked and the
                // scan goes on at 5.
                i = end + 1;
            }
        }
        return true;
    }

    // Each round reads one rule: selector text, '{', declarations, '}'. The next brace must be of
    // the expected kind, so nested blocks are a syntax error.
    bool ParseAll() {
        if (!StripComments()) return false;
        std::size_t pos = 0;
        int order = 0;
        while (true) {
            while (pos < clean_.size() && std::isspace(static_cast<unsigned char>(clean_[pos]))) ++pos;
            // The text may end only between rules. An empty sheet, or one with nothing but
            // comments, is valid and has no rules.
            if (pos >= clean_.size()) return true;
            const std::size_t open = clean_.find_first_of("{}", pos);
            if (open == std::string::npos) return Fail(pos, "expected '{'");
            if (clean_[open] == '}') return Fail(open, "unexpected '}'");
            const std::size_t close = clean_.find_first_of("{}", open + 1);
            if (close == std::string::npos) return Fail(open, "missing '}'");
            if (clean_[close] == '{') return Fail(close, "unexpected '{'");
            StyleRule rule;
            // Position of the rule within this sheet, starting at 0. The panel's RuleMatch carries
            // an order beside specificity and sheet.
            rule.order = order++;
            // The start offset goes along with each piece, so that errors inside it are reported
            // at their line in the whole text.
            if (!ParseSelectors(std::string_view(clean_).substr(pos, open - pos), pos, rule)) return false;
            if (!ParseDeclarations(std::string_view(clean_).substr(open + 1, close - open - 1), open + 1, rule))
                return false;
            sheet_->rules_.push_back(std::move(rule));
            pos = close + 1;
        }
    }

    // Splits the list at commas, then each selector at spaces into compounds such as
    // "Label.big#title". Each compound becomes one SelectorPart, in written order.
    bool ParseSelectors(std::string_view text, std::size_t at, StyleRule& rule) {
        std::size_t start = 0;
        // The comparison includes the end, so the empty text after a trailing comma is looked at
        // and refused. A rule that starts directly with '{' fails the same way.
        while (start <= text.size()) {
            const std::size_t comma = text.find(',', start);
            const std::string_view one =
                Trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
            if (one.empty()) return Fail(at + start, "empty selector");
            Selector sel;
            int names = 0, classes = 0, types = 0;
            for (std::string_view compound : SplitSpaces(one)) {
                // The pseudo name is checked but not stored; the selector as a whole is only
                // flagged. A second colon directly after the first is allowed, while
                // "a:hover:focus" and "a:hover.b" fail because ':' and '.' are not identifier
                // characters.
                if (const std::size_t colon = compound.find(':'); colon != std::string_view::npos) {
                    const std::string_view pseudo = compound.substr(colon + 1);
                    if (pseudo.empty() || !ValidIdent(pseudo.substr(pseudo.front() == ':' ? 1 : 0)))
                        return Fail(at + start, "bad selector '" + std::string(one) + "'");
                    sel.pseudo = true;
                    compound = compound.substr(0, colon);
                    // ":hover" alone stands for any element, so the rest of the parsing gets the
                    // wildcard type.
                    if (compound.empty()) compound = "*";
                }
                SelectorPart part;
                std::size_t i = 0;
                // Finds the end of a class or name: the next '.' or '#', or the end of the
                // compound.
                auto identEnd = [&](std::size_t k) {
                    while (k < compound.size() && compound[k] != '.' && compound[k] != '#') ++k;
                    return k;
                };
                // A type name may contain dots ("Pelm.UIToolkitUI.CalibRing") when it starts with a
                // capital letter; classes start after a '.' that follows a lowercase-led part.
                if (i < compound.size() && compound[i] != '.' && compound[i] != '#') {
                    // A dot stays in the type only when a capital letter follows it.
                    // "Button.primary" is type Button with class primary, while "Button.Primary"
                    // is read as one type name.
                    std::size_t k = i;
                    while (k < compound.size() && compound[k] != '#') {
                        if (compound[k] == '.' &&
                            !(k + 1 < compound.size() && std::isupper(static_cast<unsigned char>(compound[k + 1]))))
                            break;
                        ++k;
                    }
                    part.type = std::string(compound.substr(i, k - i));
                    // The wildcard adds nothing to the specificity.
                    if (part.type != "*") ++types;
                    i = k;
                }
                // Each round starts on a '.' or '#', because both the type scan and identEnd stop
                // only there or at the end.
                while (i < compound.size()) {
                    const char kind = compound[i];
                    const std::size_t k = identEnd(i + 1);
                    const std::string_view ident = compound.substr(i + 1, k - i - 1);
                    if (ident.empty() || !ValidIdent(ident))
                        return Fail(at + start, "bad selector '" + std::string(one) + "'");
                    if (kind == '.') {
                        part.classes.emplace_back(ident);
                        ++classes;
                    } else {
                        // Several classes may be combined in one part, but only one name.
                        if (!part.name.empty()) return Fail(at + start, "two names in one selector part");
                        part.name = std::string(ident);
                        ++names;
                    }
                    i = k;
                }
                // The type scan accepts any character, so the check comes afterwards. A '>'
                // between two parts arrives here as a type of its own and fails the sheet.
                if (!part.type.empty() && part.type != "*" && !ValidType(part.type))
                    return Fail(at + start, "bad selector '" + std::string(one) + "'");
                sel.parts.push_back(std::move(part));
            }
            // "#menu .item.on Label" has 1 name, 2 classes and 1 type: 10000 + 200 + 1 = 10201.
            // The weights rank names over classes over types as long as a selector has fewer than
            // 100 of each lower kind. A pseudo suffix does not count.
            sel.specificity = names * 10000 + classes * 100 + types;
            rule.selectors.push_back(std::move(sel));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        return true;
    }

    // Empty text passes, so the class and name branch above tests for that first.
    static bool ValidIdent(std::string_view s) {
        for (char c : s)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
        return true;
    }
    // Same as ValidIdent, but dots are allowed because type names may be qualified.
    static bool ValidType(std::string_view s) {
        for (char c : s)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
        return true;
    }

    // `at` is the offset of the body in the whole text. Returns false only for syntax errors,
    // which abandon the sheet; values that cannot be read are dealt with in AddDeclaration.
    bool ParseDeclarations(std::string_view body, std::size_t at, StyleRule& rule) {
        std::size_t start = 0;
        while (start < body.size()) {
            std::size_t semi = body.find(';', start);
            // A ';' inside url("...") or a quoted text does not end the declaration.
            const std::size_t quote = body.find('"', start);
            // Matters only when the quote opens before the semicolon found. In url("a;b") the
            // first hit lies inside the quotes, so the search is repeated from the closing quote.
            if (quote != std::string_view::npos && semi != std::string_view::npos && quote < semi) {
                const std::size_t q2 = body.find('"', quote + 1);
                if (q2 == std::string_view::npos) return Fail(at + quote, "unterminated string");
                semi = body.find(';', q2);
            }
            const std::string_view decl =
                Trim(body.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
            // Empty declarations, as between two semicolons or after the last one, are skipped
            // without an error.
            if (!decl.empty()) {
                // Only the first colon separates, so a value may contain more of them.
                const std::size_t colon = decl.find(':');
                if (colon == std::string_view::npos)
                    return Fail(at + start, "expected ':' in '" + std::string(decl) + "'");
                // The name is lowered to match the table. The value keeps its case because it may
                // hold an image path; readers that ignore case lower it themselves.
                const std::string name = Lower(Trim(decl.substr(0, colon)));
                const std::string_view value = Trim(decl.substr(colon + 1));
                if (name.empty()) return Fail(at + start, "missing property name");
                if (value.empty()) return Fail(at + start, "missing value for '" + name + "'");
                AddDeclaration(name, value, at + start, rule);
            }
            // The last declaration needs no semicolon.
            if (semi == std::string_view::npos) break;
            start = semi + 1;
        }
        return true;
    }

    // The key holds file and property, so a property used in many rules of a file is reported
    // once.
    void Unknown(const std::string& name) {
        if (detail::FirstReport("css-property:" + std::string(file_) + ":" + name))
            engine::Log::Warning("[ui] unknown style property '" + name + "' in " + std::string(file_) + "; skipped");
    }
    // The key leaves out the value and the line, so only the first unreadable value of a property
    // in a file is logged; later ones are skipped silently.
    void BadValue(const std::string& name, std::string_view value, std::size_t at) {
        if (detail::FirstReport("css-value:" + std::string(file_) + ":" + name))
            engine::Log::Warning("[ui] cannot read '" + std::string(value) + "' for '" + name + "' in " +
                                 std::string(file_) + " line " + std::to_string(LineAt(at)) + "; skipped");
    }

    // Expands the shorthands with 1 to 4 values (top, right, bottom, left in CSS order).
    bool FourSides(const std::string& name, std::string_view value, std::size_t at, StyleRule& rule, Property top,
                   Property right, Property bottom, Property left) {
        // Both early exits below return true, because a bad shorthand costs only this declaration
        // and not the sheet.
        const auto parts = SplitSpaces(value);
        if (parts.empty() || parts.size() > 4) {
            BadValue(name, value, at);
            return true;
        }
        // Missing sides are copied from the opposite one, and a single value serves all four. "4px
        // 8px" gives top 4, right 8, bottom 4 and left 8. Left copies v[1], so right has to be
        // filled first.
        std::string_view v[4];
        v[0] = parts[0];
        v[1] = parts.size() > 1 ? parts[1] : v[0];
        v[2] = parts.size() > 2 ? parts[2] : v[0];
        v[3] = parts.size() > 3 ? parts[3] : v[1];
        const Property props[4] = {top, right, bottom, left};
        // All four sides are read before any is added, so one bad side drops the whole shorthand
        // instead of leaving half of it in the rule.
        StyleValue out[4];
        for (int i = 0; i < 4; ++i)
            if (!ReadValue(props[i], v[i], out[i])) {
                BadValue(name, value, at);
                return true;
            }
        // Stored as four single declarations in their place in the rule, so the rest of the code
        // does not need to know about shorthands.
        for (int i = 0; i < 4; ++i) rule.declarations.push_back({props[i], out[i]});
        return true;
    }

    // Shorthands are tried by name first, then the table. Problems found here are logged and the
    // declaration is left out; parsing goes on.
    void AddDeclaration(const std::string& name, std::string_view value, std::size_t at, StyleRule& rule) {
        if (name == "margin")
            FourSides(name, value, at, rule, Property::MarginTop, Property::MarginRight, Property::MarginBottom,
                      Property::MarginLeft);
        else if (name == "padding")
            FourSides(name, value, at, rule, Property::PaddingTop, Property::PaddingRight, Property::PaddingBottom,
                      Property::PaddingLeft);
        else if (name == "border-width")
            FourSides(name, value, at, rule, Property::BorderTopWidth, Property::BorderRightWidth,
                      Property::BorderBottomWidth, Property::BorderLeftWidth);
        else if (name == "border-color")
            FourSides(name, value, at, rule, Property::BorderTopColor, Property::BorderRightColor,
                      Property::BorderBottomColor, Property::BorderLeftColor);
        else {
            // The row index is the Property value, which is why the table must follow the enum's
            // order.
            for (std::size_t i = 0; i < kPropertyCount; ++i) {
                if (kProperties[i].name != name) continue;
                StyleValue v;
                if (ReadValue(static_cast<Property>(i), value, v))
                    rule.declarations.push_back({static_cast<Property>(i), v});
                else
                    BadValue(name, value, at);
                // Leaves also after a bad value, so a known property is not reported as unknown
                // too.
                return;
            }
            Unknown(name);
        }
    }

    // Fills only the fields for the property's kind and leaves the others at their defaults. On
    // false the caller must drop `out`, and both callers do.
    bool ReadValue(Property p, std::string_view value, StyleValue& out) {
        const PropertyInfo& info = kProperties[static_cast<std::size_t>(p)];
        value = Trim(value);
        switch (info.kind) {
            case ValueKind::Keyword: {
                const std::string v = Lower(value);
                for (int k = 0; k < 3; ++k)
                    if (!info.keywords[k].empty() && info.keywords[k] == v) {
                        // The slot number is the stored value; Apply casts it to the property's
                        // enum.
                        out.keyword = k;
                        return true;
                    }
                return false;
            }
            case ValueKind::Length: {
                auto l = ParseLength(value);
                if (!l) return false;
                out.length = *l;
                return true;
            }
            case ValueKind::Pixels: {
                auto v = ParsePixels(value);
                // Border widths, border radius and font size cannot be negative; zero is allowed.
                if (!v || *v < 0.0f) return false;
                out.number = *v;
                return true;
            }
            case ValueKind::Angle: {
                std::string_view unit;
                auto v = NumberWithUnit(value, &unit);
                if (!v || !(unit.empty() || unit == "deg")) return false;
                out.number = *v;
                return true;
            }
            case ValueKind::Number: {
                std::string_view unit;
                auto v = NumberWithUnit(value, &unit);
                // A plain number only, so "50%" is refused for opacity. The range is not checked
                // here.
                if (!v || !unit.empty()) return false;
                out.number = *v;
                return true;
            }
            case ValueKind::Scale: {
                const auto parts = SplitSpaces(value);
                if (parts.empty() || parts.size() > 2) return false;
                std::string_view unit;
                auto x = NumberWithUnit(parts[0], &unit);
                if (!x || !unit.empty()) return false;
                // A single factor serves both axes: "2" scales by (2, 2), "2 1" by (2, 1).
                auto y = x;
                if (parts.size() == 2) {
                    y = NumberWithUnit(parts[1], &unit);
                    if (!y || !unit.empty()) return false;
                }
                out.number = *x;
                out.number2 = *y;
                return true;
            }
            case ValueKind::Translate: {
                const auto parts = SplitSpaces(value);
                if (parts.empty() || parts.size() > 2) return false;
                auto x = ParseLength(parts[0]);
                // A missing second value means no vertical shift, so "10px" moves by (10px, 0).
                auto y = parts.size() == 2 ? ParseLength(parts[1]) : std::optional<Length>(Length::Px(0));
                // An offset needs a definite length, so "auto" is refused although ParseLength
                // accepts it.
                if (!x || !y || x->isAuto() || y->isAuto()) return false;
                out.length = *x;
                out.length2 = *y;
                return true;
            }
            case ValueKind::Color: {
                auto c = ParseColor(value);
                if (!c) return false;
                out.color = *c;
                return true;
            }
            case ValueKind::Image: {
                // Stored as a real declaration with a null image, so it can replace an image set
                // by an earlier one.
                if (value == "none") {
                    out.image = nullptr;
                    return true;
                }
                if (value.rfind("url(", 0) != 0 || value.back() != ')') return false;
                // The 5 characters taken off are "url(" and the closing bracket.
                // url("icons/a.png") passes through this and the next two steps as "icons/a.png"
                // in quotes, then without quotes, then as icons/a.
                std::string_view path = Trim(value.substr(4, value.size() - 5));
                if (path.size() >= 2 && (path.front() == '"' || path.front() == '\'') && path.back() == path.front())
                    path = path.substr(1, path.size() - 2);
                // LoadSprite is given the path without the .png ending. The length test keeps a
                // path that consists of nothing but ".png" from becoming empty.
                if (path.size() > 4 && path.substr(path.size() - 4) == ".png") path.remove_suffix(4);
                auto sprite = UiResources::LoadSprite(path);
                // The value holds a plain pointer. When no sprite comes back it is null and the
                // declaration is still kept, with the same effect as "none".
                out.image = sprite.get();
                // The sheet shares ownership of the sprite, which keeps the plain pointers in its
                // rules valid for as long as the sheet exists.
                if (sprite) sheet_->images_.push_back(std::move(sprite));
                return true;
            }
            // Stored in seconds: "250ms" becomes 0.25. A unit is required, so even a bare "0" is
            // refused.
            case ValueKind::Time: {
                std::string_view unit;
                auto v = NumberWithUnit(value, &unit);
                if (!v || *v < 0.0f) return false;
                if (unit == "s")
                    out.number = *v;
                else if (unit == "ms")
                    out.number = *v / 1000.0f;
                else
                    return false;
                return true;
            }
        }
        return false;
    }

    std::string_view text_;
    std::string_view file_;
    // The text without comments. The selector and value views used while parsing point into it, so
    // it must not change once StripComments is done.
    std::string clean_;
    // Set by Run before parsing starts; the shared pointer there owns the sheet.
    StyleSheet* sheet_ = nullptr;
    // Set by Fail together with error_, and meaningful only after ParseAll has returned false.
    int errorLine_ = 0;
    std::string error_;
};

// The result is never null; a sheet with a syntax error simply has no rules. A parser serves one
// text and is gone when this returns.
std::shared_ptr<const StyleSheet> StyleSheet::Parse(std::string_view text, std::string_view fileName) {
    return StyleSheetParser(text, fileName).Run();
}

// Like Parse, never returns null: a file that cannot be opened is logged and gives an empty sheet,
// so callers can use the result without a check.
std::shared_ptr<const StyleSheet> StyleSheet::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        engine::Log::Error("[ui] cannot read " + path);
        auto empty = std::make_shared<StyleSheet>();
        // Here the sheet carries the whole path, while a file that was read carries only its last
        // component.
        empty->fileName_ = path;
        return empty;
    }
    std::ostringstream s;
    s << in.rdbuf();
    const std::size_t slash = path.find_last_of('/');
    // Messages and report keys use the part after the last '/', so "ui/main.css" is reported as
    // "main.css". Sheets with the same file name in different folders therefore share their
    // once-only warnings.
    return Parse(s.str(), slash == std::string::npos ? path : path.substr(slash + 1));
}

}  // namespace model
}  // namespace ui
