/*
 * Runs a World: it owns the game objects, delivers their lifecycle callbacks and paces frames in
 * real time. RealTimeRunner calls Step once per frame, and Step takes the components through
 * starts, updates, routines, queued tasks, UI and rendering in a fixed order. New components wait
 * in pending_ until no loop is running, then merge into the sorted ordered_. Destroyed ones are
 * flagged at once, skipped by the loops, and freed only at the end of a frame, so pointers held
 * further up the call stack stay valid. Scene changes are likewise only recorded when requested
 * and carried out late in Step.
 */
#include "platform/engine/world.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include <time.h>

#include "platform/engine/application.hpp"
#include "platform/engine/coroutine.hpp"
#include "platform/engine/input.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/task.hpp"
#include "platform/engine/time.hpp"

namespace engine {

namespace {

// Both hooks are shared by all Worlds, and Step hands them the World being stepped. Null skips the
// step.
World::RenderStep renderStep = nullptr;
World::UiStep uiStep = nullptr;

// Live Worlds in construction order; the last one is current.
std::vector<World*>& LiveWorlds() {
    // Created on first use, so a World built during static initialization finds the list ready.
    static std::vector<World*> worlds;
    return worlds;
}

// Keeps one throwing callback from ending the frame. Callers restore iterating_ and inFrame_ with
// plain statements, not destructors, so an exception that got past here would leave them set and
// block later merges or Steps.
template <class Fn>
void Guarded(const Object* context, Fn&& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        Log::Exception(e.what(), context);
    } catch (...) {
        Log::Exception("unknown exception", context);
    }
}

}  // namespace

// ---- SceneManager ----

SceneManager* SceneManager::current() {
    World* world = World::current();
    return world != nullptr ? &world->sceneManager() : nullptr;
}

void SceneManager::RegisterScene(std::string name, std::function<void()> build) {
    for (Entry& e : scenes_) {
        if (e.name == name) {
            // Replacing in place keeps the scene's build index, and with it a pending_ already
            // pointing at this entry.
            e.build = std::move(build);
            return;
        }
    }
    scenes_.push_back(Entry{std::move(name), std::move(build)});
}

void SceneManager::LoadScene(std::string_view name) {
    for (std::size_t i = 0; i < scenes_.size(); ++i) {
        if (scenes_[i].name == name) {
            // Only notes the index; LoadPendingScene acts on it. With several requests in one
            // frame the last valid one wins, since an unknown name leaves pending_ as it was.
            pending_ = static_cast<int>(i);
            return;
        }
    }
    Log::Error("Scene '" + std::string(name) + "' couldn't be loaded because it is not registered");
}

void SceneManager::LoadScene(int buildIndex) {
    if (buildIndex < 0 || buildIndex >= sceneCount()) {
        Log::Error("Scene with build index " + std::to_string(buildIndex) +
                   " couldn't be loaded because it is not registered");
        return;
    }
    pending_ = buildIndex;
}

// ---- World ----

World::World(bool manualClock)
    : clock_(std::make_unique<Clock>(manualClock)),
      scheduler_(std::make_unique<Scheduler>(clock_.get())),
      queue_(std::make_unique<MainThreadQueue>(clock_.get())) {
    // The newest World becomes current. Its scheduler and queue hold raw pointers to clock_, so
    // the clock has to be built before them.
    LiveWorlds().push_back(this);
    MakeCurrent();
    // Bumped whenever Worlds, components or active states change here, so a remembered stamp no
    // longer matches. Code that adds another such change needs to bump it too.
    ++detail::sceneStamp;
}

