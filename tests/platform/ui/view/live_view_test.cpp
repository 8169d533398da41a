/*
 * Drives the live view from both ends: a small panel on one side, a real HTTP client reading the
 * server's event stream on the other. PanelStream is tested alone first: a snapshot sets what the
 * page knows, and later calls report only the differences. The fixture tests then run over a
 * started server, where page input waits in a queue until BeginFrame and messages go out at a
 * limited rate. Time is passed in as a number, so rates are checked against the tests' own clock,
 * while the sleeps just give the network threads time to run.
 */
#include "platform/ui/view/live_view.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/object.hpp"
#include "platform/engine/texture.hpp"
#include "platform/engine/world.hpp"
#include "platform/ui/document.hpp"
#include "platform/ui/element.hpp"
#include "platform/ui/immediate_text.hpp"
#include "platform/ui/panel.hpp"
#include "platform/ui/text_metrics.hpp"
#include "platform/ui/view/view_server.hpp"

namespace ui::view {
namespace {

// A panel with three boxes at known places, which the click coordinates below depend on: title
// spans y 0 to 20, ok 40 to 70, field 100 to 130. The order of creation matters too, since the
// stream tests pick records by position, with the root as record 0.
struct Tree {
    Panel panel;
    Label* title = nullptr;
    Button* ok = nullptr;
    TextField* field = nullptr;
    Tree() {
        panel.SetSize(300, 200);
        panel.SetMetrics(std::make_shared<FixedAdvanceMetrics>(10.0f, 20.0f));
        VisualElement& root = panel.visualTree();
        title = &root.AddNew<Label>("title", "Hello");
        title->SetLayout({0, 0, 100, 20});
        ok = &root.AddNew<Button>("ok", "OK");
        ok->SetLayout({0, 40, 80, 30});
        field = &root.AddNew<TextField>("field");
        field->SetLayout({0, 100, 200, 30});
        panel.Update(0.0);
    }
};

nlohmann::json Parse(const std::string& json) { return nlohmann::json::parse(json); }

// Keeps the message order, so one comparison covers both which elements were sent and in what
// sequence.
std::vector<std::string> Names(const nlohmann::json& message) {
    std::vector<std::string> names;
    for (const auto& r : message["set"]) names.push_back(r["name"].get<std::string>());
    return names;
}

TEST(PanelStream, SendsEveryElementOnceThenOnlyWhatChanged) {
    Tree t;
    PanelStream stream;
    std::string json;
    stream.Snapshot(t.panel, json);
    const nlohmann::json snapshot = Parse(json);
    EXPECT_EQ(snapshot["type"], "snapshot");
    EXPECT_EQ(snapshot["panel"], nlohmann::json::array({300, 200}));
    // The root, then its children in order, each naming its parent.
    EXPECT_EQ(Names(snapshot), (std::vector<std::string>{t.panel.visualTree().name(), "title", "ok", "field"}));
    const int rootId = snapshot["set"][0]["id"];
    EXPECT_EQ(snapshot["set"][0]["parent"], 0);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(snapshot["set"][i]["parent"], rootId);
        EXPECT_EQ(snapshot["set"][i]["order"], i - 1);
    }
    EXPECT_EQ(snapshot["set"][1]["text"], "Hello");
    EXPECT_EQ(snapshot["set"][2]["type"], "Button");
    const int titleId = snapshot["set"][1]["id"];
    const int okId = snapshot["set"][2]["id"];

    // A marker text: when nothing changed, Changes must return false and also leave its output
    // alone.
    json = "untouched";
    t.panel.Update(0.1);
    EXPECT_FALSE(stream.Changes(t.panel, json));
    EXPECT_EQ(json, "untouched");

    t.title->SetText("<b>World</b>");
    t.panel.Update(0.2);
    ASSERT_TRUE(stream.Changes(t.panel, json));
    nlohmann::json changes = Parse(json);
    EXPECT_EQ(changes["type"], "changes");
    ASSERT_EQ(changes["set"].size(), 1u);
    EXPECT_EQ(changes["set"][0]["id"], titleId);
    // Bold is not among the tags kept as markup, so it arrives as visible text.
    EXPECT_EQ(changes["set"][0]["text"], "&lt;b&gt;World&lt;/b&gt;");
    EXPECT_TRUE(changes["remove"].empty());

