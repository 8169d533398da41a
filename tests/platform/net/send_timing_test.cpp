// The send-timing observer: while on, sends are counted, timed and captured byte for byte with their
// destination and socket family; while off (before and after), nothing is recorded and sending works
// the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/net/udp_socket.hpp"

namespace {

using net::AddressFamily;
using net::Endpoint;
using net::SendCapture;
using net::SendStatus;
using net::SendTiming;
using net::UdpSocket;

// Datagrams are sent to one loopback receiver before, during and after observation, and the
// process-wide totals and the capture are compared with what was sent. Received takes one datagram
// per call and cuts the buffer to its length, so each send is paired with a later read in the same
// order; a skipped read would shift the comparisons that follow.
std::vector<std::uint8_t> Received(UdpSocket& receiver) {
    std::vector<std::uint8_t> buffer(net::kMaxDatagramBytes);
    const net::ReceiveResult r = receiver.ReceiveFrom(std::span<std::uint8_t>(buffer));
    EXPECT_EQ(r.status, net::ReceiveStatus::Received);
    buffer.resize(r.bytes);
    return buffer;
}

TEST(SendTiming, CountsAndCapturesOnlyWhileOn) {
    UdpSocket receiver;
    ASSERT_TRUE(receiver.Open(AddressFamily::IPv4));
    ASSERT_TRUE(receiver.Bind(*Endpoint::Parse("127.0.0.1", 0)));
    // A lost datagram then fails the test after two seconds and does not hang it.
    ASSERT_TRUE(receiver.SetReceiveTimeout(2000));
    const Endpoint target = *receiver.localEndpoint();
    UdpSocket v4, v6;
    ASSERT_TRUE(v4.Open(AddressFamily::IPv4));
    ASSERT_TRUE(v6.Open(AddressFamily::IPv6));  // dual stack: reaches the IPv4 receiver too
    UdpSocket closed;

    const std::vector<std::uint8_t> a = {1, 2, 3}, b = {9, 8, 7, 6, 5}, c = {42};
    SendCapture capture;
    // The totals are static, so counts from earlier sends in the process would otherwise carry
    // over.
    SendTiming::ResetTotals();
    ASSERT_FALSE(SendTiming::enabled()) << "off by default";

    ASSERT_EQ(v4.SendTo(target, std::span<const std::uint8_t>(c)), SendStatus::Sent);
    EXPECT_EQ(Received(receiver), c);
    EXPECT_EQ(SendTiming::totals().calls, 0);

    // The observer is handed a pointer, so the capture has to stay alive until Disable.
    SendTiming::Enable(&capture);
    ASSERT_EQ(v4.SendTo(target, std::span<const std::uint8_t>(a)), SendStatus::Sent);
    ASSERT_EQ(v6.SendTo(target, std::span<const std::uint8_t>(b)), SendStatus::Sent);
    // Refused before any system call: not a timed send.
    ASSERT_EQ(closed.SendTo(target, std::span<const std::uint8_t>(c)), SendStatus::Closed);
    const net::SendTimingTotals on = SendTiming::totals();
    EXPECT_EQ(on.calls, 2);
    // 3 bytes from a plus 5 from b; the refused send of c adds nothing.
    EXPECT_EQ(on.bytes, 8);
    EXPECT_GT(on.nanoseconds, 0);
    EXPECT_EQ(Received(receiver), a) << "observed sends still go out";
    EXPECT_EQ(Received(receiver), b);

    ASSERT_EQ(capture.datagrams.size(), 2u);
    // Both payloads lie in one buffer, 3 + 5 bytes, and payload() picks out the part that belongs
    // to a datagram.
    EXPECT_EQ(capture.bytes.size(), 8u);
    const std::vector<std::uint8_t> first(capture.payload(capture.datagrams[0]).begin(),
                                          capture.payload(capture.datagrams[0]).end());
    const std::vector<std::uint8_t> second(capture.payload(capture.datagrams[1]).begin(),
                                           capture.payload(capture.datagrams[1]).end());
    EXPECT_EQ(first, a);
    EXPECT_EQ(second, b);
    // The IPv6 socket's entry also holds the IPv4 target as the caller gave it, not its ::ffff:
    // mapped form.
    for (const net::CapturedDatagram& d : capture.datagrams) EXPECT_EQ(d.destination, target);
    EXPECT_EQ(capture.datagrams[0].socketFamily, AddressFamily::IPv4);
    EXPECT_EQ(capture.datagrams[1].socketFamily, AddressFamily::IPv6);

    SendTiming::Disable();
    EXPECT_FALSE(SendTiming::enabled());
    ASSERT_EQ(v4.SendTo(target, std::span<const std::uint8_t>(c)), SendStatus::Sent);
    EXPECT_EQ(Received(receiver), c);
    EXPECT_EQ(SendTiming::totals().calls, 2) << "totals stay, nothing added while off";
    EXPECT_EQ(capture.datagrams.size(), 2u);

    // Clearing the capture and resetting the totals are separate steps.
    capture.Clear();
    EXPECT_TRUE(capture.datagrams.empty());
    EXPECT_TRUE(capture.bytes.empty());
    SendTiming::ResetTotals();
    EXPECT_EQ(SendTiming::totals().calls, 0);
    EXPECT_EQ(SendTiming::totals().nanoseconds, 0);
}

}  // namespace
