#pragma once
// Documents: element trees described in markup files, the registry that makes elements by type name,
// and the scene component that puts a document on the panel.
//
// Markup is JSON of this form (files under <asset folder>/ui/):
//   { "styles": ["hud.css"],                       // sheets, relative to the document's folder
//     "children": [ element, ... ] }                // the document root's children
//   element: { "type": "Label",                    // registered type name; default "VisualElement"
//              "name": "calibCount", "classes": ["a", "b"] or "a b", "text": "...",
//              "attributes": { "thickness": 6, ... },  // for the element's kind
//              "children": [ ... ] }
// Built-in types: VisualElement, Label, Button, Toggle (attribute "value"), TextField (attributes
// "password", "max-length", "keyboard": "number-pad" | "numbers-and-punctuation" | "email"), ScrollView
// (attribute "touch-scroll": "clamped" | "unrestricted"). Attributes "enabled" (bool) and
// "picking-mode" ("ignore") apply to every type.
//
// Errors: a file that is not JSON logs "[ui] cannot parse <file> line <n>: <reason>", one whose
// structure is wrong (a member of the wrong kind, nesting deeper than 64) "[ui] cannot parse <file>:
// <reason>"; either gives an empty document (a root without children). A file that cannot be read
// logs "[ui] cannot read <path>" and gives an empty document too. An unknown type logs "[ui] unknown element type
// '<type>' in <file>; skipped" and an unknown member of an element "[ui] unknown markup property '<name>' in <file>;
// skipped", each once per process, file and name; the element (with its children), or the member, is left out.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/object.hpp"
#include "platform/ui/element.hpp"

namespace ui {
inline namespace model {

class Panel;

using ElementFactory = std::function<std::shared_ptr<VisualElement>(const Attributes& attributes)>;
// Registers (or replaces) the factory of a type name. The built-in types are always registered.
void RegisterElementType(std::string typeName, ElementFactory factory);
bool IsElementTypeRegistered(std::string_view typeName);
// A new element of the type with the attributes, or null when the type is unknown.
std::shared_ptr<VisualElement> CreateElement(std::string_view typeName, const Attributes& attributes);

// Builds a document's tree from markup text. `fileName` names it in logs; `folder` is where its sheet
// paths start (empty: sheets are not loaded). The root is a plain VisualElement named after the file
// stem with the sheets attached and the class "document-root".
std::shared_ptr<VisualElement> ParseDocument(std::string_view text, std::string_view fileName,
                                             const std::string& folder);
// Reads and builds a document file (an absolute path, or one relative to <asset folder>/ui/).
std::shared_ptr<VisualElement> LoadDocument(const std::string& path);
// <asset folder>/ui/<relative>.
std::string UiAssetPath(std::string_view relative);

// Scene component: builds the document of `sourceAsset` when enabled (each enable builds a fresh tree,
// so handlers of an earlier tree go with it) and adds its root to the panel in `sortingOrder`; removes
// it when disabled. The root fills the panel (absolute, 0 offsets, 100 % size).
class UIDocument : public engine::Component {
public:
    std::string sourceAsset;  // relative to <asset folder>/ui/, or absolute
    float sortingOrder = 0.0f;
    Panel* panel = nullptr;  // null: Panel::Main()

    // The document root; built on first use when the component has not been enabled yet. Null only
    // without a sourceAsset.
    VisualElement* rootVisualElement();
    Panel& targetPanel() const;

    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;

private:
    void Build();
    std::shared_ptr<VisualElement> root_;
    bool attached_ = false;
};

}  // namespace model
}  // namespace ui
