// The generated avatars through the importer: one figure from VRM 0.x and 1.0 files in engine axes,
// the normalised skeleton, meshes at their world places, and names, slots and expressions as written.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "platform/engine/math_test_support.hpp"
#include "vrm_import_test_support.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Vector3;
using vrmtest::Import;
using vrmtest::NodeWorld;

// A negative index stands for a primitive without a material and reads as "lit", the same answer
// as the Lit slot, which leaves the switch for the shared return. Other indices must lie inside
// m.materials, since nothing here checks the upper bound.
std::string SlotName(const vrm::VrmModel& m, int material) {
    if (material < 0) return "lit";
    switch (m.materials[static_cast<std::size_t>(material)].slot) {
        case vrm::ShaderSlot::Toon: return "toon";
        case vrm::ShaderSlot::Unlit: return "unlit";
        case vrm::ShaderSlot::Lit: break;
    }
    return "lit";
}

// The corners start inverted, lo at the largest float and hi at the most negative, so the first
// Add sets both to that vertex. A box that never receives a vertex stays inverted.
struct Box {
    Vector3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    Vector3 hi{-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
    void Add(Vector3 v) {
        lo = {std::min(lo.x, v.x), std::min(lo.y, v.y), std::min(lo.z, v.z)};
        hi = {std::max(hi.x, v.x), std::max(hi.y, v.y), std::max(hi.z, v.z)};
    }
};

// The parameter is an index into AllFixtures. gtest constructs a new object for each test, so
// every test gets its own copy of the fixture.
class EveryFixture : public ::testing::TestWithParam<int> {
protected:
    vrmgen::Fixture fixture = vrmgen::AllFixtures()[static_cast<std::size_t>(GetParam())].fixture;
};

TEST_P(EveryFixture, BonesStandAtTheFigurePositionsOnANormalisedSkeleton) {
    const vrm::ImportResult r = Import(fixture.doc);
    ASSERT_TRUE(r.model) << r.error;
    const vrm::VrmModel& m = *r.model;
    // The streamed message is evaluated only when the expectation fails, so front() is reached
    // only with at least one warning present.
    EXPECT_TRUE(m.warnings.empty()) << m.warnings.front();
    EXPECT_EQ(m.version, fixture.version == vrmgen::VrmVersion::V1 ? vrm::VrmVersion::V1 : vrm::VrmVersion::V0);

    // The table lets the loop visit every engine bone, so a bone the fixture lacks must read -1
    // and cannot pick up a node unnoticed.
    std::vector<bool> mapped(engine::kHumanBoneCount, false);
    for (HumanBodyBones b : fixture.bones) mapped[static_cast<std::size_t>(b)] = true;
    for (int b = 0; b < engine::kHumanBoneCount; ++b) {
        const auto bone = static_cast<HumanBodyBones>(b);
        const int node = m.humanoid[static_cast<std::size_t>(b)];
        SCOPED_TRACE(engine::HumanBodyBonesName(bone));
        if (!mapped[static_cast<std::size_t>(b)]) {
            EXPECT_EQ(node, -1);
            continue;
        }
        // This is an assertion and not an expectation because the node index is used on m.nodes
        // right below.
        ASSERT_GE(node, 0);
        // The fixture names each bone's node after the engine bone, so the thumb's three bones read
        // from 1.0's metacarpal/proximal/distal land on the engine's proximal/intermediate/distal.
        EXPECT_EQ(m.nodes[static_cast<std::size_t>(node)].name, "J_" + std::string(engine::HumanBodyBonesName(bone)));
        EXPECT_VEC3_EQ(NodeWorld(m, node), vrmgen::FigurePosition(bone), 1e-5);
    }
    // Each parent must come before its child, and -1 marks a root, so the node at index 0 can only
    // be a root. Identity rotations and unit scales are what allow NodeWorld to add up local
    // positions without composing matrices.
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        EXPECT_LT(m.nodes[i].parent, static_cast<int>(i));
        EXPECT_EQ(m.nodes[i].localRotation, engine::Quaternion::identity());
        EXPECT_EQ(m.nodes[i].localScale, Vector3(1, 1, 1));
    }
    // Humanoid entries 0 and 10 are the hips and the head. The head must stand 0.6 straight above
    // the hips, and the left hand at negative x, which a figure mirrored by the axis conversion
    // would fail.
    const Vector3 hips = NodeWorld(m, m.humanoid[0]), head = NodeWorld(m, m.humanoid[10]);
    EXPECT_NEAR(head.x, hips.x, 1e-6);
    EXPECT_NEAR(head.z, hips.z, 1e-6);
    EXPECT_NEAR(head.y - hips.y, 0.6f, 1e-5);
    EXPECT_LT(NodeWorld(m, m.humanoid[static_cast<int>(HumanBodyBones::LeftHand)]).x, 0.0f);
}

