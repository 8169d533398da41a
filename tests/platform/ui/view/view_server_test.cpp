/*
 * Runs the real server on a loopback port and talks to it through an httplib client. The fixture
 * starts the server, then derives the host and origin strings from the port it got, since requests
 * are accepted or refused by those names. Data flows two ways: posted events land in
 * server.input(), which a test drains the way a frame would, and published messages go out to a
 * page that keeps /ui/events open. A streaming Get blocks until its receiver returns false, so
 * those tests run the page on a second thread and publish from the main one. The last two tests
 * use no fixture because they need Start to fail.
 */
#include "platform/ui/view/view_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/engine/log.hpp"
#include "platform/engine/texture.hpp"
#include "platform/ui/document.hpp"
#include "platform/ui/text_metrics.hpp"

namespace ui::view {
namespace {

// The font is set only when it is installed, so a machine without it can still run the tests that
// don't ask for /ui/font.
ViewFiles ShippedPage() {
    ViewFiles files;
    files.pageDir = UiAssetPath("view");
    if (std::filesystem::exists(kNotoSansCjkPath)) {
        files.fontFile = kNotoSansCjkPath;
        files.fontFace = kNotoSansCjkScFace;
    }
    return files;
}

// GoogleTest builds a new fixture object for each test, so no queued event, texture or connected
// page carries over from one test to the next.
class ViewServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system choose a free port, which keeps parallel runs from colliding. The
        // real number is known only after Start, so host and origin have to be built after it. A
        // failed ASSERT here also keeps the test body from running.
        ASSERT_TRUE(server.Start(0, ShippedPage()));
        ASSERT_GT(server.port(), 0);
        host = "127.0.0.1:" + std::to_string(server.port());
        origin = "http://" + host;
    }
    // Each call makes a new client and so a new connection. The read timeout of 5 seconds turns a
    // route that never answers into a failed result instead of a hanging test.
    httplib::Client Client() {
        httplib::Client c("127.0.0.1", server.port());
        c.set_read_timeout(5, 0);
        return c;
    }
    // Sends no Origin unless the caller passes one, which lets a test pose as something other than
    // the page. The result is empty when no response arrived, so it has to be tested before its
    // status is read.
    httplib::Result Post(const std::string& body, httplib::Headers headers) {
        return Client().Post("/ui/input", headers, body, "application/json");
    }

    ViewServer server;
    std::string host, origin;
};

TEST_F(ViewServerTest, ServesTheFixedRoutesOnlyToRequestsNamingIt) {
    struct Case {
        const char* path;
        const char* hostHeader;  // null: the client's own (127.0.0.1:PORT)
        int status;
    };
    // Kept in a named string because the table below stores its c_str() pointer, which has to stay
    // valid through the loop.
    const std::string localhost = "localhost:" + std::to_string(server.port());
    // The two refusals differ: a request under another name or port gets 403 even for a path that
    // exists, while an unknown path asked for under the right name gets 404. The paths with ../
    // have to end as 404 as well, not as a file from outside the page folder.
    const Case cases[] = {
        {"/", nullptr, 200},
        {"/", localhost.c_str(), 200},
        {"/ui/view.js", nullptr, 200},
        {"/ui/view.css", nullptr, 200},
        {"/", "evil.example", 403},
        {"/", "evil.example:80", 403},
        {"/ui/view.js", "127.0.0.1:1", 403},
        {"/index.html", nullptr, 404},
        {"/ui/../../../../etc/passwd", nullptr, 404},
        {"/ui/view.js/../../CMakeLists.txt", nullptr, 404},
        {"/ui/texture/1", nullptr, 404},
        {"/ui/texture/x", nullptr, 404},
    };
    for (const Case& c : cases) {
        httplib::Headers headers;
        // A Host header given here takes the place of the one the client would write itself.
        if (c.hostHeader != nullptr) headers.emplace("Host", c.hostHeader);
        const httplib::Result r = Client().Get(c.path, headers);
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, c.status) << c.path << " as " << (c.hostHeader ? c.hostHeader : host);
    }
    const httplib::Result page = Client().Get("/");
    // The page has to load its script from the route the table has just shown to be served. The
    // policy's default-src 'self' tells the browser to load from the page's own origin unless a
    // more specific directive says otherwise.
    EXPECT_NE(page->body.find("/ui/view.js"), std::string::npos);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);
}

