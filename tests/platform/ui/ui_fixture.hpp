#pragma once
// A test panel: 1000 x 800, fixed text advances (10 px per code point, 20 px lines), driven by hand.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ui.hpp"

namespace uitest {

inline std::unique_ptr<ui::Panel> MakePanel(float width = 1000.0f, float height = 800.0f) {
    auto panel = std::make_unique<ui::Panel>();
    panel->SetSize(width, height);
    panel->SetMetrics(std::make_shared<ui::FixedAdvanceMetrics>(10.0f, 20.0f));
    return panel;
}

// Adds a new element of kind T named `name` under `parent`.
template <class T = ui::VisualElement>
T& Child(ui::VisualElement& parent, std::string name) {
    auto e = std::make_shared<T>();
    e->SetName(std::move(name));
    T& ref = *e;
    parent.Add(std::move(e));
    return ref;
}

// Places an element at a rect (absolute, fixed size) through its inline style.
inline void Place(ui::VisualElement& e, float x, float y, float w, float h) {
    auto& s = e.style();
    s.Set(ui::Property::Position, ui::Position::Absolute);
    s.Set(ui::Property::Left, ui::Length::Px(x));
    s.Set(ui::Property::Top, ui::Length::Px(y));
    s.Set(ui::Property::Width, ui::Length::Px(w));
    s.Set(ui::Property::Height, ui::Length::Px(h));
}

}  // namespace uitest
