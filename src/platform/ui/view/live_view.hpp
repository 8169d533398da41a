#pragma once
// The live view's main-thread side: turns a panel into the page's messages and feeds the page's input
// back to the panel.
//
// Messages (JSON, one per server-sent event):
//   {"type": "snapshot", "panel": [w, h], "css": "<the sheets' look>", "set": [record, ...]}
//   {"type": "changes",  "panel": [w, h], "set": [record, ...], "remove": [id, ...]}
//   "canvas": the older canvas UI as HTML, drawn under the boxes: in every snapshot, and in a changes
//   message when it differs from the one last sent
//   "immediate": the immediate labels as HTML, drawn above the boxes (empty: none): in every snapshot,
//   and in a changes message when the labels differ from the ones last sent
//   record: {"id", "parent" (0 for the tree's root), "order" (index among the parent's children),
//            "type", "name", "classes", "box" (inline CSS), "svg", "text" (HTML), "textCss"}
// A snapshot holds every element, parents before children; changes hold the elements added or changed
// since the last message (whole records) and the ids of the elements gone. Ids stay the same while an
// element stays in the tree.
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/engine/object.hpp"
#include "platform/ui/immediate_text.hpp"
#include "platform/ui/view/view_export.hpp"
#include "platform/ui/view/view_request.hpp"
#include "platform/ui/view/view_server.hpp"

namespace ui::view {


// The shipped page (<asset folder>/ui/view/) and the panel's metrics font.
ViewFiles ShippedViewFiles(const Panel& panel);

class PanelStream {
public:
    // Writes the URL a texture is shown from into `url` (left empty: not shown).
    using TextureUrlInto = std::function<void(const engine::Texture& texture, std::string& url)>;
    explicit PanelStream(TextureUrlInto textures = {}) : textures_(std::move(textures)) {}

    // Every element and the immediate labels `labels`; what counts as changed starts from here.
    void Snapshot(const Panel& panel, std::string& json, std::span<const ImmediateLabel> labels = {});
    // The changes since the last message; false (json left as it was) when nothing changed.
    bool Changes(const Panel& panel, std::string& json, std::span<const ImmediateLabel> labels = {});

private:
    struct Entry {
        int id = 0;
        std::weak_ptr<const VisualElement> element;  // tells a new element at a reused address apart
        std::uint64_t revision = 0;
        int parent = 0;
        int order = 0;
        float insetLeft = 0.0f, insetTop = 0.0f;  // the parent's borders the box is placed inside
        std::string texture;
        std::uint64_t seen = 0;
    };
    // One walk over the tree: the records of changed (all: every) element, the ids of the gone ones.
    void Pass(const Panel& panel, bool all, std::vector<std::string>& records);
    void Walk(const VisualElement& e, int parent, int order, bool all, std::vector<std::string>& records);
    std::string Message(nlohmann::json head, const std::vector<std::string>& records) const;
    std::string Record(const VisualElement& e, const Entry& entry, TextMetrics& metrics) const;
    // The older canvas UI as HTML (drawn under the panel's boxes), into `out`.
    void CanvasHtml(std::string& out) const;
    // Keeps `labels` as the ones sent and rewrites their HTML; false (nothing touched) when they equal
    // the ones last sent.
    bool TakeImmediate(std::span<const ImmediateLabel> labels);

    TextureUrlInto textures_;
    std::string textureScratch_;
    std::string canvas_;         // the canvas HTML last sent
    std::string canvasScratch_;
    std::vector<ImmediateLabel> immediate_;  // the labels last sent
    std::string immediateHtml_;
    std::unordered_map<const VisualElement*, Entry> entries_;
    std::vector<int> removed_;
    std::uint64_t pass_ = 0;
    int nextId_ = 1;
    float width_ = -1.0f, height_ = -1.0f;
    TextMetrics* metrics_ = nullptr;
};

// The textures the page shows: each gets an id, and its pixels are copied to the server (served at
// /ui/texture/ID) when they changed, at most kCopiesPerSecond times a second per texture. Main thread.
class TextureCopies {
public:
    static constexpr double kCopiesPerSecond = 15.0;

    explicit TextureCopies(ViewServer& server) : server_(server) {}
    // The URL the page loads the texture from at time `now` (seconds), into `url`:
    // "/ui/texture/ID?v=VERSION", the version of the last copy; empty for a texture without readable
    // pixels. Allocates nothing for a texture already seen that did not change.
    void UrlFor(const engine::Texture& texture, double now, std::string& url);

private:
    struct Entry {
        int id = 0;
        std::uint64_t copied = std::numeric_limits<std::uint64_t>::max();
        double copiedAt = -1e9;
    };
    ViewServer& server_;
    std::unordered_map<const engine::Texture*, Entry> entries_;
    int nextId_ = 1;
};

// Connects a panel to a running ViewServer. Main thread.
class LiveView {
public:
    static constexpr double kChangesPerSecond = 30.0;

    LiveView(Panel& panel, ViewServer& server);

    // At the start of a frame (unscaled seconds): first the input the page sent since the last frame goes
    // to the panel as synthetic input (clicks and moves at their panel positions, hit-tested by the
    // panel; text typed into the focused field, and with no field focused a typed letter or digit also
    // pressed and released on engine::Input); then, only while a page is connected, a snapshot when
    // one was asked for, else the changes, at most kChangesPerSecond times a second. The immediate
    // labels sent are those of the frame before (this frame draws its own after this call).
    void BeginFrame(double seconds);

    // Inputs dispatched and messages published so far (for tests and the fixture host).
    std::uint64_t dispatched() const { return dispatched_; }
    std::uint64_t published() const { return published_; }

private:
    void Dispatch(const ViewInput& input);

    Panel& panel_;
    ViewServer& server_;
    TextureCopies textures_;
    PanelStream stream_;
    std::vector<ViewInput> inputs_;
    std::string message_;
    double now_ = 0.0;
    double nextChanges_ = 0.0;  // when changes may go out next
    std::uint64_t dispatched_ = 0;
    std::uint64_t published_ = 0;
};

// Scene component that runs a LiveView first thing in every frame (the lowest execution order). The
// panel and the server must outlive it.
class LiveViewComponent final : public engine::Component {
public:
    LiveViewComponent(Panel& panel, ViewServer& server) : view_(panel, server) {}
    int executionOrder() const override { return std::numeric_limits<int>::min(); }
    void Update() override;
    const LiveView& view() const { return view_; }

private:
    LiveView view_;
};

}  // namespace ui::view
