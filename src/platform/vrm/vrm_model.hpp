#pragma once
// A VRM avatar as the importer hands it over: plain, validated data in engine axes (left-handed, +z
// forward, the avatar's left hand at -x, metres), with no scene objects. Everything here has passed the
// importer's checks: every index is in range, every number finite, the node tree acyclic, the humanoid
// valid. The skeleton is normalised: every node rests at identity rotation and unit scale, each node's
// rest rotation and scale having been baked into its children's positions, the inverse bind matrices
// and the rigid vertices, so every bone rests at identity relative to the root.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/color.hpp"
#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/matrix.hpp"
#include "platform/engine/mesh.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace vrm {

enum class VrmVersion { V0, V1 };  // VRM 0.x (extensions.VRM), VRM 1.0 (extensions.VRMC_vrm)

// The shader family a material is drawn with.
enum class ShaderSlot { Toon, Unlit, Lit };

struct VrmNode {
    std::string name;  // the file's node name, or "node<i>" when it has none
    int parent = -1;   // index of an earlier node; -1 = child of the avatar root
    engine::Vector3 localPosition{};
    engine::Quaternion localRotation = engine::Quaternion::identity();  // identity after normalisation
    engine::Vector3 localScale{1.0f, 1.0f, 1.0f};                        // one after normalisation
};

// An image from a buffer view. Nothing in the application reads pixels: `rgba` is empty unless the
// image was decoded within the caps; an image left empty carries a warning in the model.
struct VrmTexture {
    std::string name;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

struct VrmMaterial {
    std::string name;
    ShaderSlot slot = ShaderSlot::Lit;
    engine::Color baseColor{1.0f, 1.0f, 1.0f, 1.0f};
    int baseColorTexture = -1;  // index into textures, or -1
};

struct VrmBlendShape {
    std::string name;                      // unique within the mesh (missing or repeated names generated)
    std::vector<engine::Vector3> deltas;   // one per vertex, engine axes, reached at weight 100
    float defaultWeight = 0.0f;            // mesh.weights x 100
};

// One glTF mesh instance (a node's mesh): its primitives become submeshes of one mesh.
struct VrmMesh {
    std::string name;
    int node = -1;        // the node that carries the renderer
    bool skinned = false; // a skin: SkinnedMeshRenderer with bones; else rigid on its node
    std::vector<engine::Vector3> vertices;     // skinned: bind space of the renderer's node; rigid: node space
    std::vector<engine::Vector3> normals;      // one per vertex (same space), or empty
    std::vector<engine::Vector2> uv;           // TEXCOORD_0, one per vertex, or empty
    std::vector<engine::BoneWeight> weights;   // skinned: one per vertex, indices into `bones`
    std::vector<int> bones;                    // skinned: node indices
    std::vector<engine::Matrix4x4> bindposes;  // skinned: one per bone (engine axes, normalised rest)
    std::vector<std::vector<int>> submeshes;   // triangle indices per primitive
    std::vector<int> materials;                // per submesh: index into materials, -1 = default lit
    std::vector<VrmBlendShape> blendShapes;
};

struct VrmExpressionBind {
    int mesh = -1;        // index into meshes
    int blendShape = -1;  // index into that mesh's blend shapes
    float weight = 0.0f;  // 0..1
};

struct VrmExpression {
    std::string name;    // preset name ("happy", "blink", ...) or custom name
    bool preset = true;
    bool isBinary = false;
    std::string overrideBlink = "none", overrideLookAt = "none", overrideMouth = "none";
    std::vector<VrmExpressionBind> binds;
};

struct VrmModel {
    VrmVersion version = VrmVersion::V1;
    std::string title;                              // meta name (1.0) or title (0.x); may be empty
    std::vector<VrmNode> nodes;                     // parents before children
    std::array<int, engine::kHumanBoneCount> humanoid{};  // node per bone, -1 when not mapped
    std::vector<VrmMesh> meshes;
    std::vector<VrmMaterial> materials;
    std::vector<VrmTexture> textures;
    std::vector<VrmExpression> expressions;
    std::vector<std::string> warnings;              // what was dropped or left empty, one line each

    VrmModel() { humanoid.fill(-1); }
};

}  // namespace vrm