TEST_P(EveryFixture, MeshesCoverTheirVerticesInWorldSpace) {
    const vrm::ImportResult r = Import(fixture.doc);
    ASSERT_TRUE(r.model) << r.error;
    const vrm::VrmModel& m = *r.model;
    // With equal counts and each fixture mesh then found by its node's name, the order of the
    // meshes does not matter.
    ASSERT_EQ(m.meshes.size(), fixture.meshes.size());
    for (const vrmgen::MeshFacts& facts : fixture.meshes) {
        SCOPED_TRACE(facts.node);
        const vrm::VrmMesh* mesh = vrmtest::MeshOn(m, facts.node);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->skinned, facts.skinned);
        // Only the extents are compared, so the check does not depend on vertex order. The wanted
        // corners come from the fixture's world-space vertices, the others from RestVertex, which
        // goes through the node for a rigid mesh and through bones and bind poses for a skinned
        // one.
        Box want, got;
        for (Vector3 v : facts.vertices) want.Add(v);
        for (std::size_t v = 0; v < mesh->vertices.size(); ++v) got.Add(vrmtest::RestVertex(m, *mesh, v));
        EXPECT_VEC3_EQ(got.lo, want.lo, 1e-5);
        EXPECT_VEC3_EQ(got.hi, want.hi, 1e-5);
        // Submeshes are triangle lists, so the index count divides by three. The cast turns a
        // negative index into a huge value, so this one comparison catches both ends of the range.
        for (const std::vector<int>& submesh : mesh->submeshes) {
            EXPECT_EQ(submesh.size() % 3, 0u);
            for (int i : submesh) EXPECT_LT(static_cast<std::size_t>(i), mesh->vertices.size());
        }
    }
}

