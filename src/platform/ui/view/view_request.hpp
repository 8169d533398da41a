#pragma once
// What the live view accepts from a browser, checked before anything reaches the main thread.
//
// Requests come only over 127.0.0.1. The Host header must name this server as 127.0.0.1:PORT or
// localhost:PORT (so a page of another site, reaching us through a name it resolved to 127.0.0.1, is
// refused), and a POST must carry the Origin of a page this server served ("http://" + that Host), so no
// other web page can drive the UI. Both failures are 403.
//
// An input body is JSON of the form
//   {"events": [{"kind": "click", "x": 12.5, "y": 40}, {"kind": "move", "x": 3, "y": 4},
//               {"kind": "text", "text": "a"}]}
// with positions in panel pixels. It is accepted whole or not at all: a body over kMaxInputBodyBytes,
// invalid UTF-8, malformed JSON, an unknown kind, a position that is not two finite numbers, or more than
// kMaxInputEventsPerRequest events is a 400 with the reason, and nothing of it is queued.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ui::view {

inline constexpr std::size_t kMaxInputBodyBytes = 4096;
inline constexpr std::size_t kMaxInputEventsPerRequest = 64;

// One input from the page, dispatched on the main thread as the model's synthetic input.
struct ViewInput {
    enum class Kind { Click, Move, Text };
    Kind kind = Kind::Click;
    float x = 0.0f;    // panel pixels (Click, Move)
    float y = 0.0f;
    std::string text;  // Text: the typed characters (UTF-8); never logged
};

// True when `host` (a Host header) is 127.0.0.1:port or localhost:port.
bool HostAllowed(std::string_view host, int port);
// True when `origin` (an Origin header) is the origin of a page served under the allowed `host`.
bool OriginAllowed(std::string_view origin, std::string_view host, int port);

struct InputCheck {
    int status = 200;    // 200, or 400 with `reason`
    std::string reason;  // why the body was refused (names no typed text)
    bool ok() const { return status == 200; }
};

// Checks and parses an input body; on success `out` holds its events in order, otherwise `out` is empty.
InputCheck ParseInputBody(std::string_view body, std::vector<ViewInput>& out);

}  // namespace ui::view
