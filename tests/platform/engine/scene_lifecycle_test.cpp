// Component lifecycle: callback order, activation, destroy, exceptions, handles, coroutines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/coroutine.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/world.hpp"

namespace engine {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Records "<Callback> <label>" for every callback into a shared list; an optional hook runs after each
// record, so a test can make a callback act (destroy, add, throw).
class Recorder : public Component {
public:
    using Hook = std::function<void(Recorder&, const std::string& callback)>;

    // The trace is kept as a bare pointer, so the list must outlive the component, including the
    // callbacks of its teardown.
    Recorder(std::vector<std::string>* trace, std::string label, int order = 0, Hook hook = {})
        : trace_(trace), label_(std::move(label)), order_(order), hook_(std::move(hook)) {}

    int executionOrder() const override { return order_; }
    void Awake() override { Record("Awake"); }
    void OnEnable() override { Record("OnEnable"); }
    void Start() override { Record("Start"); }
    void Update() override { Record("Update"); }
    void AnimationUpdate() override { Record("Anim"); }
    void LateUpdate() override { Record("Late"); }
    void OnDisable() override { Record("OnDisable"); }
    void OnDestroy() override { Record("OnDestroy"); }
    void OnApplicationPause(bool paused) override { Record(paused ? "Pause" : "Resume"); }
    void OnApplicationQuit() override { Record("Quit"); }

