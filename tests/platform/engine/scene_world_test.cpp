// Hierarchy search, scene-wide lookups, scene loading and the real-time runner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"

namespace engine {
namespace {

using ::testing::ElementsAre;

// Appends "<callback> <object name>" to a shared list.
class Probe : public Component {
public:
    // Without a list the probe stays silent, which lets the lookup tests use it purely as a type
    // to search for.
    explicit Probe(std::vector<std::string>* trace = nullptr) : trace_(trace) {}
    void Awake() override { Record("Awake"); }
    void Start() override { Record("Start"); }
    void LateUpdate() override { Record("Late"); }
    void OnDisable() override { Record("OnDisable"); }
    void OnDestroy() override { Record("OnDestroy"); }
    void OnApplicationQuit() override { Record("Quit"); }

private:
    // The name is read when the callback fires, so an entry such as "OnDestroy loser" relies on
    // the owner's name still being readable during teardown.
    void Record(const char* what) {
        if (trace_ != nullptr) trace_->push_back(std::string(what) + " " + name());
    }
    std::vector<std::string>* trace_;
};

// Has no behaviour of its own; a search for it must miss objects that carry just a Probe.
class Other : public Component {};

// Turns a result list into names, so one ElementsAre checks both membership and order. The
// pointers are dereferenced unchecked, so a null entry would crash here.
std::vector<std::string> Names(const std::vector<Probe*>& probes) {
    std::vector<std::string> out;
    for (const Probe* p : probes) out.push_back(p->name());
    return out;
}

class SceneWorldTest : public ::testing::Test {
protected:
    // A null parent makes a root object. The new object lands in the current World, which is the
    // fixture's `world` unless a test constructs another one.
    GameObject* Make(const char* name, GameObject* parent = nullptr) {
        return GameObject::Create(name, parent != nullptr ? parent->transform() : nullptr);
    }
    std::vector<std::string> trace;  // outlives the World, whose teardown still records
    World world;
};

// root { a { a1 (inactive), a2 }, b (inactive) { b1 } }, probes on root, a1, a2, b1.
class SceneHierarchyTest : public SceneWorldTest {
protected:
    // Parents come before children and siblings are created in the order the walks must report
    // them. Only a1 and b are switched off directly: b1 keeps its own active flag and is hidden
    // solely by its parent b, which gives the lookups both kinds of inactive object.
    void SetUp() override {
        root = Make("root");
        a = Make("a", root);
        a1 = Make("a1", a);
        a2 = Make("a2", a);
        b = Make("b", root);
        b1 = Make("b1", b);
        for (GameObject* g : {root, a1, a2, b1}) g->AddComponent<Probe>();
        a1->SetActive(false);
        b->SetActive(false);
    }
    GameObject *root, *a, *a1, *a2, *b, *b1;
};

TEST_F(SceneHierarchyTest, DepthFirstWalkVisitsInactiveObjectsInPreOrder) {
    std::vector<std::string> order;
    ForEachInHierarchy(root->transform(), [&](Transform* t) { order.push_back(t->name()); });
    EXPECT_THAT(order, ElementsAre("root", "a", "a1", "a2", "b", "b1"));
    // The start object is itself a candidate, and the search never leaves its subtree: "b1" is
    // found from root but not from its sibling branch a.
    EXPECT_EQ(FindInDescendants(root->transform(), "b1"), b1->transform());
    EXPECT_EQ(FindInDescendants(root->transform(), "root"), root->transform());
    EXPECT_EQ(FindInDescendants(a->transform(), "b1"), nullptr);
}

TEST_F(SceneHierarchyTest, ChildAndParentLookupsSkipInactiveUnlessAsked) {
    std::vector<Probe*> found;
    // The object's own components count as well, hence "root" in the result. a1 drops out by its
    // own flag and b1 through b.
    root->GetComponentsInChildren(found);
    EXPECT_THAT(Names(found), ElementsAre("root", "a2"));
    // The vector still holds two entries from the previous call; expecting four names rather than
    // six shows that the call replaces the contents.
    root->GetComponentsInChildren(found, true);
    EXPECT_THAT(Names(found), ElementsAre("root", "a1", "a2", "b1"));

    // a has no Probe, so the search moves on to its children. a1 comes first but is inactive,
    // which leaves a2 unless inactive objects are asked for.
    EXPECT_EQ(a->GetComponentInChildren<Probe>()->name(), "a2");
    EXPECT_EQ(a->GetComponentInChildren<Probe>(true)->name(), "a1");
    EXPECT_EQ(b->GetComponentInChildren<Probe>(), nullptr);

    // The climb starts at b1 itself. Its own Probe is skipped because b is inactive, b has none,
    // and so the first acceptable one sits on root.
    EXPECT_EQ(b1->GetComponentInParent<Probe>()->name(), "root");
    EXPECT_EQ(b1->GetComponentInParent<Probe>(true)->name(), "b1");
    EXPECT_EQ(a->GetComponentInParent<Other>(true), nullptr);
}

TEST_F(SceneWorldTest, FindFirstAndAllOfATypeInCreationOrder) {
    GameObject* hidden = Make("hidden");
    hidden->AddComponent<Probe>();
    hidden->SetActive(false);
    // Disabling a component does not hide it from type searches; only the activity of its object
    // does.
    Make("disabled")->AddComponent<Probe>()->SetEnabled(false);
    Make("plain")->AddComponent<Probe>();

    // "hidden" is the oldest match but its object is inactive, so the default search answers with
    // the next one in creation order.
    EXPECT_EQ(Object::FindObjectOfType<Probe>()->name(), "disabled");
    EXPECT_EQ(Object::FindObjectOfType<Probe>(true)->name(), "hidden");
    EXPECT_EQ(Object::FindObjectOfType<Other>(true), nullptr);
    std::vector<Probe*> all{nullptr};  // cleared first
    Object::FindObjectsOfType(all);
    EXPECT_THAT(Names(all), ElementsAre("disabled", "plain"));
    Object::FindObjectsOfType(all, true);
    EXPECT_THAT(Names(all), ElementsAre("hidden", "disabled", "plain"));
}

// The first-of-type answer is remembered between calls: every change that can alter it must show.
TEST_F(SceneWorldTest, FindFirstOfATypeFollowsSceneChanges) {
    // This miss is deliberate: it gives the world a remembered "none" that the AddComponent below
    // has to invalidate.
    EXPECT_EQ(Object::FindObjectOfType<Other>(), nullptr);
    GameObject* parent = Make("parent");
    GameObject* first = Make("first", parent);
    first->AddComponent<Other>();  // added after a miss was remembered
    Make("second")->AddComponent<Other>();
    EXPECT_EQ(Object::FindObjectOfType<Other>()->name(), "first");

    // The flag of "first" itself does not change here, so a remembered answer has to notice
    // changes made further up the hierarchy.
    parent->SetActive(false);  // deactivated through an ancestor
    EXPECT_EQ(Object::FindObjectOfType<Other>()->name(), "second");
    EXPECT_EQ(Object::FindObjectOfType<Other>(true)->name(), "first");
    parent->SetActive(true);
    EXPECT_EQ(Object::FindObjectOfType<Other>()->name(), "first");

    // No frame is stepped before the next lookup, so destruction has to show in searches at once.
    Object::Destroy(first->GetComponent<Other>());  // the component alone
    EXPECT_EQ(Object::FindObjectOfType<Other>()->name(), "second");
    // Order follows the component's creation, not the object's: the new component on "first" is
    // younger than the one on "second", so "second" remains the answer.
    first->AddComponent<Other>();  // a newer one on the older object comes later in creation order
    EXPECT_EQ(Object::FindObjectOfType<Other>()->name(), "second");

    {
        // Constructing a World makes it current and leaving the block brings the fixture's world
        // back. An answer remembered across worlds would return "second" here.
        World inner;  // another current World has none
        EXPECT_EQ(Object::FindObjectOfType<Other>(true), nullptr);
    }
    EXPECT_EQ(Object::FindObjectOfType<Other>()->name(), "second");
    // With "second" gone, the younger component added to "first" above is the one left to find.
    Object::Destroy(GameObject::Find("second"));
    EXPECT_EQ(Object::FindObjectOfType<Other>()->name(), "first");
}

TEST_F(SceneWorldTest, FindByNameReturnsFirstActiveMatch) {
    GameObject* first = Make("twin");
    GameObject* second = Make("twin");
    // Names need not be unique; among equals the earliest created active object wins.
    EXPECT_EQ(GameObject::Find("twin"), first);
    first->SetActive(false);
    EXPECT_EQ(GameObject::Find("twin"), second);
    Object::Destroy(second);
    EXPECT_EQ(GameObject::Find("twin"), nullptr);
    // The whole name has to match, so a prefix finds nothing.
    EXPECT_EQ(GameObject::Find("twi"), nullptr);
}

TEST_F(SceneWorldTest, InstanceIdsAreUniqueAndIncreasing) {
    GameObject* g1 = Make("g1");
    Probe* p = g1->AddComponent<Probe>();
    GameObject* g2 = Make("g2");
    // Objects, transforms and components draw from one increasing sequence. Create numbers the
    // object before its transform, so a component added later comes after both and before the next
    // object.
    EXPECT_LT(g1->instanceId(), g1->transform()->instanceId());
    EXPECT_LT(g1->transform()->instanceId(), p->instanceId());
    EXPECT_LT(p->instanceId(), g2->instanceId());
}

TEST_F(SceneWorldTest, SceneLoadTakesEffectAtFrameEndAndKeepsMarkedRoots) {
    GameObject* kept = Make("kept");
    kept->AddComponent<Probe>(&trace);
    Make("keptChild", kept)->AddComponent<Probe>(&trace);
    Object::DontDestroyOnLoad(kept);
    GameObject* loser = Make("loser");
    loser->AddComponent<Probe>(&trace);
    SceneManager& scenes = world.sceneManager();
    // The builder runs inside a later Step, not here, so what it captures must live until then;
    // `this` does.
    scenes.RegisterScene("Main", [this] { Make("built")->AddComponent<Probe>(&trace); });
    // The first frame gets Awake and Start out of the way, so after the clear the trace holds just
    // what the loading frame does.
    world.Step(0.02);
    trace.clear();

    LogCapture log;
    // An unknown name logs an error and leaves nothing pending, so the next frame would not switch
    // scenes.
    scenes.LoadScene("Nowhere");
    EXPECT_TRUE(log.Contains(LogLevel::Error, "Nowhere"));
    EXPECT_FALSE(scenes.loadPending());

    scenes.LoadScene("Main");
    // LoadScene merely queues the request; the active name changes once the Step below has
    // finished the frame.
    EXPECT_EQ(scenes.activeSceneName(), "");
    world.Step(0.02);
    // Unmarked objects are torn down before the builder runs, so the old and new scene do not
    // overlap. "built" gets its Awake in this same frame but has to wait for the next one for
    // Start.
    EXPECT_THAT(trace, ElementsAre("Late kept", "Late keptChild", "Late loser",  // the frame runs first
                                   "OnDisable loser", "OnDestroy loser", "Awake built"));
    EXPECT_EQ(scenes.activeSceneName(), "Main");
    // The mark sits on the root, and its children survive with it.
    EXPECT_NE(GameObject::Find("keptChild"), nullptr);
    EXPECT_EQ(GameObject::Find("loser"), nullptr);

    trace.clear();
    world.Step(0.02);
    // Kept objects are older than "built", so their LateUpdate still runs first.
    EXPECT_THAT(trace, ElementsAre("Start built", "Late kept", "Late keptChild", "Late built"));
}

TEST_F(SceneWorldTest, DontDestroyOnLoadIgnoresChildrenAndFollowsReparenting) {
    GameObject* parent = Make("parent");
    GameObject* child = Make("child", parent);
    world.sceneManager().RegisterScene("Empty", [] {});
    LogCapture log;
    // Just root objects can be marked. A child draws a warning that mentions "root", and its
    // parent stays unmarked, as the load below shows.
    Object::DontDestroyOnLoad(child);
    EXPECT_TRUE(log.Contains(LogLevel::Warning, "root"));

    // A kept root that is moved under a scene object belongs to the scene from then on; a child that
    // leaves a kept root stays kept.
    GameObject* keeper = Make("keeper");
    GameObject* passenger = Make("passenger", keeper);
    Object::DontDestroyOnLoad(keeper);
    passenger->transform()->SetParent(nullptr);
    GameObject* joiner = Make("joiner");
    Object::DontDestroyOnLoad(joiner);
    joiner->transform()->SetParent(parent->transform());

    world.sceneManager().LoadScene("Empty");
    world.Step(0.02);
    EXPECT_EQ(GameObject::Find("parent"), nullptr);
    EXPECT_EQ(GameObject::Find("joiner"), nullptr);
    EXPECT_NE(GameObject::Find("keeper"), nullptr);
    EXPECT_NE(GameObject::Find("passenger"), nullptr);
}

TEST_F(SceneWorldTest, SceneBuilderExceptionIsLoggedAndWhatItBuiltStays) {
    SceneManager& scenes = world.sceneManager();
    scenes.RegisterScene("First", [] {});
    scenes.RegisterScene("Broken", [this] {
        Make("half");
        throw std::runtime_error("builder failed");
    });
    LogCapture log;
    // Two scenes are registered, so the valid indices are 0 and 1, and 2 is the first one out of
    // range.
    scenes.LoadScene(2);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "2"));
    scenes.LoadScene(1);  // build indices follow registration order
    world.Step(0.02);
    EXPECT_TRUE(log.Contains(LogLevel::Exception, "builder failed"));
    // The switch stands even though the builder threw: the name is the new scene's and "half",
    // made before the throw, is not rolled back.
    EXPECT_EQ(scenes.activeSceneName(), "Broken");
    EXPECT_NE(GameObject::Find("half"), nullptr);
}

