// One UI update (scheduler, styles, layout, geometry-changed, repaints) of a 100-element tree as the
// heads-up display would hold: ten rows of labels, buttons, boxes and a drawn ring under a sheet.
// Reported: the time of one Panel::Update and "allocs", heap allocations per update (target: 0),
// for an unchanged tree and with one label's text changing every frame (the layout runs each time).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "alloc_counter.hpp"
#include "app/ui/drawn_elements.hpp"
#include "platform/ui/ui.hpp"

namespace {

constexpr const char* kSheet = R"(
.row { flex-direction: row; height: 40px; margin: 2px; padding: 4px; }
.row Label { font-size: 16px; margin-right: 6px; }
.row .tool { width: 48px; background-color: #202020; }
.row .box { width: 10%; min-width: 20px; }
.is-hidden { display: none; }
CalibRing { width: 32px; color: #4ADE80; }
)";

struct Tree {
    ui::Panel panel;
    std::shared_ptr<ui::VisualElement> root = std::make_shared<ui::VisualElement>("hud-root");
    ui::Label* fps = nullptr;
    int ticks = 0;
    int geometry = 0;

    Tree() {
        Pelm::UIToolkitUI::RegisterDrawnElements();
        panel.SetSize(1920, 1080);
        panel.SetMetrics(ui::DefaultTextMetrics());
        root->AddStyleSheet(ui::StyleSheet::Parse(kSheet, "bench.css"));
        panel.AddDocumentRoot(root, 0);
        // 10 rows x (the row + 9 children) = 100 elements.
        for (int r = 0; r < 10; ++r) {
            auto& row = root->AddNew<ui::VisualElement>("row" + std::to_string(r));
            row.AddToClassList("row");
            for (int i = 0; i < 4; ++i) row.AddNew<ui::Label>("label" + std::to_string(i), "状态 " + std::to_string(i));
            for (int i = 0; i < 2; ++i) row.AddNew<ui::Button>("btn" + std::to_string(i), "Go").AddToClassList("tool");
            for (int i = 0; i < 2; ++i) row.AddNew<ui::VisualElement>("box" + std::to_string(i)).AddToClassList("box");
            row.AddNew<Pelm::UIToolkitUI::CalibRing>();
            row.RegisterCallback(ui::EventType::GeometryChanged, [this](ui::Event&) { ++geometry; });
        }
        fps = root->Q<ui::Label>("label0");
        root->schedule().Execute([this] { ++ticks; }).Every(1000);
    }
};

void BM_UiUpdateUnchanged(benchmark::State& state) {
    Tree tree;
    double t = 0.0;
    for (int i = 0; i < 120; ++i) tree.panel.Update(t += 1.0 / 60.0);
    {
        bench::AllocationScope heap(state);
        for (auto _ : state) tree.panel.Update(t += 1.0 / 60.0);
    }
    state.counters["ticks"] = tree.ticks;
}
BENCHMARK(BM_UiUpdateUnchanged)->Unit(benchmark::kMicrosecond);

void BM_UiUpdateLabelChanging(benchmark::State& state) {
    Tree tree;
    double t = 0.0;
    char text[32];
    int frame = 0;
    auto next = [&] {
        // "app 7 fps" .. "app 123 fps": the width changes now and then, as a frame rate does.
        std::snprintf(text, sizeof text, "app %d fps", (frame++ * 7) % 130);
        tree.fps->SetText(text);
        tree.panel.Update(t += 1.0 / 60.0);
    };
    for (int i = 0; i < 300; ++i) next();
    {
        bench::AllocationScope heap(state);
        for (auto _ : state) next();
    }
    state.counters["geometry"] = tree.geometry;
}
BENCHMARK(BM_UiUpdateLabelChanging)->Unit(benchmark::kMicrosecond);

}  // namespace
