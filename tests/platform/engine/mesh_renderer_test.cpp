// Renderers: blendshape weights by name, mesh identity, material slots, world bounds.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "humanoid_test_support.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::Bounds;
using engine::Vector3;
using humanoidtest::AxisAngle;

// Puts renderers on live game objects and checks two things: which state belongs to the renderer
// and which to the mesh it shares, and how world bounds are worked out. Weights and material slots
// are written and read back through the renderer, with bad input counted through a LogCapture. The
// bounds tests move transforms, bones and weights between reads, so each expected box has to come
// from the placement at that moment.
std::shared_ptr<engine::Mesh> UnitCube() {
    auto mesh = std::make_shared<engine::Mesh>("cube");
    std::vector<Vector3> v;
    // The three low bits of i pick the corner: i = 5, binary 101, gives (1, 0, 1).
    for (int i = 0; i < 8; ++i) v.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
    mesh->SetVertices(std::move(v));
    return mesh;
}

// Extents are half sizes, so a unit cube has 0.5 on each axis. The tolerance absorbs float
// rounding from the rotations.
void ExpectBounds(const Bounds& b, Vector3 center, Vector3 extents) {
    EXPECT_VEC_NEAR(b.center, center, 1e-5);
    EXPECT_VEC_NEAR(b.extents, extents, 1e-5);
}

class RendererTest : public ::testing::Test {
protected:
    engine::World world;
};

TEST_F(RendererTest, BlendshapeWeightsAreSetAndReadByName) {
    auto prefab = engine::AvatarPrefab::Default();
    ASSERT_NE(prefab, nullptr);
    engine::GameObject* robot = prefab->Instantiate("robot");
    std::vector<engine::SkinnedMeshRenderer*> renderers;
    robot->GetComponentsInChildren(renderers, true);
    engine::SkinnedMeshRenderer* face = nullptr;
    for (auto* r : renderers) {
        // The face is recognised by mesh identity, which works because an instance shares its
        // meshes with the prefab.
        if (r->sharedMesh() == prefab->mesh("Face")) face = r;
    }
    ASSERT_NE(face, nullptr);
    const engine::Mesh& mesh = *face->sharedMesh();

    const int jaw = mesh.GetBlendShapeIndex("jawOpen");
    const int blink = mesh.GetBlendShapeIndex("eyeBlinkRight");
    ASSERT_GE(jaw, 0);
    ASSERT_GE(blink, 0);
    EXPECT_EQ(mesh.GetBlendShapeIndex("JawOpen"), -1);  // exact names
    EXPECT_EQ(face->GetBlendShapeWeight(jaw), 0.0f);

    // Weights are clamped to 0 to 100 on writing: 250 reads back as 100 and -3 as 0. The order
    // matters, since the last case leaves 12.5 for the check after the rejected writes.
    const struct {
        float set, read;
    } cases[] = {{40.0f, 40.0f}, {100.0f, 100.0f}, {0.0f, 0.0f}, {250.0f, 100.0f}, {-3.0f, 0.0f}, {12.5f, 12.5f}};
    for (const auto& c : cases) {
        face->SetBlendShapeWeight(jaw, c.set);
        EXPECT_EQ(face->GetBlendShapeWeight(jaw), c.read) << c.set;
    }
    face->SetBlendShapeWeight(blink, 75.0f);
    EXPECT_EQ(face->GetBlendShapeWeight(mesh.GetBlendShapeIndex("eyeBlinkRight")), 75.0f);
    EXPECT_EQ(face->GetBlendShapeWeight(mesh.GetBlendShapeIndex("eyeBlinkLeft")), 0.0f);

    engine::LogCapture log;
    // A NaN weight, a write past the last shape and a read at -1 account for the three errors. NaN
    // is refused rather than clamped, so the jaw keeps 12.5.
    face->SetBlendShapeWeight(jaw, std::nanf(""));
    face->SetBlendShapeWeight(52, 10.0f);
    EXPECT_EQ(face->GetBlendShapeWeight(-1), 0.0f);
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 3u);
    EXPECT_EQ(face->GetBlendShapeWeight(jaw), 12.5f);

    // Weights belong to the renderer: another instance sharing the mesh keeps its own.
    std::vector<engine::SkinnedMeshRenderer*> others;
    prefab->Instantiate("robot2")->GetComponentsInChildren(others, true);
    for (auto* r : others) {
        if (r->sharedMesh() == face->sharedMesh()) {
            EXPECT_EQ(r->GetBlendShapeWeight(jaw), 0.0f);
        }
    }
}

TEST_F(RendererTest, SwappingTheMeshChangesIdentityAndResetsWeights) {
    auto a = std::make_shared<engine::Mesh>("a");
    a->AddBlendShape("smile");
    auto b = std::make_shared<engine::Mesh>("a");  // same name, different mesh
    b->AddBlendShape("smile");
    auto* r = engine::GameObject::Create("face")->AddComponent<engine::SkinnedMeshRenderer>(a);
    r->SetBlendShapeWeight(0, 50.0f);
    // Identity is compared by address. The test holds `a` to the end, so its address cannot be
    // reused by another mesh.
    const engine::Mesh* seen = r->sharedMesh().get();
    r->SetSharedMesh(b);
    EXPECT_NE(r->sharedMesh().get(), seen);
    // Both meshes have a shape at index 0, yet the old weight of 50 is not carried over.
    EXPECT_EQ(r->GetBlendShapeWeight(0), 0.0f);
    engine::LogCapture log;
    // A name the mesh already has is refused with -1 and an error, which keeps lookups by name
    // unambiguous.
    EXPECT_EQ(a->AddBlendShape("smile"), -1);
    EXPECT_EQ(a->AddBlendShape(""), -1);
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 2u);
}

