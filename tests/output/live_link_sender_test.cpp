// Live Link Face output: the datagram layout (golden bytes, independent decoder), text handling, the
// switchboard's target handling and the retry after a socket error.
#include "output/live_link_sender.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/engine/log.hpp"
#include "udpjson_support.hpp"

namespace {

using udpjson_test::AvatarScene;
using udpjson_test::LoopbackReceiver;

constexpr const char* kUuid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f0";
constexpr double kFrame = 1.0 / 30.0;


TEST(LiveLinkFacePacket, NonAsciiSubjectCharactersBecomeOneQuestionMarkEach) {
    const std::array<float, 52> weights{};
    const struct {
        const char* subject;
        const char* written;
    } cases[] = {
        {"Face", "Face"},
        {"Caf\xC3\xA9", "Caf?"},                 // two-byte sequence
        {"\xE6\x97\xA5\xE6\x9C\xAC_Face", "??_Face"},  // two three-byte sequences
        {"\xF0\x9F\x98\x80!", "?!"},               // four-byte sequence
        {"a\xFF" "b", "a?b"},                    // a byte that starts nothing
        {"\xE6\x97", "??"},                      // a cut sequence: two stray bytes
        {"", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out;
        LiveLinkFacePacket::Write(out, kUuid, c.subject, weights);
        const std::string expected = c.written;
        ASSERT_EQ(out.size(), 306 + expected.size()) << c.subject;
        EXPECT_EQ(out[44], expected.size()) << c.subject;
        EXPECT_EQ(std::string(out.begin() + 45, out.begin() + 45 + static_cast<long>(expected.size())), expected)
            << c.subject;
    }
}

TEST(LiveLinkFacePacket, NewGuidsAreVersion4LowerCaseAndDistinct) {
    const std::string a = NewGuidText();
    const std::string b = NewGuidText();
    EXPECT_NE(a, b);
    for (const std::string& g : {a, b}) {
        ASSERT_EQ(g.size(), 36u);
        for (std::size_t i = 0; i < g.size(); ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23) {
                EXPECT_EQ(g[i], '-') << g;
            } else {
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(g[i])) && !std::isupper(static_cast<unsigned char>(g[i])))
                    << g;
            }
        }
        EXPECT_EQ(g[14], '4') << g;
        EXPECT_NE(std::string("89ab").find(g[19]), std::string::npos) << g;
    }
}

class LiveLinkSenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scene.ok());
        ASSERT_TRUE(receiver.ok());
        sender = scene.robot->AddComponent<LiveLinkSender>();
        scene.Face();
        scene.world.Step(kFrame);  // Start gives the sender its identifier
        sender->uuid = kUuid;
        sender->subjectname = "TolvaneMoCap_Face";
    }
    void Connect() {
        sender->InitConnection("127.0.0.1", receiver.port());
        sender->isSending = true;
    }

    AvatarScene scene;
    LoopbackReceiver receiver;
    LiveLinkSender* sender = nullptr;
};

TEST_F(LiveLinkSenderTest, OneFrameMatchesTheGoldenBytesAndTheIndependentDecoder) {
    Connect();
    scene.world.Step(kFrame);
    const auto datagram = receiver.Receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(*datagram, udpjson_test::FromHex(udpjson_test::ReadGolden("live_link_face_frame.hex")));

    if (!udpjson_test::PythonAvailable()) GTEST_SKIP() << "python3 is not available for the decoder";
    const auto decoded = udpjson_test::Decode("llf", *datagram);
    ASSERT_EQ(decoded.status, 0);
    const auto& d = decoded.doc;
    EXPECT_EQ(d["size"], 323);
    EXPECT_EQ(d["version"], 6);
    EXPECT_EQ(d["deviceId"], kUuid);
    EXPECT_EQ(d["subject"], "TolvaneMoCap_Face");
    EXPECT_EQ(d["frame"], 0);
    EXPECT_EQ(d["subFrame"], 0);
    EXPECT_EQ(d["rate"], nlohmann::json::array({60, 1}));
    EXPECT_EQ(d["count"], 61);
    // Channel order: EyeBlinkLeft 0, JawOpen 17, MouthSmileRight 24, BrowInnerUp 43, TongueOut 51; the
    // nine rotation slots (52..60) stay 0 although the store holds HeadYaw.
    std::vector<float> expected(61, 0.0f);
    expected[0] = 1.0f;
    expected[17] = 0.25f;
    expected[24] = 0.123456789f;
    expected[43] = 0.5f;
    expected[51] = 0.75f;
    ASSERT_EQ(d["values"].size(), 61u);
    for (std::size_t i = 0; i < 61; ++i) EXPECT_EQ(d["values"][i].get<float>(), expected[i]) << i;
}

