#pragma once
// The element tree: VisualElement and its kinds (Label, Button, Toggle, TextField, ScrollView), the
// events an element receives, keyed handler lists and the per-element scheduler.
//
// Ownership: a parent owns its children through shared_ptr; code keeps plain pointers to elements of a
// tree it holds (a document's root keeps them alive). Removing a child detaches it; it lives on only
// while someone else holds it (self() gives a shared_ptr to keep one across its removal).
//
// Handlers are keyed by (owner, slot): registering the same key again replaces the handler, so a
// screen's remove-then-add never doubles one, and Unregister with the key removes it. Handlers may
// register and unregister during a dispatch: a removed one is not called again, an added one joins
// after the dispatch (engine::Event's rules).
//
// Dispatch: an event goes to its target, then to each ancestor up to the tree's root (bubbling), unless
// a handler calls StopPropagation. GeometryChanged, Focus, Blur and the attach events reach only their
// target. After the handlers, the default actions of the elements the event reached run, target first
// (a button's clicked, a toggle's flip, a field's focus, a scroll view's dragging), so a click on a
// button's icon still clicks the button.
//
// Geometry: layout() is the element's rectangle in its parent's coordinates before its own transform.
// Transforms (rotate, scale, translate) turn the element about its centre and do not move siblings.
// worldBound() is the axis-aligned box of the transformed rectangle in panel coordinates.
//
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/engine/event.hpp"
#include "platform/engine/matrix.hpp"
#include "platform/engine/vector.hpp"
#include "platform/ui/painter.hpp"
#include "platform/ui/style.hpp"