World::~World() {
    // OnDestroy may create objects; give that a few rounds, then drop whatever is left without callbacks.
    for (int round = 0; round < 8 && !roots_.empty(); ++round) {
        // Walks a copy because DestroyGameObject erases from roots_. An earlier OnDestroy may
        // already have destroyed a later entry, hence the check on each one.
        const std::vector<Transform*> roots = roots_;
        for (Transform* t : roots) {
            if (t->alive() && !t->gameObject_->destroying_) DestroyGameObject(t->gameObject_);
        }
    }
    if (!roots_.empty()) Log::Error("Objects kept being created while the World was destroyed; dropped");
    // Suspended routines and queued tasks go before the objects their frames may point at.
    scheduler_.reset();
    auto& worlds = LiveWorlds();
    // Has to be read before the erase, which changes who is last.
    const bool wasCurrent = !worlds.empty() && worlds.back() == this;
    worlds.erase(std::remove(worlds.begin(), worlds.end(), this), worlds.end());
    ++detail::sceneStamp;
    // With Worlds A then B, destroying B makes A's clock and queue current again; destroying A
    // leaves B's in place.
    if (wasCurrent) {
        if (!worlds.empty()) {
            worlds.back()->MakeCurrent();
        } else {
            Clock::SetCurrent(nullptr);
            MainThreadQueue::SetCurrent(nullptr);
        }
    }
    // Released only after the current-queue pointer has moved on, so that pointer never refers to
    // a freed queue.
    queue_.reset();
    ordered_.clear();
    pending_.clear();
    components_.clear();
    ++detail::sceneStamp;
    objects_.clear();
    roots_.clear();
    deadComponents_.clear();
    deadObjects_.clear();
    for (auto& go : owned_) {
        // Leftovers get no OnDestroy, but are marked dead before their memory goes.
        go->lifeline_->alive = false;
        for (const auto& c : go->components_) c->lifeline_->alive = false;
    }
    owned_.clear();
}

World* World::current() {
    auto& worlds = LiveWorlds();
    return worlds.empty() ? nullptr : worlds.back();
}

void World::MakeCurrent() {
    Clock::SetCurrent(clock_.get());
    MainThreadQueue::SetCurrent(queue_.get());
}

void World::Guard(Component* c, void (Component::*callback)()) {
    Guarded(c, [&] { (c->*callback)(); });
}

void World::SetRenderStep(RenderStep step) { renderStep = step; }

void World::SetUiStep(UiStep step) { uiStep = step; }

void World::Step(double unscaledDeltaSeconds) {
    if (inFrame_) {
        Log::Error("World::Step called from inside a frame; ignored");
        return;
    }
    // Written as a negation so that NaN is caught along with negative values; both become a
    // zero-length frame.
    if (!(unscaledDeltaSeconds >= 0.0)) unscaledDeltaSeconds = 0.0;
    inFrame_ = true;
    // Raised before RunStarts, which compares each component's addedFrame_ with it.
    ++frame_;
    clock_->BeginFrame(unscaledDeltaSeconds);
    Input::BeginFrame();
    // Comes before Update, so a component started here also gets its first Update in this frame.
    RunStarts();
    RunPhase(&Component::Update);
    scheduler_->ResumeAfterUpdate();
    // Queued tasks run after Update and the resumed routines but before LateUpdate, which
    // therefore sees their effects.
    queue_->Drain();
    RunPhase(&Component::AnimationUpdate);
    RunPhase(&Component::LateUpdate);
    if (uiStep != nullptr) Guarded(nullptr, [&] { uiStep(*this); });
    if (renderStep != nullptr) Guarded(nullptr, [&] { renderStep(*this); });
    scheduler_->ResumeEndOfFrame();
    // By now all phases are done, so a callback that asked for a new scene finishes its frame in
    // the old one. inFrame_ is still set, so a scene builder can't call Step.
    LoadPendingScene();
    inFrame_ = false;
    FreeGraveyard();
}

void World::Pause(bool paused) {
    paused_ = paused;
    MergePending();
    // While this is above zero ordered_ is neither merged nor compacted, which keeps the indices
    // valid even when a callback adds or destroys components.
    ++iterating_;
    const std::size_t n = ordered_.size();
    for (std::size_t i = 0; i < n; ++i) {
        Component* c = ordered_[i];
        if (!c->destroying_ && c->enabledState_) Guarded(c, [&] { c->OnApplicationPause(paused); });
    }
    // Not yet merged when called from inside a phase.
    const std::size_t m = pending_.size();
    // Goes by index with a fixed count: a callback may append to pending_ and reallocate it, and
    // the newcomers are not notified.
    for (std::size_t i = 0; i < m; ++i) {
        Component* c = pending_[i];
        if (!c->destroying_ && c->enabledState_) Guarded(c, [&] { c->OnApplicationPause(paused); });
    }
    --iterating_;
}

