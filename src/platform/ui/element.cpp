/*
 * Implements the element tree: ownership and parent links, style classes, event delivery,
 * scheduled work, coordinates, and the text, toggle, text field and scroll behaviour on top.
 * Parents own children by shared pointer, while the link back is raw and is cleared when a child
 * leaves or its parent dies. Changes set dirty flags and notify the panel if there is one. Events
 * run handlers along a path first and default actions second; those actions change values, which
 * may send Change events in turn. Joining or leaving a panel passes through AttachTo, which also
 * hands over or ends scheduled items.
 */
#include "platform/ui/element.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/engine/quaternion.hpp"
#include "platform/engine/utf8.hpp"
#include "platform/ui/panel.hpp"
#include "platform/ui/text_metrics.hpp"

namespace ui {
inline namespace model {

// Lets code outside the class reach the element's default action, and gives the inline style's
// change hook a plain function taking an untyped owner pointer.
struct VisualElement::Internal {
    static void DefaultAction(VisualElement& el, Event& e) { el.ExecuteDefaultAction(e); }
    static void StyleChanged(void* owner) { static_cast<VisualElement*>(owner)->MarkStyleDirty(); }
};

// Walks the propagation path (target first, then ancestors; target only for non-bubbling types), runs
// the handlers, then the default actions of the elements the event reached. `path` holds the elements
// alive meanwhile, since a handler may remove one from its tree.
void detail::Propagate(Event& e, std::vector<std::shared_ptr<VisualElement>>& path) {
    path.clear();
    const bool bubbles = e.type != EventType::GeometryChanged && e.type != EventType::Focus &&
                         e.type != EventType::Blur && e.type != EventType::AttachToPanel &&
                         e.type != EventType::DetachFromPanel;
    // The route is fixed before the first handler runs, so a handler that moves elements does not
    // change who gets this event.
    for (VisualElement* el = e.target; el != nullptr; el = bubbles ? el->parent() : nullptr) {
        std::shared_ptr<VisualElement> held = el->weak_from_this().lock();
        if (!held) break;  // not owned by a tree: nothing above it either
        path.push_back(std::move(held));
    }
    // Counts the elements whose handlers ran, including the one that stopped the event. If the
    // second of three stops it, reached is 2: the first two still perform their default actions
    // and the third gets nothing.
    std::size_t reached = 0;
    for (const auto& el : path) {
        ++reached;
        el->InvokeHandlers(e);
        if (e.propagationStopped) break;
    }
    // A second pass, so default actions see what the handlers did; a button disabled by a handler
    // no longer fires, for example. Target and local position are set again because the first pass
    // left those of a later element.
    for (std::size_t i = 0; i < reached; ++i) {
        VisualElement& el = *path[i];
        e.currentTarget = &el;
        e.localPosition = el.WorldToLocal(e.position);
        VisualElement::Internal::DefaultAction(el, e);
    }
    path.clear();
}

void detail::DispatchEvent(Event& e) {
    if (e.target == nullptr) return;
    // On a panel, delivery is left to the panel; the code below serves detached elements.
    if (Panel* p = e.target->panel()) {
        p->Dispatch(e);
        return;
    }
    // A detached element: its own handlers (and those of the detached tree above it).
    std::vector<std::shared_ptr<VisualElement>> path;
    Propagate(e, path);
    // Propagate hands the path back empty, so it is the expired weak pointer that singles out an
    // element no shared pointer owns, such as one on the stack. Its handlers run, without
    // ancestors or default action.
    if (path.empty() && e.target->weak_from_this().expired()) e.target->InvokeHandlers(e);
}

// The owner address is the same for these keys and the number tells them apart. Relaxed order is
// enough, since nothing but the uniqueness of the number matters.
CallbackKey UniqueCallbackKey() {
    static const char owner = 0;
    static std::atomic<int> next{1};
    return {&owner, next.fetch_add(1, std::memory_order_relaxed)};
}

// --- Scheduler -------------------------------------------------------------------------------------

void ScheduledItem::Resume() {
    // Without this return, an item that was not paused would be flagged as resumed.
    if (!paused_) return;
    paused_ = false;
    resumed_ = true;
}

Schedule& Schedule::StartingIn(long long ms) {
    // An empty handle is accepted and ignored, and a negative delay counts as 0. Every treats its
    // interval the same way.
    if (item_) item_->startMs_ = std::max(0LL, ms);
    return *this;
}

Schedule& Schedule::Every(long long ms) {
    if (item_) item_->everyMs_ = std::max(0LL, ms);
    return *this;
}

Schedule ElementScheduler::Execute(std::function<void()> fn) {
    auto item = std::make_shared<ScheduledItem>(std::move(fn));
    // An item without a function is born ended: it is not given to a panel, and the next Execute
    // drops it from the list. The caller still gets a usable handle.
    if (!item->fn_) item->ended_ = true;
    // Items that ran their course are dropped here, so an element that schedules one-off steps again
    // and again keeps a short list.
    auto& list = owner_.items_;
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& i) { return i->ended_; }), list.end());
    list.push_back(item);
    // On a detached element the item waits in items_ until AttachTo hands it over. The handle
    // shares the item, so StartingIn and Every, chained after this call, still take effect.
    if (owner_.panel_ != nullptr && !item->ended_) owner_.panel_->AddItem(item, owner_);
    return Schedule(item);
}

