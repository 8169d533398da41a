/*
 * Checks a frame-based scheduler for coroutines and delayed calls: when they resume, in what
 * order, and when they are destroyed. Tests start routines or register calls under an owner's
 * address, then advance a hand-driven clock and run the two resume passes, one after Update and
 * one at the end of the frame. The order within a frame is fixed: BeginFrame has to come first,
 * because the passes compare the clock with the due times. Most routines here are lambdas without
 * captures that take their state as parameters, since a coroutine keeps copies of its parameters
 * but not of the lambda object.
 */
#include "platform/engine/coroutine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"

namespace timing_test {  // defined in event_test.cpp
// Counts allocations between the two calls. The definitions live in another test source, so both
// have to be linked into the same binary.
void StartCountingAllocations();
long StopCountingAllocations();
}  // namespace timing_test

namespace {

using namespace engine;

// Drives a manual clock and the scheduler in the World's order:
// BeginFrame, Update, ResumeAfterUpdate, LateUpdate, ResumeEndOfFrame.
class SchedulerTest : public ::testing::Test {
public:
    // Must be declared before the scheduler, which stores its address; members are destroyed in
    // reverse order, so the clock also outlives the scheduler.
    Clock clock{true};
    Scheduler scheduler{&clock};
    std::vector<std::string> trace;
    // Hooks for the next frame only: Frame empties them as it calls them, so a test sets a hook
    // again for each frame that needs one.
    std::function<void()> onUpdate, onLate;

