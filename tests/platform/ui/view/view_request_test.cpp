/*
 * Checks what stands between an HTTP request and the UI: the tests for the Host and Origin
 * headers, the parser that turns a JSON body into ViewInput events, and the bounded queue where
 * they wait for a frame. The code under test is called directly, with no socket involved. Parser
 * and queue work on a vector the caller owns: ParseInputBody fills it or leaves it empty, PushAll
 * drains it or leaves it alone, and TakeAll hands the waiting events over. A batch therefore
 * passes each stage whole or not at all.
 */
#include "platform/ui/view/view_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/view/input_queue.hpp"

namespace ui::view {
namespace {

TEST(ViewRequest, HostAndOriginNameOnlyThisServer) {
    struct Case {
        const char* host;
        bool allowed;
    };
    const Case hosts[] = {
        {"127.0.0.1:8123", true},       {"localhost:8123", true},     {"127.0.0.1:8124", false},
        {"127.0.0.1", false},           {"evil.example:8123", false}, {"127.0.0.1.evil.example:8123", false},
        {"x127.0.0.1:8123", false},     {"[::1]:8123", false},        {"", false},
        {"localhost:81234", false},     {":8123", false},
    };
    for (const Case& c : hosts) EXPECT_EQ(HostAllowed(c.host, 8123), c.allowed) << c.host;

    struct OriginCase {
        const char* origin;
        const char* host;
        bool allowed;
    };
    const OriginCase origins[] = {
        {"http://127.0.0.1:8123", "127.0.0.1:8123", true},
        {"http://localhost:8123", "localhost:8123", true},
        // The page's origin is the one it was loaded from.
        {"http://localhost:8123", "127.0.0.1:8123", false},
        {"https://127.0.0.1:8123", "127.0.0.1:8123", false},
        {"http://127.0.0.1:8123/", "127.0.0.1:8123", false},
        {"http://evil.example", "127.0.0.1:8123", false},
        {"null", "127.0.0.1:8123", false},
        {"", "127.0.0.1:8123", false},
        {"http://evil.example:8123", "evil.example:8123", false},
    };
    for (const OriginCase& c : origins)
        EXPECT_EQ(OriginAllowed(c.origin, c.host, 8123), c.allowed) << c.origin << " from " << c.host;
}

// Repeats one event `count` times, with a comma before each but the first: two events e give
// {"events":[e,e]}.
std::string Events(int count, const std::string& event) {
    std::string body = "{\"events\":[";
    for (int i = 0; i < count; ++i) body += (i ? "," : "") + event;
    return body + "]}";
}

TEST(ViewRequest, BodiesAreAcceptedWholeOrRefusedWithTheReason) {
    struct Case {
        std::string body;
        int status;
        const char* reason;  // fragment of the reason
    };
    const std::string click = R"({"kind":"click","x":1,"y":2})";
    // The click event is 28 characters long, so 65 of them with commas and wrapper make 1897
    // bytes. That is well under 4 KiB, and the refusal can only come from the event count. The row
    // of 4100 spaces is the reverse: no events, but 4113 bytes against the limit of 4096.
    const Case cases[] = {
        {R"({"events":[]})", 200, ""},
        {Events(64, click), 200, ""},
        {Events(65, click), 400, "more than 64 events"},
        {"{\"events\":[" + std::string(4100, ' ') + "]}", 400, "body over 4 KiB"},
        {"", 400, "malformed JSON"},
        {"{\"events\":[", 400, "malformed JSON"},
        {"[]", 400, "malformed JSON"},
        {R"({"events":{}})", 400, "malformed JSON"},
        {R"({"events":[3]})", 400, "malformed JSON"},
        {R"({"events":[{"x":1,"y":2}]})", 400, "no kind"},
        {R"({"events":[{"kind":"drag","x":1,"y":2}]})", 400, "unknown kind \"drag\""},
        {R"({"events":[{"kind":"click","x":1}]})", 400, "non-finite position"},
        {R"({"events":[{"kind":"click","x":"1","y":2}]})", 400, "non-finite position"},
        // What the page's JSON makes of NaN and Infinity.
        {R"({"events":[{"kind":"move","x":null,"y":2}]})", 400, "non-finite position"},
        {R"({"events":[{"kind":"move","x":1e999,"y":2}]})", 400, ""},
        {R"({"events":[{"kind":"move","x":1e39,"y":2}]})", 400, "non-finite position"},
        {R"({"events":[{"kind":"move","x":NaN,"y":2}]})", 400, "malformed JSON"},
        {R"({"events":[{"kind":"text","text":5}]})", 400, "text is not a string"},
        {"{\"events\":[{\"kind\":\"text\",\"text\":\"\xC3\x28\"}]}", 400, "invalid UTF-8"},
        {"{\"events\":[{\"kind\":\"text\",\"text\":\"\xED\xA0\x80\"}]}", 400, "invalid UTF-8"},
        // A valid event before a bad one: the whole body goes.
        {"{\"events\":[" + click + R"(,{"kind":"key"}]})", 400, "unknown kind"},
    };
    for (const Case& c : cases) {
        // Starts with one leftover event, so that the check for an empty vector proves a refusal
        // clears what was there before, not merely that it adds nothing.
        std::vector<ViewInput> out{ViewInput{}};
        const InputCheck check = ParseInputBody(c.body, out);
        EXPECT_EQ(check.status, c.status) << c.body.substr(0, 80);
        EXPECT_NE(check.reason.find(c.reason), std::string::npos) << check.reason;
        if (c.status != 200) {
            EXPECT_TRUE(out.empty()) << c.body.substr(0, 80);
        }
    }
}

TEST(ViewRequest, EventsKeepTheirOrderKindsAndValues) {
    std::vector<ViewInput> out;
    // The ordinary literals put the raw bytes E4 B8 80, the UTF-8 form of U+4E00, into the JSON.
    // The doubled backslash reaches the parser as the JSON escape \b, which decodes to a single
    // backspace character.
    const InputCheck check = ParseInputBody(
        R"({"events":[{"kind":"click","x":12.5,"y":40},{"kind":"move","x":-3,"y":4.25},)"
        "{\"kind\":\"text\",\"text\":\"\xE4\xB8\x80\"},{\"kind\":\"text\",\"text\":\"\\b\"}]}",
        out);
    ASSERT_TRUE(check.ok()) << check.reason;
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].kind, ViewInput::Kind::Click);
    EXPECT_FLOAT_EQ(out[0].x, 12.5f);
    EXPECT_FLOAT_EQ(out[0].y, 40.0f);
    EXPECT_EQ(out[1].kind, ViewInput::Kind::Move);
    EXPECT_FLOAT_EQ(out[1].x, -3.0f);
    EXPECT_FLOAT_EQ(out[1].y, 4.25f);
    EXPECT_EQ(out[2].kind, ViewInput::Kind::Text);
    EXPECT_EQ(out[2].text, "\xE4\xB8\x80");
    EXPECT_EQ(out[3].text, "\b");
}

