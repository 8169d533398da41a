/*
 * Converts IP addresses and UDP endpoints between text, a plain value type and the socket
 * structures. Text with a colon goes to the system's numeric address parser, other text to a
 * strict hand-written reader. Address bytes stay in network order throughout and are copied as
 * they are, while an Endpoint holds its port in host order and swaps it when crossing to or from a
 * sockaddr. Bad input gives an empty optional, or length 0 from ToSockaddr.
 */
#include "platform/net/ip_address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cstring>

namespace net {
namespace {

// Strict dotted quad: four parts of 1-3 decimal digits, each 0..255, no leading zeros.
std::optional<IpAddress> ParseV4(std::string_view text) {
    std::uint8_t parts[4] = {};
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.') return std::nullopt;
            ++pos;
        }
        const std::size_t start = pos;
        int value = 0;
        // Stopping after three digits keeps value at 999 or less, so it cannot overflow. A further
        // digit is left for the next dot check: "1234.0.0.1" reads 123, then fails on the 4.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            value = value * 10 + (text[pos] - '0');
            ++pos;
        }
        const std::size_t digits = pos - start;
        if (digits == 0 || value > 255) return std::nullopt;
        if (digits > 1 && text[start] == '0') return std::nullopt;
        parts[part] = static_cast<std::uint8_t>(value);
    }
    if (pos != text.size()) return std::nullopt;  // a fourth digit, a fifth part or trailing text
    return IpAddress::V4(parts[0], parts[1], parts[2], parts[3]);
}

std::optional<IpAddress> ParseV6(std::string_view text) {
    for (const char c : text) {
        // getaddrinfo reads a C string; spaces and brackets are never part of a literal.
        if (c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '[' || c == ']') return std::nullopt;
    }
    // A string_view need not be null-terminated, so the parser gets its own terminated copy.
    const std::string z(text);
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type; the
    // code below reads just the first entry.
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* result = nullptr;
    if (getaddrinfo(z.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return std::nullopt;
    std::optional<IpAddress> parsed;
    if (result->ai_family == AF_INET6 && result->ai_addrlen >= sizeof(sockaddr_in6)) {
        sockaddr_in6 a{};
        // Copied out instead of read through a cast pointer, which avoids alignment and aliasing
        // problems.
        std::memcpy(&a, result->ai_addr, sizeof a);
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &a.sin6_addr, 16);
        parsed = IpAddress::V6(bytes, a.sin6_scope_id);
    }
    // Also reached when the family or length check above fails, so the list is released either
    // way.
    freeaddrinfo(result);
    return parsed;
}

}  // namespace

std::optional<IpAddress> IpAddress::Parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    if (text.find(':') != std::string_view::npos) return ParseV6(text);
    return ParseV4(text);
}

IpAddress IpAddress::V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress address;
    address.family_ = AddressFamily::IPv4;
    // The other twelve bytes become zero; the defaulted comparison covers all sixteen and depends
    // on that.
    address.bytes_ = {a, b, c, d};
    return address;
}

IpAddress IpAddress::V6(const std::array<std::uint8_t, 16>& bytes, std::uint32_t scopeId) {
    IpAddress address;
    address.family_ = AddressFamily::IPv6;
    address.bytes_ = bytes;
    address.scopeId_ = scopeId;
    return address;
}

IpAddress IpAddress::LoopbackV6() {
    std::array<std::uint8_t, 16> bytes{};
    bytes[15] = 1;
    return V6(bytes);
}

bool IpAddress::isV4Mapped() const {
    if (family_ != AddressFamily::IPv6) return false;
    for (int i = 0; i < 10; ++i) {
        if (bytes_[i] != 0) return false;
    }
    return bytes_[10] == 0xff && bytes_[11] == 0xff;
}

std::string IpAddress::ToString() const {
    char text[INET6_ADDRSTRLEN] = {};
    if (family_ == AddressFamily::IPv4) {
        inet_ntop(AF_INET, bytes_.data(), text, sizeof text);
        return text;
    }
    inet_ntop(AF_INET6, bytes_.data(), text, sizeof text);
    std::string result = text;
    // inet_ntop writes the address bytes alone, so the scope is appended here: fe80::1 with scope
    // 2 gives "fe80::1%2".
    if (scopeId_ != 0) result += "%" + std::to_string(scopeId_);
    return result;
}