    // Removing one and adding another: the new one gets a new id and the later siblings move up (the
    // root, whose children changed, comes again too).
    t.panel.visualTree().Remove(*t.title);
    t.panel.visualTree().AddNew<Label>("late", "x").SetLayout({0, 150, 10, 10});
    t.panel.Update(0.3);
    ASSERT_TRUE(stream.Changes(t.panel, json));
    changes = Parse(json);
    EXPECT_EQ(changes["remove"], nlohmann::json::array({titleId}));
    EXPECT_EQ(Names(changes), (std::vector<std::string>{t.panel.visualTree().name(), "ok", "field", "late"}));
    EXPECT_EQ(changes["set"][1]["id"], okId);
    // ok was at order 1 until title left. Its id stays the same, as ids belong to elements and not
    // to positions.
    EXPECT_EQ(changes["set"][1]["order"], 0);
    EXPECT_GT(changes["set"][3]["id"].get<int>(), okId);
}

TEST(PanelStream, PasswordFieldsSendBulletsOnly) {
    Tree t;
    t.field->SetPasswordField(true);
    t.field->SetValueWithoutNotify("s3cret");
    t.panel.Update(0.0);
    PanelStream stream;
    std::string json;
    stream.Snapshot(t.panel, json);
    // The raw message is searched, not one field, so the value cannot slip through under another
    // key.
    EXPECT_EQ(json.find("s3cret"), std::string::npos);
    EXPECT_EQ(Parse(json)["set"][3]["text"], "\u2022\u2022\u2022\u2022\u2022\u2022");
}

TEST(PanelStream, ImmediateLabelsGoWithTheSnapshotThenOnlyWhenTheyChange) {
    Tree t;
    PanelStream stream;
    std::string json;
    const std::vector<ImmediateLabel> probe = {
        {{12, 172, 1000, 24}, "<color=#ff6666><b>[probe] a&b</b></color> <img src=x onerror=alert(1)>", 14}};
    stream.Snapshot(t.panel, json, probe);
    EXPECT_EQ(Parse(json)["immediate"],
              "<div class=\"ui-immediate\"><span class=\"ui-immediate-label\" "
              "style=\"left:12px;top:172px;width:1000px;height:24px;font-size:14px\">"
              "<span style=\"color:#ff6666\">&lt;b&gt;[probe] a&amp;b&lt;/b&gt;</span> "
              "&lt;img src=x onerror=alert(1)&gt;</span></div>");

    // The same labels drawn again (a copy, as each frame draws its own): nothing to send.
    const std::vector<ImmediateLabel> again = probe;
    json = "untouched";
    // The labels are compared by content with those last sent, so a new vector holding equal
    // labels counts as no change.
    EXPECT_FALSE(stream.Changes(t.panel, json, again));
    EXPECT_EQ(json, "untouched");

    // Each step is compared with what the step before left behind, so their order matters. The two
    // empty frames show it: the first must send an empty string to clear the old labels, the
    // second has nothing left to send. A null html leaves the exact text unchecked.
    struct Step {
        const char* what;
        std::vector<ImmediateLabel> labels;
        bool sent;
        const char* html;  // the "immediate" sent
    };
    const Step steps[] = {
        {"moved", {{{12, 150, 1000, 24}, "x", 14}}, true,
         "<div class=\"ui-immediate\"><span class=\"ui-immediate-label\" "
         "style=\"left:12px;top:150px;width:1000px;height:24px;font-size:14px\">x</span></div>"},
        {"resized font", {{{12, 150, 1000, 24}, "x", 20}}, true, nullptr},
        {"a second label", {{{12, 150, 1000, 24}, "x", 20}, {{0, 0, 50, 10}, "y", 9}}, true, nullptr},
        {"a frame without calls", {}, true, ""},
        {"another frame without calls", {}, false, nullptr},
    };
    for (const Step& step : steps) {
        ASSERT_EQ(stream.Changes(t.panel, json, step.labels), step.sent) << step.what;
        if (!step.sent) continue;
        const nlohmann::json changes = Parse(json);
        EXPECT_TRUE(changes["set"].empty()) << step.what;
        EXPECT_FALSE(changes.contains("canvas")) << step.what;
        ASSERT_TRUE(changes.contains("immediate")) << step.what;
        if (step.html != nullptr) {
            EXPECT_EQ(changes["immediate"], step.html) << step.what;
        }
        // Two labels put a closing span right before the next label's opening one, a sequence that
        // a single label or none cannot produce. So the search must succeed exactly when the step
        // has two.
        EXPECT_EQ(changes["immediate"].get<std::string>().find("</span><span class=\"ui-immediate-label\"") !=
                      std::string::npos,
                  step.labels.size() == 2)
            << step.what;
    }
    t.title->SetText("other");
    t.panel.Update(1.0);
    // No labels are passed, which equals the state after the last step, so the box change travels
    // alone.
    ASSERT_TRUE(stream.Changes(t.panel, json));
    EXPECT_FALSE(Parse(json).contains("immediate")) << "labels unchanged (none) while a box changed";
}

// Gives each test a running server and its own tree. Both are members, so they outlive the views
// and worlds that the tests build on them as locals.
class LiveViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ViewFiles files;
        // Port 0 asks for any free port; the clients learn the real one from server.port().
        files.pageDir = UiAssetPath("view");
        ASSERT_TRUE(server.Start(0, files));
    }
    // A failed ASSERT returns from this helper only, so the calling test is marked as failed but
    // runs on.
    void Queue(std::vector<ViewInput> inputs) { ASSERT_TRUE(server.input().PushAll(inputs)); }
    // A page reading the event stream into `received` until `until` shows up (20 s at the most).
    std::thread Page(std::string& received, std::string until) {
        // The thread appends to received without a lock, so a test may read the string only after
        // join and must keep it alive until then.
        return std::thread([this, &received, until = std::move(until)] {
            httplib::Client client("127.0.0.1", server.port());
            client.set_read_timeout(5, 0);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            client.Get("/ui/events", [&](const char* data, std::size_t length) {
                // The whole text is searched each time, because the awaited words may be split
                // over two chunks. Returning false ends the request. The deadline is looked at
                // only when data arrives; the read timeout covers a silent stream.
                received.append(data, length);
                return received.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline;
            });
        });
    }
    ViewServer server;
    Tree t;
};

