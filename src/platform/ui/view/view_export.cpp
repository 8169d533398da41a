/*
 * Renders a panel's element tree as HTML, with inline CSS for the boxes and SVG for what elements
 * painted themselves. ExportPanelHtml builds a whole static page: it gathers the style sheets in
 * the tree, writes their look as CSS, then lays down the older canvas UI, the boxes and the
 * immediate labels in that order. Each box is written recursively from its computed style, its
 * layout rectangle, its recorded paint commands and its text. The append functions add to the
 * caller's string and keep nothing between calls, so call order is output order. Positions come
 * from the panel's finished layout, and the sheets contribute only properties that cannot move a
 * box.
 */
#include "platform/ui/view/view_export.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/engine/image_conversion.hpp"
#include "platform/engine/texture.hpp"
#include "platform/ui/canvas/canvas_html.hpp"
#include "platform/ui/document.hpp"
#include "platform/ui/element.hpp"
#include "platform/ui/immediate_text.hpp"
#include "platform/ui/painter.hpp"
#include "platform/ui/panel.hpp"
#include "platform/ui/style.hpp"
#include "platform/ui/text_metrics.hpp"

namespace ui::view {
namespace {

// A number in CSS/SVG form: up to 3 decimals, no exponent, no trailing zeros; non-finite as 0.
void AppendNumber(std::string& out, float value) {
    if (!std::isfinite(value)) value = 0.0f;
    // Anything that would round to zero becomes plain zero first; otherwise -0.0001 would print as
    // "-0.000" and be trimmed to "-0".
    if (std::fabs(value) < 0.0005f) value = 0.0f;
    // Fixed notation of the largest float takes 39 digits, and with a sign, the point and 3
    // decimals that is 44 characters, so 48 is enough for every finite value.
    char buffer[48];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3);
    if (ec != std::errc()) {
        out += '0';
        return;
    }
    // Three decimals are always printed, so a point is always there to stop the trimming of zeros:
    // "12.500" becomes "12.5", and "100.000" becomes "100." and then "100", keeping its
    // whole-number zeros.
    char* last = end;
    while (last > buffer && last[-1] == '0') --last;
    if (last > buffer && last[-1] == '.') --last;
    out.append(buffer, last);
}

void AppendPx(std::string& out, float value) {
    AppendNumber(out, value);
    out += "px";
}

// Maps a channel from 0..1 to 0..255 with rounding, so 0.5 gives 128. Values outside the range are
// clamped, but infinity and NaN both give 0, not 255.
int Byte(float channel) {
    if (!std::isfinite(channel)) return 0;
    return static_cast<int>(std::lround(std::fmin(std::fmax(channel, 0.0f), 1.0f) * 255.0f));
}

float Alpha(engine::Color c) { return std::fmin(std::fmax(std::isfinite(c.a) ? c.a : 0.0f, 0.0f), 1.0f); }

void AppendRgb(std::string& out, engine::Color c) {
    out += std::to_string(Byte(c.r));
    out += ',';
    out += std::to_string(Byte(c.g));
    out += ',';
    out += std::to_string(Byte(c.b));
}

void AppendColor(std::string& out, engine::Color c) {
    out += "rgba(";
    AppendRgb(out, c);
    out += ',';
    AppendNumber(out, Alpha(c));
    out += ')';
}

// SVG colour attributes: the colour without alpha and the alpha apart.
void AppendSvgPaint(std::string& out, std::string_view attribute, engine::Color c) {
    // The leading space lets this follow directly after the path's previous attribute.
    // Half-transparent red as a fill gives: fill="rgb(255,0,0)" fill-opacity="0.5".
    out += ' ';
    out += attribute;
    out += "=\"rgb(";
    AppendRgb(out, c);
    out += ")\" ";
    out += attribute;
    out += "-opacity=\"";
    AppendNumber(out, Alpha(c));
    out += '"';
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether text[i..] starts with a <color=#RRGGBB> tag.
bool ColorTagAt(std::string_view text, std::size_t i) {
    constexpr std::string_view head = "<color=#";
    // After the 8 characters of the head there must be room for six digits and the closing
    // bracket, 15 characters in all; AppendRichTextHtml skips exactly that many. Checking this
    // first keeps the indexing below within the text.
    if (text.substr(i, head.size()) != head || i + head.size() + 7 > text.size()) return false;
    for (std::size_t k = 0; k < 6; ++k)
        if (!IsHex(text[i + head.size() + k])) return false;
    return text[i + head.size() + 6] == '>';
}

// Length of a <line-height=N%> tag at text[i..] (N: 1 to 4 digits), or 0.
std::size_t LineHeightTagAt(std::string_view text, std::size_t i) {
    constexpr std::string_view head = "<line-height=";
    if (text.substr(i, head.size()) != head) return 0;
    std::size_t k = i + head.size();
    const std::size_t digits = k;
    while (k < text.size() && k - digits < 5 && text[k] >= '0' && text[k] <= '9') ++k;
    // The loop above accepts up to five digits so that a fifth one is noticed and refuses the tag
    // here. For a value of 120 the returned length is 13 for the head, 3 digits and 2 for the
    // ending, so 18.
    if (k == digits || k - digits > 4 || text.substr(k, 2) != "%>") return 0;
    return k + 2 - i;
}

// Characters a selector part may carry into the page's CSS as it is.
bool SafeIdentifier(std::string_view s, bool allowDots) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || (allowDots && c == '.');
        if (!ok) return false;
    }
    // A CSS identifier cannot start with a digit, so a class such as "2col" written after a dot
    // would make the selector invalid.
    return !(s[0] >= '0' && s[0] <= '9');
}

