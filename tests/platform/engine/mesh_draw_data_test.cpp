// The drawing data of meshes and materials: triangles per submesh, checked indices, texture slots.
#include <gtest/gtest.h>

#include "platform/engine/mesh.hpp"
#include "platform/engine/texture.hpp"

namespace {

using engine::Mesh;
using engine::Vector3;

// Index lists must be checked against the vertex count before a submesh stores them, and a
// material must report a texture property only once a texture has been set.
TEST(MeshDrawData, TrianglesPerSubmeshWithIndicesChecked) {
    Mesh mesh("m");
    mesh.SetVertices({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}});
    EXPECT_EQ(mesh.subMeshCount(), 0);
    EXPECT_TRUE(mesh.GetTriangles(0).empty());
    EXPECT_TRUE(mesh.SetTriangles({0, 1, 2}, 1));  // adds an empty submesh 0
    EXPECT_EQ(mesh.subMeshCount(), 2);
    EXPECT_TRUE(mesh.GetTriangles(0).empty());
    EXPECT_EQ(mesh.GetTriangles(1), (std::vector<int>{0, 1, 2}));
    struct Case {
        std::vector<int> triangles;
        int submesh;
    };
    // Four vertices allow indices 0 to 3. Each case breaks one rule: a count that is not a
    // multiple of three, index 4, a negative index, a negative submesh.
    for (const Case& c : {Case{{0, 1}, 0}, Case{{0, 1, 4}, 0}, Case{{0, -1, 2}, 0}, Case{{0, 1, 2}, -1}}) {
        EXPECT_FALSE(mesh.SetTriangles(c.triangles, c.submesh));
    }
    EXPECT_EQ(mesh.subMeshCount(), 2);
    // A refused call must leave earlier triangles untouched.
    EXPECT_EQ(mesh.GetTriangles(1), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(mesh.GetTriangles(7).empty());
}

TEST(MeshDrawData, MaterialTexturesAndQueue) {
    engine::Material m("m", engine::Shader::Find("Standard"));
    // A texture that was never set reads as null.
    EXPECT_EQ(m.GetTexture("_MainTex"), nullptr);
    EXPECT_FALSE(m.HasProperty("_MainTex"));
    auto tex = std::make_shared<engine::Texture2D>(2, 2, engine::TextureFormat::RGBA32);
    m.SetTexture("_MainTex", tex);
    EXPECT_EQ(m.GetTexture("_MainTex"), tex);
    EXPECT_TRUE(m.HasProperty("_MainTex"));
    EXPECT_EQ(m.renderQueue(), engine::Material::kGeometryQueue);
}

}  // namespace
