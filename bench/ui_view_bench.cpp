// The live view's main-thread cost per frame on a 100-element tree (ten rows of labels, buttons, boxes
// and a drawn ring). Reported: time and "allocs" (heap allocations per iteration):
//   - LiveView::BeginFrame with the server running but no page connected (target: 0 allocs);
//   - PanelStream::Changes of an unchanged tree (one box showing a texture), what every 1/30 s costs while
//     a page is connected (target: 0 allocs);
//   - PanelStream::Changes with one label's text changing every time (one record written);
//   - PanelStream::Changes of an unchanged tree with the same immediate label drawn again each frame, as
//     a developer instrument's status line is (target: 0 allocs).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "app/ui/drawn_elements.hpp"
#include "platform/ui/document.hpp"
#include "platform/ui/immediate_text.hpp"
#include "platform/ui/ui.hpp"
#include "platform/ui/view/live_view.hpp"
#include "platform/ui/view/view_server.hpp"

namespace {

struct Tree {
    ui::Panel panel;
    ui::Label* label = nullptr;
    Tree() {
        Pelm::UIToolkitUI::RegisterDrawnElements();
        panel.SetSize(1920, 1080);
        panel.SetMetrics(ui::DefaultTextMetrics());
        auto root = std::make_shared<ui::VisualElement>("hud-root");
        root->AddStyleSheet(ui::StyleSheet::Parse(
            ".row { flex-direction: row; height: 40px; } .row Label { font-size: 16px; } "
            ".tool { width: 48px; background-color: #202020; } Pelm.UIToolkitUI.CalibRing { width: 32px; }",
            "bench.css"));
        panel.AddDocumentRoot(root, 0);
        for (int r = 0; r < 10; ++r) {
            auto& row = root->AddNew<ui::VisualElement>("row" + std::to_string(r));
            row.AddToClassList("row");
            for (int i = 0; i < 4; ++i)
                row.AddNew<ui::Label>("label" + std::to_string(i), "状态 " + std::to_string(i));
            for (int i = 0; i < 2; ++i) row.AddNew<ui::Button>("btn" + std::to_string(i), "Go").AddToClassList("tool");
            for (int i = 0; i < 2; ++i) row.AddNew<ui::VisualElement>("box" + std::to_string(i));
            row.AddNew<Pelm::UIToolkitUI::CalibRing>();
        }
        label = root->Q<ui::Label>("label0");
        panel.Update(0.0);
    }
};

void BM_LiveViewFrameWithoutPage(benchmark::State& state) {
    Tree tree;
    ui::view::ViewServer server;
    ui::view::ViewFiles files;
    files.pageDir = ui::UiAssetPath("view");
    if (!server.Start(0, files)) {
        state.SkipWithError("the view server did not start");
        return;
    }
    ui::view::LiveView view(tree.panel, server);
    double t = 0.0;
    for (int i = 0; i < 10; ++i) view.BeginFrame(t += 1.0 / 60.0);
    {
        bench::AllocationScope heap(state);
        for (auto _ : state) view.BeginFrame(t += 1.0 / 60.0);
    }
}
BENCHMARK(BM_LiveViewFrameWithoutPage)->Unit(benchmark::kMicrosecond);

void BM_PanelStreamUnchanged(benchmark::State& state) {
    Tree tree;
    // One box shows a texture, copied to the server once.
    ui::view::ViewServer server;
    ui::view::ViewFiles files;
    files.pageDir = ui::UiAssetPath("view");
    if (!server.Start(0, files)) {
        state.SkipWithError("the view server did not start");
        return;
    }
    ui::view::TextureCopies copies(server);
    engine::Texture2D texture(64, 64, engine::TextureFormat::RGBA32);
    const engine::Texture* image = &texture;
    tree.label->style().Set(ui::Property::BackgroundImage, ui::StyleValue(image));
    tree.panel.Update(0.1);
    ui::view::PanelStream stream([&](const engine::Texture& t, std::string& url) { copies.UrlFor(t, 1.0, url); });
    std::string json;
    stream.Snapshot(tree.panel, json);
    stream.Changes(tree.panel, json);
    {
        bench::AllocationScope heap(state);
        for (auto _ : state) benchmark::DoNotOptimize(stream.Changes(tree.panel, json));
    }
}
BENCHMARK(BM_PanelStreamUnchanged)->Unit(benchmark::kMicrosecond);

void BM_PanelStreamLabelChanging(benchmark::State& state) {
    Tree tree;
    ui::view::PanelStream stream;
    std::string json;
    stream.Snapshot(tree.panel, json);
    int frame = 0;
    double t = 0.0;
    for (auto _ : state) {
        tree.label->SetText(std::to_string(frame++ % 130) + " fps");
        tree.panel.Update(t += 1.0 / 30.0);
        benchmark::DoNotOptimize(stream.Changes(tree.panel, json));
    }
    state.counters["bytes"] = static_cast<double>(json.size());
}
BENCHMARK(BM_PanelStreamLabelChanging)->Unit(benchmark::kMicrosecond);

void BM_PanelStreamImmediateUnchanged(benchmark::State& state) {
    Tree tree;
    ui::view::PanelStream stream;
    std::string json;
    constexpr const char* kStatus = "<color=#aaccff>[filter-probe] 待机 —— 按 F10 开始录制</color>";
    // Each frame draws its own copy of the label.
    std::vector<ui::ImmediateLabel> frame = {{{12.0f, 1052.0f, 1000.0f, 24.0f}, kStatus, 14.0f}};
    stream.Snapshot(tree.panel, json, frame);
    stream.Changes(tree.panel, json, frame);
    {
        bench::AllocationScope heap(state);
        for (auto _ : state) {
            frame[0].text.assign(kStatus);
            benchmark::DoNotOptimize(stream.Changes(tree.panel, json, frame));
        }
    }
}
BENCHMARK(BM_PanelStreamImmediateUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