    // Runs one whole frame and writes markers around the passes, so a trace shows on which side of
    // a pass a routine step ran.
    void Frame(double dt) {
        clock.BeginFrame(dt);
        trace.push_back("update" + std::to_string(clock.frameCount()));
        // std::exchange clears the hook before calling it, so it runs once and may itself set a
        // hook for the next frame.
        if (onUpdate) std::exchange(onUpdate, nullptr)();
        scheduler.ResumeAfterUpdate();
        trace.push_back("late" + std::to_string(clock.frameCount()));
        if (onLate) std::exchange(onLate, nullptr)();
        scheduler.ResumeEndOfFrame();
        trace.push_back("end" + std::to_string(clock.frameCount()));
    }
    void Frames(int n, double dt) {
        for (int i = 0; i < n; ++i) Frame(dt);
    }
    int frame() const { return clock.frameCount(); }
    void Mark(const std::string& s) { trace.push_back(s); }
};

// Two distinct owner identities.
char kOwner, kOtherOwner;

// Start runs the routine at once up to its first co_await, inside the Update hook, which is why
// "first step" appears before "late1". Later steps run in the pass between Update and LateUpdate.
TEST_F(SchedulerTest, StartRunsToFirstYieldAndNextFrameResumesBetweenUpdateAndLate) {
    auto routine = [](SchedulerTest* t) -> Routine {
        t->Mark("first step");
        co_await NextFrame{};
        t->Mark("second step");
        co_await NextFrame{};
        t->Mark("third step");
    };
    onUpdate = [&] { scheduler.Start(&kOwner, routine(this)); };
    Frames(3, 0.1);
    EXPECT_EQ(trace, (std::vector<std::string>{"update1", "first step", "late1", "end1",          //
                                               "update2", "second step", "late2", "end2",         //
                                               "update3", "third step", "late3", "end3"}));
    // A routine that has run to its end is removed from the scheduler without a call to Stop.
    EXPECT_EQ(scheduler.routineCount(), 0u);
}

// Calling a coroutine only creates its suspended frame; the body waits for Start, and a Routine
// that is dropped unstarted never runs.
TEST_F(SchedulerTest, RoutineCreatedButNotStartedDoesNotRun) {
    bool ran = false;
    {
        auto r = [](bool* ran) -> Routine {
            *ran = true;
            // Without a co_return or co_await in the body, the lambda would not be a coroutine at
            // all.
            co_return;
        }(&ran);
        EXPECT_TRUE(r.valid());
    }
    EXPECT_FALSE(ran);
    // An empty Routine is accepted but gives a handle that is not valid, so there is nothing to
    // stop or query.
    EXPECT_FALSE(scheduler.Start(&kOwner, Routine()).valid());
}

// A wait started during Update of `startFrame`, then frames of `dt` with `scale`: the frame in which
// the scaled and the realtime wait resume (-1: not within 12 frames). Hand-computed from
// time(frame n) = n * dt * scale and realtime(n) = n * dt.
TEST_F(SchedulerTest, TimedWaitsResumeInFirstPassAtOrAfterTheTarget) {
    // Runs a scaled and a realtime wait of equal length side by side, so one row shows both where
    // they agree and where the time scale separates them.
    struct Case {
        double dt;
        float scale;
        int startFrame;
        float seconds;
        int scaledFrame, realtimeFrame;
    };
    const Case cases[] = {
        {0.25, 1.0f, 1, 0.5f, 3, 3},    // target 0.75, reached exactly at frame 3
        {0.25, 1.0f, 1, 0.6f, 4, 4},    // target 0.85: frame 3 (0.75) is short
        {0.25, 1.0f, 1, 0.1f, 2, 2},    // target 0.35: frame 2 (0.5)
        {0.25, 1.0f, 1, 0.0f, 2, 2},    // zero: next frame, never the starting one
        {0.25, 1.0f, 1, -1.0f, 2, 2},   // negative: as zero
        {0.5, 1.0f, 2, 1.0f, 4, 4},     // target 2.0 at frame 4
        {0.25, 0.5f, 1, 0.5f, 5, 3},    // scaled 0.125/frame: 0.125 + 0.5 = 0.625 at frame 5
        {0.25, 2.0f, 1, 1.0f, 3, 5},    // scaled 0.5/frame: 0.5 + 1 = 1.5 at frame 3
        {0.25, 0.0f, 1, 0.5f, -1, 3},   // time frozen: only the realtime wait ends
    };
    // Builds a new clock and scheduler for each row instead of using the fixture's, so that frame
    // numbers start again from 1.
    for (const Case& tc : cases) {
        SCOPED_TRACE(testing::Message() << "dt " << tc.dt << " scale " << tc.scale << " start " << tc.startFrame
                                        << " s " << tc.seconds);
        Clock c(true);
        Scheduler s(&c);
        c.SetTimeScale(tc.scale);
        // Stays -1 if the routine does not resume within the 12 frames, which is the expected
        // value in the row with frozen time.
        int scaledAt = -1, realAt = -1;
        auto scaled = [](Clock* c, float sec, int* at) -> Routine {
            co_await WaitForSeconds{sec};
            *at = c->frameCount();
        };
        auto real = [](Clock* c, float sec, int* at) -> Routine {
            co_await WaitForSecondsRealtime{sec};
            *at = c->frameCount();
        };
        for (int f = 1; f <= 12; ++f) {
            c.BeginFrame(tc.dt);
            // Starts the routines after BeginFrame and before the pass, as if from Update. The
            // pass of the starting frame therefore already sees them and has to leave them
            // waiting, even for zero seconds.
            if (f == tc.startFrame) {
                s.Start(&kOwner, scaled(&c, tc.seconds, &scaledAt));
                s.Start(&kOwner, real(&c, tc.seconds, &realAt));
            }
            s.ResumeAfterUpdate();
            s.ResumeEndOfFrame();
        }
        EXPECT_EQ(scaledAt, tc.scaledFrame);
        EXPECT_EQ(realAt, tc.realtimeFrame);
    }
}

// The realtime wait has to compare with the clock as it stands when the pass runs. With the value
// from the start of frame 2, 0.5, it would miss its target of 0.55 and resume a frame later.
TEST_F(SchedulerTest, RealtimeWaitSeesTimePassingInsideAFrame) {
    int at = -1;
    auto r = [](Clock* c, int* at) -> Routine {
        co_await WaitForSecondsRealtime{0.3f};  // from 0.25: target 0.55
        *at = c->frameCount();
    };
    onUpdate = [&] { scheduler.Start(&kOwner, r(&clock, &at)); };
    Frame(0.25);
    onUpdate = [&] { clock.AdvanceRealtime(0.1); };  // frame 2: 0.5 + 0.1 = 0.6
    Frame(0.25);
    EXPECT_EQ(at, 2);
}

// Runs the three routines side by side; the counter in the first predicate shows exactly how often
// it is evaluated.
TEST_F(SchedulerTest, WaitUntilAndWaitWhilePollOncePerPassFromTheNextFrame) {
    int polls = 0;
    bool ready = false;
    int untilAt = -1, whileAt = -1, alreadyTrueAt = -1;
    auto untilR = [](Clock* c, int* polls, bool* ready, int* at) -> Routine {
        // Copies the pointers into the predicate, since it is called again in later passes while
        // the routine is suspended.
        co_await WaitUntil{[=] {
            ++*polls;
            return *ready;
        }};
        *at = c->frameCount();
    };
    auto whileR = [](Clock* c, bool* ready, int* at) -> Routine {
        co_await WaitWhile{[=] { return !*ready; }};
        *at = c->frameCount();
    };
    auto trueR = [](Clock* c, int* at) -> Routine {
        co_await WaitUntil{[] { return true; }};
        *at = c->frameCount();
    };
    onUpdate = [&] {
        scheduler.Start(&kOwner, untilR(&clock, &polls, &ready, &untilAt));
        scheduler.Start(&kOwner, whileR(&clock, &ready, &whileAt));
        scheduler.Start(&kOwner, trueR(&clock, &alreadyTrueAt));
    };
    Frame(0.1);
    EXPECT_EQ(polls, 0);  // not at the co_await, not in the starting frame
    Frames(2, 0.1);
    // One poll each in frames 2 and 3, both false.
    EXPECT_EQ(polls, 2);
    // Set during Update of frame 4, so the pass in that same frame already sees it and both
    // routines go on there.
    onUpdate = [&] { ready = true; };
    Frame(0.1);
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(untilAt, 4);
    EXPECT_EQ(whileAt, 4);
    // A condition that is true from the beginning still costs a frame, because the first poll
    // comes in the frame after the start.
    EXPECT_EQ(alreadyTrueAt, 2);
    Frame(0.1);
    // The predicate is not called again once it has returned true.
    EXPECT_EQ(polls, 3);
}

TEST_F(SchedulerTest, WaitForEndOfFrameResumesAfterLateOfTheSameFrameAndOncePerFrame) {
    auto r = [](SchedulerTest* t) -> Routine {
        t->Mark("started");
        co_await WaitForEndOfFrame{};
        t->Mark("eof a");
        co_await WaitForEndOfFrame{};  // from inside the end pass: next frame's end
        t->Mark("eof b");
    };
    // Started from LateUpdate, after the main pass of the frame but still before its end pass,
    // which then resumes it in the same frame.
    onLate = [&] { scheduler.Start(&kOwner, r(this)); };
    Frames(2, 0.1);
    EXPECT_EQ(trace, (std::vector<std::string>{"update1", "late1", "started", "eof a", "end1",  //
                                               "update2", "late2", "eof b", "end2"}));
}

// Awaiting another Routine runs it as part of the caller: no extra frame is lost on entering or
// leaving it.
TEST_F(SchedulerTest, SubRoutineRunsInlineAndItsExceptionReachesTheCaller) {
    auto child = [](SchedulerTest* t, bool fail) -> Routine {
        t->Mark("child start");
        co_await NextFrame{};
        t->Mark("child resumed");
        if (fail) throw std::runtime_error("child failed");
    };
    // Takes the child lambda as a parameter so that the coroutine frame holds its own copy of it.
    auto parent = [](SchedulerTest* t, decltype(child) child) -> Routine {
        t->Mark("parent start");
        co_await child(t, false);
        t->Mark("parent after child");
        try {
            // The second child starts in the same pass in which the first one finished, so its
            // "child start" appears before "late1". Its exception comes out of this co_await one
            // frame later.
            co_await child(t, true);
        } catch (const std::runtime_error& e) {
            t->Mark(std::string("caught ") + e.what());
        }
        co_await NextFrame{};
        t->Mark("parent end");
    };
    // Started before the first frame, so "parent start" and "child start" come ahead of "update1"
    // in the trace.
    scheduler.Start(&kOwner, parent(this, child));
    Frames(3, 0.1);
    EXPECT_EQ(trace, (std::vector<std::string>{"parent start", "child start",                              //
                                               "update1", "child resumed", "parent after child",           //
                                               "child start", "late1", "end1",                             //
                                               "update2", "child resumed", "caught child failed", "late2", //
                                               "end2", "update3", "parent end", "late3", "end3"}));
}

// A local of this type inside a coroutine counts how often the coroutine's frame is destroyed,
// whether the body finished or was cut off.
struct Guard {
    int* destroyed;
    ~Guard() { ++*destroyed; }
};

TEST_F(SchedulerTest, StopDestroysTheFrameAndStopAllKeepsOtherOwners) {
    int destroyed = 0, resumed = 0;
    auto r = [](int* destroyed, int* resumed) -> Routine {
        Guard g{destroyed};
        // Has no exit of its own, so the guard can only be destroyed by the scheduler destroying
        // the frame.
        for (;;) {
            co_await NextFrame{};
            ++*resumed;
        }
    };
    RoutineHandle h = scheduler.Start(&kOwner, r(&destroyed, &resumed));
    scheduler.Start(&kOwner, r(&destroyed, &resumed));
    scheduler.Start(&kOtherOwner, r(&destroyed, &resumed));
    EXPECT_TRUE(scheduler.IsRunning(h));
    EXPECT_EQ(scheduler.routineCount(), 3u);
    Frame(0.1);
    EXPECT_EQ(resumed, 3);

    // The routine is suspended, so its frame is destroyed inside Stop and not in some later pass.
    scheduler.Stop(h);
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(scheduler.IsRunning(h));
    scheduler.Stop(h);  // stopping twice is harmless
    // Affects just the second routine: the first is gone already, and the third belongs to the
    // other owner. That brings the count to 2.
    scheduler.StopAll(&kOwner);
    EXPECT_EQ(destroyed, 2);
    Frame(0.1);
    EXPECT_EQ(resumed, 4);  // only the other owner's routine
    EXPECT_EQ(scheduler.routineCount(), 1u);
}

// A routine cannot have its frame destroyed while it is still executing in it, so Stop from inside
// has to be delayed.
TEST_F(SchedulerTest, StopFromInsideEndsAtTheNextSuspension) {
    int destroyed = 0;
    // Filled in when Start returns. The routine may read it only after its first co_await, because
    // its first step runs inside Start, before the assignment.
    RoutineHandle self;
    auto r = [](SchedulerTest* t, RoutineHandle* self, int* destroyed) -> Routine {
        Guard g{destroyed};
        co_await NextFrame{};
        t->scheduler.Stop(*self);
        t->Mark("after stop");  // runs: the frame ends at the next suspension
        co_await NextFrame{};
        t->Mark("never");
    };
    self = scheduler.Start(&kOwner, r(this, &self, &destroyed));
    Frames(2, 0.1);
    // The guard is destroyed once, which shows that the delayed stop did take place.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "after stop"), 1);
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "never"), 0);
}

