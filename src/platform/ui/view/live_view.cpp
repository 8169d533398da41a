/*
 * Mirrors a panel to a web page: each frame it feeds the page's inputs into the panel, then
 * publishes either a full snapshot or what has changed since the last message. PanelStream walks
 * the element tree and compares each element with the entry it kept from the pass before, and does
 * the same for the canvas and the immediate labels. TextureCopies hands pixel copies to the server
 * and gives URLs that change with the content. Those URLs are part of the compared state, so a new
 * copy of a texture sends out the elements that show it.
 */
#include "platform/ui/view/live_view.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/engine/input.hpp"
#include "platform/engine/texture.hpp"
#include "platform/engine/time.hpp"
#include "platform/ui/canvas/canvas_html.hpp"
#include "platform/ui/document.hpp"
#include "platform/ui/element.hpp"
#include "platform/ui/panel.hpp"
#include "platform/ui/style.hpp"
#include "platform/ui/view/view_server.hpp"

namespace ui::view {
namespace {

// A single ASCII letter (either case) or digit: pressed now and released a frame later.
void PressKey(const std::string& text) {
    if (text.size() != 1) return;
    char c = text[0];
    // Both cases map to the lower-case character, whose ASCII value serves as the key code.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return;
    engine::Input::SimulateKeyDown(static_cast<engine::KeyCode>(c));
    engine::Input::SimulateKeyUp(static_cast<engine::KeyCode>(c));
}

std::string Dump(const nlohmann::json& j) {
    // Texts from the tree may hold invalid UTF-8; the page gets replacement characters instead.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void CollectSheetCss(const VisualElement& e, std::vector<const StyleSheet*>& seen, std::string& css) {
    for (const auto& sheet : e.styleSheets()) {
        // Elements can share a sheet, so sheets are told apart by address and each is written
        // once, in the order the walk first meets it, parents before children.
        if (!sheet || std::find(seen.begin(), seen.end(), sheet.get()) != seen.end()) continue;
        seen.push_back(sheet.get());
        css += SheetLookCss(*sheet);
    }
    for (const auto& child : e.children()) CollectSheetCss(*child, seen, css);
}

}  // namespace

ViewFiles ShippedViewFiles(const Panel& panel) {
    ViewFiles files;
    files.pageDir = UiAssetPath("view");
    files.fontFile = panel.metrics().fontPath();
    files.fontFace = panel.metrics().faceIndex();
    return files;
}

std::string PanelStream::Record(const VisualElement& e, const Entry& entry, TextMetrics& metrics) const {
    nlohmann::json r;
    r["id"] = entry.id;
    r["parent"] = entry.parent;
    r["order"] = entry.order;
    r["type"] = std::string(e.typeName());
    r["name"] = e.name();
    r["classes"] = e.classes();
    std::string css;
    // The URL was already looked up in Walk and stored in the entry, so the callback ignores its
    // argument. Record must therefore run after the entry is updated.
    AppendBoxCss(css, e, [&entry](const engine::Texture&) { return entry.texture; });
    r["box"] = std::move(css);
    std::string svg;
    AppendElementSvg(svg, e);
    r["svg"] = std::move(svg);
    std::string text;
    AppendTextHtml(text, e);
    if (!text.empty()) {
        std::string textCss;
        AppendTextCss(textCss, e, metrics);
        r["textCss"] = std::move(textCss);
    }
    r["text"] = std::move(text);
    return Dump(r);
}

// Visits the element before its children, so a parent's record precedes those of its children. The
// parent id and the order among siblings are part of the compared state, so moving an element
// sends it again.
void PanelStream::Walk(const VisualElement& e, int parent, int order, bool all, std::vector<std::string>& records) {
    auto [it, added] = entries_.try_emplace(&e);
    Entry& entry = it->second;
    const auto self = e.weak_from_this();
    // An address alone does not identify an element, since memory is reused. Two weak pointers
    // with the same owner order in both directions share one control block; a difference either
    // way means another object.
    if (!added && (entry.element.expired() || entry.element.owner_before(self) || self.owner_before(entry.element))) {
        // Another element now lives at this address: the old one is gone (the page drops it by id).
        removed_.push_back(entry.id);
        entry = Entry{};
        added = true;
    }
    if (added) {
        entry.id = nextId_++;
        entry.element = self;
    }
    // Marks the entry as alive in this pass; Pass removes the entries that lack the mark.
    entry.seen = pass_;
    float insetLeft = 0.0f, insetTop = 0.0f;
    if (const VisualElement* p = e.parent()) {
        // The parent's border widths are compared too, so a change of border there resends the
        // child even when the child's own revision stays the same.
        insetLeft = p->computedStyle().borderLeftWidth;
        insetTop = p->computedStyle().borderTopWidth;
    }
    textureScratch_.clear();
    if (const engine::Texture* image = e.computedStyle().backgroundImage; image != nullptr && textures_)
        textures_(*image, textureScratch_);
    const bool changed = added || all || entry.revision != e.revision() || entry.parent != parent ||
                         entry.order != order || entry.insetLeft != insetLeft || entry.insetTop != insetTop ||
                         entry.texture != textureScratch_;
    if (changed) {
        entry.revision = e.revision();
        entry.parent = parent;
        entry.order = order;
        entry.insetLeft = insetLeft;
        entry.insetTop = insetTop;
        entry.texture = textureScratch_;
        records.push_back(Record(e, entry, *metrics_));
    }
    // Children report this id as their parent.
    const int id = entry.id;  // the map may rehash below
    int index = 0;
    for (const auto& child : e.children()) Walk(*child, id, index++, all, records);
}

void PanelStream::Pass(const Panel& panel, bool all, std::vector<std::string>& records) {
    // The new number makes all marks from earlier passes stale at once, with no need to reset
    // them.
    ++pass_;
    metrics_ = &panel.metrics();
    // Cleared before the walk, because Walk itself adds the ids of replaced elements.
    removed_.clear();
    Walk(panel.visualTree(), 0, 0, all, records);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.seen != pass_) {
            removed_.push_back(it->second.id);
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    width_ = panel.size().x;
    height_ = panel.size().y;
}

std::string PanelStream::Message(nlohmann::json head, const std::vector<std::string>& records) const {
    head["panel"] = {width_, height_};
    // The head is an object with at least the panel size in it, so its text ends in '}' after a
    // member. Turning that brace into a comma lets the "set" array follow as one more member.
    std::string out = Dump(head);
    // The records are JSON already: they go in as they are.
    out.back() = ',';
    out += "\"set\":[";
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) out += ',';
        out += records[i];
    }
    out += "]}";
    return out;
}

