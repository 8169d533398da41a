/*
 * Turns a small model into live scene objects and checks the rig, renderers, materials,
 * expressions and cleanup that result. Most tests call Make and then reach the parts through the
 * returned instance: its animator, its resource owner and its runtime. Renderers start disabled
 * until ShowMeshes, and expressions stay unresolved until the first runtime() call. The teardown
 * and refusal tests compare a SceneCount taken beforehand with one taken afterwards. Destroyed
 * objects leave that count at once, but their memory goes only when the world steps, so checks on
 * expired pointers come after a Step.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/math_test_support.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/world.hpp"
#include "platform/vrm/vrm_instance.hpp"
#include "platform/vrm/vrm_instance_test_support.hpp"

namespace {

using engine::HumanBodyBones;
using engine::MeshRenderer;
using engine::SkinnedMeshRenderer;
using engine::Vector3;
using vrmtest::SceneCount;

// The set is filled by position: toon, unlit, lit. The material test recognises each shader by the
// name given here.
struct Shaders {
    vrm::MaterialShaders set{std::make_shared<const engine::Shader>("Toon"), std::make_shared<const engine::Shader>("Unlit"),
                             std::make_shared<const engine::Shader>("Lit")};
};

class VrmInstanceTest : public ::testing::Test {
protected:
    // The pointer does not own the instance: it belongs to the scene and must not be used once the
    // object is destroyed and the world has stepped. A model that cannot be built makes this throw
    // std::runtime_error.
    vrm::VrmInstance* Make(const vrm::VrmModel& model = vrmtest::TinyModel()) {
        return vrm::Instantiate(model, shaders.set, "Tiny VRM");
    }
    // The search uses names in the built scene, which can differ from those in the model, because
    // a repeated node name gets a suffix.
    engine::Transform* NodeNamed(vrm::VrmInstance* instance, const char* name) {
        return engine::FindInDescendants(instance->transform(), name);
    }

    // gtest builds a new fixture object per test, so each test has its own world and its counts
    // include nothing left by another.
    engine::World world;
    Shaders shaders;
};

TEST_F(VrmInstanceTest, PutsTheRigAndTheInstanceComponentsOnTheRoot) {
    vrm::VrmInstance* instance = Make();
    ASSERT_NE(instance, nullptr);
    engine::GameObject* root = instance->gameObject();
    EXPECT_EQ(root->name(), "Tiny VRM");
    EXPECT_EQ(root->transform()->parent(), nullptr);
    ASSERT_NE(instance->animator(), nullptr);
    EXPECT_EQ(instance->animator()->gameObject(), root);
    EXPECT_TRUE(instance->animator()->isHuman());
    EXPECT_NE(instance->resourceOwner(), nullptr);
    EXPECT_NE(root->GetComponent<vrm::VrmRuntime>(), nullptr);
    EXPECT_EQ(instance->title(), "Tiny");
    EXPECT_EQ(instance->warnings().size(), 1u);

    // A bone's consumers look upward from the bone and find the rig.
    engine::Transform* leftHand = instance->animator()->GetBoneTransform(HumanBodyBones::LeftHand);
    ASSERT_NE(leftHand, nullptr);
    EXPECT_EQ(leftHand->GetComponentInParent<engine::Animator>(), instance->animator());
    EXPECT_VEC3_EQ(leftHand->position(), Vector3(-0.65f, 1.5f, 0), 1e-6f);
    EXPECT_VEC3_EQ(instance->animator()->GetBoneTransform(HumanBodyBones::Head)->position(), Vector3(0, 1.6f, 0), 1e-6f);
    EXPECT_FLOAT_EQ(instance->animator()->humanScale(), 1.0f);
}

TEST_F(VrmInstanceTest, ARepeatedNodeNameDoesNotCaptureABone) {
    vrm::VrmInstance* instance = Make();
    // The hat's node is also called "LeftHand" and comes first in a walk from the root: the rig must
    // still bind the node the humanoid table names.
    engine::Transform* hand = instance->animator()->GetBoneTransform(HumanBodyBones::LeftHand);
    ASSERT_NE(hand, nullptr);
    EXPECT_EQ(hand->name(), "LeftHand");
    EXPECT_EQ(hand->parent()->name(), "LeftLowerArm");
    // Of the two nodes that share a name, the bone keeps the plain one and the hat gets the
    // suffix, so a lookup by the plain name reaches the hand.
    engine::Transform* hat = NodeNamed(instance, "LeftHand_17");
    ASSERT_NE(hat, nullptr);
    EXPECT_EQ(hat->parent()->name(), "Head");
    EXPECT_NE(hat->GetComponent<MeshRenderer>(), nullptr);
}

TEST_F(VrmInstanceTest, BuildsOneRendererPerMeshSwitchedOff) {
    vrm::VrmInstance* instance = Make();
    vrm::VrmResourceOwner* owner = instance->resourceOwner();
    ASSERT_EQ(owner->renderers().size(), 3u);
    for (const auto& r : owner->renderers()) {
        // The list holds references that can go dead, so each is asserted alive before it is
        // dereferenced.
        ASSERT_TRUE(r.alive());
        EXPECT_FALSE(r->enabled()) << r->name();
    }

    auto* body = NodeNamed(instance, "Body")->GetComponent<SkinnedMeshRenderer>();
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->boneCount(), 2);
    // Bone order matters, as vertex weights refer to bones by their position in this list.
    EXPECT_EQ(body->bone(0), instance->animator()->GetBoneTransform(HumanBodyBones::Hips));
    EXPECT_EQ(body->bone(1), instance->animator()->GetBoneTransform(HumanBodyBones::Head));
    // Skinned at rest: the box of the bind-space vertices.
    EXPECT_VEC3_EQ(body->bounds().min(), Vector3(0, 1.0f, 0), 1e-5f);
    EXPECT_VEC3_EQ(body->bounds().max(), Vector3(0.1f, 1.6f, 0), 1e-5f);

    // A rigid mesh with blend shapes: a bone-less skinned renderer carrying the names and weights.
    auto* face = NodeNamed(instance, "Face")->GetComponent<SkinnedMeshRenderer>();
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->boneCount(), 0);
    // The default weight of 25 on the second shape must reach the renderer, while the names and
    // deltas sit on the shared mesh.
    ASSERT_EQ(face->blendShapeCount(), 2);
    EXPECT_EQ(face->sharedMesh()->GetBlendShapeName(1), "eyeBlinkLeft");
    EXPECT_FLOAT_EQ(face->GetBlendShapeWeight(0), 0.0f);
    EXPECT_FLOAT_EQ(face->GetBlendShapeWeight(1), 25.0f);
    EXPECT_VEC3_EQ(face->sharedMesh()->GetBlendShapeDeltas(0)[0], Vector3(0, -0.02f, 0), 0.0f);
    EXPECT_VEC3_EQ(face->bounds().center, Vector3(0.025f, 1.725f, 0.07f), 1e-5f);

    // A rigid mesh without: MeshFilter and MeshRenderer on its node.
    engine::Transform* hatNode = NodeNamed(instance, "LeftHand_17");
    EXPECT_EQ(hatNode->GetComponent<SkinnedMeshRenderer>(), nullptr);
    ASSERT_NE(hatNode->GetComponent<engine::MeshFilter>(), nullptr);
    EXPECT_EQ(hatNode->GetComponent<engine::MeshFilter>()->sharedMesh()->name(), "Hat");
}

TEST_F(VrmInstanceTest, GivesEachMaterialTheShaderOfItsSlot) {
    vrm::VrmInstance* instance = Make();
    // Asking for the base Renderer covers both skinned and plain meshes. The checked at() throws
    // for a slot the renderer lacks, which fails the test instead of reading past the end, and a
    // missing material or shader reads as "(none)".
    const auto shaderOf = [&](const char* node, int slot) -> std::string {
        auto* r = NodeNamed(instance, node)->GetComponent<engine::Renderer>();
        const auto& material = r->sharedMaterials().at(slot);
        return material && material->shader() ? material->shader()->name() : "(none)";
    };
    const std::string hat = "LeftHand_17";
    // The hat has two slots with different shaders, so a single material applied to the whole mesh
    // would fail here.
    struct Case {
        std::string node;
        int slot;
        const char* shader;
    } cases[] = {{"Body", 0, "Toon"}, {hat, 0, "Unlit"}, {hat, 1, "Lit"}, {"Face", 0, "Lit"}};
    for (const Case& c : cases) EXPECT_EQ(shaderOf(c.node.c_str(), c.slot), c.shader) << c.node << " slot " << c.slot;

    // Three model materials and the default one for the primitive without a material.
    EXPECT_EQ(instance->resourceOwner()->materials().size(), 4u);
    ASSERT_EQ(instance->resourceOwner()->textures().size(), 1u);  // the empty image gets none
    // Rows bottom to top: the image's lower (green) row comes first.
    const auto& texture = *instance->resourceOwner()->textures()[0];
    ASSERT_EQ(texture.height(), 2);
    const std::vector<std::uint8_t> pixels(texture.GetRawTextureData().begin(), texture.GetRawTextureData().end());
    // Eight bytes over two rows make one RGBA pixel per row: green 0, 255, 0, 255, then red 255,
    // 0, 0, 255.
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{0, 255, 0, 255, 255, 0, 0, 255}));
}

TEST_F(VrmInstanceTest, ShowsMeshesAndKeepsSkinnedOnesUpdatingOffscreen) {
    vrm::VrmInstance* instance = Make();
    vrm::VrmResourceOwner* owner = instance->resourceOwner();
    owner->EnableUpdateWhenOffscreen();
    owner->ShowMeshes();
    for (const auto& r : owner->renderers()) {
        EXPECT_TRUE(r->enabled()) << r->name();
        // The cast picks out the skinned renderers, including the bone-less one that carries the
        // face's blend shapes. The hat's plain renderer is only checked for being enabled.
        if (auto* skinned = dynamic_cast<SkinnedMeshRenderer*>(r.get())) EXPECT_TRUE(skinned->updateWhenOffscreen());
    }
}

TEST_F(VrmInstanceTest, SetsTheRuntimeUpOnFirstTouch) {
    vrm::VrmInstance* instance = Make();
    // The component is fetched directly because instance->runtime() would itself trigger the
    // setup, and the untouched state could not be seen.
    auto* runtime = instance->GetComponent<vrm::VrmRuntime>();
    EXPECT_FALSE(runtime->isSetUp());
    EXPECT_TRUE(runtime->expressions().empty());

    vrm::VrmRuntime& touched = instance->runtime();
    // The first touch sets up the component already on the root and does not add another.
    EXPECT_EQ(&touched, runtime);
    EXPECT_TRUE(runtime->isSetUp());
    ASSERT_EQ(runtime->expressions().size(), 2u);
    const vrm::RuntimeExpression* smirk = runtime->FindExpression("smirk");
    ASSERT_NE(smirk, nullptr);
    EXPECT_FALSE(smirk->preset);
    EXPECT_EQ(smirk->overrideBlink, "block");
    EXPECT_EQ(smirk->overrideMouth, "none");
    ASSERT_EQ(smirk->binds.size(), 1u);
    // Setup resolves the model's mesh index to the live renderer in the scene, here the one on the
    // Face node.
    EXPECT_EQ(smirk->binds[0].renderer.get(), NodeNamed(instance, "Face")->GetComponent<SkinnedMeshRenderer>());
    EXPECT_EQ(smirk->binds[0].blendShape, 1);
    EXPECT_FLOAT_EQ(smirk->binds[0].weight, 0.5f);
    EXPECT_EQ(runtime->FindExpression("sad"), nullptr);
}

TEST_F(VrmInstanceTest, ARuntimeWhoseRendererIsGoneFailsToSetUp) {
    vrm::VrmInstance* instance = Make();
    // The expressions bind to this renderer, so removing it before the first touch leaves setup
    // with a bind it cannot resolve.
    engine::Object::Destroy(NodeNamed(instance, "Face")->GetComponent<SkinnedMeshRenderer>());
    EXPECT_THROW(instance->runtime(), std::runtime_error);
    // A failed setup must not leave the runtime marked as ready.
    EXPECT_FALSE(instance->GetComponent<vrm::VrmRuntime>()->isSetUp());
}

TEST_F(VrmInstanceTest, DisposeReleasesEverythingOnceAndTwiceIsHarmless) {
    const SceneCount baseline = SceneCount::Of(world);
    // The weak pointers show when the mesh and material are really freed without keeping them
    // alive. The texture is held strongly so that its destroyed flag can still be read after the
    // owner lets go.
    std::weak_ptr<engine::Mesh> mesh;
    std::weak_ptr<engine::Material> material;
    std::shared_ptr<engine::Texture2D> texture;
    engine::Ref<vrm::VrmResourceOwner> owner;
    {
        vrm::VrmInstance* instance = Make();
        owner = instance->resourceOwner();
        mesh = owner->meshes()[vrmtest::kFaceMesh];
        material = owner->materials()[0];
        texture = owner->textures()[0];
    }
    // The raw pointer is taken while the reference is still alive, since the reference goes dead
    // on Dispose. It may be used only until the Step below, which frees the memory behind it.
    vrm::VrmResourceOwner* raw = owner.get();
    raw->Dispose();
    EXPECT_TRUE(raw->disposed());
    EXPECT_FALSE(owner.alive());
    raw->Dispose();  // the memory lasts until the frame end; a second call there does nothing
    EXPECT_EQ(SceneCount::Of(world), baseline);
    // The texture is destroyed during Dispose itself, before any frame has ended.
    EXPECT_TRUE(texture->destroyed());
    world.Step(1.0 / 60.0);  // destroyed objects' memory (and the renderers' references) go at the frame end
    EXPECT_TRUE(mesh.expired());
    EXPECT_TRUE(material.expired());
    EXPECT_FALSE(owner.alive());
    EXPECT_EQ(SceneCount::Of(world), baseline);
}

TEST_F(VrmInstanceTest, DestroyingTheObjectReleasesTheResourcesToo) {
    vrm::VrmInstance* instance = Make();
    std::shared_ptr<engine::Texture2D> texture = instance->resourceOwner()->textures()[0];
    std::weak_ptr<engine::Mesh> mesh = instance->resourceOwner()->meshes()[0];
    // Dispose is never called here: destroying the root object alone must release the same
    // resources.
    engine::Object::Destroy(instance->gameObject());
    EXPECT_TRUE(texture->destroyed());
    world.Step(1.0 / 60.0);
    EXPECT_TRUE(mesh.expired());
}

TEST_F(VrmInstanceTest, ParentsTheRootWithAnIdentityLocalPose) {
    engine::GameObject* holder = engine::GameObject::Create("Holder");
    // The holder is moved off the origin so that the two ways of parenting differ. Keeping the
    // world pose would give the root a local x of -3; an identity local pose instead puts the
    // hips, one unit up in the model, at (3, 1, 0).
    holder->transform()->SetLocalPosition({3, 0, 0});
    vrm::VrmInstance* instance = vrm::Instantiate(vrmtest::TinyModel(), shaders.set, "Tiny VRM", holder->transform());
    EXPECT_EQ(instance->transform()->parent(), holder->transform());
    EXPECT_VEC3_EQ(instance->transform()->localPosition(), Vector3(0, 0, 0), 0.0f);
    EXPECT_VEC3_EQ(instance->animator()->GetBoneTransform(HumanBodyBones::Hips)->position(), Vector3(3, 1, 0), 1e-6f);
}

TEST_F(VrmInstanceTest, RefusesAModelItCannotBuildAndLeavesNothing) {
    const SceneCount baseline = SceneCount::Of(world);
    // Each entry breaks one rule of a valid model: a required bone, a hand below its arm, parents
    // before children, and mesh nodes and materials that exist. Material index 3 is the first one
    // out of range, as the model has three.
    struct Case {
        const char* what;
        void (*spoil)(vrm::VrmModel&);
    } cases[] = {
        {"no head", [](vrm::VrmModel& m) { m.humanoid[engine::ToIndex(HumanBodyBones::Head)] = -1; }},
        {"a hand outside its arm", [](vrm::VrmModel& m) { m.nodes[vrmtest::kLeftHand].parent = vrmtest::kSpine; }},
        {"a parent after its child", [](vrm::VrmModel& m) { m.nodes[vrmtest::kHips].parent = vrmtest::kHat; }},
        {"a mesh on a missing node", [](vrm::VrmModel& m) { m.meshes[vrmtest::kHatMesh].node = 99; }},
        {"a missing material", [](vrm::VrmModel& m) { m.meshes[vrmtest::kHatMesh].materials[1] = 3; }},
    };
    for (const Case& c : cases) {
        // Each case spoils its own copy, so the faults never add up.
        vrm::VrmModel model = vrmtest::TinyModel();
        c.spoil(model);
        EXPECT_THROW(Make(model), std::runtime_error) << c.what;
        // The count must match right after the throw, without a Step, so a half-built object may
        // not linger in the scene.
        EXPECT_EQ(SceneCount::Of(world), baseline) << c.what;
    }
}

}  // namespace