// Lets errors escape in three places, a resumed body, a polled predicate and a first step, with a
// healthy routine running among them.
TEST_F(SchedulerTest, EscapingExceptionsAreLoggedAndEndOnlyThatRoutine) {
    LogCapture log;
    int survivor = 0;
    auto thrower = []() -> Routine {
        co_await NextFrame{};
        throw std::runtime_error("routine broke");
    };
    // Throws from the predicate, which the scheduler calls during its pass, not from the
    // coroutine's own body.
    auto badPredicate = []() -> Routine { co_await WaitUntil{[]() -> bool { throw std::logic_error("predicate broke"); }}; };
    auto counter = [](int* n) -> Routine {
        for (;;) {
            co_await NextFrame{};
            ++*n;
        }
    };
    // The co_return is never reached but makes the lambda a coroutine; without it the exception
    // would be thrown while calling the lambda, before Start.
    auto immediate = []() -> Routine {
        throw std::runtime_error("first step broke");
        co_return;
    };
    scheduler.Start(&kOwner, thrower());
    scheduler.Start(&kOwner, badPredicate());
    scheduler.Start(&kOwner, counter(&survivor));
    RoutineHandle h = scheduler.Start(&kOwner, immediate());
    // The handle is still valid because the routine was accepted, but it ended during Start and so
    // is not running.
    EXPECT_TRUE(h.valid());
    EXPECT_FALSE(scheduler.IsRunning(h));
    Frames(2, 0.1);
    EXPECT_TRUE(log.Contains(LogLevel::Exception, "routine broke"));
    EXPECT_TRUE(log.Contains(LogLevel::Exception, "predicate broke"));
    EXPECT_TRUE(log.Contains(LogLevel::Exception, "first step broke"));
    EXPECT_EQ(log.Count(LogLevel::Exception), 3u);
    // Resumed in frames 1 and 2, so errors in routines of the same pass did not hold it up.
    EXPECT_EQ(survivor, 2);
    EXPECT_EQ(scheduler.routineCount(), 1u);
}