namespace ui {
inline namespace model {

class Panel;
class VisualElement;
class StyleSheet;

struct Rect {
    float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;

    constexpr float xMin() const { return x; }
    constexpr float yMin() const { return y; }
    constexpr float xMax() const { return x + width; }
    constexpr float yMax() const { return y + height; }
    constexpr engine::Vector2 position() const { return {x, y}; }
    constexpr engine::Vector2 size() const { return {width, height}; }
    constexpr engine::Vector2 center() const { return {x + width * 0.5f, y + height * 0.5f}; }
    // Half-open: the left and top edges count, the right and bottom ones do not.
    constexpr bool Contains(engine::Vector2 p) const {
        return p.x >= x && p.x < x + width && p.y >= y && p.y < y + height;
    }
    friend constexpr bool operator==(const Rect& a, const Rect& b) {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }
};

enum class EventType : std::uint8_t {
    Click,
    PointerDown,
    PointerMove,
    PointerUp,
    Change,           // a toggle's or text field's value changed by input or SetValue
    GeometryChanged,  // layout() changed
    Focus,
    Blur,
    AttachToPanel,
    DetachFromPanel,
    kCount,
};
inline constexpr std::size_t kEventTypeCount = static_cast<std::size_t>(EventType::kCount);

struct Event {
    static Event For(EventType type, VisualElement* target) {
        Event e;
        e.type = type;
        e.target = target;
        return e;
    }

    EventType type = EventType::Click;
    VisualElement* target = nullptr;
    VisualElement* currentTarget = nullptr;  // the element whose handler runs
    // Pointer events and clicks.
    int pointerId = 0;
    engine::Vector2 position{};       // panel coordinates
    engine::Vector2 localPosition{};  // currentTarget's local coordinates
    // Change: text fields fill the texts (valid during the dispatch only), toggles the bools.
    std::string_view previousText, newText;
    bool previousBool = false, newBool = false;
    // GeometryChanged.
    Rect oldRect{}, newRect{};

    void StopPropagation() { propagationStopped = true; }
    bool propagationStopped = false;
};

// Identity of a handler: who registered it and which of its slots. A null owner is allowed with
// distinct slots.
struct CallbackKey {
    const void* owner = nullptr;
    int slot = 0;
    friend constexpr bool operator==(CallbackKey a, CallbackKey b) { return a.owner == b.owner && a.slot == b.slot; }
};
// A key no other call returns (for handlers that are never removed by key).
CallbackKey UniqueCallbackKey();

// A multicast list keyed by CallbackKey, on engine::Event (safe to change while it runs).
template <class... Args>
class KeyedEvent {
public:
    using Handler = std::function<void(Args...)>;
    // Adds `fn` under `key`, replacing an earlier handler of the same key. An empty fn only removes.
    void Add(CallbackKey key, Handler fn) {
        Remove(key);
        if (!fn) return;
        keys_.push_back({key, event_.Add(std::move(fn))});
    }
    void Remove(CallbackKey key) {
        for (auto it = keys_.begin(); it != keys_.end(); ++it) {
            if (it->first == key) {
                event_.Remove(it->second);
                keys_.erase(it);
                return;
            }
        }
    }
    bool Contains(CallbackKey key) const {
        for (const auto& k : keys_)
            if (k.first == key) return true;
        return false;
    }
    void Clear() {
        event_.Clear();
        keys_.clear();
    }
    std::size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }
    void Invoke(Args... args) { event_.Raise(args...); }

private:
    engine::Event<Args...> event_;
    std::vector<std::pair<CallbackKey, engine::EventToken>> keys_;
};

// Work scheduled on an element: runs `fn` first after `StartingIn` ms (0: at the next update), then
// every `Every` ms when that is above 0 (else once). Times are the panel clock's unscaled milliseconds;
// the delay counts from when the item was scheduled (Panel::Main(): the engine clock's unscaled time of
// the frame; another panel: its last update), or from when its element joined a panel. An item
// scheduled while items run starts with the next update.
// A due item runs once per update however late it is; the next run is due `Every` ms after that update
// (no catch-up). Pause stops it from running until Resume (which counts the delay from the resume).
// An item ends when it ran its last time or its element leaves the panel; it never runs again then.
class ScheduledItem {
public:
    explicit ScheduledItem(std::function<void()> fn) : fn_(std::move(fn)) {}
    void Pause() { paused_ = true; }
    void Resume();
    bool isPaused() const { return paused_; }
    // Scheduled and not yet ended.
    bool isActive() const { return !ended_; }
    long long startingInMs() const { return startMs_; }
    long long everyMs() const { return everyMs_; }

private:
    friend class Schedule;
    friend class Panel;
    friend class VisualElement;
    friend class ElementScheduler;
    std::function<void()> fn_;
    long long startMs_ = 0;
    long long everyMs_ = 0;
    double placedAtMs_ = -1.0;  // panel time it was scheduled at; < 0: not on a panel yet
    double dueMs_ = -1.0;       // panel time the next run is due; < 0: not yet placed
    bool paused_ = false;
    bool resumed_ = false;
    bool ran_ = false;
    bool ended_ = false;
};

// Handle and builder of one scheduled item: `el.schedule().Execute(fn).StartingIn(240).Every(1000)`.
// Copies share the item; a default-constructed handle holds none and ignores every call.
class Schedule {
public:
    Schedule() = default;
    explicit Schedule(std::shared_ptr<ScheduledItem> item) : item_(std::move(item)) {}
    Schedule& StartingIn(long long ms);
    Schedule& Every(long long ms);
    void Pause() {
        if (item_) item_->Pause();
    }
    void Resume() {
        if (item_) item_->Resume();
    }
    bool isActive() const { return item_ && item_->isActive(); }
    bool isPaused() const { return item_ && item_->isPaused(); }
    ScheduledItem* item() const { return item_.get(); }

private:
    std::shared_ptr<ScheduledItem> item_;
};

// Element's access to its scheduler.
class ElementScheduler {
public:
    explicit ElementScheduler(VisualElement& owner) : owner_(owner) {}
    Schedule Execute(std::function<void()> fn);

private:
    VisualElement& owner_;
};

enum class PickingMode : std::uint8_t { Position, Ignore };

// Markup attributes of an element, as texts (JSON numbers and booleans are kept in their JSON text).
struct Attributes {
    std::vector<std::pair<std::string, std::string>> items;
    const std::string* Find(std::string_view name) const;
    // Finite number, or nullopt when absent or not a number.
    std::optional<float> Number(std::string_view name) const;
    std::optional<bool> Bool(std::string_view name) const;
    // A colour in sheet syntax (#RRGGBB, rgba(...), a name), or nullopt.
    std::optional<engine::Color> Color(std::string_view name) const;
};

// Resolved numbers of an element after the last layout (pixels), plus the computed values.
struct ResolvedStyle {
    float width = 0, height = 0;
    float minWidth = 0, minHeight = 0;
    float marginLeft = 0, marginTop = 0, marginRight = 0, marginBottom = 0;
    float paddingLeft = 0, paddingTop = 0, paddingRight = 0, paddingBottom = 0;
    // Offsets; NaN when auto.
    float left = 0, top = 0, right = 0, bottom = 0;
    float translateX = 0, translateY = 0;
};

class VisualElement : public std::enable_shared_from_this<VisualElement> {
public:
    VisualElement();
    explicit VisualElement(std::string name);
    virtual ~VisualElement();
    VisualElement(const VisualElement&) = delete;
    VisualElement& operator=(const VisualElement&) = delete;

