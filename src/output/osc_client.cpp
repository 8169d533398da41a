/*
 * Checks the component state and the target before any datagram goes out, then turns the socket's
 * status into a SendResult. The Send overloads differ only in how they get their bytes: two encode
 * into the shared buffer_, one passes the caller's span on. EnsureSocket runs before every
 * SendBytes, because it sets endpoint_ and opens the socket that SendBytes uses.
 */
#include "output/osc_client.hpp"

#include <optional>

#include "output/target_refusal.hpp"
#include "platform/engine/log.hpp"

namespace osc {

void OscClient::OnEnable() { EnsureSocket(); }

void OscClient::OnDisable() { CloseSocket(); }

void OscClient::OnDestroy() { CloseSocket(); }

void OscClient::CloseSocket() {
    socket_.Close();
    socketAddress_.clear();
    socketPort_ = -1;
}

bool OscClient::EnsureSocket() {
    if (socket_.isOpen() && port == socketPort_ && address == socketAddress_) return true;
    // Closed before the rejected check, so that a socket made for an earlier target does not
    // outlive a change to a refused one.
    CloseSocket();
    if (hasRejected_ && port == rejectedPort_ && address == rejectedAddress_) return false;

    const char* problem = nullptr;
    std::optional<net::Endpoint> target;
    if (!output::IsSendablePort(port)) {
        problem = "port outside 1..65535";
    } else {
        const std::optional<net::IpAddress> ip = net::IpAddress::Parse(address);
        if (!ip) {
            problem = "address is not an IP literal";
        } else {
            target = net::Endpoint::Create(*ip, port);
            if (!socket_.Open(net::UdpSocket::FamilyFor(*ip))) problem = "no UDP socket could be made";
        }
    }
    // A socket that could not be opened counts as a refusal like a bad address or port, so that
    // target is not tried again until a different one has been tried in between.
    if (problem != nullptr) {
        socket_.Close();
        hasRejected_ = true;
        rejectedAddress_ = address;
        rejectedPort_ = port;
        engine::Log::Error("[OscClient] nothing is sent to \"" + address + "\" port " + std::to_string(port) +
                                 ": " + problem,
                             this);
        return false;
    }
    hasRejected_ = false;
    endpoint_ = *target;
    socketAddress_ = address;
    socketPort_ = port;
    return true;
}

SendResult OscClient::SendBytes(std::span<const std::uint8_t> datagram) {
    const net::SendStatus status = socket_.SendTo(endpoint_, datagram);
    sendFailures_.Report(status, "[OscClient]", endpoint_, socket_.lastError(), this);
    switch (status) {
        case net::SendStatus::Sent:
            return SendResult::Sent;
        case net::SendStatus::Failed:
            return SendResult::Failed;
        case net::SendStatus::Closed:
            break;
    }
    CloseSocket();
    return SendResult::Dropped;
}

SendResult OscClient::Send(const Bundle& bundle) {
    if (!isActiveAndEnabled()) return SendResult::Disabled;
    if (!EnsureSocket()) return SendResult::BadTarget;
    bundle.EncodeTo(buffer_);
    return SendBytes(buffer_);
}

SendResult OscClient::Send(const Message& message) {
    if (!isActiveAndEnabled()) return SendResult::Disabled;
    if (!EnsureSocket()) return SendResult::BadTarget;
    // Message::EncodeTo writes through a raw pointer without checking room, so the buffer must
    // have its full size first; Bundle::EncodeTo does that resize itself.
    buffer_.resize(message.EncodedSize());
    message.EncodeTo(buffer_.data(), 0);
    return SendBytes(buffer_);
}

SendResult OscClient::Send(std::span<const std::uint8_t> datagram) {
    if (!isActiveAndEnabled()) return SendResult::Disabled;
    if (!EnsureSocket()) return SendResult::BadTarget;
    return SendBytes(datagram);
}

}  // namespace osc
