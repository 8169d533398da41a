// The element tree, its queries, keyed handlers, bubbling and synthetic input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/ui.hpp"
#include "ui_fixture.hpp"

namespace {

using ui::EventType;
using ui::VisualElement;

// root
//   hud (class panel)
//     a (Label, classes battery-cap x)
//     btn (Button "Go")
//       a (Label)          second "a", deeper
//   side
//     btn2 (Button, class battery-cap)
struct QueryTree {
    // Members are initialised in the order they are declared, and each child is built from a
    // parent above it, so the order must not be changed. The references point into the tree that
    // `root` owns.
    std::shared_ptr<VisualElement> root = std::make_shared<VisualElement>("root");
    VisualElement& hud = uitest::Child(*root, "hud");
    ui::Label& a = uitest::Child<ui::Label>(hud, "a");
    ui::Button& btn = uitest::Child<ui::Button>(hud, "btn");
    // Shares its name with the label above. A search from the root has to find the other one
    // first, and a search from `btn` this one.
    ui::Label& innerA = uitest::Child<ui::Label>(btn, "a");
    VisualElement& side = uitest::Child(*root, "side");
    ui::Button& btn2 = uitest::Child<ui::Button>(side, "btn2");
    QueryTree() {
        hud.AddToClassList("panel");
        a.AddToClassList("battery-cap");
        a.AddToClassList("x");
        // The same class is on a label and a button, so a query by class alone and one with a type
        // added give different results.
        btn2.AddToClassList("battery-cap");
    }
};

TEST(UiTree, QueriesByNameTypeAndClass) {
    QueryTree t;
    struct Case {
        const char* what;
        VisualElement* got;
        VisualElement* want;
    };
    // An empty `{}` as the name matches any name. All conditions must hold on one element: the
    // name "a" with type Button finds nothing, though "a" and buttons both exist. By class alone
    // the label comes first; with type Button the search passes over it and reaches `btn2`.
    const Case cases[] = {
        {"first 'a' depth first", t.root->Q("a"), &t.a},
        {"'a' as a button: none", t.root->Q<ui::Button>("a"), nullptr},
        {"'btn' as a button", t.root->Q<ui::Button>("btn"), &t.btn},
        {"'btn' as a label: none", t.root->Q<ui::Label>("btn"), nullptr},
        {"'a' below btn", t.btn.Q("a"), &t.innerA},
        {"first with class battery-cap", t.root->QClass("battery-cap"), &t.a},
        {"battery-cap as a button", t.root->Q<ui::Button>({}, "battery-cap"), &t.btn2},
        {"name and class together", t.root->Q("btn2", "battery-cap"), &t.btn2},
        {"name with the wrong class", t.root->Q("btn", "battery-cap"), nullptr},
        {"the start element itself", t.hud.Q({}, "panel"), &t.hud},
        {"missing name", t.root->Q("nope"), nullptr},
        {"first button of any name", t.root->Q<ui::Button>(), &t.btn},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(t.root->QueryAll<ui::Label>("a").size(), 2u);
    // The "inside a button" test of pointer handlers.
    EXPECT_EQ(t.innerA.SelfOrAncestor<ui::Button>(), &t.btn);
    // The search upwards starts at the element itself, so a button counts as being inside a
    // button. The label next to it has only plain elements above and gives null.
    EXPECT_EQ(t.btn.SelfOrAncestor<ui::Button>(), &t.btn);
    EXPECT_EQ(t.a.SelfOrAncestor<ui::Button>(), nullptr);
}

TEST(UiTree, AddInsertRemoveClear) {
    // The local pointers keep the elements alive after they leave the tree, so their parent can
    // still be read.
    auto root = std::make_shared<VisualElement>("root");
    auto first = std::make_shared<VisualElement>("first");
    auto second = std::make_shared<VisualElement>("second");
    root->Add(first);
    // Inserting at 0 pushes the earlier child back, so `second` ends up in front.
    root->Insert(0, second);
    ASSERT_EQ(root->childCount(), 2u);
    EXPECT_EQ(root->ElementAt(0), second.get());
    EXPECT_EQ(first->parent(), root.get());

    // Adding to another parent moves it.
    auto other = std::make_shared<VisualElement>("other");
    // An element has one parent at a time: adding it here takes it out of `root`, whose count
    // drops without a call to Remove.
    other->Add(first);
    EXPECT_EQ(root->childCount(), 1u);
    EXPECT_EQ(first->parent(), other.get());

    // An element cannot become its own descendant.
    first->Add(other);
    // `other` is already the parent of `first`, so the call would close a loop. It has no effect,
    // and `other` keeps having no parent.
    EXPECT_EQ(other->parent(), nullptr);

    root->Remove(*first);  // not a child of root: nothing
    EXPECT_EQ(first->parent(), other.get());
    second->RemoveFromHierarchy();
    EXPECT_EQ(root->childCount(), 0u);
    EXPECT_EQ(second->parent(), nullptr);
    other->Clear();
    EXPECT_EQ(other->childCount(), 0u);
}

TEST(UiTree, ScrollViewAddsToItsContent) {
    ui::ScrollView scroll("scroll");
    auto item = std::make_shared<ui::Label>("item");
    // Add and Remove on the scroll view are passed on to its content container. The item's parent
    // is that container, yet removing it through the scroll view works, and a query from the
    // scroll view finds it.
    scroll.Add(item);
    EXPECT_EQ(item->parent(), &scroll.contentContainer());
    EXPECT_EQ(scroll.Q("item"), item.get());
    scroll.Remove(*item);
    EXPECT_EQ(item->parent(), nullptr);
}

TEST(UiTree, RemoveThenAddLeavesOneHandler) {
    // Every sequence a screen may run on enable and disable: the handler count and how many calls one
    // click makes.
    struct Case {
        // Steps are run in order on a fresh button, and `handlers` is both the number of handlers
        // left and the number of calls one click must make.
        const char* what;
        std::vector<char> steps;  // 'r' remove, 'a' add
        std::size_t handlers;
    };
    const Case cases[] = {
        {"add", {'a'}, 1},
        {"remove then add", {'r', 'a'}, 1},
        {"enable twice", {'r', 'a', 'r', 'a'}, 1},
        {"add twice without remove", {'a', 'a'}, 1},
        {"enable, disable", {'r', 'a', 'r'}, 0},
        {"remove only", {'r'}, 0},
    };
    for (const Case& c : cases) {
        auto panel = uitest::MakePanel();
        auto& button = uitest::Child<ui::Button>(panel->visualTree(), "btn");
        uitest::Place(button, 0, 0, 50, 50);
        int clicks = 0;
        int viaEvent = 0;
        // Only the address of this variable is used, as the owner part of the key; its value plays
        // no role.
        const int owner = 0;
        const ui::CallbackKey key{&owner, 1};
        for (char s : c.steps) {
            // Removal comes first in several cases, when nothing is registered yet, so removing an
            // unknown key must do nothing.
            if (s == 'r') {
                button.clicked.Remove(key);
                button.UnregisterCallback(EventType::Click, key);
            } else {
                // The button has two separate lists, `clicked` and the callbacks for the Click
                // event, and both follow the rule that a key has at most one handler. Two adds
                // with the same key therefore leave one.
                button.clicked.Add(key, [&] { ++clicks; });
                button.RegisterCallback(EventType::Click, key, [&](ui::Event&) { ++viaEvent; });
            }
        }
        EXPECT_EQ(button.clicked.size(), c.handlers) << c.what;
        EXPECT_EQ(button.CallbackCount(EventType::Click), c.handlers) << c.what;
        // The counts above show what is registered; this click shows that a single click calls
        // each handler once and a removed one not at all.
        ASSERT_TRUE(panel->ClickByName("btn")) << c.what;
        EXPECT_EQ(clicks, static_cast<int>(c.handlers)) << c.what;
        EXPECT_EQ(viaEvent, static_cast<int>(c.handlers)) << c.what;
    }
}

TEST(UiTree, EventsBubbleFromTheTargetToTheRoot) {
    auto panel = uitest::MakePanel();
    VisualElement& doc = uitest::Child(panel->visualTree(), "doc");
    uitest::Place(doc, 0, 0, 500, 500);
    VisualElement& card = uitest::Child(doc, "card");
    uitest::Place(card, 100, 100, 200, 200);
    auto& button = uitest::Child<ui::Button>(card, "btn");
    // Positions are relative to the parent, so the button covers 150 to 190 on the panel in both
    // directions.
    uitest::Place(button, 50, 50, 40, 40);

    std::vector<std::string> order;
    // The list in a range-for needs one element type, so the button's pointer is cast to the base
    // type.
    for (VisualElement* e : {static_cast<VisualElement*>(&doc), &card, static_cast<VisualElement*>(&button)}) {
        // `target` stays the element that was hit while `currentTarget` moves up with the event,
        // so the pairs read btn:btn, card:btn, doc:btn.
        e->RegisterCallback(EventType::PointerDown, [&order](ui::Event& ev) {
            order.push_back(ev.currentTarget->name() + ":" + ev.target->name());
        });
    }
    button.clicked.Add(ui::UniqueCallbackKey(), [&] { order.push_back("clicked"); });
    button.RegisterCallback(EventType::Click, [&](ui::Event&) { order.push_back("click"); });

    // Panel point (170, 170) is inside the button: card at 100, button at 50 within it.
    EXPECT_EQ(panel->ClickAt({170.0f, 170.0f}), &button);
    // The pointer event climbs all the way up before the click is raised. Event callbacks for the
    // click come before the `clicked` list, although that handler was registered first.
    const std::vector<std::string> want = {"btn:btn", "card:btn", "doc:btn", "click", "clicked"};
    EXPECT_EQ(order, want);

    // A handler that stops propagation keeps the event from the ancestors.
    order.clear();
    // This is a second handler on the card, next to the one that records. The card's entry is
    // still written, as the stop only keeps the event from going on to `doc`.
    card.RegisterCallback(EventType::PointerDown, [](ui::Event& ev) { ev.StopPropagation(); });
    // Only the press is sent, with no release, so no click follows to add entries.
    panel->PointerAt({170.0f, 170.0f}, ui::PointerPhase::Down);
    const std::vector<std::string> stopped = {"btn:btn", "card:btn"};
    EXPECT_EQ(order, stopped);
}

TEST(UiTree, ClickOnHiddenOrDisabledReachesNothing) {
    // The button (and a catch-all on its container) must see nothing whichever way it is clicked.
    struct Case {
        const char* what;
        // A plain function pointer is enough, because the lambdas in the table capture nothing and
        // convert to it.
        void (*prepare)(VisualElement& container, ui::Button& button);
    };
    const Case cases[] = {
        {"display none by class", [](VisualElement&, ui::Button& b) { b.AddToClassList("is-hidden"); }},
        {"display none inline",
         [](VisualElement&, ui::Button& b) { b.style().Set(ui::Property::Display, ui::Display::None); }},
        {"container display none", [](VisualElement& c, ui::Button&) { c.AddToClassList("is-hidden"); }},
        {"disabled", [](VisualElement&, ui::Button& b) { b.SetEnabled(false); }},
        {"container disabled", [](VisualElement& c, ui::Button&) { c.SetEnabled(false); }},
    };
    for (const Case& c : cases) {
        auto panel = uitest::MakePanel();
        // The sheet sits on the top element so that the class works on the container as well as on
        // the button.
        panel->visualTree().AddStyleSheet(ui::StyleSheet::Parse(".is-hidden { display: none; }", "test.css"));
        VisualElement& container = uitest::Child(panel->visualTree(), "container");
        uitest::Place(container, 0, 0, 300, 300);
        container.SetPickingMode(ui::PickingMode::Ignore);  // only the button can take the click itself
        auto& button = uitest::Child<ui::Button>(container, "btn");
        uitest::Place(button, 10, 10, 100, 100);
        int reached = 0;
        button.clicked.Add(ui::UniqueCallbackKey(), [&] { ++reached; });
        // The container listens to the same events, since one raised on the button would bubble up
        // to it. A single counter covers both elements and the `clicked` list.
        for (EventType t : {EventType::PointerDown, EventType::PointerUp, EventType::Click}) {
            button.RegisterCallback(t, [&](ui::Event&) { ++reached; });
            container.RegisterCallback(t, [&](ui::Event&) { ++reached; });
        }
        // The state is changed after the handlers are in place and with no explicit Layout, so
        // both ways of clicking have to take it into account themselves.
        c.prepare(container, button);
        EXPECT_FALSE(panel->ClickByName("btn")) << c.what;
        // The first attempt goes by name, this one by position: (50, 50) lies in the button, which
        // covers 10 to 110, so a wrong hit would be counted.
        panel->ClickAt({50.0f, 50.0f});
        EXPECT_EQ(reached, 0) << c.what;
    }
}

TEST(UiTree, PickingSkipsIgnoredAndHiddenAndFollowsTransforms) {
    auto panel = uitest::MakePanel();
    VisualElement& under = uitest::Child(panel->visualTree(), "under");
    uitest::Place(under, 0, 0, 200, 200);
    VisualElement& over = uitest::Child(panel->visualTree(), "over");
    uitest::Place(over, 0, 0, 200, 200);
    EXPECT_EQ(panel->Pick({10, 10}), &over);  // the later sibling is on top
    over.SetPickingMode(ui::PickingMode::Ignore);
    EXPECT_EQ(panel->Pick({10, 10}), &under);
    over.SetPickingMode(ui::PickingMode::Position);
    // Hidden by visibility, the element is passed over like one with picking off, and the sibling
    // below takes the point.
    over.style().Set(ui::Property::Visibility, ui::Visibility::Hidden);
    EXPECT_EQ(panel->Pick({10, 10}), &under);

    // A 100 x 20 bar turned by 90 degrees about its centre (350, 110) covers x 340..360, y 60..160.
    VisualElement& bar = uitest::Child(panel->visualTree(), "bar");
    uitest::Place(bar, 300, 100, 100, 20);
    bar.style().Set(ui::Property::Rotate, 90.0f);
    // The point lies in the turned bar, y 60 to 160, but above the unturned one, y 100 to 120, so
    // picking has to apply the rotation.
    EXPECT_EQ(panel->Pick({350, 65}), &bar);
    // No element covers this point and the result is null, so the top element of the panel does
    // not count as a hit.
    EXPECT_EQ(panel->Pick({305, 110}), nullptr);  // inside the unturned rect only
}

TEST(UiTree, TypingRaisesOneChangePerCharacter) {
    auto panel = uitest::MakePanel();
    auto& field = uitest::Child<ui::TextField>(panel->visualTree(), "ip");
    uitest::Place(field, 0, 0, 200, 30);
    std::vector<std::string> changes;
    std::vector<std::string> previous;
    field.RegisterCallback(EventType::Change, [&](ui::Event& e) {
        // Each entry is built as a string of its own, so the lists do not depend on the event
        // after the handler returns.
        changes.emplace_back(e.newText);
        previous.emplace_back(e.previousText);
    });

    EXPECT_FALSE(panel->Type("x"));  // nothing focused
    // Focuses the field by name before typing, which is why the later calls to Type need no focus
    // step.
    ASSERT_TRUE(panel->TypeInto("ip", "12a"));
    // Every event carries the complete value so far, and its previous text is the value of the
    // event before, beginning with the empty one.
    EXPECT_EQ(changes, (std::vector<std::string>{"1", "12", "12a"}));
    EXPECT_EQ(previous, (std::vector<std::string>{"", "1", "12"}));

    changes.clear();
    field.SetValueWithoutNotify("9");
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(field.value(), "9");
    field.SetValue("9");  // unchanged: no event
    EXPECT_TRUE(changes.empty());

    // Backspace removes a whole code point; a limit drops what goes past it.
    field.SetValueWithoutNotify("a\u00e9");
    // The last letter takes two bytes in UTF-8. Removing just one byte would leave a broken
    // sequence behind the "a".
    panel->Type("\b");
    EXPECT_EQ(field.value(), "a");
    field.SetMaxLength(2);
    // One character is already there and the limit is 2, so "x" fits and "y" and "z" are dropped.
    panel->Type("xyz");
    EXPECT_EQ(field.value(), "ax");
    // Bytes that are not UTF-8 never reach the value.
    field.SetMaxLength(-1);
    field.SetValueWithoutNotify("");
    // The byte c3 opens a two-byte sequence, but "(" cannot continue it. Only the bad byte is
    // dropped, and "(" is kept as a character of its own.
    panel->Type("a\xff\xc3(b");
    EXPECT_EQ(field.value(), "a(b");
}

TEST(UiTree, PasswordFieldShowsBullets) {
    ui::TextField field("password");
    field.SetPasswordField(true);
    field.SetValueWithoutNotify("p\u00e4ss");
    EXPECT_EQ(field.value(), "p\u00e4ss");
    // There is one bullet for each code point: four here, while the value has five bytes.
    EXPECT_EQ(field.displayText(), "\u2022\u2022\u2022\u2022");
    // The tree dump must not contain the value either, as a dump may end up in a log or a test
    // message.
    EXPECT_EQ(ui::DumpTree(field).find("p\u00e4ss"), std::string::npos);
}

TEST(UiTree, ClickFocusesAFieldAndFlipsAToggle) {
    auto panel = uitest::MakePanel();
    auto& field = uitest::Child<ui::TextField>(panel->visualTree(), "name");
    uitest::Place(field, 0, 0, 100, 30);
    auto& toggle = uitest::Child<ui::Toggle>(panel->visualTree(), "fps60");
    uitest::Place(toggle, 0, 100, 30, 30);
    std::vector<std::string> seen;
    field.RegisterCallback(EventType::Focus, [&](ui::Event&) { seen.push_back("focus"); });
    field.RegisterCallback(EventType::Blur, [&](ui::Event&) { seen.push_back("blur"); });
    toggle.RegisterCallback(EventType::Change, [&](ui::Event& e) { seen.push_back(e.newBool ? "on" : "off"); });

    panel->ClickAt({10, 10});
    EXPECT_TRUE(field.focused());
    // The toggle flips through an ordinary click and reports the new state in the Change event,
    // which adds "on" to the list.
    EXPECT_TRUE(panel->ClickByName("fps60"));
    EXPECT_TRUE(toggle.value());
    // Changes the value without an event, so no "off" appears in the list checked below.
    toggle.SetValueWithoutNotify(false);
    panel->SetFocus(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"focus", "on", "blur"}));
}

