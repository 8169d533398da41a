/*
 * Checks the HTML, CSS and SVG text written for a panel, often down to the exact string. Rich
 * text, box styles, painter recordings and style sheets are each tried by themselves, while
 * Fixture updates a panel and exports it whole. Two rules run through the cases: text must come
 * out escaped except for a few known tags, and positions must suit a browser, which places a box
 * inside its parent's borders. The Append functions add to the string they are given, so a test
 * starts with an empty one or clears it between calls.
 */
#include "platform/ui/view/view_export.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/engine/texture.hpp"
#include "platform/engine/world.hpp"
#include "platform/ui/element.hpp"
#include "platform/ui/immediate_text.hpp"
#include "platform/ui/painter.hpp"
#include "platform/ui/panel.hpp"
#include "platform/ui/style.hpp"
#include "platform/ui/text_metrics.hpp"

namespace ui::view {
namespace {

TEST(ViewExport, RichTextKeepsOnlyItsThreeTagsAsMarkup) {
    struct Case {
        const char* text;
        const char* html;
    };
    // A colour needs # and six hex digits, and a span still open at the end of the text is closed
    // there. The two closing tags differ: a stray </color> vanishes, but </line-height> is no tag
    // and shows as text, so a line height runs on to the end.
    const Case cases[] = {
        {"plain", "plain"},
        {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
        {"a & b \"c\" 'd'", "a &amp; b &quot;c&quot; &#39;d&#39;"},
        {"<color=#3366CC>Pelm</color> go", "<span style=\"color:#3366CC\">Pelm</span> go"},
        {"<color=#aaccff>open", "<span style=\"color:#aaccff\">open</span>"},
        {"<line-height=135%>two\nlines", "<span style=\"line-height:135%\">two\nlines</span>"},
        // A colour closed inside a line height: the line height goes on.
        {"<color=#ff6666>a<line-height=50%>b</color>c",
         "<span style=\"color:#ff6666\">a<span style=\"line-height:50%\">b</span></span>"
         "<span style=\"line-height:50%\">c</span>"},
        {"</color>x", "x"},
        // Near misses stay text.
        {"<color=#12345>", "&lt;color=#12345&gt;"},
        {"<color=#12345G>", "&lt;color=#12345G&gt;"},
        {"<color=red>", "&lt;color=red&gt;"},
        {"<color=#123456\" onmouseover=\"x\">", "&lt;color=#123456&quot; onmouseover=&quot;x&quot;&gt;"},
        {"<line-height=12345%>", "&lt;line-height=12345%&gt;"},
        {"<line-height=%>", "&lt;line-height=%&gt;"},
        {"<line-height=50px>", "&lt;line-height=50px&gt;"},
        {"</line-height>", "&lt;/line-height&gt;"},
        {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
    };
    for (const Case& c : cases) {
        std::string out;
        AppendRichTextHtml(out, c.text);
        EXPECT_EQ(out, c.html) << c.text;
    }
}

// A panel of 200 x 100 with fixed metrics and elements placed by hand.
struct Fixture {
    Panel panel;
    Fixture() {
        panel.SetSize(200, 100);
        panel.SetMetrics(std::make_shared<FixedAdvanceMetrics>(10.0f, 20.0f));
    }
    // Adds the child and places it at once. The rect counts from the outer corner of the parent,
    // borders included.
    template <class T>
    T& Add(VisualElement& parent, const char* name, Rect rect) {
        T& e = parent.AddNew<T>(name);
        e.SetLayout(rect);
        return e;
    }
    std::string Html() {
        panel.Update(0.0);
        HtmlExportOptions options;
        // A mere CSS comment that holds none of the strings the tests search for. That matters for
        // words that must be absent, such as ui-immediate in a frame without labels.
        options.pageCss = "/* page */";
        return ExportPanelHtml(panel, options);
    }
};

TEST(ViewExport, BoxesShowStatesAndTextsButNeverMarkupOrPasswords) {
    Fixture f;
    VisualElement& root = f.panel.visualTree();
    auto& xss = f.Add<Label>(root, "xss", {0, 0, 100, 20});
    xss.SetText("<img src=x onerror=alert(1)>");
    // Written raw, the quote would end the class attribute and the bracket would open a script
    // element.
    xss.AddToClassList("title\"><script>");
    auto& gone = f.Add<Label>(root, "gone", {0, 20, 100, 20});
    gone.SetText("hidden text");
    gone.style().Set(Property::Display, StyleValue(Display::None));
    auto& secret = f.Add<TextField>(root, "secret", {0, 40, 100, 20});
    secret.SetPasswordField(true);
    secret.SetValueWithoutNotify("hunter2");
    auto& field = f.Add<TextField>(root, "plain", {0, 60, 100, 20});
    // A label may use colour tags, but a field shows its value as typed, so the same tag must come
    // out escaped here.
    field.SetValueWithoutNotify("<color=#ff0000>typed</color>");
    const std::string html = f.Html();

    EXPECT_NE(html.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    EXPECT_EQ(html.find("<img"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_NE(html.find("class=\"ui-box title&quot;&gt;&lt;script&gt;\""), std::string::npos);
    // display none is display:none in the box's own style.
    const std::size_t goneBox = html.find("data-name=\"gone\" style=\"");
    ASSERT_NE(goneBox, std::string::npos);
    // The search covers just 120 characters from the box's name, which keeps the match close to
    // this box's own style.
    EXPECT_NE(html.substr(goneBox, 120).find("display:none;"), std::string::npos) << html.substr(goneBox, 120);
    EXPECT_EQ(html.find("data-name=\"xss\" style=\"left:0px;top:0px;width:100px;height:20px;display:none"),
              std::string::npos);
    // A password shows one bullet per character and never its value.
    EXPECT_EQ(html.find("hunter2"), std::string::npos);
    // The bracket before and the closing span after pin the count: hunter2 has seven characters,
    // so six or eight bullets would not match.
    EXPECT_NE(html.find(">\u2022\u2022\u2022\u2022\u2022\u2022\u2022</span>"), std::string::npos);
    // What a user typed is text, even when it looks like a colour tag.
    EXPECT_NE(html.find("&lt;color=#ff0000&gt;typed&lt;/color&gt;"), std::string::npos);
}

TEST(ViewExport, TheFramesImmediateLabelsDrawAboveTheBoxesUntilAFrameHasNone) {
    engine::World world;
    ImmediateText::ResetForTests();
    Fixture f;
    f.Add<Label>(f.panel.visualTree(), "under", {0, 0, 100, 20}).SetText("box");
    // A label belongs to the frame in which it is drawn. Html updates the panel but does not step
    // the world, so the label is still there for the first export, and the next Step begins a
    // frame without it.
    world.Step(0.0);
    ImmediateText::Label({12, 72, 1000, 24}, "<color=#aaccff>[probe] 待机</color> <img src=x>", 14);
    std::string html = f.Html();
    const std::size_t layer = html.find(
        "<div class=\"ui-immediate\"><span class=\"ui-immediate-label\" "
        "style=\"left:12px;top:72px;width:1000px;height:24px;font-size:14px\">"
        "<span style=\"color:#aaccff\">[probe] 待机</span> &lt;img src=x&gt;</span></div>");
    ASSERT_NE(layer, std::string::npos) << html;
    EXPECT_GT(layer, html.find("data-name=\"under\"")) << "above the boxes";

    world.Step(0.1);
    html = f.Html();
    EXPECT_EQ(html.find("ui-immediate"), std::string::npos) << "a frame without calls shows none";
    ImmediateText::ResetForTests();
}

TEST(ViewExport, BoxStyleCarriesTheResolvedGeometryAndLook) {
    Fixture f;
    VisualElement& frame = f.Add<VisualElement>(f.panel.visualTree(), "frame", {10, 20, 120, 60});
    frame.style().Set(Property::BorderLeftWidth, StyleValue(2.0f));
    frame.style().Set(Property::BorderTopWidth, StyleValue(3.0f));
    frame.style().Set(Property::BackgroundColor, StyleValue(engine::Color(1, 0, 0, 0.5f)));
    VisualElement& turned = f.Add<VisualElement>(frame, "turned", {12, 13, 40, 20});
    turned.style().Set(Property::Rotate, StyleValue(30.0f));
    turned.style().Set(Property::Opacity, StyleValue(0.25f));
    turned.style().Set(Property::TransitionDuration, StyleValue(0.2f));
    f.panel.Update(0.0);

    std::string css;
    // The third argument is what turns a texture into a URL. Neither box has an image yet, so none
    // is given.
    AppendBoxCss(css, frame, {});
    EXPECT_NE(css.find("left:10px;top:20px;width:120px;height:60px;"), std::string::npos) << css;
    EXPECT_NE(css.find("background-color:rgba(255,0,0,0.5);"), std::string::npos) << css;
    // CSS lists the widths as top, right, bottom, left. Top 3 and left 2 were set; the other two
    // sides are written as 0.
    EXPECT_NE(css.find("border-style:solid;border-width:3px 0px 0px 2px;"), std::string::npos) << css;
    css.clear();
    // Placed inside the parent's borders, turned about its centre.
    AppendBoxCss(css, turned, {});
    // The layout position (12, 13) counts from the frame's outer corner, but a browser counts from
    // inside its borders of 2 and 3, so both become 10. The comparison is exact: properties nobody
    // set are absent, while a rotation brings the translate and scale parts along with it.
    EXPECT_EQ(css, "left:10px;top:10px;width:40px;height:20px;opacity:0.25;"
                   "transform:translate(0px,0px) rotate(30deg) scale(1,1);transition-duration:0.2s;");

    // A texture as an image: a PNG data URI in pictures.
    engine::Texture2D texture(1, 1, engine::TextureFormat::RGBA32);
    turned.style().Set(Property::BackgroundImage, StyleValue(static_cast<const engine::Texture*>(&texture)));
    // The CSS is written from resolved styles, so the new image needs an update before it can show
    // up.
    f.panel.Update(0.1);
    css.clear();
    AppendBoxCss(css, turned, TextureDataUri);
    EXPECT_NE(css.find("background-image:url(\"data:image/png;base64,iVBORw0KGgo"), std::string::npos) << css;
}

TEST(ViewExport, RecordingsBecomeSvgPathsAsACanvasDrawsThem) {
    struct Case {
        const char* what;
        void (*draw)(Painter&);
        // What stands between the svg tags. Empty means that no svg element is written at all.
        const char* paths;
    };
    const Case cases[] = {
        {"closed polygon, filled",
         [](Painter& p) {
             p.fillColor = engine::Color(1, 0, 0, 1);
             p.BeginPath();
             p.MoveTo({0, 17.4f});
             p.LineTo({8, 17.4f});
             p.LineTo({6, 29.4f});
             p.ClosePath();
             p.Fill();
         },
         "<path d=\"M0 17.4L8 17.4L6 29.4Z\" fill=\"rgb(255,0,0)\" fill-opacity=\"1\" fill-rule=\"nonzero\"/>"},
        {"full circle filled and stroked",
         [](Painter& p) {
             p.strokeColor = engine::Color(0, 0, 1, 0.5f);
             p.lineWidth = 1.5f;
             p.BeginPath();
             // An SVG arc whose two ends meet draws nothing, so the full turn becomes two half
             // turns, from x = 9 + 4.5 = 13.5 to 9 - 4.5 = 4.5 and back. Fill and Stroke each give
             // their own path element with the same outline.
             p.Arc({9, 9}, 4.5f, 0, 360);
             p.Fill();
             p.Stroke();
         },
         "<path d=\"M13.5 9A4.5 4.5 0 0 1 4.5 9A4.5 4.5 0 0 1 13.5 9\" fill=\"rgb(255,255,255)\" fill-opacity=\"1\" "
         "fill-rule=\"nonzero\"/><path d=\"M13.5 9A4.5 4.5 0 0 1 4.5 9A4.5 4.5 0 0 1 13.5 9\" fill=\"none\" "
         "stroke=\"rgb(0,0,255)\" stroke-opacity=\"0.5\" stroke-width=\"1.5\" stroke-linecap=\"butt\" "
         "stroke-linejoin=\"miter\"/>"},
        {"270 degrees clockwise, round caps",
         [](Painter& p) {
             p.lineWidth = 6;
             p.lineCap = LineCap::Round;
             p.BeginPath();
             // With y growing downwards, 0 to 270 degrees runs clockwise from (47, 25) to (25, 3).
             // That is more than half a turn, hence the large-arc flag 1, and the sweep flag 1
             // stands for clockwise.
             p.Arc({25, 25}, 22, 0, 270);
             p.Stroke();
         },
         "<path d=\"M47 25A22 22 0 1 1 25 3\" fill=\"none\" stroke=\"rgb(0,0,0)\" stroke-opacity=\"1\" "
         "stroke-width=\"6\" stroke-linecap=\"round\" stroke-linejoin=\"miter\"/>"},
        {"0 to 270 counter-clockwise is a quarter turn",
         [](Painter& p) {
             p.BeginPath();
             p.MoveTo({25, 25});
             // The other way round, 0 to 270 covers just 90 degrees, so both arc flags are 0. The
             // path already has a point at the centre, so a line to the arc's start at (47, 25)
             // comes first.
             p.Arc({25, 25}, 22, 0, 270, ArcDirection::CounterClockwise);
             p.Stroke();
         },
         "<path d=\"M25 25L47 25A22 22 0 0 0 25 3\" fill=\"none\" stroke=\"rgb(0,0,0)\" stroke-opacity=\"1\" "
         "stroke-width=\"1\" stroke-linecap=\"butt\" stroke-linejoin=\"miter\"/>"},
        {"fill without a path draws nothing", [](Painter& p) { p.Fill(); }, ""},
    };
    for (const Case& c : cases) {
        // A new painter for each case, so whatever a case does not set shows its default: white
        // fill, black stroke, width 1, butt caps and miter joins.
        Painter painter;
        c.draw(painter);
        std::string svg;
        AppendRecordingSvg(svg, painter, 50, 50);
        if (*c.paths == '\0') {
            EXPECT_EQ(svg, "") << c.what;
            continue;
        }
        EXPECT_EQ(svg, std::string("<svg class=\"ui-paint\" xmlns=\"http://www.w3.org/2000/svg\" width=\"50\" "
                                   "height=\"50\" viewBox=\"0 0 50 50\">") +
                           c.paths + "</svg>")
            << c.what;
    }
    // Inside borders the SVG moves back to the border box's corner, the recording's origin.
    Painter painter;
    painter.BeginPath();
    painter.MoveTo({0, 0});
    painter.LineTo({5, 5});
    painter.Stroke();
    std::string svg;
    // Borders of 2 on the left and 3 on top turn into offsets of -2 and -3. rfind from position 0
    // tests only how the text begins, so the path itself is not compared.
    AppendRecordingSvg(svg, painter, 10, 10, {2, 3});
    EXPECT_EQ(svg.rfind("<svg class=\"ui-paint\" xmlns=\"http://www.w3.org/2000/svg\" style=\"left:-2px;top:-3px\" "
                        "width=\"10\"", 0),
              0u)
        << svg;
}

TEST(ViewExport, SheetLookKeepsOnlyWhatCannotMoveABox) {
    // The first rule mixes look and layout: width and left fall out, while colour, opacity and
    // transition stay. The second has a dotted type name, which must be read as one name and not
    // as a type with classes. The third has only layout and must vanish without leaving an empty
    // rule.
    const auto sheet = StyleSheet::Parse(
        "Label.title #ok { color: #ff0000; width: 50px; opacity: 0.5; left: 3px; transition-duration: 0.3s; }\n"
        "Pelm.UIToolkitUI.CalibRing { background-color: rgba(0, 0, 255, 1); margin: 4px; }\n"
        ".only-layout { height: 10px; }\n",
        "look.css");
    // Type and name selectors become attribute selectors, classes stay classes, and the #ui-panel
    // prefix confines the rules to the panel. Colours are normalised on the way, so #ff0000 comes
    // out as rgba(255,0,0,1).
    EXPECT_EQ(SheetLookCss(*sheet),
              "#ui-panel [data-type=\"Label\"].title [data-name=\"ok\"]{color:rgba(255,0,0,1);opacity:0.5;"
              "transition-duration:0.3s;}\n"
              "#ui-panel [data-type=\"Pelm.UIToolkitUI.CalibRing\"]{background-color:rgba(0,0,255,1);}\n");
}

}  // namespace
}  // namespace ui::view