// --- Attributes -------------------------------------------------------------------------------------

const std::string* Attributes::Find(std::string_view name) const {
    // A linear search in which the first match wins. The pointer refers into items and is good
    // until that list changes.
    for (const auto& [k, v] : items)
        if (k == name) return &v;
    return nullptr;
}

std::optional<float> Attributes::Number(std::string_view name) const {
    const std::string* v = Find(name);
    if (v == nullptr || v->empty()) return std::nullopt;
    float out = 0.0f;
    auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
    // The whole text must be a finite number: "1.5" gives 1.5, while "12px" stops early and gives
    // nothing. from_chars also reads "inf" and "nan", hence the last test.
    if (ec != std::errc() || ptr != v->data() + v->size() || !std::isfinite(out)) return std::nullopt;
    return out;
}

std::optional<bool> Attributes::Bool(std::string_view name) const {
    const std::string* v = Find(name);
    if (v == nullptr) return std::nullopt;
    if (*v == "true") return true;
    if (*v == "false") return false;
    // Other spellings, such as "1" or "True", count as not given, so the caller keeps its default.
    return std::nullopt;
}

std::optional<engine::Color> Attributes::Color(std::string_view name) const {
    const std::string* v = Find(name);
    if (v == nullptr) return std::nullopt;
    return ParseColor(*v);
}

// --- VisualElement -----------------------------------------------------------------------------------

struct VisualElement::Handlers {
    std::array<KeyedEvent<Event&>, kEventTypeCount> byType;
};

// The hook stores this element's address, which stays valid as long as inline_ does, because
// inline_ is a member of the same object.
VisualElement::VisualElement() { inline_.SetChangeHook(&Internal::StyleChanged, this); }

VisualElement::VisualElement(std::string name) : name_(std::move(name)) {
    inline_.SetChangeHook(&Internal::StyleChanged, this);
}

VisualElement::~VisualElement() {
    // A child may outlive its parent when someone else holds a shared pointer to it, and must not
    // keep a link to freed memory.
    for (auto& c : children_) c->parent_ = nullptr;
}

void VisualElement::SetName(std::string name) {
    if (name == name_) return;
    name_ = std::move(name);
    MarkStyleDirty();
}

void VisualElement::AddToClassList(std::string_view cls) {
    // The list holds no empty names and no duplicates, which is why RemoveFromClassList can stop
    // after erasing one entry.
    if (cls.empty() || ClassListContains(cls)) return;
    classes_.emplace_back(cls);
    MarkStyleDirty();
}

void VisualElement::RemoveFromClassList(std::string_view cls) {
    auto it = std::find(classes_.begin(), classes_.end(), cls);
    if (it == classes_.end()) return;
    classes_.erase(it);
    MarkStyleDirty();
}

bool VisualElement::ClassListContains(std::string_view cls) const {
    return std::find(classes_.begin(), classes_.end(), cls) != classes_.end();
}