TEST_P(EveryFixture, NamesSlotsWeightsAndExpressionsAsWritten) {
    const vrm::ImportResult r = Import(fixture.doc);
    ASSERT_TRUE(r.model) << r.error;
    const vrm::VrmModel& m = *r.model;
    for (const vrmgen::MeshFacts& facts : fixture.meshes) {
        SCOPED_TRACE(facts.node);
        const vrm::VrmMesh* mesh = vrmtest::MeshOn(m, facts.node);
        ASSERT_NE(mesh, nullptr);
        std::vector<std::string> slots, names;
        std::vector<float> weights;
        // The mesh holds its materials in slot order, and a slot without a material appears as
        // "lit".
        for (int material : mesh->materials) slots.push_back(SlotName(m, material));
        for (const vrm::VrmBlendShape& s : mesh->blendShapes) {
            names.push_back(s.name);
            weights.push_back(s.defaultWeight);
            // Deltas are dense, one per vertex, even for a target stored sparsely in the file.
            EXPECT_EQ(s.deltas.size(), mesh->vertices.size());
        }
        // Whole vectors are compared, so order counts too. That matters for blend shapes because
        // expression binds refer to them by index.
        EXPECT_EQ(slots, facts.slots);
        EXPECT_EQ(names, facts.targetNames);
        EXPECT_EQ(weights, facts.weights100);
        ASSERT_EQ(mesh->normals.size(), facts.normals.size());
        for (std::size_t v = 0; v < facts.normals.size(); ++v) EXPECT_EQ(mesh->normals[v], facts.normals[v]) << "normal " << v;
        ASSERT_EQ(mesh->uv.size(), facts.uv.size());
        for (std::size_t v = 0; v < facts.uv.size(); ++v) {
            EXPECT_EQ(mesh->uv[v].x, facts.uv[v].x) << "uv " << v;
            EXPECT_EQ(mesh->uv[v].y, facts.uv[v].y) << "uv " << v;
        }
        // A negative sparseTarget means the mesh has no sparse target to check.
        if (facts.sparseTarget >= 0) {
            // The sparse target has no base view: its deltas are exactly the sparse values.
            const std::vector<Vector3>& deltas = mesh->blendShapes[static_cast<std::size_t>(facts.sparseTarget)].deltas;
            ASSERT_EQ(deltas.size(), facts.sparseDeltas.size());
            for (std::size_t v = 0; v < deltas.size(); ++v) EXPECT_EQ(deltas[v], facts.sparseDeltas[v]) << "vertex " << v;
        }
    }

    ASSERT_EQ(m.expressions.size(), fixture.expressions.size());
    for (const vrmgen::ExpressionFacts& facts : fixture.expressions) {
        SCOPED_TRACE(facts.name);
        // Expressions are matched by name, so their order is free; the size check above catches
        // extra ones.
        const auto e = std::find_if(m.expressions.begin(), m.expressions.end(),
                                    [&](const vrm::VrmExpression& x) { return x.name == facts.name; });
        ASSERT_NE(e, m.expressions.end());
        // An override the fixture leaves empty must come out of the importer as the word "none".
        auto orNone = [](const std::string& s) { return s.empty() ? std::string("none") : s; };
        EXPECT_EQ(e->preset, facts.preset);
        EXPECT_EQ(e->isBinary, facts.isBinary);
        EXPECT_EQ(e->overrideBlink, orNone(facts.overrideBlink));
        EXPECT_EQ(e->overrideLookAt, orNone(facts.overrideLookAt));
        EXPECT_EQ(e->overrideMouth, orNone(facts.overrideMouth));
        ASSERT_EQ(e->binds.size(), facts.binds.size());
        for (std::size_t k = 0; k < facts.binds.size(); ++k) {
            // A bind stores an index into m.meshes, while the fixture names a node. Going through
            // the mesh's node compares the two without assuming a shared mesh numbering.
            const vrm::VrmMesh& mesh = m.meshes[static_cast<std::size_t>(e->binds[k].mesh)];
            EXPECT_EQ(m.nodes[static_cast<std::size_t>(mesh.node)].name, facts.binds[k].mesh);
            EXPECT_EQ(e->binds[k].blendShape, facts.binds[k].index);
            EXPECT_FLOAT_EQ(e->binds[k].weight, facts.binds[k].weight);
        }
    }
    EXPECT_EQ(m.textures.size(), static_cast<std::size_t>(fixture.imageCount));
    // Pixels are four bytes each with no row padding, so a 2 by 2 image would hold 16 bytes.
    for (const vrm::VrmTexture& t : m.textures) EXPECT_EQ(t.rgba.size(), static_cast<std::size_t>(t.width * t.height * 4));
}

// The labels are indexed by the parameter value, so a further value in the instantiation below
// needs a further entry here. gtest requires them to be unique and free of spaces and punctuation.
std::string FixtureName(const ::testing::TestParamInfo<int>& info) {
    const char* names[] = {"SkinnedVrm0", "RigidVrm1", "FullVrm1"};
    return names[info.param];
}
INSTANTIATE_TEST_SUITE_P(Vrm, EveryFixture, ::testing::Values(0, 1, 2), FixtureName);

TEST(VrmImport, BothVersionsGiveOneFigure) {
    const vrm::ImportResult a = Import(vrmgen::SkinnedVrm0().doc), b = Import(vrmgen::RigidVrm1().doc);
    ASSERT_TRUE(a.model && b.model) << a.error << b.error;
    // Bones the second figure lacks are skipped, because NodeWorld returns the origin for -1 and
    // the comparison would then say nothing about the bone.
    for (HumanBodyBones bone : vrmgen::SkinnedVrm0().bones) {
        if (b.model->humanoid[static_cast<std::size_t>(bone)] < 0) continue;
        SCOPED_TRACE(engine::HumanBodyBonesName(bone));
        EXPECT_VEC3_EQ(NodeWorld(*a.model, a.model->humanoid[static_cast<std::size_t>(bone)]),
                       NodeWorld(*b.model, b.model->humanoid[static_cast<std::size_t>(bone)]), 1e-5);
    }
}

