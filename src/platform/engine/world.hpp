#pragma once
// The World: owns every scene object, the frame clock, the coroutine scheduler, the main-thread queue
// and the scene manager, and runs frames. One World is current at a time (World::current()); objects
// are created in it. Main thread only, except where noted.
//
// One frame, World::Step(dt):
//   1. Clock::BeginFrame(dt), Input::BeginFrame()
//   2. pending Starts (components not yet started that are active and enabled and were added before
//      this frame), in phase order
//   3. Update
//   4. Scheduler::ResumeAfterUpdate (next-frame and timed waits, invokes), MainThreadQueue::Drain
//   5. AnimationUpdate
//   6. LateUpdate, then the UI step when one is installed (SetUiStep): the UI panel's update
//   7. the render step, when one is installed (SetRenderStep): cameras draw into their target textures
//   8. Scheduler::ResumeEndOfFrame
//   9. a pending scene load (see SceneManager)
//  10. memory of objects destroyed since the last frame end is released
// Phases 2, 3, 5 and 6 run components by ascending executionOrder(), ties by creation order. Every
// callback is wrapped: an escaping exception is logged with Log::Exception(what, component) and the
// frame goes on with the next component.
//
// Objects created from callbacks go to World::current(), so step the current World. A World must not
// be destroyed from inside one of its own callbacks.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/object.hpp"

namespace engine {

class Clock;
class Scheduler;
class MainThreadQueue;

// Named scene builders and the deferred load. Owned by the World.
class SceneManager {
public:
    // The current World's scene manager; null without a World.
    static SceneManager* current();

    // Registers (or replaces) a builder. Build indices follow first registration order.
    void RegisterScene(std::string name, std::function<void()> build);
    // Requests a load that takes effect at the end of the current frame (after LateUpdate and the
    // end-of-frame routines; outside a frame, at the end of the next one): every root object not kept
    // with DontDestroyOnLoad is destroyed (OnDisable/OnDestroy), then the builder runs (its objects get
    // Awake/OnEnable as they are added, Start in the next frame). A later request in the same frame
    // replaces an earlier one. Unknown name or index: logs an error, no change. An exception from the
    // builder is logged; the objects it made so far stay.
    void LoadScene(std::string_view name);
    void LoadScene(int buildIndex);
    // Name of the last loaded scene; empty before the first load.
    const std::string& activeSceneName() const { return active_; }
    // Build index of the last loaded scene; -1 before the first load.
    int activeSceneBuildIndex() const {
        for (std::size_t i = 0; i < scenes_.size(); ++i)
            if (scenes_[i].name == active_) return static_cast<int>(i);
        return -1;
    }
    bool loadPending() const { return pending_ >= 0; }
    int sceneCount() const { return static_cast<int>(scenes_.size()); }

    // Hooks run once per process, in registration order, right after the first scene load (of any
    // World) has built its scene. A hook registered after that point never runs. Main thread.
    using FirstLoadHook = void (*)();
    static void RunAfterFirstSceneLoad(FirstLoadHook hook);
    // Forgets that a scene has loaded, so the hooks run again after the next load (tests).
    static void ResetFirstSceneLoadForTests();

private:
    friend class World;
    static void RunFirstLoadHooks();
    struct Entry {
        std::string name;
        std::function<void()> build;
    };
    std::vector<Entry> scenes_;
    std::string active_;
    int pending_ = -1;
};

class World {
public:
    // manualClock: the clock advances only by Step's dt (and Clock::AdvanceRealtime), for tests; false
    // uses the steady clock for real time since start-up. Becomes World::current() (and sets the
    // current Clock and MainThreadQueue) until destroyed; then the previous World, if any, is current
    // again.
    explicit World(bool manualClock = true);
    // Destroys every object (OnDisable/OnDestroy run, as by Destroy on each root) and frees them.
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    static World* current();

    // The render step of every World's frames (phase 7), installed by the render library when it is first
    // used, so the World itself draws nothing and links no graphics library. Null: no render step.
    using RenderStep = void (*)(World& world);
    static void SetRenderStep(RenderStep step);
    // The UI step of every World's frames (after LateUpdate, before the render step), installed by the
    // UI library when its panel is first used. Null: none.
    using UiStep = void (*)(World& world);
    static void SetUiStep(UiStep step);

    // Runs one frame with this unscaled delta (seconds, >= 0; negative is treated as 0). Calling Step
    // from inside a frame logs an error and does nothing.
    void Step(double unscaledDeltaSeconds);
    // OnApplicationPause(paused) to every active and enabled component, in phase order. Frames keep
    // running; this only delivers the callback.
    void Pause(bool paused);
    bool paused() const { return paused_; }
    // OnApplicationQuit to every component of an object active in hierarchy, in phase order, then
    // raises Application::quitting(). Delivered once; later calls do nothing.
    void Quit();

    Clock& clock() { return *clock_; }
    Scheduler& scheduler() { return *scheduler_; }
    MainThreadQueue& mainThreadQueue() { return *queue_; }
    SceneManager& sceneManager() { return scenes_; }

