/*
 * Runs cancellation callbacks and resumes suspended coroutines. A Delay or YieldOnce awaiter links
 * a node from its own coroutine frame into the current queue; Drain later unlinks the node and
 * resumes its handle. Cancelling only sets an atomic flag on a Delay's node, so the coroutine
 * still wakes in Drain and not on the cancelling thread. A mutex guards the posted functions,
 * while the waiter and detached lists have no lock and belong to the main thread.
 */
#include "platform/engine/task.hpp"

#include <stdexcept>

#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"

namespace engine {

namespace detail {

// Shared by a source, its tokens and their registrations, so it lives until the last of them lets
// go. The mutex guards everything except cancelled, which is also read without it.
struct CancelState {
    std::mutex mutex;
    std::condition_variable callbackDone;
    std::atomic<bool> cancelled{false};
    std::vector<std::pair<uint64_t, std::function<void()>>> callbacks;
    uint64_t nextId = 1;
    uint64_t runningId = 0;  // callback Cancel is running right now (0 = none)
    std::thread::id runner;  // thread that called Cancel
};

namespace {
void LogException(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        Log::Exception(ex.what());
    } catch (...) {
        Log::Exception("unknown exception");
    }
}
}  // namespace

void LogUnobserved(const std::exception_ptr& e) {
    if (!e || IsCancellation(e)) return;
    LogException(e);
}

bool IsCancellation(const std::exception_ptr& e) {
    if (!e) return false;
    try {
        std::rethrow_exception(e);
    } catch (const OperationCanceled&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace detail

// ---- Cancellation ----------------------------------------------------------------------------------

CancellationRegistration& CancellationRegistration::operator=(CancellationRegistration&& o) noexcept {
    if (this != &o) {
        Dispose();
        state_ = std::move(o.state_);
        id_ = std::exchange(o.id_, 0);
    }
    return *this;
}

bool CancellationRegistration::Dispose() {
    if (!state_ || id_ == 0) {
        state_.reset();
        return false;
    }
    bool removed = false;
    {
        std::unique_lock lock(state_->mutex);
        auto& cbs = state_->callbacks;
        for (auto it = cbs.begin(); it != cbs.end(); ++it) {
            if (it->first == id_) {
                cbs.erase(it);
                removed = true;
                break;
            }
        }
        // The callback is running on another thread: wait so it never outlives what it points to.
        if (!removed && state_->runningId == id_ && state_->runner != std::this_thread::get_id())
            state_->callbackDone.wait(lock, [&] { return state_->runningId != id_; });
    }
    // Done outside the lock's scope: this may be the last reference, and the mutex must not be
    // destroyed while held.
    state_.reset();
    id_ = 0;
    return removed;
}

bool CancellationToken::IsCancellationRequested() const {
    return state_ && state_->cancelled.load(std::memory_order_acquire);
}

CancellationRegistration CancellationToken::Register(std::function<void()> callback) const {
    if (!state_ || !callback) return {};
    {
        // Cancel sets the flag under the same mutex, so a callback is either listed in time for
        // Cancel to find it, or sees the flag here and runs below.
        std::lock_guard lock(state_->mutex);
        if (!state_->cancelled.load(std::memory_order_relaxed)) {
            const uint64_t id = state_->nextId++;
            state_->callbacks.emplace_back(id, std::move(callback));
            return CancellationRegistration(state_, id);
        }
    }
    try {
        callback();
    } catch (...) {
        detail::LogException(std::current_exception());
    }
    return {};
}

CancellationTokenSource::CancellationTokenSource() : state_(std::make_shared<detail::CancelState>()) {}

bool CancellationTokenSource::IsCancellationRequested() const {
    return state_ && state_->cancelled.load(std::memory_order_acquire);
}

void CancellationTokenSource::Cancel() {
    if (!state_) return;
    detail::CancelState& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.cancelled.load(std::memory_order_relaxed)) return;
    s.cancelled.store(true, std::memory_order_release);
    s.runner = std::this_thread::get_id();
    // One callback is taken per turn and the list is read again under the lock, so with 1, 2 and 3
    // registered, callback 1 can dispose 2 and 3 runs next.
    while (!s.callbacks.empty()) {
        auto [id, fn] = std::move(s.callbacks.front());
        s.callbacks.erase(s.callbacks.begin());
        // Set before unlocking; a concurrent Dispose would otherwise find the callback neither
        // listed nor running and return too early.
        s.runningId = id;
        lock.unlock();
        try {
            fn();
        } catch (...) {
            detail::LogException(std::current_exception());
        }
        fn = nullptr;  // release captures before a waiting Dispose returns
        lock.lock();
        s.runningId = 0;
        s.callbackDone.notify_all();
    }
}

// ---- Main-thread queue -----------------------------------------------------------------------------

namespace {
std::atomic<MainThreadQueue*> g_currentQueue{nullptr};
}

MainThreadQueue::MainThreadQueue(Clock* clock) : clock_(clock) {}

MainThreadQueue::~MainThreadQueue() {
    // Detached tasks still waiting end here; destroying them withdraws their waiters from this queue.
    while (detached_) {
        detail::DetachedNode* n = detached_;
        // The node lives inside the frame, so it must leave the list before destroy frees it.
        UnlinkDetached(n);
        n->handle.destroy();
    }
    // Waiters of tasks owned elsewhere stay suspended; they must not touch this queue later.
    for (detail::QueueWaiter* w = head_; w;) {
        detail::QueueWaiter* next = w->next;
        w->queue = nullptr;
        w->prev = w->next = nullptr;
        w = next;
    }
    head_ = tail_ = nullptr;
    MainThreadQueue* self = this;
    g_currentQueue.compare_exchange_strong(self, nullptr);
}

MainThreadQueue* MainThreadQueue::current() { return g_currentQueue.load(std::memory_order_acquire); }
void MainThreadQueue::SetCurrent(MainThreadQueue* queue) { g_currentQueue.store(queue, std::memory_order_release); }

double MainThreadQueue::realtime() const {
    return clock_ ? clock_->realtimeSinceStartup() : Time::clock().realtimeSinceStartup();
}

void MainThreadQueue::Post(std::function<void()> fn) {
    if (!fn) return;
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
}

std::size_t MainThreadQueue::waiterCount() const { return waiters_; }

void MainThreadQueue::Link(detail::QueueWaiter* w) {
    w->queue = this;
    // Drain raises drains_ before walking the list, so a node linked during drain 5 stores 5,
    // fails the test 5 < 5 and waits for drain 6.
    w->drain = drains_;
    w->prev = tail_;
    w->next = nullptr;
    if (tail_)
        tail_->next = w;
    else
        head_ = w;
    tail_ = w;
    ++waiters_;
}

void MainThreadQueue::Unlink(detail::QueueWaiter* w) {
    if (w->queue != this) return;
    // Keeps an ongoing Drain off a node whose frame may be freed next.
    if (cursor_ == w) cursor_ = w->next;
    if (w->prev)
        w->prev->next = w->next;
    else
        head_ = w->next;
    if (w->next)
        w->next->prev = w->prev;
    else
        tail_ = w->prev;
    w->prev = w->next = nullptr;
    w->queue = nullptr;
    --waiters_;
}

void MainThreadQueue::LinkDetached(detail::DetachedNode* n) {
    n->queue = this;
    n->prev = nullptr;
    n->next = detached_;
    if (detached_) detached_->prev = n;
    detached_ = n;
}

void MainThreadQueue::UnlinkDetached(detail::DetachedNode* n) {
    if (n->queue != this) return;
    if (n->prev)
        n->prev->next = n->next;
    else
        detached_ = n->next;
    if (n->next) n->next->prev = n->prev;
    n->prev = n->next = nullptr;
    n->queue = nullptr;
}

void MainThreadQueue::Drain() {
    if (draining_) return;
    draining_ = true;
    ++drains_;
    {
        // Held just for the swap, so posted functions run unlocked and may Post again; those land
        // in the other vector for the next drain.
        std::lock_guard lock(mutex_);
        posted_.swap(running_);  // both keep their capacity, so steady state allocates nothing
    }
    for (auto& fn : running_) {
        try {
            fn();
        } catch (...) {
            detail::LogException(std::current_exception());
        }
    }
    running_.clear();

    // Read once, after the posted functions, so the whole pass judges its waiters against the same
    // time.
    const double now = realtime();
    for (detail::QueueWaiter* w = head_; w;) {
        cursor_ = w->next;  // Unlink moves the cursor on if a resumed task withdraws that node
        // Once a later drain has begun, a yield is due regardless of time and so is a cancelled
        // Delay; a forever one is due only when cancelled.
        const bool due = w->drain < drains_ &&
                         (w->cancelled.load(std::memory_order_acquire) || !w->timed || (!w->forever && now >= w->due));
        if (due) {
            // Unlinked first because the resumed coroutine may finish and free the frame that
            // holds the node, which is also why w is not read afterwards.
            Unlink(w);
            w->handle.resume();
        }
        w = cursor_;
    }
    cursor_ = nullptr;
    draining_ = false;
}

// ---- Awaiters --------------------------------------------------------------------------------------

DelayAwaiter::~DelayAwaiter() {
    // First the registration: its callback points at node_.
    registration_.Dispose();
    if (node_.queue) node_.queue->Unlink(&node_);
}

bool DelayAwaiter::await_ready() const noexcept {
    if (token_.IsCancellationRequested()) return true;
    // 0, -2 and -500 are ready at once; 250 and -1 suspend.
    return ms_ == 0 || (ms_ < 0 && ms_ != -1);
}

bool DelayAwaiter::await_suspend(std::coroutine_handle<> h) {
    MainThreadQueue* q = MainThreadQueue::current();
    if (!q) {
        noQueue_ = true;
        // Returning false continues the coroutine without suspending, and await_resume then
        // throws.
        return false;
    }
    node_.handle = h;
    node_.timed = true;
    node_.forever = ms_ == -1;
    // Dividing as double keeps fractions: 250 ms asked for at 10.0 is due at 10.25. For -1 the
    // result lies in the past, but forever stops Drain from comparing it.
    node_.due = q->realtime() + static_cast<double>(ms_) / 1000.0;
    // If the token was cancelled since await_ready, Register runs this at once and the node is
    // linked already cancelled.
    registration_ = token_.Register([this] { node_.cancelled.store(true, std::memory_order_release); });
    q->Link(&node_);
    suspended_ = true;
    return true;
}

void DelayAwaiter::await_resume() {
    // Comes before the check below so that no callback on another thread can still be setting the
    // flag when it is read.
    registration_.Dispose();
    if (noQueue_) throw std::logic_error("Delay: no MainThreadQueue is current");
    // The token is asked directly only when the awaiter never suspended, since no callback was
    // registered to set the flag then.
    if (node_.cancelled.load(std::memory_order_acquire) || (!suspended_ && token_.IsCancellationRequested()))
        throw OperationCanceled();
}

YieldAwaiter::~YieldAwaiter() {
    if (node_.queue) node_.queue->Unlink(&node_);
}

bool YieldAwaiter::await_suspend(std::coroutine_handle<> h) {
    MainThreadQueue* q = MainThreadQueue::current();
    if (!q) {
        noQueue_ = true;
        return false;
    }
    node_.handle = h;
    node_.timed = false;
    q->Link(&node_);
    return true;
}

void YieldAwaiter::await_resume() {
    if (noQueue_) throw std::logic_error("YieldOnce: no MainThreadQueue is current");
}

}  // namespace engine
