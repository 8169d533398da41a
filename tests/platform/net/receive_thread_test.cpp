// The named receive thread: name truncation, delivery to the body, the ways the loop ends, and the stop
// order (shutdown, join, then close) within its bound.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/receive_thread.hpp"

namespace {

using namespace std::chrono_literals;
using net::AddressFamily;
using net::Endpoint;
using net::ReceiveStatus;
using net::ReceiveThread;
using net::UdpSocket;

// Real receive threads run on loopback sockets while the tests watch them from outside, through
// /proc entries for the descriptor and the kernel task. Start takes the socket by move, so a test
// notes the descriptor number or endpoint beforehand. The body is then called repeatedly until it
// returns false, throws or the thread is stopped, and it reports progress through atomics or a
// mutex that WaitUntil polls. BoundLoopback binds port 0 so that the system picks a free port; a
// time-out of 0 means that a receive waits without limit.
UdpSocket BoundLoopback(int timeoutMs) {
    UdpSocket socket;
    EXPECT_TRUE(socket.Open(AddressFamily::IPv4));
    EXPECT_TRUE(socket.Bind(*Endpoint::Parse("127.0.0.1", 0))) << socket.lastError();
    EXPECT_TRUE(socket.SetReceiveTimeout(timeoutMs));
    return socket;
}

// Polls for a condition that another thread makes true; fails the test after a generous limit.
bool WaitUntil(const std::function<bool()>& condition) {
    // A monotonic clock, so that setting the system time can neither shorten nor stretch the wait.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Descriptor numbers are reused, so the answer is about the original socket only while nothing
// else in the process has opened a descriptor since it closed.
bool FdOpen(int fd) { return std::filesystem::exists("/proc/self/fd/" + std::to_string(fd)); }
bool TaskAlive(long tid) { return std::filesystem::exists("/proc/self/task/" + std::to_string(tid)); }

// Gives an empty string when the task no longer exists. getline also drops the newline that the
// kernel puts after the name.
std::string TaskComm(long tid) {
    std::string comm;
    std::getline(std::ifstream("/proc/self/task/" + std::to_string(tid) + "/comm"), comm);
    return comm;
}

// The kernel's thread id, which names the entries under /proc/self/task; pthread_self gives a
// different kind of value.
long CurrentTid() { return static_cast<long>(::syscall(SYS_gettid)); }

// Linux keeps a thread name in 16 bytes including the final NUL, which leaves 15. A character that
// straddles the limit is dropped whole, so the result stays valid UTF-8. In the last row an
// embedded NUL ends the name early.
TEST(ReceiveThread, NamesAreCutToFifteenBytesOnACharacterBoundary) {
    struct Case {
        std::string name;
        std::string runsAs;
    } cases[] = {
        {"Python MediaPipe UDP Receiver", "Python MediaPip"},
        {"ORVAT Python UDP Receiver", "ORVAT Python UD"},
        {"short", "short"},
        {"", ""},
        {"exactly15bytes!", "exactly15bytes!"},
        {"sixteen bytes!!!", "sixteen bytes!!"},
        {"abcdefghijkl\xE2\x86\x92", "abcdefghijkl\xE2\x86\x92"},    // 12 + a 3-byte arrow = 15: kept
        {"abcdefghijklm\xE2\x86\x92", "abcdefghijklm"},              // the arrow would be cut after 2 bytes
        {"abcdefghijklmn\xE2\x86\x92", "abcdefghijklmn"},            // ... after 1 byte
        {std::string("ab\0cd", 5), "ab"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReceiveThread::ThreadName(c.name), c.runsAs) << c.name;
    }
}

TEST(ReceiveThread, RunsNamedAndHandsDatagramsToTheBody) {
    UdpSocket socket = BoundLoopback(250);
    // Read before the move below, which leaves this socket object without its descriptor.
    const Endpoint to = *socket.localEndpoint();

    struct Seen {
        std::mutex mutex;
        std::vector<std::string> payloads;
        std::atomic<long> tid{0};
        char name[32] = {};
    };
    // Captured by value in the body, so the state stays alive for the thread even if a failed
    // assertion leaves the test early.
    auto seen = std::make_shared<Seen>();
    ReceiveThread thread;
    ASSERT_TRUE(thread.Start("Python MediaPipe UDP Receiver", std::move(socket), [seen](UdpSocket& s) {
        // A tid of 0 marks the first call. The name is written there, before any payload is added,
        // and the test reads it after seeing the payloads under the mutex, so the plain array
        // needs no lock of its own.
        if (seen->tid == 0) {
            pthread_getname_np(pthread_self(), seen->name, sizeof seen->name);
            seen->tid = CurrentTid();
        }
        std::uint8_t buffer[net::kMaxDatagramBytes];
        const net::ReceiveResult r = s.ReceiveFrom(buffer);
        // A time-out adds nothing and still returns true, so the loop goes on to the next receive.
        if (r.status == ReceiveStatus::Received) {
            std::lock_guard lock(seen->mutex);
            seen->payloads.emplace_back(reinterpret_cast<const char*>(buffer), r.bytes);
        }
        return true;
    })) << thread.error();
    EXPECT_TRUE(thread.started());

    UdpSocket sender = BoundLoopback(0);
    for (const char* text : {"one", "two", "three"}) {
        ASSERT_EQ(sender.SendTo(to, std::span(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text))),
                  net::SendStatus::Sent);
    }
    // The predicate takes the mutex because the body may be appending at the same moment.
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(seen->mutex);
        return seen->payloads.size() == 3;
    }));
    {
        std::lock_guard lock(seen->mutex);
        EXPECT_EQ(seen->payloads, (std::vector<std::string>{"one", "two", "three"}));
    }
    EXPECT_STREQ(seen->name, "Python MediaPip");
    // Asks the kernel as well, so the name is confirmed from outside the thread and not just by
    // the thread itself.
    EXPECT_EQ(TaskComm(seen->tid), "Python MediaPip");
    EXPECT_FALSE(thread.finished());
    EXPECT_TRUE(thread.Stop());
}