void VisualElement::EnableInClassList(std::string_view cls, bool enable) {
    if (enable)
        AddToClassList(cls);
    else
        RemoveFromClassList(cls);
}

void VisualElement::ToggleInClassList(std::string_view cls) { EnableInClassList(cls, !ClassListContains(cls)); }

void VisualElement::ClearClassList() {
    if (classes_.empty()) return;
    classes_.clear();
    MarkStyleDirty();
}

VisualElement* VisualElement::ElementAt(std::size_t index) const {
    return index < children_.size() ? children_[index].get() : nullptr;
}

VisualElement& VisualElement::Add(std::shared_ptr<VisualElement> child) {
    VisualElement& target = contentContainer();
    const std::size_t n = target.children_.size();
    // The raw pointer is taken before the move empties child. The child must not be null, because
    // the return value refers to it.
    VisualElement* raw = child.get();
    target.Adopt(n, std::move(child));
    return *raw;
}

VisualElement& VisualElement::Insert(std::size_t index, std::shared_ptr<VisualElement> child) {
    VisualElement* raw = child.get();
    contentContainer().Adopt(index, std::move(child));
    return *raw;
}

// Puts the child directly under this element, bypassing contentContainer(). Null, the element
// itself and its own ancestors are refused silently. A child with a parent is taken out there
// first, so it is not in two lists at once.
void VisualElement::Adopt(std::size_t index, std::shared_ptr<VisualElement> child) {
    if (!child || child.get() == this) return;
    for (VisualElement* a = parent_; a != nullptr; a = a->parent_)
        if (a == child.get()) return;  // would make a cycle
    if (VisualElement* old = child->parent_) {
        auto& sib = old->children_;
        auto it = std::find_if(sib.begin(), sib.end(), [&](const auto& c) { return c.get() == child.get(); });
        if (it != sib.end()) {
            const auto at = static_cast<std::size_t>(it - sib.begin());
            // Taking the child out shifts later siblings down by one. Moving A to index 3 in A, B,
            // C lowers the index to 2, and the result is B, C, A.
            if (old == this && at < index) --index;
            sib.erase(it);
        }
        old->MarkLayoutDirty();
        child->parent_ = nullptr;
        // Moving within one panel keeps the element attached (its scheduled work goes on).
        if (old->panel_ != panel_) child->AttachTo(nullptr);
    }
    // An index past the end appends; without the limit, insert would get an iterator outside the
    // list.
    index = std::min(index, children_.size());
    VisualElement* raw = child.get();
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), std::move(child));
    // The parent is set before AttachTo, so handlers of AttachToPanel already see the element in
    // its new place. For a move within one panel AttachTo returns at once, and the marks below
    // still request new styles and layout.
    raw->parent_ = this;
    raw->AttachTo(panel_);
    raw->MarkStyleDirty();
    MarkLayoutDirty();
    Touch();
}

void VisualElement::Remove(VisualElement& child) {
    VisualElement& c = contentContainer();
    auto& sib = c.children_;
    auto it = std::find_if(sib.begin(), sib.end(), [&](const auto& e) { return e.get() == &child; });
    // An element that is not a direct child of the content container is ignored, even if it sits
    // deeper in the tree.
    if (it == sib.end()) return;
    c.RemoveAt(static_cast<std::size_t>(it - sib.begin()));
}

void VisualElement::RemoveAt(std::size_t index) {
    VisualElement& c = contentContainer();
    if (index >= c.children_.size()) return;
    std::shared_ptr<VisualElement> keep = c.children_[index];  // alive until detached
    c.children_.erase(c.children_.begin() + static_cast<std::ptrdiff_t>(index));
    // The link is cut before AttachTo, so handlers of DetachFromPanel find the element already out
    // of the tree.
    keep->parent_ = nullptr;
    keep->AttachTo(nullptr);
    c.MarkLayoutDirty();
    c.Touch();
}

void VisualElement::Clear() {
    // Removes from the back, which shifts no siblings, and reads the size anew each time, since
    // detach handlers may change the list.
    VisualElement& c = contentContainer();
    while (!c.children_.empty()) c.RemoveAt(c.children_.size() - 1);
}