// Besides writing the full state, this resets what Changes compares against: the entries, the
// canvas and the labels. The CSS of the style sheets goes out here and is not part of a changes
// message.
void PanelStream::Snapshot(const Panel& panel, std::string& json, std::span<const ImmediateLabel> labels) {
    std::vector<std::string> records;
    Pass(panel, /*all=*/true, records);
    std::vector<const StyleSheet*> seen;
    std::string css;
    CollectSheetCss(panel.visualTree(), seen, css);
    CanvasHtml(canvas_);
    TakeImmediate(labels);
    json = Message({{"type", "snapshot"}, {"css", std::move(css)}, {"canvas", canvas_}, {"immediate", immediateHtml_}},
                   records);
}

bool PanelStream::Changes(const Panel& panel, std::string& json, std::span<const ImmediateLabel> labels) {
    // Pass overwrites the stored size, so the old one is kept for the comparison.
    const float width = width_, height = height_;
    std::vector<std::string> records;
    Pass(panel, /*all=*/false, records);
    CanvasHtml(canvasScratch_);
    const bool canvasChanged = canvasScratch_ != canvas_;
    const bool immediateChanged = TakeImmediate(labels);
    // On false, json is left as it was. On true, the stored state has already moved on, so the
    // caller has to send the message or the page misses these changes.
    if (records.empty() && removed_.empty() && width == width_ && height == height_ && !canvasChanged &&
        !immediateChanged)
        return false;
    nlohmann::json head = {{"type", "changes"}, {"remove", removed_}};
    if (canvasChanged) {
        canvas_.swap(canvasScratch_);
        head["canvas"] = canvas_;
    }
    if (immediateChanged) head["immediate"] = immediateHtml_;
    json = Message(std::move(head), records);
    return true;
}

bool PanelStream::TakeImmediate(std::span<const ImmediateLabel> labels) {
    const auto same = [](const ImmediateLabel& a, const ImmediateLabel& b) {
        return a.rect == b.rect && a.text == b.text && a.fontSize == b.fontSize;
    };
    // The comparison with four iterators also covers lists of different length. The HTML is
    // rebuilt only when a rectangle, a text or a font size differs.
    if (std::equal(labels.begin(), labels.end(), immediate_.begin(), immediate_.end(), same)) return false;
    immediate_.assign(labels.begin(), labels.end());
    immediateHtml_.clear();
    AppendImmediateHtml(immediateHtml_, labels);
    return true;
}

void PanelStream::CanvasHtml(std::string& out) const {
    out.clear();
    AppendCanvasHtml(out, [this](const engine::Texture& texture) {
        // Without a texture callback the URL stays empty.
        std::string url;
        if (textures_) textures_(texture, url);
        return url;
    });
}

