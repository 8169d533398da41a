/*
 * Wraps one UDP descriptor and turns system call results into status codes, with an optional
 * process-wide recorder around sends. Open creates the descriptor, and Bind and the setters then
 * act on it. Shutdown raises a flag before waking a blocked receiver, which reads the flag to tell
 * the wake-up from real traffic. Close releases the descriptor and must come after the receiver
 * has left. The send recorder lives in globals: atomics hold the totals and a mutex guards the
 * capture buffer.
 */
#include "platform/net/udp_socket.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

namespace net {
namespace {

const char* const kNotOpen = "socket is not open";
const char* const kClosed = "socket is closed";

// Errors after which the descriptor is of no more use: it is not open, is not a socket, or has
// been shut down for sending (EPIPE). Receive and send both map these to Closed, so callers stop
// instead of retrying.
bool IsClosedError(int error) { return error == EBADF || error == ENOTSOCK || error == EPIPE; }

// Send timing state. `g_observing` is the only thing a send reads when the observer is off.
std::atomic<bool> g_observing{false};
std::atomic<std::int64_t> g_calls{0};
std::atomic<std::int64_t> g_nanoseconds{0};
std::atomic<std::int64_t> g_bytes{0};
std::mutex g_captureMutex;
SendCapture* g_capture = nullptr;  // guarded by g_captureMutex

// Makes the same sendto call as the plain path in SendTo, with the clock read directly on either
// side so that counting and copying are not timed. A failed call still counts: a refused 1200-byte
// send adds one call and 1200 bytes.
ssize_t ObservedSendTo(int fd, const Endpoint& endpoint, AddressFamily family, std::span<const std::uint8_t> data,
                       const sockaddr* address, socklen_t length) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const ssize_t n = ::sendto(fd, data.data(), data.size(), MSG_NOSIGNAL, address, length);
    const Clock::time_point end = Clock::now();
    const int error = errno;
    g_calls.fetch_add(1, std::memory_order_relaxed);
    g_nanoseconds.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count(),
                            std::memory_order_relaxed);
    g_bytes.fetch_add(static_cast<std::int64_t>(data.size()), std::memory_order_relaxed);
    {
        // The pointer is tested again under the lock because Disable may have cleared it after
        // SendTo read the flag; such a send is counted but not captured.
        std::lock_guard<std::mutex> lock(g_captureMutex);
        if (g_capture != nullptr) {
            CapturedDatagram d;
            d.destination = endpoint;
            d.socketFamily = family;
            // The offset is taken before the payload is appended, so it marks where this datagram
            // begins. Payloads of 100 and 40 bytes get offsets 0 and 100. Offsets, unlike
            // pointers, stay valid when the vector reallocates.
            d.offset = g_capture->bytes.size();
            d.size = data.size();
            g_capture->bytes.insert(g_capture->bytes.end(), data.begin(), data.end());
            g_capture->datagrams.push_back(d);
        }
    }
    // The lock and the vector growth above may overwrite errno, and SendTo reads it after this
    // returns.
    errno = error;
    return n;
}

}  // namespace

std::string SystemErrorText(int error) {
    if (error == 0) return {};
    char buffer[256] = {};
    // glibc's GNU strerror_r returns the text, which may or may not live in `buffer`.
    return strerror_r(error, buffer, sizeof buffer);
}

std::string ReceiveResult::errorText() const { return SystemErrorText(error); }

void SendTiming::Enable(SendCapture* capture) {
    {
        std::lock_guard<std::mutex> lock(g_captureMutex);
        // Stored before the flag is raised, so a send that sees the flag finds this buffer already
        // in place.
        g_capture = capture;
    }
    g_observing.store(true, std::memory_order_release);
}

void SendTiming::Disable() {
    g_observing.store(false, std::memory_order_release);
    // Waits for an append in progress; later ones find null. Once Disable returns, no send touches
    // the buffer and the caller may release it.
    std::lock_guard<std::mutex> lock(g_captureMutex);
    g_capture = nullptr;
}

bool SendTiming::enabled() { return g_observing.load(std::memory_order_acquire); }

// Three separate loads, not one snapshot: while sends are running, a call may already be counted
// whose time or bytes are not.
SendTimingTotals SendTiming::totals() {
    SendTimingTotals t;
    t.calls = g_calls.load(std::memory_order_relaxed);
    t.nanoseconds = g_nanoseconds.load(std::memory_order_relaxed);
    t.bytes = g_bytes.load(std::memory_order_relaxed);
    return t;
}

void SendTiming::ResetTotals() {
    g_calls.store(0, std::memory_order_relaxed);
    g_nanoseconds.store(0, std::memory_order_relaxed);
    g_bytes.store(0, std::memory_order_relaxed);
}

UdpSocket::~UdpSocket() { Close(); }

// The source is left with descriptor -1, so its destructor closes nothing. The shutdown flag
// travels along, so a socket that was shut down stays so in its new owner.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      family_(other.family_),
      shutdown_(other.shutdown_.exchange(false)),
      lastError_(std::move(other.lastError_)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    // Without this test, self-assignment would close the very descriptor it is meant to keep.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        family_ = other.family_;
        shutdown_ = other.shutdown_.exchange(false);
        lastError_ = std::move(other.lastError_);
    }
    return *this;
}

// Always returns false, so a failing bool method can record the reason and return in one
// statement.
bool UdpSocket::Fail(int error) {
    lastError_ = SystemErrorText(error);
    return false;
}