void VisualElement::RemoveFromHierarchy() {
    if (parent_ == nullptr) return;
    VisualElement* p = parent_;
    auto& sib = p->children_;
    auto it = std::find_if(sib.begin(), sib.end(), [&](const auto& e) { return e.get() == this; });
    if (it != sib.end()) p->RemoveAt(static_cast<std::size_t>(it - sib.begin()));
}

int VisualElement::IndexInParent() const {
    if (parent_ == nullptr) return -1;
    const auto& sib = parent_->children_;
    for (std::size_t i = 0; i < sib.size(); ++i)
        if (sib[i].get() == this) return static_cast<int>(i);
    return -1;
}

bool VisualElement::Matches(const VisualElement& e, std::string_view name, std::string_view className) {
    // An empty name or class places no condition; when both are given, both must hold.
    return (name.empty() || e.name_ == name) && (className.empty() || e.ClassListContains(className));
}

VisualElement* VisualElement::QueryFirst(std::string_view name, std::string_view className,
                                         bool (*isType)(const VisualElement&)) const {
    // The element itself is tested before its children, so a query can return the element it was
    // started on. The order is depth first, with children in list order.
    if (Matches(*this, name, className) && isType(*this)) return const_cast<VisualElement*>(this);
    for (const auto& c : children_)
        if (VisualElement* found = c->QueryFirst(name, className, isType)) return found;
    return nullptr;
}

void VisualElement::ForEachDepthFirst(const std::function<void(VisualElement&)>& fn) const {
    // The callback must not add or remove children of the elements being walked, because the loop
    // below iterates over the live list.
    fn(const_cast<VisualElement&>(*this));
    for (const auto& c : children_) c->ForEachDepthFirst(fn);
}

void VisualElement::AttachTo(Panel* panel) {
    if (panel_ == panel) return;
    Panel* old = panel_;
    // Children switch first, so their attach or detach events come before the parent's, at a time
    // when this element still reports its old panel.
    for (const auto& c : children_) c->AttachTo(panel);
    if (old != nullptr) {
        // The old panel is told while panel_ still points to it. Items are ended as well as
        // dropped, because others may share them.
        old->OnDetached(*this);
        // Scheduled work ends with the element's time on the panel.
        for (auto& item : items_) item->ended_ = true;
        items_.clear();
    }
    panel_ = panel;
    if (panel != nullptr) {
        // Hands over the work scheduled while the element was detached; Execute could not do so
        // without a panel.
        for (auto& item : items_)
            if (!item->ended_) panel->AddItem(item, *this);
        panel->MarkStyleDirty();
        panel->MarkLayoutDirty();
        styleDirty_ = true;
        repaintPending_ = true;
        panel->NoteRepaint();
    }
    // Handlers are called directly: the event concerns this element alone, and the recursion above
    // raises one for each descendant. No default action runs.
    Event e = Event::For(panel != nullptr ? EventType::AttachToPanel : EventType::DetachFromPanel, this);
    InvokeHandlers(e);
}

void VisualElement::MarkStyleDirty() {
    Touch();
    // Marks the whole subtree, since descendant rules and inherited values can make a child's
    // style depend on this element, as in CSS.
    ForEachDepthFirst([](VisualElement& e) { e.styleDirty_ = true; });
    if (panel_ != nullptr) panel_->MarkStyleDirty();
}

void VisualElement::MarkLayoutDirty() {
    measuredForWidth_ = -2.0f;
    if (panel_ != nullptr) panel_->MarkLayoutDirty();
}

void VisualElement::SetEnabled(bool enabled) {
    if (enabled_ == enabled) return;
    enabled_ = enabled;
    Touch();
}

// The flags of descendants are not touched when an ancestor is disabled, so enabling it again
// brings back each one's own setting.
bool VisualElement::enabledInHierarchy() const {
    for (const VisualElement* e = this; e != nullptr; e = e->parent_)
        if (!e->enabled_) return false;
    return true;
}

bool VisualElement::displayedInHierarchy() const {
    for (const VisualElement* e = this; e != nullptr; e = e->parent_)
        if (!e->displayed()) return false;
    return true;
}

