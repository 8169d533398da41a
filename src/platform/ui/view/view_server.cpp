/*
 * Serves the page from memory and passes data between the main thread and the HTTP handler threads
 * through one State object. Publish numbers each message and wakes the streams, and every stream
 * follows the sequence with its own Cursor. Input goes the other way, from ServeInput into the
 * queue the main thread empties. Stream state and textures have separate locks that are never held
 * together. Publish and SetTexture do nothing until Start has succeeded, and Stop must finish
 * before the State is released.
 */
#include "platform/ui/view/view_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include <httplib.h>

#include "platform/engine/image_conversion.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/texture.hpp"
#include "platform/ui/view/font_face.hpp"

namespace ui::view {
namespace {

using Clock = std::chrono::steady_clock;

// Messages kept for pages that have not read them yet; a page further behind is sent a new snapshot.
constexpr std::size_t kKeptMessages = 64;
// How long a stream waits for news before checking for shutdown, and how long it stays silent before a
// comment line finds out whether the page is still there (so a closed page stops the snapshots soon).
constexpr auto kStreamWait = std::chrono::milliseconds(200);
constexpr auto kStreamKeepAlive = std::chrono::seconds(1);

// The text is shared, so a message dropped from the deque stays alive for a stream that is still
// writing it.
struct Message {
    std::uint64_t seq = 0;
    bool snapshot = false;
    std::shared_ptr<const std::string> json;
};

// Where one page is in the message sequence.
struct Cursor {
    bool synced = false;     // holds a snapshot; otherwise waits for the first snapshot from `next` on
    std::uint64_t next = 0;  // the first message it has not been sent
    Clock::time_point lastWrite = Clock::now();
    std::string buffer;  // the event being written
};

// A null png means not encoded yet. SetTexture replaces the whole entry, so a PNG is never kept
// beside newer pixels.
struct TextureEntry {
    std::shared_ptr<const engine::Texture2D> pixels;
    std::shared_ptr<const std::string> png;  // encoded on the first request after a change
};

// Success depends on the stream not being bad, so an empty file counts as read and gives an empty
// string.
bool ReadFile(const std::filesystem::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = std::move(text).str();
    return !in.bad();
}

// Why 127.0.0.1:port cannot be bound, by trying it the way the server does.
std::string BindFailureReason(int port) {
    // Runs after the server's own bind has failed. If this second try succeeds, for instance
    // because the port was freed in between, the general reason below stands.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::strerror(errno);
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reason = "the port could not be bound";
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) reason = std::strerror(errno);
    ::close(fd);
    return reason;
}

// Returns nothing so that handlers can write "return Refuse(...)" and leave in one statement.
void Refuse(httplib::Response& res, int status, const std::string& reason) {
    res.status = status;
    res.set_content(reason + "\n", "text/plain; charset=utf-8");
}

}  // namespace

// Everything down to the font path is filled in before the server thread starts and only read
// afterwards, so it needs no lock. The exception is listenEnded, which is atomic. The input
// pointer refers to a member of ViewServer, which must therefore outlive the handler threads; the
// join in Stop sees to that.
struct ViewServer::State {
    httplib::Server http;
    std::atomic<bool> listenEnded{false};
    int port = 0;
    InputQueue* input = nullptr;
    std::string index, script, style;

    std::string fontFile;
    int fontFace = 0;
    // Guards font and fontType: they are written inside call_once and only read after it.
    std::once_flag fontOnce;
    std::string font;
    std::string fontType;

    std::mutex mutex;  // guards the stream state below
    std::condition_variable news;
    std::deque<Message> messages;
    // The number the next published message will get; numbers rise by one without gaps.
    std::uint64_t nextSeq = 1;
    int streams = 0;
    // A flag and not a count: several pages that connect between two polls of the main thread
    // share one snapshot.
    bool snapshotRequested = false;
    bool stopping = false;

    std::mutex textureMutex;
    std::map<int, TextureEntry> textures;

    // Under `mutex`. Whether the page at `cursor` has something to be sent; resynchronises a page that
    // fell behind the kept messages.
    bool HasNews(Cursor& cursor) {
        // Example: with 64 messages kept and number 70 just published, the oldest is 7. A page
        // whose next is 5 has lost 5 and 6, while a page whose next is 7 has lost nothing.
        const bool lost = !messages.empty() && messages.front().seq > cursor.next;
        if (cursor.synced) {
            if (lost) {
                cursor.synced = false;
                // Changes make no sense without the lost ones before them, so the page gets
                // nothing more until a snapshot published from now on.
                cursor.next = nextSeq;
                snapshotRequested = true;
                return false;
            }
            return !messages.empty() && messages.back().seq >= cursor.next;
        }
        for (const Message& m : messages)
            if (m.snapshot && m.seq >= cursor.next) return true;
        // The awaited snapshot may itself have been pushed out of the deque before this page read
        // it, so another one is requested.
        if (lost) {
            cursor.next = nextSeq;
            snapshotRequested = true;
        }
        return false;
    }

