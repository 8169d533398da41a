#pragma once
// Target checks shared by the UDP senders of this folder.
//
// A port outside 1..65535 makes a sender send nothing until it is given another target; the sender logs
// the refusal once for that target, however often the same target is handed to it again, and leaves its
// enabled state alone. TargetRefusal remembers the last refused target so the log line is written once.
// A target the system will not send to (an IPv6 address on a machine without IPv6, a broadcast address)
// is logged by SendFailureLog at the first failed send of a streak.
#include <string>
#include <string_view>

#include "platform/engine/log.hpp"
#include "platform/net/udp_socket.hpp"

namespace output {

// The ports a datagram can be sent to (0 is "any port" for a bind, never a destination).
constexpr bool IsSendablePort(long long port) { return port >= 1 && port <= 65535; }

class TargetRefusal {
public:
    // Logs `message` as an error unless (address, port) is the target refused last. Allocates only when
    // it logs.
    void Refuse(std::string_view address, long long port, std::string_view message, const engine::Object* context) {
        if (refused_ && address_ == address && port_ == port) return;
        refused_ = true;
        address_.assign(address);
        port_ = port;
        engine::Log::Error(message, context);
    }
    // A usable target was set: the next refusal logs again, even for the target refused before.
    void Accept() { refused_ = false; }

private:
    bool refused_ = false;
    std::string address_;
    long long port_ = 0;
};

// Logs the first failed send of a streak as "<sender> sending to <target> failed (<reason>); the next
// frames try again." and stays silent for that target until a send succeeds, so an output that never
// arrives says why once instead of never or every frame. A socket that cannot be made for the target
// is reported the same way. Allocates only when it logs.
class SendFailureLog {
public:
    void Report(net::SendStatus status, std::string_view sender, const net::Endpoint& target,
                std::string_view reason, const engine::Object* context) {
        if (status == net::SendStatus::Sent) {
            logged_ = false;
            return;
        }
        if (logged_ && target == target_) return;
        logged_ = true;
        target_ = target;
        engine::Log::Error(std::string(sender) + " sending to " + target.ToString() + " failed (" + std::string(reason) +
                               "); the next frames try again.",
                           context);
    }

private:
    bool logged_ = false;
    net::Endpoint target_;
};

}  // namespace output