// Destroys a scheduler that still has suspended routines, with frames nested inside one another
// and waits of different kinds.
TEST(Scheduler, DestructionDestroysSuspendedFramesIncludingSubRoutines) {
    int destroyed = 0;
    Clock clock(true);
    {
        // Lives in an inner scope so that its destructor runs while the counter and the clock
        // still exist.
        Scheduler scheduler(&clock);
        auto leaf = [](int* d) -> Routine {
            Guard g{d};
            co_await WaitForSeconds{100.0f};
        };
        // The scheduler is given only the outer routine; destroying that one has to destroy the
        // leaf it is waiting for as well.
        auto mid = [](int* d, decltype(leaf) leaf) -> Routine {
            Guard g{d};
            co_await leaf(d);
        };
        auto eof = [](int* d) -> Routine {
            Guard g{d};
            co_await WaitForEndOfFrame{};
        };
        scheduler.Start(&kOwner, mid(&destroyed, leaf));
        scheduler.Start(&kOwner, eof(&destroyed));
        // A frame whose destructor starts another routine during teardown.
        auto restarter = [](Scheduler* s, int* d) -> Routine {
            // Calls Start from a destructor while the scheduler is being torn down. The new
            // routine would raise the count to 4 if its first step ran.
            struct Restart {
                Scheduler* s;
                int* d;
                ~Restart() {
                    s->Start(&kOwner, [](int* d) -> Routine {
                        ++*d;
                        co_await NextFrame{};
                    }(d));
                }
            } r{s, d};
            co_await NextFrame{};
        };
        scheduler.Start(&kOwner, restarter(&scheduler, &destroyed));
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 3);  // leaf, mid, eof; the routine started during teardown never runs
}

