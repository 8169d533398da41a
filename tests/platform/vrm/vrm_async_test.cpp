/*
 * Follows a VRM load from bytes to scene: a worker thread imports the file, the main thread builds
 * the instance, and a task carries the result, the error or the cancellation. Most tests install
 * an ImporterSpy with a ready model, which counts calls, records the worker's thread and can hold
 * the worker in mid-import, so that cancelling and abandoning happen at a known moment. The main
 * thread has to keep stepping the world for a running load to finish. SceneCount taken before and
 * after shows whether a load that failed, was cancelled or was disposed left objects behind. The
 * last test sends generated files through the real importer.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/math_test_support.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/world.hpp"
#include "platform/vrm/vrm_instance_test_support.hpp"
#include "platform/vrm/vrm_loader.hpp"
#include "vrm_fixtures.hpp"

namespace {

using engine::HumanBodyBones;
using vrmtest::ImporterSpy;
using vrmtest::SceneCount;

// Four bytes are enough because each test that uses them installs a spy with its own model.
std::shared_ptr<const std::vector<std::uint8_t>> SomeBytes() {
    return std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'g', 'l', 'T', 'F'});
}

vrm::LoadSettings Settings() {
    vrm::LoadSettings s;
    // The order counts, as the shaders are assigned by position: the first one listed is the
    // shader the first test expects on material 0.
    s.shaders = {engine::Shader::Find("Tolvane/MToon10"), engine::Shader::Find("Tolvane/GltfUnlit"),
                 engine::Shader::Find("Standard")};
    s.objectName = "Loaded";
    return s;
}

class VrmAsyncTest : public ::testing::Test {
protected:
    engine::World world;
    // Has to be declared after `world`: members are initialised in declaration order, and this one
    // counts what the world holds at the start.
    SceneCount baseline = SceneCount::Of(world);
};

TEST_F(VrmAsyncTest, ImportsOnAWorkerAndInstancesOnTheMainThread) {
    ImporterSpy spy(vrmtest::TinyModel());
    auto task = vrm::LoadVrmAsync(SomeBytes(), Settings());
    // Waits by running the world instead of blocking, since the instance is built on this thread.
    ASSERT_TRUE(vrmtest::PumpUntil(world, [&] { return task.IsCompleted(); }));
    ASSERT_TRUE(task.IsCompletedSuccessfully());
    EXPECT_EQ(spy.calls(), 1);
    // The spy noted the thread it was called on. Were it this one, a large file would stall the
    // frame loop while it is parsed.
    EXPECT_NE(spy.thread(), std::this_thread::get_id());

    // A plain pointer borrowed from the task's result, so `task` has to stay in scope as long as
    // it is used.
    vrm::VrmInstance* instance = task.Result().get();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->gameObject()->name(), "Loaded");
    EXPECT_TRUE(instance->animator()->isHuman());
    // Renderers come out of the load disabled, so a new model is not drawn until the caller
    // switches them on.
    for (const auto& r : instance->resourceOwner()->renderers()) EXPECT_FALSE(r->enabled());
    EXPECT_EQ(instance->resourceOwner()->materials()[0]->shader()->name(), "Tolvane/MToon10");
}

TEST_F(VrmAsyncTest, ARefusedFileFailsWithTheImportersMessageAndLeavesNothing) {
    // The second argument is the `held` flag that later tests set to true; here the worker runs
    // through and reports the error given as the third.
    ImporterSpy spy(vrmtest::TinyModel(), false, "VRM import: no VRM extension");
    auto task = vrm::LoadVrmAsync(SomeBytes(), Settings());
    ASSERT_TRUE(vrmtest::PumpUntil(world, [&] { return task.IsCompleted(); }));
    ASSERT_TRUE(task.IsFaulted());
    try {
        // Result() throws when the task has faulted. FAIL covers the case where it returns
        // normally, and the catch checks that the importer's text arrives unchanged.
        task.Result();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "VRM import: no VRM extension");
    }
    EXPECT_EQ(SceneCount::Of(world), baseline);
}

TEST_F(VrmAsyncTest, ACancelledTokenStopsBeforeTheImport) {
    ImporterSpy spy(vrmtest::TinyModel());
    engine::CancellationTokenSource cts;
    cts.Cancel();
    auto task = vrm::LoadVrmAsync(SomeBytes(), Settings(), cts.Token());
    // Holds with no world step in between: a token cancelled beforehand ends the task inside the
    // call, and the count of 0 below shows the importer was never reached.
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_TRUE(task.IsCanceled());
    EXPECT_THROW(task.Result(), engine::OperationCanceled);
    EXPECT_EQ(spy.calls(), 0);
    EXPECT_EQ(SceneCount::Of(world), baseline);
}

TEST_F(VrmAsyncTest, CancellingWhileTheWorkerParsesEndsTheTaskWithoutWaitingForIt) {
    ImporterSpy spy(vrmtest::TinyModel(), /*held=*/true);
    engine::CancellationTokenSource cts;
    auto task = vrm::LoadVrmAsync(SomeBytes(), Settings(), cts.Token());
    // Waits until the worker is inside the import. Cancelling sooner could end the load before it
    // starts, which is the case of the test above.
    ASSERT_TRUE(vrmtest::PumpUntil(world, [&] { return spy.entered(); }));
    for (int i = 0; i < 5; ++i) world.Step(1.0 / 60.0);  // the loop keeps running while the worker waits
    EXPECT_FALSE(task.IsCompleted());

    cts.Cancel();
    // One step is enough for the task to notice the cancellation, although the worker is still
    // held.
    world.Step(1.0 / 60.0);
    ASSERT_TRUE(task.IsCompleted());
    EXPECT_TRUE(task.IsCanceled());
    EXPECT_FALSE(spy.returned());  // still held
    EXPECT_EQ(SceneCount::Of(world), baseline);

    // Lets the worker finish after its task has ended. The steps that follow give a late result
    // the chance to be turned into an instance; the unchanged count shows it is dropped.
    spy.Open();
    ASSERT_TRUE(spy.WaitReturned());
    for (int i = 0; i < 3; ++i) world.Step(1.0 / 60.0);
    EXPECT_EQ(SceneCount::Of(world), baseline);
}