TEST(UiTree, SwipeScrollsAClampedScrollViewWithoutClicking) {
    auto panel = uitest::MakePanel();
    auto& scroll = uitest::Child<ui::ScrollView>(panel->visualTree(), "form-scroll");
    uitest::Place(scroll, 0, 0, 200, 100);
    scroll.SetTouchScrollBehavior(ui::TouchScrollBehavior::Clamped);
    // Five rows of 60 px: 300 px of content in a 100 px viewport.
    int clicks = 0;
    for (int i = 0; i < 5; ++i) {
        auto& row = uitest::Child<ui::Button>(scroll, "row" + std::to_string(i));
        row.style().Set(ui::Property::Height, ui::Length::Px(60));
        row.clicked.Add(ui::UniqueCallbackKey(), [&] { ++clicks; });
    }
    panel->Layout();
    // The largest offset is the content height minus the viewport height: 300 - 100 = 200.
    EXPECT_EQ(scroll.maxScrollOffset().y, 200.0f);

    // Both swipes and clicks begin with a press on a row, and each row is a button. A drag has to
    // scroll without counting as a click on the row it started on. Moving up from 90 to 40 raises
    // the offset by 50.
    panel->Swipe({100, 90}, {100, 40});  // drag up by 50
    EXPECT_FLOAT_EQ(scroll.scrollOffset().y, 50.0f);
    EXPECT_EQ(clicks, 0);
    // The offset goes from 50 to 130, and the next swipe of 80 would make 210, which is held at
    // 200.
    panel->Swipe({100, 90}, {100, 10});
    panel->Swipe({100, 90}, {100, 10});  // past the end: held at 200
    EXPECT_FLOAT_EQ(scroll.scrollOffset().y, 200.0f);
    // On the way back the offset goes from 200 to 120 and 40, and the third swipe would reach -40,
    // which is held at 0.
    panel->Swipe({100, 10}, {100, 90});
    panel->Swipe({100, 10}, {100, 90});
    panel->Swipe({100, 10}, {100, 90});  // past the start: held at 0
    EXPECT_FLOAT_EQ(scroll.scrollOffset().y, 0.0f);

    // Scrolled by 50, the point (100, 20) is 70 px into the content: row 1.
    scroll.SetScrollOffset({0, 50});
    // Row 1 covers 60 to 120 of the content, so 70 lies within it. The click count of 1 also shows
    // that a plain click still works after the swipes.
    EXPECT_EQ(panel->ClickAt({100, 20}), panel->visualTree().Q("row1"));
    EXPECT_EQ(clicks, 1);
}

TEST(UiTree, AHandlerMayRemoveItsOwnElement) {
    auto panel = uitest::MakePanel();
    auto& catcher = uitest::Child(panel->visualTree(), "catcher");
    uitest::Place(catcher, 0, 0, 100, 100);
    int calls = 0;
    catcher.RegisterCallback(EventType::PointerDown, [&](ui::Event& e) {
        ++calls;
        // The element leaves the tree while its own press is being handled, and the rest of the
        // click is still to come. That rest must not reach it or fail.
        e.currentTarget->RemoveFromHierarchy();
    });
    panel->ClickAt({10, 10});
    EXPECT_EQ(calls, 1);
    // The checks go by name and by point and no longer use `catcher`, since the reference may not
    // be valid once the tree has let the element go.
    EXPECT_EQ(panel->visualTree().Q("catcher"), nullptr);
    EXPECT_EQ(panel->Pick({10, 10}), nullptr);
}

}  // namespace