bool UdpSocket::Open(AddressFamily family) {
    Close();
    const int domain = family == AddressFamily::IPv6 ? AF_INET6 : AF_INET;
    const int fd = ::socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Fail(errno);
    if (family == AddressFamily::IPv6) {
        const int off = 0;
        // Must happen before Bind, as Linux refuses to change this option on a bound socket.
        if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
            // Saved first because close may overwrite errno.
            const int error = errno;
            ::close(fd);
            return Fail(error);
        }
    }
    // Members change only after every step has succeeded; a failed Open leaves the socket closed,
    // since the previous descriptor is already gone.
    fd_ = fd;
    family_ = family;
    shutdown_ = false;
    lastError_.clear();
    return true;
}

bool UdpSocket::Bind(const Endpoint& endpoint) {
    if (fd_ < 0) {
        lastError_ = kNotOpen;
        return false;
    }
    sockaddr_storage address{};
    const socklen_t length = ToSockaddr(endpoint, family_, address);
    // A zero length means the endpoint has no form in this socket's family, so no system call is
    // made.
    if (length == 0) return Fail(EAFNOSUPPORT);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0) return Fail(errno);
    return true;
}

std::optional<Endpoint> UdpSocket::localEndpoint() const {
    if (fd_ < 0) return std::nullopt;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    return FromSockaddr(reinterpret_cast<const sockaddr*>(&address), length);
}

bool UdpSocket::SetReceiveTimeout(int milliseconds) {
    if (fd_ < 0) {
        lastError_ = kNotOpen;
        return false;
    }
    if (milliseconds < 0) return Fail(EINVAL);
    timeval timeout{};
    timeout.tv_sec = milliseconds / 1000;
    // The remainder keeps tv_usec below one million, as timeval requires: 1500 ms becomes 1 s and
    // 500000 us.
    timeout.tv_usec = static_cast<suseconds_t>(milliseconds % 1000) * 1000;
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) return Fail(errno);
    return true;
}

int UdpSocket::SetReceiveBuffer(int bytes) {
    if (fd_ < 0) {
        lastError_ = kNotOpen;
        return -1;
    }
    if (bytes <= 0) {
        Fail(EINVAL);
        return -1;
    }
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
        Fail(errno);
        return -1;
    }
    int effective = 0;
    socklen_t length = sizeof effective;
    if (::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &effective, &length) != 0) {
        Fail(errno);
        return -1;
    }
    return effective;
}

ReceiveResult UdpSocket::ReceiveFrom(std::span<std::uint8_t> buffer) {
    ReceiveResult result;
    if (fd_ < 0 || shutdown_.load()) {
        result.status = ReceiveStatus::Closed;
        return result;
    }
    sockaddr_storage from{};
    iovec io{buffer.data(), buffer.size()};
    msghdr message{};
    // recvmsg reports through msg_flags whether the datagram was cut, and overwrites msg_namelen
    // with the sender address's real length, which is used below.
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(fd_, &message, 0);
    if (n < 0) {
        const int error = errno;
        // An interrupted wait counts as a timeout, so the caller's loop regains control and can
        // check whether it should still run.
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
            result.status = ReceiveStatus::TimedOut;
        } else if (IsClosedError(error)) {
            result.status = ReceiveStatus::Closed;
        } else {
            result.status = ReceiveStatus::Error;
            result.error = error;
        }
        return result;
    }
    // After a shutdown a blocked receive returns 0 bytes with no datagram behind it.
    if (shutdown_.load()) {
        result.status = ReceiveStatus::Closed;
        return result;
    }
    result.bytes = static_cast<std::size_t>(n);
    if (const std::optional<Endpoint> sender = FromSockaddr(reinterpret_cast<const sockaddr*>(&from), message.msg_namelen)) {
        result.sender = *sender;
    }
    // A 1500-byte datagram in a 1024-byte buffer gives bytes = 1024 and Truncated; the rest is
    // discarded by the system and cannot be read later.
    result.status = (message.msg_flags & MSG_TRUNC) != 0 ? ReceiveStatus::Truncated : ReceiveStatus::Received;
    return result;
}

SendStatus UdpSocket::SendTo(const Endpoint& endpoint, std::span<const std::uint8_t> data) {
    if (fd_ < 0 || shutdown_.load()) {
        lastError_ = kClosed;
        return SendStatus::Closed;
    }
    sockaddr_storage address{};
    const socklen_t length = ToSockaddr(endpoint, family_, address);
    if (length == 0) {
        Fail(EAFNOSUPPORT);
        return SendStatus::Failed;
    }
    const sockaddr* to = reinterpret_cast<const sockaddr*>(&address);
    const ssize_t n = g_observing.load(std::memory_order_relaxed)
                          ? ObservedSendTo(fd_, endpoint, family_, data, to, length)
                          : ::sendto(fd_, data.data(), data.size(), MSG_NOSIGNAL, to, length);
    if (n < 0) {
        // Copied before Fail, whose text lookup and string work may change errno, since the status
        // below still depends on it.
        const int error = errno;
        Fail(error);
        return IsClosedError(error) ? SendStatus::Closed : SendStatus::Failed;
    }
    if (static_cast<std::size_t>(n) != data.size()) {
        lastError_ = "datagram only partly sent";
        return SendStatus::Failed;
    }
    return SendStatus::Sent;
}

void UdpSocket::Shutdown() {
    if (fd_ < 0) return;
    // The flag first, so the woken receiver sees it.
    shutdown_ = true;
    // An unconnected UDP socket answers ENOTCONN but is shut down (and its waiters woken) all the same.
    ::shutdown(fd_, SHUT_RDWR);
}

void UdpSocket::Close() {
    if (fd_ < 0) return;
    ::close(fd_);
    // The -1 makes a second Close a no-op and keeps a descriptor number the system may reuse from
    // being closed twice.
    fd_ = -1;
    shutdown_ = false;
}

}  // namespace net