TEST_F(RendererTest, MaterialSlotsNameTheirShaders) {
    auto* r = engine::GameObject::Create("thing")->AddComponent<engine::MeshRenderer>();
    EXPECT_EQ(r->sharedMaterial(), nullptr);
    // A null slot and a material without a shader both keep their place, so slot numbers stay
    // stable. sharedMaterial() is slot 0.
    r->SetSharedMaterials({std::make_shared<engine::Material>("skin", engine::Shader::Find("VRM/MToon")), nullptr,
                           std::make_shared<engine::Material>("lost", nullptr)});
    ASSERT_EQ(r->sharedMaterials().size(), 3u);
    EXPECT_EQ(r->sharedMaterial()->shader()->name(), "VRM/MToon");
    EXPECT_EQ(r->sharedMaterials()[1], nullptr);
    EXPECT_EQ(r->sharedMaterials()[2]->shader(), nullptr);
    EXPECT_EQ(engine::Shader::Find("No/Such"), nullptr);
    const auto custom = engine::Shader::Register("Custom/Shadow");
    EXPECT_EQ(engine::Shader::Find("Custom/Shadow"), custom);
    r->SetEnabled(false);
    EXPECT_FALSE(r->enabled());
}

TEST_F(RendererTest, MeshBoundsFollowTheTransform) {
    engine::GameObject* go = engine::GameObject::Create("box");
    go->AddComponent<engine::MeshFilter>(UnitCube());
    auto* r = go->AddComponent<engine::MeshRenderer>();
    ExpectBounds(r->bounds(), {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f});
    // Scale x by 2, turn 90 degrees about y ((x, y, z) -> (z, y, -x)), move to (1, 0, 0):
    // x in [0, 2] -> z in [-2, 0]; z in [0, 1] -> x in [1, 2].
    go->transform()->SetLocalScale({2, 1, 1});
    go->transform()->SetLocalRotation(AxisAngle(90, 0, 1, 0));
    go->transform()->SetLocalPosition({1, 0, 0});
    // The box spans x 1 to 2, y 0 to 1 and z -2 to 0; its center is the midpoint and its extents
    // are half of each span.
    ExpectBounds(r->bounds(), {1.5f, 0.5f, -1.0f}, {0.5f, 0.5f, 1.0f});
}

TEST_F(RendererTest, SkinnedBoundsFollowTheBonesAndBlendshapes) {
    // Two vertices, one per bone; bind poses are the inverse bone placements at bind.
    auto mesh = std::make_shared<engine::Mesh>("skin");
    mesh->SetVertices({{0, 1, 0}, {0, 2, 0}});
    // w0 keeps its default bone index, which ties the first vertex to bone 0.
    engine::BoneWeight w0, w1;
    w0.weight0 = 1.0f;
    w1.boneIndex0 = 1;
    w1.weight0 = 1.0f;
    mesh->SetBoneWeights({w0, w1});
    // Each bind pose carries its vertex to its bone's origin: (0, 2, 0) moved by -2 becomes (0, 0,
    // 0).
    mesh->SetBindposes({engine::Matrix4x4::Translate({0, -1, 0}), engine::Matrix4x4::Translate({0, -2, 0})});
    // Deltas run parallel to the vertices: only the second moves, by 1 in z at weight 100.
    mesh->AddBlendShape("stretch", {{0, 0, 0}, {0, 0, 1}});

    engine::GameObject* root = engine::GameObject::Create("rig");
    engine::GameObject* lower = engine::GameObject::Create("lower", root->transform());
    engine::GameObject* upper = engine::GameObject::Create("upper", lower->transform());
    lower->transform()->SetLocalPosition({0, 1, 0});
    // Local to lower, so upper stands at world height 1 + 1 = 2, as its bind pose expects.
    upper->transform()->SetLocalPosition({0, 1, 0});
    auto* r = engine::GameObject::Create("skin", root->transform())->AddComponent<engine::SkinnedMeshRenderer>(mesh);
    r->SetBones({lower->transform(), upper->transform()});
    ExpectBounds(r->bounds(), {0, 1.5f, 0}, {0, 0.5f, 0});

    // Turning the lower bone 90 degrees about z swings the upper vertex from (0, 2) to (-1, 1).
    lower->transform()->SetLocalRotation(AxisAngle(90, 0, 0, 1));
    // The vertices are now (0, 1, 0) and (-1, 1, 0), so the box is flat in y and z.
    ExpectBounds(r->bounds(), {-0.5f, 1.0f, 0}, {0.5f, 0, 0});
    // Half the blendshape moves the upper vertex by half its delta, in the bone's frame.
    r->SetBlendShapeWeight(0, 50.0f);
    // A turn about z leaves z alone, so the second vertex is at z = 0.5 and the box's center and
    // extent in z are both 0.25.
    ExpectBounds(r->bounds(), {-0.5f, 1.0f, 0.25f}, {0.5f, 0, 0.25f});
    // A destroyed bone falls back to the renderer's own placement.
    engine::Object::Destroy(upper);
    // The second vertex is placed by the renderer, at the origin here, without the bind pose: (0,
    // 2, 0) plus half the delta is (0, 2, 0.5). The first still follows lower.
    ExpectBounds(r->bounds(), {0, 1.5f, 0.25f}, {0, 0.5f, 0.25f});
}

}  // namespace
