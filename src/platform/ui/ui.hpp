#pragma once
// The retained-mode UI model, headless: screens are element trees that code queries, styles and
// drives; pictures and a live view only read the tree.
//
//   element.hpp     VisualElement (name, classes, children, Q<T>(name, class), states, inline style,
//                   computed and resolved style, layout() and worldBound(), handlers keyed by
//                   CallbackKey, schedule().Execute(fn).StartingIn(ms).Every(ms), the painter
//                   recording) and the kinds Label, Button (clicked), Toggle, TextField (value,
//                   SetValueWithoutNotify, password, focus), ScrollView (clamped touch scrolling).
//   style.hpp       Length, Property, StyleValue, ComputedStyle, InlineStyle (Set / Reset per
//                   property), StyleSheet (a small CSS subset).
//   painter.hpp     Painter: MoveTo, LineTo, Arc, ClosePath, Fill, Stroke, recorded as PaintCommands.
//   panel.hpp       Panel: the tree root, size, metrics, the per-frame Update (scheduler, styles,
//                   layout, geometry-changed, repaints), dispatch with bubbling, picking and the
//                   synthetic input ClickByName, PointerAt, ClickAt, Type, TypeInto, Swipe.
//                   Panel::Main() is the application's, the size of engine::Screen, updated by the
//                   World after LateUpdate.
//   document.hpp    Markup documents (JSON), the type-name registry of element kinds (custom kinds
//                   register a factory), and the UIDocument scene component with a sort order.
//   text_metrics.hpp  TextMetrics: fixed advances for tests, FreeType on Noto Sans CJK SC.
//   ui_resources.hpp  Text assets and sprites under the asset folder's resources/.
//   dump.hpp        The text dump of a tree, the golden form of tests.
//
// The names live in the inline namespace ui::model, so that they do not clash with the older canvas
// UI's ui::Button and ui::Rect when both are linked into one program. Code writes ui::Button; a file
// that includes both writes ui::model::Button. Declare these types by including their header (a
// forward declaration must sit inside `namespace ui { inline namespace model {`).
#include "platform/ui/document.hpp"
#include "platform/ui/dump.hpp"
#include "platform/ui/element.hpp"
#include "platform/ui/painter.hpp"
#include "platform/ui/panel.hpp"
#include "platform/ui/style.hpp"
#include "platform/ui/text_metrics.hpp"
#include "platform/ui/ui_resources.hpp"