// Writes the parts as descendants of the panel's element, matching the data-type and data-name
// attributes that AppendBoxHtml puts on each box. A part with type Button and class primary gives:
// #ui-panel [data-type="Button"].primary. The text is built apart, so `out` is untouched when a
// part is refused.
bool AppendSelector(std::string& out, const Selector& selector) {
    std::string text = "#ui-panel";
    for (const SelectorPart& part : selector.parts) {
        text += ' ';
        std::size_t before = text.size();
        if (!part.type.empty() && part.type != "*") {
            if (!SafeIdentifier(part.type, true)) return false;
            text += "[data-type=\"" + part.type + "\"]";
        }
        for (const std::string& cls : part.classes) {
            // Dots are refused here though types and names may have them: those stand inside a
            // quoted attribute value, while a dot in a class would split it into two classes.
            if (!SafeIdentifier(cls, false)) return false;
            text += '.';
            text += cls;
        }
        if (!part.name.empty()) {
            if (!SafeIdentifier(part.name, true)) return false;
            text += "[data-name=\"" + part.name + "\"]";
        }
        // A part that added no condition, such as a bare "*", still has to match something, so it
        // becomes the class every box carries. Without it the part would vanish and the selector
        // would reach one level fewer.
        if (text.size() == before) text += ".ui-box";
    }
    out += text;
    return true;
}

