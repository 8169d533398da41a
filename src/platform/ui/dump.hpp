#pragma once
// The text dump of a tree: the golden form tests compare. One line per element, depth first, indented
// two spaces per level:
//   <type> #<name> .<class>.<class> [none|hidden] "<display text>" (x, y, w, h)
// The name part is left out when empty, the classes part when there are none, the state part when the
// element is displayed and visible, the text part when the element shows no text. The rect is layout()
// in the parent's coordinates with up to 2 decimals. A password field's text is its bullets.
#include <string>

namespace ui {
inline namespace model {

class VisualElement;

std::string DumpTree(const VisualElement& root);

}  // namespace model
}  // namespace ui