// Hidden at one level hides everything below it, even a descendant whose own computed visibility
// says otherwise.
bool VisualElement::visibleInHierarchy() const {
    for (const VisualElement* e = this; e != nullptr; e = e->parent_)
        if (!e->displayed() || e->computed_.visibility == Visibility::Hidden) return false;
    return true;
}

void VisualElement::AddStyleSheet(std::shared_ptr<const StyleSheet> sheet) {
    if (!sheet) return;
    sheets_.push_back(std::move(sheet));
    MarkStyleDirty();
}

// In the element's own coordinates, from its top left corner. With a width of 100, padding 10 and
// border 2 on both sides, the content starts at x 12 and is 76 wide; a negative size becomes 0.
Rect VisualElement::contentRect() const {
    const ResolvedStyle& r = resolved_;
    const float l = r.paddingLeft + computed_.borderLeftWidth, t = r.paddingTop + computed_.borderTopWidth;
    const float w = layout_.width - l - r.paddingRight - computed_.borderRightWidth;
    const float h = layout_.height - t - r.paddingBottom - computed_.borderBottomWidth;
    return {l, t, std::max(0.0f, w), std::max(0.0f, h)};
}

// Maps local points to the root's space by recursing through the parents. Nothing is cached, so
// the cost grows with the depth at each call.
engine::Matrix4x4 VisualElement::worldTransform() const {
    const ComputedStyle& s = computed_;
    const float cx = layout_.width * 0.5f, cy = layout_.height * 0.5f;
    engine::Matrix4x4 local = engine::Matrix4x4::Translate({layout_.x, layout_.y, 0.0f});
    const bool turned = s.rotate != 0.0f || s.scale.x != 1.0f || s.scale.y != 1.0f || resolved_.translateX != 0.0f ||
                        resolved_.translateY != 0.0f;
    // For an untransformed element the offset alone is enough. Otherwise the rightmost factor
    // applies first: in a 100 x 40 element at (10, 20) with scale 2, the corner (0, 0) goes to
    // (-50, -20), (-100, -40), (-50, -20) and finally (-40, 0).
    if (turned) {
        // About the centre: translate, then rotate, then scale (as CSS applies its individual transform
        // properties).
        local = local * engine::Matrix4x4::Translate({cx + resolved_.translateX, cy + resolved_.translateY, 0.0f}) *
                engine::Matrix4x4::TRS({0, 0, 0}, engine::Quaternion::Euler(0.0f, 0.0f, s.rotate),
                                       {s.scale.x, s.scale.y, 1.0f}) *
                engine::Matrix4x4::Translate({-cx, -cy, 0.0f});
    }
    return parent_ != nullptr ? parent_->worldTransform() * local : local;
}