void World::Quit() {
    if (quitDelivered_) return;
    // Set before any callback, so a handler that calls Quit again returns at once.
    quitDelivered_ = true;
    MergePending();
    ++iterating_;
    const std::size_t n = ordered_.size();
    for (std::size_t i = 0; i < n; ++i) {
        Component* c = ordered_[i];
        // Tests the object's active state, not enabledState_ as Pause does, so a disabled
        // component on an active object is told as well.
        if (!c->destroying_ && c->gameObject_->activeInHierarchy_) Guard(c, &Component::OnApplicationQuit);
    }
    const std::size_t m = pending_.size();
    for (std::size_t i = 0; i < m; ++i) {
        Component* c = pending_[i];
        if (!c->destroying_ && c->gameObject_->activeInHierarchy_) Guard(c, &Component::OnApplicationQuit);
    }
    --iterating_;
    Guarded(nullptr, [] { Application::quitting().Raise(); });
}

// ---- object bookkeeping ----

GameObject* World::NewGameObject(std::string name, Transform* parent) {
    if (parent != nullptr && (!parent->alive() || parent->gameObject_->destroying_)) {
        Log::Error("GameObject::Create: the parent is destroyed; the object is made a root");
        parent = nullptr;
    }
    std::unique_ptr<GameObject> owned(new GameObject(this, std::move(name)));
    GameObject* go = owned.get();
    std::unique_ptr<Transform> transform;
    {
        GameObject::ConstructionScope scope(go);
        transform.reset(new Transform());
    }
    Transform* t = transform.get();
    // The Transform never enters pending_, so no phase visits it and it must not count as waiting
    // for Start.
    t->started_ = true;
    go->transform_ = t;
    go->components_.push_back(std::move(transform));
    components_.push_back(t);
    ++detail::sceneStamp;
    // owned_ holds the object's lifetime; objects_ and roots_ are plain pointers into it.
    owned_.push_back(std::move(owned));
    objects_.push_back(go);
    t->parent_ = parent;
    if (parent != nullptr) {
        parent->children_.push_back(t);
        // A child created under an inactive parent starts inactive, whatever its own flag says.
        go->activeInHierarchy_ = parent->gameObject_->activeInHierarchy_;
    } else {
        roots_.push_back(t);
    }
    return go;
}

void World::RegisterComponent(Component* c) {
    components_.push_back(c);
    ++detail::sceneStamp;
    // Not inserted into ordered_ directly, because a phase may be walking it right now.
    pending_.push_back(c);
    ++unstarted_;
}

void World::StopOwned(Component* c) {
    scheduler_->StopAll(c);
    scheduler_->CancelInvoke(c);
}

void World::RefreshActive(GameObject* go) {
    const Transform* parent = go->transform_->parent_;
    // Own flag and parent state must both be on. Switching on a child under an inactive parent
    // gives false again, so nothing changes.
    const bool target = go->activeSelf_ && (parent == nullptr || parent->gameObject_->activeInHierarchy_);
    if (target == go->activeInHierarchy_) return;

    // Every object whose state flips, pre-order: children whose own flag is off stay inactive either way.
    std::vector<Component*> affected;
    auto collect = [&](auto& self, GameObject* g) -> void {
        g->activeInHierarchy_ = target;
        ++detail::sceneStamp;
        for (const auto& c : g->components_) {
            if (c.get() != g->transform_ && !c->destroying_) affected.push_back(c.get());
        }
        for (Transform* child : g->transform_->children_) {
            GameObject* cg = child->gameObject_;
            if (!cg->destroying_ && cg->activeSelf_) self(self, cg);
        }
    };
    collect(collect, go);

    for (Component* c : affected) {
        GameObject* g = c->gameObject_;
        // An earlier callback may have destroyed this component or flipped its object back; in the
        // latter case the nested RefreshActive has already made its own calls.
        if (c->destroying_ || g->destroying_ || g->activeInHierarchy_ != target) continue;
        if (target) {
            // Awake runs once, on first activation, even if the component is disabled.
            if (!c->awoken_) {
                c->awoken_ = true;
                Guard(c, &Component::Awake);
            }
            // Checked afresh because Awake may have destroyed, disabled or deactivated the
            // component. enabledState_ records that OnEnable was delivered, which keeps OnEnable
            // and OnDisable paired.
            if (!c->destroying_ && g->activeInHierarchy_ && c->enabled_ && !c->enabledState_) {
                c->enabledState_ = true;
                Guard(c, &Component::OnEnable);
            }
        } else {
            StopOwned(c);
            if (c->enabledState_) {
                c->enabledState_ = false;
                Guard(c, &Component::OnDisable);
            }
        }
    }
}