    const std::string& label() const { return label_; }

private:
    void Record(const std::string& callback) {
        // Recorded before the hook runs: a hook that throws still leaves its entry, and callbacks
        // that a hook sets off are listed after the one that caused them.
        trace_->push_back(callback + " " + label_);
        // The hook is handed the component itself because Awake already runs inside AddComponent,
        // before the caller has a pointer to it. The test for an empty hook is needed, as calling
        // an empty std::function throws.
        if (hook_) hook_(*this, callback);
    }
    std::vector<std::string>* trace_;
    std::string label_;
    int order_;
    Hook hook_;
};

class SceneLifecycleTest : public ::testing::Test {
protected:
    std::vector<std::string> trace;  // outlives the World, whose teardown still records
    // GameObject::Create takes no world; new objects go into the current one, which is this member
    // unless a case opens another.
    World world;
};

TEST_F(SceneLifecycleTest, PhasesRunByExecutionOrderThenCreationOrder) {
    // Scrambled creation order; the two order-0 components keep theirs (a before b).
    GameObject* go = GameObject::Create("rig");
    go->AddComponent<Recorder>(&trace, "11150", 11150);
    go->AddComponent<Recorder>(&trace, "0a", 0);
    go->AddComponent<Recorder>(&trace, "7090", 7090);
    go->AddComponent<Recorder>(&trace, "-500", -500);
    // Sits on another object but has to land between 7090 and 11150 of "rig": the order holds
    // across objects, not within each one.
    GameObject::Create("other")->AddComponent<Recorder>(&trace, "11100", 11100);
    go->AddComponent<Recorder>(&trace, "0b", 0);
    // This first step uses up the Start calls, so that after the clear the next one records the
    // three frame phases alone.
    world.Step(0.02);
    trace.clear();

    world.Step(0.02);
    EXPECT_THAT(trace, ElementsAre("Update -500", "Update 0a", "Update 0b", "Update 7090", "Update 11100",
                                   "Update 11150",  //
                                   "Anim -500", "Anim 0a", "Anim 0b", "Anim 7090", "Anim 11100", "Anim 11150",
                                   "Late -500", "Late 0a", "Late 0b", "Late 7090", "Late 11100", "Late 11150"));
}

TEST_F(SceneLifecycleTest, AwakeAndEnableRunAtOnceOnActiveObjectAndWaitOnInactiveOne) {
    GameObject* active = GameObject::Create("active");
    active->AddComponent<Recorder>(&trace, "a");
    EXPECT_THAT(trace, ElementsAre("Awake a", "OnEnable a"));
    trace.clear();

    GameObject* parent = GameObject::Create("parent");
    GameObject* child = GameObject::Create("child", parent->transform());
    // Done before "c" is added, so the child counts as inactive although its own flag is on, and
    // adding the component records nothing yet.
    parent->SetActive(false);
    child->AddComponent<Recorder>(&trace, "c");
    Recorder* disabled = GameObject::Create("d")->AddComponent<Recorder>(&trace, "d");
    disabled->SetEnabled(false);
    // The move under an inactive parent adds no second OnDisable, because "d" was already
    // disabled.
    disabled->transform()->SetParent(parent->transform());
    EXPECT_THAT(trace, ElementsAre("Awake d", "OnEnable d", "OnDisable d"));
    trace.clear();

    parent->SetActive(true);
    EXPECT_THAT(trace, ElementsAre("Awake c", "OnEnable c"));  // d stays disabled, already awake
    trace.clear();
    disabled->SetEnabled(true);
    EXPECT_THAT(trace, ElementsAre("OnEnable d"));
}

TEST_F(SceneLifecycleTest, AwakeRunsOnDisabledComponentButStartWaitsForEnable) {
    GameObject* go = GameObject::Create("go");
    // It disables itself inside Awake, before OnEnable could run.
    Recorder* r = go->AddComponent<Recorder>(&trace, "r", 0, [](Recorder& self, const std::string& cb) {
        // No OnDisable follows from this, as OnEnable had not run: the two callbacks come in
        // pairs.
        if (cb == "Awake") self.SetEnabled(false);
    });
    world.Step(0.02);
    EXPECT_THAT(trace, ElementsAre("Awake r"));
    trace.clear();
    // OnEnable is recorded by this call at once, while Start waits for the next step and comes
    // before that step's first Update.
    r->SetEnabled(true);
    world.Step(0.02);
    EXPECT_THAT(trace, ElementsAre("OnEnable r", "Start r", "Update r", "Anim r", "Late r"));
}

TEST_F(SceneLifecycleTest, ComponentAddedDuringAFrameStartsInTheNextOne) {
    GameObject* go = GameObject::Create("go");
    bool added = false;
    go->AddComponent<Recorder>(&trace, "a", 0, [&](Recorder& self, const std::string& cb) {
        // The flag keeps later updates from adding another "b". The name is tested first because
        // the World outlives this local: its teardown still calls the hook, and by then "added"
        // must not be read.
        if (cb == "Update" && !added) {
            added = true;
            self.gameObject()->AddComponent<Recorder>(&trace, "b", -10);  // would run first if it could
        }
    });
    world.Step(0.02);
    // "b" wakes in the middle of a's Update, yet gets no Start, Anim or Late in this frame. From
    // the next frame on its order of -10 puts it ahead of "a" in each phase.
    EXPECT_THAT(trace, ElementsAre("Awake a", "OnEnable a", "Start a", "Update a", "Awake b", "OnEnable b",
                                   "Anim a", "Late a"));
    trace.clear();
    world.Step(0.02);
    EXPECT_THAT(trace, ElementsAre("Start b", "Update b", "Update a", "Anim b", "Anim a", "Late b", "Late a"));
}

TEST_F(SceneLifecycleTest, SetActiveThroughAncestorTogglesOnlyEffectivelyActiveDescendants) {
    GameObject* root = GameObject::Create("root");
    GameObject* mid = GameObject::Create("mid", root->transform());
    GameObject* leaf = GameObject::Create("leaf", mid->transform());
    GameObject* off = GameObject::Create("off", root->transform());
    root->AddComponent<Recorder>(&trace, "root");
    mid->AddComponent<Recorder>(&trace, "mid");
    leaf->AddComponent<Recorder>(&trace, "leaf");
    off->SetActive(false);
    // Added to an object that is off by its own flag, so it stays unawakened until line-up of both
    // flags: its own and those of its ancestors.
    off->AddComponent<Recorder>(&trace, "off");
    trace.clear();

    root->SetActive(false);
    // Parents come before children, and "off" is silent because it was never enabled.
    EXPECT_THAT(trace, ElementsAre("OnDisable root", "OnDisable mid", "OnDisable leaf"));
    EXPECT_FALSE(leaf->activeInHierarchy());
    // An ancestor's change leaves the object's own flag alone, which is how "leaf" comes back by
    // itself when the root does.
    EXPECT_TRUE(leaf->activeSelf());
    trace.clear();

    off->SetActive(true);  // its parent is still inactive
    EXPECT_THAT(trace, IsEmpty());
    EXPECT_FALSE(off->activeInHierarchy());

    root->SetActive(true);
    // "off" was switched on while the root was inactive; that takes effect only here, so its first
    // Awake comes now, while the others get OnEnable alone.
    EXPECT_THAT(trace, ElementsAre("OnEnable root", "OnEnable mid", "OnEnable leaf", "Awake off", "OnEnable off"));
    trace.clear();

    // Moving under an inactive parent and back out.
    GameObject* shelf = GameObject::Create("shelf");
    shelf->SetActive(false);
    // Re-parenting changes the effective state just as SetActive does, and the callbacks run
    // inside the call.
    mid->transform()->SetParent(shelf->transform());
    EXPECT_THAT(trace, ElementsAre("OnDisable mid", "OnDisable leaf"));
    trace.clear();
    mid->transform()->SetParent(nullptr);
    EXPECT_THAT(trace, ElementsAre("OnEnable mid", "OnEnable leaf"));
}

TEST_F(SceneLifecycleTest, InactiveComponentsGetNoFrameCallbacks) {
    GameObject* go = GameObject::Create("go");
    Recorder* r = go->AddComponent<Recorder>(&trace, "r");
    world.Step(0.02);
    trace.clear();
    r->SetEnabled(false);
    world.Step(0.02);
    go->SetActive(false);
    // Gives no OnEnable, so the single OnDisable from the first switch is all that the two steps
    // leave in the trace.
    r->SetEnabled(true);  // enabled, but the object is inactive
    world.Step(0.02);
    EXPECT_THAT(trace, ElementsAre("OnDisable r"));
    EXPECT_FALSE(r->isActiveAndEnabled());
}

TEST_F(SceneLifecycleTest, DestroyRunsDisableThenDestroyOverTheSubtreeAndFreesLater) {
    GameObject* parent = GameObject::Create("parent");
    GameObject* child = GameObject::Create("child", parent->transform());
    GameObject* sleeper = GameObject::Create("sleeper", parent->transform());
    parent->AddComponent<Recorder>(&trace, "p1");
    Recorder* p2 = parent->AddComponent<Recorder>(&trace, "p2");
    child->AddComponent<Recorder>(&trace, "c");
    sleeper->SetActive(false);
    sleeper->AddComponent<Recorder>(&trace, "never awake");
    p2->SetEnabled(false);
    trace.clear();

    Ref<GameObject> childRef(child);
    Object::Destroy(parent);
    // OnDisable runs over the whole subtree before the first OnDestroy. "p2" was awake but
    // disabled, so it gets OnDestroy only; the component that never woke gets neither.
    EXPECT_THAT(trace, ElementsAre("OnDisable p1", "OnDisable c", "OnDestroy p1", "OnDestroy p2", "OnDestroy c"));
    EXPECT_FALSE(childRef.alive());
    EXPECT_EQ(GameObject::Find("child"), nullptr);
    EXPECT_EQ(Object::FindObjectOfType<Recorder>(true), nullptr);
    EXPECT_THAT(world.roots(), IsEmpty());

    trace.clear();
    // The bare pointer may still be passed here because no step has run since the first Destroy;
    // the memory is released at the end of a frame.
    Object::Destroy(parent);  // again: no-op
    world.Step(0.02);
    EXPECT_THAT(trace, IsEmpty());
}

TEST_F(SceneLifecycleTest, ComponentDestroysItsObjectInsideItsOwnUpdate) {
    GameObject* doomed = GameObject::Create("doomed");
    // Stays false for the first step, so that Awake, OnEnable and Start are out of the way and the
    // destruction falls in a known frame.
    bool armed = false;
    int updatesAfterDestroy = 0;
    Recorder* self = doomed->AddComponent<Recorder>(&trace, "self", 0, [&](Recorder& r, const std::string& cb) {
        if (cb != "Update" || !armed) return;
        Object::Destroy(r.gameObject());
        // Still valid memory: the object is released at the end of the frame.
        if (!r.alive() && r.label() == "self") ++updatesAfterDestroy;
    });
    doomed->AddComponent<Recorder>(&trace, "sibling", 5);
    GameObject::Create("other")->AddComponent<Recorder>(&trace, "other", 10);
    Ref<Recorder> ref(self);
    world.Step(0.02);
    trace.clear();

    armed = true;
    world.Step(0.02);
    // The count of 1 shows two things at once: alive() is false right after Destroy, and the label
    // can still be read in the same callback.
    EXPECT_EQ(updatesAfterDestroy, 1);
    EXPECT_FALSE(ref);
    EXPECT_EQ(ref.get(), nullptr);
    // The sibling is torn down before its turn; the other object goes on.
    EXPECT_THAT(trace, ElementsAre("Update self", "OnDisable self", "OnDisable sibling", "OnDestroy self",
                                   "OnDestroy sibling", "Update other", "Anim other", "Late other"));
}

TEST_F(SceneLifecycleTest, DestroyingAComponentLeavesTheObjectAndRefusesTheTransform) {
    GameObject* go = GameObject::Create("go");
    Recorder* a = go->AddComponent<Recorder>(&trace, "a");
    Recorder* b = go->AddComponent<Recorder>(&trace, "b");
    trace.clear();
    Ref<Component> refA(a);  // converting handle
    Object::Destroy(a);
    EXPECT_THAT(trace, ElementsAre("OnDisable a", "OnDestroy a"));
    EXPECT_FALSE(refA.alive());
    // With "a" gone the lookup by type finds the next component, so a destroyed one is skipped at
    // once and not only after the frame.
    EXPECT_EQ(go->GetComponent<Recorder>(), b);

    LogCapture log;
    Object::Destroy(go->transform());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Transform"));
    EXPECT_TRUE(go->alive());
    EXPECT_EQ(go->GetComponent<Transform>(), go->transform());
}

TEST_F(SceneLifecycleTest, ExceptionInCallbackIsLoggedAndTheFrameGoesOn) {
    GameObject* go = GameObject::Create("go");
    // Must exist before the component is added, since Awake throws inside AddComponent.
    LogCapture log;
    Recorder* thrower = go->AddComponent<Recorder>(&trace, "thrower", 0, [](Recorder&, const std::string& cb) {
        if (cb == "Awake" || cb == "Update") throw std::runtime_error("boom in " + cb);
    });
    go->AddComponent<Recorder>(&trace, "after", 1);
    world.Step(0.02);

    // Awake's exception did not stop OnEnable; Update's did not stop the later phases or components.
    EXPECT_THAT(trace, ElementsAre("Awake thrower", "OnEnable thrower", "Awake after", "OnEnable after",
                                   "Start thrower", "Start after", "Update thrower", "Update after",
                                   "Anim thrower", "Anim after", "Late thrower", "Late after"));
    // One from Awake while adding and one from Update in the single step; the hook throws in no
    // other callback.
    ASSERT_EQ(log.Count(LogLevel::Exception), 2u);
    EXPECT_TRUE(log.Contains(LogLevel::Exception, "boom in Awake"));
    EXPECT_TRUE(log.Contains(LogLevel::Exception, "boom in Update"));
    for (const LogEntry& e : log.entries()) EXPECT_EQ(e.context, thrower);
}

TEST_F(SceneLifecycleTest, PauseGoesToActiveEnabledAndQuitToEveryComponentOfActiveObjectsOnce) {
    GameObject* go = GameObject::Create("go");
    go->AddComponent<Recorder>(&trace, "on");
    go->AddComponent<Recorder>(&trace, "disabled")->SetEnabled(false);
    GameObject* hidden = GameObject::Create("hidden");
    hidden->AddComponent<Recorder>(&trace, "hidden");
    // Deactivated after its component woke, so what is tested is the object's state and not a
    // missing Awake.
    hidden->SetActive(false);
    trace.clear();

    world.Pause(true);
    world.Pause(false);
    EXPECT_THAT(trace, ElementsAre("Pause on", "Resume on"));
    trace.clear();
    world.Quit();
    world.Quit();
    // Unlike Pause, Quit also reaches the disabled component, but not the one on the inactive
    // object. The second Quit adds nothing.
    EXPECT_THAT(trace, ElementsAre("Quit on", "Quit disabled"));
}

TEST_F(SceneLifecycleTest, DestroyingTheWorldTearsEverythingDown) {
    // Declared outside the block, like the handle below, because inner's destructor still records
    // into it and both are checked afterwards.
    std::vector<std::string> outer;
    Ref<GameObject> ref;
    {
        World inner;
        // Construction alone makes the new world current, so the objects created next belong to it
        // and not to the fixture's world.
        EXPECT_EQ(World::current(), &inner);
        GameObject* go = GameObject::Create("go");
        go->AddComponent<Recorder>(&outer, "r");
        GameObject::Create("child", go->transform())->AddComponent<Recorder>(&outer, "c");
        ref = go;
        outer.clear();
    }
    EXPECT_THAT(outer, ElementsAre("OnDisable r", "OnDisable c", "OnDestroy r", "OnDestroy c"));
    EXPECT_FALSE(ref.alive());
    // The end of the inner world makes the enclosing one current again.
    EXPECT_EQ(World::current(), &world);
}

// ---- coroutines and invokes owned by components ----

Routine CountFrames(int* counter) {
    // Never ends by itself, so a counter that stands still means the owner stopped it. The
    // increment follows the await: starting the routine adds nothing, and each step that resumes
    // it adds one.
    while (true) {
        co_await NextFrame{};
        ++*counter;
    }
}

TEST_F(SceneLifecycleTest, DeactivationStopsRoutinesAndInvokesButDisablingDoesNot) {
    GameObject* go = GameObject::Create("go");
    Recorder* r = go->AddComponent<Recorder>(&trace, "r");
    int frames = 0;
    r->StartCoroutine(CountFrames(&frames));
    // Ten seconds is far beyond the 0.06 s stepped before the check after deactivation, so the
    // invoke can only have gone by being cancelled, not by running.
    r->Invoke("later", 10.0f, [] {});
    world.Step(0.02);
    world.Step(0.02);
    EXPECT_EQ(frames, 2);

    r->SetEnabled(false);
    world.Step(0.02);
    EXPECT_EQ(frames, 3);
    EXPECT_TRUE(r->IsInvoking("later"));

    go->SetActive(false);
    EXPECT_FALSE(r->IsInvoking("later"));
    // Activating again does not revive the routine: the counter stays at 3 after another step.
    go->SetActive(true);
    world.Step(0.02);
    EXPECT_EQ(frames, 3);

    // Starting on an inactive object is refused.
    go->SetActive(false);
    LogCapture log;
    EXPECT_FALSE(r->StartCoroutine(CountFrames(&frames)).valid());
    EXPECT_TRUE(log.Contains(LogLevel::Error, "inactive"));
}

TEST_F(SceneLifecycleTest, RefFollowsTheObjectNotTheAddress) {
    Ref<GameObject> empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.get(), nullptr);

    GameObject* go = GameObject::Create("go");
    Ref<GameObject> a(go);
    Ref<GameObject> b = a;
    EXPECT_TRUE(b.alive());
    EXPECT_EQ(b->name(), "go");
    // One Destroy ends both handles, the original and the copy, without either being reset.
    Object::Destroy(go);
    EXPECT_FALSE(a.alive());
    EXPECT_FALSE(b.alive());
    world.Step(0.02);  // memory released; handles stay safely dead
    EXPECT_EQ(b.get(), nullptr);
}

}  // namespace
}  // namespace engine
