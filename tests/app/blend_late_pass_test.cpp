// One traced frame of the main scene's late pass with the synthetic performer moving: small tracing
// components before the order-0 components, after them, after the spine solver (7090) and at 11100 and
// 11150 record in which order they ran and what the rigs held at that moment. From the differences
// between neighbouring records: the order-0 components (output blender, head driver) wrote the output
// avatar and the tracked head in this frame before the spine solver ran; the spine solver then rewrote
// the tracked Spine and Chest, after the blender had read them; everything from 7090 on sees the output
// avatar exactly as order 0 left it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/main_scene.hpp"
#include "app/performer_scene_fixture.hpp"
#include "face/face_cap_controller.hpp"
#include "face/face_cap_result.hpp"
#include "halfbody/mo_cap_anim_blender4.hpp"
#include "halfbody/native_face_pose_driver.hpp"
#include "halfbody/spine_combiner.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/android/tracker_setup.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"

namespace Tolvane {
namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using B = HumanBodyBones;

constexpr double kFrame = 1.0 / 30.0;

// What one tracer saw.
struct Record {
    int order = 0;
    Quaternion outSpine, outNeck, outArm, outHead;      // output avatar, local
    Quaternion trSpine, trChest, trHead, trNeck;         // tracked rig, local
};

struct Trace {
    bool on = false;
    std::vector<Record> records;
    engine::Animator* output = nullptr;
    engine::Animator* tracked = nullptr;
};

template <int Order>
class Tracer : public engine::Component {
public:
    int executionOrder() const override { return Order; }
    void LateUpdate() override {
        if (trace == nullptr || !trace->on) return;
        auto local = [](engine::Animator* a, B b) { return a->GetBoneTransform(b)->localRotation(); };
        Record r;
        r.order = Order;
        r.outSpine = local(trace->output, B::Spine);
        r.outNeck = local(trace->output, B::Neck);
        r.outArm = local(trace->output, B::LeftUpperArm);
        r.outHead = local(trace->output, B::Head);
        r.trSpine = local(trace->tracked, B::Spine);
        r.trChest = local(trace->tracked, B::Chest);
        r.trHead = local(trace->tracked, B::Head);
        r.trNeck = local(trace->tracked, B::Neck);
        trace->records.push_back(r);
    }
    Trace* trace = nullptr;
};

bool Same(Quaternion a, Quaternion b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

TEST(BlendLatePass, OrderZeroWritesBeforeTheSpineSolverAndLaterOrdersSeeIt) {
    apptest::PerformerScene scene;
    ASSERT_TRUE(scene.Load());  // the scene is built at the end of the first frame
    android::TrackerSetup& setup = scene.setup;
    engine::World& world = scene.world;
    engine::GameObject* robot = engine::GameObject::Find("robot");
    engine::GameObject* trackedObject = engine::GameObject::Find("robotER");
    engine::GameObject* input = engine::GameObject::Find("MediaPipeInput");
    ASSERT_TRUE(robot != nullptr && trackedObject != nullptr && input != nullptr);

    // The real components and their late-pass orders.
    auto* blender = robot->GetComponent<MoCapAnimBlender4>();
    auto* store = robot->GetComponent<FaceCapResult>();
    auto* mapper = robot->GetComponent<FaceCapController>();
    auto* driver = input->GetComponent<NativeFacePoseDriver>();
    auto* spine = trackedObject->GetComponent<SpineCombiner>();
    ASSERT_TRUE(blender && store && mapper && driver && spine);
    const struct {
        const engine::Component* component;
        int order;
    } real[] = {{blender, 0}, {store, 0}, {driver, 0}, {spine, 7090}, {mapper, 11100}};
    for (const auto& r : real) EXPECT_EQ(r.component->executionOrder(), r.order) << r.component->name();

    // Unsmoothed, fully trusted output: the output Spine is the tracked Spine the blender read.
    blender->useLegacySlerp = true;
    blender->bodyFilter = 0.0f;
    blender->handFilter = 0.0f;

    Trace trace;
    trace.output = robot->GetComponent<engine::Animator>();
    trace.tracked = trackedObject->GetComponent<engine::Animator>();
    // Added in an order different from the run order, and after the real components: the order-0
    // tracer runs after every real order-0 component, the 7090 one after the spine solver.
    engine::GameObject* tracers = engine::GameObject::Create("tracers");
    tracers->AddComponent<Tracer<11150>>()->trace = &trace;
    tracers->AddComponent<Tracer<7090>>()->trace = &trace;
    tracers->AddComponent<Tracer<0>>()->trace = &trace;
    tracers->AddComponent<Tracer<11100>>()->trace = &trace;
    tracers->AddComponent<Tracer<-1>>()->trace = &trace;

    for (int i = 0; i < 60; ++i) world.Step(kFrame);  // 2 s: tracked, arms rising, head turning
    ASSERT_TRUE(blender->IsBound());
    ASSERT_GE(blender->NoseWeight, 1.0f) << "the performer faces the camera in full view";

    trace.on = true;
    world.Step(kFrame);
    trace.on = false;
    ASSERT_EQ(trace.records.size(), 5u);
    const int expectedOrder[] = {-1, 0, 7090, 11100, 11150};
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(trace.records[i].order, expectedOrder[i]) << i;
    const Record& before = trace.records[0];
    const Record& afterZero = trace.records[1];
    const Record& afterSpine = trace.records[2];

    // Order 0: the blender moved the output avatar and the head driver the tracked head; the tracked
    // Spine and Chest were left alone.
    EXPECT_FALSE(Same(before.outArm, afterZero.outArm));
    EXPECT_FALSE(Same(before.outNeck, afterZero.outNeck));
    EXPECT_FALSE(Same(before.trHead, afterZero.trHead));
    EXPECT_FALSE(Same(before.trNeck, afterZero.trNeck));
    EXPECT_TRUE(Same(before.trSpine, afterZero.trSpine));
    EXPECT_TRUE(Same(before.trChest, afterZero.trChest));
    // The blender read the tracked Spine before the spine solver's turn.
    EXPECT_LT(Quaternion::Angle(afterZero.outSpine, before.trSpine), 0.01f);

    // Order 7090: the spine solver rewrote the tracked Spine and Chest, nothing else.
    EXPECT_FALSE(Same(afterZero.trSpine, afterSpine.trSpine) && Same(afterZero.trChest, afterSpine.trChest));
    EXPECT_TRUE(Same(afterZero.trHead, afterSpine.trHead));

    // From 7090 on, every reader sees the output avatar as order 0 wrote it in this frame.
    for (std::size_t i = 2; i < 5; ++i) {
        const Record& r = trace.records[i];
        EXPECT_TRUE(Same(r.outSpine, afterZero.outSpine) && Same(r.outNeck, afterZero.outNeck) &&
                    Same(r.outArm, afterZero.outArm) && Same(r.outHead, afterZero.outHead))
            << "order " << r.order;
        EXPECT_TRUE(Same(r.trSpine, afterSpine.trSpine)) << "order " << r.order;
    }
    EXPECT_TRUE(setup.Finish());
}

}  // namespace
}  // namespace Tolvane
