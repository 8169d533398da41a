// The generated avatars read back by an independent glTF reader: they parse without errors, and the
// node poses they hold put every bone at the figure's position.
#include <gtest/gtest.h>

#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_INCLUDE_JSON
#include <nlohmann/json.hpp>
#include <tiny_gltf.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include "platform/engine/matrix.hpp"
#include "vrm_fixtures.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Matrix4x4;
using engine::Quaternion;
using engine::Vector3;

// Accepts each image without decoding it. The reader is built without its own image decoder, so it
// needs a callback, and these tests check the image bytes separately.
bool NoImageDecode(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
    return true;
}

tinygltf::Model Parse(const std::vector<std::uint8_t>& bytes) {
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(NoImageDecode, nullptr);
    tinygltf::Model model;
    std::string err, warn;
    // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void.
    // After a failed load the test therefore goes on with whatever the model holds.
    EXPECT_TRUE(loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), static_cast<unsigned>(bytes.size())))
        << err;
    EXPECT_EQ(err, "");
    return model;
}

// Rebuilds a node's local matrix from translation and rotation; scale is fixed at 1 because the
// fixtures write none. An absent property is an empty array in the model and keeps its identity
// default.
Matrix4x4 Local(const tinygltf::Node& n) {
    Vector3 t{};
    Quaternion r = Quaternion::identity();
    if (n.translation.size() == 3) t = Vector3(float(n.translation[0]), float(n.translation[1]), float(n.translation[2]));
    if (n.rotation.size() == 4)
        r = Quaternion(float(n.rotation[0]), float(n.rotation[1]), float(n.rotation[2]), float(n.rotation[3]));
    return Matrix4x4::TRS(t, r, Vector3(1, 1, 1));
}

// World matrices of every node, walking down from the scene roots.
std::vector<Matrix4x4> WorldMatrices(const tinygltf::Model& m) {
    // A node that no scene root leads to keeps the identity matrix, so a bone left out of the
    // hierarchy fails the position test unless it belongs at the origin.
    std::vector<Matrix4x4> world(m.nodes.size(), Matrix4x4::identity());
    std::vector<std::pair<int, Matrix4x4>> stack;
    for (int root : m.scenes.at(0).nodes) stack.emplace_back(root, Matrix4x4::identity());
    while (!stack.empty()) {
        // The entry is copied out before pop_back destroys it.
        auto [node, parent] = stack.back();
        stack.pop_back();
        // The parent stands on the left, and the result is stored before the children are queued,
        // since they take it as their own parent matrix.
        world[node] = parent * Local(m.nodes[node]);
        for (int c : m.nodes[node].children) stack.emplace_back(c, world[node]);
    }
    return world;
}

// Finds the node mapped to a bone, or -1 when there is none. VRM 1.0 keeps an object keyed by bone
// name, so one lookup is enough; VRM 0.x keeps a list of records that has to be searched.
int HumanNode(const tinygltf::Model& m, const vrmgen::Fixture& f, HumanBodyBones b) {
    if (f.version == vrmgen::VrmVersion::V1) {
        const tinygltf::Value& bones = m.extensions.at("VRMC_vrm").Get("humanoid").Get("humanBones");
        const std::string name = vrmgen::Vrm1BoneName(b);
        return bones.Has(name) ? bones.Get(name).Get("node").GetNumberAsInt() : -1;
    }
    const tinygltf::Value& bones = m.extensions.at("VRM").Get("humanoid").Get("humanBones");
    for (std::size_t i = 0; i < bones.ArrayLen(); ++i)
        if (bones.Get(int(i)).Get("bone").Get<std::string>() == vrmgen::Vrm0BoneName(b))
            return bones.Get(int(i)).Get("node").GetNumberAsInt();
    return -1;
}