// The stop bound: a thread blocked in a receive with the 250 ms time-out stops within 500 ms, the thread
// is gone and the descriptor closed afterwards. With no time-out at all, only the shutdown can end the
// receive, so that case also shows the wake-up.
TEST(ReceiveThread, StopEndsABlockedReceiveWithinTheBoundThenClosesTheSocket) {
    for (const int timeoutMs : {250, 0}) {
        SCOPED_TRACE(timeoutMs);
        UdpSocket socket = BoundLoopback(timeoutMs);
        const int fd = socket.fd();
        ASSERT_TRUE(FdOpen(fd));
        // The body captures these by reference. They are declared before the ReceiveThread, so
        // they are destroyed after it.
        std::atomic<long> tid{0};
        std::atomic<int> receives{0};
        ReceiveThread thread;
        ASSERT_TRUE(thread.Start("stop test", std::move(socket), [&](UdpSocket& s) {
            tid = CurrentTid();
            // Raised after tid is stored, so once the test sees a receive counted, tid is valid
            // for the TaskAlive check.
            ++receives;
            std::uint8_t buffer[net::kMaxDatagramBytes];
            // The result is ignored and the body keeps returning true, so the loop must end
            // through Stop and not through the body's answer.
            s.ReceiveFrom(buffer);
            return true;
        }));
        ASSERT_TRUE(WaitUntil([&] { return receives > 0; }));
        std::this_thread::sleep_for(20ms);  // let it get into the receive

        const auto start = std::chrono::steady_clock::now();
        const bool stopped = thread.Stop();
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(stopped);
        EXPECT_LT(elapsed, 500ms);
        EXPECT_FALSE(thread.started());
        EXPECT_FALSE(TaskAlive(tid)) << "the thread has ended";
        EXPECT_FALSE(FdOpen(fd)) << "the socket is closed after the join";
    }
}

