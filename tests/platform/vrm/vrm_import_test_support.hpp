#pragma once
// Helpers for the importer tests: import a fixture's document, and read the imported model back into
// world space (the normalised skeleton: every node at identity, so a node's world position is the sum
// of the local positions up its chain).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/vrm/vrm_import.hpp"
#include "vrm_fixtures.hpp"

namespace vrmtest {

inline vrm::ImportResult Import(const vrmgen::GlbDocument& doc, const vrm::ImportLimits& limits = {}) {
    const std::vector<std::uint8_t> bytes = doc.Pack();
    return vrm::ImportVrm(bytes, {}, limits);
}

inline engine::Vector3 NodeWorld(const vrm::VrmModel& m, int node) {
    engine::Vector3 p{};
    for (; node >= 0; node = m.nodes[static_cast<std::size_t>(node)].parent) p = p + m.nodes[static_cast<std::size_t>(node)].localPosition;
    return p;
}

inline int NodeNamed(const vrm::VrmModel& m, const std::string& name) {
    for (std::size_t i = 0; i < m.nodes.size(); ++i)
        if (m.nodes[i].name == name) return static_cast<int>(i);
    return -1;
}

inline const vrm::VrmMesh* MeshOn(const vrm::VrmModel& m, const std::string& node) {
    for (const vrm::VrmMesh& mesh : m.meshes)
        if (m.nodes[static_cast<std::size_t>(mesh.node)].name == node) return &mesh;
    return nullptr;
}

// Vertex `v` of a mesh at rest in world space: rigid through its node, skinned through its bones and
// bind poses.
inline engine::Vector3 RestVertex(const vrm::VrmModel& m, const vrm::VrmMesh& mesh, std::size_t v) {
    if (!mesh.skinned) return NodeWorld(m, mesh.node) + mesh.vertices[v];
    const engine::BoneWeight& w = mesh.weights[v];
    const int bones[] = {w.boneIndex0, w.boneIndex1, w.boneIndex2, w.boneIndex3};
    const float weights[] = {w.weight0, w.weight1, w.weight2, w.weight3};
    engine::Vector3 out{};
    for (int k = 0; k < 4; ++k) {
        if (weights[k] == 0.0f) continue;
        const std::size_t b = static_cast<std::size_t>(bones[k]);
        const engine::Matrix4x4 skin = engine::Matrix4x4::Translate(NodeWorld(m, mesh.bones[b])) * mesh.bindposes[b];
        out = out + skin.MultiplyPoint3x4(mesh.vertices[v]) * weights[k];
    }
    return out;
}

}  // namespace vrmtest