// The look-only value of a declaration in CSS; false for a property that could move a box.
bool AppendLookDeclaration(std::string& out, const Declaration& d) {
    const std::string_view name = PropertyName(d.property);
    switch (d.property) {
        case Property::Opacity:
            out += name;
            out += ':';
            AppendNumber(out, d.value.number);
            break;
        case Property::BackgroundColor:
        case Property::Color:
        case Property::BorderLeftColor:
        case Property::BorderTopColor:
        case Property::BorderRightColor:
        case Property::BorderBottomColor:
            out += name;
            out += ':';
            AppendColor(out, d.value.color);
            break;
        case Property::BorderRadius:
            out += name;
            out += ':';
            // A radius may be held as a pixel length or as a plain number; any unit other than
            // pixels falls back to the number.
            AppendPx(out, d.value.length.unit == Length::Unit::Pixels ? d.value.length.value : d.value.number);
            break;
        case Property::TransitionDuration:
            out += name;
            out += ':';
            AppendNumber(out, d.value.number);
            out += 's';
            break;
        // Nothing has been written yet at this point, so a caller may ignore the result and simply
        // go on to the next declaration.
        default:
            return false;
    }
    out += ';';
    return true;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard base64 with padding: three bytes become four characters of six bits each. The bytes 77,
// 97, 110 give "TWFu", 77 and 97 alone give "TWE=", and 77 alone gives "TQ==".
void AppendBase64(std::string& out, const std::vector<std::uint8_t>& bytes) {
    std::size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for an unsigned size below 2.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out += kBase64[(v >> shift) & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const std::uint32_t v = (bytes[i] << 16) | (two ? bytes[i + 1] << 8 : 0);
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        out += two ? kBase64[(v >> 6) & 63] : '=';
        out += '=';
    }
}

// Builds an SVG path the way a canvas does: a path persists across fills and strokes until BeginPath.
class SvgPath {
public:
    // Forgetting the point matters as much as emptying the text: the next LineTo or Arc then
    // starts with a move, as SVG path data must.
    void Clear() {
        d_.clear();
        hasPoint_ = false;
    }
    void MoveTo(engine::Vector2 p) {
        Command('M', p);
        start_ = current_ = p;
        hasPoint_ = true;
    }
    void LineTo(engine::Vector2 p) {
        // As on a canvas, a line with no point to start from only sets the starting point.
        if (!hasPoint_) return MoveTo(p);
        Command('L', p);
        current_ = p;
    }
    // Adds an arc around c.point, joined by a line to whatever the path already holds. A sweep in
    // the arc's own direction is brought into 0 to 360 degrees: clockwise from 350 to 10 is first
    // -340, then 20. Sweeps of 360 or more count as a full circle. A negative radius or a
    // non-finite value adds nothing.
    void Arc(const PaintCommand& c) {
        const bool clockwise = c.direction == ArcDirection::Clockwise;
        float sweep = clockwise ? c.endDegrees - c.startDegrees : c.startDegrees - c.endDegrees;
        if (!std::isfinite(sweep) || !std::isfinite(c.radius) || c.radius < 0.0f) return;
        const bool full = sweep >= 360.0f;
        if (!full) {
            sweep = std::fmod(sweep, 360.0f);
            if (sweep < 0.0f) sweep += 360.0f;
        }
        const float sign = clockwise ? 1.0f : -1.0f;
        auto at = [&](float degrees) {
            const double radians = static_cast<double>(degrees) * 3.14159265358979323846 / 180.0;
            return engine::Vector2{c.point.x + c.radius * static_cast<float>(std::cos(radians)),
                                   c.point.y + c.radius * static_cast<float>(std::sin(radians))};
        };
        const engine::Vector2 from = at(c.startDegrees);
        // Draws the connecting line to the arc's start, or begins the path there when it has no
        // point yet. This happens even when the arc itself turns out empty.
        LineTo(from);
        if (c.radius == 0.0f || (!full && sweep == 0.0f)) return;
        auto segment = [&](float endDegrees, bool large) {
            const engine::Vector2 to = at(endDegrees);
            // SVG's arc command takes two radii, a rotation, the large-arc flag, the sweep flag
            // and the end point. The sweep flag 1 means increasing angles, which is clockwise with
            // y pointing down.
            d_ += 'A';
            AppendNumber(d_, c.radius);
            d_ += ' ';
            AppendNumber(d_, c.radius);
            d_ += large ? " 0 1 " : " 0 0 ";
            d_ += clockwise ? "1 " : "0 ";
            AppendNumber(d_, to.x);
            d_ += ' ';
            AppendNumber(d_, to.y);
            current_ = to;
        };
        // An SVG arc whose end equals its start is not drawn, so a full circle is split into two
        // halves of 180 degrees.
        if (full) {
            segment(c.startDegrees + sign * 180.0f, false);
            segment(c.startDegrees + sign * 360.0f, false);
        } else {
            segment(c.startDegrees + sign * sweep, sweep > 180.0f);
        }
    }
    void Close() {
        // A close before any point would put a Z at the start of the path data, which SVG does not
        // allow.
        if (!hasPoint_) return;
        d_ += 'Z';
        current_ = start_;
    }
    bool empty() const { return d_.empty(); }
    const std::string& d() const { return d_; }

private:
    void Command(char c, engine::Vector2 p) {
        d_ += c;
        AppendNumber(d_, p.x);
        d_ += ' ';
        AppendNumber(d_, p.y);
    }
    std::string d_;
    engine::Vector2 start_{}, current_{};
    bool hasPoint_ = false;
};

// Writes one element and, recursively, its subtree. The order inside the box is its paint, then
// its text, then its children, so that later siblings draw over earlier content. The CSS is built
// apart and escaped as a whole, because it sits in a quoted attribute and may itself hold quotes,
// as in a background image's url.
void AppendBoxHtml(std::string& out, const VisualElement& e, const TextureUrl& textures, TextMetrics& metrics) {
    out += "<div class=\"ui-box";
    for (const std::string& cls : e.classes()) {
        out += ' ';
        AppendEscapedHtml(out, cls);
    }
    out += "\" data-type=\"";
    AppendEscapedHtml(out, e.typeName());
    out += '"';
    if (!e.name().empty()) {
        out += " data-name=\"";
        AppendEscapedHtml(out, e.name());
        out += '"';
    }
    out += " style=\"";
    std::string css;
    AppendBoxCss(css, e, textures);
    AppendEscapedHtml(out, css);
    out += "\">";
    AppendElementSvg(out, e);
    std::string text;
    AppendTextHtml(text, e);
    if (!text.empty()) {
        css.clear();
        AppendTextCss(css, e, metrics);
        out += "<span class=\"ui-text\" style=\"";
        AppendEscapedHtml(out, css);
        out += "\">";
        // Added without escaping, since AppendTextHtml has already turned the text into HTML;
        // escaping again would show the markup as text.
        out += text;
        out += "</span>";
    }
    for (const auto& child : e.children()) AppendBoxHtml(out, *child, textures, metrics);
    out += "</div>";
}

// Walks parents before children and keeps the first occurrence of each sheet. That order becomes
// the order of the rules in the page, which decides between rules of equal specificity. The
// pointers are borrowed from the tree, so the elements must keep their sheets while the list is in
// use.
void CollectSheets(const VisualElement& e, std::vector<const StyleSheet*>& out) {
    for (const auto& sheet : e.styleSheets())
        if (sheet && std::find(out.begin(), out.end(), sheet.get()) == out.end()) out.push_back(sheet.get());
    for (const auto& child : e.children()) CollectSheets(*child, out);
}

}  // namespace