TEST_F(LiveLinkSenderTest, SendsNothingWithoutTargetOrSwitchedOffOrWithoutStore) {
    scene.world.Step(kFrame);  // isSending is true, but InitConnection has not run
    EXPECT_EQ(receiver.Drain(), 0);

    Connect();
    sender->isSending = false;
    scene.world.Step(kFrame);
    EXPECT_EQ(receiver.Drain(), 0);

    sender->isSending = true;
    engine::Object::Destroy(scene.face);
    scene.world.Step(kFrame);
    EXPECT_EQ(receiver.Drain(), 0);
}

TEST_F(LiveLinkSenderTest, RefusedTargetsSendNothingAndLogOnceUntilTheTargetChanges) {
    const struct {
        const char* address;
        int port;
    } refused[] = {{"127.0.0.1", 0}, {"127.0.0.1", 70000}, {"127.0.0.1", -1}, {"localhost", 11111}, {"", 11111}};
    for (const auto& t : refused) {
        engine::LogCapture log;
        sender->InitConnection(t.address, t.port);
        sender->InitConnection(t.address, t.port);  // the same target again: no second line
        scene.world.Step(kFrame);
        EXPECT_FALSE(sender->serverEndPoint().has_value()) << t.address << ":" << t.port;
        EXPECT_EQ(log.Count(engine::LogLevel::Error), 1u) << t.address << ":" << t.port;
        EXPECT_TRUE(sender->enabled());
        EXPECT_TRUE(sender->isSending);
        EXPECT_EQ(sender->currentIP, t.address);
        EXPECT_EQ(sender->currentPort, t.port);
    }
    EXPECT_EQ(receiver.Drain(), 0);

    Connect();
    scene.world.Step(kFrame);
    EXPECT_EQ(receiver.Drain(), 1);
}

TEST_F(LiveLinkSenderTest, SocketLivesOnlyWhileEnabled) {
    Connect();
    EXPECT_TRUE(sender->socketOpen());
    sender->SetEnabled(false);
    EXPECT_FALSE(sender->socketOpen());
    scene.world.Step(kFrame);
    EXPECT_EQ(receiver.Drain(), 0);

    // The switchboard may configure while the component is off: the socket waits for the enable.
    sender->InitConnection("127.0.0.1", receiver.port());
    EXPECT_FALSE(sender->socketOpen());
    sender->SetEnabled(true);
    EXPECT_TRUE(sender->socketOpen());
    scene.world.Step(kFrame);
    EXPECT_EQ(receiver.Drain(), 1);
}

TEST_F(LiveLinkSenderTest, AFailedSendRetriesAtMostOnceASecondAndLogsOnce) {
    Connect();
    engine::LogCapture log;
    // A subject longer than any UDP datagram makes the send fail without touching the target.
    sender->subjectname = std::string(70000, 's');
    scene.world.Step(kFrame);
    EXPECT_FALSE(sender->socketOpen());
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 1u);
    EXPECT_TRUE(sender->isSending);

    sender->subjectname = "TolvaneMoCap_Face";
    // 0.9 s later the next attempt is still not due.
    for (int i = 0; i < 27; ++i) scene.world.Step(kFrame);
    EXPECT_FALSE(sender->socketOpen());
    EXPECT_EQ(receiver.Drain(), 0);
    // Past the second: a new socket, and the packet goes out again.
    for (int i = 0; i < 4; ++i) scene.world.Step(kFrame);
    EXPECT_TRUE(sender->socketOpen());
    EXPECT_GE(receiver.Drain(), 1);
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 1u);

    // A later failure is a new streak and is logged again.
    sender->subjectname = std::string(70000, 's');
    scene.world.Step(kFrame);
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 2u);
}

TEST_F(LiveLinkSenderTest, AnIpv6TargetIsReachedAndAnIpv4OneAfterItToo) {
    LoopbackReceiver v6(net::AddressFamily::IPv6);
    ASSERT_TRUE(v6.ok());
    engine::LogCapture log;
    sender->InitConnection("::1", v6.port());
    scene.world.Step(kFrame);
    const auto datagram = v6.Receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(datagram->size(), 323u);
    // Back to IPv4: the socket follows the target's family.
    Connect();
    scene.world.Step(kFrame);
    EXPECT_EQ(receiver.Drain(), 1);
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 0u);
}

TEST_F(LiveLinkSenderTest, ResumeRetriesAtOnceAndSwitchesSendingBackOn) {
    Connect();
    sender->subjectname = std::string(70000, 's');
    {
        engine::LogCapture log;
        scene.world.Step(kFrame);
    }
    sender->subjectname = "TolvaneMoCap_Face";
    sender->isSending = false;
    scene.world.Pause(true);
    scene.world.Pause(false);
    EXPECT_TRUE(sender->isSending);
    EXPECT_TRUE(sender->socketOpen());
    scene.world.Step(kFrame);  // well within the second after the failure
    EXPECT_EQ(receiver.Drain(), 1);
}

}  // namespace
