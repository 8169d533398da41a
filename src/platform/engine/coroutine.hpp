#pragma once
// Frame-spanning routines (C++20 coroutines) and delayed calls, driven by a Scheduler.
//
// A Routine is a lazy coroutine: nothing runs until Scheduler::Start, which runs it synchronously up
// to its first suspension. Inside a routine, co_await one of:
//   NextFrame{}                 resumes in the next frame's ResumeAfterUpdate (after Update, before
//                               LateUpdate)
//   WaitForSeconds{s}           scaled game time (Clock::timeAsDouble)
//   WaitForSecondsRealtime{s}   unscaled real time (Clock::realtimeSinceStartup)
//   WaitUntil{pred}/WaitWhile{pred}   polled once per ResumeAfterUpdate
//   WaitForEndOfFrame{}         resumes in ResumeEndOfFrame
//   another Routine             runs it inline as a sub-routine and continues when it ends; its
//                               exception is rethrown at the co_await
//
// Resume rules (t = the clock's value when the wait began, F = the frame count then):
//   - every ResumeAfterUpdate wait resumes only in a frame later than F, so a routine that waits always
//     spans at least one frame;
//   - WaitForSeconds{s} resumes in the first ResumeAfterUpdate of a frame > F whose time >= t + s;
//     WaitForSecondsRealtime the same with realtime. s <= 0 or NaN behaves as NextFrame;
//   - WaitUntil resumes in the first ResumeAfterUpdate of a frame > F where pred() is true (WaitWhile:
//     false); the predicate is not called at the co_await itself; an empty predicate acts as NextFrame;
//   - WaitForEndOfFrame resumes in the first ResumeEndOfFrame that began after the wait (so one started
//     during LateUpdate resumes at the end of that same frame).
// With timeScale 0 scaled waits and invokes stay frozen; realtime ones go on.
// Within one pass routines resume in the order they were started; invokes follow the routines.
//
// Invoke(owner, name, delay, fn) calls fn once in the first ResumeAfterUpdate whose scaled time >=
// t + delay (t = time at the call; delay < 0 or NaN counts as 0), never synchronously; an invoke made
// during a pass runs in a later pass. InvokeRepeating(owner, name, delay, rate, fn) calls fn at due
// times t + delay + k*rate; it runs at most once per pass: when several due times fall into one pass
// it runs once and the skipped due times are dropped (the next due time stays on the same grid).
// A rate <= 0.00001 or NaN is refused with a logged error. Due invokes run in due-time order, ties in
// the order they were made. A single invoke stops counting for IsInvoking when its call begins.
//
// An exception escaping a routine, a predicate or an invoke is logged with Log::Exception (with the
// context object given at Start/Invoke, if any); the routine ends, a repeating invoke goes on.
// Stop from inside the routine itself ends it at its next suspension. Destroying the Scheduler
// destroys all suspended routine frames (their locals' destructors run). Main thread only; the
// scheduler must not be destroyed from inside one of its routines or invokes.
// Resuming a routine allocates nothing (waiting on a predicate moves the caller's std::function).
#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace engine {

class Clock;
class Object;
class Scheduler;

struct NextFrame {};
struct WaitForEndOfFrame {};
struct WaitForSeconds {
    float seconds;
};
struct WaitForSecondsRealtime {
    float seconds;
};
// Constructors rather than aggregates: g++ 12 can release an aggregate-initialised co_await operand's
// members twice when they are built from a coroutine parameter.
struct WaitUntil {
    explicit WaitUntil(std::function<bool()> p) : predicate(std::move(p)) {}
    std::function<bool()> predicate;
};
struct WaitWhile {
    explicit WaitWhile(std::function<bool()> p) : predicate(std::move(p)) {}
    std::function<bool()> predicate;
};

namespace detail {
struct RoutineEntry;
enum class WaitKind : uint8_t { None, NextFrame, Seconds, Realtime, Until, While, EndOfFrame };
}  // namespace detail

class [[nodiscard]] Routine {
public:
    struct promise_type;
    using Handle = std::coroutine_handle<promise_type>;

    struct promise_type {
        detail::RoutineEntry* entry = nullptr;
        Handle parent;  // set while running as a sub-routine
        std::exception_ptr exception;