// ---- Invoke ----------------------------------------------------------------------------------------

TEST_F(SchedulerTest, InvokeIsNeverSynchronousAndRunsAtTheFirstPassAtOrAfterItsTime) {
    // Each row needs just a delay and a frame, because the call is always registered in frame 1.
    struct Case {
        float delay;
        int expectedFrame;  // invoked during Update of frame 1 (time 0.25), dt 0.25
    };
    // With frame n at time n * 0.25, a delay of 0.3 is due at 0.25 + 0.3 = 0.55, so frame 2 (0.5)
    // is too early and frame 3 (0.75) calls it. Zero and negative delays are due at once and run
    // in the pass of the same frame, unlike a zero wait in a routine.
    const Case cases[] = {{0.0f, 1}, {-2.0f, 1}, {0.25f, 2}, {0.3f, 3}, {0.5f, 3}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.delay);
        Clock c(true);
        Scheduler s(&c);
        int at = -1;
        for (int f = 1; f <= 6; ++f) {
            c.BeginFrame(0.25);
            if (f == 1) {
                s.Invoke(&kOwner, "go", tc.delay, [&] { at = c.frameCount(); });
                // Even with no delay the callback must not run inside Invoke itself.
                EXPECT_EQ(at, -1);
                EXPECT_TRUE(s.IsInvoking(&kOwner, "go"));
            }
            s.ResumeAfterUpdate();
            s.ResumeEndOfFrame();
        }
        EXPECT_EQ(at, tc.expectedFrame);
        EXPECT_FALSE(s.IsInvoking(&kOwner, "go"));
    }
}