    // Type name as markup and sheets write it: "VisualElement", "Label", ...; custom kinds their
    // registered name ("Pelm.UIToolkitUI.CalibRing").
    virtual std::string_view typeName() const { return "VisualElement"; }

    const std::string& name() const { return name_; }
    void SetName(std::string name);

    // Style classes, in the order added; duplicates are not added twice.
    const std::vector<std::string>& classes() const { return classes_; }
    void AddToClassList(std::string_view cls);
    void RemoveFromClassList(std::string_view cls);
    bool ClassListContains(std::string_view cls) const;
    void EnableInClassList(std::string_view cls, bool enable);
    void ToggleInClassList(std::string_view cls);
    void ClearClassList();

    // Tree. Add and Insert detach the child from its old parent first; Insert clamps the index.
    VisualElement* parent() const { return parent_; }
    std::size_t childCount() const { return children_.size(); }
    VisualElement* ElementAt(std::size_t index) const;
    std::span<const std::shared_ptr<VisualElement>> children() const { return children_; }
    // The element children are added to (a scroll view's content container; itself otherwise).
    virtual VisualElement& contentContainer() { return *this; }
    // Returns the child.
    VisualElement& Add(std::shared_ptr<VisualElement> child);
    VisualElement& Insert(std::size_t index, std::shared_ptr<VisualElement> child);
    template <class T, class... A>
    T& AddNew(A&&... args) {
        auto e = std::make_shared<T>(std::forward<A>(args)...);
        T& ref = *e;
        Add(std::move(e));
        return ref;
    }
    // Detaches a direct child of contentContainer(); not a child: nothing.
    void Remove(VisualElement& child);
    void RemoveAt(std::size_t index);
    void Clear();
    void RemoveFromHierarchy();
    // Position among the parent's children; -1 without parent.
    int IndexInParent() const;
    std::shared_ptr<VisualElement> self() { return shared_from_this(); }

    // The first element, depth first from (and including) this one, whose name is `name` (empty: any),
    // that carries `className` (empty: any) and that is a T. Null when none.
    template <class T = VisualElement>
    T* Q(std::string_view name = {}, std::string_view className = {}) const {
        return static_cast<T*>(QueryFirst(name, className, [](const VisualElement& e) {
            if constexpr (std::is_same_v<T, VisualElement>)
                return true;
            else
                return dynamic_cast<const T*>(&e) != nullptr;
        }));
    }
    // The first element carrying a class.
    VisualElement* QClass(std::string_view className) const { return Q<VisualElement>({}, className); }
    // Every matching element, depth first.
    template <class T = VisualElement>
    std::vector<T*> QueryAll(std::string_view name = {}, std::string_view className = {}) const {
        std::vector<T*> out;
        ForEachDepthFirst([&](VisualElement& e) {
            if (Matches(e, name, className))
                if (T* t = dynamic_cast<T*>(&e)) out.push_back(t);
        });
        return out;
    }
    // This element, or its nearest ancestor, that is a T; null when none (a pointer handler's "inside a
    // button" test: e.target->SelfOrAncestor<Button>()).
    template <class T>
    T* SelfOrAncestor() const {
        for (const VisualElement* e = this; e != nullptr; e = e->parent_)
            if (auto* t = dynamic_cast<const T*>(e)) return const_cast<T*>(t);
        return nullptr;
    }
    // Calls fn on this element and every descendant, depth first (not to be changed meanwhile).
    void ForEachDepthFirst(const std::function<void(VisualElement&)>& fn) const;

