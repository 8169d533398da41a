/*
 * Runs coroutine tasks against a hand-driven clock and a main-thread queue, so every resumption
 * happens at a known point. A task starts running inside the call that creates it and suspends at
 * a delay, a yield or an unfinished inner task. Delays and yields resume when the queue is
 * drained, whereas a completion source resumes its task directly. The queue is reached through a
 * global current pointer, which must be set before a task waits on it. Cancellation, posting from
 * other threads, destruction of waiting tasks and allocation-free draining are checked on top of
 * this.
 */
#include "platform/engine/task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"

namespace timing_test {  // defined in event_test.cpp
// Declared outside the unnamed namespace on purpose: inside it they would name different functions
// with internal linkage and fail to link.
void StartCountingAllocations();
long StopCountingAllocations();
}  // namespace timing_test

namespace {

using namespace engine;

// A manual clock and a current queue; Frame() does what the World does for tasks each frame.
class TaskTest : public ::testing::Test {
protected:
    Clock clock{true};
    // The queue keeps a pointer to `clock`, so it is declared after it and is destroyed first.
    std::unique_ptr<MainThreadQueue> queue = std::make_unique<MainThreadQueue>(&clock);
    // Saved before SetUp replaces the current queue, so that TearDown can put it back.
    MainThreadQueue* previous = MainThreadQueue::current();

    void SetUp() override { MainThreadQueue::SetCurrent(queue.get()); }
    // The queue is destroyed while it is still current; frames of detached tasks go with it, and
    // their destructors run at this point.
    void TearDown() override {
        queue.reset();
        MainThreadQueue::SetCurrent(previous);
    }
    // The clock moves first, so the drain compares delays with the new frame's time. In the
    // opposite order each delay would resume a frame late.
    void Frame(double dt) {
        clock.BeginFrame(dt);
        queue->Drain();
    }
    int frame() const { return clock.frameCount(); }
};

// The result is the frame count at the moment of resumption, which tells a test exactly which
// drain woke it. The clock is held by pointer and must outlive the task.
Task<int> DelayThenFrame(Clock* clock, int ms, CancellationToken token = {}) {
    co_await Delay(ms, token);
    co_return clock->frameCount();
}

// Delay started at realtime 0 (before frame 1) or after `startFrame` frames of 0.25 s; the frame whose
// drain resumes it (0: completed without suspending). Hand-computed: realtime(frame n) = 0.25 n.
TEST_F(TaskTest, DelayResumesInTheFirstDrainAtOrAfterItsRealtime) {
    struct Case {
        int startFrame, ms, expected;
    };
    // A delay is due at its start time plus ms. {0, 600} is due at 0.6 s: frame 2 is at 0.5, so
    // frame 3 at 0.75 resumes it. {1, 251} starts at 0.25 and is due at 0.501, just past frame 2,
    // so it also gives 3. Zero and -5 finish without suspending and report the start frame.
    const Case cases[] = {
        {0, 500, 2}, {0, 600, 3}, {0, 1, 1}, {1, 250, 2}, {1, 251, 3}, {0, 0, 0}, {2, -5, 2},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "start " << tc.startFrame << " ms " << tc.ms);
        // A fresh clock and queue per case put realtime back to 0, which the expected frames are
        // counted from.
        Clock c(true);
        MainThreadQueue q(&c);
        MainThreadQueue::SetCurrent(&q);
        for (int f = 0; f < tc.startFrame; ++f) {
            c.BeginFrame(0.25);
            q.Drain();
        }
        Task<int> t = DelayThenFrame(&c, tc.ms);
        // The limit of six frames turns a delay that never resumes into a failed assertion instead
        // of a hang.
        for (int f = 0; f < 6 && !t.IsCompleted(); ++f) {
            c.BeginFrame(0.25);
            q.Drain();
        }
        ASSERT_TRUE(t.IsCompleted());
        EXPECT_EQ(t.Result(), tc.expected);
        // `q` is about to go out of scope, so the current pointer has to leave it first.
        MainThreadQueue::SetCurrent(queue.get());
    }
}