// Turns the colour and line-height tags into nested spans and escapes every other character, so an
// unknown or malformed tag appears as text. A line height has no closing tag here and lasts to the
// end of the text. The stack holds views into `text`, which must stay alive during the call.
void AppendRichTextHtml(std::string& out, std::string_view text) {
    // Open spans, innermost last: a colour (true) or a line height (false) with its tag's value.
    std::vector<std::pair<bool, std::string_view>> open;
    auto openSpan = [&](bool color, std::string_view value) {
        out += color ? "<span style=\"color:#" : "<span style=\"line-height:";
        out += value;
        out += color ? "\">" : "%\">";
    };
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '<') {
            if (ColorTagAt(text, i)) {
                const std::string_view value = text.substr(i + 8, 6);
                openSpan(true, value);
                open.emplace_back(true, value);
                i += 15;
                continue;
            }
            if (text.substr(i, 8) == "</color>") {
                // Looks for the innermost open colour; k ends as its position plus one, or 0 if
                // there is none. With a colour and then a line height open, k is 1: both spans are
                // closed, the colour is removed from the stack, and the line height is opened
                // again for the text that follows.
                std::size_t k = open.size();
                while (k > 0 && !open[k - 1].first) --k;
                if (k > 0) {
                    // Close down to the colour, then reopen the line heights opened inside it.
                    for (std::size_t j = open.size(); j >= k; --j) out += "</span>";
                    open.erase(open.begin() + static_cast<std::ptrdiff_t>(k - 1));
                    for (std::size_t j = k - 1; j < open.size(); ++j) openSpan(open[j].first, open[j].second);
                }
                // A closing tag with no open colour is dropped from the output too.
                i += 8;
                continue;
            }
            if (const std::size_t length = LineHeightTagAt(text, i)) {
                // Cuts off the 13 characters of the head and the 2 of the ending, leaving the
                // digits: a tag of length 18 has a value of 3 characters.
                const std::string_view value = text.substr(i + 13, length - 15);
                openSpan(false, value);
                open.emplace_back(false, value);
                i += length;
                continue;
            }
        }
        AppendEscapedHtml(out, text.substr(i, 1));
        ++i;
    }
    // Spans still open are closed here, so the text cannot leave the surrounding markup
    // unbalanced.
    for (std::size_t j = 0; j < open.size(); ++j) out += "</span>";
}

