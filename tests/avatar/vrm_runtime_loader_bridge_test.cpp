/*
 * These tests run the loader bridge from a load request to disposal, with a spy giving the tiny
 * model in place of a real import. A load returns a task, and the tests step the world until that
 * task completes, then take the instance or the error from it. The shader references are read
 * through a resource lookup that a test can swap, so a bad resource can be staged without touching
 * the shipped one. Failed, cancelled and disposed loads are judged by the scene count, which must
 * return to the baseline taken before the test body runs.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "avatar/vrm_runtime_loader_bridge.hpp"
#include "avatar/vrm_runtime_shader_references.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/resources.hpp"
#include "platform/engine/world.hpp"
#include "platform/vrm/vrm_instance_test_support.hpp"

namespace {

using Pelm::NativeHolistic::VrmRuntimeLoaderBridge;
using Pelm::NativeHolistic::VrmRuntimeShaderReferences;
using vrmtest::ImporterSpy;
using vrmtest::SceneCount;

// Serves the named resource text (none: absent) in place of the shipped files while alive.
class ResourceOverride {
public:
    // The text is held by value inside the lookup, so repeated lookups get the same answer. Names
    // other than the shader reference resource come back absent as well, whatever the previous
    // lookup had for them.
    explicit ResourceOverride(std::optional<std::string> text)
        : previous_(engine::Resources::SetLookupForTesting([text = std::move(text)](std::string_view name) {
              return name == VrmRuntimeShaderReferences::ResourceName ? text : std::nullopt;
          })) {}
    // Putting back the saved lookup, and not a default one, lets nested overrides unwind in
    // reverse order.
    ~ResourceOverride() { engine::Resources::SetLookupForTesting(std::move(previous_)); }
    // A copy would put the previous lookup back a second time, so copying is ruled out.
    ResourceOverride(const ResourceOverride&) = delete;
    ResourceOverride& operator=(const ResourceOverride&) = delete;

private:
    engine::Resources::Lookup previous_;
};

// An exception_ptr can be read only by rethrowing it, so the pointer must not be null. An
// exception not derived from std::exception passes through to the caller.
std::string WhatOf(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    }
}

// Four characters and no model data: the content that a load yields is given to the ImporterSpy
// instead.
std::shared_ptr<const std::vector<std::uint8_t>> SomeBytes() {
    return std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{'g', 'l', 'T', 'F'});
}

class VrmRuntimeLoaderBridgeTest : public ::testing::Test {
protected:
    // A finished load of the tiny model through the bridge.
    engine::Ref<vrm::VrmInstance> Load() {
        // The spy is local, so the load is pumped to its end before this scope closes. The check
        // on the pump is EXPECT because the ASSERT macros return void and cannot be used in a
        // function with a result.
        ImporterSpy spy(vrmtest::TinyModel());
        auto task = VrmRuntimeLoaderBridge::LoadVrmAsync(SomeBytes(), {});
        EXPECT_TRUE(vrmtest::PumpUntil(world, [&] { return task.IsCompleted(); }));
        return task.Result();
    }

    // Declared before the baseline, since members are built in order and the count needs an
    // existing world.
    engine::World world;
    SceneCount baseline = SceneCount::Of(world);
};

TEST_F(VrmRuntimeLoaderBridgeTest, TheShippedShaderReferencesNameTheThreeShaders) {
    const VrmRuntimeShaderReferences& refs = VrmRuntimeShaderReferences::LoadOrThrow();
    EXPECT_EQ(refs.MToon10()->name(), "Tolvane/MToon10");
    EXPECT_EQ(refs.GltfUnlit()->name(), "Tolvane/GltfUnlit");
    EXPECT_EQ(refs.PipelineLit()->name(), "Standard");
    // Compares the references themselves and not their names, so a second shader with the same
    // name would not do.
    EXPECT_EQ(refs.MToon10(), engine::Shader::Find("Tolvane/MToon10"));
}

TEST_F(VrmRuntimeLoaderBridgeTest, ABadShaderReferenceFailsEveryLoadBeforeTheImporter) {
    const std::string missingAsset =
        "The runtime VRM shader reference resource 'VrmRuntimeShaderReferences' is missing; runtime VRM shaders "
        "cannot be initialised.";
    // An absent resource and one with too few slots give the same message. A null slot and an
    // unknown name both count as a missing shader, while a shader that exists but sits in the
    // wrong slot is reported with the name found there.
    struct Case {
        const char* what;
        std::optional<std::string> resource;
        std::string message;
    } cases[] = {
        {"asset missing", std::nullopt, missingAsset},
        {"asset malformed", R"({"shaders": ["Tolvane/MToon10"]})", missingAsset},
        {"toon slot empty", R"({"shaders": [null, "Tolvane/GltfUnlit", "Standard"]})",
         "Runtime VRM shader reference 'Tolvane/MToon10' is missing."},
        {"unlit slot names no shader", R"({"shaders": ["Tolvane/MToon10", "Gone/Unlit", "Standard"]})",
         "Runtime VRM shader reference 'Tolvane/GltfUnlit' is missing."},
        {"toon slot holds another shader", R"({"shaders": ["Standard", "Tolvane/GltfUnlit", "Standard"]})",
         "Runtime VRM shader reference must be 'Tolvane/MToon10', but the asset contains 'Standard'."},
        {"lit slot holds another shader", R"({"shaders": ["Tolvane/MToon10", "Tolvane/GltfUnlit", "VRM/MToon"]})",
         "Runtime VRM shader reference must be 'Standard', but the asset contains 'VRM/MToon'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The override must be in place before the load starts. It ends with the loop body, so one
        // case's resource does not reach the next.
        ResourceOverride resource(c.resource);
        ImporterSpy spy(vrmtest::TinyModel());
        engine::LogCapture log;
        auto task = VrmRuntimeLoaderBridge::LoadVrmAsync(SomeBytes(), {});
        ASSERT_TRUE(task.IsCompleted());  // at once, before any frame
        ASSERT_TRUE(task.IsFaulted());
        // The error travels inside the task; the call that starts the load does not throw it.
        EXPECT_EQ(WhatOf(task.exception()), c.message);
        EXPECT_EQ(spy.calls(), 0);
        EXPECT_EQ(SceneCount::Of(world), baseline);
    }
    // With the shipped resource back, loads work again.
    EXPECT_NO_THROW(VrmRuntimeShaderReferences::LoadOrThrow());
}

TEST_F(VrmRuntimeLoaderBridgeTest, AMalformedResourceIsLogged) {
    // This text fails as JSON, unlike the malformed case above, which parses but has the wrong
    // number of entries.
    ResourceOverride resource(std::string("{not json"));
    // Capture has to begin before the load, as the error is logged on the way to the throw.
    engine::LogCapture log;
    EXPECT_THROW(VrmRuntimeShaderReferences::LoadOrThrow(), std::runtime_error);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[VrmRuntimeShaderReferences]"));
}

TEST_F(VrmRuntimeLoaderBridgeTest, MeshesStayHiddenUntilShown) {
    engine::Ref<vrm::VrmInstance> instance = Load();
    ASSERT_TRUE(instance.alive());
    vrm::VrmResourceOwner* owner = instance->resourceOwner();
    // Without this the loops below would pass on an empty list.
    ASSERT_FALSE(owner->renderers().empty());
    for (const auto& r : owner->renderers()) EXPECT_FALSE(r->enabled()) << r->name();
    EXPECT_EQ(owner->materials()[0]->shader()->name(), "Tolvane/MToon10");  // the toon slot's shader

    VrmRuntimeLoaderBridge::ShowMeshesAndEnableOffscreen(instance);
    for (const auto& r : owner->renderers()) {
        EXPECT_TRUE(r->enabled()) << r->name();
        // The cast gives null for renderers that are not skinned; those are checked for being
        // enabled only.
        if (auto* skinned = dynamic_cast<engine::SkinnedMeshRenderer*>(r.get())) EXPECT_TRUE(skinned->updateWhenOffscreen());
    }
}

TEST_F(VrmRuntimeLoaderBridgeTest, ShowingNeedsAnInstanceWithAResourceOwner) {
    // A try block instead of EXPECT_THROW, so that the message can be read too. FAIL returns from
    // the test, and an exception of another type escapes the handler and fails it.
    try {
        VrmRuntimeLoaderBridge::ShowMeshesAndEnableOffscreen({});
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("instance"), std::string::npos) << e.what();
    }

    engine::Ref<vrm::VrmInstance> instance = Load();
    // Only the owner goes, the instance stays. That is a different error from an empty handle:
    // runtime_error here, invalid_argument above.
    engine::Object::Destroy(instance->resourceOwner());
    try {
        VrmRuntimeLoaderBridge::ShowMeshesAndEnableOffscreen(instance);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The loaded VRM has no resource owner.");
    }
}

TEST_F(VrmRuntimeLoaderBridgeTest, ACancelledLoadLeavesNothing) {
    {
        SCOPED_TRACE("cancelled before the import");
        ImporterSpy spy(vrmtest::TinyModel());
        engine::CancellationTokenSource cts;
        // Cancelling before the call means the token is already set when the load first sees it,
        // so no frame is needed to complete the task.
        cts.Cancel();
        auto task = VrmRuntimeLoaderBridge::LoadVrmAsync(SomeBytes(), cts.Token());
        ASSERT_TRUE(task.IsCompleted());
        EXPECT_THROW(task.Result(), engine::OperationCanceled);
        EXPECT_EQ(spy.calls(), 0);
        EXPECT_EQ(SceneCount::Of(world), baseline);
    }
    {
        SCOPED_TRACE("cancelled while the worker parses");
        // The held spy keeps the importer waiting until Open, which fixes the moment of
        // cancelling.
        ImporterSpy spy(vrmtest::TinyModel(), /*held=*/true);
        engine::CancellationTokenSource cts;
        auto task = VrmRuntimeLoaderBridge::LoadVrmAsync(SomeBytes(), cts.Token());
        // Waits until the worker is inside the importer; a cancel before that would only repeat
        // the first case.
        ASSERT_TRUE(vrmtest::PumpUntil(world, [&] { return spy.entered(); }));
        for (int i = 0; i < 10; ++i) world.Step(1.0 / 60.0);
        EXPECT_FALSE(task.IsCompleted());
        cts.Cancel();
        for (int i = 0; i < 5; ++i) world.Step(1.0 / 60.0);  // the gate opens frames later
        // The cancel does not free the held worker. The importer has to return first, and then the
        // world is stepped until the task reports the cancellation.
        spy.Open();
        ASSERT_TRUE(spy.WaitReturned());
        ASSERT_TRUE(vrmtest::PumpUntil(world, [&] { return task.IsCompleted(); }));
        EXPECT_THROW(task.Result(), engine::OperationCanceled);
        // The model parsed after the cancel has no receiver, so it must be freed and not just left
        // out of the scene.
        EXPECT_TRUE(vrmtest::WaitExpired(spy.lastModel()));
        EXPECT_EQ(SceneCount::Of(world), baseline);
    }
}

