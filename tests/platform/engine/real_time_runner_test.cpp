// The real-time runner's pacing: frames start on a fixed grid kept from the first frame, a late frame does
// not move the ones after it, a new rate starts a new grid, and a stop ends even a long sleep. Driven by a
// scripted timer, so nothing here depends on the machine's speed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/engine/application.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"

namespace engine {
namespace {

using namespace std::chrono_literals;
using TimePoint = FrameTimer::TimePoint;
using Nanos = std::chrono::nanoseconds;

// Time moves only when a frame's work or a sleep moves it. A sleep ends `wakeLatency` after its deadline,
// or, with `interruptAfter` set, after that long when the deadline is further away (a signal).
class ScriptedTimer final : public FrameTimer {
public:
    TimePoint now = TimePoint(1000s);
    Nanos wakeLatency{0};
    Nanos interruptAfter{0};
    std::vector<TimePoint> sleeps;  // the deadlines asked for, in order
    std::atomic<bool>* stopDuringSleep = nullptr;

    TimePoint Now() override { return now; }
    void SleepUntil(TimePoint deadline) override {
        sleeps.push_back(deadline);
        if (interruptAfter > Nanos(0) && deadline - now > interruptAfter) now += interruptAfter;
        else now = std::max(now, deadline) + wakeLatency;
        if (stopDuringSleep != nullptr) stopDuringSleep->store(true);
    }
};

// Each frame records when it began and the engine's times, then "works" for the next entry of `work`
// (the last entry repeats); optionally sets a new frame rate at a given frame, or stops the run.
class ScriptedFrames : public Component {
public:
    ScriptedFrames(ScriptedTimer& timer, std::vector<Nanos> work) : timer_(timer), work_(std::move(work)) {}

    void Update() override {
        begins.push_back(timer_.now);
        deltas.push_back(Time::clock().deltaTimeAsDouble());  // time scale 1
        times.push_back(Time::timeAsDouble());
        const std::size_t i = begins.size() - 1;
        if (static_cast<int>(i) == rateChangeFrame) Application::SetTargetFrameRate(newRate);
        if (stopAt && timer_.now >= *stopAt) Application::Quit();
        timer_.now += work_[std::min(i, work_.size() - 1)];
    }
    void OnApplicationQuit() override { ++quits; }

    std::vector<TimePoint> begins;
    std::vector<double> deltas, times;
    int rateChangeFrame = -1;
    int newRate = 0;
    std::optional<TimePoint> stopAt;
    int quits = 0;

private:
    ScriptedTimer& timer_;
    std::vector<Nanos> work_;
};

class RealTimeRunnerTest : public ::testing::Test {
protected:
    void SetUp() override { Application::ResetForTests(); }
    void TearDown() override { Application::ResetForTests(); }

