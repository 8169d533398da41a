#pragma once
// Frame clock, the static Time facade and a monotonic tick counter.
//
// A Clock keeps the engine's frame times. Everything is stored in double seconds; the float getters
// return the double value cast to float. `BeginFrame(dt)` starts a frame:
//   frameCount += 1, unscaledDeltaTime = dt, unscaledTime += dt,
//   deltaTime = dt * timeScale, time += deltaTime   (no maximum-delta cap).
// A negative or non-finite dt counts as 0. Frame times are constant within a frame.
//
// Two modes:
// - real: realtimeSinceStartup() is std::chrono::steady_clock time since the clock was constructed,
//   read at the moment of the call;
// - manual (Clock::Manual(), or Clock(true)): realtime advances only by BeginFrame's dt and by
//   AdvanceRealtime(seconds) (time passing inside a frame), so a test drives every time source exactly.
//
// Threads: frame state is main-thread only. realtimeSinceStartup() and Stopwatch::GetTimestamp() may be
// called from any thread; current()/SetCurrent() are atomic. The clock passed to SetCurrent must outlive
// its time as current.
#include <atomic>
#include <chrono>
#include <cstdint>

namespace engine {

class Clock {
public:
    explicit Clock(bool manual = false);
    static Clock Manual() { return Clock(true); }

    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    // Starts a frame with the given unscaled delta in seconds (see the header comment).
    void BeginFrame(double unscaledDeltaSeconds);
    // Manual mode: realtime moves on by `seconds` (ignored when negative or non-finite). Real mode:
    // ignored, since real time passes by itself.
    void AdvanceRealtime(double seconds);

    float time() const { return static_cast<float>(time_); }
    float unscaledTime() const { return static_cast<float>(unscaledTime_); }
    float deltaTime() const { return static_cast<float>(deltaTime_); }
    float unscaledDeltaTime() const { return static_cast<float>(unscaledDeltaTime_); }
    float timeScale() const { return timeScale_; }
    int frameCount() const { return frameCount_; }
    double timeAsDouble() const { return time_; }
    double unscaledTimeAsDouble() const { return unscaledTime_; }
    double deltaTimeAsDouble() const { return deltaTime_; }
    double realtimeSinceStartup() const;
    bool manual() const { return manual_; }

    // Scale applied to later frames' deltas. Accepted range [0, 100]; a value outside it (or NaN) is
    // refused with a logged error and the scale stays as it was.
    void SetTimeScale(float scale);

    // The clock the Time facade and Stopwatch read (the World sets it). May be null.
    static Clock* current();
    static void SetCurrent(Clock* clock);

private:
    bool manual_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<double> manualRealtime_{0.0};
    double time_ = 0.0;
    double unscaledTime_ = 0.0;
    double deltaTime_ = 0.0;
    double unscaledDeltaTime_ = 0.0;
    float timeScale_ = 1.0f;
    int frameCount_ = 0;
};

// Static view of Clock::current(). When no clock is current it reads a process-wide real-mode clock
// that never begins a frame (times 0, frame 0, realtime running).
struct Time {
    static Clock& clock();

    static float time() { return clock().time(); }
    static float unscaledTime() { return clock().unscaledTime(); }
    static float deltaTime() { return clock().deltaTime(); }
    static float unscaledDeltaTime() { return clock().unscaledDeltaTime(); }
    static float timeScale() { return clock().timeScale(); }
    static void SetTimeScale(float scale) { clock().SetTimeScale(scale); }
    static int frameCount() { return clock().frameCount(); }
    static double timeAsDouble() { return clock().timeAsDouble(); }
    static double unscaledTimeAsDouble() { return clock().unscaledTimeAsDouble(); }
    static float realtimeSinceStartup() { return static_cast<float>(clock().realtimeSinceStartup()); }
    static double realtimeSinceStartupAsDouble() { return clock().realtimeSinceStartup(); }
};

// Monotonic high-resolution ticks (nanoseconds). GetTimestamp() is thread-safe. When the current clock
// is manual, ticks are its realtime in nanoseconds (rounded), so they follow the test's time; otherwise
// they are steady_clock nanoseconds (arbitrary epoch).
// The instance part measures elapsed time between Start and Stop in those ticks.
class Stopwatch {
public:
    static constexpr int64_t Frequency = 1'000'000'000;
    static int64_t GetTimestamp();

    static Stopwatch StartNew();
    void Start();    // no effect while running
    void Stop();     // no effect while stopped
    void Reset();    // stops and zeroes
    void Restart();  // zeroes and starts
    bool isRunning() const { return running_; }
    int64_t elapsedTicks() const;
    double elapsedSeconds() const { return static_cast<double>(elapsedTicks()) / Frequency; }
    int64_t elapsedMilliseconds() const { return elapsedTicks() / 1'000'000; }

private:
    int64_t accumulated_ = 0;
    int64_t startedAt_ = 0;
    bool running_ = false;
};

}  // namespace engine
