#pragma once
// The vector painter an element draws its own content with, as a recording: the commands in order,
// each Fill and Stroke carrying the colour, width and caps in force when it was issued. Nothing is
// rasterised here; a live view turns a recording into SVG, tests compare it.
//
// Coordinates are the element's local ones (origin at its layout rect's top-left, y downwards).
// Angles are in degrees; 0 points along +x and angles grow clockwise on screen (towards +y).
// Arc(centre, r, a0, a1, Clockwise) sweeps from a0 to a1 with the angle growing, CounterClockwise with
// it shrinking (as a canvas's arc with anticlockwise false / true).
// As on a canvas, Fill and Stroke paint the current path (everything since the last BeginPath) and keep
// it, so one path can be filled and then stroked.
// The recording's storage is kept between repaints, so a repaint that issues no more commands than
// before allocates nothing.
#include <cstdint>
#include <vector>

#include "platform/engine/color.hpp"
#include "platform/engine/vector.hpp"

namespace ui {
inline namespace model {

enum class LineCap : std::uint8_t { Butt, Round };
enum class LineJoin : std::uint8_t { Miter, Round, Bevel };
enum class FillRule : std::uint8_t { NonZero, OddEven };
enum class ArcDirection : std::uint8_t { Clockwise, CounterClockwise };

struct PaintCommand {
    enum class Kind : std::uint8_t { BeginPath, MoveTo, LineTo, Arc, ClosePath, Fill, Stroke };
    Kind kind = Kind::BeginPath;
    engine::Vector2 point{};  // MoveTo, LineTo: the point; Arc: the centre
    float radius = 0.0f;      // Arc
    float startDegrees = 0.0f, endDegrees = 0.0f;
    ArcDirection direction = ArcDirection::Clockwise;
    engine::Color color{};   // Fill: fillColor; Stroke: strokeColor
    float lineWidth = 0.0f;  // Stroke
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Miter;
    FillRule rule = FillRule::NonZero;  // Fill
};

class Painter {
public:
    engine::Color fillColor = engine::Color::white();
    engine::Color strokeColor = engine::Color::black();
    float lineWidth = 1.0f;
    LineCap lineCap = LineCap::Butt;
    LineJoin lineJoin = LineJoin::Miter;

    void BeginPath();
    void MoveTo(engine::Vector2 p);
    void LineTo(engine::Vector2 p);
    void Arc(engine::Vector2 centre, float radius, float startDegrees, float endDegrees,
             ArcDirection direction = ArcDirection::Clockwise);
    void ClosePath();
    void Fill(FillRule rule = FillRule::NonZero);
    void Stroke();

    const std::vector<PaintCommand>& commands() const { return commands_; }
    bool empty() const { return commands_.empty(); }
    // Drops the commands (keeps the storage) and resets the state above to its defaults.
    void Clear();

private:
    void Push(const PaintCommand& c) { commands_.push_back(c); }
    std::vector<PaintCommand> commands_;
};

}  // namespace model
}  // namespace ui