TEST_F(VrmRuntimeLoaderBridgeTest, DisposingReleasesTheInstanceAndTwiceIsHarmless) {
    engine::Ref<vrm::VrmInstance> instance = Load();
    // A weak pointer watches the mesh without keeping it alive.
    std::weak_ptr<engine::Mesh> mesh = instance->resourceOwner()->meshes()[0];
    VrmRuntimeLoaderBridge::DisposeInstance(instance);
    EXPECT_FALSE(instance.alive());
    EXPECT_EQ(SceneCount::Of(world), baseline);
    // Disposed again before the frame ends, then after it, then with an empty handle: none of
    // these may throw or change the scene count.
    VrmRuntimeLoaderBridge::DisposeInstance(instance);
    world.Step(1.0 / 60.0);  // the memory goes at the frame end; the handle stays safe
    VrmRuntimeLoaderBridge::DisposeInstance(instance);
    VrmRuntimeLoaderBridge::DisposeInstance({});
    EXPECT_TRUE(mesh.expired());
    EXPECT_EQ(SceneCount::Of(world), baseline);

    // Without a resource owner the object is destroyed.
    engine::Ref<vrm::VrmInstance> bare = Load();
    // With its owner gone the instance cannot be released through it, so disposal has to remove
    // the object itself.
    engine::Object::Destroy(bare->resourceOwner());
    VrmRuntimeLoaderBridge::DisposeInstance(bare);
    EXPECT_EQ(SceneCount::Of(world), baseline);
}

}  // namespace