void TextureCopies::UrlFor(const engine::Texture& texture, double now, std::string& url) {
    url.clear();
    const auto* plain = dynamic_cast<const engine::Texture2D*>(&texture);
    // Only a Texture2D has pixels that can be copied here; other textures get an empty URL.
    if (plain == nullptr) return;
    auto [it, added] = entries_.try_emplace(&texture);
    Entry& entry = it->second;
    if (added) entry.id = nextId_++;
    const std::uint64_t version = plain->updateCount();
    // A version that arrives too soon after the last copy is not lost: it still differs from
    // entry.copied, so a later call takes it. Until then the URL names the older copy.
    if (version != entry.copied && now - entry.copiedAt >= 1.0 / kCopiesPerSecond) {
        const std::span<const std::uint8_t> pixels = plain->GetRawTextureData();
        // Only the first mip level is copied, even when the raw data holds more.
        const std::size_t level0 =
            static_cast<std::size_t>(plain->width()) * plain->height() * engine::BytesPerPixel(plain->format());
        if (level0 > 0 && pixels.size() >= level0) {
            // The server gets its own texture, so later writes to the original do not reach it.
            auto copy = std::make_shared<engine::Texture2D>(plain->width(), plain->height(), plain->format());
            std::memcpy(copy->GetRawTextureData().data(), pixels.data(), level0);
            server_.SetTexture(entry.id, std::move(copy));
            entry.copied = version;
            entry.copiedAt = now;
        }
    }
    // The largest value stands for "nothing copied yet", and no URL is given for it.
    if (entry.copied == std::numeric_limits<std::uint64_t>::max()) return;
    char number[24];
    url += "/ui/texture/";
    url.append(number, std::to_chars(number, number + sizeof number, entry.id).ptr);
    url += "?v=";
    // The version in the query makes each copy a new URL, so a browser does not show a cached
    // older image. Id 3 at version 7 ends in "3?v=7".
    url.append(number, std::to_chars(number, number + sizeof number, entry.copied).ptr);
}

LiveView::LiveView(Panel& panel, ViewServer& server)
    : panel_(panel),
      server_(server),
      textures_(server),
      stream_([this](const engine::Texture& t, std::string& url) { textures_.UrlFor(t, now_, url); }) {
    // TakeAll swaps this vector with the queue's, so both need the full capacity to avoid
    // allocating later.
    inputs_.reserve(InputQueue::kCapacity);
}

void LiveView::Dispatch(const ViewInput& input) {
    ++dispatched_;
    switch (input.kind) {
        case ViewInput::Kind::Click: panel_.ClickAt({input.x, input.y}); break;
        case ViewInput::Kind::Move: panel_.PointerAt({input.x, input.y}, PointerPhase::Move); break;
        case ViewInput::Kind::Text:
            // Outside a text field a letter or digit is also a key of the engine's keyboard.
            if (panel_.focused() == nullptr) PressKey(input.text);
            panel_.Type(input.text);
            break;
    }
}

void LiveView::BeginFrame(double seconds) {
    now_ = seconds;
    // Inputs are taken and dispatched even without a connected page, which keeps the queue from
    // staying full. Running them first lets their effects go out in this frame's message.
    server_.input().TakeAll(inputs_);
    for (const ViewInput& input : inputs_) Dispatch(input);
    inputs_.clear();
    if (!server_.pageConnected()) return;
    // Asked only once a page is connected. A snapshot holds the whole state, so no changes message
    // follows in the same frame.
    if (server_.TakeSnapshotRequest()) {
        stream_.Snapshot(panel_, message_, ImmediateText::LastFrame());
        server_.Publish(std::move(message_), /*snapshot=*/true);
        ++published_;
        nextChanges_ = seconds + 1.0 / kChangesPerSecond;
        return;
    }
    // Changes go out on a grid of 1/30 s: a frame that comes a little late keeps the next one on time,
    // and after a pause there is no burst.
    if (seconds < nextChanges_) return;
    // With a slot due at 1.000 s, a frame at 1.010 s sets the next one to 1.033 s, not 1.043 s.
    // After a pause until 5 s the slot would lie in the past, so it restarts at 5.033 s.
    nextChanges_ += 1.0 / kChangesPerSecond;
    if (nextChanges_ <= seconds) nextChanges_ = seconds + 1.0 / kChangesPerSecond;
    if (stream_.Changes(panel_, message_, ImmediateText::LastFrame())) {
        server_.Publish(std::move(message_), /*snapshot=*/false);
        ++published_;
    }
}

// One clock reading serves the whole frame, for both the texture copy limit and the grid of
// changes.
void LiveViewComponent::Update() { view_.BeginFrame(engine::Time::realtimeSinceStartupAsDouble()); }

}  // namespace ui::view
