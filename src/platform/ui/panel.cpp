/*
 * Runs a tree of visual elements: styles, box layout, geometry events, repaints, scheduled
 * functions, and pointer and text input turned into events. Update takes the time and size, runs
 * the scheduled items, then refreshes styles and layout, raises geometry events and repaints, so
 * changes made by items show in the same update. Dirty flags let the style, layout and repaint
 * passes be skipped, and a restyled element raises the other two. Lookups by position or name
 * refresh styles and layout first, because they need current rectangles and visibility.
 */
#include "platform/ui/panel.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/engine/screen.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/utf8.hpp"
#include "platform/engine/world.hpp"
#include "platform/ui/dump.hpp"

namespace ui {
inline namespace model {

namespace {

// Infinity means unlimited room when measuring; NaN marks an offset left auto, which layout
// detects with isfinite.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// A pointer that moved further than this between down and up is a drag, not a click.
constexpr float kClickSlop = 8.0f;
// Scheduler times compare with this slack, so steps like 0.1 s summed ten times still reach 1000 ms.
constexpr double kDueSlackMs = 1e-3;

void MainUiStep(engine::World& world) { Panel::Main().Update(world.clock().unscaledTimeAsDouble()); }

bool TypeMatches(std::string_view selectorType, std::string_view typeName) {
    if (selectorType.empty() || selectorType == "*") return true;
    if (selectorType == typeName) return true;
    // The short name of a dotted type ("CalibRing" for "Pelm.UIToolkitUI.CalibRing").
    const std::size_t dot = typeName.rfind('.');
    // Only the full name or the last segment matches; "UIToolkitUI.CalibRing" would not match the
    // type above.
    return dot != std::string_view::npos && typeName.substr(dot + 1) == selectorType;
}

bool PartMatches(const SelectorPart& part, const VisualElement& e) {
    if (!TypeMatches(part.type, e.typeName())) return false;
    if (!part.name.empty() && part.name != e.name()) return false;
    for (const std::string& c : part.classes)
        if (!e.ClassListContains(c)) return false;
    return true;
}

// The last part matches the element, the others its ancestors in order (nearest match first).
bool SelectorMatches(const Selector& s, const VisualElement& e) {
    if (s.pseudo || s.parts.empty() || !PartMatches(s.parts.back(), e)) return false;
    const VisualElement* a = e.parent();
    // With three parts, i visits 1 and then 0. Stepping to the parent after each match keeps one
    // ancestor from serving two parts. Taking the nearest match needs no backtracking, as it
    // leaves the most ancestors for the remaining parts.
    for (std::size_t i = s.parts.size() - 1; i-- > 0;) {
        while (a != nullptr && !PartMatches(s.parts[i], *a)) a = a->parent();
        if (a == nullptr) return false;
        a = a->parent();
    }
    return true;
}

}  // namespace

Panel::Panel() : root_(std::make_shared<VisualElement>()), metrics_(DefaultTextMetrics()) {
    // A point that hits no other element then picks null instead of the root.
    root_->SetPickingMode(PickingMode::Ignore);
    root_->AttachTo(this);
    root_->layout_ = {0.0f, 0.0f, size_.x, size_.y};
}

Panel::~Panel() {
    // Elements held elsewhere must not point at a dead panel.
    root_->AttachTo(nullptr);
}

Panel& Panel::Main() {
    // Never destroyed: documents of any World may refer to it until the process ends.
    static Panel* main = [] {
        auto* p = new Panel();
        // With these flags Update takes its size from the screen, and new items are dated by the
        // engine clock.
        p->followsScreen_ = true;
        p->useEngineClock_ = true;
        engine::World::SetUiStep(&MainUiStep);
        return p;
    }();
    return *main;
}

// Resets the one panel in place, because references from Main() and the installed UI step stay in
// use. The size and the update count are kept; the raised flags make the next update run its
// passes again.
void Panel::ResetMainForTests() {
    Panel& p = Main();
    p.root_->Clear();
    p.documentOrder_.clear();
    p.focused_ = nullptr;
    p.pointers_.clear();
    p.items_.clear();
    p.metrics_ = DefaultTextMetrics();
    p.nowMs_ = 0.0;
    p.layoutDirty_ = p.styleDirty_ = p.repaintDirty_ = true;
}

void Panel::SetSize(float width, float height) {
    // NaN and infinity leave the old size, and negative values become 0. An unchanged size returns
    // early, so Update can call this each time without forcing a layout.
    if (!std::isfinite(width) || !std::isfinite(height)) return;
    width = std::max(0.0f, width);
    height = std::max(0.0f, height);
    if (width == size_.x && height == size_.y) return;
    size_ = {width, height};
    layoutDirty_ = true;
}

void Panel::SetMetrics(std::shared_ptr<TextMetrics> metrics) {
    metrics_ = metrics ? std::move(metrics) : DefaultTextMetrics();
    // Widths passed to MeasureContent are at least 0, so -2 matches none of them and text is
    // measured again with the new metrics.
    root_->ForEachDepthFirst([](VisualElement& e) { e.measuredForWidth_ = -2.0f; });
    layoutDirty_ = true;
}

double Panel::SchedulingNowMs() const {
    // Between updates nowMs_ still holds the last update's time, which would date a new item too
    // early; a panel without the engine clock knows no other time.
    return useEngineClock_ ? engine::Time::unscaledTimeAsDouble() * 1000.0 : nowMs_;
}

void Panel::Update(double unscaledSeconds) {
    // A NaN or infinite time keeps the previous clock, and the rest of the update still runs.
    if (std::isfinite(unscaledSeconds)) nowMs_ = unscaledSeconds * 1000.0;
    ++updates_;
    if (followsScreen_)
        SetSize(static_cast<float>(engine::Screen::width()), static_cast<float>(engine::Screen::height()));
    RunItems();
    EnsureFresh();
    // A handler may dirty styles or layout again; this update makes no second pass for that, so it
    // waits for the next refresh.
    RaiseGeometryChanged();
    Repaints();
}

void Panel::Layout() {
    EnsureFresh();
    RaiseGeometryChanged();
}

void Panel::EnsureFresh() {
    // Styles go first because restyling an element raises layoutDirty_. No geometry event is
    // raised here, so a pick can refresh the rectangles without running handlers.
    UpdateStyles();
    DoLayout();
}

// --- Scheduler -------------------------------------------------------------------------------------

void Panel::AddItem(std::shared_ptr<ScheduledItem> item, VisualElement&) {
    if (!item || item->ended_) return;
    // A negative time means not placed yet. An item that already has one keeps it, so adding it
    // again does not restart its delay.
    if (item->placedAtMs_ < 0.0) item->placedAtMs_ = SchedulingNowMs();
    items_.push_back({std::move(item)});
}

void Panel::RunItems() {
    const std::size_t n = items_.size();  // items scheduled while these run start with the next update
    bool anyEnded = false;
    for (std::size_t i = 0; i < n; ++i) {
        // Looked up by index each time, since a function that ran may have added items and moved
        // the vector's storage.
        ScheduledItem* item = items_[i].item.get();
        if (item->ended_) {
            anyEnded = true;
            continue;
        }
        if (item->paused_) continue;
        if (item->resumed_) {
            item->resumed_ = false;
            item->placedAtMs_ = nowMs_;
            // The wait starts over from this update: the interval if the item has run before,
            // otherwise the whole start delay. A 500 ms start paused after 200 ms waits 500 again.
            item->dueMs_ = nowMs_ + static_cast<double>(item->ran_ ? item->everyMs_ : item->startMs_);
        }
        // Below 0 means not worked out yet: placed at 1000 with a start delay of 50, the item is
        // due at 1050.
        if (item->dueMs_ < 0.0) item->dueMs_ = item->placedAtMs_ + static_cast<double>(item->startMs_);
        if (nowMs_ + kDueSlackMs < item->dueMs_) continue;
        // The state is settled before the call, so what the function does to its own item is not
        // overwritten afterwards.
        item->ran_ = true;
        if (item->everyMs_ > 0) {
            // Counts from now rather than from the missed time, so a long frame gives one call and
            // not a burst: due at 100, every 50, run at 230, next due at 280.
            item->dueMs_ = nowMs_ + static_cast<double>(item->everyMs_);
        } else {
            item->ended_ = true;
            anyEnded = true;
        }
        // Held: the function may end its own element's items (and so drop them from the element).
        std::shared_ptr<ScheduledItem> keep = items_[i].item;
        keep->fn_();
    }
    // Erasing waits until the loop is over, so the indices stay valid while functions run. A
    // repeating item ended by a later one may remain until the next update, which skips it.
    if (anyEnded || items_.size() != n)
        items_.erase(std::remove_if(items_.begin(), items_.end(), [](const ItemEntry& e) { return e.item->ended_; }),
                     items_.end());
}

// --- Styles ----------------------------------------------------------------------------------------

void Panel::UpdateStyles() {
    if (!styleDirty_) return;
    styleDirty_ = false;
    sheetScope_.clear();
    StyleTree(*root_, nullptr, false);
}

// sheetScope_ works as a stack: an element's sheets apply to it and its descendants and are
// dropped on the way out. A changed parent forces its children to be recomputed, since inherited
// values may differ. Unchanged elements are still walked, to keep the scope right and reach dirty
// descendants.
void Panel::StyleTree(VisualElement& e, const ComputedStyle* parent, bool parentChanged) {
    const std::size_t scopeSize = sheetScope_.size();
    for (const auto& s : e.sheets_) sheetScope_.push_back(s.get());
    const bool changed = e.styleDirty_ || parentChanged;
    if (changed) {
        ComputeStyle(e, parent);
        e.styleDirty_ = false;
        // The old and new styles are not compared, so a recomputed element is measured, laid out
        // and painted again even if its values came out the same.
        e.measuredForWidth_ = -2.0f;
        e.Touch();
        e.repaintPending_ = true;
        repaintDirty_ = true;
        layoutDirty_ = true;
    }
    for (const auto& c : e.children_) StyleTree(*c, &e.computed_, changed);
    sheetScope_.resize(scopeSize);
}

// Applies sources from weakest to strongest, later writes replacing earlier ones: inherited
// values, matching sheet rules, then inline values, which win whatever the specificity.
void Panel::ComputeStyle(VisualElement& e, const ComputedStyle* parent) {
    ComputedStyle s;
    if (parent != nullptr) s.InheritFrom(*parent);
    matches_.clear();
    for (std::size_t si = 0; si < sheetScope_.size(); ++si) {
        for (const StyleRule& rule : sheetScope_[si]->rules()) {
            // A rule counts once, with its strongest matching selector: if selectors of 10 and 100
            // both match, best is 100. Comparing the number first avoids the costlier ancestor
            // walk.
            int best = -1;
            for (const Selector& sel : rule.selectors)
                if (sel.specificity > best && SelectorMatches(sel, e)) best = sel.specificity;
            if (best >= 0) matches_.push_back({best, static_cast<int>(si), rule.order, &rule});
        }
    }
    // Ascending, because the last rule applied wins. On equal specificity the sheet attached
    // nearer to the element wins, then the later rule.
    std::sort(matches_.begin(), matches_.end(), [](const RuleMatch& a, const RuleMatch& b) {
        if (a.specificity != b.specificity) return a.specificity < b.specificity;
        if (a.sheet != b.sheet) return a.sheet < b.sheet;
        return a.order < b.order;
    });
    for (const RuleMatch& m : matches_)
        for (const Declaration& d : m.rule->declarations) s.Apply(d.property, d.value);
    for (std::size_t i = 0; i < kPropertyCount; ++i) {
        const auto p = static_cast<Property>(i);
        if (e.inline_.IsSet(p)) s.Apply(p, e.inline_.Get(p));
    }
    e.computed_ = s;
}

// --- Layout ----------------------------------------------------------------------------------------
//
// A small box layout: each element's children flow along its flex-direction (column by default),
// one after the other with their margins, inside its padding and borders. Along the flow an auto size
// is the child's content size; across it an auto size stretches to the content box. Percent sizes and
// margins take the parent's content box; min sizes apply last. Absolute children leave the flow and are
// placed by left/top/right/bottom inside the parent's padding box (auto on both sides: where the flow
// would start). Relative children move by their offsets without moving others. Transforms never change
// layout rects. Display none takes no room and gets a zero rect.

void Panel::Resolve(VisualElement& e, float basisW, float basisH) {
    const ComputedStyle& s = e.computed_;
    ResolvedStyle& r = e.resolved_;
    // An unbounded basis counts as 0, so percentages of it do not become infinite.
    const float bw = std::isfinite(basisW) ? basisW : 0.0f;
    const float bh = std::isfinite(basisH) ? basisH : 0.0f;
    // Margins and paddings take percentages of the width, the vertical ones too: in a box 200 wide
    // and 50 high, a top margin of 10% is 20.
    r.marginLeft = s.marginLeft.Resolve(bw);
    r.marginRight = s.marginRight.Resolve(bw);
    r.marginTop = s.marginTop.Resolve(bw);
    r.marginBottom = s.marginBottom.Resolve(bw);
    r.paddingLeft = s.paddingLeft.Resolve(bw);
    r.paddingRight = s.paddingRight.Resolve(bw);
    r.paddingTop = s.paddingTop.Resolve(bw);
    r.paddingBottom = s.paddingBottom.Resolve(bw);
    r.minWidth = s.minWidth.Resolve(bw);
    r.minHeight = s.minHeight.Resolve(bh);
    // NaN stands in for auto, so that an offset of 0 stays distinct from no offset.
    r.left = s.left.Resolve(bw, kNaN);
    r.right = s.right.Resolve(bw, kNaN);
    r.top = s.top.Resolve(bh, kNaN);
    r.bottom = s.bottom.Resolve(bh, kNaN);
}

// Border-box size the element wants from its content, given the width available to it (may be
// infinite). Fixed sizes count as given, percent ones as 0 (their basis is not known here).
engine::Vector2 Panel::Intrinsic(VisualElement& e, float availableWidth) {
    // Paddings are read from resolved_, so Resolve must have run on e before; the loop below does
    // this for each child it measures.
    const ComputedStyle& s = e.computed_;
    const ResolvedStyle& r = e.resolved_;
    const float padX = r.paddingLeft + r.paddingRight + s.borderLeftWidth + s.borderRightWidth;
    const float padY = r.paddingTop + r.paddingBottom + s.borderTopWidth + s.borderBottomWidth;
    const bool fixedW = s.width.unit == Length::Unit::Pixels;
    const bool fixedH = s.height.unit == Length::Unit::Pixels;
    float w = fixedW ? s.width.value : 0.0f;
    float h = fixedH ? s.height.value : 0.0f;
    if (!fixedW || !fixedH) {
        // Content is measured inside padding and borders: 200 available with padX 20 leaves 180.
        const float innerAvail = fixedW ? s.width.value - padX : availableWidth - padX;
        // Own content (text) and the children's flow.
        engine::Vector2 own = e.MeasureContent(std::max(0.0f, innerAvail), kInf);
        float main = 0.0f, cross = 0.0f;
        const bool row = s.flexDirection == FlexDirection::Row;
        for (const auto& cp : e.children_) {
            VisualElement& c = *cp;
            if (c.computed_.display == Display::None || c.computed_.position == Position::Absolute) continue;
            // Percentages count as 0 for this measurement only; LayoutChildren resolves them again
            // with the real box before it places the child.
            Resolve(c, 0.0f, 0.0f);
            // A pinned child counts with the size it already has. In a row the width is unlimited,
            // as in the measurement LayoutChildren makes for rows.
            const engine::Vector2 cs = c.layoutPinned_ ? c.layout_.size() : Intrinsic(c, row ? kInf : innerAvail);
            const float cw = std::max(cs.x, c.resolved_.minWidth) + c.resolved_.marginLeft + c.resolved_.marginRight;
            const float ch = std::max(cs.y, c.resolved_.minHeight) + c.resolved_.marginTop + c.resolved_.marginBottom;
            if (row) {
                main += cw;
                cross = std::max(cross, ch);
            } else {
                main += ch;
                cross = std::max(cross, cw);
            }
        }
        const float childW = row ? main : cross, childH = row ? cross : main;
        // Own content and children share the same space and are not added: text 60 high with
        // children of 20 and 30 in a column gives max(60, 50) = 60, plus padY.
        if (!fixedW) w = std::max(own.x, childW) + padX;
        if (!fixedH) h = std::max(own.y, childH) + padY;
    }
    return {w, h};
}

void Panel::DoLayout() {
    if (!layoutDirty_) return;
    layoutDirty_ = false;
    // No parent places the root, so it gets its rectangle here: the whole panel.
    root_->layout_ = {0.0f, 0.0f, size_.x, size_.y};
    root_->resolved_.width = size_.x;
    root_->resolved_.height = size_.y;
    LayoutChildren(*root_);
}

// The element's own rectangle and paddings must be final on entry. Each displayed child is
// resolved, sized and placed before the recursion into it, and its rectangle is relative to this
// element's top-left corner.
void Panel::LayoutChildren(VisualElement& e) {
    const ComputedStyle& s = e.computed_;
    const ResolvedStyle& r = e.resolved_;
    const float W = e.layout_.width, H = e.layout_.height;
    const float padL = r.paddingLeft + s.borderLeftWidth, padT = r.paddingTop + s.borderTopWidth;
    // With W 200, a padding of 10 and a border of 1 on both sides, cw is 200 - 11 - 10 - 1 = 178
    // and pbW is 198.
    const float cw = std::max(0.0f, W - padL - r.paddingRight - s.borderRightWidth);
    const float ch = std::max(0.0f, H - padT - r.paddingBottom - s.borderBottomWidth);
    const float pbW = std::max(0.0f, W - s.borderLeftWidth - s.borderRightWidth);
    const float pbH = std::max(0.0f, H - s.borderTopWidth - s.borderBottomWidth);
    const bool row = s.flexDirection == FlexDirection::Row;
    auto* scroll = dynamic_cast<ScrollView*>(&e);
    float cursor = row ? padL : padT;

    for (const auto& cp : e.children_) {
        VisualElement& c = *cp;
        const ComputedStyle& cs = c.computed_;
        if (cs.display == Display::None) {
            // The branch ends here: descendants are not visited and keep their old rectangles. A
            // pinned child keeps its own as well.
            if (!c.layoutPinned_) c.layout_ = {};
            c.resolved_.width = c.resolved_.height = 0.0f;
            continue;
        }
        // Absolute children take their percentages from the padding box they are placed in.
        if (cs.position == Position::Absolute)
            Resolve(c, pbW, pbH);
        else
            Resolve(c, cw, ch);
        ResolvedStyle& cr = c.resolved_;
        Rect rect = c.layout_;
        if (scroll != nullptr && cp.get() == &scroll->contentContainer()) {
            // The scrolled content: the viewport's width, its own height (at least the viewport's),
            // moved by the offset.
            rect.width = cw;
            // In a viewport 300 high, content of 500 keeps 500 and content of 100 is stretched to
            // 300. An offset of 120 then puts its top at padT - 120.
            rect.height = std::max(ch, Intrinsic(c, cw).y);
            rect.x = padL - scroll->offset_.x;
            rect.y = padT - scroll->offset_.y;
        } else if (cs.position == Position::Absolute) {
            const bool hasL = std::isfinite(cr.left), hasR = std::isfinite(cr.right);
            const bool hasT = std::isfinite(cr.top), hasB = std::isfinite(cr.bottom);
            // Measuring walks the subtree, so it is done only when a size is auto.
            const engine::Vector2 intrinsic =
                (cs.width.isAuto() || cs.height.isAuto()) ? Intrinsic(c, pbW) : engine::Vector2{};
            // An explicit size wins, then a pair of opposite offsets, then the content: in a
            // padding box 300 wide, left 20 and right 30 without margins give 250.
            rect.width = !cs.width.isAuto() ? cs.width.Resolve(pbW)
                         : (hasL && hasR)   ? pbW - cr.left - cr.right - cr.marginLeft - cr.marginRight
                                            : intrinsic.x;
            rect.height = !cs.height.isAuto() ? cs.height.Resolve(pbH)
                          : (hasT && hasB)    ? pbH - cr.top - cr.bottom - cr.marginTop - cr.marginBottom
                                              : intrinsic.y;
            rect.width = std::max(std::max(0.0f, rect.width), cr.minWidth);
            rect.height = std::max(std::max(0.0f, rect.height), cr.minHeight);
            // Needs the final width, because right alone fixes the far edge: in a padding box 300
            // wide, right 10 and width 80 give 210 plus the left border. When both are set, left
            // decides.
            rect.x = hasL   ? s.borderLeftWidth + cr.left + cr.marginLeft
                     : hasR ? s.borderLeftWidth + pbW - cr.right - cr.marginRight - rect.width
                            : padL + cr.marginLeft;
            rect.y = hasT   ? s.borderTopWidth + cr.top + cr.marginTop
                     : hasB ? s.borderTopWidth + pbH - cr.bottom - cr.marginBottom - rect.height
                            : padT + cr.marginTop;
        } else {
            // Across the flow first (an auto cross size stretches), then along it.
            if (row) {
                rect.height = cs.height.isAuto() ? ch - cr.marginTop - cr.marginBottom : cs.height.Resolve(ch);
                rect.height = std::max(std::max(0.0f, rect.height), cr.minHeight);
                // Nothing shrinks the children of a row to fit, so together they may run past the
                // content box.
                rect.width = cs.width.isAuto() ? Intrinsic(c, kInf).x : cs.width.Resolve(cw);
                rect.width = std::max(std::max(0.0f, rect.width), cr.minWidth);
                cursor += cr.marginLeft;
                rect.x = cursor;
                rect.y = padT + cr.marginTop;
                cursor += rect.width + cr.marginRight;
            } else {
                rect.width = cs.width.isAuto() ? cw - cr.marginLeft - cr.marginRight : cs.width.Resolve(cw);
                rect.width = std::max(std::max(0.0f, rect.width), cr.minWidth);
                // Must follow the width, minimum included, because the content is measured within
                // it.
                rect.height = cs.height.isAuto() ? Intrinsic(c, rect.width).y : cs.height.Resolve(ch);
                rect.height = std::max(std::max(0.0f, rect.height), cr.minHeight);
                // Neighbouring margins add up and do not merge: two children with margins of 5
                // stand 10 apart.
                cursor += cr.marginTop;
                rect.x = padL + cr.marginLeft;
                rect.y = cursor;
                cursor += rect.height + cr.marginBottom;
            }
            // Relative offsets move the box alone.
            if (std::isfinite(cr.left))
                rect.x += cr.left;
            else if (std::isfinite(cr.right))
                rect.x -= cr.right;
            if (std::isfinite(cr.top))
                rect.y += cr.top;
            else if (std::isfinite(cr.bottom))
                rect.y -= cr.bottom;
        }
        // A pinned child keeps its rectangle, and its own children are laid out inside that one.
        if (!c.layoutPinned_) c.layout_ = rect;
        cr.width = c.layout_.width;
        cr.height = c.layout_.height;
        // Percentages refer to the element's own size, which is known only now: -50% of a width of
        // 120 is -60.
        cr.translateX = cs.translateX.Resolve(c.layout_.width);
        cr.translateY = cs.translateY.Resolve(c.layout_.height);
        LayoutChildren(c);
    }
}

// Works in two passes, because handlers may change the tree and would disturb a walk in progress:
// changed elements are collected first, then told. The shared pointers keep them alive until their
// turn.
void Panel::RaiseGeometryChanged() {
    geometryScratch_.clear();
    root_->ForEachDepthFirst([this](VisualElement& e) {
        // Compares with the rectangle last announced, so one that changed and went back between
        // two calls raises nothing.
        if (e.layout_ == e.raisedRect_) return;
        geometryScratch_.emplace_back(e.shared_from_this(), e.raisedRect_);
        e.raisedRect_ = e.layout_;
        e.Touch();
    });
    for (auto& [element, old] : geometryScratch_) {
        if (!element->handlers_) continue;
        Event ev = Event::For(EventType::GeometryChanged, element.get());
        ev.oldRect = old;
        // Read at dispatch time, since an earlier handler may have caused another layout.
        ev.newRect = element->layout_;
        Dispatch(ev);
    }
    geometryScratch_.clear();
}

void Panel::Repaints() {
    if (!repaintDirty_) return;
    // Lowered before the walk, so a repaint request raised while painting is kept for the next
    // update.
    repaintDirty_ = false;
    root_->ForEachDepthFirst([](VisualElement& e) {
        if (e.repaintPending_) e.Repaint();
    });
}

// --- Documents ---------------------------------------------------------------------------------------

void Panel::AddDocumentRoot(std::shared_ptr<VisualElement> root, float sortOrder) {
    if (!root) return;
    // Adding a root again moves it to its new order instead of listing it twice.
    RemoveDocumentRoot(*root);
    VisualElement* raw = root.get();
    // Set inline so that sheet rules cannot override them. Being absolute, documents leave the
    // flow and lie over one another.
    InlineStyle& st = root->style();
    st.Set(Property::Position, Position::Absolute);
    st.Set(Property::Left, Length::Px(0));
    st.Set(Property::Top, Length::Px(0));
    st.Set(Property::Width, Length::Percent(100));
    st.Set(Property::Height, Length::Percent(100));
    // Before the first document that sorts after it.
    std::size_t index = root_->childCount();
    // Finds the first document with a greater order. Equal orders do not count as greater, so with
    // only documents at 0, 5 and 5, a new 3 goes to index 1 and a new 5 goes last.
    for (const auto& [doc, order] : documentOrder_) {
        if (order > sortOrder) {
            const int at = doc->IndexInParent();
            if (at >= 0) index = std::min(index, static_cast<std::size_t>(at));
        }
    }
    documentOrder_.emplace_back(raw, sortOrder);
    root_->Insert(index, std::move(root));
}

void Panel::RemoveDocumentRoot(VisualElement& root) {
    auto it =
        std::find_if(documentOrder_.begin(), documentOrder_.end(), [&](const auto& d) { return d.first == &root; });
    if (it == documentOrder_.end()) return;
    documentOrder_.erase(it);
    root_->Remove(root);
}

// --- Events and input --------------------------------------------------------------------------------

void Panel::Dispatch(Event& e) {
    if (e.target == nullptr) return;
    // Each nesting level has its own path buffer, so an event raised inside a handler does not
    // overwrite the path the outer dispatch is still using.
    if (static_cast<std::size_t>(dispatchDepth_) >= paths_.size()) paths_.emplace_back();
    auto& path = paths_[static_cast<std::size_t>(dispatchDepth_)];
    ++dispatchDepth_;
    detail::Propagate(e, path);
    --dispatchDepth_;
}

void Panel::OnDetached(VisualElement& e) {
    // Clears the raw pointers to e, without a Blur event. The pointer's entry stays, so its later
    // Up is still matched and just gives no click.
    if (focused_ == &e) focused_ = nullptr;
    for (PointerState& p : pointers_)
        if (p.pressed == &e) p.pressed = nullptr;
    documentOrder_.erase(
        std::remove_if(documentOrder_.begin(), documentOrder_.end(), [&](const auto& d) { return d.first == &e; }),
        documentOrder_.end());
}

VisualElement* Panel::PickIn(VisualElement& e, engine::Vector2 p) {
    if (e.computed_.display == Display::None || e.computed_.visibility == Visibility::Hidden) return nullptr;
    const engine::Vector2 local = e.WorldToLocal(p);
    // Left and top edges belong to the box, right and bottom do not: at width 100, x = 99.5 is
    // inside and 100 is not, so boxes that touch never share a point.
    const bool inside = local.x >= 0.0f && local.y >= 0.0f && local.x < e.layout_.width && local.y < e.layout_.height;
    // A scroll view shows its content only inside itself.
    if (!(dynamic_cast<ScrollView*>(&e) != nullptr && !inside)) {
        // Goes from the last child to the first, so a later sibling wins where they overlap.
        // Children are tried even when the point lies outside this element, since they may reach
        // beyond it.
        for (std::size_t i = e.children_.size(); i-- > 0;)
            if (VisualElement* hit = PickIn(*e.children_[i], p)) return hit;
    }
    return inside && e.pickingMode_ == PickingMode::Position ? &e : nullptr;
}

VisualElement* Panel::Pick(engine::Vector2 position) {
    if (!std::isfinite(position.x) || !std::isfinite(position.y)) return nullptr;
    EnsureFresh();
    return PickIn(*root_, position);
}

VisualElement* Panel::EnabledTarget(VisualElement* e) { return e != nullptr && e->enabledInHierarchy() ? e : nullptr; }

// Sends the events straight to the element without a hit test, so another element covering it does
// not matter. Returns true once PointerDown was sent, even if a handler cut the sequence short.
bool Panel::ClickByName(std::string_view name) {
    if (name.empty()) return false;
    EnsureFresh();
    VisualElement* e = root_->Q(name);
    if (e == nullptr || !e->visibleInHierarchy() || !e->enabledInHierarchy()) return false;
    std::shared_ptr<VisualElement> keep = e->shared_from_this();
    const engine::Vector2 at = e->worldBound().center();
    for (EventType t : {EventType::PointerDown, EventType::PointerUp, EventType::Click}) {
        Event ev = Event::For(t, e);
        ev.position = at;
        Dispatch(ev);
        if (e->panel() != this || !e->enabledInHierarchy()) break;  // a handler took it away
    }
    return true;
}

// From Down to Up the pressed element receives the events, even when the pointer has left it.
// Returns the element the event went to, or null when nothing enabled was there.
VisualElement* Panel::PointerAt(engine::Vector2 position, PointerPhase phase, int pointerId) {
    if (!std::isfinite(position.x) || !std::isfinite(position.y)) return nullptr;
    auto state =
        std::find_if(pointers_.begin(), pointers_.end(), [&](const PointerState& s) { return s.id == pointerId; });
    VisualElement* target = nullptr;
    EventType type = EventType::PointerMove;
    switch (phase) {
        case PointerPhase::Down:
            type = EventType::PointerDown;
            target = EnabledTarget(Pick(position));
            // A second Down with the same id overwrites the entry, so a lost Up cannot leave two.
            if (state == pointers_.end()) {
                pointers_.push_back({});
                state = pointers_.end() - 1;
            }
            *state = {pointerId, target, position, 0.0f};
            break;
        case PointerPhase::Move:
            type = EventType::PointerMove;
            if (state != pointers_.end()) {
                // Keeps the greatest distance, not the latest, so a drag of 20 that returns to its
                // start is still no click.
                state->travelled = std::max(state->travelled, engine::Vector2::Distance(position, state->downAt));
                target = state->pressed != nullptr ? state->pressed : Pick(position);
            } else {
                target = Pick(position);
            }
            target = EnabledTarget(target);
            break;
        case PointerPhase::Up:
            type = EventType::PointerUp;
            target =
                EnabledTarget(state != pointers_.end() && state->pressed != nullptr ? state->pressed : Pick(position));
            break;
    }
    // Handlers may remove the target from the tree, so it is held until this function ends.
    std::shared_ptr<VisualElement> keep = target != nullptr ? target->shared_from_this() : nullptr;
    if (target != nullptr) {
        Event ev = Event::For(type, target);
        ev.position = position;
        ev.pointerId = pointerId;
        Dispatch(ev);
    }
    if (phase == PointerPhase::Up && state != pointers_.end()) {
        // Read after the Up was dispatched, so it is null if OnDetached cleared it during the
        // handlers.
        VisualElement* pressed = state->pressed;
        const float travelled = std::max(state->travelled, engine::Vector2::Distance(position, state->downAt));
        // Dropped before the Click goes out, so a handler that sends new pointer input finds no
        // leftover press.
        pointers_.erase(state);
        if (pressed != nullptr && travelled <= kClickSlop && pressed->panel() == this &&
            pressed->enabledInHierarchy()) {
            // Released over the element it went down on (or over one of its children).
            bool over = false;
            // Picks afresh, because the Up handlers may have changed the layout. Walking up from
            // the hit lets a release over a label inside a button count for the button.
            for (VisualElement* h = Pick(position); h != nullptr; h = h->parent())
                if (h == pressed) over = true;
            if (over) {
                std::shared_ptr<VisualElement> hold = pressed->shared_from_this();
                Event click = Event::For(EventType::Click, pressed);
                click.position = position;
                click.pointerId = pointerId;
                Dispatch(click);
            }
        }
    }
    return target;
}

// Both steps use the same position, so the distance is 0 and cannot rule out the click. The result
// is what the Down reached.
VisualElement* Panel::ClickAt(engine::Vector2 position, int pointerId) {
    VisualElement* down = PointerAt(position, PointerPhase::Down, pointerId);
    PointerAt(position, PointerPhase::Up, pointerId);
    return down;
}

bool Panel::Type(std::string_view utf8) {
    // The cast gives null both for no focus and for a focused element that is no text field.
    auto* field = dynamic_cast<TextField*>(focused_);
    if (field == nullptr || !field->enabledInHierarchy() || !field->visibleInHierarchy()) return false;
    std::shared_ptr<VisualElement> keep = field->shared_from_this();
    // Passes one whole character per call: a two-byte "é" gives n = 2 and is never split.
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t n = engine::Utf8SequenceLength(utf8, i);
        if (n == 0) {
            // ASCII goes in; a byte that starts no valid sequence is dropped, so values stay UTF-8.
            if (static_cast<unsigned char>(utf8[i]) < 0x80) field->TypeCharacter(utf8.substr(i, 1));
            ++i;
            continue;
        }
        field->TypeCharacter(utf8.substr(i, n));
        i += n;
        // The remaining text is dropped, and the result is still true.
        if (focused_ != field) break;  // a handler moved the focus away
    }
    return true;
}

bool Panel::TypeInto(std::string_view fieldName, std::string_view utf8) {
    EnsureFresh();
    auto* field = root_->Q<TextField>(fieldName);
    if (field == nullptr || !field->enabledInHierarchy() || !field->visibleInHierarchy()) return false;
    // Type writes to whatever text field holds the focus after this call, so a Focus handler that
    // moves it also redirects the text.
    field->Focus();
    return Type(utf8);
}

void Panel::Swipe(engine::Vector2 from, engine::Vector2 to, int steps, int pointerId) {
    steps = std::max(1, steps);
    PointerAt(from, PointerPhase::Down, pointerId);
    // Counts up to steps inclusive, so the last move lands on the end point: four steps give 25,
    // 50, 75 and 100 percent of the way.
    for (int i = 1; i <= steps; ++i)
        PointerAt(engine::Vector2::Lerp(from, to, static_cast<float>(i) / static_cast<float>(steps)),
                  PointerPhase::Move, pointerId);
    PointerAt(to, PointerPhase::Up, pointerId);
}

void Panel::SetFocus(VisualElement* element) {
    if (element == focused_) return;
    // An element outside this panel is refused and the old focus stays; null clears it.
    if (element != nullptr && element->panel() != this) return;
    VisualElement* old = focused_;
    // Set before the Blur goes out, so its handlers already see the new focus and may change it.
    focused_ = element;
    if (old != nullptr) {
        old->Touch();
        Event blur = Event::For(EventType::Blur, old);
        Dispatch(blur);
    }
    // A Blur handler may have moved the focus on or detached the element; then it gets no Focus
    // event.
    if (element != nullptr && focused_ == element) {
        element->Touch();
        Event focus = Event::For(EventType::Focus, element);
        Dispatch(focus);
    }
}

std::string Panel::Dump() const { return DumpTree(*root_); }

}  // namespace model
}  // namespace ui