TEST(ReceiveThread, TheLoopEndsWhenTheBodySaysSoOrThrows) {
    struct Case {
        const char* what;
        std::function<bool(UdpSocket&)> body;
        // Empty for an ordinary end; otherwise the exception's text, or a fixed text when the
        // thrown object is not a std::exception.
        std::string failure;
    } cases[] = {
        {"returns false", [](UdpSocket&) { return false; }, ""},
        {"throws", [](UdpSocket&) -> bool { throw std::runtime_error("decoder broke"); }, "decoder broke"},
        {"throws a non-exception", [](UdpSocket&) -> bool { throw 7; }, "unknown exception"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        UdpSocket socket = BoundLoopback(250);
        const int fd = socket.fd();
        ReceiveThread thread;
        ASSERT_TRUE(thread.Start("ends", std::move(socket), c.body));
        // The loop ends by itself here. Stop is still needed afterwards, because it is what closes
        // the socket.
        ASSERT_TRUE(WaitUntil([&] { return thread.finished(); }));
        EXPECT_EQ(thread.failure(), c.failure);
        EXPECT_TRUE(FdOpen(fd)) << "the socket stays open until Stop";
        EXPECT_TRUE(thread.Stop());
        EXPECT_FALSE(FdOpen(fd));
    }
}

TEST(ReceiveThread, StartIsRefusedWhenItCannotRun) {
    ReceiveThread thread;
    EXPECT_TRUE(thread.Stop()) << "nothing started";
    EXPECT_FALSE(thread.Start("closed socket", UdpSocket(), [](UdpSocket&) { return true; }));
    EXPECT_FALSE(thread.error().empty());
    EXPECT_FALSE(thread.started());

    ASSERT_TRUE(thread.Start("first", BoundLoopback(250), [](UdpSocket& s) {
        std::uint8_t buffer[net::kMaxDatagramBytes];
        s.ReceiveFrom(buffer);
        return true;
    }));
    UdpSocket second = BoundLoopback(250);
    const int secondFd = second.fd();
    // The socket has been moved in although the start is refused, so closing it falls to the
    // receiving side and not to this test.
    EXPECT_FALSE(thread.Start("second", std::move(second), [](UdpSocket&) { return true; }));
    EXPECT_FALSE(FdOpen(secondFd)) << "a refused socket is not leaked";
    EXPECT_TRUE(thread.Stop());
    EXPECT_TRUE(thread.Stop()) << "idempotent";
}

// A body stuck outside the socket cannot be woken: Stop gives up at its bound, and the thread closes the
// socket itself when the body finally returns.
TEST(ReceiveThread, ABodyThatOverrunsTheBoundClosesTheSocketItself) {
    UdpSocket socket = BoundLoopback(250);
    const int fd = socket.fd();
    // Both flags are shared with the body by value, because the thread outlives the failed Stop
    // and may still read them.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto entered = std::make_shared<std::atomic<bool>>(false);
    ReceiveThread thread;
    ASSERT_TRUE(thread.Start("stuck", std::move(socket), [release, entered](UdpSocket&) {
        *entered = true;
        while (!*release) std::this_thread::sleep_for(1ms);
        return true;
    }));
    ASSERT_TRUE(WaitUntil([&] { return entered->load(); }));
    EXPECT_FALSE(thread.Stop(20ms));
    // The object has let go of the thread although its body is still running, so started() does
    // not show whether the thread has ended.
    EXPECT_FALSE(thread.started());
    EXPECT_TRUE(FdOpen(fd)) << "not closed while the body may still use it";
    *release = true;
    // The close happens on the other thread some time after the release, so it has to be polled
    // for.
    EXPECT_TRUE(WaitUntil([&] { return !FdOpen(fd); }));
}

}  // namespace