    // Frames stepped so far (0 before the first Step).
    std::int64_t frameIndex() const { return frame_; }
    bool inFrame() const { return inFrame_; }
    // Live objects in creation order.
    const std::vector<GameObject*>& gameObjects() const { return objects_; }
    // Root transforms in root order (the order of sibling indices among roots).
    const std::vector<Transform*>& roots() const { return roots_; }
    // Live components in creation order, Transforms included.
    const std::vector<Component*>& components() const { return components_; }

private:
    friend class Object;
    friend class GameObject;
    friend class Component;
    friend class Transform;
    friend class SceneManager;

    // Object bookkeeping used by object.cpp.
    GameObject* NewGameObject(std::string name, Transform* parent);
    void RegisterComponent(Component* c);
    void DestroyGameObject(GameObject* go);
    void DestroyComponent(Component* c);
    // Brings the subtree under `go` to the active state implied by its parents, with callbacks.
    void RefreshActive(GameObject* go);
    void StopOwned(Component* c);
    // Runs one callback; an escaping exception is logged with the component as context.
    static void Guard(Component* c, void (Component::*callback)());

    void MakeCurrent();
    void MergePending();
    void CompactIfDirty();
    void RunPhase(void (Component::*callback)());
    void RunStarts();
    void LoadPendingScene();
    void FreeGraveyard();

    std::unique_ptr<Clock> clock_;
    std::unique_ptr<Scheduler> scheduler_;
    std::unique_ptr<MainThreadQueue> queue_;
    SceneManager scenes_;

    std::vector<std::unique_ptr<GameObject>> owned_;  // creation order, parallel to objects_
    std::vector<GameObject*> objects_;
    std::vector<Transform*> roots_;
    std::vector<Component*> components_;
    std::vector<Component*> ordered_;  // phase order; may hold destroyed entries until compacted
    std::vector<Component*> pending_;  // added, not yet merged into ordered_
    // Destroyed, freed at the end of the frame (components before objects).
    std::vector<std::unique_ptr<Component>> deadComponents_;
    std::vector<std::unique_ptr<GameObject>> deadObjects_;
    std::int64_t frame_ = 0;
    int iterating_ = 0;      // depth of loops over ordered_ in progress
    int unstarted_ = 0;      // components that have not had Start
    bool orderedDirty_ = false;
    bool inFrame_ = false;
    bool paused_ = false;
    bool quitDelivered_ = false;
};

// The fixed grid of frame start times the real-time runner paces to: point n of a grid is due at
// anchor + n / rate seconds, in whole nanoseconds from the anchor, so rounding never adds up and a
// minute holds exactly 60 * rate points. Plain arithmetic over the times it is given; reads no clock.
class FrameGrid {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Starts a grid at `anchor` (its point 0, the frame just begun) with `rate` frames per second
    // (> 0; 0 or less makes the grid inactive).
    void Reset(TimePoint anchor, int rate);
    // Frames per second of the active grid; 0 when inactive.
    int rate() const { return rate_; }
    // When the next frame is due, given the time `now` at which the current one finished: the grid point
    // after the current frame's. A frame that overran that point by a whole period or more gives up the
    // points it missed and takes the latest one not after `now` instead (due at once, with no burst of
    // catch-up frames); either way the frames after it are due on the grid again. Inactive: `now`.
    TimePoint Next(TimePoint now);
    // Point `index` of the grid (inactive: the anchor).
    TimePoint At(std::int64_t index) const;

private:
    TimePoint anchor_{};
    int rate_ = 0;
    std::int64_t index_ = 0;  // point of the current frame
};

// Where the real-time runner reads the time and how it sleeps. The default reads the steady clock and
// sleeps with clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME) to the absolute deadline; tests give their
// own to drive the runner without real time.
class FrameTimer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~FrameTimer() = default;
    virtual TimePoint Now() = 0;
    // Returns at `deadline` or later, or earlier when a signal interrupts the sleep.
    virtual void SleepUntil(TimePoint deadline) = 0;
};

// Steps a World in real time: each frame gets the measured unscaled time since the previous frame
// began (the first frame: the time since Run was called). Frames are paced to a FrameGrid at
// Application::targetFrameRate(), anchored at the first frame and again at the first frame that sees a
// new rate; after a frame the runner sleeps once, to the absolute time the next frame is due, so a late
// frame does not move the frames after it (no sleep when the rate is <= 0, i.e. unlimited). Run
// returns when Application::quitRequested() is true or `stop` is set, checked before each frame and
// while sleeping (a sleep longer than kMaxSleep is cut into pieces of that length, and a sleep a signal
// interrupts checks too, so a stop takes effect by the end of the current sleep, within kMaxSleep at the
// most); when it ends for either of those reasons it calls World::Quit, delivering OnApplicationQuit
// once.
class RealTimeRunner {
public:
    static constexpr std::chrono::milliseconds kMaxSleep{100};

    // `timer` (not owned; null: the steady clock and an absolute sleep) must outlive the runner.
    explicit RealTimeRunner(World& world, FrameTimer* timer = nullptr);
    // Returns the number of frames run. `stop` may be set from another thread; null: only a quit request
    // ends the loop. maxFrames > 0 also ends it after that many frames (a bounded run; no Quit then).
    std::int64_t Run(const std::atomic<bool>* stop = nullptr, std::int64_t maxFrames = 0);

private:
    World& world_;
    FrameTimer* timer_;
};

}  // namespace engine
