// The full-body line's clock: engine times unless injected.
#include "filters/motion_clock.hpp"

#include <gtest/gtest.h>

#include "platform/engine/time.hpp"

namespace {

using Orvat::MotionClock;

class MotionClockTest : public testing::Test {
protected:
    void SetUp() override {
        previous_ = engine::Clock::current();
        engine::Clock::SetCurrent(&clock_);
    }
    void TearDown() override {
        // The injected time is static state shared by the whole process, so it is cleared here
        // even if a test stops early. Otherwise the next test would read it in place of the engine
        // clock.
        MotionClock::ClearInjection();
        engine::Clock::SetCurrent(previous_);
    }
    engine::Clock clock_{true};
    engine::Clock* previous_ = nullptr;
};

TEST_F(MotionClockTest, ReportsTheEngineClockWithAndWithoutTimeScale) {
    clock_.BeginFrame(0.25);
    EXPECT_FALSE(MotionClock::Injected());
    EXPECT_EQ(MotionClock::time(), 0.25f);
    EXPECT_EQ(MotionClock::unscaledTime(), 0.25f);
    EXPECT_EQ(MotionClock::deltaTime(), 0.25f);

    clock_.SetTimeScale(2.0f);
    clock_.BeginFrame(0.25);
    // The second frame adds 0.25 * 2 = 0.5 scaled seconds to the first 0.25, but only 0.25
    // unscaled ones. These values are exact in binary, so plain equality works.
    EXPECT_EQ(MotionClock::time(), 0.75f);
    EXPECT_EQ(MotionClock::unscaledTime(), 0.5f);
    EXPECT_EQ(MotionClock::deltaTime(), 0.5f);
}

TEST_F(MotionClockTest, InjectedTimeReplacesBothTimesUntilCleared) {
    clock_.BeginFrame(0.5);
    MotionClock::Inject(12.0f, 0.1f);
    EXPECT_TRUE(MotionClock::Injected());
    EXPECT_EQ(MotionClock::time(), 12.0f);
    EXPECT_EQ(MotionClock::unscaledTime(), 12.0f);
    EXPECT_EQ(MotionClock::deltaTime(), 0.1f);
    MotionClock::ClearInjection();
    EXPECT_FALSE(MotionClock::Injected());
    // The engine clock keeps its own 0.5 during the injection, and that value shows again once it
    // is cleared.
    EXPECT_EQ(MotionClock::unscaledTime(), 0.5f);
}

}  // namespace
