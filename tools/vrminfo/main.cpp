// tolvane-vrm-info FILE: imports a VRM file and prints what came of it (bones present and missing,
// renderers, morph target names, material slots, expressions, warnings), or the refusal (exit 1).
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/vrm/vrm_import.hpp"

namespace {

// Lit leaves the switch for the shared return, so a value outside the enum also prints as "lit".
// With no default case, compilers that check enum switches can point out a newly added slot.
const char* SlotName(vrm::ShaderSlot s) {
    switch (s) {
        case vrm::ShaderSlot::Toon: return "toon";
        case vrm::ShaderSlot::Unlit: return "unlit";
        case vrm::ShaderSlot::Lit: break;
    }
    return "lit";
}

// Node, material, mesh and blend shape indices are used without a range check, so the model must
// be consistent; only a negative bone or material entry is handled as "none".
void Print(const vrm::VrmModel& m) {
    std::printf("version: %s\ntitle: %s\n", m.version == vrm::VrmVersion::V1 ? "1.0" : "0.x", m.title.c_str());
    std::string present, missing;
    int count = 0;
    for (int b = 0; b < engine::kHumanBoneCount; ++b) {
        const std::string name(engine::HumanBodyBonesName(static_cast<engine::HumanBodyBones>(b)));
        // A negative humanoid entry means no node is mapped to that bone. The reference picks the
        // list to extend, so both come out in enum order.
        std::string& list = m.humanoid[static_cast<std::size_t>(b)] >= 0 ? present : missing;
        list += (list.empty() ? "" : " ") + name;
        // The comparison adds 1 or 0; the missing count is later derived from it, so a model
        // lacking two bones prints "missing bones (2)".
        count += m.humanoid[static_cast<std::size_t>(b)] >= 0;
    }
    std::printf("nodes: %zu\nbones (%d): %s\nmissing bones (%d): %s\n", m.nodes.size(), count, present.c_str(),
                engine::kHumanBoneCount - count, missing.c_str());
    std::printf("renderers: %zu\n", m.meshes.size());
    for (const vrm::VrmMesh& mesh : m.meshes) {
        std::printf("  %s on node %s: %s, %zu vertices, %zu submeshes", mesh.name.c_str(),
                    m.nodes[static_cast<std::size_t>(mesh.node)].name.c_str(), mesh.skinned ? "skinned" : "rigid",
                    mesh.vertices.size(), mesh.submeshes.size());
        if (mesh.skinned) std::printf(", %zu bones", mesh.bones.size());
        std::printf("\n    slots:");
        // The sign is tested before the cast, since -1 as size_t would become a huge index.
        for (int mat : mesh.materials)
            std::printf(" %s", mat < 0 ? "lit (no material)" : SlotName(m.materials[static_cast<std::size_t>(mat)].slot));
        std::printf("\n");
        if (!mesh.blendShapes.empty()) {
            std::printf("    targets:");
            for (const vrm::VrmBlendShape& s : mesh.blendShapes) std::printf(" %s", s.name.c_str());
            std::printf("\n");
        }
    }
    std::printf("materials: %zu\n", m.materials.size());
    for (const vrm::VrmMaterial& mat : m.materials) std::printf("  %s: %s\n", mat.name.c_str(), SlotName(mat.slot));
    std::printf("textures: %zu\n", m.textures.size());
    // The temporary size string lives until the printf call ends, so its c_str() stays valid
    // there.
    for (const vrm::VrmTexture& t : m.textures)
        std::printf("  %s: %s\n", t.name.c_str(), t.rgba.empty() ? "empty" : (std::to_string(t.width) + " x " + std::to_string(t.height)).c_str());
    std::printf("expressions: %zu\n", m.expressions.size());
    for (const vrm::VrmExpression& e : m.expressions) {
        std::printf("  %s (%s%s, blink %s, lookAt %s, mouth %s):", e.name.c_str(), e.preset ? "preset" : "custom",
                    e.isBinary ? ", binary" : "", e.overrideBlink.c_str(), e.overrideLookAt.c_str(), e.overrideMouth.c_str());
        // blendShape counts within the bound mesh, not the whole model, so the mesh is looked up
        // first. The weight prints unscaled: 0.5 on target A of mesh Face gives " Face/A=0.5".
        for (const vrm::VrmExpressionBind& b : e.binds) {
            const vrm::VrmMesh& mesh = m.meshes[static_cast<std::size_t>(b.mesh)];
            std::printf(" %s/%s=%g", mesh.name.c_str(), mesh.blendShapes[static_cast<std::size_t>(b.blendShape)].name.c_str(), b.weight);
        }
        std::printf("\n");
    }
    std::printf("warnings: %zu\n", m.warnings.size());
    for (const std::string& w : m.warnings) std::printf("  %s\n", w.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // argc is tested first, so argv[1] is read only when it exists. A lone --help exits 0, a wrong
    // argument count 2.
    if (argc != 2 || std::string(argv[1]) == "--help") {
        std::fprintf(stderr, "Usage: tolvane-vrm-info FILE\nImports a VRM file (1.0 or 0.x) and prints what came of it.\n");
        return argc == 2 ? 0 : 2;
    }
    // Binary mode keeps platforms such as Windows from translating line endings inside the data.
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "tolvane-vrm-info: cannot read %s\n", argv[1]);
        return 1;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. An empty file yields an empty vector, which still goes to the importer.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const vrm::ImportResult r = vrm::ImportVrm(bytes);
    if (!r.model) {
        std::fprintf(stderr, "%s\n", r.error.c_str());
        return 1;
    }
    Print(*r.model);
    return 0;
}
