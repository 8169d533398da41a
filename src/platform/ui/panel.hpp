#pragma once
// The panel: the root of one element tree with its size, text metrics, focus, pointer state and the
// per-frame UI update. The application has one, Panel::Main(), the size of engine::Screen, which the
// World updates once per frame after LateUpdate (before drawing). Tests make their own Panel and call
// Update with the time they choose.
//
// One update (Update(unscaledSeconds)):
//   1. due scheduler items of attached elements, in the order they were scheduled;
//   2. styles of changed elements, then the box layout when anything that moves boxes changed;
//   3. GeometryChanged to every element whose layout rect changed (target only);
//   4. repaints of elements marked dirty.
// An unchanged tree costs a walk over the items and flags, and allocates nothing.
//
// Documents (UIDocument) add their roots as children of visualTree() ordered by their sort order
// (later children draw above and are hit first).
//
// Synthetic input (tests and the live view): positions are panel pixels. Picking takes the topmost
// element under the point that is displayed in hierarchy, not visibility-hidden, has picking mode
// Position and whose transformed rectangle holds the point. When that element or one of its ancestors
// is disabled, the event is swallowed: nothing receives it. Main thread only.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/element.hpp"
#include "platform/ui/text_metrics.hpp"

namespace ui {
inline namespace model {

enum class PointerPhase : std::uint8_t { Down, Move, Up };

class Panel {
public:
    Panel();
    ~Panel();
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;

    // The application's panel: follows engine::Screen's size at every update, updated by the World's
    // frame step; made at first use (which installs that step).
    static Panel& Main();
    // Main(): removes every document root, the focus and pointer state, and restores the default
    // metrics (for tests).
    static void ResetMainForTests();

    VisualElement& visualTree() { return *root_; }
    const VisualElement& visualTree() const { return *root_; }

    void SetSize(float width, float height);
    engine::Vector2 size() const { return size_; }
    // Main() takes engine::Screen's size at each update.
    bool followsScreen() const { return followsScreen_; }
    void SetFollowsScreen(bool follow) { followsScreen_ = follow; }

    // Null restores the default (DefaultTextMetrics()).
    void SetMetrics(std::shared_ptr<TextMetrics> metrics);
    TextMetrics& metrics() const { return *metrics_; }
    const std::shared_ptr<TextMetrics>& metricsPtr() const { return metrics_; }

    // One UI update at this unscaled time in seconds (see the header comment).
    void Update(double unscaledSeconds);
    // Styles and layout only (what Update's step 2 and 3 do), for tests that read geometry at once.
    void Layout();
    // Unscaled milliseconds of the last update (the scheduler's clock).
    double nowMs() const { return nowMs_; }
    std::uint64_t updateCount() const { return updates_; }

    // Adds a document root in sort order (ties keep insertion order); removes it again.
    void AddDocumentRoot(std::shared_ptr<VisualElement> root, float sortOrder);
    void RemoveDocumentRoot(VisualElement& root);

    // Events: dispatches with bubbling (see element.hpp) and runs the target's default action.
    void Dispatch(Event& e);

    // Picking.
    VisualElement* Pick(engine::Vector2 position);

    // Synthetic input.
    // Finds the element by name in the tree; when it is displayed in hierarchy, visible and enabled in
    // hierarchy, sends it pointer down, pointer up and click at the centre of its world bound. Returns
    // whether it was sent.
    bool ClickByName(std::string_view name);
    // A pointer event at a position: picks the target (a pressed pointer keeps the target it went down
    // on until it goes up); Up over the element it went down on also sends Click to that element.
    // Returns the element the event went to, or null.
    VisualElement* PointerAt(engine::Vector2 position, PointerPhase phase, int pointerId = 0);
    // Down and up at the position.
    VisualElement* ClickAt(engine::Vector2 position, int pointerId = 0);
    // Types UTF-8 text into the focused text field, one code point at a time ("\b" deletes one; bytes
    // that are not UTF-8 are dropped). Returns false when no field has the focus.
    bool Type(std::string_view utf8);
    // Focuses the named text field (if enabled and displayed) and types into it.
    bool TypeInto(std::string_view fieldName, std::string_view utf8);
    // Pointer down at `from`, `steps` moves along the line, up at `to`. Scroll views under the start
    // scroll with it; no click is sent when the pointer moved more than a few pixels.
    void Swipe(engine::Vector2 from, engine::Vector2 to, int steps = 8, int pointerId = 1);

    VisualElement* focused() const { return focused_; }
    void SetFocus(VisualElement* element);

    // The text dump of the whole tree (see dump.hpp).
    std::string Dump() const;

    // Called by elements (internal).
    void OnDetached(VisualElement& e);
    void MarkLayoutDirty() { layoutDirty_ = true; }
    void MarkStyleDirty() { styleDirty_ = true; }
    void NoteRepaint() { repaintDirty_ = true; }
    void AddItem(std::shared_ptr<ScheduledItem> item, VisualElement& owner);

private:
    struct ItemEntry {
        std::shared_ptr<ScheduledItem> item;
    };
    void RunItems();
    void UpdateStyles();
    void DoLayout();
    void RaiseGeometryChanged();
    void Repaints();
    VisualElement* PickIn(VisualElement& e, engine::Vector2 p);
    VisualElement* EnabledTarget(VisualElement* e);

    std::shared_ptr<VisualElement> root_;
    std::vector<std::pair<VisualElement*, float>> documentOrder_;
    engine::Vector2 size_{1080.0f, 1920.0f};
    bool followsScreen_ = false;
    std::shared_ptr<TextMetrics> metrics_;
    double nowMs_ = 0.0;
    std::uint64_t updates_ = 0;
    std::vector<ItemEntry> items_;
    // Dispatch paths, one per nesting depth (a handler may dispatch again); a deque keeps the outer
    // paths where they are while a nested dispatch adds one.
    std::deque<std::vector<std::shared_ptr<VisualElement>>> paths_;
    int dispatchDepth_ = 0;
    std::vector<std::pair<std::shared_ptr<VisualElement>, Rect>> geometryScratch_;
    // Style pass scratch.
    struct RuleMatch {
        int specificity;
        int sheet;
        int order;
        const StyleRule* rule;
    };
    std::vector<const StyleSheet*> sheetScope_;
    std::vector<RuleMatch> matches_;
    bool useEngineClock_ = false;
    double SchedulingNowMs() const;
    void EnsureFresh();
    void StyleTree(VisualElement& e, const ComputedStyle* parent, bool parentChanged);
    void ComputeStyle(VisualElement& e, const ComputedStyle* parent);
    void LayoutChildren(VisualElement& e);
    engine::Vector2 Intrinsic(VisualElement& e, float availableWidth);
    void Resolve(VisualElement& e, float basisWidth, float basisHeight);
    bool layoutDirty_ = true;
    bool styleDirty_ = true;
    bool repaintDirty_ = true;
    bool itemsDirty_ = false;
    VisualElement* focused_ = nullptr;
    struct PointerState {
        int id = -1;
        VisualElement* pressed = nullptr;
        engine::Vector2 downAt{};
        float travelled = 0.0f;
    };
    std::vector<PointerState> pointers_;
};

}  // namespace model
}  // namespace ui
