#pragma once
// IP literals and UDP endpoints.
//
// One rule for "an IP literal", used by every receiver and sender:
//   - IPv4: exactly four dotted decimal parts, each 0..255, written with 1 to 3 digits and no leading
//     zero ("0" is fine, "00" and "010" are not). The inet_aton short and octal forms ("127.1", "0x7f.1",
//     "010.0.0.1") are rejected: they read differently in different libraries, so a settings value in
//     one of those forms would silently mean another address.
//   - IPv6: any text inet_pton accepts for AF_INET6 (including "::ffff:127.0.0.1"), optionally followed
//     by "%" and a scope id, either a number or a local interface name ("fe80::1%lo"); parsed with
//     getaddrinfo(AI_NUMERICHOST), so no name is ever resolved. Brackets ("[::1]") are not part of a
//     literal.
//   - Nothing else: no host names ("localhost"), no surrounding spaces, no empty text.
// Nothing here throws or does network traffic.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sys/socket.h>

namespace net {

enum class AddressFamily { IPv4, IPv6 };

class IpAddress {
public:
    // 0.0.0.0
    IpAddress() = default;

    static std::optional<IpAddress> Parse(std::string_view text);
    static IpAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    // bytes in network order; scopeId 0 means none.
    static IpAddress V6(const std::array<std::uint8_t, 16>& bytes, std::uint32_t scopeId = 0);
    static IpAddress LoopbackV4() { return V4(127, 0, 0, 1); }
    static IpAddress LoopbackV6();
    static IpAddress AnyV4() { return IpAddress(); }
    static IpAddress AnyV6() { return V6({}); }

    AddressFamily family() const { return family_; }
    // 4 meaningful bytes for IPv4 (the rest zero), 16 for IPv6; network order.
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    std::uint32_t scopeId() const { return scopeId_; }
    // An IPv6 address of the form ::ffff:a.b.c.d (how a dual-stack socket reports an IPv4 peer).
    bool isV4Mapped() const;

    // "127.0.0.1", "::1", "fe80::1%2" (the scope as a number).
    std::string ToString() const;

    friend bool operator==(const IpAddress&, const IpAddress&) = default;

private:
    AddressFamily family_ = AddressFamily::IPv4;
    std::array<std::uint8_t, 16> bytes_{};
    std::uint32_t scopeId_ = 0;
};

// 127.0.0.0/8, ::1, and ::ffff:127.0.0.0/104 (an IPv4 loopback peer seen through a dual-stack socket).
bool IsLoopback(const IpAddress& address);

// An address and a UDP port.
struct Endpoint {
    IpAddress address;
    std::uint16_t port = 0;

    // Empty for a port outside 0..65535.
    static std::optional<Endpoint> Create(const IpAddress& address, long long port);
    // Empty when the text is not an IP literal (see above) or the port is outside 0..65535.
    static std::optional<Endpoint> Parse(std::string_view address, long long port);

    // "127.0.0.1:5052", "[::1]:5052".
    std::string ToString() const;

    friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// Socket address conversions for the socket layer. ToSockaddr writes the endpoint in the form a socket
// of `socketFamily` takes: an IPv4 endpoint for an IPv6 socket becomes ::ffff:a.b.c.d; an IPv6 endpoint
// for an IPv4 socket cannot be written (returns 0). Returns the address length, or 0.
socklen_t ToSockaddr(const Endpoint& endpoint, AddressFamily socketFamily, sockaddr_storage& out);
// Empty for a family other than AF_INET / AF_INET6 or a length too short for it.
std::optional<Endpoint> FromSockaddr(const sockaddr* address, socklen_t length);

}  // namespace net
