#pragma once
// A UDP socket (POSIX, Linux semantics). Owns its descriptor; moving transfers it, destruction closes it.
// No call throws: results are status codes, and the text of the last failure is in lastError() (the
// system's strerror text for a failed system call, e.g. "Address already in use", so callers can put
// it into their own messages).
//
// Threads: one thread may block in ReceiveFrom while another calls Shutdown (which wakes it) or SendTo.
// Close must not race with any other call: stop the receiving thread first (ReceiveThread does this).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/net/ip_address.hpp"

namespace net {

// The largest UDP payload plus headroom: a receive buffer of this size never truncates a datagram.
inline constexpr std::size_t kMaxDatagramBytes = 65536;

enum class ReceiveStatus {
    Received,   // a whole datagram (possibly empty) is in the buffer
    TimedOut,   // nothing arrived within the receive timeout (or the wait was interrupted by a signal)
    Truncated,  // a datagram longer than the buffer: only the first bytes were kept; drop it
    Closed,     // the socket is closed or was shut down: the receive loop should end
    Error,      // any other failure; see the result's error text
};

struct ReceiveResult {
    ReceiveStatus status = ReceiveStatus::Error;
    std::size_t bytes = 0;  // bytes written to the buffer (Received, Truncated)
    Endpoint sender;        // the datagram's source (Received, Truncated); as the socket reports it, so an
                            // IPv4 peer of an IPv6 socket shows as ::ffff:a.b.c.d
    int error = 0;          // errno of an Error
    std::string errorText() const;  // strerror text of `error` ("" when 0)
};

// The system's text for an errno value, e.g. "Address already in use".
std::string SystemErrorText(int error);

enum class SendStatus {
    Sent,    // the whole datagram went out
    Failed,  // not sent (no route, buffer full, too long, wrong family...): the socket is fine, try later
    Closed,  // the socket is closed or unusable: drop it and open a new one
};

// Send timing, for benchmarks: a process-wide observer of UdpSocket::SendTo, off by default (then it
// costs one relaxed atomic load per send). While on, every send system call is timed (steady clock,
// around the call alone: address conversion and bookkeeping stay outside) and counted, failed calls
// included; sends refused before the call (closed socket, wrong family) are not counted. With a
// capture buffer, each timed call's payload, destination and socket family are appended to it.
//
// The buffer belongs to the caller and must outlive the observation. It is written by whichever thread
// sends (a mutex serialises writers while capturing); read it only while no send is in progress, e.g.
// between frames on the sending thread. Clear keeps the capacity, so a buffer reused frame after frame
// stops allocating once it has grown to a frame's traffic (reserve it up front to avoid even that).
struct CapturedDatagram {
    Endpoint destination;
    AddressFamily socketFamily = AddressFamily::IPv4;  // of the sending socket
    std::size_t offset = 0;                            // payload start in SendCapture::bytes
    std::size_t size = 0;                              // payload bytes
};

struct SendCapture {
    std::vector<std::uint8_t> bytes;           // payloads, back to back
    std::vector<CapturedDatagram> datagrams;  // in send order

    void Clear() {
        bytes.clear();
        datagrams.clear();
    }
    std::span<const std::uint8_t> payload(const CapturedDatagram& d) const { return {bytes.data() + d.offset, d.size}; }
};

struct SendTimingTotals {
    std::int64_t calls = 0;        // send system calls made while observing
    std::int64_t nanoseconds = 0;  // time spent inside them
    std::int64_t bytes = 0;        // payload bytes handed to them
};

class SendTiming {
public:
    // Starts observing (totals keep counting from where they are); `capture` may be null (time only).
    // Calling it again replaces the capture buffer.
    static void Enable(SendCapture* capture = nullptr);
    // Stops observing and forgets the capture buffer; the totals stay readable.
    static void Disable();
    static bool enabled();
    static SendTimingTotals totals();
    static void ResetTotals();
};

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // Opens a datagram socket of that family, closing any socket held before. An IPv6 socket is dual
    // stack (IPV6_V6ONLY off): it also binds, sends to and receives from IPv4 addresses, as ::ffff:a.b.c.d.
    bool Open(AddressFamily family);
    // The family matching an address: IPv6 sockets for IPv6 addresses, IPv4 ones for IPv4 addresses.
    static AddressFamily FamilyFor(const IpAddress& address) { return address.family(); }

    // Binds to the endpoint (port 0: the system picks one; see localEndpoint). An IPv6 address on an IPv4
    // socket fails with the text of EAFNOSUPPORT. Address reuse is not enabled.
    bool Bind(const Endpoint& endpoint);
    // The bound address and port (getsockname); empty when closed or the call fails.
    std::optional<Endpoint> localEndpoint() const;

    // SO_RCVTIMEO: a receive waits at most this long and then reports TimedOut. 0 waits forever;
    // a negative value is refused.
    bool SetReceiveTimeout(int milliseconds);
    // SO_RCVBUF. Linux caps the request at net.core.rmem_max without an error and reports twice the
    // granted size (its bookkeeping share); the value returned is what the system reports back, or -1
    // on failure (bytes <= 0 is refused).
    int SetReceiveBuffer(int bytes);

    // Waits for one datagram from any sender (bounded by the receive timeout) and copies it into
    // `buffer`. Pass at least kMaxDatagramBytes so nothing is truncated. After Shutdown or Close this
    // returns Closed at once. Allocates nothing.
    ReceiveResult ReceiveFrom(std::span<std::uint8_t> buffer);
    ReceiveResult ReceiveFrom(std::span<std::byte> buffer) {
        return ReceiveFrom(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()));
    }

    // Sends one datagram. Allocates nothing.
    SendStatus SendTo(const Endpoint& endpoint, std::span<const std::uint8_t> data);
    SendStatus SendTo(const Endpoint& endpoint, std::span<const std::byte> data) {
        return SendTo(endpoint, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    }

    // Shuts down both directions. On Linux this wakes a thread blocked in ReceiveFrom, which then
    // returns Closed; later receives and sends report Closed too. The descriptor stays open (and its
    // number reserved) until Close. No effect on a closed socket.
    void Shutdown();
    // Closes the descriptor. Idempotent.
    void Close();

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    AddressFamily family() const { return family_; }
    // Text of the last failure of Open, Bind, the setters or SendTo (receive errors travel in the
    // ReceiveResult instead, so a receiving thread never writes it). Read it on the thread that made the
    // failing call.
    const std::string& lastError() const { return lastError_; }

private:
    bool Fail(int error);

    int fd_ = -1;
    AddressFamily family_ = AddressFamily::IPv4;
    std::atomic<bool> shutdown_{false};
    std::string lastError_;
};

}  // namespace net
