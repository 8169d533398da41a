/*
 * Turns JSON markup into a tree of elements and ties such a tree to the lifetime of a scene
 * component. Loading reads the file and passes its text to the parser, where a builder walks the
 * JSON and asks a process-wide registry of factories for elements by type name. Children are
 * collected under a staging element and moved to the real root once the whole document has passed,
 * so a structural error leaves the root empty. Callers get a root even on errors, which are
 * logged. The component builds its tree on first need and drops it when disabled.
 */
#include "platform/ui/document.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/ui/panel.hpp"
#include "platform/ui/style.hpp"

namespace ui {
inline namespace model {

namespace {

using nlohmann::json;

// 4 MiB (4,194,304 bytes). LoadDocument checks this before it allocates the text buffer; text
// given straight to ParseDocument is not measured.
constexpr std::size_t kMaxDocumentBytes = std::size_t{4} << 20;
// Bounds the recursion between Builder::Children and Builder::Element. The document's own list is
// depth 1, so an element at depth 64 fails as soon as it has a 'children' list, even an empty one.
constexpr int kMaxDepth = 64;

template <class T>
std::shared_ptr<VisualElement> MakeKind(const Attributes&) {
    return std::make_shared<T>();
}

// A function-local static is built on first call, so registration also works from another file's
// static initializers. The transparent std::less<> allows lookup by string_view without making a
// temporary string.
std::map<std::string, ElementFactory, std::less<>>& Registry() {
    static std::map<std::string, ElementFactory, std::less<>> registry = [] {
        std::map<std::string, ElementFactory, std::less<>> r;
        r["VisualElement"] = &MakeKind<VisualElement>;
        r["Label"] = &MakeKind<Label>;
        r["Button"] = &MakeKind<Button>;
        r["Toggle"] = [](const Attributes& a) -> std::shared_ptr<VisualElement> {
            auto t = std::make_shared<Toggle>();
            if (auto v = a.Bool("value")) t->SetValueWithoutNotify(*v);
            return t;
        };
        r["TextField"] = [](const Attributes& a) -> std::shared_ptr<VisualElement> {
            auto f = std::make_shared<TextField>();
            if (auto v = a.Bool("password")) f->SetPasswordField(*v);
            // The range is checked before the cast because converting a float that does not fit an
            // int is undefined. "12.7" becomes 12; a negative or too large number leaves the
            // field's own default.
            if (auto n = a.Number("max-length"); n && *n >= 0.0f && *n <= 1e6f) f->SetMaxLength(static_cast<int>(*n));
            if (const std::string* k = a.Find("keyboard")) {
                if (*k == "number-pad")
                    f->SetKeyboardType(KeyboardType::NumberPad);
                else if (*k == "numbers-and-punctuation")
                    f->SetKeyboardType(KeyboardType::NumbersAndPunctuation);
                else if (*k == "email")
                    f->SetKeyboardType(KeyboardType::EmailAddress);
            }
            return f;
        };
        r["ScrollView"] = [](const Attributes& a) -> std::shared_ptr<VisualElement> {
            auto s = std::make_shared<ScrollView>();
            if (const std::string* b = a.Find("touch-scroll"); b != nullptr && *b == "clamped")
                s->SetTouchScrollBehavior(TouchScrollBehavior::Clamped);
            return s;
        };
        return r;
    }();
    return registry;
}

// Cuts at the last dot, so "ui/main.hud.json" gives "main.hud". A dot in first place does not
// count as an extension: ".hud" stays ".hud".
std::string FileStem(std::string_view fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    const std::size_t dot = base.find_last_of('.');
    if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
    return std::string(base);
}

// Accepts a path whose parts between slashes are neither empty nor "." nor "..", and which has no
// backslash. "css/hud.css" passes; "../hud.css", "/hud.css" and "css//hud.css" do not.
bool SafeRelative(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    // The <= lets a trailing slash be noticed: for "css/" start reaches 4, the size, and the empty
    // last part is refused.
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return path.find('\\') == std::string_view::npos;
}

// A failure sets error_ once and then travels up through the recursion as false, so the innermost
// reason is the one reported. file_ is a view: the file name must outlive the builder.
class Builder {
public:
    Builder(std::string_view file) : file_(file) {}

    // False (with error_ set) when the markup's structure is wrong.
    bool Children(const json& list, VisualElement& parent, int depth) {
        if (!list.is_array()) return Fail("'children' is not a list");
        if (depth > kMaxDepth) return Fail("elements nested deeper than " + std::to_string(kMaxDepth));
        for (const json& item : list) {
            if (!item.is_object()) return Fail("an element is not an object");
            if (!Element(item, parent, depth)) return false;
        }
        return true;
    }

    std::string error_;

private:
    bool Fail(std::string reason) {
        error_ = std::move(reason);
        return false;
    }

    // The file is part of the key, so the same unknown name in a second file is reported again.
    // The callers' "t:" and "m:" prefixes keep a type and a member of equal name apart.
    void LogOnce(const std::string& key, const std::string& message) {
        if (detail::FirstReport("markup:" + std::string(file_) + ":" + key)) engine::Log::Warning(message);
    }

    bool Element(const json& item, VisualElement& parent, int depth) {
        std::string type = "VisualElement";
        if (auto it = item.find("type"); it != item.end()) {
            if (!it->is_string()) return Fail("'type' is not a text");
            type = it->get<std::string>();
        }
        // Attributes are gathered before the element exists because the factory takes them as
        // input. Numbers and booleans are stored as their JSON text (6 as "6", true as "true"),
        // which Attributes::Number and Attributes::Bool read back.
        Attributes attributes;
        if (auto it = item.find("attributes"); it != item.end()) {
            if (!it->is_object()) return Fail("'attributes' of " + type + " is not an object");
            for (const auto& [key, value] : it->items()) {
                if (value.is_string())
                    attributes.items.emplace_back(key, value.get<std::string>());
                else if (value.is_number() || value.is_boolean())
                    attributes.items.emplace_back(key, value.dump());
                else
                    return Fail("attribute '" + key + "' of " + type + " is not a text, number or boolean");
            }
        }
        // Returning true lets the siblings go on. The children of an unknown type are not visited,
        // so a mistake inside them does not fail the document.
        if (!IsElementTypeRegistered(type)) {
            LogOnce("t:" + type, "[ui] unknown element type '" + type + "' in " + std::string(file_) + "; skipped");
            return true;
        }
        std::shared_ptr<VisualElement> e = CreateElement(type, attributes);
        // A registered factory may decline by returning null; the element and its children are
        // then left out without a log entry.
        if (!e) return true;
        for (const auto& [key, value] : item.items()) {
            if (key == "type" || key == "attributes" || key == "children") continue;
            if (key == "name") {
                if (!value.is_string()) return Fail("'name' is not a text");
                e->SetName(value.get<std::string>());
            } else if (key == "classes") {
                if (value.is_string()) {
                    std::istringstream words(value.get<std::string>());
                    std::string c;
                    while (words >> c) e->AddToClassList(c);
                } else if (value.is_array()) {
                    for (const json& c : value) {
                        if (!c.is_string()) return Fail("a class is not a text");
                        e->AddToClassList(c.get<std::string>());
                    }
                } else {
                    return Fail("'classes' is neither a text nor a list");
                }
            } else if (key == "text") {
                if (!value.is_string()) return Fail("'text' is not a text");
                const std::string text = value.get<std::string>();
                // An element that is neither kind ignores its text. The field is filled without a
                // Change event, as this is its starting value.
                if (auto* t = dynamic_cast<TextElement*>(e.get()))
                    t->SetText(text);
                else if (auto* f = dynamic_cast<TextField*>(e.get()))
                    f->SetValueWithoutNotify(text);
            } else {
                LogOnce("m:" + key,
                        "[ui] unknown markup property '" + key + "' in " + std::string(file_) + "; skipped");
            }
        }
        if (auto v = attributes.Bool("enabled")) e->SetEnabled(*v);
        if (const std::string* p = attributes.Find("picking-mode"); p != nullptr && *p == "ignore")
            e->SetPickingMode(PickingMode::Ignore);
        // The attributes are moved away last, because the reads above still look into them.
        e->SetAttributes(std::move(attributes));
        // Add may place the element in an inner container of the parent, so the recursion
        // continues from the reference it returns.
        VisualElement& added = parent.Add(e);
        if (auto it = item.find("children"); it != item.end())
            if (!Children(*it, added, depth + 1)) return false;
        return true;
    }

    std::string_view file_;
};

}  // namespace

void RegisterElementType(std::string typeName, ElementFactory factory) {
    // An empty name or an empty function is ignored, so CreateElement does not have to test the
    // stored factory before calling it.
    if (typeName.empty() || !factory) return;
    Registry()[std::move(typeName)] = std::move(factory);
}

bool IsElementTypeRegistered(std::string_view typeName) { return Registry().find(typeName) != Registry().end(); }

std::shared_ptr<VisualElement> CreateElement(std::string_view typeName, const Attributes& attributes) {
    auto& r = Registry();
    auto it = r.find(typeName);
    if (it == r.end()) return nullptr;
    return it->second(attributes);
}

std::string UiAssetPath(std::string_view relative) {
    return engine::Application::streamingAssetsPath() + "/ui/" + std::string(relative);
}

std::shared_ptr<VisualElement> ParseDocument(std::string_view text, std::string_view fileName,
                                             const std::string& folder) {
    // The root is named and given its class before parsing, so the error exits below can return it
    // as the empty document.
    auto root = std::make_shared<VisualElement>(FileStem(fileName));
    root->AddToClassList("document-root");
    json doc;
    try {
        doc = json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
        // e.byte is the 1-based offset of the byte where reading failed.
        int line = 1;
        for (std::size_t i = 0; i + 1 < e.byte && i < text.size(); ++i)
            if (text[i] == '\n') ++line;
        std::string reason = e.what();
        // Drops the library's prefix up to the colon after "column", as the line is already in the
        // log text. If "column" is absent, the search starts at npos, finds nothing and the full
        // message stays.
        if (const std::size_t at = reason.find(": ", reason.find("column")); at != std::string::npos)
            reason = reason.substr(at + 2);
        engine::Log::Error("[ui] cannot parse " + std::string(fileName) + " line " + std::to_string(line) + ": " +
                           reason);
        return root;
    }
    std::string error;
    std::vector<std::shared_ptr<const StyleSheet>> sheets;
    Builder builder(fileName);
    // Holds the children until the document is known to be sound; on an error it is dropped with
    // what was built so far.
    auto staging = std::make_shared<VisualElement>();
    if (!doc.is_object()) {
        error = "the document is not an object";
    } else {
        for (const auto& [key, value] : doc.items()) {
            if (key == "styles") {
                if (!value.is_array()) {
                    error = "'styles' is not a list";
                    break;
                }
                for (const json& s : value) {
                    if (!s.is_string() || !SafeRelative(s.get<std::string>())) {
                        error = "a style sheet path is not a relative path";
                        // Leaves just the loop over the sheets; the check of error at the end of
                        // the outer loop stops the rest.
                        break;
                    }
                    if (!folder.empty()) sheets.push_back(StyleSheet::Load(folder + "/" + s.get<std::string>()));
                }
            } else if (key == "children") {
                if (!builder.Children(value, *staging, 1)) error = builder.error_;
            } else if (detail::FirstReport("markup:" + std::string(fileName) + ":m:" + key)) {
                engine::Log::Warning("[ui] unknown markup property '" + key + "' in " + std::string(fileName) +
                                     "; skipped");
            }
            if (!error.empty()) break;
        }
    }
    if (!error.empty()) {
        engine::Log::Error("[ui] cannot parse " + std::string(fileName) + ": " + error);
        return root;
    }
    // Sheets keep their listed order. In the loop after this one, Add takes the child out of
    // staging, so index 0 is the next one each time, the order is kept and the loop ends.
    for (auto& s : sheets) root->AddStyleSheet(std::move(s));
    while (staging->childCount() > 0) root->Add(staging->children()[0]);
    return root;
}

std::shared_ptr<VisualElement> LoadDocument(const std::string& path) {
    const std::string full = !path.empty() && path.front() == '/' ? path : UiAssetPath(path);
    std::ifstream in(full, std::ios::binary | std::ios::ate);
    // The stream was opened at its end, so tellg gives the size. A failed open becomes -1 and
    // shares the error exit with a file that is too large.
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxDocumentBytes) {
        engine::Log::Error("[ui] cannot read " + full);
        auto root = std::make_shared<VisualElement>(FileStem(full));
        root->AddToClassList("document-root");
        return root;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(text.data(), size);
    const std::size_t slash = full.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : full.substr(0, slash);
    return ParseDocument(text, slash == std::string::npos ? full : full.substr(slash + 1), folder);
}

// --- UIDocument --------------------------------------------------------------------------------------

Panel& UIDocument::targetPanel() const { return panel != nullptr ? *panel : Panel::Main(); }

void UIDocument::Build() { root_ = sourceAsset.empty() ? nullptr : LoadDocument(sourceAsset); }

VisualElement* UIDocument::rootVisualElement() {
    // A tree built here before the first enable is reused by OnEnable, so handlers registered on
    // it in the meantime stay in place.
    if (!root_) Build();
    return root_.get();
}

void UIDocument::OnEnable() {
    if (!root_) Build();
    if (root_ && !attached_) {
        targetPanel().AddDocumentRoot(root_, sortingOrder);
        attached_ = true;
    }
}

void UIDocument::OnDisable() {
    // The panel is looked up afresh, so `panel` has to be the same as when the root was added. A
    // second call, as from OnDestroy after a disable, finds no root and does nothing.
    if (root_ && attached_) targetPanel().RemoveDocumentRoot(*root_);
    attached_ = false;
    // The next enable builds a fresh tree.
    root_.reset();
}

void UIDocument::OnDestroy() { OnDisable(); }

}  // namespace model
}  // namespace ui