void World::DestroyComponent(Component* c) {
    if (c->destroying_) return;
    if (c == c->gameObject_->transform_) {
        Log::Error("A Transform cannot be destroyed; destroy its GameObject instead", c);
        return;
    }
    // Set ahead of the callbacks, so destroying the component again from OnDisable or OnDestroy
    // does nothing.
    c->destroying_ = true;
    StopOwned(c);
    if (c->enabledState_) {
        c->enabledState_ = false;
        Guard(c, &Component::OnDisable);
    }
    // A component that never woke gets no OnDestroy.
    if (c->awoken_) Guard(c, &Component::OnDestroy);

    c->lifeline_->alive = false;
    components_.erase(std::remove(components_.begin(), components_.end(), c), components_.end());
    ++detail::sceneStamp;
    auto& list = c->gameObject_->components_;
    auto it = std::find_if(list.begin(), list.end(), [c](const auto& p) { return p.get() == c; });
    if (it != list.end()) {
        // Moved, not freed: this may be the very component whose callback is running.
        // FreeGraveyard releases it.
        deadComponents_.push_back(std::move(*it));
        list.erase(it);
    }
    orderedDirty_ = true;
}

void World::DestroyGameObject(GameObject* go) {
    if (go->destroying_) return;
    std::vector<GameObject*> objects;
    auto collect = [&](auto& self, GameObject* g) -> void {
        // The whole subtree is flagged before any callback runs, so NewGameObject refuses these
        // objects as parents meanwhile.
        g->destroying_ = true;
        objects.push_back(g);
        for (Transform* child : g->transform_->children_) {
            if (!child->gameObject_->destroying_) self(self, child->gameObject_);
        }
    };
    collect(collect, go);
    std::vector<Component*> comps;
    for (GameObject* g : objects) {
        g->transform_->destroying_ = true;
        for (const auto& c : g->components_) {
            if (c.get() == g->transform_ || c->destroying_) continue;
            c->destroying_ = true;
            comps.push_back(c.get());
        }
    }
    // All OnDisable calls precede the first OnDestroy: for A with child B, the order is disable A,
    // disable B, destroy A, destroy B.
    for (Component* c : comps) {
        StopOwned(c);
        if (c->enabledState_) {
            c->enabledState_ = false;
            Guard(c, &Component::OnDisable);
        }
    }
    for (Component* c : comps) {
        if (c->awoken_) Guard(c, &Component::OnDestroy);
    }

    for (GameObject* g : objects) {
        Transform* t = g->transform_;
        if (t->parent_ == nullptr) {
            roots_.erase(std::remove(roots_.begin(), roots_.end(), t), roots_.end());
        } else if (!t->parent_->gameObject_->destroying_) {
            auto& siblings = t->parent_->children_;
            siblings.erase(std::remove(siblings.begin(), siblings.end(), t), siblings.end());
        }
        g->lifeline_->alive = false;
        for (const auto& c : g->components_) c->lifeline_->alive = false;
    }
    std::erase_if(components_, [](const Component* c) { return !c->alive(); });
    ++detail::sceneStamp;
    std::erase_if(objects_, [](const GameObject* g) { return !g->alive(); });
    // Packs survivors in order: from [A, dead B, C], B moves to deadObjects_, C slides to slot 1,
    // and the resize to 2 drops the emptied tail.
    std::size_t keep = 0;
    for (std::size_t i = 0; i < owned_.size(); ++i) {
        if (owned_[i]->alive()) {
            if (keep != i) owned_[keep] = std::move(owned_[i]);
            ++keep;
        } else {
            deadObjects_.push_back(std::move(owned_[i]));
        }
    }
    owned_.resize(keep);
    orderedDirty_ = true;
}

// ---- frame phases ----

void World::CompactIfDirty() {
    // Postponed while any loop runs; until then the loops skip such entries by destroying_.
    if (!orderedDirty_ || iterating_ > 0) return;
    std::erase_if(ordered_, [](const Component* c) { return c->destroying_; });
    std::erase_if(pending_, [](const Component* c) { return c->destroying_; });
    orderedDirty_ = false;
}