TEST(VrmFixtures, EveryBoneStandsAtTheFigurePositionInFileAxes) {
    for (const vrmgen::NamedFixture& nf : vrmgen::AllFixtures()) {
        SCOPED_TRACE(nf.fileName);
        const vrmgen::Fixture& f = nf.fixture;
        const tinygltf::Model m = Parse(f.doc.Pack());
        const std::vector<Matrix4x4> world = WorldMatrices(m);
        for (HumanBodyBones b : f.bones) {
            const int node = HumanNode(m, f, b);
            // Stops the test before -1 could be used as an index into world.
            ASSERT_GE(node, 0) << engine::HumanBodyBonesName(b);
            const Vector3 expected = vrmgen::ToFile(vrmgen::FigurePosition(b), f.version);
            const Matrix4x4& w = world[node];
            // Column 3 of the world matrix holds the position. The comparison covers the whole
            // parent chain, so a wrong rest rotation further up shows as a displaced bone here.
            EXPECT_NEAR(w(0, 3), expected.x, 1e-5) << engine::HumanBodyBonesName(b);
            EXPECT_NEAR(w(1, 3), expected.y, 1e-5) << engine::HumanBodyBonesName(b);
            EXPECT_NEAR(w(2, 3), expected.z, 1e-5) << engine::HumanBodyBonesName(b);
        }
    }
}

TEST(VrmFixtures, HoldWhatTheirDescriptionSays) {
    const vrmgen::Fixture a = vrmgen::SkinnedVrm0(), b = vrmgen::RigidVrm1(), c = vrmgen::FullVrm1();
    EXPECT_EQ(a.bones.size(), 22u);
    // All bones but UpperChest and Jaw.
    EXPECT_EQ(b.bones.size(), 53u);
    const tinygltf::Model ma = Parse(a.doc.Pack()), mb = Parse(b.doc.Pack()), mc = Parse(c.doc.Pack());
    EXPECT_EQ(ma.skins.size(), 1u);
    EXPECT_EQ(ma.skins[0].joints.size(), 22u);
    EXPECT_TRUE(mb.skins.empty());
    EXPECT_EQ(mc.skins.at(0).joints.size(), 53u);
    // Rest rotations on the arm and finger nodes of the VRM 1.0 files only.
    const int hand = HumanNode(mb, b, HumanBodyBones::LeftHand);
    // AddSkeleton writes a rotation only when it differs from identity, so its presence tells
    // rotated bones from plain ones.
    EXPECT_EQ(mb.nodes[hand].rotation.size(), 4u);
    EXPECT_TRUE(mb.nodes[HumanNode(mb, b, HumanBodyBones::Head)].rotation.empty());
    EXPECT_TRUE(ma.nodes[HumanNode(ma, a, HumanBodyBones::LeftHand)].rotation.empty());
    // VRM 1.0's thumb names: the metacarpal is the engine's proximal thumb bone.
    EXPECT_EQ(HumanNode(mb, b, HumanBodyBones::LeftThumbProximal),
              mb.extensions.at("VRMC_vrm").Get("humanoid").Get("humanBones").Get("leftThumbMetacarpal").Get("node").GetNumberAsInt());
    // The sparse target has no buffer view of its own.
    const tinygltf::Mesh& face = mc.meshes.back();
    // Target 2 of the last mesh is "jawOpen"; this relies on FullVrm1 adding the face mesh last.
    const int sparse = face.primitives[0].targets[2].at("POSITION");
    // The reader reports -1 for an accessor that names no buffer view.
    EXPECT_EQ(mc.accessors[sparse].bufferView, -1);
    EXPECT_TRUE(mc.accessors[sparse].sparse.isSparse);
    // The embedded image is a real PNG.
    const tinygltf::BufferView& view = ma.bufferViews[ma.images.at(0).bufferView];
    int w = 0, h = 0, n = 0;
    // Only the image header is parsed, which is enough to show that the view's offset and length
    // frame a PNG.
    EXPECT_TRUE(stbi_info_from_memory(ma.buffers[0].data.data() + view.byteOffset, int(view.byteLength), &w, &h, &n));
    EXPECT_EQ(w, 2);
}

TEST(VrmFixtures, ClaimedPngSizeIsReadFromTheHeader) {
    // (A reader's own limits may refuse larger claims from the header alone.)
    const std::vector<std::uint8_t> png = vrmgen::PngClaiming(12000, 9000);
    int w = 0, h = 0, n = 0;
    // The stored pixels are still those of a 1 x 1 image, so asking for the size alone is what
    // makes this succeed; nothing is decoded.
    ASSERT_TRUE(stbi_info_from_memory(png.data(), int(png.size()), &w, &h, &n));
    EXPECT_EQ(w, 12000);
    EXPECT_EQ(h, 9000);
}

}  // namespace