TEST_F(LiveViewTest, PageInputIsDispatchedAtTheFrameStartAsHitTestedInput) {
    LiveView view(t.panel, server);
    int clicks = 0;
    t.ok->clicked.Add(UniqueCallbackKey(), [&] { ++clicks; });
    std::vector<std::string> changes;
    t.field->RegisterCallback(EventType::Change, [&](Event& e) { changes.emplace_back(e.newText); });

    Queue({ViewInput{ViewInput::Kind::Click, 40, 55, {}}});   // on the button
    Queue({ViewInput{ViewInput::Kind::Click, 250, 55, {}}});  // beside it: nothing
    EXPECT_EQ(clicks, 0);  // nothing happens before the frame
    view.BeginFrame(1.0);
    EXPECT_EQ(clicks, 1);

    // Typing goes to the field the click focused, one character at a time.
    Queue({ViewInput{ViewInput::Kind::Click, 10, 110, {}}, ViewInput{ViewInput::Kind::Text, 0, 0, "12a"}});
    // A batch keeps its order, so the click at (10, 110) has focused the field before the text is
    // handled. Three characters raise three Change events, each with the whole value so far.
    view.BeginFrame(1.1);
    EXPECT_EQ(changes, (std::vector<std::string>{"1", "12", "12a"}));
    EXPECT_EQ(t.field->value(), "12a");

    // A disabled button is under the pointer but reaches nothing.
    t.ok->SetEnabled(false);
    t.panel.Update(1.2);
    Queue({ViewInput{ViewInput::Kind::Click, 40, 55, {}}});
    view.BeginFrame(1.3);
    EXPECT_EQ(clicks, 1);
    // Counts inputs taken from the queue, whether or not they hit anything: two clicks, then a
    // click and a text, then the click on the disabled button. The text counts once despite its
    // three characters.
    EXPECT_EQ(view.dispatched(), 5u);
    EXPECT_EQ(server.input().size(), 0u);
}

