// The OSC client component over loopback: delivery per family, enable/disable, target rules and the
// socket's life across target changes and send errors.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "osc_test_support.hpp"
#include "output/osc_client.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"

namespace {

using osc::SendResult;

// Drives one OSC client component and checks both the result that each send returns and the
// datagrams that reach a loopback receiver. SetUp makes the object, its client and a one-message
// bundle that the tests share. Target only writes the two public fields, so the client has to
// notice a new target by itself at the next send. Receivers are drained after the sends, because
// Drain returns what arrived before its own marker. The fixture holds the object and the client as
// plain pointers and never deletes them.
class OscClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        object = engine::GameObject::Create("client");
        client = object->AddComponent<osc::OscClient>();
        bundle.Clear();
        bundle.AddMessage("/t").AddFloat(1.5f);
    }
    void Target(const std::string& address, int port) {
        client->address = address;
        client->port = port;
    }

    engine::World world;
    engine::GameObject* object = nullptr;
    osc::OscClient* client = nullptr;
    osc::Bundle bundle;
};

TEST_F(OscClientTest, SendsBundlesAndMessagesToIpv4AndIpv6Targets) {
    // The same client serves both rounds, so the second one also makes it change address family
    // after it has already sent over IPv4.
    for (const char* address : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(address);
        osctest::Receiver receiver(address);
        Target(address, receiver.port());
        ASSERT_EQ(client->Send(bundle), SendResult::Sent);
        ASSERT_EQ(client->Send(osc::Message("/single").AddInt(3)), SendResult::Sent);

        const auto got = receiver.Drain();
        ASSERT_EQ(got.size(), 2u);
        const auto first = osctest::Decode(got[0]);
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(first->bundle);
        // Time tag 1 is the OSC value for "immediately", which Clear() writes when it is given no
        // tag.
        EXPECT_EQ(first->timeTag, 1u);
        ASSERT_EQ(first->messages.size(), 1u);
        EXPECT_EQ(first->messages[0].address, "/t");
        EXPECT_EQ(first->messages[0].floats(), std::vector<float>{1.5f});
        const auto second = osctest::Decode(got[1]);
        ASSERT_TRUE(second.has_value());
        EXPECT_FALSE(second->bundle);
        EXPECT_EQ(second->messages[0].address, "/single");
        EXPECT_EQ(second->messages[0].args[0].bits, 3u);
    }
}

TEST_F(OscClientTest, EnableOpensDisableClosesAndNothingGoesOutWhileOff) {
    osctest::Receiver receiver;
    Target("127.0.0.1", receiver.port());
    client->SetEnabled(false);
    EXPECT_FALSE(client->socketOpen());
    EXPECT_EQ(client->Send(bundle), SendResult::Disabled);

    client->SetEnabled(true);
    EXPECT_TRUE(client->socketOpen());  // opened by enabling, before any send
    // The component itself stays enabled here: an inactive object must close the socket just as
    // SetEnabled(false) does.
    object->SetActive(false);
    EXPECT_FALSE(client->socketOpen());
    EXPECT_EQ(client->Send(bundle), SendResult::Disabled);
    // Covers both refused sends above, which went to a target that was otherwise usable.
    EXPECT_TRUE(receiver.Drain().empty());

    object->SetActive(true);
    EXPECT_EQ(client->Send(bundle), SendResult::Sent);
    EXPECT_EQ(receiver.Drain().size(), 1u);
}

TEST_F(OscClientTest, UnusableTargetsSendNothingAndAreLoggedOnce) {
    osctest::Receiver receiver;
    const struct {
        const char* address;
        int port;
    } cases[] = {
        {"localhost", receiver.port()},  // host names are not resolved
        {"", receiver.port()},
        {"127.1", receiver.port()},      // short inet_aton form
        {"127.0.0.1", 0},
        {"127.0.0.1", 65536},
        {"127.0.0.1", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + ":" + std::to_string(c.port));
        // A fresh capture for each case makes the count of 1 mean one error for three sends, and
        // shows that moving from one refused target to the next logs anew.
        engine::LogCapture log;
        Target(c.address, c.port);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(client->Send(bundle), SendResult::BadTarget);
        EXPECT_EQ(log.Count(engine::LogLevel::Error), 1u);
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[OscClient]"));
        // A refused target does not switch the component off, so correcting the fields is enough
        // to send again, as the block further down does.
        EXPECT_TRUE(client->enabled());
        EXPECT_FALSE(client->socketOpen());
    }
    EXPECT_TRUE(receiver.Drain().empty());

    // A usable target sends again; going back to a refused one logs again.
    {
        engine::LogCapture log;
        Target("127.0.0.1", receiver.port());
        EXPECT_EQ(client->Send(bundle), SendResult::Sent);
        Target("127.0.0.1", 0);
        EXPECT_EQ(client->Send(bundle), SendResult::BadTarget);
        EXPECT_EQ(log.Count(engine::LogLevel::Error), 1u);
    }
    EXPECT_EQ(receiver.Drain().size(), 1u);
}

TEST_F(OscClientTest, SocketFollowsTheTarget) {
    osctest::Receiver first, second;
    Target("127.0.0.1", first.port());
    ASSERT_EQ(client->Send(bundle), SendResult::Sent);
    const int fd = client->socketFd();
    ASSERT_EQ(client->Send(bundle), SendResult::Sent);
    EXPECT_EQ(client->socketFd(), fd);  // same target, same socket

    // The descriptor is not compared after this change: the system hands out the lowest free
    // number, so a new socket could get the old one.
    Target("127.0.0.1", second.port());
    ASSERT_EQ(client->Send(bundle), SendResult::Sent);
    EXPECT_EQ(first.Drain().size(), 2u);
    EXPECT_EQ(second.Drain().size(), 1u);
}

TEST_F(OscClientTest, SendErrorKeepsTheSocketAClosedSocketIsMadeAgain) {
    osctest::Receiver receiver;
    Target("127.0.0.1", receiver.port());
    ASSERT_EQ(client->Send(bundle), SendResult::Sent);
    const int fd = client->socketFd();

    // Larger than any UDP datagram: refused by the system, the socket stays.
    osc::Bundle huge;
    huge.Clear();
    osc::Message& m = huge.AddMessage("/huge");
    // 17000 floats take 68000 bytes before address and tags are counted, more than the 65535 that
    // the UDP length field can hold.
    for (int i = 0; i < 17000; ++i) m.AddFloat(0.0f);
    EXPECT_EQ(client->Send(huge), SendResult::Failed);
    EXPECT_EQ(client->socketFd(), fd);

    // The descriptor stops being a socket underneath: the send reports the socket closed, it is dropped
    // and the next send makes a new one.
    const int notASocket = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(notASocket, 0);
    // dup2 closes the socket and puts /dev/null under the same number, so the client still holds
    // an open descriptor, but one that socket calls refuse.
    ASSERT_EQ(::dup2(notASocket, fd), fd);
    ::close(notASocket);
    EXPECT_EQ(client->Send(bundle), SendResult::Dropped);
    EXPECT_FALSE(client->socketOpen());
    EXPECT_EQ(client->Send(bundle), SendResult::Sent);
    // The first and the last send arrive; the oversized and the dropped one do not.
    EXPECT_EQ(receiver.Drain().size(), 2u);
}

}  // namespace