// Embeds the texture's pixels as a PNG in the URL itself, so a page needs no server to show it.
// Returns an empty string for anything but a Texture2D with pixel data, and when encoding yields
// nothing; AppendBoxCss then leaves the image out.
std::string TextureDataUri(const engine::Texture& texture) {
    const auto* plain = dynamic_cast<const engine::Texture2D*>(&texture);
    if (plain == nullptr || plain->GetRawTextureData().empty()) return {};
    const std::vector<std::uint8_t> png = engine::ImageConversion::EncodeToPNG(*plain);
    if (png.empty()) return {};
    std::string uri = "data:image/png;base64,";
    AppendBase64(uri, png);
    return uri;
}

void AppendBoxCss(std::string& out, const VisualElement& e, const TextureUrl& textures) {
    const ComputedStyle& s = e.computedStyle();
    const ResolvedStyle& r = e.resolvedStyle();
    // layout() is in the parent's border box; an absolutely placed child is measured from the parent's
    // padding box, inside its borders.
    float insetLeft = 0.0f, insetTop = 0.0f;
    // With a parent border 2 wide on the left, a child laid out at x = 10 is written as left:8px.
    // The root has no parent and keeps its coordinates as they are.
    if (const VisualElement* parent = e.parent()) {
        insetLeft = parent->computedStyle().borderLeftWidth;
        insetTop = parent->computedStyle().borderTopWidth;
    }
    const Rect& rect = e.layout();
    out += "left:";
    AppendPx(out, rect.x - insetLeft);
    out += ";top:";
    AppendPx(out, rect.y - insetTop);
    out += ";width:";
    AppendPx(out, rect.width);
    out += ";height:";
    AppendPx(out, rect.height);
    out += ';';
    if (s.display == Display::None) out += "display:none;";
    if (s.visibility == Visibility::Hidden) out += "visibility:hidden;";
    if (s.opacity != 1.0f) {
        out += "opacity:";
        AppendNumber(out, std::fmin(std::fmax(s.opacity, 0.0f), 1.0f));
        out += ';';
    }
    // Written only when some part differs from the identity. From here on, properties at their
    // neutral value are mostly left out, which keeps the style text short.
    if (r.translateX != 0.0f || r.translateY != 0.0f || s.rotate != 0.0f || s.scale.x != 1.0f || s.scale.y != 1.0f) {
        // About the centre (the page's transform-origin), translate outermost as the model composes it.
        out += "transform:translate(";
        AppendPx(out, r.translateX);
        out += ',';
        AppendPx(out, r.translateY);
        out += ") rotate(";
        AppendNumber(out, s.rotate);
        out += "deg) scale(";
        AppendNumber(out, s.scale.x);
        out += ',';
        AppendNumber(out, s.scale.y);
        out += ");";
    }
    if (s.backgroundColor.a > 0.0f) {
        out += "background-color:";
        AppendColor(out, s.backgroundColor);
        out += ';';
    }
    if (s.borderLeftWidth > 0.0f || s.borderTopWidth > 0.0f || s.borderRightWidth > 0.0f ||
        s.borderBottomWidth > 0.0f) {
        out += "border-style:solid;border-width:";
        // CSS reads four values as top, right, bottom, left. The widths and the colours below must
        // both keep that order.
        AppendPx(out, s.borderTopWidth);
        out += ' ';
        AppendPx(out, s.borderRightWidth);
        out += ' ';
        AppendPx(out, s.borderBottomWidth);
        out += ' ';
        AppendPx(out, s.borderLeftWidth);
        out += ";border-color:";
        AppendColor(out, s.borderTopColor);
        out += ' ';
        AppendColor(out, s.borderRightColor);
        out += ' ';
        AppendColor(out, s.borderBottomColor);
        out += ' ';
        AppendColor(out, s.borderLeftColor);
        out += ';';
    }
    if (s.borderRadius > 0.0f) {
        out += "border-radius:";
        AppendPx(out, s.borderRadius);
        out += ';';
    }
    // An empty `textures` function means that no images are wanted; calling it would throw.
    if (s.backgroundImage != nullptr && textures) {
        const std::string url = textures(*s.backgroundImage);
        // The URL is ours (a data: URI or a fixed route); quotes cannot occur in it.
        if (!url.empty() && url.find_first_of("\"\\") == std::string::npos) {
            out += "background-image:url(\"";
            out += url;
            out += "\");";
        }
    }
    if (s.transitionDuration > 0.0f) {
        out += "transition-duration:";
        AppendNumber(out, s.transitionDuration);
        out += "s;";
    }
}

