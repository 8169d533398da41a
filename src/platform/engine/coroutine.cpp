/*
 * Runs coroutines and delayed calls in per-frame passes. A co_await stores in the routine's entry
 * what it waits for, stamped with the current frame and pass; a later pass compares that with the
 * clock and resumes the leaf, the innermost coroutine of the chain. User code can call back into
 * the scheduler at almost every step, so ended routines and cancelled calls are only marked while
 * busy_ is above zero. The outermost call then compacts the lists and keeps routine entries for
 * reuse.
 */
#include "platform/engine/coroutine.hpp"

#include <cmath>

#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"

namespace engine {

namespace {

// An exception_ptr can't be inspected directly, so it is rethrown here to reach its message; types
// not derived from std::exception get a fixed text.
void LogEscaped(const std::exception_ptr& e, const Object* context) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        Log::Exception(ex.what(), context);
    } catch (...) {
        Log::Exception("unknown exception", context);
    }
}

// Seconds of a wait or delay: NaN and negative values count as 0.
double WaitSeconds(float s) { return s > 0.0f ? static_cast<double>(s) : 0.0; }

}  // namespace

// ---- Routine promise -------------------------------------------------------------------------------

std::coroutine_handle<> Routine::promise_type::FinalAwaiter::await_suspend(Handle h) noexcept {
    promise_type& p = h.promise();
    if (p.parent) {
        // A sub-routine ended: its caller continues in the same resume.
        p.entry->leaf = p.parent;
        return p.parent;
    }
    // A root has no caller, so control returns to Resume. The frame stays suspended at its end,
    // which lets AfterRun still read done() and the stored exception.
    return std::noop_coroutine();
}

// The child shares its caller's entry, so a wait at any depth lands in the same record. If A
// awaits B and B awaits C, leaf is C and the next resume enters C directly; when C ends, leaf goes
// back to B.
std::coroutine_handle<> Routine::promise_type::ChildAwaiter::await_suspend(Handle parent) noexcept {
    promise_type& c = child.promise();
    c.entry = parent.promise().entry;
    c.parent = parent;
    c.entry->leaf = child;
    return child;
}

// Also reached without suspending, when the child is empty or already done, hence the null test.
// An exception not caught in the caller is stored in the caller's promise and so climbs level by
// level to the root.
void Routine::promise_type::ChildAwaiter::await_resume() {
    if (child && child.promise().exception) std::rethrow_exception(child.promise().exception);
}

std::suspend_always Routine::promise_type::await_transform(NextFrame) {
    entry->scheduler->SetWait(entry, detail::WaitKind::NextFrame, 0.0);
    return {};
}

std::suspend_always Routine::promise_type::await_transform(WaitForEndOfFrame) {
    entry->scheduler->SetWait(entry, detail::WaitKind::EndOfFrame, 0.0);
    return {};
}

std::suspend_always Routine::promise_type::await_transform(WaitForSeconds w) {
    const double s = WaitSeconds(w.seconds);
    Scheduler* sch = entry->scheduler;
    // The exact comparison is sound because WaitSeconds returns a literal 0.0 for anything not
    // positive. Otherwise the deadline is absolute: a wait of 0.5 begun at time 2.0 is due from
    // 2.5.
    if (s == 0.0)
        sch->SetWait(entry, detail::WaitKind::NextFrame, 0.0);
    else
        sch->SetWait(entry, detail::WaitKind::Seconds, sch->clock().timeAsDouble() + s);
    return {};
}

std::suspend_always Routine::promise_type::await_transform(WaitForSecondsRealtime w) {
    const double s = WaitSeconds(w.seconds);
    Scheduler* sch = entry->scheduler;
    if (s == 0.0)
        sch->SetWait(entry, detail::WaitKind::NextFrame, 0.0);
    else
        sch->SetWait(entry, detail::WaitKind::Realtime, sch->clock().realtimeSinceStartup() + s);
    return {};
}

std::suspend_always Routine::promise_type::await_transform(WaitUntil w) {
    // An empty predicate never holds back: it behaves as NextFrame.
    if (!w.predicate) {
        entry->scheduler->SetWait(entry, detail::WaitKind::NextFrame, 0.0);
        return {};
    }
    entry->predicate = std::move(w.predicate);
    entry->scheduler->SetWait(entry, detail::WaitKind::Until, 0.0);
    return {};
}

std::suspend_always Routine::promise_type::await_transform(WaitWhile w) {
    if (!w.predicate) {
        entry->scheduler->SetWait(entry, detail::WaitKind::NextFrame, 0.0);
        return {};
    }
    entry->predicate = std::move(w.predicate);
    entry->scheduler->SetWait(entry, detail::WaitKind::While, 0.0);
    return {};
}

