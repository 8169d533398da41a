#pragma once
// Asynchronous tasks on the main thread: cancellation, Task<T>, Delay, YieldOnce and the queue that
// resumes them.
//
// Task<T> is an eager coroutine: calling the function runs its body up to the first suspension.
// - `co_await task` suspends until it ends and returns its value or rethrows its exception
//   (OperationCanceled included). One awaiter at a time. A task that ends while nobody awaits it keeps
//   its result (or exception) until it is awaited or the Task is destroyed; awaiting an lvalue task
//   copies the value, an rvalue task moves it out.
// - Ownership: the Task object owns the coroutine frame. Destroying an unfinished Task destroys the
//   frame (its locals' destructors run, awaited sub-tasks are destroyed with it, a pending Delay or
//   YieldOnce is withdrawn): that is how work is abandoned. Never destroy a Task from inside its own
//   body.
// - Forget() detaches: the task runs on, destroys itself when it ends and logs its exception, if
//   any, with Log::Exception (cancellation is not logged). A finished task's exception that was never
//   observed (awaited, Result(), exception()) is also logged when the Task is destroyed.
//   Detached tasks still suspended when the current MainThreadQueue is destroyed are destroyed with it.
// - Continuations run on the main thread: every suspension point here resumes from
//   MainThreadQueue::Drain or directly from the completing task (which is itself on the main thread).
//
// Delay(ms, token) resumes in the first Drain (not one already in progress) whose realtime >= realtime
// at the call + ms/1000 (Clock::realtimeSinceStartup of the queue's clock: unscaled). ms <= 0 completes
// at once without suspending; ms == -1 waits until cancelled. A token cancelled before the call throws
// OperationCanceled at once; cancelled while waiting, the awaiting coroutine resumes in the next Drain
// and OperationCanceled is thrown there. No current queue: the co_await throws std::logic_error.
// YieldOnce() resumes in the next Drain that was not already in progress.
//
// MainThreadQueue::Post is thread-safe. Drain (main thread, once per frame) runs, in this order, the
// functions posted before it began, then the due Delay/YieldOnce waiters in registration order. An
// exception from a posted function is logged with Log::Exception. Work posted or registered during a
// drain waits for the next one. Draining allocates nothing in steady state.
//
// CancellationTokenSource::Cancel may be called from any thread; it runs the registered callbacks on
// the calling thread, in registration order, each once; an exception from one is logged. Register on
// an already cancelled token runs the callback at once. Destroying a registration removes its
// callback; if that callback is running on another thread at that moment it waits for it to finish.
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace engine {

class Clock;

struct OperationCanceled : std::exception {
    const char* what() const noexcept override { return "The operation was canceled."; }
};

namespace detail {
struct CancelState;
}

// Removes its callback from the token when destroyed (or on Dispose). Move-only.
class CancellationRegistration {
public:
    CancellationRegistration() = default;
    ~CancellationRegistration() { Dispose(); }
    CancellationRegistration(CancellationRegistration&& o) noexcept
        : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}
    CancellationRegistration& operator=(CancellationRegistration&& o) noexcept;
    CancellationRegistration(const CancellationRegistration&) = delete;
    CancellationRegistration& operator=(const CancellationRegistration&) = delete;

    // True when the callback was still registered (so it will never run).
    bool Dispose();

private:
    friend class CancellationToken;
    CancellationRegistration(std::shared_ptr<detail::CancelState> s, uint64_t id) : state_(std::move(s)), id_(id) {}
    std::shared_ptr<detail::CancelState> state_;
    uint64_t id_ = 0;
};

// A view of a source's cancellation. A default token never cancels. Cheap to copy; thread-safe.
class CancellationToken {
public:
    CancellationToken() = default;
    static CancellationToken None() { return {}; }