void World::MergePending() {
    if (iterating_ > 0) return;
    CompactIfDirty();
    if (pending_.empty()) return;
    auto less = [](const Component* a, const Component* b) {
        // Sorts by order_, then by instance id. Between (0, id 7) and (0, id 9) a new (0, id 8)
        // goes in the middle, while (10, id 3) comes after all three.
        return a->order_ != b->order_ ? a->order_ < b->order_ : a->instanceId() < b->instanceId();
    };
    for (Component* c : pending_) {
        // Still needed after compaction: OnDisable or OnDestroy can lead here before the destroy
        // method has set orderedDirty_.
        if (c->destroying_) continue;
        ordered_.insert(std::upper_bound(ordered_.begin(), ordered_.end(), c, less), c);
    }
    pending_.clear();
}

void World::RunStarts() {
    MergePending();
    if (unstarted_ == 0) return;
    ++iterating_;
    int remaining = 0;
    const std::size_t n = ordered_.size();
    for (std::size_t i = 0; i < n; ++i) {
        Component* c = ordered_[i];
        if (c->started_ || c->destroying_) continue;
        // With addedFrame_ 5, Start comes in frame 6 at the earliest, or later if the component
        // isn't enabled by then.
        if (c->enabledState_ && c->addedFrame_ < frame_) {
            // Set first, so a Start that throws is not repeated.
            c->started_ = true;
            Guard(c, &Component::Start);
        } else {
            ++remaining;
        }
    }
    --iterating_;
    // Recounted from scratch, including components that Start callbacks just registered: one left
    // over plus one new gives 2.
    unstarted_ = remaining + static_cast<int>(pending_.size());
}

void World::RunPhase(void (Component::*callback)()) {
    MergePending();
    ++iterating_;
    const std::size_t n = ordered_.size();
    for (std::size_t i = 0; i < n; ++i) {
        Component* c = ordered_[i];
        // No test of the object's active state is needed, because RefreshActive clears
        // enabledState_ on deactivation.
        if (c->destroying_ || !c->started_ || !c->enabledState_) continue;
        Guard(c, callback);
    }
    --iterating_;
}

void World::LoadPendingScene() {
    if (scenes_.pending_ < 0) return;
    const std::size_t index = static_cast<std::size_t>(scenes_.pending_);
    // Cleared before any callback, so a LoadScene call from OnDestroy or the builder survives and
    // takes effect in the next Step.
    scenes_.pending_ = -1;
    const std::vector<Transform*> roots = roots_;
    for (Transform* t : roots) {
        GameObject* g = t->gameObject_;
        // keepOnLoad_ is read on roots only; children share their root's fate.
        if (g->alive() && !g->destroying_ && !g->keepOnLoad_) DestroyGameObject(g);
    }
    // Changed after the old objects are gone, so their OnDestroy still sees the previous scene as
    // active.
    scenes_.active_ = scenes_.scenes_[index].name;
    // Copy: the builder may register scenes and so move the entry.
    const std::function<void()> build = scenes_.scenes_[index].build;
    if (build) Guarded(nullptr, build);
    SceneManager::RunFirstLoadHooks();
}

namespace {
struct FirstLoadHooks {
    std::vector<SceneManager::FirstLoadHook> hooks;
    bool loaded = false;
};
FirstLoadHooks& TheFirstLoadHooks() {
    static FirstLoadHooks hooks;
    return hooks;
}
}  // namespace

void SceneManager::RunAfterFirstSceneLoad(FirstLoadHook hook) {
    // Hooks added once the first load has happened are stored but not run, unless the loaded flag
    // is reset and another scene loads.
    if (hook != nullptr) TheFirstLoadHooks().hooks.push_back(hook);
}

void SceneManager::ResetFirstSceneLoadForTests() { TheFirstLoadHooks().loaded = false; }

void SceneManager::RunFirstLoadHooks() {
    FirstLoadHooks& h = TheFirstLoadHooks();
    if (h.loaded) return;
    h.loaded = true;
    for (FirstLoadHook hook : h.hooks) Guarded(nullptr, std::function<void()>(hook));
}

void World::FreeGraveyard() {
    // Must come before the clears, or ordered_ and pending_ would keep pointers to freed
    // components.
    CompactIfDirty();
    deadComponents_.clear();
    deadObjects_.clear();
}

// ---- FrameGrid ----

namespace {
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
}

void FrameGrid::Reset(TimePoint anchor, int rate) {
    anchor_ = anchor;
    rate_ = rate > 0 ? rate : 0;
    index_ = 0;
}