    // Under `mutex`, after HasNews: the messages to send, from the latest snapshot for a page waiting
    // for one.
    void Collect(Cursor& cursor, std::vector<std::shared_ptr<const std::string>>& out) {
        if (!cursor.synced) {
            // Raising next inside the loop ends at the newest snapshot. With next at 5, snapshots
            // 6 and 8 and changes 5, 7 and 9, next becomes 6, then 8, and the page is sent only 8
            // and 9.
            for (const Message& m : messages)
                if (m.snapshot && m.seq >= cursor.next) cursor.next = m.seq;
            cursor.synced = true;
        }
        for (const Message& m : messages) {
            if (m.seq < cursor.next) continue;
            out.push_back(m.json);
            cursor.next = m.seq + 1;
        }
    }

    // The first request reads and extracts the face while simultaneous ones wait in call_once. A
    // failure is remembered too: later requests get 404 without another attempt or log entry.
    void ServeFont(httplib::Response& res) {
        std::call_once(fontOnce, [this] {
            std::string file;
            std::string error;
            if (!ReadFile(fontFile, file)) {
                error = "cannot read it";
            } else {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
                const std::vector<std::uint8_t> face = ExtractFontFace({bytes, file.size()}, fontFace, error);
                font.assign(face.begin(), face.end());
            }
            if (font.empty()) {
                engine::Log::Error("[ui] cannot serve the font " + fontFile + ": " + error);
                return;
            }
            // An sfnt that begins with OTTO holds CFF outlines, which is the font/otf type; other
            // faces are sent as font/ttf.
            fontType = font.compare(0, 4, "OTTO") == 0 ? "font/otf" : "font/ttf";
        });
        if (font.empty()) return Refuse(res, 404, "no font");
        res.set_content(font, fontType.c_str());
    }

    // Takes its own references under the lock and encodes outside it, so the main thread's
    // SetTexture does not wait for PNG compression. Two simultaneous first requests may both
    // encode, which costs time but gives each a complete image.
    void ServeTexture(int id, httplib::Response& res) {
        std::shared_ptr<const engine::Texture2D> pixels;
        std::shared_ptr<const std::string> png;
        {
            std::lock_guard lock(textureMutex);
            const auto it = textures.find(id);
            if (it == textures.end()) return Refuse(res, 404, "no such texture");
            pixels = it->second.pixels;
            png = it->second.png;
        }
        if (!png) {
            const std::vector<std::uint8_t> encoded = engine::ImageConversion::EncodeToPNG(*pixels);
            if (encoded.empty()) return Refuse(res, 500, "the texture could not be encoded");
            png = std::make_shared<const std::string>(encoded.begin(), encoded.end());
            std::lock_guard lock(textureMutex);
            const auto it = textures.find(id);
            // The entry may have been replaced or erased during encoding. Comparing the pixel
            // pointers keeps an outdated PNG from being stored beside new pixels; this response
            // still sends the older image.
            if (it != textures.end() && it->second.pixels == pixels) it->second.png = png;
        }
        res.set_content(*png, "image/png");
    }

