// The built-in texture resources and the quad primitive: the floor blob's image, lookups that return
// one shared texture, registering and removing a texture, and the quad's geometry and components.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "platform/engine/mesh.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/resources.hpp"
#include "platform/engine/texture.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::Resources;
using engine::Vector3;

// Reads the fourth byte of a pixel in a tightly packed RGBA32 image, row by row. For (48, 32) in a
// 64 wide image the offset is (32 * 64 + 48) * 4 + 3 = 8387. There is no range check, so x and y
// must lie inside the image.
std::uint8_t Alpha(const engine::Texture2D& t, int x, int y) {
    return t.GetRawTextureData()[(static_cast<std::size_t>(y) * t.width() + x) * 4 + 3];
}

TEST(BuiltInTextures, TheContactShadowIsASoftBlackBlob) {
    const std::shared_ptr<engine::Texture2D> blob = Resources::LoadTexture("Floor/contact-shadow-black");
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(Resources::LoadTexture("Floor/contact-shadow-black"), blob) << "one texture for every lookup";
    // Size and format come first because Alpha and the worked numbers below hold only for a 64 by
    // 64 RGBA32 image.
    ASSERT_EQ(blob->width(), 64);
    ASSERT_EQ(blob->height(), 64);
    ASSERT_EQ(blob->format(), engine::TextureFormat::RGBA32);
    const auto px = blob->GetRawTextureData();
    // Steps over whole pixels and skips alpha; the OR of the three colour bytes is zero only if
    // all three are.
    for (std::size_t i = 0; i < px.size(); i += 4) ASSERT_EQ(px[i] | px[i + 1] | px[i + 2], 0) << "black";

    // Pixel centres sit at (i + 0.5) / 32 - 1; alpha = 1 - (3r^2 - 2r^3) inside the circle.
    EXPECT_GE(Alpha(*blob, 31, 31), 254);  // r = 0.022
    EXPECT_EQ(Alpha(*blob, 0, 0), 0);      // a corner, outside the circle
    EXPECT_EQ(Alpha(*blob, 63, 31), 0);    // r = 0.9845: 255 * (1 - 0.99926) rounds to 0
    EXPECT_NEAR(Alpha(*blob, 48, 32), 121, 1);  // r = 0.51586: 255 * (1 - 0.52378) = 121.4
    // Walks from the centre to the right edge. The last comparison is 62 with 63, so x + 1 stays
    // inside the row.
    for (int x = 32; x < 63; ++x) EXPECT_GE(Alpha(*blob, x, 32), Alpha(*blob, x + 1, 32)) << "fades outwards";
    // The two pixels lie opposite each other through the centre, at (-0.359, 0.266) and (0.359,
    // -0.266), so both have r = 0.447 and must have equal alpha.
    EXPECT_EQ(Alpha(*blob, 20, 40), Alpha(*blob, 43, 23)) << "round";
}

// The registry is reached through static calls and outlives this test, so whatever is changed here
// has to be put back.
TEST(BuiltInTextures, RegisterReplacesAndNullRemoves) {
    // Keeps a reference to the built-in texture, needed to register the same object again at the
    // end.
    const std::shared_ptr<engine::Texture2D> blob = Resources::LoadTexture("Floor/contact-shadow-black");
    EXPECT_EQ(Resources::LoadTexture("No/Such"), nullptr);
    auto mine = std::make_shared<engine::Texture2D>(2, 2, engine::TextureFormat::RGBA32);
    Resources::RegisterTexture("Test/mine", mine);
    EXPECT_EQ(Resources::LoadTexture("Test/mine"), mine);
    Resources::RegisterTexture("Test/mine", nullptr);
    EXPECT_EQ(Resources::LoadTexture("Test/mine"), nullptr);

    Resources::RegisterTexture("Floor/contact-shadow-black", nullptr);
    EXPECT_EQ(Resources::LoadTexture("Floor/contact-shadow-black"), nullptr) << "a built-in one can be removed";
    // Restores the built-in entry; without this, a later test in the same process that looks up
    // the blob would get null.
    Resources::RegisterTexture("Floor/contact-shadow-black", blob);
    EXPECT_EQ(Resources::LoadTexture("Floor/contact-shadow-black"), blob);
}

// Checks the shared mesh first, which needs no World, and then the object that CreateQuad builds
// around it.
TEST(QuadPrimitive, AUnitQuadFacingMinusZWithFilterAndRenderer) {
    const std::shared_ptr<engine::Mesh> quad = engine::QuadMesh();
    ASSERT_NE(quad, nullptr);
    EXPECT_EQ(engine::QuadMesh(), quad) << "shared";
    ASSERT_EQ(quad->vertexCount(), 4);
    EXPECT_EQ(quad->bounds().size(), Vector3(1.0f, 1.0f, 0.0f));
    EXPECT_EQ(quad->bounds().center, Vector3(0.0f, 0.0f, 0.0f));
    ASSERT_EQ(quad->normals().size(), 4u);
    for (const Vector3& n : quad->normals()) EXPECT_EQ(n, Vector3(0.0f, 0.0f, -1.0f));
    ASSERT_EQ(quad->uv().size(), 4u);
    for (int i = 0; i < 4; ++i) {
        // UV (0, 0) at (-0.5, -0.5), (1, 1) at (0.5, 0.5).
        EXPECT_EQ(quad->uv()[i].x, quad->vertices()[i].x + 0.5f) << i;
        // Exact comparison works because the corners at -0.5 and 0.5 and their sums are exact in
        // binary.
        EXPECT_EQ(quad->uv()[i].y, quad->vertices()[i].y + 0.5f) << i;
    }
    // Six indices make two triangles, which share two of the four vertices.
    EXPECT_EQ(quad->GetTriangles(0).size(), 6u);

    engine::World world;
    engine::GameObject* parent = engine::GameObject::Create("parent");
    engine::GameObject* go = engine::CreateQuad("blob", parent->transform());
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->name(), "blob");
    EXPECT_EQ(go->transform()->parent(), parent->transform());
    auto* filter = go->GetComponent<engine::MeshFilter>();
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->sharedMesh(), quad);
    auto* renderer = go->GetComponent<engine::MeshRenderer>();
    ASSERT_NE(renderer, nullptr);
    // The quad starts without a material, so the caller has to assign one.
    EXPECT_EQ(renderer->sharedMaterial(), nullptr);
    EXPECT_EQ(go->components().size(), 3u) << "transform, filter and renderer; no collider";
}

// Shaders are found by name, so code asking for this one depends on the exact string.
TEST(BuiltInShaders, TheContactShadowShaderIsRegistered) {
    const auto shader = engine::Shader::Find("Tolvane/ContactShadow");
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->name(), "Tolvane/ContactShadow");
}

}  // namespace