// One long frame makes all three calls due together, so their order has to come from the due
// times. "early" and "early2" are due at the same moment and run in the order they were
// registered.
TEST_F(SchedulerTest, InvokesRunInDueOrderAndOnesMadeDuringAPassWait) {
    std::vector<std::string> order;
    scheduler.Invoke(&kOwner, "late", 0.2f, [&] { order.push_back("late"); });
    scheduler.Invoke(&kOwner, "early", 0.1f, [&] {
        order.push_back("early");
        // Due immediately, but made while the pass is running. It has to wait for the next frame,
        // or a callback that invokes itself with no delay could keep a pass going forever.
        scheduler.Invoke(&kOwner, "chained", 0.0f, [&] { order.push_back("chained"); });
    });
    scheduler.Invoke(&kOwner, "early2", 0.1f, [&] { order.push_back("early2"); });
    Frame(0.5);
    EXPECT_EQ(order, (std::vector<std::string>{"early", "early2", "late"}));
    Frame(0.5);
    EXPECT_EQ(order.back(), "chained");
}

// Both owners use the name "a", which shows that a name counts only within its owner.
TEST_F(SchedulerTest, CancelInvokeByNameAndByOwner) {
    int a = 0, b = 0, other = 0;
    scheduler.Invoke(&kOwner, "a", 0.25f, [&] { ++a; });
    scheduler.InvokeRepeating(&kOwner, "b", 0.25f, 0.25f, [&] { ++b; });
    scheduler.Invoke(&kOtherOwner, "a", 0.25f, [&] { ++other; });
    scheduler.CancelInvoke(&kOwner, "a");
    EXPECT_FALSE(scheduler.IsInvoking(&kOwner, "a"));
    EXPECT_TRUE(scheduler.IsInvoking(&kOwner, "b"));
    EXPECT_TRUE(scheduler.IsInvoking(&kOtherOwner, "a"));
    Frame(0.25);
    // Without a name, everything still pending for this owner goes. "b" has been called once by
    // then, in the frame before.
    scheduler.CancelInvoke(&kOwner);
    EXPECT_FALSE(scheduler.IsInvoking(&kOwner));
    Frames(3, 0.25);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(other, 1);
}