    // The panel this element is attached to (through its ancestors); null when detached.
    Panel* panel() const { return panel_; }

    // States.
    void SetEnabled(bool enabled);
    bool enabledSelf() const { return enabled_; }
    bool enabledInHierarchy() const;
    PickingMode pickingMode() const { return pickingMode_; }
    void SetPickingMode(PickingMode mode) { pickingMode_ = mode; }
    // Its display is not none (computed style).
    bool displayed() const { return computed_.display != Display::None; }
    // It and every ancestor are displayed.
    bool displayedInHierarchy() const;
    // Displayed in hierarchy and no visibility hidden on the way (hidden keeps its space).
    bool visibleInHierarchy() const;

    // Style. style() is the inline style; computedStyle() what the sheets and inline style give after
    // the last style pass (Panel::Update, or UpdateStyles); resolvedStyle() the pixels of the last
    // layout. Sheets added here apply to this element and its descendants.
    InlineStyle& style() { return inline_; }
    const InlineStyle& style() const { return inline_; }
    const ComputedStyle& computedStyle() const { return computed_; }
    const ResolvedStyle& resolvedStyle() const { return resolved_; }
    void AddStyleSheet(std::shared_ptr<const StyleSheet> sheet);
    const std::vector<std::shared_ptr<const StyleSheet>>& styleSheets() const { return sheets_; }

    // Geometry.
    const Rect& layout() const { return layout_; }
    // The rectangle inside padding and borders, in local coordinates.
    Rect contentRect() const;
    // Local (origin at the layout rect's top-left) to panel coordinates, transforms included.
    engine::Matrix4x4 worldTransform() const;
    Rect worldBound() const;
    engine::Vector2 LocalToWorld(engine::Vector2 p) const;
    engine::Vector2 WorldToLocal(engine::Vector2 p) const;
    // A rectangle in this element's local coordinates as the bounding box in `other`'s local ones.
    Rect ChangeCoordinatesTo(const VisualElement& other, const Rect& r) const;
    // Sets the resolved geometry directly (for tests and code that places an element by hand): the
    // layout leaves it from now on, the resolved width and height follow it, and GeometryChanged is
    // raised at once when it differs from the old rect.
    void SetLayout(const Rect& r);
    bool layoutPinned() const { return layoutPinned_; }

    // Events.
    void RegisterCallback(EventType type, CallbackKey key, std::function<void(Event&)> fn);
    CallbackKey RegisterCallback(EventType type, std::function<void(Event&)> fn);
    void UnregisterCallback(EventType type, CallbackKey key);
    std::size_t CallbackCount(EventType type) const;
    // Runs this element's handlers for the event (currentTarget set to it). Dispatching is the panel's
    // (Panel::Dispatch); this is one step of it.
    void InvokeHandlers(Event& e);

    // Scheduler: items run during the panel's update while the element is attached.
    ElementScheduler schedule() { return ElementScheduler(*this); }

    // Painting. A repaint (the next panel update, or Repaint() at once) clears the recording and calls
    // GenerateVisualContent. Elements without own content have an empty recording.
    void MarkDirtyRepaint();
    bool repaintPending() const { return repaintPending_; }
    void Repaint();
    const Painter& recording() const { return recording_; }
    // Optional content for a plain element; a kind overrides GenerateVisualContent instead.
    std::function<void(VisualElement&, Painter&)> generateVisualContent;

