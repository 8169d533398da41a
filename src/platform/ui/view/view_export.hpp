#pragma once
// The panel as HTML: one absolutely placed box per element at the rectangle the model's layout
// resolved (in its parent's box, so nesting composes transforms and opacity as the model does), with
// the element's type, name and classes, its colours, borders, opacity and transform about its centre,
// its painter recording as inline SVG, its text, and textures as images. The page's own CSS only draws:
// it never sizes or moves a box.
//
// Safety: every text and attribute is escaped; in labels and buttons only <color=#RRGGBB>, </color>
// and <line-height=N%> become markup (spans). A password field shows the model's bullets, never its
// value. Style, SVG and texture URLs are written here from numbers only.
//
// Main thread (reads the tree).
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/engine/texture.hpp"
#include "platform/ui/canvas/canvas_html.hpp"
#include "platform/ui/element.hpp"
#include "platform/ui/immediate_text.hpp"
#include "platform/ui/painter.hpp"
#include "platform/ui/panel.hpp"
#include "platform/ui/style.hpp"
#include "platform/ui/text_metrics.hpp"

namespace ui::view {

// & < > " ' as character references (the canvas layer's escaping, one for both).
using ui::canvas::AppendEscapedHtml;
// Escaped text in which <color=#RRGGBB> (hex digits in either case), </color> and <line-height=N%>
// (N: 1 to 4 digits) become spans; spans still open at the end are closed. A </color> without an open
// colour gives nothing.
void AppendRichTextHtml(std::string& out, std::string_view text);

// The URL a texture is shown from; empty: the texture is left out.
using TextureUrl = std::function<std::string(const engine::Texture& texture)>;
// A data: URI of the texture's PNG (empty for a texture without readable pixels).
std::string TextureDataUri(const engine::Texture& texture);

// Inline CSS of the element's box (position and size in its parent's box, display, visibility, opacity,
// transform, colours, borders, background image, transition duration).
void AppendBoxCss(std::string& out, const VisualElement& element, const TextureUrl& textures);
// Inline CSS of the element's text: its content rectangle, font size, the metrics' line height, colour,
// alignment and wrapping.
void AppendTextCss(std::string& out, const VisualElement& element, TextMetrics& metrics);
// The text as HTML: a TextField's display text (bullets for a password) plainly escaped, a label's or
// button's as rich text; empty when the element shows no text.
void AppendTextHtml(std::string& out, const VisualElement& element);
// The immediate labels as one layer drawn above the boxes: a div.ui-immediate holding a span per label
// at its panel rectangle and font size, its text as rich text; nothing for no labels.
void AppendImmediateHtml(std::string& out, std::span<const ImmediateLabel> labels);
// The recording as an <svg> of the element's size; nothing for an empty recording. `borderInset` is the
// element's left and top border width: the SVG sits at the border box's corner, where the recording's
// origin is.
void AppendRecordingSvg(std::string& out, const Painter& recording, float width, float height,
                        engine::Vector2 borderInset = {});
// The element's own recording (AppendRecordingSvg at its size and borders).
void AppendElementSvg(std::string& out, const VisualElement& element);
// A sheet's look as page CSS: its rules with the declarations that cannot move a box (colours, opacity,
// border radius, transition duration), selectors mapped onto the exported boxes (type to data-type,
// #name to data-name) under #ui-panel. A rule with a selector part it cannot write safely is left
// out. The boxes' inline values (what the model resolved) take precedence.
std::string SheetLookCss(const StyleSheet& sheet);

struct HtmlExportOptions {
    TextureUrl textures = TextureDataUri;
    // The page's CSS, inlined; empty: the shipped view.css from the asset folder.
    std::string pageCss;
};
// A standalone HTML document of the panel (for pictures): the page CSS, the sheets' look, the boxes and
// the current frame's immediate labels above them.
std::string ExportPanelHtml(const Panel& panel, const HtmlExportOptions& options = {});

}  // namespace ui::view