TEST_F(ViewServerTest, InputIsQueuedOnlyFromThePageAndOnlyWhenWellFormed) {
    const std::string click = R"({"events":[{"kind":"click","x":10,"y":20}]})";
    struct Case {
        std::string body;
        httplib::Headers headers;
        int status;
        const char* reason;
    };
    // The first four rows carry a valid body, so their 403 comes from the headers alone: no
    // Origin, a foreign one, "null", and a right Origin with a wrong Host name on the right port.
    // The other three carry the right Origin, so their 400 comes from the body; 5000 spaces exceed
    // the 4096 bytes allowed.
    const Case cases[] = {
        {click, {}, 403, "forbidden"},
        {click, {{"Origin", "http://evil.example"}}, 403, "forbidden"},
        {click, {{"Origin", "null"}}, 403, "forbidden"},
        {click, {{"Origin", origin}, {"Host", "evil.example:" + std::to_string(server.port())}}, 403, "forbidden"},
        {"{\"events\":[", {{"Origin", origin}}, 400, "malformed JSON"},
        {R"({"events":[{"kind":"paste"}]})", {{"Origin", origin}}, 400, "unknown kind"},
        {std::string(5000, ' '), {{"Origin", origin}}, 400, "body over 4 KiB"},
    };
    for (const Case& c : cases) {
        const httplib::Result r = Post(c.body, c.headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.body.substr(0, 40);
        EXPECT_NE(r->body.find(c.reason), std::string::npos) << r->body;
    }
    // Checked before the good post, so that the one event taken below can have come from nothing
    // else.
    EXPECT_EQ(server.input().size(), 0u);

    const httplib::Result ok = Post(click, {{"Origin", origin}});
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    std::vector<ViewInput> taken;
    server.input().TakeAll(taken);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].kind, ViewInput::Kind::Click);
    EXPECT_FLOAT_EQ(taken[0].y, 20.0f);
}

TEST_F(ViewServerTest, MoreThanTheQueueHoldsIsRefusedUntilAFrameTakesIt) {
    std::string body = "{\"events\":[";
    // The separator is wrapped in std::string because two C strings can't be joined with +. With
    // 64 events the body is as full as one request may be.
    for (int i = 0; i < 64; ++i) body += std::string(i ? "," : "") + R"({"kind":"move","x":1,"y":1})";
    body += "]}";
    // Four bodies of 64 events make 256, which is exactly the queue's capacity, so one more event
    // is enough to be refused.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Post(body, {{"Origin", origin}})->status, 200);
    const httplib::Result full = Post(R"({"events":[{"kind":"move","x":1,"y":1}]})", {{"Origin", origin}});
    // The refusal is 503 and not 400: the request is well formed, and the same kind of post
    // succeeds once TakeAll has made room.
    EXPECT_EQ(full->status, 503);
    EXPECT_EQ(server.input().size(), InputQueue::kCapacity);
    std::vector<ViewInput> taken;
    server.input().TakeAll(taken);
    EXPECT_EQ(Post(body, {{"Origin", origin}})->status, 200);
}