// ---- Scheduler -------------------------------------------------------------------------------------

Scheduler::Scheduler(Clock* clock) : clock_(clock) {}

Scheduler::~Scheduler() {
    // From here on Start destroys the routine it is given, new invokes are dropped and Compact
    // returns at once, so destructors that call back cannot shrink the list under the loop.
    destroying_ = true;
    ++busy_;
    // Frames may run code in their destructors; index loops stay valid while entries are appended.
    for (std::size_t i = 0; i < routines_.size(); ++i) Kill(routines_[i].get());
    --busy_;
    invokes_.clear();
}

Clock& Scheduler::clock() const { return clock_ ? *clock_ : Time::clock(); }

// Both stamps are needed: waits served after Update require a later frame, while an end-of-frame
// wait requires only a later pass, which may belong to the same frame.
void Scheduler::SetWait(detail::RoutineEntry* e, detail::WaitKind kind, double until) {
    Clock& c = clock();
    e->wait = kind;
    e->until = until;
    e->waitFrame = c.frameCount();
    e->waitPass = pass_;
}

RoutineHandle Scheduler::Start(const void* owner, Routine routine, const Object* context) {
    if (!routine.valid()) return RoutineHandle();
    // Ownership of the frame passes from the Routine object to the entry; from then on Kill is
    // what destroys it.
    Routine::Handle h = routine.release();
    if (destroying_) {
        h.destroy();
        return RoutineHandle();
    }
    std::unique_ptr<detail::RoutineEntry> slot;
    if (!freeRoutines_.empty()) {
        slot = std::move(freeRoutines_.back());
        freeRoutines_.pop_back();
        *slot = detail::RoutineEntry();
    } else {
        slot = std::make_unique<detail::RoutineEntry>();
    }
    detail::RoutineEntry* e = slot.get();
    e->scheduler = this;
    // Ids are not reused although entries are, so an old handle cannot match the routine that now
    // occupies a recycled entry.
    e->id = nextRoutineId_++;
    e->owner = owner;
    e->context = context;
    e->root = h;
    e->leaf = h;
    h.promise().entry = e;
    // Listed before its first run, so the routine can already be found by Stop or StopAll from
    // inside that run. The entry is held by pointer, so e stays valid when the vector grows.
    routines_.push_back(std::move(slot));
    const RoutineHandle handle(e->id);

    // Nested use only counts: a Start made during a pass takes busy_ from 1 to 2 and back to 1,
    // and compaction is left to the pass.
    ++busy_;
    Resume(e);
    if (--busy_ == 0) Compact();
    return handle;
}

void Scheduler::Resume(detail::RoutineEntry* e) {
    // The old wait and predicate are cleared before resuming, because the coroutine stores its
    // next ones while it runs; clearing them afterwards would lose the new wait.
    e->wait = detail::WaitKind::None;
    e->predicate = nullptr;
    e->running = true;
    e->leaf.resume();
    e->running = false;
    AfterRun(e);
}

void Scheduler::AfterRun(detail::RoutineEntry* e) {
    if (e->dead) return;
    // Completion is tested before the stop request, so an exception from a routine that was asked
    // to stop but ran to its end is still logged. It must be read before Kill, which destroys the
    // promise holding it.
    if (e->root.done()) {
        if (e->root.promise().exception) LogEscaped(e->root.promise().exception, e->context);
        Kill(e);
    } else if (e->stopRequested) {
        Kill(e);
    }
}

void Scheduler::Kill(detail::RoutineEntry* e) {
    if (e->dead) return;
    // Marked dead and detached from its handle before the frame is destroyed: destructors of its
    // locals may call Stop on this same routine, and the early return then prevents a second
    // destroy.
    e->dead = true;
    e->wait = detail::WaitKind::None;
    needsCompact_ = true;
    Routine::Handle h = std::exchange(e->root, {});
    e->leaf = {};
    // Destroying the root destroys any sub-routine it is awaiting (held in its frame).
    if (h) h.destroy();
    e->predicate = nullptr;
}

void Scheduler::Stop(RoutineHandle handle) {
    if (!handle.valid()) return;
    ++busy_;
    for (auto& slot : routines_) {
        detail::RoutineEntry* e = slot.get();
        if (e->id != handle.id() || e->dead) continue;
        // A frame that is executing must not be destroyed, so a running routine is only flagged
        // and AfterRun ends it once it suspends.
        if (e->running)
            e->stopRequested = true;
        else
            Kill(e);
        // Leaving at once also matters because Kill may run destructors that start routines, and
        // growing the vector invalidates this loop's iterators.
        break;
    }
    if (--busy_ == 0) Compact();
}

