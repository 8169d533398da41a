#pragma once
// Three small elements that draw their own vector content into their content rectangle: a filled disc
// with a ring (CalibRing), the battery badge's lightning bolt (ChargeBolt) and a loading toast's turning
// arc (SpinnerArc). Strokes and the bolt's fill use the element's resolved text colour, so sheets and
// code colour them through the ordinary `color` property. Each is made from markup by its type name
// once RegisterDrawnElements has run; setting a property stores it and asks for a repaint. A content
// rectangle with a side of 0 or less draws nothing.
#include <array>
#include <memory>
#include <string_view>

#include "platform/engine/color.hpp"
#include "platform/engine/vector.hpp"
#include "platform/ui/element.hpp"

namespace Pelm::UIToolkitUI {

// Registers the three type names with the UI model's element registry (again: no change).
void RegisterDrawnElements();

class CalibRing : public ui::VisualElement {
public:
    static constexpr std::string_view kTypeName = "Pelm.UIToolkitUI.CalibRing";
    static constexpr float kDefaultThickness = 9.0f;
    static constexpr engine::Color kDefaultFillColor{0.0f, 0.0f, 0.0f, 0.4f};

    std::string_view typeName() const override { return kTypeName; }
    float thickness() const { return thickness_; }
    void SetThickness(float thickness);
    engine::Color fillColor() const { return fillColor_; }
    void SetFillColor(engine::Color color);

    // Markup: attributes "thickness" (number) and "fill-color" (a sheet colour), each applied only when
    // the markup sets it.
    static std::shared_ptr<ui::VisualElement> FromMarkup(const ui::Attributes& attributes);

protected:
    // r = min(W, H) / 2 - thickness / 2; nothing when r <= 0. The circle of radius r about the centre,
    // filled with fillColor, then stroked thickness wide in the text colour.
    void GenerateVisualContent(ui::Painter& painter) override;

private:
    float thickness_ = kDefaultThickness;
    engine::Color fillColor_ = kDefaultFillColor;
};

class ChargeBolt : public ui::VisualElement {
public:
    static constexpr std::string_view kTypeName = "Pelm.UIToolkitUI.ChargeBolt";
    // The outline in drawing order, as fractions of the content rectangle (x of its width, y of its
    // height, downwards).
    static constexpr std::array<engine::Vector2, 6> kOutline = {
        {{0.0f, 0.58f}, {0.4f, 0.58f}, {0.3f, 0.98f}, {1.0f, 0.4f}, {0.6f, 0.4f}, {0.7f, 0.02f}}};

    std::string_view typeName() const override { return kTypeName; }
    // The rectangle's origin plus the unit point scaled by its size.
    static engine::Vector2 Map(engine::Vector2 unit, const ui::Rect& rect);

protected:
    // The outline as one closed path, filled (non-zero) in the text colour.
    void GenerateVisualContent(ui::Painter& painter) override;
};

class SpinnerArc : public ui::VisualElement {
public:
    static constexpr std::string_view kTypeName = "Pelm.UIToolkitUI.SpinnerArc";

    std::string_view typeName() const override { return kTypeName; }
    // Degrees where the arc starts.
    float angle() const { return angle_; }
    void SetAngle(float degrees);

protected:
    // m = min(W, H), width w = max(2, 0.12 m), radius m / 2 - w / 2 about the centre, round caps: the
    // arc from angle to angle + 270 degrees clockwise on screen, stroked in the text colour.
    void GenerateVisualContent(ui::Painter& painter) override;

private:
    float angle_ = 0.0f;
};

}  // namespace Pelm::UIToolkitUI
