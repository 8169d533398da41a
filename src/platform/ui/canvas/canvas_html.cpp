/*
 * Turns the live canvas tree into markup, appended to the caller's string in one pass.
 * AppendCanvasHtml picks and sorts the root canvases, writes the style block and opens a layer for
 * each; AppendBox then recurses through the children, handing its own rectangle down as the one
 * they are offset from. AppendGraphic writes an object's own drawing ahead of its children, so
 * they paint above it. Rectangles stay in canvas units until a number is written, where the factor
 * s turns them into pixels.
 */
#include "platform/ui/canvas/canvas_html.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/ui/canvas/graphic.hpp"

namespace ui {
inline namespace canvas {
namespace {

// NaN and infinity are written as 0.00, because their printed forms are not numbers in CSS or SVG
// path data.
void AppendNumber(std::string& out, float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", std::isfinite(v) ? static_cast<double>(v) : 0.0);
    out += buf;
}

void AppendPx(std::string& out, float v) {
    AppendNumber(out, v);
    out += "px";
}

void AppendRgba(std::string& out, engine::Color c) {
    // Clamped before scaling, so 1.5 gives 255 rather than 383; 0.5 gives 128.
    auto channel = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    char buf[64];
    std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%.3f)", channel(c.r), channel(c.g), channel(c.b),
                  static_cast<double>(std::clamp(c.a, 0.0f, 1.0f)));
    out += buf;
}

// The box's own drawing: its graphic, if any. `rect` is the box in canvas units, `s` units to pixels.
void AppendGraphic(std::string& out, engine::GameObject* go, const Rect& rect, float s,
                   const CanvasTextureUrl& textures) {
    auto* g = go->GetComponent<Graphic>();
    if (g == nullptr || !g->enabled()) return;
    if (auto* raw = dynamic_cast<RawImage*>(g)) {
        // The callback is tested too, since calling an empty std::function throws. No texture, no
        // callback and an empty URL all end in the plain colour fill below.
        const std::string url = raw->texture != nullptr && textures ? textures(*raw->texture) : std::string();
        if (url.empty()) {
            out += "<div class=\"ui-canvas-fill\" style=\"background:";
            AppendRgba(out, raw->color);
            out += "\"></div>";
            return;
        }
        out += "<img class=\"ui-canvas-fill\" alt=\"\" src=\"";
        AppendEscapedHtml(out, url);
        out += "\" style=\"opacity:";
        AppendNumber(out, std::clamp(raw->color.a, 0.0f, 1.0f));
        out += ";transform:scale(";
        // Only the signs of the uv size matter here. The scale works about the element's centre,
        // so a flipped picture stays within its box.
        out += raw->uvRect.width < 0.0f ? "-1" : "1";
        out += ',';
        out += raw->uvRect.height < 0.0f ? "-1" : "1";
        out += ")\">";
        return;
    }
    if (auto* text = dynamic_cast<Text*>(g)) {
        out += "<span class=\"ui-canvas-text\" style=\"color:";
        AppendRgba(out, text->color);
        out += ";font-size:";
        AppendPx(out, static_cast<float>(text->fontSize) * s);
        out += "\">";
        AppendEscapedHtml(out, text->text);
        out += "</span>";
        return;
    }
    if (auto* mesh = dynamic_cast<MeshGraphic*>(g)) {
        const auto& v = mesh->mesh().vertices();
        const auto& idx = mesh->mesh().indices();
        // Leaves before the svg element is opened, so an empty mesh writes nothing.
        if (idx.empty()) return;
        out += "<svg class=\"ui-canvas-mesh\" width=\"";
        AppendNumber(out, rect.width * s);
        out += "\" height=\"";
        AppendNumber(out, rect.height * s);
        out += "\">";
        // One path per run of triangles of the same colour.
        bool open = false;
        engine::Color current{};
        // Written as t + 2 < size so that an incomplete last triangle is ignored; size() - 2 would
        // wrap around for fewer than two indices.
        for (std::size_t t = 0; t + 2 < idx.size(); t += 3) {
            const auto in = [&](std::size_t k) { return idx[k] >= 0 && static_cast<std::size_t>(idx[k]) < v.size(); };
            // AddTriangle does not check its indices, so a triangle that points outside the
            // vertices is skipped whole.
            if (!in(t) || !in(t + 1) || !in(t + 2)) continue;
            // The first vertex's colour fills the whole triangle.
            const engine::Color c = v[static_cast<std::size_t>(idx[t])].color;
            // Only neighbouring triangles share a path. Gathering equal colours from further apart
            // would change which triangles paint on top.
            if (!open || c.r != current.r || c.g != current.g || c.b != current.b || c.a != current.a) {
                if (open) out += "\"/>";
                out += "<path fill=\"";
                AppendRgba(out, c);
                out += "\" d=\"";
                current = c;
                open = true;
            }
            for (int k = 0; k < 3; ++k) {
                const engine::Vector3 p = v[static_cast<std::size_t>(idx[t + k])].position;
                out += k == 0 ? 'M' : 'L';
                AppendNumber(out, (p.x - rect.x) * s);
                out += ' ';
                // Measured down from the rectangle's top edge: with y 10, height 40 and s 2, a
                // vertex at y 30 lands at 40.00.
                AppendNumber(out, (rect.y + rect.height - p.y) * s);
            }
            out += 'Z';
        }
        if (open) out += "\"/>";
        out += "</svg>";
        return;
    }
    // Image, and any Graphic not matched above, is a flat fill of its colour.
    out += "<div class=\"ui-canvas-fill\" style=\"background:";
    AppendRgba(out, g->color);
    out += "\"></div>";
}

void AppendBox(std::string& out, engine::Transform* t, const Rect& parent, float s, const CanvasTextureUrl& textures) {
    engine::GameObject* go = t->gameObject();
    if (!go->activeInHierarchy()) return;
    const RectTransform* r = go->GetComponent<RectTransform>();
    // Returning here drops the object's whole subtree, children with a RectTransform included,
    // just as for an inactive object above.
    if (r == nullptr) return;
    const Rect rect = r->rect();
    out += "<div class=\"ui-canvas-box\" data-name=\"";
    AppendEscapedHtml(out, go->name());
    out += "\" style=\"left:";
    AppendPx(out, (rect.x - parent.x) * s);
    out += ";top:";
    // The gap between the two top edges: in a parent at y 0 with height 600, a box at y 500 with
    // height 40 starts 60 units down.
    AppendPx(out, (parent.y + parent.height - rect.y - rect.height) * s);
    out += ";width:";
    AppendPx(out, rect.width * s);
    out += ";height:";
    AppendPx(out, rect.height * s);
    // The roll about the view axis, counter-clockwise in y-up units: clockwise on the y-down page.
    float roll = t->localRotation().eulerAngles().z;
    // Folds the angle to the short way round, so 350 becomes -10 and 359.9999 comes close enough
    // to zero to be left out by the test below.
    if (roll > 180.0f) roll -= 360.0f;
    if (std::fabs(roll) > 1e-3f) {
        out += ";transform-origin:";
        AppendPx(out, r->pivot.x * rect.width * s);
        out += ' ';
        // The pivot counts from the bottom but transform-origin from the top: pivot.y 0.25 on a
        // box 100 pixels high gives 75.
        AppendPx(out, (1.0f - r->pivot.y) * rect.height * s);
        out += ";transform:rotate(";
        AppendNumber(out, -roll);
        out += "deg)";
    }
    out += "\">";
    AppendGraphic(out, go, rect, s, textures);
    // Children are offset from this unrotated rectangle; their divs sit inside this one, so the
    // browser turns them along with it.
    for (int i = 0; i < t->childCount(); ++i) AppendBox(out, t->GetChild(i), rect, s, textures);
    out += "</div>";
}

}  // namespace