void Scheduler::StopAll(const void* owner) {
    ++busy_;
    // Indexed, with the size read anew each turn, so routines of this owner started by destructors
    // during the loop are stopped too.
    for (std::size_t i = 0; i < routines_.size(); ++i) {
        detail::RoutineEntry* e = routines_[i].get();
        if (e->owner != owner || e->dead) continue;
        if (e->running)
            e->stopRequested = true;
        else
            Kill(e);
    }
    if (--busy_ == 0) Compact();
}

bool Scheduler::IsRunning(RoutineHandle handle) const {
    if (!handle.valid()) return false;
    for (const auto& slot : routines_)
        if (slot->id == handle.id()) return !slot->dead && !slot->stopRequested;
    return false;
}

std::size_t Scheduler::routineCount() const {
    std::size_t n = 0;
    for (const auto& slot : routines_)
        if (!slot->dead && !slot->stopRequested) ++n;
    return n;
}

bool Scheduler::IsDue(detail::RoutineEntry& e, int frame, double now, double realtime) {
    // The frame test comes first, so a predicate is not called in the frame where its wait began.
    // End-of-frame waits fall to the default case and are left to ResumeEndOfFrame.
    if (frame <= e.waitFrame) return false;
    switch (e.wait) {
        case detail::WaitKind::NextFrame: return true;
        case detail::WaitKind::Seconds: return now >= e.until;
        case detail::WaitKind::Realtime: return realtime >= e.until;
        case detail::WaitKind::Until: return e.predicate();
        case detail::WaitKind::While: return !e.predicate();
        default: return false;
    }
}

void Scheduler::ResumeAfterUpdate() {
    // A call made from inside a pass returns here, which keeps passes from nesting.
    if (inPass_ || destroying_) return;
    inPass_ = true;
    ++busy_;
    ++pass_;
    Clock& c = clock();
    // The clock is read once, so the routines and invokes of this pass are judged against the same
    // times.
    const int frame = c.frameCount();
    const double now = c.timeAsDouble();
    const double realtime = c.realtimeSinceStartup();

    const std::size_t n = routines_.size();  // routines started during this pass wait for a later one
    for (std::size_t i = 0; i < n; ++i) {
        detail::RoutineEntry* e = routines_[i].get();
        // A routine can already be running here when this pass was called from its synchronous
        // first run in Start.
        if (e->dead || e->running) continue;
        bool due = false;
        // A predicate may stop its own routine: mark it running so the frame outlives the call.
        e->running = true;
        try {
            due = IsDue(*e, frame, now, realtime);
        } catch (...) {
            e->running = false;
            LogEscaped(std::current_exception(), e->context);
            Kill(e);
            continue;
        }
        e->running = false;
        // A stop requested by the predicate wins over its result: the routine ends without being
        // resumed.
        if (e->stopRequested) {
            Kill(e);
            continue;
        }
        if (due) Resume(e);
    }

    RunInvokes(now);
    inPass_ = false;
    if (--busy_ == 0) Compact();
}

void Scheduler::RunInvokes(double now) {
    // Due calls are gathered before any runs, so a callback may append to invokes_ without
    // disturbing the loop. The raw pointers hold because busy_ keeps Compact from freeing entries.
    dueScratch_.clear();
    for (auto& slot : invokes_) {
        detail::InvokeEntry* v = slot.get();
        if (!v->cancelled && v->addedPass < pass_ && now >= v->due) dueScratch_.push_back(v);
    }
    // Insertion sort by (due, seq): stable, allocation-free, and the list is short.
    for (std::size_t i = 1; i < dueScratch_.size(); ++i) {
        detail::InvokeEntry* v = dueScratch_[i];
        std::size_t j = i;
        while (j > 0 && (dueScratch_[j - 1]->due > v->due ||
                         (dueScratch_[j - 1]->due == v->due && dueScratch_[j - 1]->seq > v->seq))) {
            dueScratch_[j] = dueScratch_[j - 1];
            --j;
        }
        dueScratch_[j] = v;
    }
    for (detail::InvokeEntry* v : dueScratch_) {
        if (v->cancelled) continue;  // cancelled by an earlier call of this pass
        if (v->rate > 0.0) {
            // Next due time: the first grid point after now, so missed ones are dropped, not replayed.
            int64_t k = v->calls + 1;
            // With base 1.0, rate 0.5 and now 2.2, floor(2.4) + 1 gives k = 3 and the next due
            // time 2.5; the points 1.0, 1.5 and 2.0 share this one call. The loop below steps past
            // a point that rounding left at or before now.
            const double behind = std::floor((now - v->base) / v->rate) + 1.0;
            if (behind > static_cast<double>(k)) k = static_cast<int64_t>(behind);
            while (v->base + static_cast<double>(k) * v->rate <= now) ++k;
            // Counts grid steps including dropped ones, not actual calls. Due times are computed
            // from base each time, so rounding errors don't add up.
            v->calls = k;
            v->due = v->base + static_cast<double>(k) * v->rate;
        } else {
            // Marked before the call, so the callback may schedule the same name again without the
            // finished entry counting.
            v->cancelled = true;
            needsCompact_ = true;
        }
        try {
            v->fn();
        } catch (...) {
            LogEscaped(std::current_exception(), v->context);
        }
    }
    dueScratch_.clear();
}