    bool IsCancellationRequested() const;
    bool CanBeCanceled() const { return static_cast<bool>(state_); }
    void ThrowIfCancellationRequested() const {
        if (IsCancellationRequested()) throw OperationCanceled();
    }
    // See the header comment. An empty function registers nothing.
    [[nodiscard]] CancellationRegistration Register(std::function<void()> callback) const;

private:
    friend class CancellationTokenSource;
    explicit CancellationToken(std::shared_ptr<detail::CancelState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::CancelState> state_;
};

class CancellationTokenSource {
public:
    CancellationTokenSource();
    ~CancellationTokenSource() = default;
    CancellationTokenSource(CancellationTokenSource&&) noexcept = default;
    CancellationTokenSource& operator=(CancellationTokenSource&&) noexcept = default;
    CancellationTokenSource(const CancellationTokenSource&) = delete;
    CancellationTokenSource& operator=(const CancellationTokenSource&) = delete;

    CancellationToken Token() const { return CancellationToken(state_); }
    // Idempotent: only the first call runs the callbacks.
    void Cancel();
    bool IsCancellationRequested() const;

private:
    std::shared_ptr<detail::CancelState> state_;
};

class MainThreadQueue;

namespace detail {

// Intrusive node of a Delay/YieldOnce waiter; lives inside the awaiting coroutine frame.
struct QueueWaiter {
    MainThreadQueue* queue = nullptr;  // null when not linked
    QueueWaiter* prev = nullptr;
    QueueWaiter* next = nullptr;
    std::coroutine_handle<> handle;
    double due = 0.0;  // realtime; ignored when `forever`
    uint64_t drain = 0;  // drain count at registration
    bool timed = false;
    bool forever = false;
    std::atomic<bool> cancelled{false};
};

// Intrusive node of a detached task, so the queue can destroy it at shutdown.
struct DetachedNode {
    MainThreadQueue* queue = nullptr;
    DetachedNode* prev = nullptr;
    DetachedNode* next = nullptr;
    std::coroutine_handle<> handle;
};

}  // namespace detail

class MainThreadQueue {
public:
    // Reads `clock` for Delay (not owned); null means Time::clock() at each use.
    explicit MainThreadQueue(Clock* clock = nullptr);
    ~MainThreadQueue();
    MainThreadQueue(const MainThreadQueue&) = delete;
    MainThreadQueue& operator=(const MainThreadQueue&) = delete;

    static MainThreadQueue* current();
    static void SetCurrent(MainThreadQueue* queue);

    void Post(std::function<void()> fn);  // thread-safe; an empty function is ignored
    void Drain();                         // main thread only; re-entrant calls are ignored
    std::size_t waiterCount() const;      // Delay/YieldOnce waiters linked (main thread)
    double realtime() const;

    // Used by the awaiters and tasks; not for general use.
    void Link(detail::QueueWaiter* w);
    void Unlink(detail::QueueWaiter* w);
    void LinkDetached(detail::DetachedNode* n);
    void UnlinkDetached(detail::DetachedNode* n);

private:
    Clock* clock_;
    std::mutex mutex_;
    std::vector<std::function<void()>> posted_;
    std::vector<std::function<void()>> running_;
    detail::QueueWaiter* head_ = nullptr;
    detail::QueueWaiter* tail_ = nullptr;
    detail::QueueWaiter* cursor_ = nullptr;  // next node of an ongoing drain
    detail::DetachedNode* detached_ = nullptr;
    std::size_t waiters_ = 0;
    uint64_t drains_ = 0;
    bool draining_ = false;
};

class DelayAwaiter {
public:
    DelayAwaiter(int milliseconds, CancellationToken token) : ms_(milliseconds), token_(std::move(token)) {}
    ~DelayAwaiter();
    DelayAwaiter(const DelayAwaiter&) = delete;
    DelayAwaiter& operator=(const DelayAwaiter&) = delete;

