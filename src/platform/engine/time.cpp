/*
 * Keeps a clock's frame times and measures elapsed ticks for stopwatches. BeginFrame sanitizes the
 * delta, derives the scaled and unscaled times from it, and in manual mode also moves realtime.
 * Time and Stopwatch reach the clock through the atomic g_current pointer, which does not own it;
 * with none set, Time falls back to a static clock and Stopwatch to steady_clock.
 */
#include "platform/engine/time.hpp"

#include <cmath>
#include <string>

#include "platform/engine/log.hpp"

namespace engine {

namespace {
std::atomic<Clock*> g_current{nullptr};

double SanitizedSeconds(double s) { return std::isfinite(s) && s > 0.0 ? s : 0.0; }

int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

Clock::Clock(bool manual) : manual_(manual), start_(std::chrono::steady_clock::now()) {}

void Clock::BeginFrame(double unscaledDeltaSeconds) {
    const double dt = SanitizedSeconds(unscaledDeltaSeconds);
    ++frameCount_;
    unscaledDeltaTime_ = dt;
    unscaledTime_ += dt;
    deltaTime_ = dt * static_cast<double>(timeScale_);
    time_ += deltaTime_;
    // Realtime takes the unscaled dt, so it still moves at time scale 0.
    if (manual_) AdvanceRealtime(dt);
}

void Clock::AdvanceRealtime(double seconds) {
    if (!manual_) return;
    const double s = SanitizedSeconds(seconds);
    // Only the main thread writes; other threads only read, so load + store is enough.
    manualRealtime_.store(manualRealtime_.load(std::memory_order_relaxed) + s, std::memory_order_release);
}

double Clock::realtimeSinceStartup() const {
    if (manual_) return manualRealtime_.load(std::memory_order_acquire);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Clock::SetTimeScale(float scale) {
    // Written as a negated range test because NaN fails the comparison and so is refused too.
    if (!(scale >= 0.0f && scale <= 100.0f)) {
        Log::Error("Time.timeScale is out of range. It must be between 0 and 100; got " + std::to_string(scale));
        return;
    }
    timeScale_ = scale;
}

Clock* Clock::current() { return g_current.load(std::memory_order_acquire); }
void Clock::SetCurrent(Clock* clock) { g_current.store(clock, std::memory_order_release); }

Clock& Time::clock() {
    if (Clock* c = Clock::current()) return *c;
    static Clock fallback(false);
    return fallback;
}

int64_t Stopwatch::GetTimestamp() {
    Clock* c = Clock::current();
    if (c && c->manual()) return std::llround(c->realtimeSinceStartup() * static_cast<double>(Frequency));
    return SteadyNanoseconds();
}

Stopwatch Stopwatch::StartNew() {
    Stopwatch s;
    s.Start();
    return s;
}

// Earlier ticks are kept across a Stop and a new Start: runs of 10 and then 5 ticks read as 15.
void Stopwatch::Start() {
    if (running_) return;
    startedAt_ = GetTimestamp();
    running_ = true;
}

void Stopwatch::Stop() {
    if (!running_) return;
    // Both readings must come from the same source: changing the current clock between Start and
    // Stop can mix epochs.
    accumulated_ += GetTimestamp() - startedAt_;
    running_ = false;
}

void Stopwatch::Reset() {
    accumulated_ = 0;
    running_ = false;
}

void Stopwatch::Restart() {
    accumulated_ = 0;
    startedAt_ = GetTimestamp();
    running_ = true;
}

int64_t Stopwatch::elapsedTicks() const {
    return running_ ? accumulated_ + (GetTimestamp() - startedAt_) : accumulated_;
}

}  // namespace engine
