/*
 * Draws three custom UI elements with the vector painter and registers how markup creates them.
 * The registry gets one factory for each type name: the ring's reads its attributes, the other two
 * share a template that ignores them. Setters store a value and mark the element dirty;
 * GenerateVisualContent turns the stored state, the content rectangle and the computed text colour
 * into a path.
 */
#include "app/ui/drawn_elements.hpp"

#include <algorithm>

#include "platform/ui/document.hpp"
#include "platform/ui/painter.hpp"

namespace Pelm::UIToolkitUI {

namespace {

template <class T>
std::shared_ptr<ui::VisualElement> Make(const ui::Attributes&) {
    return std::make_shared<T>();
}

}  // namespace

void RegisterDrawnElements() {
    ui::RegisterElementType(std::string(CalibRing::kTypeName), &CalibRing::FromMarkup);
    ui::RegisterElementType(std::string(ChargeBolt::kTypeName), &Make<ChargeBolt>);
    ui::RegisterElementType(std::string(SpinnerArc::kTypeName), &Make<SpinnerArc>);
}

void CalibRing::SetThickness(float thickness) {
    thickness_ = thickness;
    MarkDirtyRepaint();
}

void CalibRing::SetFillColor(engine::Color color) {
    fillColor_ = color;
    MarkDirtyRepaint();
}

std::shared_ptr<ui::VisualElement> CalibRing::FromMarkup(const ui::Attributes& attributes) {
    auto ring = std::make_shared<CalibRing>();
    if (auto t = attributes.Number("thickness")) ring->SetThickness(*t);
    if (auto c = attributes.Color("fill-color")) ring->SetFillColor(*c);
    return ring;
}

void CalibRing::GenerateVisualContent(ui::Painter& painter) {
    const ui::Rect r = contentRect();
    if (r.width <= 0.0f || r.height <= 0.0f) return;
    // The stroke is centred on the circle, so half its width is taken off to keep the ring inside
    // the rectangle. For 100 x 80 and thickness 9 the radius is 40 - 4.5 = 35.5, and the outer
    // edge reaches 40.
    const float radius = std::min(r.width, r.height) / 2.0f - thickness_ / 2.0f;
    if (radius <= 0.0f) return;
    painter.BeginPath();
    painter.Arc(r.center(), radius, 0.0f, 360.0f);
    painter.fillColor = fillColor_;
    // Filling comes first so that the ring is painted over the disc's edge instead of being half
    // covered by it.
    painter.Fill();
    painter.lineWidth = thickness_;
    painter.strokeColor = computedStyle().color;
    painter.Stroke();
}

engine::Vector2 ChargeBolt::Map(engine::Vector2 unit, const ui::Rect& rect) {
    return {rect.x + unit.x * rect.width, rect.y + unit.y * rect.height};
}

void ChargeBolt::GenerateVisualContent(ui::Painter& painter) {
    const ui::Rect r = contentRect();
    if (r.width <= 0.0f || r.height <= 0.0f) return;
    painter.BeginPath();
    painter.MoveTo({r.x + kOutline[0].x * r.width, r.y + kOutline[0].y * r.height});
    // Starts at 1 because MoveTo has already placed point 0; ClosePath adds the last side back to
    // it.
    for (std::size_t i = 1; i < kOutline.size(); ++i)
        painter.LineTo({r.x + kOutline[i].x * r.width, r.y + kOutline[i].y * r.height});
    painter.ClosePath();
    painter.fillColor = computedStyle().color;
    painter.Fill(ui::FillRule::NonZero);
}

void SpinnerArc::SetAngle(float degrees) {
    angle_ = degrees;
    MarkDirtyRepaint();
}

void SpinnerArc::GenerateVisualContent(ui::Painter& painter) {
    const ui::Rect r = contentRect();
    if (r.width <= 0.0f || r.height <= 0.0f) return;
    const float m = std::min(r.width, r.height);
    // The floor of 2 keeps small arcs from getting too thin: a side of 10 would give 1.2. A side
    // of 100 gives w = 12 and radius 44, so the outer edge ends at 50.
    const float w = std::max(2.0f, 0.12f * m);
    painter.lineWidth = w;
    painter.lineCap = ui::LineCap::Round;
    painter.strokeColor = computedStyle().color;
    painter.BeginPath();
    painter.Arc(r.center(), m / 2.0f - w / 2.0f, angle_, angle_ + 270.0f, ui::ArcDirection::Clockwise);
    painter.Stroke();
}

}  // namespace Pelm::UIToolkitUI