TEST_F(LiveViewTest, PublishesOnlyWhileAPageIsConnectedAndAtMost30ChangesASecond) {
    LiveView view(t.panel, server);
    for (int frame = 0; frame < 10; ++frame) {
        t.title->SetText("frame " + std::to_string(frame));
        t.panel.Update(frame / 60.0);
        view.BeginFrame(frame / 60.0);
    }
    EXPECT_EQ(view.published(), 0u);

    std::string received;
    std::thread page = Page(received, "frame 69");
    // 60 frames a second over one second after the page connected: a snapshot, then changes every
    // other frame.
    double now = 1.0;
    // Connecting takes real time, so the loop sleeps while its own clock creeps forward by 1/600 s
    // a turn. The limit of 20 on that clock ends the wait if no page comes.
    while (view.published() == 0 && now < 20.0) {
        view.BeginFrame(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        now += 1.0 / 600.0;
    }
    ASSERT_EQ(view.published(), 1u);
    const double start = now;
    for (int frame = 10; frame < 70; ++frame) {
        // Frame 10 falls 1/60 s after start and frame 69 a full second after it.
        now = start + (frame - 9) / 60.0;
        t.title->SetText("frame " + std::to_string(frame));
        t.panel.Update(now);
        view.BeginFrame(now);
    }
    const std::uint64_t published = view.published();
    // 0.1 s is well past the gap of 1/30 s, so a last text held back by the limit goes out now.
    // The page reads until it sees "frame 69", and join waits for that. The count was taken
    // before, so this message is not in it.
    view.BeginFrame(now + 0.1);  // the last text, however the frames fell
    page.join();
    // 60 frames at 1/60 s with a gap of 1/30 s give about 30 changes, plus the snapshot. One more
    // or less is allowed, since the rounding of the times can shift a frame across the limit.
    EXPECT_GE(published, 1u + 29u);
    EXPECT_LE(published, 1u + 31u);
    EXPECT_NE(received.find("\"type\":\"snapshot\""), std::string::npos);
}

// Draws one immediate label in every Update while its text is not empty.
class LabelDrawer final : public engine::Component {
public:
    // With an empty text no label call is made at all, which is how the test gets frames that draw
    // none.
    void Update() override {
        if (!text.empty()) ImmediateText::Label({5, 180, 200, 16}, text, 12);
    }
    std::string text;
};

TEST_F(LiveViewTest, TheLastFramesImmediateLabelsReachThePageUntilAFrameDrawsNone) {
    engine::World world;
    // Labels are collected through static calls and so are shared by the whole process. Resetting
    // here and at the end keeps one test's labels out of another.
    ImmediateText::ResetForTests();
    engine::GameObject* host = engine::GameObject::Create("host");
    const auto* view = host->AddComponent<LiveViewComponent>(t.panel, server);
    auto* drawer = host->AddComponent<LabelDrawer>();
    drawer->text = "<color=#88ff88>[probe] 已导出</color> <script>";

    std::string received;
    // The page reads until the message that clears the labels, so join below returns only once the
    // removal has arrived.
    std::thread page = Page(received, "\"immediate\":\"\"");
    // 20 frames a second, so every frame may send changes.
    for (int frame = 0; frame < 2000 && view->view().published() == 0; ++frame) {
        world.Step(0.05);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(view->view().published(), 1u) << "the snapshot";
    for (int frame = 0; frame < 5; ++frame) world.Step(0.05);
    EXPECT_EQ(view->view().published(), 1u) << "the same label every frame sends nothing";

    drawer->text.clear();
    // Two steps leave room for labels being sent a frame after they were drawn. Exactly one
    // message follows, as a further empty frame changes nothing.
    for (int frame = 0; frame < 2; ++frame) world.Step(0.05);
    EXPECT_EQ(view->view().published(), 2u) << "a frame without the label removes it";
    page.join();
    // The snapshot (the first message) carries the label, escaped; the changes then remove it.
    const std::size_t label = received.find("<span style=\\\"color:#88ff88\\\">[probe] 已导出</span> &lt;script&gt;");
    ASSERT_NE(label, std::string::npos) << received;
    // Inside a message the immediate text is written ahead of the type, so a label found before
    // the first snapshot type belongs to that very message.
    EXPECT_LT(label, received.find("\"type\":\"snapshot\""));
    EXPECT_GT(received.find("\"immediate\":\"\""), received.find("\"type\":\"snapshot\""));
    EXPECT_EQ(received.find("<script>"), std::string::npos);
    ImmediateText::ResetForTests();
}

TEST_F(LiveViewTest, TexturesAreCopiedToTheServerAtMost15TimesASecond) {
    TextureCopies copies(server);
    engine::Texture2D texture(2, 2, engine::TextureFormat::RGBA32);
    engine::Texture2D other(1, 1, engine::TextureFormat::RGB24);
    auto url = [&](const engine::Texture& t, double now) {
        // Filled beforehand, so the comparisons would show a UrlFor that left the text alone or
        // appended to it.
        std::string out = "stale";
        copies.UrlFor(t, now, out);
        return out;
    };
    const std::string first = url(texture, 10.0);
    EXPECT_EQ(first, "/ui/texture/1?v=" + std::to_string(texture.updateCount()));
    // The second texture gets its own number and an address at the same moment as the first, so
    // the limit works per texture. rfind from position 0 tests how the text begins.
    EXPECT_EQ(url(other, 10.0).rfind("/ui/texture/2?v=", 0), 0u);

    httplib::Client client("127.0.0.1", server.port());
    const httplib::Result png = client.Get("/ui/texture/1");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->status, 200);
    // A PNG file starts with one non-text byte followed by these three letters.
    EXPECT_EQ(png->body.substr(1, 3), "PNG");

    // Apply raises the update count that the v part carries, yet the address must stay the same
    // until a new copy is made. 1/15 s is about 0.067 s, so 0.05 s after the first copy is too
    // early and 0.07 s is enough.
    texture.Apply(false);
    EXPECT_EQ(url(texture, 10.05), first);  // changed, but copied less than 1/15 s ago
    const std::string second = url(texture, 10.07);
    EXPECT_EQ(second, "/ui/texture/1?v=" + std::to_string(texture.updateCount()));
    EXPECT_NE(second, first);
}

}  // namespace
}  // namespace ui::view
