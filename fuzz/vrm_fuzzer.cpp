// Fuzz target: arbitrary bytes through the VRM importer (the file is outside input). Besides memory
// safety it checks what the importer promises of a model it returns: every index in range, every
// number finite, parents before children. Refusals are results, never exceptions.
// Each GLB input also runs once more with its chunk lengths repaired (see Repaired).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "platform/vrm/vrm_import.hpp"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool Finite(engine::Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

template <class V>
bool In(int i, const V& items) {
    return i >= 0 && static_cast<std::size_t>(i) < items.size();
}

void CheckModel(const vrm::VrmModel& m) {
    for (std::size_t i = 0; i < m.nodes.size(); ++i) {
        Check(m.nodes[i].parent < static_cast<int>(i));
        Check(Finite(m.nodes[i].localPosition));
    }
    for (int node : m.humanoid) Check(node == -1 || In(node, m.nodes));
    for (const vrm::VrmMesh& mesh : m.meshes) {
        Check(In(mesh.node, m.nodes));
        for (engine::Vector3 v : mesh.vertices) Check(Finite(v));
        Check(mesh.submeshes.size() == mesh.materials.size());
        for (const auto& submesh : mesh.submeshes) {
            Check(submesh.size() % 3 == 0);
            for (int i : submesh) Check(In(i, mesh.vertices));
        }
        for (int material : mesh.materials) Check(material == -1 || In(material, m.materials));
        if (mesh.skinned) {
            Check(mesh.weights.size() == mesh.vertices.size() && mesh.bindposes.size() == mesh.bones.size());
            for (int b : mesh.bones) Check(In(b, m.nodes));
            for (const engine::BoneWeight& w : mesh.weights)
                Check(In(w.boneIndex0, mesh.bones) && In(w.boneIndex1, mesh.bones) && In(w.boneIndex2, mesh.bones) &&
                      In(w.boneIndex3, mesh.bones));
        }
        for (const vrm::VrmBlendShape& s : mesh.blendShapes) {
            Check(s.deltas.size() == mesh.vertices.size() && std::isfinite(s.defaultWeight));
            for (engine::Vector3 d : s.deltas) Check(Finite(d));
        }
    }
    for (const vrm::VrmMaterial& mat : m.materials) Check(mat.baseColorTexture == -1 || In(mat.baseColorTexture, m.textures));
    for (const vrm::VrmTexture& t : m.textures)
        Check(t.rgba.empty() || t.rgba.size() == static_cast<std::size_t>(t.width) * static_cast<std::size_t>(t.height) * 4);
    for (const vrm::VrmExpression& e : m.expressions)
        for (const vrm::VrmExpressionBind& b : e.binds) {
            Check(In(b.mesh, m.meshes) && In(b.blendShape, m.meshes[static_cast<std::size_t>(b.mesh)].blendShapes));
            Check(b.weight >= 0.0f && b.weight <= 1.0f);
        }
}

void Run(std::span<const std::uint8_t> bytes) {
    const vrm::ImportResult r = vrm::ImportVrm(bytes);
    Check(r.model ? r.error.empty() : r.error.rfind("VRM import: ", 0) == 0);
    if (r.model) CheckModel(*r.model);
}

void PutU32(std::vector<std::uint8_t>& out, std::size_t at, std::size_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A mutation that grows or shrinks the JSON text breaks the GLB's lengths, so the file would stop at
// the header check. The repaired copy takes the JSON up to the binary chunk's marker and fixes every
// length, so such mutations reach the parse and the build.
std::vector<std::uint8_t> Repaired(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint8_t kBin[] = {'B', 'I', 'N', 0};
    if (size < 20 || std::memcmp(data, "glTF", 4) != 0) return {};
    const std::uint8_t* end = data + size;
    const std::uint8_t* marker = std::search(data + 24, end, kBin, kBin + 4);
    const std::size_t jsonEnd = marker == end ? size : static_cast<std::size_t>(marker - data) - 4;
    std::vector<std::uint8_t> out(data, data + jsonEnd);
    while (out.size() % 4) out.push_back(' ');
    PutU32(out, 12, out.size() - 20);
    if (marker != end) {
        const std::size_t bin = static_cast<std::size_t>(end - (marker + 4));
        const std::size_t at = out.size();
        out.resize(at + 8);
        PutU32(out, at, bin);
        std::memcpy(&out[at + 4], kBin, 4);
        out.insert(out.end(), marker + 4, end);
    }
    PutU32(out, 8, out.size());
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Run(std::span<const std::uint8_t>(data, size));
    const std::vector<std::uint8_t> repaired = Repaired(data, size);
    if (!repaired.empty() && (repaired.size() != size || std::memcmp(repaired.data(), data, size) != 0)) Run(repaired);
    return 0;
}