TEST_F(VrmAsyncTest, AnAbandonedTaskLeavesTheWorkerItsBytesAndResult) {
    ImporterSpy spy(vrmtest::TinyModel(), /*held=*/true);
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(1024, 7));
    // Watches the buffer without keeping it alive. The shared pointer is moved into the load below
    // for the same reason: a copy left in this test would keep the bytes alive and make both
    // expiry checks worthless.
    std::weak_ptr<const std::vector<std::uint8_t>> watched = bytes;
    {
        auto task = vrm::LoadVrmAsync(std::move(bytes), Settings());
        ASSERT_TRUE(vrmtest::PumpUntil(world, [&] { return spy.entered(); }));
    }  // the task is destroyed while the worker still reads
    // The task is gone, yet the worker is still reading, so it has to own a share of the bytes
    // itself.
    EXPECT_FALSE(watched.expired());
    spy.Open();
    ASSERT_TRUE(spy.WaitReturned());
    // The last references are dropped on the worker's thread, perhaps a moment after the import
    // has returned, so the test waits for them to expire instead of checking once.
    EXPECT_TRUE(vrmtest::WaitExpired(watched));
    EXPECT_TRUE(vrmtest::WaitExpired(spy.lastModel()));
    for (int i = 0; i < 3; ++i) world.Step(1.0 / 60.0);
    EXPECT_EQ(SceneCount::Of(world), baseline);
}

// The generated fixtures through the real importer: each becomes a humanoid instance.
TEST_F(VrmAsyncTest, LoadsTheGeneratedFixtures) {
    for (const vrmgen::NamedFixture& f : vrmgen::AllFixtures()) {
        SCOPED_TRACE(f.fileName);
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(f.fixture.doc.Pack());
        auto task = vrm::LoadVrmAsync(bytes, Settings());
        ASSERT_TRUE(vrmtest::PumpUntil(world, [&] { return task.IsCompleted(); }));
        // What follows << is evaluated only if the assertion fails, so the lambda calls Result()
        // just to turn the stored exception into text.
        ASSERT_TRUE(task.IsCompletedSuccessfully()) << [&] {
            try {
                task.Result();
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
            return std::string();
        }();
        vrm::VrmInstance* instance = task.Result().get();
        engine::Animator* animator = instance->animator();
        ASSERT_TRUE(animator->isHuman());
        // The normalised rest: every bone where the figure puts it, at identity rotation.
        for (HumanBodyBones bone : f.fixture.bones) {
            engine::Transform* t = animator->GetBoneTransform(bone);
            ASSERT_NE(t, nullptr) << engine::HumanBodyBonesName(bone);
            EXPECT_VEC3_EQ(t->position(), vrmgen::FigurePosition(bone), 1e-4f) << engine::HumanBodyBonesName(bone);
            EXPECT_QUAT_EQ(t->rotation(), engine::Quaternion::identity(), 1e-5f) << engine::HumanBodyBonesName(bone);
        }
        // Each renderer's world box is the box of its mesh's rest vertices.
        ASSERT_EQ(instance->resourceOwner()->renderers().size(), f.fixture.meshes.size());
        for (const vrmgen::MeshFacts& m : f.fixture.meshes) {
            // Renderers are matched to the fixture's meshes by node name, so the order in which
            // the loader creates them doesn't matter.
            engine::Transform* node = engine::FindInDescendants(instance->transform(), m.node);
            ASSERT_NE(node, nullptr) << m.node;
            auto* renderer = node->GetComponent<engine::Renderer>();
            ASSERT_NE(renderer, nullptr) << m.node;
            // A mesh needs the skinned renderer for its morph targets too, not only for a skin.
            EXPECT_EQ(dynamic_cast<engine::SkinnedMeshRenderer*>(renderer) != nullptr, m.skinned || !m.targetNames.empty())
                << m.node;
            // Starts as a box of no size at the first vertex. Starting at the origin would stretch
            // the box to include a point the mesh may not have. at(0) throws if a fixture mesh
            // lists no vertices.
            engine::Bounds box(m.vertices.at(0), {});
            for (const engine::Vector3& v : m.vertices) box.Encapsulate(v);
            EXPECT_VEC3_EQ(renderer->bounds().min(), box.min(), 1e-4f) << m.node;
            EXPECT_VEC3_EQ(renderer->bounds().max(), box.max(), 1e-4f) << m.node;
        }
        EXPECT_EQ(instance->runtime().expressions().size(), f.fixture.expressions.size());
        vrm::VrmResourceOwner* owner = instance->resourceOwner();
        // Disposing the owner has to remove all that this load added. The baseline is taken once
        // for the whole test, so leftovers would also spoil the count for the next fixture.
        owner->Dispose();
        EXPECT_EQ(SceneCount::Of(world), baseline);
    }
}

}  // namespace
