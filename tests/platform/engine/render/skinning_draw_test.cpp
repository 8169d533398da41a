// Skinned meshes are drawn in the current pose: bones and blendshapes move the drawn vertices.
#include <gtest/gtest.h>

#include <cmath>

#include "render_test_support.hpp"

namespace {

using namespace render_test;
using engine::Color;
using engine::Vector3;

// Camera 4 m behind the origin looking along +z, 60 degrees on 640 x 480: at the origin's depth one
// metre is 480 / (2 x 4 x tan 30) = 103.92 px, and world (x, y) lands at pixel (320 + 103.92 x,
// 240 + 103.92 y).
constexpr double kPxPerMetre = 480.0 / (2.0 * 4.0 * 0.57735026918962576);
int PxX(double x) { return static_cast<int>(std::floor(320.0 + x * kPxPerMetre)); }
int PxY(double y) { return static_cast<int>(std::floor(240.0 + y * kPxPerMetre)); }

class SkinnedDraw : public RenderFixture {
protected:
    void SetUp() override {
        RenderFixture::SetUp();
        camera->SetFieldOfView(60.0f);
        cameraObject->transform()->SetLocalPosition(Vector3(0, 0, -4));
    }
    const Color bar{1, 1, 0, 1};
    bool Bar(const engine::Texture2D& t, double x, double y) { return Near(Pixel(t, PxX(x), PxY(y)), Bytes(bar)); }
};

// A 2 m bar, 0.1 m thick, from x = -1 to 1: the left half on bone 0 (at x = -1), the joint and the right
// half on bone 1 (at x = 0). Bending bone 1 by 90 degrees about z turns the right half up to (0, 1).
TEST_F(SkinnedDraw, BentBarIsDrawnWhereTheBonesPutIt) {
    auto mesh = std::make_shared<engine::Mesh>("bar");
    mesh->SetVertices({{-1, -0.05f, 0}, {-1, 0.05f, 0}, {0, -0.05f, 0}, {0, 0.05f, 0}, {1, -0.05f, 0}, {1, 0.05f, 0}});
    mesh->SetTriangles({0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4});
    std::vector<engine::BoneWeight> weights(6);
    for (int v = 0; v < 6; ++v) {
        weights[v].boneIndex0 = v < 2 ? 0 : 1;
        weights[v].weight0 = 1.0f;
    }
    mesh->SetBoneWeights(weights);
    mesh->SetBindposes({engine::Matrix4x4::Translate(Vector3(1, 0, 0)), engine::Matrix4x4::Translate(Vector3(0, 0, 0))});

    engine::GameObject* root = engine::GameObject::Create("bar");
    engine::Transform* b0 = engine::GameObject::Create("b0", root->transform())->transform();
    b0->SetLocalPosition(Vector3(-1, 0, 0));
    engine::Transform* b1 = engine::GameObject::Create("b1", b0)->transform();
    b1->SetLocalPosition(Vector3(1, 0, 0));
    auto* skinned = root->AddComponent<engine::SkinnedMeshRenderer>(mesh);
    skinned->SetBones({b0, b1});
    skinned->SetSharedMaterial(MaterialOf("Unlit/Color", bar));

    const engine::Texture2D& straight = Frame();
    EXPECT_TRUE(Bar(straight, -0.5, 0));
    EXPECT_TRUE(Bar(straight, 0.6, 0));
    EXPECT_FALSE(Bar(straight, 0, 0.6));

    b1->SetLocalRotation(engine::Quaternion::AngleAxis(90.0f, Vector3::forward()));
    const engine::Texture2D& bent = Frame();
    EXPECT_TRUE(Bar(bent, -0.5, 0));
    EXPECT_TRUE(Bar(bent, 0, 0.6));
    EXPECT_TRUE(Bar(bent, 0, 0.95));
    EXPECT_FALSE(Bar(bent, 0.6, 0));
    EXPECT_FALSE(Bar(bent, 0, 1.1));
}

TEST_F(SkinnedDraw, BlendshapeMovesTheDrawnVerticesByItsDeltasTimesWeight) {
    auto mesh = Square(0.4f);
    mesh->AddBlendShape("up", std::vector<Vector3>(4, Vector3(0, 1.0f, 0)));
    engine::GameObject* go = engine::GameObject::Create("shape");
    auto* r = go->AddComponent<engine::SkinnedMeshRenderer>(mesh);
    r->SetSharedMaterial(MaterialOf("Unlit/Color", bar));
    struct Case {
        float weight;
        double centreY;
    };
    for (const Case c : {Case{0, 0}, Case{100, 1.0}, Case{50, 0.5}}) {
        r->SetBlendShapeWeight(0, c.weight);
        const engine::Texture2D& t = Frame();
        EXPECT_TRUE(Bar(t, 0, c.centreY)) << c.weight;
        EXPECT_TRUE(Bar(t, 0, c.centreY + 0.18)) << c.weight;
        EXPECT_FALSE(Bar(t, 0, c.centreY + 0.22)) << c.weight;
        EXPECT_FALSE(Bar(t, 0, c.centreY - 0.22)) << c.weight;
    }
}

}  // namespace
