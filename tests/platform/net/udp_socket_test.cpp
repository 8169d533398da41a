// UDP sockets over loopback: delivery per family, sender addresses, time-outs, truncation, bind and
// send failures, and the shutdown that wakes a blocked receive.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/udp_socket.hpp"

namespace {

using net::AddressFamily;
using net::Endpoint;
using net::IpAddress;
using net::ReceiveStatus;
using net::SendStatus;
using net::UdpSocket;

// An open socket bound to address:0 (the system picks the port).
UdpSocket Bound(const char* address, AddressFamily family) {
    UdpSocket socket;
    EXPECT_TRUE(socket.Open(family)) << socket.lastError();
    EXPECT_TRUE(socket.Bind(*Endpoint::Parse(address, 0))) << socket.lastError();
    return socket;
}

std::vector<std::uint8_t> Pattern(std::size_t size) {
    std::vector<std::uint8_t> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return data;
}

TEST(UdpSocket, DeliversOverLoopbackAndReportsTheSender) {
    struct Case {
        const char* receiverAddress;
        AddressFamily receiverFamily;
        const char* senderAddress;
        AddressFamily senderFamily;
        const char* sendTo;       // the receiver's address as the sender names it
        const char* seenSender;   // the sender's address as the receiver reports it
    } cases[] = {
        {"127.0.0.1", AddressFamily::IPv4, "127.0.0.1", AddressFamily::IPv4, "127.0.0.1", "127.0.0.1"},
        {"::1", AddressFamily::IPv6, "::1", AddressFamily::IPv6, "::1", "::1"},
        // Dual stack: an IPv6 socket bound to an IPv4 address, fed by an IPv4 socket.
        {"127.0.0.1", AddressFamily::IPv6, "127.0.0.1", AddressFamily::IPv4, "127.0.0.1", "::ffff:127.0.0.1"},
        // ...and an IPv6 socket sending to an IPv4 socket by its IPv4 address.
        {"127.0.0.1", AddressFamily::IPv4, "127.0.0.1", AddressFamily::IPv6, "127.0.0.1", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.receiverAddress) + " <- " + c.senderAddress);
        UdpSocket receiver = Bound(c.receiverAddress, c.receiverFamily);
        UdpSocket sender = Bound(c.senderAddress, c.senderFamily);
        ASSERT_TRUE(receiver.SetReceiveTimeout(2000));
        const std::uint16_t port = receiver.localEndpoint()->port;
        const std::uint16_t senderPort = sender.localEndpoint()->port;
        ASSERT_NE(port, 0);

        const std::vector<std::uint8_t> payload = Pattern(100);
        ASSERT_EQ(sender.SendTo(*Endpoint::Parse(c.sendTo, port), payload), SendStatus::Sent) << sender.lastError();

        std::vector<std::uint8_t> buffer(net::kMaxDatagramBytes);
        const net::ReceiveResult r = receiver.ReceiveFrom(buffer);
        ASSERT_EQ(r.status, ReceiveStatus::Received) << r.errorText();
        ASSERT_EQ(r.bytes, payload.size());
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), buffer.begin()));
        EXPECT_EQ(r.sender.address, *IpAddress::Parse(c.seenSender));
        EXPECT_EQ(r.sender.port, senderPort);
        EXPECT_TRUE(net::IsLoopback(r.sender.address));
    }
}

TEST(UdpSocket, DatagramSizesAtTheEdges) {
    UdpSocket receiver = Bound("127.0.0.1", AddressFamily::IPv4);
    UdpSocket sender = Bound("127.0.0.1", AddressFamily::IPv4);
    ASSERT_TRUE(receiver.SetReceiveTimeout(2000));
    const Endpoint to = *receiver.localEndpoint();
    std::vector<std::uint8_t> buffer(net::kMaxDatagramBytes);

    // An empty datagram is a datagram, not a closed socket.
    ASSERT_EQ(sender.SendTo(to, std::span<const std::uint8_t>()), SendStatus::Sent);
    net::ReceiveResult r = receiver.ReceiveFrom(buffer);
    EXPECT_EQ(r.status, ReceiveStatus::Received);
    EXPECT_EQ(r.bytes, 0u);

    // The largest IPv4 UDP payload (65535 - 20 - 8) arrives whole in a kMaxDatagramBytes buffer.
    const std::vector<std::uint8_t> largest = Pattern(65507);
    ASSERT_EQ(sender.SendTo(to, largest), SendStatus::Sent) << sender.lastError();
    r = receiver.ReceiveFrom(buffer);
    ASSERT_EQ(r.status, ReceiveStatus::Received);
    ASSERT_EQ(r.bytes, largest.size());
    EXPECT_TRUE(std::equal(largest.begin(), largest.end(), buffer.begin()));

    // One byte more cannot be sent: the socket stays usable.
    EXPECT_EQ(sender.SendTo(to, Pattern(65508)), SendStatus::Failed);
    EXPECT_EQ(sender.lastError(), "Message too long");

    // A datagram longer than the buffer is reported as truncated, with the bytes that fit; the next one is fine.
    const std::vector<std::uint8_t> twenty = Pattern(20);
    ASSERT_EQ(sender.SendTo(to, twenty), SendStatus::Sent);
    ASSERT_EQ(sender.SendTo(to, std::span(twenty).first(8)), SendStatus::Sent);
    std::vector<std::uint8_t> small(8);
    r = receiver.ReceiveFrom(small);
    EXPECT_EQ(r.status, ReceiveStatus::Truncated);
    EXPECT_EQ(r.bytes, 8u);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), twenty.begin()));
    r = receiver.ReceiveFrom(small);
    EXPECT_EQ(r.status, ReceiveStatus::Received);
    EXPECT_EQ(r.bytes, 8u);
}

