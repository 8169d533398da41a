#pragma once
// The live view's HTTP server (cpp-httplib) on 127.0.0.1: the page, its font, the panel's state as
// server-sent events, textures, and the input the page sends back.
//
// Threads: the server runs on its own threads and never touches the UI tree. The main thread hands it
// finished messages (Publish) and texture copies (SetTexture) and takes the queued input (input()).
//
// Routes (fixed; nothing of a request's path is ever opened as a file):
//   GET  /                 the page (index.html)          GET /ui/view.js, /ui/view.css   its script, style
//   GET  /ui/font          the metrics' font face          GET /ui/texture/ID             a texture as PNG
//   GET  /ui/events        the event stream: a snapshot first, then changes (text/event-stream)
//   POST /ui/input         input events (see view_request.hpp); 200, 400 with the reason, 403, or 503
//                          when more than InputQueue::kCapacity events would wait for a frame
// Every request must pass the Host check and every POST the Origin check (view_request.hpp), else 403.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/ui/view/input_queue.hpp"

namespace engine {
class Texture2D;
}

namespace ui::view {

struct ViewFiles {
    std::string pageDir;   // holds index.html, view.js and view.css
    std::string fontFile;  // the text metrics' font (a collection or a plain sfnt); empty: no /ui/font
    int fontFace = 0;      // its face index in a collection
};

class ViewServer {
public:
    ViewServer();
    ~ViewServer();  // stops
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // Reads the page files, binds 127.0.0.1:port (0: a port the system picks) and serves. On success prints
    // "[ui] http://127.0.0.1:PORT/" with the bound port. A port that cannot be bound logs the warning
    // "[ui] cannot listen on 127.0.0.1:PORT: <reason>"; a missing page file logs an error; both return
    // false and leave nothing running. Once per server.
    bool Start(int port, const ViewFiles& files);
    // Ends every stream and request and joins the threads. Idempotent.
    void Stop();
    bool running() const { return running_.load(); }
    int port() const { return port_; }  // the bound port; 0 before Start

    // Main thread. True while at least one page holds the event stream open.
    bool pageConnected() const;
    // True (once) when a page connected, or fell behind the stream, since the last call: the next message
    // should be a snapshot.
    bool TakeSnapshotRequest();
    // Sends one event (a JSON object on one line) to every connected page. A snapshot resets the pages
    // that were waiting for one; changes go only to pages that already hold a snapshot.
    void Publish(std::string json, bool snapshot);
    // The current pixels of texture `id` (a copy the server keeps), served as PNG at /ui/texture/ID.
    // Null forgets the texture.
    void SetTexture(int id, std::shared_ptr<const engine::Texture2D> pixels);

    InputQueue& input() { return input_; }

private:
    struct State;
    std::shared_ptr<State> state_;
    InputQueue input_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    int port_ = 0;
    bool started_ = false;
};

}  // namespace ui::view