void Scheduler::ResumeEndOfFrame() {
    if (inPass_ || destroying_) return;
    inPass_ = true;
    ++busy_;
    ++pass_;
    const std::size_t n = routines_.size();
    for (std::size_t i = 0; i < n; ++i) {
        detail::RoutineEntry* e = routines_[i].get();
        // A wait begun after pass 7 carries 7 and resumes in pass 8. If the routine waits again
        // while resumed there it carries 8, so it is left for a later end of frame.
        if (e->dead || e->running || e->wait != detail::WaitKind::EndOfFrame || e->waitPass >= pass_) continue;
        Resume(e);
    }
    inPass_ = false;
    if (--busy_ == 0) Compact();
}

void Scheduler::AddInvoke(const void* owner, std::string name, float delay, double rate, std::function<void()> fn,
                          const Object* context) {
    if (destroying_ || !fn) return;
    auto v = std::make_unique<detail::InvokeEntry>();
    v->owner = owner;
    v->context = context;
    v->name = std::move(name);
    v->fn = std::move(fn);
    v->base = clock().timeAsDouble() + WaitSeconds(delay);
    v->due = v->base;
    v->rate = rate;
    v->seq = nextInvokeSeq_++;
    v->addedPass = pass_;  // during a pass this excludes the pass; outside, the next pass is later
    invokes_.push_back(std::move(v));
}

void Scheduler::Invoke(const void* owner, std::string name, float delaySeconds, std::function<void()> fn,
                       const Object* context) {
    AddInvoke(owner, std::move(name), delaySeconds, 0.0, std::move(fn), context);
}

void Scheduler::InvokeRepeating(const void* owner, std::string name, float delaySeconds, float repeatRateSeconds,
                                std::function<void()> fn, const Object* context) {
    // Written as a negated comparison so that NaN is refused as well.
    if (!(repeatRateSeconds > 0.00001f)) {
        Log::Error("InvokeRepeating: the repeat rate must be greater than 0.00001 s (\"" + name + "\" not scheduled)",
                   context);
        return;
    }
    AddInvoke(owner, std::move(name), delaySeconds, static_cast<double>(repeatRateSeconds), std::move(fn), context);
}

void Scheduler::CancelInvoke(const void* owner, const std::string& name) {
    for (auto& v : invokes_) {
        if (v->owner == owner && !v->cancelled && v->name == name) {
            // Only marked, since a callback may be cancelling itself and its function object must
            // survive until it returns.
            v->cancelled = true;
            needsCompact_ = true;
        }
    }
    if (busy_ == 0) Compact();
}

void Scheduler::CancelInvoke(const void* owner) {
    for (auto& v : invokes_) {
        if (v->owner == owner && !v->cancelled) {
            v->cancelled = true;
            needsCompact_ = true;
        }
    }
    if (busy_ == 0) Compact();
}

bool Scheduler::IsInvoking(const void* owner, const std::string& name) const {
    for (const auto& v : invokes_)
        if (v->owner == owner && !v->cancelled && v->name == name) return true;
    return false;
}

bool Scheduler::IsInvoking(const void* owner) const {
    for (const auto& v : invokes_)
        if (v->owner == owner && !v->cancelled) return true;
    return false;
}

// Closes gaps while keeping the order, on which the resume order depends: A, dead B, C becomes A,
// C, with B's entry moved to the free list. Cancelled invokes are freed instead of being kept for
// reuse.
void Scheduler::Compact() {
    if (!needsCompact_ || destroying_) return;
    needsCompact_ = false;
    std::size_t w = 0;
    for (std::size_t r = 0; r < routines_.size(); ++r) {
        if (routines_[r]->dead)
            freeRoutines_.push_back(std::move(routines_[r]));
        else
            routines_[w++] = std::move(routines_[r]);
    }
    routines_.resize(w);
    std::size_t iw = 0;
    for (std::size_t r = 0; r < invokes_.size(); ++r) {
        if (!invokes_[r]->cancelled) invokes_[iw++] = std::move(invokes_[r]);
    }
    invokes_.resize(iw);
}

}  // namespace engine