FrameGrid::TimePoint FrameGrid::At(std::int64_t index) const {
    if (rate_ <= 0) return anchor_;
    // index / rate seconds, split so that long runs do not overflow.
    const std::int64_t nanos = index / rate_ * kNanosPerSecond + index % rate_ * kNanosPerSecond / rate_;
    // Computed from the anchor each time, so rounding doesn't add up. At rate 60, index 1 is
    // 16,666,666 ns and index 90 is 1 s + 30 * 1e9 / 60 = 1.5 s.
    return anchor_ + std::chrono::duration_cast<TimePoint::duration>(std::chrono::nanoseconds(nanos));
}

FrameGrid::TimePoint FrameGrid::Next(TimePoint now) {
    if (rate_ <= 0) return now;
    ++index_;
    // Less than one interval late keeps the next index, whose time has passed, so the runner
    // doesn't wait and catches up. At rate 60 and 20 ms, index 1 (16.7 ms) is returned.
    if (now >= At(index_ + 1)) {
        // The latest point not after now: floor(elapsed * rate), split like At.
        const std::int64_t elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - anchor_).count();
        // Skips missed points instead of rushing through them: at rate 60 and 50.5 ms, 50,500,000
        // * 60 / 1e9 gives index 3, which is 50 ms.
        index_ = elapsed / kNanosPerSecond * rate_ + elapsed % kNanosPerSecond * rate_ / kNanosPerSecond;
    }
    return At(index_);
}

// ---- RealTimeRunner ----

namespace {

class SteadyFrameTimer final : public FrameTimer {
public:
    TimePoint Now() override { return std::chrono::steady_clock::now(); }
    void SleepUntil(TimePoint deadline) override {
        // The steady clock is CLOCK_MONOTONIC, so its time since epoch is an absolute time of that clock.
        const std::int64_t nanos =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        if (nanos <= 0) return;
        timespec at{};
        at.tv_sec = static_cast<time_t>(nanos / kNanosPerSecond);
        at.tv_nsec = static_cast<long>(nanos % kNanosPerSecond);
        // An absolute deadline means a delay before this call doesn't lengthen the sleep.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);  // EINTR: the runner checks and sleeps again
    }
};

}  // namespace

RealTimeRunner::RealTimeRunner(World& world, FrameTimer* timer) : world_(world), timer_(timer) {}

std::int64_t RealTimeRunner::Run(const std::atomic<bool>* stop, std::int64_t maxFrames) {
    static_assert(std::chrono::steady_clock::is_steady);
    SteadyFrameTimer steady;
    FrameTimer& timer = timer_ != nullptr ? *timer_ : steady;
    auto stopRequested = [stop] {
        // The acquire load pairs with a release store by the thread that sets the flag.
        return Application::quitRequested() || (stop != nullptr && stop->load(std::memory_order_acquire));
    };
    FrameGrid grid;
    std::int64_t frames = 0;
    FrameTimer::TimePoint last = timer.Now();
    while (!stopRequested()) {
        // Reaching the limit returns without Quit, so the same World can be run further; zero or
        // less means no limit.
        if (maxFrames > 0 && frames >= maxFrames) return frames;
        const FrameTimer::TimePoint begin = timer.Now();
        // Measured from one frame's begin to the next, so the wait between frames is included and
        // the first delta is close to zero.
        world_.Step(std::chrono::duration<double>(begin - last).count());
        last = begin;
        ++frames;
        // The rate the frame left in place paces the next one; a new rate starts a new grid at this frame.
        const int rate = Application::targetFrameRate();
        if (rate <= 0) {
            // Resetting to 0 makes any later positive rate differ from the grid's, which starts a
            // new grid.
            grid.Reset(begin, 0);
            continue;
        }
        if (rate != grid.rate()) grid.Reset(begin, rate);
        FrameTimer::TimePoint now = timer.Now();
        const FrameTimer::TimePoint deadline = grid.Next(now);
        while (now < deadline && !stopRequested()) {
            // Sleeps in slices of at most kMaxSleep, so a stop request is noticed during a long
            // wait; the loop also covers early wake-ups.
            timer.SleepUntil(std::min<FrameTimer::TimePoint>(deadline, now + kMaxSleep));
            now = timer.Now();
        }
    }
    world_.Quit();
    return frames;
}

}  // namespace engine