// InvokeRepeating made at time 0 (before frame 1); the frames whose pass calls it. Hand-computed from
// the due grid delay + k*rate, one call per frame at most, skipped due times dropped.
TEST_F(SchedulerTest, InvokeRepeatingFollowsItsGridOncePerFrame) {
    // Lists the frame lengths one by one, since a hitch needs a single frame that is longer than
    // the others.
    struct Case {
        const char* what;
        float delay, rate;
        std::vector<double> dts;
        std::vector<int> callFrames;
    };
    // In the last row the due times are 0, 1 and 2 and the frames are at 0.5, 1, 1.5 and 2, so
    // frame 1 takes the first, frame 2 the second and frame 4 the third. In the second row four
    // due times pass in each frame, yet each frame makes one call.
    const Case cases[] = {
        {"steady", 0.5f, 0.5f, {0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25}, {2, 4, 6, 8}},
        {"rate below frame time", 0.0f, 0.25f, {1.0, 1.0, 1.0}, {1, 2, 3}},
        // Times .25 .5 1.5 1.75 2 2.25. Frame 3 (1.5) reaches the due times 1.0 and 1.5: one call,
        // and the next due time is 2.0.
        {"hitch", 0.5f, 0.5f, {0.25, 0.25, 1.0, 0.25, 0.25, 0.25}, {2, 3, 5}},
        {"zero delay", 0.0f, 1.0f, {0.5, 0.5, 0.5, 0.5}, {1, 2, 4}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        Clock c(true);
        Scheduler s(&c);
        std::vector<int> calls;
        s.InvokeRepeating(&kOwner, "tick", tc.delay, tc.rate, [&] { calls.push_back(c.frameCount()); });
        for (double dt : tc.dts) {
            c.BeginFrame(dt);
            s.ResumeAfterUpdate();
            s.ResumeEndOfFrame();
        }
        EXPECT_EQ(calls, tc.callFrames);
    }
}

// Registers everything while time stands still, lets realtime pass, and then lets scaled time run
// again.
TEST_F(SchedulerTest, TimeScaleZeroFreezesInvokesAndScaledWaitsButNotRealtime) {
    int invoked = 0, scaled = 0, real = 0;
    clock.SetTimeScale(0.0f);
    scheduler.Invoke(&kOwner, "x", 0.1f, [&] { ++invoked; });
    scheduler.InvokeRepeating(&kOwner, "r", 0.1f, 0.1f, [&] { ++invoked; });
    scheduler.Start(&kOwner, [](int* n) -> Routine {
        co_await WaitForSeconds{0.1f};
        ++*n;
    }(&scaled));
    scheduler.Start(&kOwner, [](int* n) -> Routine {
        co_await WaitForSecondsRealtime{0.1f};
        ++*n;
    }(&real));
    Frames(5, 0.25);
    EXPECT_EQ(invoked, 0);
    EXPECT_EQ(scaled, 0);
    EXPECT_EQ(real, 1);
    clock.SetTimeScale(1.0f);
    // Scaled time moves on by 0.25, past the delay of 0.1. Each of the two invokes is called once,
    // although the repeating one has also passed its due time of 0.2.
    Frame(0.25);
    EXPECT_EQ(invoked, 2);
    EXPECT_EQ(scaled, 1);
}

// Separates a rejected registration from a callback that fails later: the first is logged as an
// error, the second as an exception.
TEST_F(SchedulerTest, InvokeErrorsAreLoggedAndRepeatingGoesOn) {
    LogCapture log;
    int calls = 0;
    // A rate of zero has no next due time to move to, so the call is refused and nothing is
    // registered.
    scheduler.InvokeRepeating(&kOwner, "bad rate", 0.0f, 0.0f, [&] { ++calls; });
    EXPECT_TRUE(log.Contains(LogLevel::Error, "repeat rate"));
    EXPECT_FALSE(scheduler.IsInvoking(&kOwner, "bad rate"));

    scheduler.InvokeRepeating(&kOwner, "throws", 0.0f, 0.1f, [&] {
        ++calls;
        throw std::runtime_error("invoke broke");
    });
    // Cancels itself while being called, so the scheduler must not schedule it again after the
    // callback returns.
    scheduler.InvokeRepeating(&kOwner, "self cancel", 0.0f, 0.1f, [&] {
        calls += 100;
        scheduler.CancelInvoke(&kOwner, "self cancel");
    });
    Frames(3, 0.1);
    // Three calls that throw add 1 each, and the one that cancels itself adds 100 once; the
    // exceptions did not end the repetition.
    EXPECT_EQ(calls, 103);
    EXPECT_EQ(log.Count(LogLevel::Exception), 3u);
    EXPECT_TRUE(log.Contains(LogLevel::Exception, "invoke broke"));
}

// Keeps every kind of wait and a repeating call going together, then counts allocations over 200
// frames.
TEST_F(SchedulerTest, ResumingAllocatesNothingInSteadyState) {
    int steps = 0;
    bool flag = false;
    // One round takes three frames: NextFrame, the scaled and the realtime wait need one each, and
    // the end-of-frame wait finishes in the last of them.
    auto busy = [](int* steps, bool* flag) -> Routine {
        for (;;) {
            co_await NextFrame{};
            co_await WaitForSeconds{0.05f};
            co_await WaitForSecondsRealtime{0.05f};
            co_await WaitForEndOfFrame{};
            ++*steps;
            *flag = !*flag;
        }
    };
    auto poller = [](bool* flag) -> Routine {
        auto pred = [flag] { return *flag; };  // small capture: std::function stores it inline
        for (;;) co_await WaitUntil{pred};
    };
    scheduler.Start(&kOwner, busy(&steps, &flag));
    scheduler.Start(&kOwner, poller(&flag));
    int ticks = 0;
    scheduler.InvokeRepeating(&kOwner, "tick", 0.0f, 0.1f, [&ticks] { ++ticks; });
    // Warm-up frames, so that containers can reach their working size before counting starts.
    Frames(10, 0.1);
    const int before = steps;

    timing_test::StartCountingAllocations();
    // Runs the passes directly and not through Frame, whose trace strings would allocate and be
    // counted.
    for (int i = 0; i < 200; ++i) {
        clock.BeginFrame(0.1);
        scheduler.ResumeAfterUpdate();
        scheduler.ResumeEndOfFrame();
    }
    EXPECT_EQ(timing_test::StopCountingAllocations(), 0);
    // Shows that work was really done while counting: 200 frames at three per round give about 66
    // steps.
    EXPECT_GT(steps, before + 50);
    EXPECT_GT(ticks, 150);
}

}  // namespace