void AppendEscapedHtml(std::string& out, std::string_view text) {
    // Going byte by byte is enough for UTF-8: the bytes of a multi-byte character are all 0x80 or
    // above and match none of these cases.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
}

void AppendCanvasHtml(std::string& out, const CanvasTextureUrl& textures) {
    std::vector<Canvas*> canvases;
    engine::Object::FindObjectsOfType(canvases);
    // Canvases below another one are removed because the root's walk already reaches their
    // objects; a layer of their own would draw them twice.
    std::erase_if(canvases, [](const Canvas* c) {
        return !c->enabled() || !c->isRootCanvas() || c->renderMode == RenderMode::WorldSpace;
    });
    if (canvases.empty()) return;
    // Being stable, the sort keeps the search order among canvases with equal sortingOrder, and
    // the last layer written paints on top.
    std::stable_sort(canvases.begin(), canvases.end(),
                     [](const Canvas* a, const Canvas* b) { return a->sortingOrder < b->sortingOrder; });
    out += "<div class=\"ui-canvas\"><style>"
           ".ui-canvas{position:absolute;left:0;top:0;pointer-events:none}"
           ".ui-canvas-layer{position:absolute;left:0;top:0;overflow:hidden}"
           ".ui-canvas-box{position:absolute;box-sizing:border-box}"
           ".ui-canvas-fill{position:absolute;left:0;top:0;width:100%;height:100%;display:block}"
           ".ui-canvas-mesh{position:absolute;left:0;top:0;overflow:visible}"
           ".ui-canvas-text{position:absolute;left:0;top:0;white-space:pre}</style>";
    for (Canvas* c : canvases) {
        // The layer is sized in pixels while the root rectangle is in units: 1600 pixels at s 2 is
        // a root 800 units wide, and multiplying by s gives 1600 again.
        const engine::Vector2 pixels = c->pixelSize();
        const float s = c->scaleFactor();
        out += "<div class=\"ui-canvas-layer\" data-name=\"";
        AppendEscapedHtml(out, c->gameObject()->name());
        out += "\" style=\"width:";
        AppendPx(out, pixels.x);
        out += ";height:";
        AppendPx(out, pixels.y);
        out += "\">";
        // The root's own rectangle is the layer: its children are placed in it.
        const Rect root = c->rectTransform()->rect();
        // The root gets no box, so its graphic fills the layer and its own local roll is not
        // applied.
        AppendGraphic(out, c->gameObject(), root, s, textures);
        engine::Transform* t = c->transform();
        for (int i = 0; i < t->childCount(); ++i) AppendBox(out, t->GetChild(i), root, s, textures);
        out += "</div>";
    }
    out += "</div>";
}

}  // namespace canvas
}  // namespace ui