        Routine get_return_object() { return Routine(Handle::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        struct FinalAwaiter {
            bool await_ready() noexcept { return false; }
            std::coroutine_handle<> await_suspend(Handle h) noexcept;
            void await_resume() noexcept {}
        };
        FinalAwaiter final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception() { exception = std::current_exception(); }

        std::suspend_always await_transform(NextFrame);
        std::suspend_always await_transform(WaitForEndOfFrame);
        std::suspend_always await_transform(WaitForSeconds w);
        std::suspend_always await_transform(WaitForSecondsRealtime w);
        std::suspend_always await_transform(WaitUntil w);
        std::suspend_always await_transform(WaitWhile w);

        struct ChildAwaiter {
            Handle child;
            bool await_ready() noexcept { return !child || child.done(); }
            std::coroutine_handle<> await_suspend(Handle parent) noexcept;
            void await_resume();
        };
        ChildAwaiter await_transform(Routine&& child) { return ChildAwaiter{child.handle_}; }
        ChildAwaiter await_transform(Routine& child) { return ChildAwaiter{child.handle_}; }
    };

    Routine() = default;
    Routine(Routine&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
    Routine& operator=(Routine&& o) noexcept {
        if (this != &o) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(o.handle_, {});
        }
        return *this;
    }
    Routine(const Routine&) = delete;
    Routine& operator=(const Routine&) = delete;
    ~Routine() {
        if (handle_) handle_.destroy();
    }

    bool valid() const { return static_cast<bool>(handle_); }

private:
    friend class Scheduler;
    explicit Routine(Handle h) : handle_(h) {}
    Handle release() { return std::exchange(handle_, {}); }
    Handle handle_;
};

// Identifies a started routine. Stays valid (and harmless) after the routine ended.
class RoutineHandle {
public:
    constexpr RoutineHandle() = default;
    constexpr bool valid() const { return id_ != 0; }
    constexpr uint64_t id() const { return id_; }
    friend constexpr bool operator==(RoutineHandle a, RoutineHandle b) { return a.id_ == b.id_; }

private:
    friend class Scheduler;
    constexpr explicit RoutineHandle(uint64_t id) : id_(id) {}
    uint64_t id_ = 0;
};

namespace detail {
struct RoutineEntry {
    Scheduler* scheduler = nullptr;
    uint64_t id = 0;
    const void* owner = nullptr;
    const Object* context = nullptr;
    Routine::Handle root;
    Routine::Handle leaf;  // innermost running sub-routine
    bool running = false;
    bool stopRequested = false;
    bool dead = false;
    WaitKind wait = WaitKind::None;
    int waitFrame = 0;
    uint64_t waitPass = 0;
    double until = 0.0;
    std::function<bool()> predicate;
};

struct InvokeEntry {
    const void* owner = nullptr;
    const Object* context = nullptr;
    std::string name;
    std::function<void()> fn;
    double base = 0.0;  // time of the first call
    double rate = 0.0;  // 0 = single call
    double due = 0.0;   // base + calls * rate
    int64_t calls = 0;
    uint64_t seq = 0;
    uint64_t addedPass = 0;
    bool cancelled = false;
};
}  // namespace detail

class Scheduler {
public:
    // Reads `clock` (not owned, must outlive the scheduler); null means Time::clock() at each use.
    explicit Scheduler(Clock* clock = nullptr);
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Runs `routine` synchronously up to its first suspension. Returns an invalid handle for an empty
    // routine; a routine that ends in that first run returns a handle that is no longer running.
    RoutineHandle Start(const void* owner, Routine routine, const Object* context = nullptr);
    void Stop(RoutineHandle handle);
    void StopAll(const void* owner);
    // Started, not ended and not asked to stop.
    bool IsRunning(RoutineHandle handle) const;
    std::size_t routineCount() const;  // routines for which IsRunning holds

    // An empty fn is ignored. `context` is only used to log exceptions.

    void Invoke(const void* owner, std::string name, float delaySeconds, std::function<void()> fn,
                const Object* context = nullptr);
    void InvokeRepeating(const void* owner, std::string name, float delaySeconds, float repeatRateSeconds,
                         std::function<void()> fn, const Object* context = nullptr);
    void CancelInvoke(const void* owner, const std::string& name);
    void CancelInvoke(const void* owner);
    bool IsInvoking(const void* owner, const std::string& name) const;
    bool IsInvoking(const void* owner) const;

    // Once per frame, after the Update phase: due routine waits, then due invokes.
    void ResumeAfterUpdate();
    // Once per frame, at its end: WaitForEndOfFrame routines.
    void ResumeEndOfFrame();

private:
    friend struct Routine::promise_type;

    Clock& clock() const;
    void SetWait(detail::RoutineEntry* e, detail::WaitKind kind, double until);
    bool IsDue(detail::RoutineEntry& e, int frame, double now, double realtime);
    void RunInvokes(double now);
    void Resume(detail::RoutineEntry* e);
    void AfterRun(detail::RoutineEntry* e);
    void Kill(detail::RoutineEntry* e);
    void Compact();
    void AddInvoke(const void* owner, std::string name, float delay, double rate, std::function<void()> fn,
                   const Object* context);

    Clock* clock_;
    std::vector<std::unique_ptr<detail::RoutineEntry>> routines_;
    std::vector<std::unique_ptr<detail::RoutineEntry>> freeRoutines_;
    std::vector<std::unique_ptr<detail::InvokeEntry>> invokes_;
    std::vector<detail::InvokeEntry*> dueScratch_;
    uint64_t nextRoutineId_ = 1;
    uint64_t nextInvokeSeq_ = 1;
    uint64_t pass_ = 0;
    int busy_ = 0;  // > 0 while a pass or a synchronous start is on the stack
    bool destroying_ = false;
    bool inPass_ = false;
    bool needsCompact_ = false;
};

}  // namespace engine