Rect VisualElement::worldBound() const {
    const engine::Matrix4x4 m = worldTransform();
    const engine::Vector3 c[4] = {m.MultiplyPoint3x4({0, 0, 0}), m.MultiplyPoint3x4({layout_.width, 0, 0}),
                                  m.MultiplyPoint3x4({0, layout_.height, 0}),
                                  m.MultiplyPoint3x4({layout_.width, layout_.height, 0})};
    // Takes the upright box around the four corners, which is larger or differently shaped than a
    // turned element: 100 x 40 turned by 90 degrees gives 40 x 100 around the same centre.
    float x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
    for (const auto& p : c) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

engine::Vector2 VisualElement::LocalToWorld(engine::Vector2 p) const {
    const engine::Vector3 w = worldTransform().MultiplyPoint3x4({p.x, p.y, 0.0f});
    return {w.x, w.y};
}

engine::Vector2 VisualElement::WorldToLocal(engine::Vector2 p) const {
    const engine::Vector3 l = worldTransform().inverse().MultiplyPoint3x4({p.x, p.y, 0.0f});
    return {l.x, l.y};
}

Rect VisualElement::ChangeCoordinatesTo(const VisualElement& other, const Rect& r) const {
    // Reads from right to left: from this element to world, then from world into the other's
    // space. With a rotation between the two, the result is again the box around the corners.
    const engine::Matrix4x4 m = other.worldTransform().inverse() * worldTransform();
    const engine::Vector3 c[4] = {m.MultiplyPoint3x4({r.x, r.y, 0}), m.MultiplyPoint3x4({r.xMax(), r.y, 0}),
                                  m.MultiplyPoint3x4({r.x, r.yMax(), 0}), m.MultiplyPoint3x4({r.xMax(), r.yMax(), 0})};
    float x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
    for (const auto& p : c) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

void VisualElement::SetLayout(const Rect& r) {
    layoutPinned_ = true;
    layout_ = r;
    resolved_.width = r.width;
    resolved_.height = r.height;
    Touch();
    // Compares with the rectangle last announced, so setting the same layout again raises nothing.
    if (r == raisedRect_) return;
    Event e = Event::For(EventType::GeometryChanged, this);
    e.oldRect = raisedRect_;
    e.newRect = r;
    // Stored before the dispatch: a handler that sets the same rectangle again then ends at the
    // comparison above instead of recursing.
    raisedRect_ = r;
    detail::DispatchEvent(e);
}

void VisualElement::RegisterCallback(EventType type, CallbackKey key, std::function<void(Event&)> fn) {
    const auto i = static_cast<std::size_t>(type);
    if (i >= kEventTypeCount) return;
    if (!handlers_) handlers_ = std::make_unique<Handlers>();
    handlers_->byType[i].Add(key, std::move(fn));
}

CallbackKey VisualElement::RegisterCallback(EventType type, std::function<void(Event&)> fn) {
    // The returned key is the way to unregister this handler later, as the caller supplied none.
    const CallbackKey key = UniqueCallbackKey();
    RegisterCallback(type, key, std::move(fn));
    return key;
}

void VisualElement::UnregisterCallback(EventType type, CallbackKey key) {
    const auto i = static_cast<std::size_t>(type);
    if (i >= kEventTypeCount || !handlers_) return;
    handlers_->byType[i].Remove(key);
}

std::size_t VisualElement::CallbackCount(EventType type) const {
    const auto i = static_cast<std::size_t>(type);
    if (i >= kEventTypeCount || !handlers_) return 0;
    return handlers_->byType[i].size();
}

void VisualElement::InvokeHandlers(Event& e) {
    if (!handlers_) return;
    auto& list = handlers_->byType[static_cast<std::size_t>(e.type)];
    // Leaving early spares elements without handlers for this type the matrix inverse needed for
    // the local position.
    if (list.empty()) return;
    e.currentTarget = this;
    e.localPosition = WorldToLocal(e.position);
    list.Invoke(e);
}

void VisualElement::MarkDirtyRepaint() {
    Touch();
    // Only requests the drawing; the recording stays as it is until Repaint runs.
    repaintPending_ = true;
    if (panel_ != nullptr) panel_->NoteRepaint();
}

void VisualElement::Repaint() {
    // Cleared before the content is generated, so a repaint requested while drawing remains
    // pending and is not lost.
    repaintPending_ = false;
    recording_.Clear();
    GenerateVisualContent(recording_);
    Touch();
}

void VisualElement::GenerateVisualContent(Painter& painter) {
    // An override of this method replaces the callback unless it calls this version too.
    if (generateVisualContent) generateVisualContent(*this, painter);
}

void VisualElement::ExecuteDefaultAction(Event&) {}

engine::Vector2 VisualElement::MeasureContent(float, float) { return {0.0f, 0.0f}; }

// --- Text -------------------------------------------------------------------------------------------

void TextElement::SetText(std::string_view text) {
    if (text == text_) return;
    text_.assign(text.data(), text.size());
    MarkLayoutDirty();
    MarkDirtyRepaint();
}

engine::Vector2 TextElement::MeasureTextSize(std::string_view text, float width, float height) const {
    (void)height;
    // A detached element has no panel to ask and uses the default metrics, so its size can differ
    // once it is attached.
    TextMetrics& m = panel() != nullptr ? panel()->metrics() : *DefaultTextMetrics();
    // A width that is zero, negative, infinite or NaN means no limit and is passed on as -1.
    // Wrapping needs both a limit and a white-space style of Normal.
    const bool bounded = std::isfinite(width) && width > 0.0f;
    const bool wrap = bounded && computedStyle().whiteSpace == WhiteSpace::Normal;
    return m.Measure(text, computedStyle().fontSize, bounded ? width : -1.0f, wrap);
}

engine::Vector2 TextElement::MeasureContent(float availableWidth, float availableHeight) {
    return MeasureTextSize(text_, availableWidth, availableHeight);
}

void Button::ExecuteDefaultAction(Event& e) {
    // Handlers for Click have run by now, even on a disabled button; it is just `clicked` that a
    // disabled element or ancestor holds back.
    if (e.type == EventType::Click && enabledInHierarchy()) clicked.Invoke();
}

void Toggle::SetValue(bool v) {
    if (v == value_) return;
    const bool old = value_;
    // The value is stored before the event goes out, so a handler that reads the toggle gets the
    // new state, with the old one in the event.
    SetValueWithoutNotify(v);
    Event e = Event::For(EventType::Change, this);
    e.previousBool = old;
    e.newBool = v;
    detail::DispatchEvent(e);
}

void Toggle::SetValueWithoutNotify(bool v) {
    if (v == value_) return;
    value_ = v;
    MarkDirtyRepaint();
}

void Toggle::ExecuteDefaultAction(Event& e) {
    // Goes through SetValue, so a click raises Change just as a call from code does.
    if (e.type == EventType::Click && enabledInHierarchy()) SetValue(!value_);
}

// --- Text field -------------------------------------------------------------------------------------

void TextField::SetValue(std::string_view v) {
    if (v == value_) return;
    // Copied first because v may be a view into previous_ or value_, both of which Change
    // overwrites.
    edit_.assign(v.data(), v.size());
    Change(edit_, true);
}

void TextField::SetValueWithoutNotify(std::string_view v) {
    if (v == value_) return;
    edit_.assign(v.data(), v.size());
    Change(edit_, false);
}

// The common path of typing and setting. The old value is saved before it is overwritten, and the
// mask is renewed before layout and repaint are requested. The length limit is not applied here;
// TypeCharacter checks it before calling.
void TextField::Change(std::string_view next, bool notify) {
    previous_.assign(value_);
    value_.assign(next.data(), next.size());
    UpdateMask();
    MarkLayoutDirty();
    MarkDirtyRepaint();
    if (!notify) return;
    Event e = Event::For(EventType::Change, this);
    e.previousText = previous_;
    e.newText = value_;
    detail::DispatchEvent(e);
}

void TextField::SetPasswordField(bool password) {
    if (password_ == password) return;
    password_ = password;
    UpdateMask();
    MarkLayoutDirty();
    MarkDirtyRepaint();
}

void TextField::UpdateMask() {
    masked_.clear();
    if (!password_) return;
    for (std::size_t i = 0; i < value_.size();) {
        const std::size_t n = engine::Utf8SequenceLength(value_, i);
        // One bullet per code point, not per byte: "é1" has three bytes and shows two bullets. An
        // invalid byte counts as one, which also keeps the loop moving.
        i += n == 0 ? 1 : n;
        masked_ += "\u2022";
    }
}

namespace {
// Steps like UpdateMask, invalid bytes included, so the count equals the number of bullets a
// password field would show.
std::size_t CodePointCount(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++count) {
        const std::size_t n = engine::Utf8SequenceLength(s, i);
        i += n == 0 ? 1 : n;
    }
    return count;
}
}  // namespace

void TextField::TypeCharacter(std::string_view ch) {
    if (ch.empty()) return;
    // Backspace is handled before the filter for control characters below, which would otherwise
    // discard it.
    if (ch == "\b") {
        if (value_.empty()) return;
        // Back over continuation bytes to the start of the last code point.
        std::size_t cut = value_.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(value_[cut]) & 0xC0) == 0x80) --cut;
        // For "aé" (bytes 61 C3 A9) the search steps from A9 back to C3, so cut is 1 and "a"
        // remains.
        edit_.assign(value_, 0, cut);
        Change(edit_, true);
        return;
    }
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and text
    // outside ASCII would be dropped as control characters.
    if (static_cast<unsigned char>(ch[0]) < 0x20 || ch[0] == 0x7F) return;
    // A negative limit means none. With a limit of 4, a fifth character is dropped without an
    // event.
    if (maxLength_ >= 0 && CodePointCount(value_) >= static_cast<std::size_t>(maxLength_)) return;
    // The new text is put together in edit_, so value_ still holds the old one when Change saves
    // it.
    edit_.assign(value_);
    edit_.append(ch.data(), ch.size());
    Change(edit_, true);
}