    bool await_ready() const noexcept;
    bool await_suspend(std::coroutine_handle<> h);
    void await_resume();

private:
    int ms_;
    CancellationToken token_;
    CancellationRegistration registration_;
    detail::QueueWaiter node_;
    bool noQueue_ = false;
    bool suspended_ = false;
};

class YieldAwaiter {
public:
    YieldAwaiter() = default;
    ~YieldAwaiter();
    YieldAwaiter(const YieldAwaiter&) = delete;
    YieldAwaiter& operator=(const YieldAwaiter&) = delete;

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> h);
    void await_resume();

private:
    detail::QueueWaiter node_;
    bool noQueue_ = false;
};

[[nodiscard]] inline DelayAwaiter Delay(int milliseconds, CancellationToken token = {}) {
    return DelayAwaiter(milliseconds, std::move(token));
}
[[nodiscard]] inline YieldAwaiter YieldOnce() { return YieldAwaiter(); }

namespace detail {

void LogUnobserved(const std::exception_ptr& e);
bool IsCancellation(const std::exception_ptr& e);

struct TaskPromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr exception;
    DetachedNode detachedNode;
    bool detached = false;
    bool observed = false;

    std::suspend_never initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            TaskPromiseBase& p = h.promise();
            if (p.continuation) return std::exchange(p.continuation, {});
            if (p.detached) {
                if (p.exception) LogUnobserved(p.exception);
                if (p.detachedNode.queue) p.detachedNode.queue->UnlinkDetached(&p.detachedNode);
                h.destroy();
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() { exception = std::current_exception(); }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Task;

namespace detail {
template <class T>
struct TaskPromise : TaskPromiseBase {
    std::optional<T> value;
    Task<T> get_return_object();
    template <class U = T>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
};
template <>
struct TaskPromise<void> : TaskPromiseBase {
    Task<void> get_return_object();
    void return_void() {}
};
}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
public:
    using promise_type = detail::TaskPromise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
    Task& operator=(Task&& o) noexcept {
        if (this != &o) {
            Reset();
            h_ = std::exchange(o.h_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { Reset(); }

    bool valid() const { return static_cast<bool>(h_); }
    bool IsCompleted() const { return h_ && h_.done(); }
    bool IsFaulted() const { return IsCompleted() && h_.promise().exception && !detail::IsCancellation(h_.promise().exception); }
    bool IsCanceled() const { return IsCompleted() && detail::IsCancellation(h_.promise().exception); }
    bool IsCompletedSuccessfully() const { return IsCompleted() && !h_.promise().exception; }
    // The exception of a finished task (null if none or unfinished); marks it observed.
    std::exception_ptr exception() const {
        if (!IsCompleted()) return nullptr;
        h_.promise().observed = true;
        return h_.promise().exception;
    }
    // The value of a finished task, or its exception rethrown. Calling it on an unfinished or empty task
    // throws std::logic_error.
    decltype(auto) Result() const {
        Check();
        auto& p = h_.promise();
        p.observed = true;
        if (p.exception) std::rethrow_exception(p.exception);
        if constexpr (!std::is_void_v<T>) return static_cast<const T&>(*p.value);
    }

    // Detaches the task (see the header comment). The Task becomes empty.
    void Forget() {
        if (!h_) return;
        Handle h = std::exchange(h_, {});
        auto& p = h.promise();
        if (h.done()) {
            if (p.exception && !p.observed) detail::LogUnobserved(p.exception);
            h.destroy();
            return;
        }
        p.detached = true;
        if (MainThreadQueue* q = MainThreadQueue::current()) {
            p.detachedNode.handle = h;
            q->LinkDetached(&p.detachedNode);
        }
    }

    template <bool Move>
    struct Awaiter {
        Handle h;
        bool await_ready() const noexcept { return !h || h.done(); }
        bool await_suspend(std::coroutine_handle<> awaiting) noexcept {
            h.promise().continuation = awaiting;
            return true;
        }
        decltype(auto) await_resume() const {
            if (!h) throw std::logic_error("co_await on an empty Task");
            auto& p = h.promise();
            p.observed = true;
            if (p.exception) std::rethrow_exception(p.exception);
            if constexpr (std::is_void_v<T>) {
                return;
            } else if constexpr (Move) {
                return T(std::move(*p.value));
            } else {
                return static_cast<const T&>(*p.value);
            }
        }
    };
    Awaiter<false> operator co_await() const& noexcept { return Awaiter<false>{h_}; }
    Awaiter<true> operator co_await() && noexcept { return Awaiter<true>{h_}; }

private:
    friend struct detail::TaskPromise<T>;
    explicit Task(Handle h) : h_(h) {}
    void Check() const {
        if (!h_) throw std::logic_error("Task is empty");
        if (!h_.done()) throw std::logic_error("Task has not finished");
    }
    void Reset() {
        if (!h_) return;
        auto& p = h_.promise();
        if (h_.done() && p.exception && !p.observed) detail::LogUnobserved(p.exception);
        h_.destroy();
        h_ = {};
    }
    Handle h_;
};

namespace detail {
template <class T>
Task<T> TaskPromise<T>::get_return_object() {
    return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() {
    return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
}  // namespace detail

// Completes a Task<T> from a callback (main thread). Set* return false when already completed. A
// source destroyed before completing cancels its task (OperationCanceled).
template <class T = void>
class TaskCompletionSource {
public:
    TaskCompletionSource() : state_(std::make_shared<State>()) {}
    ~TaskCompletionSource() {
        if (state_ && !state_->done) SetCanceled();
    }
    TaskCompletionSource(TaskCompletionSource&&) noexcept = default;
    TaskCompletionSource& operator=(TaskCompletionSource&&) noexcept = default;
    TaskCompletionSource(const TaskCompletionSource&) = delete;
    TaskCompletionSource& operator=(const TaskCompletionSource&) = delete;

    // A task that ends when the source completes. Call once per source.
    Task<T> task() { return Await(state_); }

    template <class U = T>
    bool SetResult(U&& v) requires(!std::is_void_v<T>) {
        if (state_->done) return false;
        state_->value.emplace(std::forward<U>(v));
        return Complete();
    }
    bool SetResult() requires(std::is_void_v<T>) {
        if (state_->done) return false;
        return Complete();
    }
    bool SetException(std::exception_ptr e) {
        if (state_->done) return false;
        state_->exception = std::move(e);
        return Complete();
    }
    bool SetCanceled() { return SetException(std::make_exception_ptr(OperationCanceled())); }

private:
    struct Empty {};
    struct State {
        std::conditional_t<std::is_void_v<T>, Empty, std::optional<T>> value;
        std::exception_ptr exception;
        std::coroutine_handle<> waiter;
        bool done = false;
    };
    // Built with a constructor, not aggregate initialisation: g++ 12 releases a shared_ptr member
    // twice when a co_await operand is aggregate-initialised from a coroutine parameter.
    struct StateAwaiter {
        explicit StateAwaiter(std::shared_ptr<State> state) : s(std::move(state)) {}
        std::shared_ptr<State> s;
        // The awaiting frame destroyed while waiting must not be resumed later.
        ~StateAwaiter() {
            if (s && !s->done) s->waiter = {};
        }
        bool await_ready() const noexcept { return s->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { s->waiter = h; }
        void await_resume() const noexcept {}
    };
    bool Complete() {
        state_->done = true;
        if (auto w = std::exchange(state_->waiter, {})) w.resume();
        return true;
    }
    static Task<T> Await(std::shared_ptr<State> s) {
        co_await StateAwaiter(s);
        if (s->exception) std::rethrow_exception(s->exception);
        if constexpr (std::is_void_v<T>) {
            co_return;
        } else {
            co_return std::move(*s->value);
        }
    }
    std::shared_ptr<State> state_;
};

}  // namespace engine