    ScriptedFrames* Frames(std::vector<Nanos> work) {
        return GameObject::Create("frames")->AddComponent<ScriptedFrames>(timer, std::move(work));
    }
    // Point `k` of a grid at `rate` anchored at `anchor`, in whole nanoseconds.
    static TimePoint Grid(TimePoint anchor, int rate, std::int64_t k) {
        return anchor + Nanos(k * 1'000'000'000 / rate);
    }
    static double Seconds(Nanos d) { return std::chrono::duration<double>(d).count(); }

    World world;  // manual clock: the runner's measured deltas are the only thing that moves it
    ScriptedTimer timer;
};

TEST_F(RealTimeRunnerTest, FramesStartOnTheGridAndALateFrameDoesNotMoveTheOnesAfterIt) {
    Application::SetTargetFrameRate(30);
    timer.wakeLatency = 500us;  // every sleep overshoots a little; the grid must not drift by it
    const TimePoint t0 = timer.now;
    ScriptedFrames* f = Frames({5ms, 5ms,
                                40ms,    // overruns point 3 by less than a period: frame 3 starts at once
                                5ms,
                                110ms,   // overruns by more than a period: points 5 and 6 are given up
                                5ms, 5ms});
    RealTimeRunner runner(world, &timer);
    ASSERT_EQ(runner.Run(nullptr, 8), 8);

    const Nanos late(500us);
    const std::vector<TimePoint> expectedBegins = {
        t0,
        Grid(t0, 30, 1) + late,
        Grid(t0, 30, 2) + late,
        Grid(t0, 30, 2) + late + 40ms,  // point 3 had passed: no sleep
        Grid(t0, 30, 4) + late,         // back on the grid
        Grid(t0, 30, 4) + late + 110ms, // takes point 7, already passed: no sleep, no burst
        Grid(t0, 30, 8) + late,
        Grid(t0, 30, 9) + late,
    };
    EXPECT_EQ(f->begins, expectedBegins);
    // One sleep per frame that finished early, each to a grid point.
    const std::vector<TimePoint> expectedSleeps = {Grid(t0, 30, 1), Grid(t0, 30, 2), Grid(t0, 30, 4),
                                                   Grid(t0, 30, 8), Grid(t0, 30, 9), Grid(t0, 30, 10)};
    EXPECT_EQ(timer.sleeps, expectedSleeps);
    // The engine's clock follows the measured frame starts: delta = time since the previous frame began.
    for (std::size_t i = 0; i < f->begins.size(); ++i) {
        const Nanos sincePrevious = i == 0 ? Nanos(0) : f->begins[i] - f->begins[i - 1];
        EXPECT_NEAR(f->deltas[i], Seconds(sincePrevious), 1e-9) << "frame " << i;
        EXPECT_NEAR(f->times[i], Seconds(f->begins[i] - t0), 1e-9) << "frame " << i;
    }
}

TEST_F(RealTimeRunnerTest, AMinuteHoldsExactlyTheTargetNumberOfFrames) {
    struct Case {
        int rate;
        Nanos work, wakeLatency;
    };
    const Case cases[] = {
        {30, 3ms, 800us},
        {60, 1ms, 2ms},
        {30, 30ms, 5ms},  // every other frame overruns its point a little and the next one starts at once
    };
    for (const Case& c : cases) {
        Application::ResetForTests();
        Application::SetTargetFrameRate(c.rate);
        ScriptedTimer t;
        t.wakeLatency = c.wakeLatency;
        World w;
        auto* f = GameObject::Create("frames")->AddComponent<ScriptedFrames>(t, std::vector<Nanos>{c.work});
        f->stopAt = t.now + 60s;  // the first frame to begin a minute in ends the run
        RealTimeRunner runner(w, &t);
        EXPECT_EQ(runner.Run() - 1, 60 * c.rate) << c.rate << " fps, latency " << c.wakeLatency.count();
    }
}

TEST_F(RealTimeRunnerTest, ANewRateStartsANewGridAtTheFrameThatSetIt) {
    Application::SetTargetFrameRate(30);
    const TimePoint t0 = timer.now;
    ScriptedFrames* f = Frames({2ms});
    f->rateChangeFrame = 2;
    f->newRate = 60;
    RealTimeRunner runner(world, &timer);
    ASSERT_EQ(runner.Run(nullptr, 5), 5);
    const TimePoint anchor = Grid(t0, 30, 2);
    const std::vector<TimePoint> expected = {t0, Grid(t0, 30, 1), anchor, Grid(anchor, 60, 1), Grid(anchor, 60, 2)};
    EXPECT_EQ(f->begins, expected);

    // Unlimited (rate 0): frames follow each other without a sleep.
    Application::SetTargetFrameRate(0);
    f->rateChangeFrame = -1;
    timer.sleeps.clear();
    ASSERT_EQ(runner.Run(nullptr, 3), 3);
    EXPECT_TRUE(timer.sleeps.empty());
}

TEST_F(RealTimeRunnerTest, AStopEndsALongOrInterruptedSleep) {
    std::atomic<bool> stop{false};
    Application::SetTargetFrameRate(1);
    ScriptedFrames* f = Frames({1ms});
    // An interrupted sleep sleeps again to the same deadline.
    timer.interruptAfter = 30ms;
    const TimePoint t0 = timer.now;
    RealTimeRunner runner(world, &timer);
    ASSERT_EQ(runner.Run(&stop, 2), 2);
    ASSERT_EQ(f->begins.size(), 2u);
    EXPECT_EQ(f->begins[1], Grid(t0, 1, 1));
    EXPECT_EQ(timer.sleeps.back(), Grid(t0, 1, 2));
    EXPECT_EQ(f->quits, 0);  // a bounded run does not quit

    // A one-second period is slept in pieces of at most kMaxSleep; a stop set during one ends the run
    // after it, without another frame, and delivers the quit.
    timer.interruptAfter = Nanos(0);
    timer.sleeps.clear();
    timer.stopDuringSleep = &stop;
    const TimePoint start = timer.now;
    EXPECT_EQ(runner.Run(&stop), 1);
    ASSERT_EQ(timer.sleeps.size(), 1u);
    EXPECT_EQ(timer.sleeps[0], start + 1ms + RealTimeRunner::kMaxSleep);
    EXPECT_EQ(f->quits, 1);
}

}  // namespace
}  // namespace engine