// Places the text span over the element's content rectangle. The span is positioned from inside
// the element's own borders, so they are subtracted: content at x = 12 behind a border of 2 gives
// left:10px.
void AppendTextCss(std::string& out, const VisualElement& e, TextMetrics& metrics) {
    const ComputedStyle& s = e.computedStyle();
    const Rect content = e.contentRect();
    out += "left:";
    AppendPx(out, content.x - s.borderLeftWidth);
    out += ";top:";
    AppendPx(out, content.y - s.borderTopWidth);
    out += ";width:";
    AppendPx(out, content.width);
    out += ";height:";
    AppendPx(out, content.height);
    out += ";font-size:";
    AppendPx(out, s.fontSize);
    out += ";line-height:";
    // Comes from the panel's own font metrics in pixels, so that lines are spaced as in the
    // panel's layout and not by the browser's default.
    AppendPx(out, metrics.LineHeight(s.fontSize));
    out += ";color:";
    AppendColor(out, s.color);
    out += ';';
    if (s.textAlign == TextAlign::Center) out += "text-align:center;";
    if (s.textAlign == TextAlign::Right) out += "text-align:right;";
    // Both values keep spaces and line breaks as typed; they differ only in whether long lines
    // wrap.
    out += s.whiteSpace == WhiteSpace::NoWrap ? "white-space:pre;" : "white-space:pre-wrap;";
}

void AppendTextHtml(std::string& out, const VisualElement& e) {
    const std::string_view text = e.displayText();
    if (text.empty()) return;
    // Only text elements have their tags interpreted; in any other element the same characters are
    // shown literally.
    if (dynamic_cast<const TextElement*>(&e) != nullptr)
        AppendRichTextHtml(out, text);
    else
        AppendEscapedHtml(out, text);
}

void AppendImmediateHtml(std::string& out, std::span<const ImmediateLabel> labels) {
    // No labels means no wrapper either, so an empty result can stand for "none".
    if (labels.empty()) return;
    out += "<div class=\"ui-immediate\">";
    for (const ImmediateLabel& label : labels) {
        // The style is written from numbers only.
        out += "<span class=\"ui-immediate-label\" style=\"left:";
        AppendPx(out, label.rect.x);
        out += ";top:";
        AppendPx(out, label.rect.y);
        out += ";width:";
        AppendPx(out, label.rect.width);
        out += ";height:";
        AppendPx(out, label.rect.height);
        out += ";font-size:";
        AppendPx(out, label.fontSize);
        out += "\">";
        AppendRichTextHtml(out, label.text);
        out += "</span>";
    }
    out += "</div>";
}

void AppendElementSvg(std::string& out, const VisualElement& e) {
    const ComputedStyle& s = e.computedStyle();
    AppendRecordingSvg(out, e.recording(), e.layout().width, e.layout().height,
                       {s.borderLeftWidth, s.borderTopWidth});
}