TEST_F(TaskTest, DelayIsUnscaledAndSeesRealtimePassingInsideAFrame) {
    // With the time scale at zero, game time stands still; the delay can end only if it is
    // measured in real time.
    clock.SetTimeScale(0.0f);
    Task<int> t = DelayThenFrame(&clock, 300);
    Frame(0.25);
    clock.AdvanceRealtime(0.0625);  // 0.3125 >= 0.3, reached between frames: the next drain resumes it
    EXPECT_FALSE(t.IsCompleted());
    queue->Drain();
    ASSERT_TRUE(t.IsCompleted());
    // AdvanceRealtime does not begin a frame, so the count is still 1 although the delay has
    // elapsed.
    EXPECT_EQ(t.Result(), 1);
}

// Yielding before the outcome makes the failure happen after a suspension, so it has to travel
// through the resumed outer task and not through the original call.
Task<std::string> Inner(bool fail) {
    co_await YieldOnce();
    if (fail) throw std::runtime_error("inner failed");
    co_return "inner ok";
}

// The co_await stands inside the try block, so an exception rethrown from the inner task reaches
// the handler like one from an ordinary call.
Task<std::string> Outer(bool fail, bool catchIt) {
    if (!catchIt) co_return co_await Inner(fail);
    try {
        co_return co_await Inner(fail);
    } catch (const std::runtime_error& e) {
        co_return std::string("caught: ") + e.what();
    }
}

TEST_F(TaskTest, ResultsAndExceptionsPropagateToTheAwaitingTask) {
    struct Case {
        bool fail, catchIt;
        const char* result;  // null: the outer task faults
    };
    const Case cases[] = {{false, false, "inner ok"}, {true, true, "caught: inner failed"}, {true, false, nullptr}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << tc.fail << tc.catchIt);
        Task<std::string> t = Outer(tc.fail, tc.catchIt);
        EXPECT_FALSE(t.IsCompleted());  // eager, but suspended at the inner YieldOnce
        // One drain is enough for both levels: resuming Inner to its end also resumes Outer, which
        // was waiting on it.
        queue->Drain();
        ASSERT_TRUE(t.IsCompleted());
        if (tc.result) {
            EXPECT_TRUE(t.IsCompletedSuccessfully());
            EXPECT_EQ(t.Result(), tc.result);
        } else {
            EXPECT_TRUE(t.IsFaulted());
            // Result rethrows the stored exception with its own type.
            EXPECT_THROW(t.Result(), std::runtime_error);
        }
    }
}

TEST_F(TaskTest, FinishedTaskKeepsItsResultUntilAwaited) {
    Task<std::unique_ptr<int>> producer = []() -> Task<std::unique_ptr<int>> { co_return std::make_unique<int>(7); }();
    ASSERT_TRUE(producer.IsCompleted());  // nothing to wait on: finished during the call
    // Lambdas used as coroutines here capture nothing and take what they need as parameters. The
    // coroutine frame holds its parameters, while captures stay in the closure, a temporary that
    // is gone by the time the body resumes. `producer` is passed by reference and outlives the
    // consumer's run.
    Task<int> consumer = [](Task<std::unique_ptr<int>>& p) -> Task<int> {
        co_await YieldOnce();
        std::unique_ptr<int> v = co_await std::move(p);  // rvalue await moves a move-only value out
        co_return *v * 6;
    }(producer);
    queue->Drain();
    ASSERT_TRUE(consumer.IsCompleted());
    EXPECT_EQ(consumer.Result(), 42);

    Task<void> plain = []() -> Task<void> { co_return; }();
    EXPECT_TRUE(plain.IsCompletedSuccessfully());
    EXPECT_NO_THROW(plain.Result());
    // An empty task and an unfinished one both refuse Result with a logic_error rather than
    // blocking.
    EXPECT_THROW((void)Task<int>().Result(), std::logic_error);
    Task<int> pending = DelayThenFrame(&clock, 100);
    EXPECT_THROW((void)pending.Result(), std::logic_error);
}

