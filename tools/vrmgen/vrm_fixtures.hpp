#pragma once
// Test avatars written as VRM files by our own GLB writer: one figure, three files.
//  - SkinnedVrm0: VRM 0.x, a skinned body over 22 bones (the 15 required ones, Chest, Neck, both
//    shoulders and toes, Jaw), two primitives (toon, unlit), two morph targets and two blend shape groups.
//  - RigidVrm1: VRM 1.0, 53 bones (all but UpperChest and Jaw), no skin: boxes on the head, the hands and
//    the hips (toon, unlit, lit, no material); the arm and finger nodes carry rest rotations.
//  - FullVrm1: RigidVrm1's bones with a skinned body, a rigid face under the head with ARKit-named
//    targets (one of them sparse without a buffer view), mesh weights and expressions with overrides.
// Every fact a test checks is given here in engine axes (left-handed, +z forward, the performer's left
// hand at -x, metres); the files hold them in glTF axes (VRM 1.0 negates x, VRM 0.x negates z).
#include <string>
#include <vector>

#include "glb_writer.hpp"
#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace vrmgen {

enum class VrmVersion { V0, V1 };

// The figure's rest position of a bone in world space, engine axes (Hips at y 1.0, Head at 1.6, the left
// hand at x -0.65).
engine::Vector3 FigurePosition(engine::HumanBodyBones bone);
// The world rest rotation a file gives the bone's node (engine axes); identity where a file has none.
engine::Quaternion FileRestRotation(engine::HumanBodyBones bone, bool restRotations);
// The bone's name in each version's humanoid table ("leftThumbMetacarpal" is VRM 1.0's thumb proximal).
std::string Vrm1BoneName(engine::HumanBodyBones bone);
std::string Vrm0BoneName(engine::HumanBodyBones bone);

// File axes from engine axes and back (each conversion is its own inverse).
engine::Vector3 ToFile(engine::Vector3 v, VrmVersion version);
engine::Quaternion ToFile(engine::Quaternion q, VrmVersion version);

struct MeshFacts {
    std::string node;                       // the node that holds the mesh
    bool skinned = false;
    std::vector<engine::Vector3> vertices;  // world space at rest, engine axes
    std::vector<std::string> slots;         // per primitive: "toon", "unlit" or "lit"
    std::vector<std::string> targetNames;   // as written
    std::vector<float> weights100;          // mesh weights on the 0..100 scale
    // Drawing data where the file has it (empty otherwise): normals in engine axes, UVs with the engine's
    // origin at the image's bottom left (the file's v is 1 - v).
    std::vector<engine::Vector3> normals;
    std::vector<engine::Vector2> uv;
    // One morph target's deltas in engine axes: target index and per-vertex delta (zero elsewhere).
    int sparseTarget = -1;
    std::vector<engine::Vector3> sparseDeltas;
};

struct ExpressionFacts {
    std::string name;     // preset or custom name
    bool preset = true;
    bool isBinary = false;
    std::string overrideBlink, overrideLookAt, overrideMouth;  // "none", "block", "blend"
    struct Bind {
        std::string mesh;  // the mesh's node
        int index = 0;
        float weight = 0;  // 0..1
    };
    std::vector<Bind> binds;
};

struct Fixture {
    GlbDocument doc;
    VrmVersion version = VrmVersion::V1;
    std::vector<engine::HumanBodyBones> bones;  // the bones the humanoid table maps
    std::vector<MeshFacts> meshes;
    std::vector<ExpressionFacts> expressions;
    int imageCount = 0;
};

Fixture SkinnedVrm0();
Fixture RigidVrm1();
Fixture FullVrm1();

// The three fixtures by file name ("skinned_vrm0.vrm", "rigid_vrm1.vrm", "full_vrm1.vrm").
struct NamedFixture {
    std::string fileName;
    Fixture fixture;
};
std::vector<NamedFixture> AllFixtures();

}  // namespace vrmgen