bool IsLoopback(const IpAddress& address) {
    const auto& b = address.bytes();
    if (address.family() == AddressFamily::IPv4) return b[0] == 127;
    // Has to come before the zero test, which would reject a mapped address for its 0xff bytes at
    // 10 and 11.
    if (address.isV4Mapped()) return b[12] == 127;
    for (int i = 0; i < 15; ++i) {
        if (b[i] != 0) return false;
    }
    return b[15] == 1;
}

std::optional<Endpoint> Endpoint::Create(const IpAddress& address, long long port) {
    // Checked while the port is still wide, since narrowing first would turn 65536 into 0. Port 0
    // itself is accepted.
    if (port < 0 || port > 65535) return std::nullopt;
    return Endpoint{address, static_cast<std::uint16_t>(port)};
}

std::optional<Endpoint> Endpoint::Parse(std::string_view address, long long port) {
    const std::optional<IpAddress> parsed = IpAddress::Parse(address);
    if (!parsed) return std::nullopt;
    return Create(*parsed, port);
}

std::string Endpoint::ToString() const {
    // The brackets keep the port apart from the address: without them ::1 with port 5052 would
    // read "::1:5052", itself a valid IPv6 literal.
    if (address.family() == AddressFamily::IPv6) return "[" + address.ToString() + "]:" + std::to_string(port);
    return address.ToString() + ":" + std::to_string(port);
}

socklen_t ToSockaddr(const Endpoint& endpoint, AddressFamily socketFamily, sockaddr_storage& out) {
    // Clears the whole buffer, so the bytes past the structure written below are zero, as is
    // everything when 0 is returned.
    out = sockaddr_storage{};
    const IpAddress& address = endpoint.address;
    if (socketFamily == AddressFamily::IPv4) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(endpoint.port);
        if (address.family() == AddressFamily::IPv4) {
            std::memcpy(&a.sin_addr, address.bytes().data(), 4);
        } else if (address.isV4Mapped()) {
            std::memcpy(&a.sin_addr, address.bytes().data() + 12, 4);
        } else {
            return 0;
        }
        std::memcpy(&out, &a, sizeof a);
        return sizeof a;
    }
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(endpoint.port);
    if (address.family() == AddressFamily::IPv4) {
        a.sin6_addr.s6_addr[10] = 0xff;
        a.sin6_addr.s6_addr[11] = 0xff;
        std::memcpy(&a.sin6_addr.s6_addr[12], address.bytes().data(), 4);
    } else {
        std::memcpy(&a.sin6_addr, address.bytes().data(), 16);
        a.sin6_scope_id = address.scopeId();
    }
    std::memcpy(&out, &a, sizeof a);
    return sizeof a;
}

std::optional<Endpoint> FromSockaddr(const sockaddr* address, socklen_t length) {
    // The length must cover the family field before that is read. Each branch then requires its
    // full structure, so a truncated address ends in the empty result.
    if (address == nullptr || length < static_cast<socklen_t>(sizeof(sa_family_t))) return std::nullopt;
    if (address->sa_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        sockaddr_in a{};
        std::memcpy(&a, address, sizeof a);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&a.sin_addr);
        return Endpoint{IpAddress::V4(b[0], b[1], b[2], b[3]), ntohs(a.sin_port)};
    }
    if (address->sa_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
        sockaddr_in6 a{};
        std::memcpy(&a, address, sizeof a);
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &a.sin6_addr, 16);
        // A mapped peer is not turned back into IPv4: an IPv4 endpoint written for an IPv6 socket
        // and read back here differs from the original under ==, though IsLoopback treats both
        // alike.
        return Endpoint{IpAddress::V6(bytes, a.sin6_scope_id), ntohs(a.sin6_port)};
    }
    return std::nullopt;
}

}  // namespace net