    void ServeEvents(httplib::Response& res) {
        auto cursor = std::make_shared<Cursor>();
        {
            // The request and the cursor's start are set under one lock, so the snapshot made in
            // answer is sure to have a number the cursor accepts.
            std::lock_guard lock(mutex);
            ++streams;
            snapshotRequested = true;
            cursor->next = nextSeq;
        }
        // Shared by all copies of the release callback, so the stream count drops once even if the
        // callback runs more than once.
        auto released = std::make_shared<std::atomic<bool>>(false);
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, cursor](std::size_t, httplib::DataSink& sink) {
                std::vector<std::shared_ptr<const std::string>> out;
                {
                    std::unique_lock lock(mutex);
                    // The lock is released while waiting and held again for HasNews and Collect.
                    // The writes below happen without it, so a slow page does not hold up Publish
                    // or other streams.
                    news.wait_for(lock, kStreamWait, [&] { return stopping || HasNews(*cursor); });
                    if (stopping) return false;
                    if (HasNews(*cursor)) Collect(*cursor, out);
                }
                const Clock::time_point now = Clock::now();
                for (const auto& json : out) {
                    // One write per event, so a reader never sees half of one.
                    cursor->buffer.assign("data: ");
                    // A blank line ends an event, and a line break inside the JSON would cut the
                    // data field short, hence the rule that Publish gets a single line.
                    cursor->buffer += *json;
                    cursor->buffer += "\n\n";
                    if (!sink.write(cursor->buffer.data(), cursor->buffer.size())) return false;
                    cursor->lastWrite = now;
                }
                // Any event also resets the timer. With waits of 200 ms, the ping goes out on the
                // first empty pass at least one second after the last write.
                if (out.empty() && now - cursor->lastWrite >= kStreamKeepAlive) {
                    static constexpr std::string_view ping = ": keep-alive\n\n";
                    if (!sink.write(ping.data(), ping.size())) return false;
                    cursor->lastWrite = now;
                }
                return true;
            },
            [this, released](bool) {
                if (released->exchange(true)) return;
                std::lock_guard lock(mutex);
                --streams;
            });
    }

    // Counts the bytes as they arrive, which also covers a body sent without Content-Length.
    // Returning false stops the reading, so the body is then incomplete and must be refused before
    // parsing.
    void ServeInput(const httplib::ContentReader& reader, httplib::Response& res) {
        std::string body;
        bool over = false;
        reader([&](const char* data, std::size_t length) {
            if (body.size() + length > kMaxInputBodyBytes) {
                over = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        if (over) return Refuse(res, 400, "body over 4 KiB");
        std::vector<ViewInput> events;
        const InputCheck check = ParseInputBody(body, events);
        if (!check.ok()) return Refuse(res, check.status, check.reason);
        if (!input->PushAll(events)) return Refuse(res, 503, "more than 256 events waiting for a frame");
        res.set_content("ok\n", "text/plain; charset=utf-8");
    }

    // The Host check for every request, the Origin check and the size limit for every POST.
    httplib::Server::HandlerResponse Screen(const httplib::Request& req, httplib::Response& res) {
        using R = httplib::Server::HandlerResponse;
        const std::string host = req.get_header_value("Host");
        // get_header_value gives just one of several equal headers, so a repeated Host is refused
        // rather than judged by one of its values.
        if (req.get_header_value_count("Host") != 1 || !HostAllowed(host, port)) {
            Refuse(res, 403, "forbidden: this server answers only as 127.0.0.1:" + std::to_string(port) +
                                 " or localhost:" + std::to_string(port));
            return R::Handled;
        }
        if (req.method != "POST") return R::Unhandled;
        if (req.get_header_value_count("Origin") != 1 || !OriginAllowed(req.get_header_value("Origin"), host, port)) {
            Refuse(res, 403, "forbidden: only the view's own page may send input");
            return R::Handled;
        }
        if (req.has_header("Content-Length")) {
            const std::string length = req.get_header_value("Content-Length");
            std::size_t bytes = 0;
            const auto [end, ec] = std::from_chars(length.data(), length.data() + length.size(), bytes);
            // The whole value must be a number: 4096 passes, while 4097, "12x", "-1" and an empty
            // value are refused before any of the body is read.
            if (ec != std::errc() || end != length.data() + length.size() || bytes > kMaxInputBodyBytes) {
                Refuse(res, 400, "body over 4 KiB");
                return R::Handled;
            }
        }
        return R::Unhandled;
    }
};

ViewServer::ViewServer() = default;

// Destroying a thread object that is still joinable would end the program, so the destructor has
// to go through Stop.
ViewServer::~ViewServer() { Stop(); }

bool ViewServer::Start(int port, const ViewFiles& files) {
    if (started_) return false;
    // Set before anything can fail, so a failed Start also uses up this object and a retry needs a
    // new ViewServer.
    started_ = true;
    auto s = std::make_shared<State>();
    s->input = &input_;
    s->fontFile = files.fontFile;
    s->fontFace = files.fontFace;
    const std::filesystem::path dir(files.pageDir);
    // The files are read once into memory; a change on disk shows only after a new server is
    // started.
    for (auto [name, out] : {std::pair{"index.html", &s->index}, {"view.js", &s->script}, {"view.css", &s->style}}) {
        if (!ReadFile(dir / name, *out)) {
            engine::Log::Error("[ui] cannot read the page file " + (dir / name).string());
            return false;
        }
    }

    httplib::Server& http = s->http;
    // Only SO_REUSEADDR (sockets in TIME_WAIT), never a port another process is listening on.
    http.set_socket_options([](socket_t fd) {
        int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // An idle kept-alive connection occupies a worker thread, so it is dropped after one second.
    http.set_keep_alive_timeout(1);
    http.set_default_headers({
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Content-Security-Policy",
         "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'"},
    });
    // The handlers are stored inside the State's own server. Capturing the shared_ptr there would
    // form a cycle and the State would never be freed.
    State* raw = s.get();
    http.set_pre_routing_handler(
        [raw](const httplib::Request& req, httplib::Response& res) { return raw->Screen(req, res); });
    http.Get("/", [raw](const httplib::Request&, httplib::Response& res) {
        res.set_content(raw->index, "text/html; charset=utf-8");
    });
    http.Get("/ui/view.js", [raw](const httplib::Request&, httplib::Response& res) {
        res.set_content(raw->script, "text/javascript; charset=utf-8");
    });
    http.Get("/ui/view.css", [raw](const httplib::Request&, httplib::Response& res) {
        res.set_content(raw->style, "text/css; charset=utf-8");
    });
    http.Get("/ui/font", [raw](const httplib::Request&, httplib::Response& res) { raw->ServeFont(res); });
    http.Get("/ui/events", [raw](const httplib::Request&, httplib::Response& res) { raw->ServeEvents(res); });
    // At most nine digits match, so the largest ID, 999999999, fits an int and stoi cannot
    // overflow.
    http.Get(R"(/ui/texture/([0-9]{1,9}))", [raw](const httplib::Request& req, httplib::Response& res) {
        raw->ServeTexture(std::stoi(req.matches[1].str()), res);
    });
    http.Post("/ui/input",
              [raw](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
                  raw->ServeInput(reader, res);
              });

    int bound = 0;
    if (port == 0) {
        bound = http.bind_to_any_port("127.0.0.1");
    } else if (port > 0 && port <= 65535 && http.bind_to_port("127.0.0.1", port)) {
        bound = port;
    }
    if (bound <= 0) {
        const std::string reason = port < 0 || port > 65535 ? "not a port number" : BindFailureReason(port);
        engine::Log::Warning("[ui] cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + reason);
        return false;
    }
    // Must be set before the thread starts, since Screen reads it without a lock for each request.
    s->port = bound;
    port_ = bound;
    // Assigned only after a successful bind, so after a failed Start the other methods find no
    // state and return at once.
    state_ = s;
    // The thread holds its own reference, keeping the State alive for as long as the accept loop
    // runs.
    thread_ = std::thread([s] {
        s->http.listen_after_bind();
        // Set however listening ends, so that Stop does not wait forever for a loop that has
        // already returned.
        s->listenEnded.store(true);
    });
    running_.store(true);
    std::printf("[ui] http://127.0.0.1:%d/\n", bound);
    // Standard output is usually buffered when it goes to a pipe or file; flushing makes the
    // address visible at once.
    std::fflush(stdout);
    return true;
}

void ViewServer::Stop() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        // Set under the mutex so that a stream about to wait cannot miss it. It has to come before
        // the join, because an open stream ends only when it sees this flag or a write fails.
        state_->stopping = true;
    }
    state_->news.notify_all();
    // The server's stop only takes effect once its accept loop runs: a Stop right after Start waits for it.
    while (!state_->http.is_running() && !state_->listenEnded.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state_->http.stop();
    if (thread_.joinable()) thread_.join();
    running_.store(false);
    // Comes after the join, because the handlers use a plain pointer to the State.
    state_.reset();
}

bool ViewServer::pageConnected() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->streams > 0;
}

bool ViewServer::TakeSnapshotRequest() {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    // Reads and clears in one step under the lock, so a page connecting just afterwards sets the
    // flag again for the next poll.
    return std::exchange(state_->snapshotRequested, false);
}

void ViewServer::Publish(std::string json, bool snapshot) {
    if (!state_) return;
    auto text = std::make_shared<const std::string>(std::move(json));
    {
        std::lock_guard lock(state_->mutex);
        // Numbering and appending under one lock keep the deque in rising order, which HasNews and
        // Collect rely on. Messages are also kept while no page is connected, up to the limit.
        state_->messages.push_back(Message{state_->nextSeq++, snapshot, std::move(text)});
        while (state_->messages.size() > kKeptMessages) state_->messages.pop_front();
    }
    state_->news.notify_all();
}

// Handlers read the pixels without a lock, so the caller must not alter them after handing them
// over. A request already encoding keeps its own reference, and erasing an unknown ID has no
// effect.
void ViewServer::SetTexture(int id, std::shared_ptr<const engine::Texture2D> pixels) {
    if (!state_) return;
    std::lock_guard lock(state_->textureMutex);
    if (pixels)
        state_->textures[id] = TextureEntry{std::move(pixels), nullptr};
    else
        state_->textures.erase(id);
}

}  // namespace ui::view
