/*
 * Compares header values with the server's own address and turns a request body into a list of
 * ViewInput. ParseInputBody goes from the cheapest test to the most detailed: size, encoding, JSON
 * syntax, outer shape, then event by event. The functions work only on their arguments and share
 * no state, so concurrent requests do not affect each other.
 */
#include "platform/ui/view/view_request.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/engine/utf8.hpp"

namespace ui::view {
namespace {

bool ValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = engine::Utf8SequenceLength(text, i);
        // A length of zero marks a broken sequence; otherwise the whole sequence is skipped at
        // once.
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Integers and fractions both count as numbers, a quoted "40" does not. x and y are written only
// once both have passed.
bool FinitePosition(const nlohmann::json& event, float& x, float& y) {
    const auto ix = event.find("x");
    const auto iy = event.find("y");
    if (ix == event.end() || iy == event.end() || !ix->is_number() || !iy->is_number()) return false;
    const double dx = ix->get<double>();
    const double dy = iy->get<double>();
    // A value beyond float range would become infinite once narrowed.
    if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) > 1e30 || std::fabs(dy) > 1e30) return false;
    x = static_cast<float>(dx);
    y = static_cast<float>(dy);
    return true;
}

// Clearing here also drops the events parsed before the bad one: if the third fails, the first two
// go as well.
InputCheck Refuse(std::vector<ViewInput>& out, std::string reason) {
    out.clear();
    return InputCheck{400, std::move(reason)};
}

}  // namespace

bool HostAllowed(std::string_view host, int port) {
    const std::string suffix = ":" + std::to_string(port);
    // For port 8080 the suffix has five characters, so localhost:8080 leaves localhost. A host no
    // longer than the suffix is refused first, which keeps the subtraction from wrapping below
    // zero.
    if (host.size() <= suffix.size() || host.substr(host.size() - suffix.size()) != suffix) return false;
    const std::string_view name = host.substr(0, host.size() - suffix.size());
    return name == "127.0.0.1" || name == "localhost";
}

bool OriginAllowed(std::string_view origin, std::string_view host, int port) {
    constexpr std::string_view scheme = "http://";
    // The lengths are compared first, since substr throws when its start lies past the end. Origin
    // and Host must also use the same name: localhost in one and the numeric form in the other is
    // refused.
    return HostAllowed(host, port) && origin.size() == scheme.size() + host.size() &&
           origin.substr(0, scheme.size()) == scheme && origin.substr(scheme.size()) == host;
}

InputCheck ParseInputBody(std::string_view body, std::vector<ViewInput>& out) {
    out.clear();
    if (body.size() > kMaxInputBodyBytes) return Refuse(out, "body over 4 KiB");
    if (!ValidUtf8(body)) return Refuse(out, "invalid UTF-8");
    const nlohmann::json doc = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return Refuse(out, "malformed JSON");
    const auto events = doc.is_object() ? doc.find("events") : doc.end();
    // The iterator is dereferenced only after the end test. An empty array passes and gives 200
    // with no events.
    if (!doc.is_object() || events == doc.end() || !events->is_array())
        return Refuse(out, "malformed JSON: expected {\"events\": [...]}");
    if (events->size() > kMaxInputEventsPerRequest) return Refuse(out, "more than 64 events");
    out.reserve(events->size());
    for (const nlohmann::json& event : *events) {
        if (!event.is_object()) return Refuse(out, "malformed JSON: an event is not an object");
        const auto kind = event.find("kind");
        if (kind == event.end() || !kind->is_string()) return Refuse(out, "malformed JSON: an event has no kind");
        const std::string& name = kind->get_ref<const std::string&>();
        ViewInput input;
        if (name == "click" || name == "move") {
            input.kind = name == "click" ? ViewInput::Kind::Click : ViewInput::Kind::Move;
            if (!FinitePosition(event, input.x, input.y))
                return Refuse(out, "non-finite position: x and y must be finite numbers");
        } else if (name == "text") {
            input.kind = ViewInput::Kind::Text;
            const auto text = event.find("text");
            if (text == event.end() || !text->is_string()) return Refuse(out, "malformed JSON: text is not a string");
            input.text = text->get<std::string>();
        } else {
            // The kind is echoed only when short and printable, so the reason stays one plain line.
            bool plain = name.size() <= 32;
            // The quote is excluded because the reason puts the name in quotes. Bytes from 0x80 up
            // fail one of the two bounds whether char is signed or not.
            for (char c : name) plain = plain && c >= 0x20 && c < 0x7F && c != '"';
            return Refuse(out, plain ? "unknown kind \"" + name + "\"" : std::string("unknown kind"));
        }
        out.push_back(std::move(input));
    }
    return InputCheck{};
}

}  // namespace ui::view
