#pragma once
// A named background thread that owns a UDP socket and runs a loop body on it until stopped.
//
// The thread calls body(socket) again and again while it is running; the body normally makes one
// receive (bounded by the socket's receive timeout) and handles what arrived. The loop ends when the
// body returns false, when an exception escapes the body (its text is kept in failure()), or on Stop.
//
// Stop, in this order: clear the running flag, shut the socket down (this wakes a blocked receive on
// Linux), wait for the thread to end (at most the bound), join it, and only then close the socket.
// Closing from another thread while the receive thread is blocked would neither wake it nor keep the
// descriptor number from being reused under it.
//
// Thread names: Linux keeps at most 15 bytes of a thread name, so longer names are cut to their first
// 15 bytes, moved back to a UTF-8 character boundary ("Python MediaPipe UDP Receiver" runs as
// "Python MediaPip"); a name is also cut at an embedded NUL.
//
// Start and Stop are called from the owning thread (not from the body). Nothing throws.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/net/udp_socket.hpp"

namespace net {

class ReceiveThread {
public:
    // Returns false to end the loop.
    using Body = std::function<bool(UdpSocket& socket)>;

    static constexpr std::chrono::milliseconds kDefaultStopBound{500};
    static constexpr std::size_t kMaxThreadNameBytes = 15;

    ReceiveThread() = default;
    // Stops with the default bound.
    ~ReceiveThread();
    ReceiveThread(const ReceiveThread&) = delete;
    ReceiveThread& operator=(const ReceiveThread&) = delete;

    // Takes the socket (open, normally bound and with a receive timeout) and starts the thread. Refused
    // (false, error() set) while a thread from an earlier Start has not been stopped, for a socket that
    // is not open (it is closed), or when no thread can be created (the socket is closed).
    bool Start(std::string_view name, UdpSocket socket, Body body);

    // Stops the thread as described above. True when the thread ended within the bound and the socket is
    // closed; also true when nothing was started. False when the body did not return within the bound:
    // the thread is then detached and closes the socket itself once the body returns (the body and what
    // it refers to must stay valid until then).
    bool Stop(std::chrono::milliseconds bound = kDefaultStopBound);

    // Between a successful Start and Stop.
    bool started() const { return state_ != nullptr; }
    // The loop has ended (the body returned false or threw); the socket stays open until Stop.
    bool finished() const;
    // what() of an exception that escaped the body, or "unknown exception"; empty otherwise and after Stop.
    std::string failure() const;
    // Why Start was refused.
    const std::string& error() const { return error_; }

    // The name the thread runs under (see above).
    static std::string ThreadName(std::string_view name);

private:
    struct State;
    static void Run(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
    std::thread thread_;
    std::string error_;
};

}  // namespace net
