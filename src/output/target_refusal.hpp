#pragma once
// Target checks shared by the UDP senders of this folder.
//
// A port outside 1..65535 makes a sender send nothing until it is given another target; the sender logs
// the refusal once for that target, however often the same target is handed to it again, and leaves its
// enabled state alone. TargetRefusal remembers the last refused target so the log line is written once.
#include <string>
#include <string_view>

#include "platform/engine/log.hpp"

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

}  // namespace output