// Replays the recorded commands in order. Moves, lines and arcs only extend the path; each fill or
// stroke writes out the path as it stands then, so a fill followed by a stroke without BeginPath
// between them produces two elements with the same path data.
void AppendRecordingSvg(std::string& out, const Painter& recording, float width, float height,
                        engine::Vector2 borderInset) {
    if (recording.empty()) return;
    std::string body;
    SvgPath path;
    for (const PaintCommand& c : recording.commands()) {
        switch (c.kind) {
            case PaintCommand::Kind::BeginPath: path.Clear(); break;
            case PaintCommand::Kind::MoveTo: path.MoveTo(c.point); break;
            case PaintCommand::Kind::LineTo: path.LineTo(c.point); break;
            case PaintCommand::Kind::Arc: path.Arc(c); break;
            case PaintCommand::Kind::ClosePath: path.Close(); break;
            case PaintCommand::Kind::Fill:
                if (path.empty()) break;
                body += "<path d=\"" + path.d() + "\"";
                AppendSvgPaint(body, "fill", c.color);
                body += c.rule == FillRule::OddEven ? " fill-rule=\"evenodd\"/>" : " fill-rule=\"nonzero\"/>";
                break;
            case PaintCommand::Kind::Stroke:
                if (path.empty()) break;
                body += "<path d=\"" + path.d() + "\" fill=\"none\"";
                AppendSvgPaint(body, "stroke", c.color);
                body += " stroke-width=\"";
                AppendNumber(body, c.lineWidth);
                body += c.cap == LineCap::Round ? "\" stroke-linecap=\"round\"" : "\" stroke-linecap=\"butt\"";
                body += c.join == LineJoin::Round   ? " stroke-linejoin=\"round\"/>"
                        : c.join == LineJoin::Bevel ? " stroke-linejoin=\"bevel\"/>"
                                                    : " stroke-linejoin=\"miter\"/>";
                break;
        }
    }
    // The drawing is collected apart so that a recording that never fills or strokes anything
    // leaves no empty svg element behind.
    if (body.empty()) return;
    out += "<svg class=\"ui-paint\" xmlns=\"http://www.w3.org/2000/svg\" ";
    // The recording's origin is the corner of the border box, but a positioned child starts inside
    // the borders. A left border of 2 therefore needs left:-2px to line the two up.
    if (borderInset.x != 0.0f || borderInset.y != 0.0f) {
        out += "style=\"left:";
        AppendPx(out, -borderInset.x);
        out += ";top:";
        AppendPx(out, -borderInset.y);
        out += "\" ";
    }
    out += "width=\"";
    AppendNumber(out, width);
    out += "\" height=\"";
    AppendNumber(out, height);
    // The view box has the same size as the element, so one unit in the recording is one pixel on
    // the page.
    out += "\" viewBox=\"0 0 ";
    AppendNumber(out, width);
    out += ' ';
    AppendNumber(out, height);
    out += "\">";
    out += body;
    out += "</svg>";
}

// Keeps the order of the sheet's rules, on which the cascade depends. A rule is left out when none
// of its declarations concerns the look, or when none of its selectors can be written.
std::string SheetLookCss(const StyleSheet& sheet) {
    std::string css;
    for (const StyleRule& rule : sheet.rules()) {
        std::string declarations;
        for (const Declaration& d : rule.declarations) AppendLookDeclaration(declarations, d);
        if (declarations.empty()) continue;
        std::string selectors;
        for (const Selector& selector : rule.selectors) {
            std::string one;
            // Selectors are dropped one by one, because a browser discards the whole rule when a
            // single selector in its list is invalid.
            if (!AppendSelector(one, selector)) continue;
            if (!selectors.empty()) selectors += ',';
            selectors += one;
        }
        if (selectors.empty()) continue;
        css += selectors + '{' + declarations + "}\n";
    }
    return css;
}

std::string ExportPanelHtml(const Panel& panel, const HtmlExportOptions& options) {
    std::string pageCss = options.pageCss;
    // The shipped page CSS is read only when the caller gave none. If the file cannot be opened
    // the text stays empty and the export goes on without it.
    if (pageCss.empty()) {
        std::ifstream in(UiAssetPath("view/view.css"), std::ios::binary);
        pageCss.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<const StyleSheet*> sheets;
    CollectSheets(panel.visualTree(), sheets);
    std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><style>\n";
    // The page CSS is ours; a sheet's look is written here from parsed values only.
    html += pageCss;
    // The sheets come after the page's CSS, so at equal specificity a sheet's rule wins.
    for (const StyleSheet* sheet : sheets) html += SheetLookCss(*sheet);
    html += "</style></head>\n<body class=\"ui-static\"><div id=\"ui-panel\" style=\"width:";
    AppendPx(html, panel.size().x);
    html += ";height:";
    AppendPx(html, panel.size().y);
    html += "\">";
    // The older canvas UI (the camera preview among it) draws under the documents.
    AppendCanvasHtml(html, options.textures);
    AppendBoxHtml(html, panel.visualTree(), options.textures, panel.metrics());
    // Takes the labels current at the time of the call and writes them last, so they come above
    // the boxes.
    AppendImmediateHtml(html, ImmediateText::Current());
    html += "</div></body></html>\n";
    return html;
}

}  // namespace ui::view