bool TextField::focused() const { return panel() != nullptr && panel()->focused() == this; }

void TextField::Focus() {
    if (panel() != nullptr) panel()->SetFocus(this);
}

void TextField::Blur() {
    // focused() is true only with a panel, so the pointer needs no second test. A field without
    // focus leaves another element's focus alone.
    if (focused()) panel()->SetFocus(nullptr);
}

engine::Vector2 TextField::MeasureContent(float, float) {
    TextMetrics& m = panel() != nullptr ? panel()->metrics() : *DefaultTextMetrics();
    const std::string_view shown = displayText();
    // Measures the displayed text, which for a password is the bullets, on one line without a
    // width limit.
    engine::Vector2 size = m.Measure(shown, computedStyle().fontSize, -1.0f, false);
    // An empty field still has the height of one line.
    size.y = std::max(size.y, m.LineHeight(computedStyle().fontSize));
    return size;
}

void TextField::ExecuteDefaultAction(Event& e) {
    if (e.type == EventType::PointerDown && enabledInHierarchy()) Focus();
}

// --- Scroll view ------------------------------------------------------------------------------------

ScrollView::ScrollView() : ScrollView(std::string()) {}

ScrollView::ScrollView(std::string name) : VisualElement(std::move(name)) {
    content_ = std::make_shared<VisualElement>();
    content_->AddToClassList("scroll-content");
    // Adopt places the content directly under the scroll view, whereas Add would go through
    // contentContainer().
    Adopt(0, content_);
}