TEST_F(ViewServerTest, StreamsASnapshotFirstThenChanges) {
    std::string received;
    // The flag is atomic because both threads use it. `received` has no lock, so the main thread
    // must not read it before join().
    std::atomic<bool> done{false};
    std::thread page([&] {
        // Data may arrive in pieces of any size, so the end marker is searched for in everything
        // received so far, not in the latest piece. Returning false makes the client drop the
        // connection, which is how the page leaves.
        Client().Get("/ui/events", [&](const char* data, std::size_t length) {
            received.append(data, length);
            const bool enough = received.find("\"changes\"}\n\n") != std::string::npos;
            if (enough) done = true;
            return !enough;
        });
        // Set here as well, so that a request ending early doesn't leave the main thread waiting
        // for the whole deadline.
        done = true;
    });
    // One deadline of 10 seconds is shared by the three waiting loops; time spent in the first is
    // not given back to the later ones.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server.pageConnected() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(server.pageConnected());
    // A page that connects raises one request for a snapshot, and taking the request clears it.
    // Without that, the publisher would build a full snapshot again and again.
    EXPECT_TRUE(server.TakeSnapshotRequest());
    EXPECT_FALSE(server.TakeSnapshotRequest());
    // The second argument tells a snapshot from a change. The snapshot has to go first, because a
    // page without one is sent no changes, as the next test shows.
    server.Publish(R"({"type":"snapshot"})", true);
    server.Publish(R"({"type":"changes"})", false);
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    page.join();
    // Each message is framed as a server-sent event: "data: ", the JSON, then an empty line that
    // ends the event.
    EXPECT_EQ(received, "data: {\"type\":\"snapshot\"}\n\ndata: {\"type\":\"changes\"}\n\n");
    // The stream ended with the page: nobody is connected any more.
    while (server.pageConnected() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(server.pageConnected());
}

// Three messages are numbered by when they go out: 1 before the page connects, 2 after it connects
// but before its snapshot, 3 as the snapshot itself. Only 3 may arrive, since a change makes no
// sense to a page that lacks the state it applies to.
TEST_F(ViewServerTest, ChangesBeforeAPageHoldsASnapshotAreNotSentToIt) {
    server.Publish(R"({"type":"changes","n":1})", false);
    std::string received;
    std::thread page([&] {
        Client().Get("/ui/events", [&](const char* data, std::size_t length) {
            received.append(data, length);
            return received.find("\"n\":3}\n\n") == std::string::npos;
        });
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for the request a connecting page raises, so that message 2 is published while the
    // page is there but still has no snapshot.
    while (!server.TakeSnapshotRequest() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.Publish(R"({"type":"changes","n":2})", false);
    server.Publish(R"({"type":"snapshot","n":3})", true);
    page.join();
    // Comparing the whole text, not searching it for message 3, is what proves that 1 and 2 were
    // left out.
    EXPECT_EQ(received, "data: {\"type\":\"snapshot\",\"n\":3}\n\n");
}

TEST_F(ViewServerTest, ServesTexturesAsPngAndTheMetricsFontFace) {
    auto texture = std::make_shared<engine::Texture2D>(2, 1, engine::TextureFormat::RGBA32);
    server.SetTexture(7, texture);
    // The query is not part of the texture's id: ?v=1 still finds texture 7.
    const httplib::Result png = Client().Get("/ui/texture/7?v=1");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->status, 200);
    EXPECT_EQ(png->get_header_value("Content-Type"), "image/png");
    // A PNG file begins with the byte 0x89 followed by the letters PNG, hence the start at
    // position 1.
    EXPECT_EQ(png->body.substr(1, 3), "PNG");
    // Setting a null texture takes the id away again, and its route answers 404 like one that was
    // never set.
    server.SetTexture(7, nullptr);
    EXPECT_EQ(Client().Get("/ui/texture/7")->status, 404);

    // The skip comes after the texture checks, so these run even without the font; GTEST_SKIP
    // returns from the test at once.
    if (!std::filesystem::exists(kNotoSansCjkPath)) GTEST_SKIP() << "fonts-noto-cjk is not installed";
    const httplib::Result font = Client().Get("/ui/font");
    ASSERT_TRUE(font);
    EXPECT_EQ(font->status, 200);
    EXPECT_EQ(font->body.substr(0, 4), "OTTO");  // one CFF face, not the collection
    EXPECT_EQ(font->get_header_value("Content-Type"), "font/otf");
}

// Occupies a port with a plain listening socket, then asks the server for that same port.
TEST(ViewServer, APortInUseIsLoggedAndNothingRuns) {
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // sin_port stays 0 from the empty initialiser, so bind picks a free port. getsockname then
    // reads back the number, in network byte order, which is why it goes through ntohs.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const int port = ntohs(address.sin_port);

    // Has to exist before Start is called in order to catch what it logs.
    engine::LogCapture log;
    ViewServer server;
    EXPECT_FALSE(server.Start(port, ShippedPage()));
    EXPECT_FALSE(server.running());
    // A taken port is logged as a warning, while the missing page file in the next test is an
    // error. The end of the message is the system's own text for EADDRINUSE.
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning,
                             "[ui] cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use"));
    ::close(holder);
}

TEST(ViewServer, AMissingPageFileStartsNothing) {
    engine::LogCapture log;
    ViewServer server;
    ViewFiles files;
    files.pageDir = "/nonexistent-page-folder";
    // Port 0 rules out a port conflict, so the failure can only come from the page folder. The
    // message gives the full path of the file that could not be read.
    EXPECT_FALSE(server.Start(0, files));
    EXPECT_FALSE(server.running());
    EXPECT_TRUE(
        log.Contains(engine::LogLevel::Error, "[ui] cannot read the page file /nonexistent-page-folder/index.html"));
}

}  // namespace
}  // namespace ui::view
