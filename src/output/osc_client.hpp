#pragma once
// The OSC client component: holds a target address and port and sends OSC bundles and messages to it
// over UDP, synchronously, on the calling (main) thread.
//
// Target rules:
//   - `address` must be an IP literal (net::IpAddress::Parse: dotted IPv4 or IPv6 text); host names
//     such as "localhost" are not resolved. `port` must lie in 1..65535.
//   - A target that breaks either rule sends nothing. It is logged once (an "[OscClient] ..." error)
//     and then stays silent until `address` or `port` changes.
//   - The fields may be rewritten at any time; the next send (or enable) sees the new target and
//     makes a new socket for it. The same target keeps its socket.
// Socket: made when the component is enabled (and again on a send when there is none), of the
// address's family (IPv6 sockets are dual stack); closed when disabled or destroyed. A send error
// loses that datagram and keeps the socket; a socket the system reports closed is dropped and made
// again on the next send; the first failed send of a streak is logged (output::SendFailureLog). Nothing
// is sent while the component is disabled or its object inactive.
// An encoded bundle lives in one reused buffer, so steady sending allocates nothing.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "output/osc_message.hpp"
#include "output/target_refusal.hpp"
#include "platform/engine/object.hpp"
#include "platform/net/ip_address.hpp"
#include "platform/net/udp_socket.hpp"

namespace osc {

enum class SendResult {
    Sent,       // the datagram went out
    Disabled,   // the component is not active and enabled: nothing sent
    BadTarget,  // the address is not an IP literal, the port is outside 1..65535, or no socket could be made
    Failed,     // the system refused this datagram (socket kept)
    Dropped,    // the socket was closed underneath: dropped, made again on the next send
};

class OscClient : public engine::Component {
public:
    std::string address = "127.0.0.1";
    int port = 3333;

    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;

    SendResult Send(const Bundle& bundle);
    SendResult Send(const Message& message);
    // Sends bytes already encoded (for instance BundleWriter::bytes()) as one datagram, without a copy.
    SendResult Send(std::span<const std::uint8_t> datagram);

    bool socketOpen() const { return socket_.isOpen(); }
    // The socket's descriptor, -1 without one (lets a test tell a kept socket from a new one).
    int socketFd() const { return socket_.fd(); }

private:
    // Makes the socket for the current target when it has none or the target changed. False when the
    // target is unusable.
    bool EnsureSocket();
    SendResult SendBytes(std::span<const std::uint8_t> datagram);
    void CloseSocket();

    net::UdpSocket socket_;
    net::Endpoint endpoint_;
    std::string socketAddress_;  // the target the socket was made for
    int socketPort_ = -1;
    std::string rejectedAddress_;  // the last target refused (and logged), so it is not re-parsed
    int rejectedPort_ = -1;
    bool hasRejected_ = false;
    output::SendFailureLog sendFailures_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace osc
