// IP literal rule, loopback test, endpoint port range and the socket-address forms.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "platform/net/ip_address.hpp"

namespace {

using net::AddressFamily;
using net::Endpoint;
using net::IpAddress;

// Tables of literals, ports and socket addresses are pushed through the address code and compared
// with hand-written expected values. Text goes through IpAddress::Parse, and later tests build on
// that: the loopback and mapped-address checks start from parsed literals, and endpoints pair an
// address with a port before they become a sockaddr. V6Bytes supplies the expected IPv6 bytes in
// network order, leaves the positions after a short list at zero and takes at most 16 values,
// since the index is not checked. The tests share no state and can run in any order.
std::array<std::uint8_t, 16> V6Bytes(std::initializer_list<int> values) {
    std::array<std::uint8_t, 16> bytes{};
    int i = 0;
    for (int v : values) bytes[i++] = static_cast<std::uint8_t>(v);
    return bytes;
}

// Checks the parsed value and the text made from it separately, so a parser and a formatter that
// are wrong in the same way cannot cancel out. The text differs from the input in one row:
// 2001:DB8::a comes back with lower-case hex digits.
TEST(IpAddress, AcceptedLiterals) {
    struct Case {
        const char* text;
        IpAddress expected;
        const char* canonical;
    } cases[] = {
        {"127.0.0.1", IpAddress::V4(127, 0, 0, 1), "127.0.0.1"},
        {"0.0.0.0", IpAddress::V4(0, 0, 0, 0), "0.0.0.0"},
        {"255.255.255.255", IpAddress::V4(255, 255, 255, 255), "255.255.255.255"},
        {"192.168.10.200", IpAddress::V4(192, 168, 10, 200), "192.168.10.200"},
        {"::1", IpAddress::V6(V6Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})), "::1"},
        {"::", IpAddress::V6({}), "::"},
        {"2001:DB8::a", IpAddress::V6(V6Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x0a})), "2001:db8::a"},
        {"::ffff:127.0.0.1", IpAddress::V6(V6Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1})),
         "::ffff:127.0.0.1"},
        {"fe80::1%3", IpAddress::V6(V6Bytes({0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), 3), "fe80::1%3"},
    };
    for (const Case& c : cases) {
        const std::optional<IpAddress> parsed = IpAddress::Parse(c.text);
        // Stops the test here, because the next lines dereference the optional.
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
        EXPECT_EQ(parsed->ToString(), c.canonical);
    }
}

TEST(IpAddress, ScopeByInterfaceName) {
    // The kernel assigns interface indexes, so the expected scope is looked up at run time.
    // if_nametoindex returns 0 for an unknown name, which would make the comparison below
    // meaningless.
    const unsigned index = if_nametoindex("lo");
    ASSERT_NE(index, 0u);
    const std::optional<IpAddress> parsed = IpAddress::Parse("fe80::1%lo");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->scopeId(), index);
    // An unknown interface rejects the whole literal; it does not fall back to scope 0.
    EXPECT_FALSE(IpAddress::Parse("fe80::1%no-such-interface").has_value());
}

TEST(IpAddress, RejectedLiterals) {
    const char* cases[] = {
        "", "localhost", "example.com",
        "127.1", "127.0.1", "1",                   // inet_aton short forms
        "010.0.0.1", "00.0.0.0", "0x7f.0.0.1",     // leading zeros (octal in inet_aton) and hex
        "256.0.0.1", "1.2.3.1000", "1.2.3.4.5", "1.2.3.", ".1.2.3", "1..2.3", "-1.0.0.0", "+1.0.0.0",
        " 127.0.0.1", "127.0.0.1 ", "127.0.0.1:5052",
        "[::1]", " ::1", "::1 ", "1::2::3", "12345::", "::g", "fe80::1%", ":::",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(IpAddress::Parse(text).has_value()) << '"' << text << '"';
    }
    // The explicit length keeps the NUL and the x in the view: three characters, the NUL and one
    // more make 5. A parser that handed the text to a C function would stop at the NUL and accept
    // ::1.
    EXPECT_FALSE(IpAddress::Parse(std::string_view("::1\0x", 5)).has_value()) << "embedded NUL";
    EXPECT_FALSE(IpAddress::Parse(std::string_view("127.0.0.1\0", 10)).has_value()) << "embedded NUL";
}

TEST(IpAddress, Loopback) {
    struct Case {
        const char* text;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},       {"127.255.255.254", true},   {"126.255.255.255", false},
        {"128.0.0.1", false},      {"0.0.0.0", false},          {"10.0.0.1", false},
        {"::1", true},             {"::", false},               {"::2", false},
        {"fe80::1", false},        {"::ffff:127.0.0.1", true},  {"::ffff:127.9.8.7", true},
        {"::ffff:10.0.0.1", false}, {"::127.0.0.1", false},     {"1::1", false},
    };
    for (const Case& c : cases) {
        const std::optional<IpAddress> parsed = IpAddress::Parse(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(net::IsLoopback(*parsed), c.loopback) << c.text;
    }
}

