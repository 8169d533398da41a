/*
 * Feeds clocks with chosen frame deltas and checks how scaled time, unscaled time and realtime
 * move, then checks Time and Stopwatch, which read whichever clock is current. That current clock
 * is shared state, so tests that replace it do so through a guard that puts the previous one back.
 * A time scale has to be set before BeginFrame to affect that frame. Manual clocks keep the
 * expected numbers independent of the machine's speed; one test uses the real clock and checks
 * only order and bounds.
 */
#include "platform/engine/time.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "platform/engine/log.hpp"

namespace {

using namespace engine;

// Sets a clock as current for one test and restores the previous one.
struct CurrentClock {
    // The previous clock is read in the initialiser list, before the body replaces it. Declare the
    // guard after the clock it installs: locals are destroyed in reverse order, so the pointer is
    // restored before that clock goes away.
    explicit CurrentClock(Clock* c) : previous(Clock::current()) { Clock::SetCurrent(c); }
    ~CurrentClock() { Clock::SetCurrent(previous); }
    Clock* previous;
};

// The scale applies to the delta of the frame being started and leaves time already counted alone.
// In the last step 0.25 * 0.5 = 0.125 is added to the 1.0 reached so far, while unscaled time goes
// from 0.875 to 1.125.
TEST(Clock, FramesAccumulateScaledAndUnscaledTime) {
    struct Step {
        double dt;
        float scale;  // set before the frame
        double time, unscaled, delta;
    };
    // Dyadic deltas, so every sum is exact.
    const Step steps[] = {
        {0.5, 1.0f, 0.5, 0.5, 0.5},
        {0.25, 2.0f, 1.0, 0.75, 0.5},
        {0.125, 0.0f, 1.0, 0.875, 0.0},
        {0.25, 0.5f, 1.125, 1.125, 0.125},
    };
    // One clock runs through all steps, so each row's totals build on the rows before it.
    Clock clock(true);
    int frame = 0;
    for (const Step& s : steps) {
        clock.SetTimeScale(s.scale);
        clock.BeginFrame(s.dt);
        ++frame;
        SCOPED_TRACE(frame);
        EXPECT_EQ(clock.frameCount(), frame);
        EXPECT_EQ(clock.timeAsDouble(), s.time);
        EXPECT_EQ(clock.unscaledTimeAsDouble(), s.unscaled);
        EXPECT_EQ(clock.deltaTimeAsDouble(), s.delta);
        EXPECT_EQ(clock.unscaledDeltaTime(), static_cast<float>(s.dt));
        EXPECT_EQ(clock.time(), static_cast<float>(s.time));
        EXPECT_EQ(clock.realtimeSinceStartup(), s.unscaled);  // manual: realtime follows the deltas
    }
}

TEST(Clock, FloatGettersAreTheDoubleValuesCast) {
    Clock clock(true);
    for (int i = 0; i < 3; ++i) clock.BeginFrame(0.1);  // 0.1 + 0.1 + 0.1 in double
    // Summed in the same order as the clock does it, because in double this is not exactly 0.3.
    // The float getter has to cast the double total, as a separate float sum could drift from it.
    const double expected = 0.1 + 0.1 + 0.1;
    EXPECT_EQ(clock.timeAsDouble(), expected);
    EXPECT_EQ(clock.time(), static_cast<float>(expected));
}

// A NaN or an infinity added once would spoil the total for good, so a bad delta adds 0. The frame
// still counts: one good and three bad ones make 4.
TEST(Clock, InvalidDeltaCountsAsZeroButStillStartsAFrame) {
    const double bad[] = {-0.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    Clock clock(true);
    clock.BeginFrame(0.25);
    for (double dt : bad) {
        SCOPED_TRACE(dt);
        clock.BeginFrame(dt);
        EXPECT_EQ(clock.unscaledDeltaTime(), 0.0f);
        EXPECT_EQ(clock.deltaTime(), 0.0f);
        EXPECT_EQ(clock.timeAsDouble(), 0.25);
        EXPECT_EQ(clock.realtimeSinceStartup(), 0.25);
    }
    EXPECT_EQ(clock.frameCount(), 4);
}

TEST(Clock, TimeScaleOutsideZeroToHundredIsRefusedWithAnError) {
    struct Case {
        float value;
        bool accepted;
    };
    // Both ends of the range are accepted. NaN needs its own row because it compares false with
    // everything, so a test for below 0 or above 100 alone would let it pass.
    const Case cases[] = {{0.0f, true},   {100.0f, true}, {0.5f, true},
                          {-0.001f, false}, {100.5f, false}, {std::numeric_limits<float>::quiet_NaN(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Clock clock(true);
        // 3 is none of the tried values, so finding it afterwards shows that the refused call
        // changed nothing.
        clock.SetTimeScale(3.0f);
        LogCapture log;
        clock.SetTimeScale(c.value);
        EXPECT_EQ(clock.timeScale(), c.accepted ? c.value : 3.0f);
        EXPECT_EQ(log.Count(LogLevel::Error), c.accepted ? 0u : 1u);
    }
}

TEST(Clock, ManualRealtimeMovesOnlyByFramesAndAdvance) {
    Clock clock = Clock::Manual();
    EXPECT_TRUE(clock.manual());
    EXPECT_EQ(clock.realtimeSinceStartup(), 0.0);
    clock.AdvanceRealtime(0.25);
    clock.AdvanceRealtime(-1.0);  // ignored
    EXPECT_EQ(clock.realtimeSinceStartup(), 0.25);
    EXPECT_EQ(clock.unscaledTimeAsDouble(), 0.0);  // time within a frame is frame-start time
    // Scale 0 stops scaled time only: the frame still adds 0.5 to realtime, 0.25 + 0.5 = 0.75, and
    // to unscaled time.
    clock.SetTimeScale(0.0f);
    clock.BeginFrame(0.5);
    EXPECT_EQ(clock.realtimeSinceStartup(), 0.75);
    EXPECT_EQ(clock.unscaledTimeAsDouble(), 0.5);
}

TEST(Clock, RealModeRealtimeIsMonotonicAndIgnoresAdvance) {
    Clock clock(false);
    EXPECT_FALSE(clock.manual());
    const double a = clock.realtimeSinceStartup();
    clock.AdvanceRealtime(1000.0);
    const double b = clock.realtimeSinceStartup();
    EXPECT_GE(a, 0.0);
    EXPECT_GE(b, a);
    // Had the call been honoured, this reading would be at least 1000.
    EXPECT_LT(b, 1000.0);
}

TEST(Time, FacadeReadsTheCurrentClockOrAnIdleFallback) {
    {
        CurrentClock none(nullptr);
        EXPECT_EQ(Time::frameCount(), 0);
        EXPECT_EQ(Time::time(), 0.0f);
        // Both calls must give the same fallback object, not a new one each time.
        EXPECT_EQ(&Time::clock(), &Time::clock());
    }
    Clock clock(true);
    CurrentClock scope(&clock);
    // Set through Time but held by the current clock, so the next frame is 0.25 * 0.5 = 0.125
    // long. Realtime ignores the scale: 0.25 + 0.0625 = 0.3125.
    Time::SetTimeScale(0.5f);
    clock.BeginFrame(0.25);
    clock.AdvanceRealtime(0.0625);
    EXPECT_EQ(Time::frameCount(), 1);
    EXPECT_EQ(Time::timeScale(), 0.5f);
    EXPECT_EQ(Time::time(), 0.125f);
    EXPECT_EQ(Time::timeAsDouble(), 0.125);
    EXPECT_EQ(Time::deltaTime(), 0.125f);
    EXPECT_EQ(Time::unscaledTime(), 0.25f);
    EXPECT_EQ(Time::unscaledTimeAsDouble(), 0.25);
    EXPECT_EQ(Time::unscaledDeltaTime(), 0.25f);
    EXPECT_EQ(Time::realtimeSinceStartupAsDouble(), 0.3125);
    EXPECT_EQ(Time::realtimeSinceStartup(), 0.3125f);
}

TEST(Stopwatch, ManualClockTicksAreItsRealtimeInNanoseconds) {
    Clock clock(true);
    CurrentClock scope(&clock);
    clock.BeginFrame(0.5);
    EXPECT_EQ(Stopwatch::GetTimestamp(), 500'000'000);
    // A nanosecond has no exact double value, so the conversion to ticks must not lose this one to
    // truncation.
    clock.AdvanceRealtime(0.000000001);
    EXPECT_EQ(Stopwatch::GetTimestamp(), 500'000'001);

    Stopwatch sw = Stopwatch::StartNew();
    clock.AdvanceRealtime(0.25);
    sw.Stop();
    clock.AdvanceRealtime(1.0);  // stopped: not counted
    EXPECT_EQ(sw.elapsedTicks(), 250'000'000);
    // Starting again adds to the 0.25 s already measured. With the 0.5 s frame that makes 750 ms,
    // read while the watch is running.
    sw.Start();
    sw.Start();  // already running: keeps the first start
    clock.BeginFrame(0.5);
    EXPECT_TRUE(sw.isRunning());
    EXPECT_EQ(sw.elapsedMilliseconds(), 750);
    EXPECT_EQ(sw.elapsedSeconds(), 0.75);
    // Restart drops the 0.75 s and keeps the watch running; Reset below drops the time and stops
    // it.
    sw.Restart();
    clock.AdvanceRealtime(0.125);
    EXPECT_EQ(sw.elapsedTicks(), 125'000'000);
    sw.Reset();
    EXPECT_FALSE(sw.isRunning());
    EXPECT_EQ(sw.elapsedTicks(), 0);
}

TEST(Stopwatch, TimestampsReadFromAnotherThreadNeverGoBack) {
    Clock clock(true);
    CurrentClock scope(&clock);
    std::atomic<bool> done{false};
    std::atomic<bool> wentBack{false};
    // The reader only sets a flag, which is checked after the join. It polls until done is set, so
    // done must be set before joining, and the join must come before the clock leaves scope.
    std::thread reader([&] {
        int64_t last = Stopwatch::GetTimestamp();
        while (!done.load()) {
            const int64_t now = Stopwatch::GetTimestamp();
            if (now < last) wentBack = true;
            last = now;
        }
    });
    for (int i = 0; i < 20000; ++i) clock.AdvanceRealtime(0.001);
    done = true;
    reader.join();
    EXPECT_FALSE(wentBack.load());
}

}  // namespace
