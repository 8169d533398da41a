/*
 * Turns each drawing call into one PaintCommand appended to the recording. Path calls store only
 * their geometry, while Fill and Stroke copy the painter's public state at that moment, so
 * changing a colour or width later leaves recorded commands as they were.
 */
#include "platform/ui/painter.hpp"

namespace ui {
inline namespace model {

void Painter::BeginPath() { Push({PaintCommand::Kind::BeginPath}); }

void Painter::MoveTo(engine::Vector2 p) {
    PaintCommand c{PaintCommand::Kind::MoveTo};
    c.point = p;
    Push(c);
}

void Painter::LineTo(engine::Vector2 p) {
    PaintCommand c{PaintCommand::Kind::LineTo};
    c.point = p;
    Push(c);
}

void Painter::Arc(engine::Vector2 centre, float radius, float startDegrees, float endDegrees, ArcDirection direction) {
    PaintCommand c{PaintCommand::Kind::Arc};
    c.point = centre;
    c.radius = radius;
    c.startDegrees = startDegrees;
    c.endDegrees = endDegrees;
    c.direction = direction;
    Push(c);
}

void Painter::ClosePath() { Push({PaintCommand::Kind::ClosePath}); }

void Painter::Fill(FillRule rule) {
    PaintCommand c{PaintCommand::Kind::Fill};
    c.color = fillColor;
    c.rule = rule;
    Push(c);
}

void Painter::Stroke() {
    PaintCommand c{PaintCommand::Kind::Stroke};
    c.color = strokeColor;
    c.lineWidth = lineWidth;
    c.cap = lineCap;
    c.join = lineJoin;
    Push(c);
}

void Painter::Clear() {
    commands_.clear();
    // These must stay equal to the member initialisers, so that a reused painter records what a
    // new one would.
    fillColor = engine::Color::white();
    strokeColor = engine::Color::black();
    lineWidth = 1.0f;
    lineCap = LineCap::Butt;
    lineJoin = LineJoin::Miter;
}

}  // namespace model
}  // namespace ui
