#pragma once
// Avatar data files (JSON, "format": "tolvane-avatar", "version": 1) and their plain in-memory form.
// Instancing into a scene is in avatar_asset_instance.hpp.
//
// File layout:
//   "name":     text
//   "nodes":    [{"name", "parent" (a name listed earlier, or null for a child of the avatar root),
//                 "position" [x, y, z], optional "rotation" [x, y, z, w] (normalised on load),
//                 optional "scale" [x, y, z]}]          local pose, metres, engine axes
//   "humanoid": {"<HumanBodyBones name>": "<node name>", ...}
//   "meshes":   [{"name", "node" (the renderer's node), "rootBone" (node), "bones" [node names],
//                 "vertices" [[x, y, z, boneIndex], ...] (avatar-root space at bind, one influence),
//                 "blendShapes" [names], "materials" [{"name", "shader"} or null for an empty slot]}]
//   "clips":    [{"name", "length" (s, > 0), "loop" (bool),
//                 "curves": {"<HumanBodyBones name>": [{"time", "euler" [x, y, z] degrees or
//                            "rotation" [x, y, z, w]}, ...]}}]     local rotations, times ascending
// Validation (any failure: one Log::Error line "[AvatarAsset] <source>: <what>", nothing returned):
// JSON syntax and types, unknown keys are ignored; non-finite numbers; empty or duplicate node names;
// unknown or later parents; counts (nodes <= 4096, vertices <= 1 000 000, blendshapes <= 1024, keys per
// curve <= 100 000, file <= 64 MiB); unknown bone names, bones mapped to unknown nodes; the humanoid
// must be a valid humanoid (see humanoid_avatar.hpp); mesh bone indices in range, duplicate or empty
// blendshape names; clip keys inside [0, length] in strictly ascending time, zero quaternions.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/animation.hpp"
#include "platform/engine/humanoid_avatar.hpp"
#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace engine {

struct AvatarNodeData {
    std::string name;
    int parent = -1;  // index of an earlier node; -1 = child of the avatar root
    Vector3 localPosition{};
    Quaternion localRotation = Quaternion::identity();
    Vector3 localScale{1.0f, 1.0f, 1.0f};
};

struct AvatarMaterialData {
    std::string name;
    std::string shader;  // empty: no shader
};

struct AvatarMeshData {
    std::string name;
    int node = -1;      // node that carries the renderer
    int rootBone = -1;  // node, or -1
    std::vector<int> bones;  // node indices
    std::vector<Vector3> vertices;  // avatar-root space at bind
    std::vector<int> vertexBones;   // index into bones, one per vertex
    std::vector<std::string> blendShapes;
    std::vector<std::optional<AvatarMaterialData>> materials;  // nullopt: empty slot
};

struct AvatarAssetData {
    std::string name;
    std::vector<AvatarNodeData> nodes;
    std::array<int, kHumanBoneCount> humanoid{};  // node index per bone, -1 when not mapped
    std::vector<AvatarMeshData> meshes;
    std::vector<AnimationClip> clips;

    // Index of the node with this exact name, or -1.
    int FindNode(std::string_view name) const;
    // Bind pose of a node relative to the avatar root (through its parents; scale ignored).
    Vector3 RootPosition(int node) const;
    Quaternion RootRotation(int node) const;
    // The humanoid description of the data (valid when the data passed the loader).
    std::shared_ptr<Avatar> BuildAvatar() const;
};

// Parses and validates a data file's text. `source` names it in the log line. On failure `out` is
// left unchanged.
bool ParseAvatarAsset(std::string_view json, std::string_view source, AvatarAssetData& out);
// Reads and parses a file; a missing or unreadable file is logged like a parse failure.
bool LoadAvatarAsset(const std::string& path, AvatarAssetData& out);
// Application::streamingAssetsPath() + "/avatars/default_avatar.json".
std::string DefaultAvatarAssetPath();

}  // namespace engine