// ---- real-time runner (no timing is asserted: only frame counts and the quit path) ----

class QuitOnFrame : public Component {
public:
    // Quit is requested during the frame whose count equals `frame`. A value such as -1 never
    // matches, so the component then just counts quit callbacks.
    explicit QuitOnFrame(int frame) : frame_(frame) {}
    void Update() override {
        if (Time::frameCount() == frame_) Application::Quit();
    }
    void OnApplicationQuit() override { ++quits; }
    int quits = 0;

private:
    int frame_;
};

class SceneRunnerTest : public SceneWorldTest {
protected:
    // Application keeps its state in statics, so a quit request or target frame rate would leak
    // into other tests without a reset on both sides.
    void SetUp() override { Application::ResetForTests(); }
    void TearDown() override { Application::ResetForTests(); }
};

TEST_F(SceneRunnerTest, EndsOnQuitRequestAndDeliversQuitOnce) {
    QuitOnFrame* q = Make("q")->AddComponent<QuitOnFrame>(3);
    RealTimeRunner runner(world);
    // The frame that asks to quit is completed and counted: the request comes in frame 3 and Run
    // returns 3.
    EXPECT_EQ(runner.Run(), 3);
    EXPECT_EQ(q->quits, 1);
    EXPECT_EQ(world.frameIndex(), 3);
}

TEST_F(SceneRunnerTest, StopFlagAndFrameLimit) {
    QuitOnFrame* q = Make("q")->AddComponent<QuitOnFrame>(-1);
    RealTimeRunner runner(world);
    Application::SetTargetFrameRate(1000);  // exercises the sleep path
    // Reaching the frame limit is not a quit, so no OnApplicationQuit is sent and the same runner
    // can be run again.
    EXPECT_EQ(runner.Run(nullptr, 2), 2);
    EXPECT_EQ(q->quits, 0);

    std::atomic<bool> stop{true};
    // The flag is already set, so no frame runs, yet this ending does deliver the quit callback.
    // The world therefore still stands at frame 2 from the first run.
    EXPECT_EQ(runner.Run(&stop), 0);
    EXPECT_EQ(q->quits, 1);
    EXPECT_EQ(world.frameIndex(), 2);
    EXPECT_GE(world.clock().unscaledTimeAsDouble(), 0.0);
}

}  // namespace
}  // namespace engine