    // Markup attributes the element was made with (empty when built in code).
    const Attributes& attributes() const { return attributes_; }
    void SetAttributes(Attributes a) { attributes_ = std::move(a); }

    // Bumped by every change a picture of the element would show (classes, style, text, value, layout,
    // recording, states). A view compares it to find changed elements.
    std::uint64_t revision() const { return revision_; }

    // Text the element shows (labels, buttons, fields; a password field bullets); empty otherwise.
    virtual std::string_view displayText() const { return {}; }

    // Layout hook: the size of the content for auto sizes, given the available content width (may be
    // infinite). Default: no content of its own.
    virtual engine::Vector2 MeasureContent(float availableWidth, float availableHeight);

    // Internal to the panel and the layout.
    struct Internal;

protected:
    virtual void GenerateVisualContent(Painter& painter);
    // After the handlers of an event whose target is this element.
    virtual void ExecuteDefaultAction(Event& e);
    void Touch() { ++revision_; }
    // Marks the layout of the panel dirty (size-relevant change such as new text).
    void MarkLayoutDirty();
    // Inserts a direct child (not through contentContainer()).
    void Adopt(std::size_t index, std::shared_ptr<VisualElement> child);

private:
    friend class Panel;
    friend class ElementScheduler;
    friend struct Internal;

    VisualElement* QueryFirst(std::string_view name, std::string_view className,
                              bool (*isType)(const VisualElement&)) const;
    static bool Matches(const VisualElement& e, std::string_view name, std::string_view className);
    void AttachTo(Panel* panel);
    void MarkStyleDirty();

    std::string name_;
    std::vector<std::string> classes_;
    VisualElement* parent_ = nullptr;
    std::vector<std::shared_ptr<VisualElement>> children_;
    Panel* panel_ = nullptr;
    bool enabled_ = true;
    PickingMode pickingMode_ = PickingMode::Position;
    InlineStyle inline_;
    ComputedStyle computed_;
    ResolvedStyle resolved_;
    std::vector<std::shared_ptr<const StyleSheet>> sheets_;
    Rect layout_{};
    bool layoutPinned_ = false;
    bool styleDirty_ = true;
    bool repaintPending_ = true;
    Painter recording_;
    Attributes attributes_;
    std::uint64_t revision_ = 1;
    struct Handlers;
    std::unique_ptr<Handlers> handlers_;
    std::vector<std::shared_ptr<ScheduledItem>> items_;
    Rect raisedRect_{};  // the rect the last GeometryChanged reported
    engine::Vector2 measuredCache_{};
    float measuredForWidth_ = -2.0f;
    float measuredForHeight_ = -2.0f;
};

// A text element: Label, and the base of Button.
class TextElement : public VisualElement {
public:
    TextElement() = default;
    explicit TextElement(std::string name, std::string text = {})
        : VisualElement(std::move(name)), text_(std::move(text)) {}
    // Text as given, rich-text tags included.
    const std::string& text() const { return text_; }
    // Reuses the string's storage: no allocation once it has held a text as long.
    void SetText(std::string_view text);
    std::string_view displayText() const override { return text_; }
    // Size of `text` in this element's font through the panel's metrics (the default metrics when
    // detached). A width or height <= 0 or non-finite counts as unbounded; wrapping follows white-space.
    engine::Vector2 MeasureTextSize(std::string_view text, float width, float height) const;
    engine::Vector2 MeasureContent(float availableWidth, float availableHeight) override;

private:
    std::string text_;
};

class Label : public TextElement {
public:
    using TextElement::TextElement;
    std::string_view typeName() const override { return "Label"; }
};

class Button : public TextElement {
public:
    using TextElement::TextElement;
    std::string_view typeName() const override { return "Button"; }
    // Raised by a click on the button (after the click handlers), not while it is disabled.
    KeyedEvent<> clicked;

protected:
    void ExecuteDefaultAction(Event& e) override;
};

class Toggle : public VisualElement {
public:
    Toggle() = default;
    explicit Toggle(std::string name) : VisualElement(std::move(name)) {}
    std::string_view typeName() const override { return "Toggle"; }
    bool value() const { return value_; }
    // Raises Change (previousBool, newBool) when the value differs.
    void SetValue(bool v);
    void SetValueWithoutNotify(bool v);

protected:
    void ExecuteDefaultAction(Event& e) override;

private:
    bool value_ = false;
};

enum class KeyboardType : std::uint8_t { Default, NumberPad, NumbersAndPunctuation, EmailAddress };

class TextField : public VisualElement {
public:
    TextField() = default;
    explicit TextField(std::string name) : VisualElement(std::move(name)) {}
    std::string_view typeName() const override { return "TextField"; }