engine::Vector2 ScrollView::maxScrollOffset() const {
    const Rect view = contentRect();
    const Rect& c = content_->layout();
    // Content 500 high in a view of 300 can scroll by 200. Smaller content gives 0, which also
    // keeps the lower bound of clamp from exceeding the upper one.
    return {std::max(0.0f, c.width - view.width), std::max(0.0f, c.height - view.height)};
}

void ScrollView::SetScrollOffset(engine::Vector2 offset) {
    // NaN would pass through the clamp and, unequal even to itself, count as a change every time.
    if (!std::isfinite(offset.x) || !std::isfinite(offset.y)) return;
    if (behavior_ == TouchScrollBehavior::Clamped) {
        const engine::Vector2 max = maxScrollOffset();
        offset.x = std::clamp(offset.x, 0.0f, max.x);
        offset.y = std::clamp(offset.y, 0.0f, max.y);
    }
    // Compared after clamping, so pulling further at an edge causes no new layout.
    if (offset.x == offset_.x && offset.y == offset_.y) return;
    offset_ = offset;
    ApplyOffset();
}

void ScrollView::ApplyOffset() {
    MarkLayoutDirty();
    Touch();
}

void ScrollView::ExecuteDefaultAction(Event& e) {
    switch (e.type) {
        case EventType::PointerDown:
            // A press on a child also arrives here by bubbling. A second finger takes over the
            // drag, and moves of the first are then ignored.
            dragging_ = true;
            dragPointer_ = e.pointerId;
            lastPointer_ = e.position;
            break;
        case EventType::PointerMove:
            if (dragging_ && e.pointerId == dragPointer_) {
                const engine::Vector2 delta = e.position - lastPointer_;
                // Updated even when the offset is clamped, so reversing the drag at an edge moves
                // the content at once. A finger going up by 10 gives delta.y -10 and raises the
                // offset by 10, so the content follows it.
                lastPointer_ = e.position;
                SetScrollOffset(offset_ - delta);
            }
            break;
        case EventType::PointerUp:
            // Lifting a pointer other than the dragging one does not end the drag.
            if (e.pointerId == dragPointer_) {
                dragging_ = false;
                dragPointer_ = -1;
            }
            break;
        default: break;
    }
}

}  // namespace model
}  // namespace ui