TEST(Endpoint, PortRange) {
    struct Case {
        // Wider than a port so that out-of-range values reach the check intact. Cut to 32 bits,
        // 4294967296 + 5052 would become 5052 and look valid; cut to 16 bits, 70000 would become
        // 4464.
        long long port;
        bool valid;
    } cases[] = {{-1, false}, {0, true}, {5052, true}, {65535, true}, {65536, false}, {70000, false}, {-70000, false},
                 {4294967296LL + 5052, false}};
    for (const Case& c : cases) {
        const std::optional<Endpoint> e = Endpoint::Create(IpAddress::LoopbackV4(), c.port);
        EXPECT_EQ(e.has_value(), c.valid) << c.port;
        if (e) {
            EXPECT_EQ(e->port, c.port);
        }
    }
}

TEST(Endpoint, ParseAndText) {
    EXPECT_EQ(Endpoint::Parse("127.0.0.1", 5052)->ToString(), "127.0.0.1:5052");
    // The brackets keep the port's colon apart from the colons of the address.
    EXPECT_EQ(Endpoint::Parse("::1", 5054)->ToString(), "[::1]:5054");
    EXPECT_FALSE(Endpoint::Parse("localhost", 5052).has_value());
    EXPECT_FALSE(Endpoint::Parse("", 5052).has_value());
    EXPECT_FALSE(Endpoint::Parse("127.0.0.1", 70000).has_value());
}

TEST(Sockaddr, FormsPerSocketFamily) {
    const Endpoint v4{IpAddress::V4(127, 0, 0, 1), 5052};
    const Endpoint v6{IpAddress::LoopbackV6(), 5054};
    const Endpoint mapped{*IpAddress::Parse("::ffff:127.0.0.2"), 7};
    // Reused by the conversions below, so each result has to be copied out or checked before the
    // next call overwrites it.
    sockaddr_storage storage{};

    // IPv4 endpoint, IPv4 socket.
    ASSERT_EQ(net::ToSockaddr(v4, AddressFamily::IPv4, storage), sizeof(sockaddr_in));
    sockaddr_in in4{};
    // Copying into a real sockaddr_in avoids reading the storage through a pointer of another
    // type.
    std::memcpy(&in4, &storage, sizeof in4);
    EXPECT_EQ(in4.sin_family, AF_INET);
    EXPECT_EQ(ntohs(in4.sin_port), 5052);
    EXPECT_EQ(ntohl(in4.sin_addr.s_addr), 0x7f000001u);

    // IPv4 endpoint, dual-stack IPv6 socket: ::ffff:127.0.0.1.
    ASSERT_EQ(net::ToSockaddr(v4, AddressFamily::IPv6, storage), sizeof(sockaddr_in6));
    sockaddr_in6 in6{};
    std::memcpy(&in6, &storage, sizeof in6);
    EXPECT_EQ(in6.sin6_family, AF_INET6);
    EXPECT_EQ(ntohs(in6.sin6_port), 5052);
    const std::uint8_t expectedMapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    EXPECT_EQ(std::memcmp(&in6.sin6_addr, expectedMapped, 16), 0);

    // IPv6 endpoint cannot go to an IPv4 socket, unless it is a mapped IPv4 address.
    EXPECT_EQ(net::ToSockaddr(v6, AddressFamily::IPv4, storage), 0u);
    ASSERT_EQ(net::ToSockaddr(mapped, AddressFamily::IPv4, storage), sizeof(sockaddr_in));
    std::memcpy(&in4, &storage, sizeof in4);
    EXPECT_EQ(ntohl(in4.sin_addr.s_addr), 0x7f000002u);
    EXPECT_EQ(ntohs(in4.sin_port), 7);

    // Back again, and a too short length.
    ASSERT_EQ(net::ToSockaddr(v6, AddressFamily::IPv6, storage), sizeof(sockaddr_in6));
    const auto* address = reinterpret_cast<const sockaddr*>(&storage);
    // Comparing the optional with an endpoint also checks for success, since an empty optional
    // equals no endpoint.
    EXPECT_EQ(net::FromSockaddr(address, sizeof(sockaddr_in6)), v6);
    EXPECT_FALSE(net::FromSockaddr(address, sizeof(sockaddr_in6) - 1).has_value());
    EXPECT_FALSE(net::FromSockaddr(nullptr, sizeof(sockaddr_in6)).has_value());
}

}  // namespace