// Target names come from the mesh's extras, else the first primitive's; a missing, empty or repeated
// name is generated, unique, and no index shifts.
TEST(VrmImport, TargetNamesFromMeshOrPrimitiveExtras) {
    // A null value means the extras are left out. In the repeated case, index 1 is empty and its
    // generated name blendShape1 is already taken, so it becomes blendShape1_1; index 2 repeats a
    // name and becomes blendShape2; index 3 has no entry and becomes blendShape3.
    struct Case {
        const char* name;
        nlohmann::json meshExtras, primitiveExtras;
        std::vector<std::string> want;
    } cases[] = {
        {"primitive extras", nullptr, {{"targetNames", {"a", "b", "c", "d"}}}, {"a", "b", "c", "d"}},
        {"mesh extras win", {{"targetNames", {"a", "b", "c", "d"}}}, {{"targetNames", {"w", "x", "y", "z"}}}, {"a", "b", "c", "d"}},
        {"missing, empty, repeated", {{"targetNames", {"blendShape1", "", "blendShape1"}}}, nullptr,
         {"blendShape1", "blendShape1_1", "blendShape2", "blendShape3"}},
        {"none at all", nullptr, nullptr, {"blendShape0", "blendShape1", "blendShape2", "blendShape3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case edits the document, so each one starts from a fresh fixture.
        vrmgen::Fixture f = vrmgen::FullVrm1();
        for (nlohmann::json& mesh : f.doc.gltf["meshes"]) {
            if (mesh["name"] != "Face") continue;
            // The fixture's own extras go first, so that a null case really tests a mesh without
            // them.
            mesh.erase("extras");
            if (!c.meshExtras.is_null()) mesh["extras"] = c.meshExtras;
            if (!c.primitiveExtras.is_null()) mesh["primitives"][0]["extras"] = c.primitiveExtras;
        }
        const vrm::ImportResult r = Import(f.doc);
        ASSERT_TRUE(r.model) << r.error;
        std::vector<std::string> names;
        for (const vrm::VrmBlendShape& s : vrmtest::MeshOn(*r.model, "Face")->blendShapes) names.push_back(s.name);
        EXPECT_EQ(names, c.want);
    }
}

// With a base view the sparse values replace the base at their indices; elsewhere the base stands.
TEST(VrmImport, SparseTargetOverABaseView) {
    vrmgen::Fixture f = vrmgen::FullVrm1();
    // The reference stays valid because only f.doc is changed from here on, not f.meshes.
    const vrmgen::MeshFacts& face = f.meshes.back();
    ASSERT_EQ(face.node, "Face");
    const Vector3 base(0.004f, 0.002f, -0.001f);  // engine axes
    // The base is written in the file's axes and the importer turns it back. The checks below are
    // exact, so the round trip must not lose a bit.
    const Vector3 file = vrmgen::ToFile(base, f.version);
    // The same vector is repeated four times, once for each vertex of the face.
    const std::vector<float> values = {file.x, file.y, file.z, file.x, file.y, file.z, file.x, file.y, file.z, file.x, file.y, file.z};
    const int view = f.doc.AddViewOf(values);
    for (nlohmann::json& a : f.doc.gltf["accessors"])
        if (a.contains("sparse")) a["bufferView"] = view;
    const vrm::ImportResult r = Import(f.doc);
    ASSERT_TRUE(r.model) << r.error;
    const std::vector<Vector3>& deltas = vrmtest::MeshOn(*r.model, "Face")->blendShapes[static_cast<std::size_t>(face.sparseTarget)].deltas;
    ASSERT_EQ(deltas.size(), 4u);
    // Vertices 0 and 1 have no sparse entry and keep the base, while 2 and 3 take the sparse
    // values in its place instead of adding to it.
    EXPECT_EQ(deltas[0], base);
    EXPECT_EQ(deltas[1], base);
    EXPECT_EQ(deltas[2], face.sparseDeltas[2]);
    EXPECT_EQ(deltas[3], face.sparseDeltas[3]);
}

TEST(VrmImport, CancelledTokenThrowsBeforeAnyWork) {
    engine::CancellationTokenSource source;
    source.Cancel();
    // The same document imports without error in the tests above, so the cancelled token is the
    // only cause left for the exception. ImportVrm is called directly because the Import helper
    // passes an empty token.
    const std::vector<std::uint8_t> bytes = vrmgen::RigidVrm1().doc.Pack();
    EXPECT_THROW(vrm::ImportVrm(bytes, source.Token()), engine::OperationCanceled);
}

}  // namespace