TEST_F(TaskTest, CancellationEndsDelaysWithOperationCanceled) {
    CancellationTokenSource cts;
    Task<int> waiting = DelayThenFrame(&clock, 10'000, cts.Token());
    // A delay of -1 never elapses, unlike other negative values such as -5, so just the token can
    // end this task.
    Task<int> forever = DelayThenFrame(&clock, -1, cts.Token());
    Frame(0.25);
    EXPECT_FALSE(waiting.IsCompleted());
    cts.Cancel();
    EXPECT_FALSE(waiting.IsCompleted());  // resumes in the next drain, on the main thread
    Frame(0.25);
    EXPECT_TRUE(waiting.IsCanceled());
    EXPECT_TRUE(forever.IsCanceled());
    EXPECT_THROW(waiting.Result(), OperationCanceled);
    // Cancelled waits must leave the queue too, including the one whose 10 seconds were far from
    // over.
    EXPECT_EQ(queue->waiterCount(), 0u);

    // Already cancelled: throws at the co_await without suspending.
    Task<int> late = DelayThenFrame(&clock, 500, cts.Token());
    // No drain is needed, since the task was already cancelled when the call returned.
    EXPECT_TRUE(late.IsCanceled());

    // The awaiting coroutine can catch it.
    CancellationTokenSource other;
    Task<std::string> catcher = [](CancellationToken t) -> Task<std::string> {
        try {
            co_await Delay(1000, t);
        } catch (const OperationCanceled&) {
            co_return "canceled";
        }
        co_return "elapsed";
    }(other.Token());
    other.Cancel();
    // Cancellation does not depend on time: the clock has not moved, and a bare drain still
    // resumes the task.
    queue->Drain();
    EXPECT_EQ(catcher.Result(), "canceled");
}

TEST_F(TaskTest, CancelFromAnotherThreadResumesOnTheMainThread) {
    CancellationTokenSource cts;
    const std::thread::id mainThread = std::this_thread::get_id();
    std::thread::id resumedOn;
    Task<void> t = [](CancellationToken tok, std::thread::id* on) -> Task<void> {
        try {
            co_await Delay(60'000, tok);
        } catch (const OperationCanceled&) {
            *on = std::this_thread::get_id();
        }
    }(cts.Token(), &resumedOn);
    std::thread canceller([&] { cts.Cancel(); });
    // Joining before the drain guarantees that the cancel has been registered, so one drain
    // suffices. The coroutine's write to `resumedOn` happens inside that drain.
    canceller.join();
    queue->Drain();
    ASSERT_TRUE(t.IsCompleted());
    EXPECT_EQ(resumedOn, mainThread);
}

// Lives as a local in a coroutine, so the count rises when that coroutine's frame is destroyed,
// whether or not the body reached its end.
struct Guard {
    int* destroyed;
    ~Guard() { ++*destroyed; }
};

TEST_F(TaskTest, DestroyingAnUnfinishedTaskDestroysItsFramesAndWithdrawsItsWaiters) {
    int destroyed = 0;
    auto leaf = [](int* d) -> Task<void> {
        Guard g{d};
        co_await Delay(1000);
    };
    // `leaf` comes in as a copy, because the body must not refer to anything outside its own
    // frame.
    auto root = [](int* d, decltype(leaf) leaf) -> Task<void> {
        Guard g{d};
        co_await leaf(d);
    };
    {
        Task<void> t = root(&destroyed, leaf);
        Task<void> y = [](int* d) -> Task<void> {
            Guard g{d};
            co_await YieldOnce();
        }(&destroyed);
        // Counts the leaf's delay and the yield. The root waits on the leaf and not on the queue,
        // so it adds nothing.
        EXPECT_EQ(queue->waiterCount(), 2u);
    }
    // Destroying `t` also takes down the leaf task it owns, which makes two guards, and `y` adds
    // the third.
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(queue->waiterCount(), 0u);
    Frame(2.0);  // nothing left to resume
}

TEST_F(TaskTest, ForgetRunsToTheEndAndLogsOnlyRealFailures) {
    LogCapture log;
    int finished = 0;
    [](int* n) -> Task<void> {
        co_await YieldOnce();
        ++*n;
    }(&finished).Forget();
    []() -> Task<void> {
        co_await YieldOnce();
        throw std::runtime_error("forgotten failure");
    }().Forget();
    // The token source is a temporary that dies uncancelled at the end of this statement. The
    // delay must still run out normally, which happens in the 0.25 s frame below.
    [](CancellationToken t) -> Task<void> { co_await Delay(10, t); }(CancellationTokenSource().Token()).Forget();
    CancellationTokenSource cts;
    [](CancellationToken t) -> Task<void> { co_await Delay(10'000, t); }(cts.Token()).Forget();
    // The cancelled task ends with OperationCanceled, which counts as a normal ending for a
    // forgotten task and is not logged.
    cts.Cancel();
    queue->Drain();
    Frame(0.25);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(log.Count(LogLevel::Exception), 1u);
    EXPECT_TRUE(log.Contains(LogLevel::Exception, "forgotten failure"));
    EXPECT_EQ(queue->waiterCount(), 0u);
}

TEST_F(TaskTest, UnobservedFailureIsLoggedWhenTheTaskIsDestroyed) {
    LogCapture log;
    auto failing = []() -> Task<int> {
        throw std::runtime_error("nobody looked");
        // Never reached, but the co_return makes the lambda a coroutine. Without it the exception
        // would escape from the call instead of being stored in the task.
        co_return 0;
    };
    { Task<int> ignored = failing(); }
    {
        // Both tasks fail with the same message, so the count of one below shows that a fault
        // which has been inspected is not logged again on destruction.
        Task<int> looked = failing();
        EXPECT_TRUE(looked.IsFaulted());
        EXPECT_NE(looked.exception(), nullptr);
    }
    EXPECT_EQ(log.Count(LogLevel::Exception), 1u);
    EXPECT_TRUE(log.Contains(LogLevel::Exception, "nobody looked"));
}

TEST_F(TaskTest, DetachedTasksStillWaitingEndWithTheQueue) {
    int destroyed = 0;
    [](int* d) -> Task<void> {
        Guard g{d};
        co_await Delay(-1);
    }(&destroyed).Forget();
    [](int* d) -> Task<void> {
        Guard g{d};
        co_await YieldOnce();
        co_await Delay(5000);
    }(&destroyed).Forget();
    // This frame moves the second task from its yield on to the 5 second delay, so the queue is
    // destroyed with both tasks waiting on delays.
    Frame(0.25);
    EXPECT_EQ(destroyed, 0);
    queue.reset();
    EXPECT_EQ(destroyed, 2);
}

TEST_F(TaskTest, YieldOnceWaitsForTheNextDrainEvenFromInsideADrain) {
    std::vector<int> drains;
    int drain = 0;
    Task<void> t = [](std::vector<int>* out, int* drain) -> Task<void> {
        for (int i = 0; i < 3; ++i) {
            co_await YieldOnce();
            out->push_back(*drain);
        }
    }(&drains, &drain);
    // The loop counter is the variable the task reads. Drain 1 resumes it, it records 1 and yields
    // again, and that new yield waits for drain 2. Three yields give 1, 2, 3 and the fourth drain
    // finds nothing to do.
    for (drain = 1; drain <= 4; ++drain) queue->Drain();
    EXPECT_EQ(drains, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(t.IsCompleted());
}

TEST_F(TaskTest, DelayWithoutACurrentQueueThrowsInTheTask) {
    MainThreadQueue::SetCurrent(nullptr);
    // The missing queue is found at the co_await inside the body, so the error is stored in the
    // task and the call itself does not throw.
    Task<int> t = DelayThenFrame(&clock, 100);
    EXPECT_TRUE(t.IsFaulted());
    EXPECT_THROW(t.Result(), std::logic_error);
    MainThreadQueue::SetCurrent(queue.get());
}

TEST_F(TaskTest, PostFromOtherThreadsRunsEverythingOnTheMainThreadInTheNextDrain) {
    constexpr int kThreads = 4, kPerThread = 250;
    const std::thread::id mainThread = std::this_thread::get_id();
    int ran = 0;
    bool offMain = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The workers read the current queue that the main thread set, so the pointer has to be
        // shared between threads and not thread-local.
        threads.emplace_back([&] {
            for (int j = 0; j < kPerThread; ++j)
                MainThreadQueue::current()->Post([&] {
                    ++ran;  // main thread only: no race
                    offMain |= std::this_thread::get_id() != mainThread;
                });
        });
    }
    for (auto& th : threads) th.join();
    // Posting runs nothing by itself: all 1000 callbacks wait for the drain.
    EXPECT_EQ(ran, 0);
    queue->Drain();
    EXPECT_EQ(ran, kThreads * kPerThread);
    EXPECT_FALSE(offMain);
}

TEST_F(TaskTest, PostedWorkRunsInOrderLaterPostsWaitAndFailuresAreLogged) {
    LogCapture log;
    std::vector<std::string> order;
    queue->Post([&] { order.push_back("a"); });
    queue->Post([&] {
        order.push_back("b");
        // Work posted during a drain goes to the next one. Otherwise a callback that reposts
        // itself would keep a single drain going forever.
        queue->Post([&] { order.push_back("posted during drain"); });
        // The exception is logged and the drain carries on, so "c" still runs.
        throw std::runtime_error("post failed");
    });
    queue->Post([&] { order.push_back("c"); });
    // An empty function may be posted without upsetting the drain or the order of the others.
    queue->Post(nullptr);
    queue->Drain();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(log.Contains(LogLevel::Exception, "post failed"));
    queue->Drain();
    EXPECT_EQ(order.back(), "posted during drain");
}

// Needs no queue or clock: registered callbacks run inside Cancel, on the thread that calls it.
TEST(Cancellation, CallbacksRunOnceInOrderAndRegistrationsCanBeWithdrawn) {
    LogCapture log;
    CancellationTokenSource cts;
    CancellationToken token = cts.Token();
    std::vector<std::string> order;
    CancellationRegistration a = token.Register([&] { order.push_back("a"); });
    CancellationRegistration b = token.Register([&] { order.push_back("b"); });
    CancellationRegistration thrower = token.Register([&] {
        order.push_back("throws");
        throw std::runtime_error("callback failed");
    });
    CancellationRegistration c = token.Register([&] { order.push_back("c"); });
    // True means this call withdrew the callback before it ran; a second Dispose has nothing left
    // to withdraw.
    EXPECT_TRUE(b.Dispose());
    EXPECT_FALSE(b.Dispose());
    EXPECT_FALSE(token.IsCancellationRequested());
    EXPECT_NO_THROW(token.ThrowIfCancellationRequested());

    cts.Cancel();
    // The second Cancel does nothing, so each name appears once. The throwing callback does not
    // keep "c" from running.
    cts.Cancel();
    EXPECT_EQ(order, (std::vector<std::string>{"a", "throws", "c"}));
    EXPECT_TRUE(log.Contains(LogLevel::Exception, "callback failed"));
    EXPECT_FALSE(a.Dispose());  // already ran
    EXPECT_TRUE(token.IsCancellationRequested());
    EXPECT_TRUE(cts.IsCancellationRequested());
    EXPECT_THROW(token.ThrowIfCancellationRequested(), OperationCanceled);

    // Registering on a cancelled token runs the callback at once.
    bool immediate = false;
    CancellationRegistration late = token.Register([&] { immediate = true; });
    EXPECT_TRUE(immediate);

    // A default token has no source behind it, so it can be passed wherever cancellation is
    // optional.
    CancellationToken none;
    EXPECT_FALSE(none.CanBeCanceled());
    EXPECT_FALSE(none.IsCancellationRequested());
    EXPECT_TRUE(token.CanBeCanceled());
}

TEST(Cancellation, DisposeWaitsForACallbackRunningOnAnotherThread) {
    CancellationTokenSource cts;
    std::atomic<bool> inCallback{false}, release{false}, finished{false};
    auto reg = std::make_unique<CancellationRegistration>(cts.Token().Register([&] {
        // Signals that the callback has begun, then holds it open until `release` is set. This
        // guarantees that Dispose meets a callback in progress and not one still waiting or
        // already finished.
        inCallback = true;
        while (!release.load()) std::this_thread::yield();
        finished = true;
    }));
    std::thread canceller([&] { cts.Cancel(); });
    while (!inCallback.load()) std::this_thread::yield();
    // Has to start before Dispose, which blocks this thread until the callback ends; releasing
    // from here afterwards would never happen.
    std::thread releaser([&] { release = true; });
    reg->Dispose();  // returns only after the callback is done
    EXPECT_TRUE(finished.load());
    releaser.join();
    canceller.join();
}

TEST_F(TaskTest, CompletionSourceResumesItsTask) {
    TaskCompletionSource<int> tcs;
    Task<int> t = [](Task<int> inner) -> Task<int> { co_return co_await std::move(inner) + 1; }(tcs.task());
    EXPECT_FALSE(t.IsCompleted());
    // SetResult resumes the waiting task before it returns, so 41 + 1 can be read without a drain.
    // The second call is refused and leaves the result alone.
    EXPECT_TRUE(tcs.SetResult(41));
    EXPECT_FALSE(tcs.SetResult(0));
    EXPECT_EQ(t.Result(), 42);

    Task<void> abandoned;
    {
        // A source destroyed without an outcome cancels its task, so whoever awaits it is not left
        // waiting forever.
        TaskCompletionSource<void> dropped;
        abandoned = dropped.task();
    }
    EXPECT_TRUE(abandoned.IsCanceled());

    TaskCompletionSource<void> failing;
    Task<void> f = failing.task();
    failing.SetException(std::make_exception_ptr(std::runtime_error("source failed")));
    EXPECT_TRUE(f.IsFaulted());
    EXPECT_NE(f.exception(), nullptr);
}

TEST_F(TaskTest, DrainAllocatesNothingInSteadyState) {
    int yields = 0, delays = 0;
    Task<void> yielder = [](int* n) -> Task<void> {
        for (;;) {
            co_await YieldOnce();
            ++*n;
        }
    }(&yields);
    Task<void> sleeper = [](int* n) -> Task<void> {
        for (;;) {
            co_await Delay(100);
            ++*n;
        }
    }(&delays);
    // Warm-up frames let the queue's storage reach its working size before counting starts. They
    // also resume both tasks five times, since a 100 ms delay is over within each 0.25 s frame.
    for (int i = 0; i < 5; ++i) {
        queue->Post([] {});
        Frame(0.25);
    }
    queue->Post([] {});  // posting allocates; draining it must not

    timing_test::StartCountingAllocations();
    // With the five warm-up rounds, 100 frames make 105 resumptions of each task. Setting new
    // yields and delays is part of the loop, so that must not allocate either.
    for (int i = 0; i < 100; ++i) Frame(0.25);
    EXPECT_EQ(timing_test::StopCountingAllocations(), 0);
    EXPECT_EQ(yields, 105);
    EXPECT_EQ(delays, 105);
}

}  // namespace
