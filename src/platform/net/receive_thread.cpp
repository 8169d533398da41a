/*
 * Loops a callback on a UDP socket in its own thread, with one shared State as the only link
 * between that thread and its owner. Start fills State before the thread exists, Run loops and
 * then publishes the outcome under the mutex, and Stop waits for that outcome. Both sides hold a
 * shared_ptr, so State outlives whichever side lets go first.
 */
#include "platform/net/receive_thread.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <utility>

namespace net {

struct ReceiveThread::State {
    std::atomic<bool> running{true};
    UdpSocket socket;
    Body body;
    std::string name;

    mutable std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;   // guarded by mutex
    bool abandoned = false;  // guarded by mutex: Stop gave up waiting; the thread closes the socket
    std::string failure;     // guarded by mutex
};

std::string ReceiveThread::ThreadName(std::string_view name) {
    name = name.substr(0, name.find('\0'));
    if (name.size() <= kMaxThreadNameBytes) return std::string(name);
    // name[keep] is the first dropped byte, in range because the name is longer than the limit.
    // With 14 ASCII bytes and then a two-byte character, name[15] is a continuation byte, so keep
    // drops to 14 and the whole character goes.
    std::size_t keep = kMaxThreadNameBytes;
    // The first byte dropped must not be a continuation byte (10xxxxxx) of a character kept in part.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return std::string(name.substr(0, keep));
}

ReceiveThread::~ReceiveThread() { Stop(); }

bool ReceiveThread::Start(std::string_view name, UdpSocket socket, Body body) {
    if (state_ != nullptr) {
        error_ = "receive thread already started";
        return false;
    }
    if (!socket.isOpen()) {
        error_ = "socket is not open";
        return false;
    }
    auto state = std::make_shared<State>();
    state->socket = std::move(socket);
    state->body = std::move(body);
    state->name = ThreadName(name);
    try {
        thread_ = std::thread([state] { Run(state); });
    } catch (const std::system_error& e) {
        error_ = e.what();
        state->socket.Close();
        return false;
    }
    error_.clear();
    // Set only once the thread exists, so a failed Start leaves started() false and can be
    // retried.
    state_ = std::move(state);
    return true;
}

bool ReceiveThread::Stop(std::chrono::milliseconds bound) {
    if (state_ == nullptr) return true;
    State& state = *state_;
    state.running = false;
    state.socket.Shutdown();
    std::unique_lock lock(state.mutex);
    if (!state.ended.wait_for(lock, bound, [&] { return state.finished; })) {
        // Set under the mutex that Run takes to finish, so exactly one side closes the socket: Run
        // if it sees this flag, otherwise Stop after the join.
        state.abandoned = true;
        lock.unlock();
        thread_.detach();
        state_.reset();
        return false;
    }
    lock.unlock();
    thread_.join();
    state.socket.Close();
    state_.reset();
    return true;
}

bool ReceiveThread::finished() const {
    if (state_ == nullptr) return true;
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

std::string ReceiveThread::failure() const {
    if (state_ == nullptr) return {};
    std::lock_guard lock(state_->mutex);
    return state_->failure;
}

void ReceiveThread::Run(std::shared_ptr<State> state) {
    pthread_setname_np(pthread_self(), state->name.c_str());
    std::string failure;
    try {
        while (state->running.load()) {
            if (!state->body(state->socket)) break;
        }
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    // Taken after the loop, so the body never runs with the mutex held and finished() stays
    // responsive.
    std::lock_guard lock(state->mutex);
    state->failure = std::move(failure);
    state->finished = true;
    if (state->abandoned) state->socket.Close();
    state->ended.notify_all();
}

}  // namespace net