    const std::string& value() const { return value_; }
    // Raises Change (previousText, newText) when the value differs.
    void SetValue(std::string_view v);
    void SetValueWithoutNotify(std::string_view v);

    bool isPasswordField() const { return password_; }
    void SetPasswordField(bool password);
    // Characters typed beyond it are dropped; -1: no limit. Counted in code points.
    int maxLength() const { return maxLength_; }
    void SetMaxLength(int n) { maxLength_ = n; }
    KeyboardType keyboardType() const { return keyboard_; }
    void SetKeyboardType(KeyboardType k) { keyboard_ = k; }

    bool focused() const;
    // Takes the panel's focus (Blur to the old focus, Focus to this).
    void Focus();
    void Blur();

    // Typed input: appends one code point (UTF-8 of one character), "\b" removes the last code point;
    // each change raises Change. Other control characters are ignored.
    void TypeCharacter(std::string_view utf8Character);

    // The value, or one bullet (U+2022) per code point for a password field.
    std::string_view displayText() const override { return password_ ? masked_ : value_; }
    engine::Vector2 MeasureContent(float availableWidth, float availableHeight) override;

protected:
    void ExecuteDefaultAction(Event& e) override;

private:
    void UpdateMask();
    void Change(std::string_view next, bool notify);
    std::string value_;
    std::string previous_;
    std::string edit_;
    std::string masked_;
    bool password_ = false;
    int maxLength_ = -1;
    KeyboardType keyboard_ = KeyboardType::Default;
};

enum class TouchScrollBehavior : std::uint8_t { Unrestricted, Clamped };

// A viewport with one content container; children added to the scroll view go to the container. The
// container is laid out as a column of auto height; the offset moves it up (and left).
class ScrollView : public VisualElement {
public:
    ScrollView();
    explicit ScrollView(std::string name);
    std::string_view typeName() const override { return "ScrollView"; }
    VisualElement& contentContainer() override { return *content_; }
    VisualElement& contentViewport() { return *this; }

    engine::Vector2 scrollOffset() const { return offset_; }
    // Clamped mode keeps the offset within [0, content - viewport] in both directions.
    void SetScrollOffset(engine::Vector2 offset);
    TouchScrollBehavior touchScrollBehavior() const { return behavior_; }
    void SetTouchScrollBehavior(TouchScrollBehavior b) { behavior_ = b; }
    // The largest offset the content allows (0 when it fits).
    engine::Vector2 maxScrollOffset() const;

protected:
    void ExecuteDefaultAction(Event& e) override;

private:
    friend class Panel;
    void ApplyOffset();
    std::shared_ptr<VisualElement> content_;
    engine::Vector2 offset_{};
    TouchScrollBehavior behavior_ = TouchScrollBehavior::Unrestricted;
    bool dragging_ = false;
    int dragPointer_ = -1;
    engine::Vector2 lastPointer_{};
};

namespace detail {
// Dispatch internals shared by elements and the panel.
void Propagate(Event& e, std::vector<std::shared_ptr<VisualElement>>& path);
// Through the element's panel when attached, else along its detached tree.
void DispatchEvent(Event& e);
}  // namespace detail

}  // namespace model
}  // namespace ui