TEST(InputQueue, TakesWholeBatchesUpToItsCapacity) {
    InputQueue queue;
    std::vector<ViewInput> batch(200);
    // A successful push empties the caller's vector, so each resize below builds a new batch of
    // default events.
    EXPECT_TRUE(queue.PushAll(batch));
    EXPECT_TRUE(batch.empty());
    batch.resize(57);
    // A refused batch has to stay with the caller and the queue has to stay at 200; taking the
    // part that fits would split a batch.
    EXPECT_FALSE(queue.PushAll(batch));  // 257 would wait
    EXPECT_EQ(batch.size(), 57u);
    EXPECT_EQ(queue.size(), 200u);
    // 200 + 56 = 256 fills the queue exactly, which shows that the limit itself is still allowed.
    batch.resize(56);
    EXPECT_TRUE(queue.PushAll(batch));
    EXPECT_EQ(queue.size(), InputQueue::kCapacity);

    std::vector<ViewInput> taken;
    queue.TakeAll(taken);
    EXPECT_EQ(taken.size(), InputQueue::kCapacity);
    EXPECT_EQ(queue.size(), 0u);
    batch.resize(1);
    EXPECT_TRUE(queue.PushAll(batch));  // room again once a frame took them
}

}  // namespace
}  // namespace ui::view