TEST(UdpSocket, ReceiveTimeoutIsNotAnError) {
    UdpSocket receiver = Bound("127.0.0.1", AddressFamily::IPv4);
    ASSERT_TRUE(receiver.SetReceiveTimeout(10));
    std::vector<std::uint8_t> buffer(net::kMaxDatagramBytes);
    const net::ReceiveResult r = receiver.ReceiveFrom(buffer);
    EXPECT_EQ(r.status, ReceiveStatus::TimedOut);
    EXPECT_EQ(r.error, 0);

    EXPECT_FALSE(receiver.SetReceiveTimeout(-1));
    EXPECT_TRUE(receiver.SetReceiveTimeout(0));  // wait forever
}

TEST(UdpSocket, ReceiveBufferReportsWhatTheSystemGranted) {
    // Linux grants min(request, net.core.rmem_max) and reports twice that.
    long rmemMax = 0;
    std::ifstream("/proc/sys/net/core/rmem_max") >> rmemMax;
    ASSERT_GT(rmemMax, 0);
    UdpSocket socket = Bound("127.0.0.1", AddressFamily::IPv4);
    const int request = 4 * 1024 * 1024;
    EXPECT_EQ(socket.SetReceiveBuffer(request), 2 * std::min<long>(request, rmemMax));
    EXPECT_EQ(socket.SetReceiveBuffer(0), -1);
    EXPECT_EQ(socket.SetReceiveBuffer(-5), -1);
}

TEST(UdpSocket, BindFailuresCarryTheSystemText) {
    UdpSocket first = Bound("127.0.0.1", AddressFamily::IPv4);
    UdpSocket second;
    ASSERT_TRUE(second.Open(AddressFamily::IPv4));
    EXPECT_FALSE(second.Bind(*first.localEndpoint()));
    EXPECT_EQ(second.lastError(), "Address already in use");

    EXPECT_FALSE(second.Bind(*Endpoint::Parse("::1", 0)));
    EXPECT_EQ(second.lastError(), "Address family not supported by protocol");

    UdpSocket unopened;
    EXPECT_FALSE(unopened.Bind(*Endpoint::Parse("127.0.0.1", 0)));
    EXPECT_FALSE(unopened.lastError().empty());
}

TEST(UdpSocket, SendOutcomes) {
    UdpSocket receiver = Bound("127.0.0.1", AddressFamily::IPv4);
    const Endpoint to = *receiver.localEndpoint();
    const std::vector<std::uint8_t> data = Pattern(4);

    UdpSocket v4 = Bound("127.0.0.1", AddressFamily::IPv4);
    EXPECT_EQ(v4.SendTo(to, data), SendStatus::Sent);
    // A destination this socket's family cannot reach is a failed send, not a dead socket.
    EXPECT_EQ(v4.SendTo(*Endpoint::Parse("::1", to.port), data), SendStatus::Failed);
    EXPECT_EQ(v4.SendTo(to, data), SendStatus::Sent);

    v4.Shutdown();
    EXPECT_EQ(v4.SendTo(to, data), SendStatus::Closed);
    v4.Close();
    EXPECT_EQ(v4.SendTo(to, data), SendStatus::Closed);
    EXPECT_EQ(UdpSocket().SendTo(to, data), SendStatus::Closed);

    // Reopened, it works again.
    ASSERT_TRUE(v4.Open(AddressFamily::IPv4));
    EXPECT_EQ(v4.SendTo(to, data), SendStatus::Sent);
}

TEST(UdpSocket, ShutdownWakesABlockedReceive) {
    UdpSocket receiver = Bound("127.0.0.1", AddressFamily::IPv4);
    ASSERT_TRUE(receiver.SetReceiveTimeout(5000));  // without the wake-up this ends as TimedOut
    std::vector<std::uint8_t> buffer(net::kMaxDatagramBytes);
    net::ReceiveResult result;
    std::atomic<bool> entered{false};
    std::thread t([&] {
        entered = true;
        result = receiver.ReceiveFrom(buffer);
    });
    while (!entered) std::this_thread::yield();
    // Give the thread time to reach recvmsg; a shutdown before it gets there is also reported as Closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    receiver.Shutdown();
    t.join();
    EXPECT_EQ(result.status, ReceiveStatus::Closed);
    EXPECT_TRUE(receiver.isOpen()) << "the descriptor stays open until Close";
    EXPECT_EQ(receiver.ReceiveFrom(buffer).status, ReceiveStatus::Closed);
    receiver.Close();
    EXPECT_EQ(receiver.ReceiveFrom(buffer).status, ReceiveStatus::Closed);
}

TEST(UdpSocket, MoveTransfersTheDescriptor) {
    UdpSocket a = Bound("127.0.0.1", AddressFamily::IPv6);
    const int fd = a.fd();
    UdpSocket b = std::move(a);
    EXPECT_FALSE(a.isOpen());
    EXPECT_EQ(b.fd(), fd);
    EXPECT_EQ(b.family(), AddressFamily::IPv6);
    UdpSocket c = Bound("127.0.0.1", AddressFamily::IPv4);
    c = std::move(b);
    EXPECT_EQ(c.fd(), fd);
    EXPECT_FALSE(b.isOpen());
}

}  // namespace
