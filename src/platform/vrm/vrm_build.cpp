/*
 * Turns a parsed glTF file and the JSON of its VRM extension into a VrmModel in engine axes.
 * ValidateReferences has to pass before BuildModel runs, because the build stages index nodes,
 * accessors, meshes and skins straight from the file's numbers. BuildModel makes the Tree first,
 * and its two index tables let the humanoid, mesh and expression stages translate between glTF
 * nodes and the reordered model nodes. Faults that rule out a usable avatar go to Refuse, which
 * the code relies on not to return; lesser ones drop the item and add a line to the model's
 * warnings.
 */
#include "platform/vrm/vrm_build.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace vrm::detail {
namespace {

using engine::HumanBodyBones;
using engine::Matrix4x4;
using engine::Quaternion;
using engine::Vector3;
using nlohmann::json;

std::string Str(std::size_t i) { return std::to_string(i); }

// Negative indices fail too, so where a reference is optional the validation code tests for -1,
// glTF's absent marker here, before asking.
template <class V>
bool InRange(int index, const V& items) {
    return index >= 0 && static_cast<std::size_t>(index) < items.size();
}

// The range test comes before the narrowing: 1e39 is a finite double but lies past the largest
// float, about 3.4e38, so it is refused rather than cast.
float Finite(double v, const std::string& what) {
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max()) Refuse(what + " holds a non-finite number");
    return static_cast<float>(v);
}

// glTF axes (right-handed) to engine axes: VRM 1.0 faces +z and negates x, VRM 0.x faces -z and
// negates z; either way the avatar faces +z with its left hand at -x.
struct Axes {
    VrmVersion version;
    // Row and column number of the mirrored axis: 0 is x for VRM 1.0, 2 is z for 0.x.
    int flip() const { return version == VrmVersion::V1 ? 0 : 2; }
    // The mirror has no offset, so directions such as normals and morph deltas go through here as
    // well as positions. (1, 2, 3) becomes (-1, 2, 3) in 1.0 and (1, 2, -3) in 0.x.
    Vector3 Point(float x, float y, float z) const {
        return version == VrmVersion::V1 ? Vector3(-x, y, z) : Vector3(x, y, -z);
    }
    // Mirroring reverses the sense of a turn: the component along the mirrored axis keeps its sign
    // and the other two change theirs. The length is unchanged, so a unit quaternion stays one.
    Quaternion Rotation(float x, float y, float z, float w) const {
        return version == VrmVersion::V1 ? Quaternion(x, -y, -z, w) : Quaternion(-x, -y, z, w);
    }
    // C * m * C with C the axis mirror.
    Matrix4x4 Matrix(const Matrix4x4& m) const {
        Matrix4x4 out = m;
        // An entry changes sign when exactly one of its row and column is the mirrored axis. For
        // 1.0 that negates m(0,3), the x translation, while m(0,0) would be negated twice and so
        // is left alone.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                if ((r == flip()) != (c == flip())) out(r, c) = -out(r, c);
        return out;
    }
};

// Works on its own copy, leaving the rotation and scale part of the caller's matrix without its
// translation.
Matrix4x4 Linear(Matrix4x4 m) {
    m(0, 3) = m(1, 3) = m(2, 3) = 0.0f;
    return m;
}
Vector3 Translation(const Matrix4x4& m) { return {m(0, 3), m(1, 3), m(2, 3)}; }

// ---- the node tree ----

void CheckTree(const tinygltf::Model& model, const ImportLimits& limits) {
    // Once this passes, the nodes form a forest: children exist, no node has two parents and there
    // are no cycles. BuildTree depends on that to place each node exactly once.
    const std::size_t n = model.nodes.size();
    if (n > static_cast<std::size_t>(limits.nodes))
        Refuse("the file has " + Str(n) + " nodes, over the cap of " + Str(static_cast<std::size_t>(limits.nodes)));
    std::vector<int> parent(n, -1);
    // Child indices are checked for the whole file before the walk, which uses them to index state
    // and parent without a test.
    for (std::size_t i = 0; i < n; ++i)
        for (int c : model.nodes[i].children)
            if (!InRange(c, model.nodes)) Refuse("node " + Str(i) + " names a missing child " + std::to_string(c));
    // Depth-first over the children: reaching a node still on the path is a cycle.
    std::vector<char> state(n, 0);  // 0 unvisited, 1 on the path, 2 done
    // Pairs of a node and the position of its next child to look at. Keeping the path here rather
    // than in recursion means nesting in the file does not use up the call stack.
    std::vector<std::pair<std::size_t, std::size_t>> stack;
    for (std::size_t root = 0; root < n; ++root) {
        if (state[root]) continue;
        stack.push_back({root, 0});
        state[root] = 1;
        while (!stack.empty()) {
            // These are references into the vector, which the push_back further down may
            // invalidate. That is why next is advanced before the push and neither name is used
            // after it.
            auto& [node, next] = stack.back();
            const std::vector<int>& children = model.nodes[node].children;
            if (next == children.size()) {
                state[node] = 2;
                stack.pop_back();
                continue;
            }
            const std::size_t c = static_cast<std::size_t>(children[next++]);
            if (state[c] == 1) Refuse("node " + Str(c) + " is its own ancestor (a cycle in the node tree)");
            if (parent[c] >= 0 && parent[c] != static_cast<int>(node)) Refuse("node " + Str(c) + " has two parents");
            // The second mention of a child finds it already done, with this same node as its
            // parent. For children [4, 4] the first 4 records the parent and the second ends up
            // here.
            if (parent[c] == static_cast<int>(node)) Refuse("node " + Str(node) + " lists child " + Str(c) + " twice");
            parent[c] = static_cast<int>(node);
            // A child that is already done was walked earlier as a starting point of its own,
            // which happens when its index is lower than its parent's. Its new parent is recorded
            // but its subtree is not walked again.
            if (state[c] == 0) {
                state[c] = 1;
                if (stack.size() >= static_cast<std::size_t>(limits.depth))
                    Refuse("the node tree is deeper than " + Str(static_cast<std::size_t>(limits.depth)) + " levels");
                stack.push_back({c, 0});
            }
        }
    }
}

// ---- references ----

void CheckAccessorIndex(const tinygltf::Model& model, int accessor, const std::string& what) {
    if (!InRange(accessor, model.accessors)) Refuse(what + " names a missing accessor " + std::to_string(accessor));
}

void CheckPrimitive(const tinygltf::Model& model, const tinygltf::Primitive& p, const std::string& what,
                    const ImportLimits& limits) {
    for (const auto& [name, accessor] : p.attributes) CheckAccessorIndex(model, accessor, what + " " + name);
    if (p.indices != -1) CheckAccessorIndex(model, p.indices, what + " indices");
    if (p.material != -1 && !InRange(p.material, model.materials)) Refuse(what + " names a missing material");
    if (p.targets.size() > static_cast<std::size_t>(limits.targetsPerMesh))
        Refuse(what + " has " + Str(p.targets.size()) + " morph targets, over the cap of " +
               Str(static_cast<std::size_t>(limits.targetsPerMesh)));
    for (const auto& target : p.targets)
        for (const auto& [name, accessor] : target) CheckAccessorIndex(model, accessor, what + " target " + name);
    const auto position = p.attributes.find("POSITION");
    if (position == p.attributes.end()) Refuse(what + " has no POSITION");
    const std::size_t count = model.accessors[static_cast<std::size_t>(position->second)].count;
    for (const auto& [name, accessor] : p.attributes)
        if (model.accessors[static_cast<std::size_t>(accessor)].count != count)
            Refuse(what + " " + name + " and POSITION differ in count");
    for (const auto& target : p.targets)
        for (const auto& [name, accessor] : target)
            if (model.accessors[static_cast<std::size_t>(accessor)].count != count)
                Refuse(what + " target " + name + " and POSITION differ in count");
}

// ---- humanoid ----

std::string LowerFirst(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    return out;
}

// The humanoid name of a bone in a version's table: 0.x uses the engine's names (first letter lower
// case); 1.0 calls the thumb's three bones metacarpal, proximal and distal.
std::string BoneName(int bone, VrmVersion version) {
    const std::string name = LowerFirst(engine::HumanBodyBonesName(static_cast<HumanBodyBones>(bone)));
    if (version == VrmVersion::V0) return name;
    const std::string_view tail[] = {"ThumbMetacarpal", "ThumbProximal", "ThumbDistal"};
    // The offset from the first thumb bone picks the tail: bone 25 gives tail[1], so
    // leftThumbProximal, and bone 41 gives tail[2], so rightThumbDistal.
    if (bone >= 24 && bone <= 26) return "left" + std::string(tail[bone - 24]);
    if (bone >= 39 && bone <= 41) return "right" + std::string(tail[bone - 39]);
    return name;
}

// Searches by generating names with BoneName, so both directions share one table. The match is
// exact, including case, and an unknown name gives -1.
int BoneFromName(const std::string& name, VrmVersion version) {
    for (int b = 0; b < engine::kHumanBoneCount; ++b)
        if (BoneName(b, version) == name) return b;
    return -1;
}

// Counts the steps up the engine's own human hierarchy, not the file's nodes. LastBone marks the
// end of the chain, so a bone without a parent has depth 0.
int HumanDepth(int bone) {
    int depth = 0;
    for (HumanBodyBones p = engine::HumanTrait::GetParentBone(static_cast<HumanBodyBones>(bone));
         p != HumanBodyBones::LastBone; p = engine::HumanTrait::GetParentBone(p))
        ++depth;
    return depth;
}

// The two tables are inverses: source[order[g]] == g for each glTF node g.
struct Tree {
    std::vector<int> order;   // glTF node -> model node
    std::vector<int> source;  // model node -> glTF node
    // Keeps the rotation and scale that the model nodes lose, so that BuildMesh can bake them into
    // vertices and bind poses.
    std::vector<Matrix4x4> world;  // per glTF node, engine axes, at rest
};

// The test is strict: a node is not below itself. The climb ends because BuildTree stores parents
// before their children, so the index falls with each step until it reaches -1.
bool IsBelow(const VrmModel& m, int node, int ancestor) {
    for (int p = m.nodes[static_cast<std::size_t>(node)].parent; p >= 0; p = m.nodes[static_cast<std::size_t>(p)].parent)
        if (p == ancestor) return true;
    return false;
}

// Works in two passes: file names are first resolved to bones, then the bones are mapped parents
// first. It needs the nodes from BuildTree in m, and the entries of m.humanoid negative until they
// are set, since a negative entry is read as unmapped.
void MapHumanoid(const json& vrm, VrmModel& m, const Tree& tree) {
    const json* humanoid = Member(vrm, "humanoid");
    const json* bones = humanoid ? Member(*humanoid, "humanBones") : nullptr;
    if (!bones) Refuse("the VRM extension has no humanoid");
    std::vector<std::pair<std::string, const json*>> entries;  // file name, node value
    // The shape of the table must suit the version: 1.0 has an object keyed by bone name, 0.x an
    // array of entries that carry their own name. The other shape is refused.
    if (m.version == VrmVersion::V1 && bones->is_object()) {
        for (auto it = bones->begin(); it != bones->end(); ++it) entries.push_back({it.key(), Member(it.value(), "node")});
    } else if (m.version == VrmVersion::V0 && bones->is_array()) {
        for (const json& b : *bones) {
            const json* name = Member(b, "bone");
            entries.push_back({name && name->is_string() ? name->get<std::string>() : std::string(), Member(b, "node")});
        }
    } else {
        Refuse("the humanoid's bone table is malformed");
    }

    // A null in given is kept on purpose: the bone was named but has no node, and the mapping pass
    // reports that. A non-empty fileName is therefore the mark of a bone already seen.
    std::array<const json*, engine::kHumanBoneCount> given{};
    std::array<std::string, engine::kHumanBoneCount> fileName{};
    for (const auto& [name, node] : entries) {
        const int bone = BoneFromName(name, m.version);
        if (bone < 0) {
            m.warnings.push_back("VRM import: unknown humanoid bone '" + name + "'; ignored");
            continue;
        }
        if (!fileName[static_cast<std::size_t>(bone)].empty()) {
            m.warnings.push_back("VRM import: humanoid bone " + name + " is given twice; the first is used");
            continue;
        }
        given[static_cast<std::size_t>(bone)] = node;
        fileName[static_cast<std::size_t>(bone)] = name;
    }

    std::vector<int> byDepth;
    for (int b = 0; b < engine::kHumanBoneCount; ++b)
        if (!fileName[static_cast<std::size_t>(b)].empty()) byDepth.push_back(b);
    // Shallow bones go first so that a bone's ancestors are settled before its own parent check.
    // The sort is stable, so when two bones of equal depth claim one node, the lower bone number
    // keeps it.
    std::stable_sort(byDepth.begin(), byDepth.end(), [](int a, int b) { return HumanDepth(a) < HumanDepth(b); });
    for (int b : byDepth) {
        const std::string& name = fileName[static_cast<std::size_t>(b)];
        const json* node = given[static_cast<std::size_t>(b)];
        std::string fault;
        int mapped = -1;
        // The unsigned test turns away negative and fractional numbers, and the comparison is made
        // in 64 bits before the value is used as an index.
        if (!node || !node->is_number_unsigned() || node->get<std::uint64_t>() >= tree.order.size()) {
            fault = "its node does not exist";
        } else {
            mapped = tree.order[node->get<std::size_t>()];
            // Unmapped entries are negative and mapped is not, so a match means that another bone
            // already holds this node.
            for (int o = 0; o < engine::kHumanBoneCount && fault.empty(); ++o)
                if (m.humanoid[static_cast<std::size_t>(o)] == mapped)
                    fault = "node " + Str(node->get<std::size_t>()) + " is already bone " + fileName[static_cast<std::size_t>(o)];
            // Looks for the nearest ancestor that did get a node, passing over bones the file left
            // out or that were dropped. If the parent is missing but the grandparent is mapped,
            // the node must lie below the grandparent's. Reaching LastBone means there is nothing
            // to check against.
            HumanBodyBones p = engine::HumanTrait::GetParentBone(static_cast<HumanBodyBones>(b));
            while (p != HumanBodyBones::LastBone && m.humanoid[static_cast<std::size_t>(p)] < 0) p = engine::HumanTrait::GetParentBone(p);
            if (fault.empty() && p != HumanBodyBones::LastBone && !IsBelow(m, mapped, m.humanoid[static_cast<std::size_t>(p)]))
                fault = "node " + Str(node->get<std::size_t>()) + " is not below the node of " + fileName[static_cast<std::size_t>(p)];
        }
        // A dropped bone stays unmapped, so its descendants are checked against the next mapped
        // ancestor further up.
        if (fault.empty()) {
            m.humanoid[static_cast<std::size_t>(b)] = mapped;
        } else if (engine::HumanTrait::RequiredBone(static_cast<HumanBodyBones>(b))) {
            Refuse("humanoid bone " + name + ": " + fault);
        } else {
            m.warnings.push_back("VRM import: humanoid bone " + name + ": " + fault + "; the bone is dropped");
        }
    }
    // Required bones that the file listed have been mapped or refused by now, so this catches
    // those it did not mention.
    for (int b = 0; b < engine::kHumanBoneCount; ++b)
        if (engine::HumanTrait::RequiredBone(static_cast<HumanBodyBones>(b)) && m.humanoid[static_cast<std::size_t>(b)] < 0)
            Refuse("the humanoid lacks the required bone " + BoneName(b, m.version));
}

}  // namespace

// For optional references -1 passes as absent. Children, joints and attribute accessors have no
// absent form, so there -1 is refused like other indices out of range.
void ValidateReferences(const tinygltf::Model& model, const ImportLimits& limits) {
    CheckTree(model, limits);
    for (std::size_t i = 0; i < model.nodes.size(); ++i) {
        const tinygltf::Node& n = model.nodes[i];
        if (n.mesh != -1 && !InRange(n.mesh, model.meshes)) Refuse("node " + Str(i) + " names a missing mesh");
        if (n.skin != -1 && !InRange(n.skin, model.skins)) Refuse("node " + Str(i) + " names a missing skin");
        // BuildTree takes an array of the wrong length as absent. Without these refusals, a
        // rotation of three numbers would quietly become the identity.
        if (!n.matrix.empty() && n.matrix.size() != 16) Refuse("node " + Str(i) + " has a malformed matrix");
        if ((!n.rotation.empty() && n.rotation.size() != 4) || (!n.translation.empty() && n.translation.size() != 3) ||
            (!n.scale.empty() && n.scale.size() != 3))
            Refuse("node " + Str(i) + " has a malformed transform");
    }
    for (std::size_t s = 0; s < model.skins.size(); ++s) {
        const tinygltf::Skin& skin = model.skins[s];
        const std::string what = "skin " + Str(s);
        if (skin.joints.empty()) Refuse(what + " has no joints");
        if (skin.joints.size() > static_cast<std::size_t>(limits.jointsPerSkin))
            Refuse(what + " has " + Str(skin.joints.size()) + " joints, over the cap of " +
                   Str(static_cast<std::size_t>(limits.jointsPerSkin)));
        for (int j : skin.joints)
            if (!InRange(j, model.nodes)) Refuse(what + " names a missing joint node " + std::to_string(j));
        if (skin.inverseBindMatrices != -1) CheckAccessorIndex(model, skin.inverseBindMatrices, what + " inverseBindMatrices");
    }
    for (std::size_t mi = 0; mi < model.meshes.size(); ++mi) {
        const tinygltf::Mesh& mesh = model.meshes[mi];
        for (std::size_t p = 0; p < mesh.primitives.size(); ++p) {
            CheckPrimitive(model, mesh.primitives[p], "mesh " + Str(mi) + " primitive " + Str(p), limits);
            // BuildMesh takes the number of blend shapes from primitive 0 and uses it to index the
            // targets of the others, so the counts must agree within a mesh.
            if (mesh.primitives[p].targets.size() != mesh.primitives[0].targets.size())
                Refuse("mesh " + Str(mi) + ": its primitives differ in morph target count");
        }
    }
    for (std::size_t i = 0; i < model.materials.size(); ++i) {
        const tinygltf::Material& mat = model.materials[i];
        const int texture = mat.pbrMetallicRoughness.baseColorTexture.index;
        // Covers the normal, emissive, occlusion and metallic-roughness references too, although
        // BuildMaterials follows the base colour one alone.
        for (int t : {texture, mat.normalTexture.index, mat.emissiveTexture.index, mat.occlusionTexture.index,
                      mat.pbrMetallicRoughness.metallicRoughnessTexture.index})
            if (t != -1 && !InRange(t, model.textures)) Refuse("material " + Str(i) + " names a missing texture");
    }
    for (std::size_t t = 0; t < model.textures.size(); ++t) {
        const tinygltf::Texture& tex = model.textures[t];
        if (tex.source != -1 && !InRange(tex.source, model.images)) Refuse("texture " + Str(t) + " names a missing image");
        if (tex.sampler != -1 && !InRange(tex.sampler, model.samplers)) Refuse("texture " + Str(t) + " names a missing sampler");
    }
}

namespace {

// Meant for computed results: finite inputs can still overflow on the way. Two nested nodes scaled
// by 1e30 multiply to 1e60, which is infinite as a float.
Vector3 CheckedVector(Vector3 v, const std::string& what) {
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) Refuse(what + " holds a non-finite number");
    return v;
}

// Node poses in engine axes, the nodes reordered parents first, and the normalised rest: every node at
// identity rotation and unit scale, its local position the difference of the world positions.
Tree BuildTree(const tinygltf::Model& model, const Axes& axes, VrmModel& m) {
    const std::size_t n = model.nodes.size();
    // The file lists children, but the walk needs parents. CheckTree has ruled out second parents,
    // so no entry is written twice.
    std::vector<int> parent(n, -1);
    for (std::size_t i = 0; i < n; ++i)
        for (int c : model.nodes[i].children) parent[static_cast<std::size_t>(c)] = static_cast<int>(i);
    std::vector<Matrix4x4> local(n);
    for (std::size_t i = 0; i < n; ++i) {
        const tinygltf::Node& node = model.nodes[i];
        const std::string what = "node " + Str(i);
        // A matrix takes precedence: the continue skips the node's translation, rotation and
        // scale. glTF stores matrices column by column.
        if (node.matrix.size() == 16) {
            float values[16];
            for (int k = 0; k < 16; ++k) values[k] = Finite(node.matrix[static_cast<std::size_t>(k)], what);
            local[i] = axes.Matrix(Matrix4x4::FromColumnMajor(values));
            continue;
        }
        Vector3 t{}, s{1.0f, 1.0f, 1.0f};
        Quaternion r = Quaternion::identity();
        if (node.translation.size() == 3)
            t = axes.Point(Finite(node.translation[0], what), Finite(node.translation[1], what), Finite(node.translation[2], what));
        // Scale needs no axis change, since mirroring a diagonal matrix on both sides gives the
        // same matrix back.
        if (node.scale.size() == 3)
            s = Vector3(Finite(node.scale[0], what), Finite(node.scale[1], what), Finite(node.scale[2], what));
        if (node.rotation.size() == 4) {
            // Normalised in double before narrowing, so that a length slightly off 1 in the file
            // adds no scale: (0, 0, 0, 2) becomes (0, 0, 0, 1). A length near zero has no
            // direction to keep and is refused, and so is one that overflows.
            const double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2], w = node.rotation[3];
            const double len = std::sqrt(x * x + y * y + z * z + w * w);
            if (!std::isfinite(len)) Refuse(what + " holds a non-finite number");
            if (len < 1e-6) Refuse(what + " has a zero rotation");
            r = axes.Rotation(static_cast<float>(x / len), static_cast<float>(y / len), static_cast<float>(z / len),
                              static_cast<float>(w / len));
        }
        local[i] = Matrix4x4::TRS(t, r, s);
    }

    Tree tree;
    tree.order.assign(n, -1);
    tree.world.resize(n);
    std::vector<int> stack;
    // Roots go on from the highest index down so that the lowest comes off first. Testing before
    // the decrement lets the unsigned counter reach 0 and also copes with a file without nodes.
    for (std::size_t root = n; root-- > 0;)
        if (parent[root] < 0) stack.push_back(static_cast<int>(root));
    while (!stack.empty()) {
        const std::size_t g = static_cast<std::size_t>(stack.back());
        stack.pop_back();
        const int p = parent[g];
        // A node is pushed when its parent is handled, so the parent's world matrix and its entry
        // in order are already there.
        tree.world[g] = p < 0 ? local[g] : tree.world[static_cast<std::size_t>(p)] * local[g];
        const Vector3 position = CheckedVector(Translation(tree.world[g]), "node " + Str(g) + "'s world pose");
        VrmNode node;
        node.name = model.nodes[g].name.empty() ? "node" + Str(g) : model.nodes[g].name;
        node.parent = p < 0 ? -1 : tree.order[static_cast<std::size_t>(p)];
        // Parents have no rotation or scale in the model, so a plain difference is enough. With a
        // parent at (0, 1, 0) turned 90 degrees about z and a child at local (1, 0, 0), the
        // child's world position is (0, 2, 0) and (0, 1, 0) is stored.
        node.localPosition = p < 0 ? position : position - Translation(tree.world[static_cast<std::size_t>(p)]);
        // The new index is the size before the push. This line and the two pushes after it belong
        // together, and m.nodes must start out empty, or source would no longer line up with the
        // model nodes.
        tree.order[g] = static_cast<int>(m.nodes.size());
        tree.source.push_back(static_cast<int>(g));
        m.nodes.push_back(std::move(node));
        const std::vector<int>& children = model.nodes[g].children;
        // Pushed in reverse so that children come off in file order. A root 0 with children [2, 1]
        // gives the model order 0, 2, 1, hence order[2] == 1 and order[1] == 2.
        for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back(*c);
    }
    return tree;
}

// The numbers 9 and 6 are the lengths of the prefixes compared. On a shorter name substr returns
// what there is, so it simply does not match.
bool IsUnlitShader(std::string_view shader) {
    return shader.substr(0, 9) == "VRM/Unlit" || shader.substr(0, 6) == "Unlit/" || shader == "UniGLTF/UniUnlit";
}

// The 0.x shader name of material `index`: its materialProperties entry by name, else by position.
std::string Vrm0Shader(const json& vrm, const std::string& name, std::size_t index) {
    const json* props = Member(vrm, "materialProperties");
    if (!props || !props->is_array()) return {};
    const json* entry = nullptr;
    // The first entry with the name wins when names repeat.
    for (const json& p : *props) {
        const json* n = Member(p, "name");
        if (n && n->is_string() && n->get_ref<const std::string&>() == name) {
            entry = &p;
            break;
        }
    }
    // The position counts only when no name matched. If this finds nothing either, the result is
    // empty and BuildMaterials decides from KHR_materials_unlit alone.
    if (!entry && index < props->size()) entry = &(*props)[index];
    const json* shader = entry ? Member(*entry, "shader") : nullptr;
    return shader && shader->is_string() ? shader->get<std::string>() : std::string();
}

// Takes the model as non-const because it moves the pixels out of its images, so it can be run on
// a given model just once.
void BuildMaterials(const json& vrm, tinygltf::Model& model, VrmModel& m) {
    for (std::size_t i = 0; i < model.materials.size(); ++i) {
        const tinygltf::Material& gm = model.materials[i];
        VrmMaterial mat;
        mat.name = gm.name.empty() ? "material" + Str(i) : gm.name;
        const bool unlit = gm.extensions.count("KHR_materials_unlit") > 0;
        if (m.version == VrmVersion::V1) {
            // Toon is tested first: a material that carries both extensions becomes Toon, not
            // Unlit.
            mat.slot = gm.extensions.count("VRMC_materials_mtoon") ? ShaderSlot::Toon : unlit ? ShaderSlot::Unlit : ShaderSlot::Lit;
        } else {
            // Looks up the name as the file has it, not the generated one in mat.name, which the
            // VRM table would not know.
            const std::string shader = Vrm0Shader(vrm, gm.name, i);
            mat.slot = shader == "VRM/MToon" ? ShaderSlot::Toon : (IsUnlitShader(shader) || unlit) ? ShaderSlot::Unlit : ShaderSlot::Lit;
        }
        const std::vector<double>& c = gm.pbrMetallicRoughness.baseColorFactor;
        const std::string what = "material " + Str(i);
        // A factor list of another length leaves the default colour of VrmMaterial in place.
        if (c.size() == 4) mat.baseColor = engine::Color(Finite(c[0], what), Finite(c[1], what), Finite(c[2], what), Finite(c[3], what));
        const int texture = gm.pbrMetallicRoughness.baseColorTexture.index;
        // Stores the image index, not the glTF texture index, because m.textures has one entry per
        // image. It is -1 when there is no texture or the texture has no image.
        mat.baseColorTexture = texture < 0 ? -1 : model.textures[static_cast<std::size_t>(texture)].source;
        m.materials.push_back(std::move(mat));
    }
    for (std::size_t i = 0; i < model.images.size(); ++i) {
        tinygltf::Image& image = model.images[i];
        VrmTexture t;
        t.name = image.name.empty() ? "image" + Str(i) : image.name;
        // An image without pixels still gets its entry below; skipping it would shift the index of
        // the images after it.
        if (!image.image.empty()) {
            t.width = image.width;
            t.height = image.height;
            t.rgba = std::move(image.image);
        }
        m.textures.push_back(std::move(t));
    }
}

// Morph target names from mesh.extras.targetNames, else the first primitive's; a missing, empty or
// repeated name becomes a generated unique one, so target indices never shift.
std::vector<std::string> TargetNames(const json& doc, std::size_t mesh, std::size_t count) {
    const json* names = nullptr;
    const json* meshes = Member(doc, "meshes");
    if (meshes && meshes->is_array() && mesh < meshes->size()) {
        const json& gm = (*meshes)[mesh];
        const json* extras = Member(gm, "extras");
        names = extras ? Member(*extras, "targetNames") : nullptr;
        const json* primitives = Member(gm, "primitives");
        // The primitive's list is consulted only when the mesh's own extras gave none.
        if (!names && primitives && primitives->is_array() && !primitives->empty()) {
            const json* pe = Member((*primitives)[0], "extras");
            names = pe ? Member(*pe, "targetNames") : nullptr;
        }
    }
    std::vector<std::string> out(count);
    std::set<std::string> used;
    for (std::size_t t = 0; t < count; ++t) {
        // Targets past the end of a short list get a null here and so a generated name. The names
        // [A, A] for three targets give A, blendShape1 and blendShape2; if blendShape1 were
        // already taken, the next try would be blendShape1_1.
        const json* name = names && names->is_array() && t < names->size() ? &(*names)[t] : nullptr;
        if (name && name->is_string() && !name->get_ref<const std::string&>().empty() && !used.count(name->get<std::string>()))
            out[t] = name->get<std::string>();
        else
            for (int k = 0; out[t].empty() || used.count(out[t]); ++k)
                out[t] = "blendShape" + Str(t) + (k ? "_" + std::to_string(k) : std::string());
        used.insert(out[t]);
    }
    return out;
}

// Holds references, so the model, axes, tree and limits must outlive it.
struct MeshBuild {
    const tinygltf::Model& model;
    const Axes& axes;
    const Tree& tree;
    const ImportLimits& limits;
    // Running totals over the BuildMesh calls of one import. A mesh used by several nodes counts
    // once per node, since it is built anew for each.
    std::size_t vertices = 0, deltas = 0, indices = 0;
};

// One node's mesh: primitives sharing their vertex attributes share vertices; each primitive is a
// submesh with its material slot.
VrmMesh BuildMesh(MeshBuild& b, std::size_t g, std::size_t k, const json& doc, std::vector<std::string>& warnings) {
    // g and k are the same node, as a glTF index and as a model index. A mesh on two nodes cannot
    // be shared, because each copy has its own node's world pose worked into its vertices.
    const tinygltf::Model& model = b.model;
    const tinygltf::Node& node = model.nodes[g];
    const std::size_t mi = static_cast<std::size_t>(node.mesh);
    const tinygltf::Mesh& gm = model.meshes[mi];
    VrmMesh vm;
    vm.name = gm.name.empty() ? "mesh" + Str(mi) : gm.name;
    vm.node = static_cast<int>(k);
    vm.skinned = node.skin >= 0;
    const Matrix4x4 linear = Linear(b.tree.world[g]);
    const Vector3 origin = Translation(b.tree.world[g]);
    const std::size_t targets = gm.primitives.empty() ? 0 : gm.primitives[0].targets.size();
    vm.blendShapes.resize(targets);
    const std::size_t joints = vm.skinned ? model.skins[static_cast<std::size_t>(node.skin)].joints.size() : 0;

    // The model node has neither rotation nor scale, so an unskinned mesh takes them into its
    // vertices: under a scale of 2, (1, 0, 0) becomes (2, 0, 0). glTF ignores the node's transform
    // for a skinned mesh, so there positions are only made relative to the node, and normals and
    // deltas, having no origin, stay as they are.
    auto place = [&](Vector3 v, bool point) {
        return vm.skinned ? (point ? v - origin : v) : linear.MultiplyVector(v);
    };
    struct Group {
        std::size_t base, count;
    };
    std::map<std::vector<int>, Group> groups;  // by vertex attributes
    // Scratch buffers shared by the reads below. Values from one read have to be used up before
    // the next read into the same buffer.
    std::vector<float> f;
    std::vector<std::uint32_t> u;
    bool noNormals = false, noUvs = false;
    for (std::size_t p = 0; p < gm.primitives.size(); ++p) {
        const tinygltf::Primitive& prim = gm.primitives[p];
        const std::string what = "mesh " + Str(mi) + " primitive " + Str(p);
        // A mode of -1 counts as triangles. The skip happens before anything is stored, so
        // submeshes and materials keep matching entries.
        if (prim.mode != -1 && prim.mode != TINYGLTF_MODE_TRIANGLES) {
            warnings.push_back("VRM import: " + what + " is not a triangle list; left out");
            continue;
        }
        auto attribute = [](const std::map<std::string, int>& a, const char* name) {
            const auto it = a.find(name);
            return it == a.end() ? -1 : it->second;
        };
        // The key is laid out as POSITION, JOINTS_0, WEIGHTS_0, the target positions, NORMAL,
        // TEXCOORD_0, with -1 for an absent one. With two targets, target t is at 3 + t, the
        // normal at 5 and the UV at 6.
        std::vector<int> key = {attribute(prim.attributes, "POSITION"), attribute(prim.attributes, "JOINTS_0"),
                                attribute(prim.attributes, "WEIGHTS_0")};
        for (const auto& t : prim.targets) key.push_back(attribute(t, "POSITION"));
        const std::size_t normalKey = key.size(), uvKey = key.size() + 1;
        key.push_back(attribute(prim.attributes, "NORMAL"));
        key.push_back(attribute(prim.attributes, "TEXCOORD_0"));
        auto group = groups.find(key);
        if (group == groups.end()) {
            const std::size_t count = model.accessors[static_cast<std::size_t>(key[0])].count;
            // Compares with the room left rather than adding, so a huge count cannot wrap around.
            // The subtraction cannot go below zero, because b.vertices grows only after this test
            // has passed.
            if (count > b.limits.vertices - b.vertices) Refuse("the meshes hold more than " + Str(b.limits.vertices) + " vertices");
            b.vertices += count;
            const std::size_t base = vm.vertices.size();
            ReadAccessor(model, key[0], 3, count, f);
            for (std::size_t v = 0; v < count; ++v)
                vm.vertices.push_back(CheckedVector(place(b.axes.Point(f[3 * v], f[3 * v + 1], f[3 * v + 2]), true), what));
            if (vm.skinned) {
                if (key[1] < 0 || key[2] < 0) Refuse(what + " has a skin but no JOINTS_0 and WEIGHTS_0");
                ReadAccessor(model, key[1], 4, count, u);
                ReadAccessor(model, key[2], 4, count, f);
                for (std::size_t v = 0; v < count; ++v) {
                    // Checked for all four influences, whatever their weight, since these numbers
                    // index the bones and bind poses filled in from the skin below.
                    for (int c = 0; c < 4; ++c)
                        if (u[4 * v + c] >= joints)
                            Refuse(what + ": vertex " + Str(v) + " names joint " + Str(u[4 * v + c]) + ", but skin " +
                                   std::to_string(node.skin) + " has " + Str(joints));
                    engine::BoneWeight w;
                    w.boneIndex0 = static_cast<int>(u[4 * v]), w.boneIndex1 = static_cast<int>(u[4 * v + 1]);
                    w.boneIndex2 = static_cast<int>(u[4 * v + 2]), w.boneIndex3 = static_cast<int>(u[4 * v + 3]);
                    w.weight0 = f[4 * v], w.weight1 = f[4 * v + 1], w.weight2 = f[4 * v + 2], w.weight3 = f[4 * v + 3];
                    vm.weights.push_back(w);
                }
            }
            // Drawing data: kept for the whole mesh only when every vertex group has it.
            if (key[normalKey] >= 0 && vm.normals.size() == base) {
                ReadAccessor(model, key[normalKey], 3, count, f);
                for (std::size_t v = 0; v < count; ++v)
                    vm.normals.push_back(
                        CheckedVector(place(b.axes.Point(f[3 * v], f[3 * v + 1], f[3 * v + 2]), false), what).normalized());
            } else {
                // After a clear, the list is shorter than the next group's base, so later groups
                // normally end up here too. The UV branch below works the same way.
                vm.normals.clear();
                noNormals = true;
            }
            if (key[uvKey] >= 0 && vm.uv.size() == base) {
                ReadAccessor(model, key[uvKey], 2, count, f);
                // glTF's texture origin is the image's top left; the engine's is its bottom left.
                for (std::size_t v = 0; v < count; ++v) {
                    if (!std::isfinite(f[2 * v]) || !std::isfinite(f[2 * v + 1])) Refuse(what + " holds a non-finite number");
                    // A v of 0.25 from the top is 0.75 from the bottom.
                    vm.uv.emplace_back(f[2 * v], 1.0f - f[2 * v + 1]);
                }
            } else {
                vm.uv.clear();
                noUvs = true;
            }
            for (std::size_t t = 0; t < targets; ++t) {
                // Counts a delta for each vertex and target, even for targets without a POSITION:
                // 1000 vertices with 50 targets cost 50000. The test comes before the resize, so
                // nothing is allocated for a group over the cap.
                if (count * targets > b.limits.morphDeltas - std::min(b.limits.morphDeltas, b.deltas))
                    Refuse("the morph targets hold more than " + Str(b.limits.morphDeltas) + " deltas");
                std::vector<Vector3>& deltas = vm.blendShapes[t].deltas;
                deltas.resize(base + count);
                // The deltas just added keep their default, so a target that leaves this group
                // alone still has an entry for each of its vertices.
                if (key[3 + t] < 0) continue;
                ReadAccessor(model, key[3 + t], 3, count, f);
                for (std::size_t v = 0; v < count; ++v)
                    deltas[base + v] = CheckedVector(place(b.axes.Point(f[3 * v], f[3 * v + 1], f[3 * v + 2]), false), what);
            }
            b.deltas += count * targets;
            group = groups.emplace(key, Group{base, count}).first;
        }
        // For a repeated key these come from the earlier primitive, and only the indices are read
        // anew.
        const std::size_t base = group->second.base, count = group->second.count;
        if (prim.indices >= 0) {
            // Primitives may share one index accessor, so the cap counts every read.
            const std::size_t left = b.limits.indices - std::min(b.limits.indices, b.indices);
            if (model.accessors[static_cast<std::size_t>(prim.indices)].count > left)
                Refuse("the meshes hold more than " + Str(b.limits.indices) + " indices");
            ReadAccessor(model, prim.indices, 1, left, u);
        } else {
            // Without an index accessor the vertices are used in order: 0, 1, 2 form the first
            // triangle.
            u.resize(count);
            for (std::size_t v = 0; v < count; ++v) u[v] = static_cast<std::uint32_t>(v);
        }
        if (u.size() % 3) Refuse(what + ": its index count is not a multiple of 3");
        b.indices += u.size();
        std::vector<int> triangles(u.size());
        // File indices count within the primitive's own vertices, so they are checked against the
        // group's count before base is added. Checked later, a bad index could land in another
        // group's vertices.
        for (std::size_t i = 0; i < u.size(); ++i)
            if (u[i] >= count) Refuse(what + ": index " + Str(u[i]) + " is past the vertex count " + Str(count));
        // The axis mirror turns the winding: swap each triangle's last two corners.
        for (std::size_t i = 0; i < u.size(); i += 3) {
            // With a base of 100, the file's triangle 0, 1, 2 is stored as 100, 102, 101.
            triangles[i] = static_cast<int>(base + u[i]);
            triangles[i + 1] = static_cast<int>(base + u[i + 2]);
            triangles[i + 2] = static_cast<int>(base + u[i + 1]);
        }
        vm.submeshes.push_back(std::move(triangles));
        vm.materials.push_back(prim.material);
    }

    // Needed besides the size test above: a group with no vertices leaves base where it was, so a
    // later group could fill the list again after a gap.
    if (noNormals) vm.normals.clear();
    if (noUvs) vm.uv.clear();
    const std::vector<std::string> names = TargetNames(doc, mi, targets);
    for (std::size_t t = 0; t < targets; ++t) {
        vm.blendShapes[t].name = names[t];
        vm.blendShapes[t].deltas.resize(vm.vertices.size());
        // Default weights are stored as percentages, so 0.5 in the file becomes 50. Targets past
        // the end of the list keep the default of VrmBlendShape's own field.
        if (t < gm.weights.size()) vm.blendShapes[t].defaultWeight = Finite(gm.weights[t], "mesh " + Str(mi) + " weights") * 100.0f;
    }

    if (vm.skinned) {
        const tinygltf::Skin& skin = model.skins[static_cast<std::size_t>(node.skin)];
        const std::string what = "skin " + std::to_string(node.skin);
        std::vector<float> ibm;
        if (skin.inverseBindMatrices >= 0) {
            ReadAccessor(model, skin.inverseBindMatrices, 16, static_cast<std::size_t>(b.limits.jointsPerSkin), ibm);
            // The size is in floats, 16 per joint, so two joints need at least 32. Extra matrices
            // are tolerated and ignored; without an accessor each joint uses the identity, as glTF
            // specifies.
            if (ibm.size() < 16 * skin.joints.size()) Refuse(what + " has fewer inverse bind matrices than joints");
        }
        const Matrix4x4 toRenderer = Matrix4x4::Translate(origin);
        for (std::size_t j = 0; j < skin.joints.size(); ++j) {
            const std::size_t jg = static_cast<std::size_t>(skin.joints[j]);
            // Bones keep the order of the skin's joint list, so the joint numbers stored in the
            // vertex weights need no translation.
            vm.bones.push_back(b.tree.order[jg]);
            const Matrix4x4 inverse = ibm.empty() ? Matrix4x4::identity() : b.axes.Matrix(Matrix4x4::FromColumnMajor(&ibm[16 * j]));
            // The joint's rest rotation and scale move from the bone into its bind pose.
            const Matrix4x4 bind = Linear(b.tree.world[jg]) * inverse * toRenderer;
            for (float x : bind.m)
                if (!std::isfinite(x)) Refuse(what + " holds a non-finite number");
            vm.bindposes.push_back(bind);
        }
    }
    return vm;
}

bool IsOverride(const std::string& s) { return s == "none" || s == "block" || s == "blend"; }


int Lookup(const std::map<int, int>& map, int key) {
    const auto it = map.find(key);
    return it == map.end() ? -1 : it->second;
}

// An expression's morph binds: `meshOf` finds a bind's mesh (-1 for none); weights are read on
// 0..`scale`. A bad bind is dropped with a warning.
template <class MeshOf>
void ReadBinds(VrmModel& m, VrmExpression& e, const json* binds, double scale, MeshOf meshOf) {
    // The meshes must be built by now, because binds are checked against their blend shapes. A
    // null or non-array list gives no binds and no warning.
    for (std::size_t k = 0; binds && binds->is_array() && k < binds->size(); ++k) {
        const json& bind = (*binds)[k];
        const int mesh = meshOf(bind);
        const json* index = Member(bind, "index");
        const json* w = Member(bind, "weight");
        // A weight that is missing or not a number becomes -1 and so fails the range test below.
        // With a scale of 100, a weight of 50 is stored as 0.5.
        const double weight = w && w->is_number() ? w->get<double>() / scale : -1.0;
        std::string fault;
        // The mesh is tested first because the next test uses it to index m.meshes.
        if (mesh < 0)
            fault = "names no mesh";
        else if (!index || !index->is_number_unsigned() ||
                 index->get<std::uint64_t>() >= m.meshes[static_cast<std::size_t>(mesh)].blendShapes.size())
            fault = "names a missing morph target";
        else if (!std::isfinite(weight) || weight < 0.0 || weight > 1.0)
            fault = "has a weight outside 0.." + std::to_string(static_cast<int>(scale));
        if (!fault.empty()) {
            m.warnings.push_back("VRM import: expression " + e.name + ": bind " + Str(k) + " " + fault + "; dropped");
            continue;
        }
        e.binds.push_back({mesh, index->get<int>(), static_cast<float>(weight)});
    }
}

// An unsigned JSON integer below 2^31 as an int, else -1.
int Index(const json* v) {
    // The comparison is made in 64 bits, so a number too large for an int gives -1 instead of a
    // wrapped value.
    return v && v->is_number_unsigned() && v->get<std::uint64_t>() < (1u << 31) ? v->get<int>() : -1;
}

// `meshSource`: the glTF mesh of each model mesh. A 1.0 bind names a node; a 0.x bind names a glTF
// mesh and goes to its first node instance.
void BuildExpressions(const json& vrm, const Tree& tree, const std::vector<int>& meshSource, VrmModel& m) {
    // emplace keeps the first entry for a key. If glTF mesh 4 was built as model meshes 1 and 3,
    // firstInstance[4] stays 1.
    std::map<int, int> meshOnNode, firstInstance;
    for (std::size_t i = 0; i < m.meshes.size(); ++i) {
        meshOnNode.emplace(m.meshes[i].node, static_cast<int>(i));
        firstInstance.emplace(meshSource[i], static_cast<int>(i));
    }
    if (m.version == VrmVersion::V1) {
        // The bind holds a glTF node index while VrmMesh::node holds a model index, hence the step
        // through tree.order. A node without a mesh gives -1, and ReadBinds drops the bind.
        auto meshOf = [&](const json& bind) {
            const int node = Index(Member(bind, "node"));
            return InRange(node, tree.order) ? Lookup(meshOnNode, tree.order[static_cast<std::size_t>(node)]) : -1;
        };
        const json* expressions = Member(vrm, "expressions");
        for (const char* group : {"preset", "custom"}) {
            const json* table = expressions ? Member(*expressions, group) : nullptr;
            if (!table || !table->is_object()) continue;
            for (auto it = table->begin(); it != table->end(); ++it) {
                VrmExpression e;
                e.name = it.key();
                e.preset = std::string_view(group) == "preset";
                const json& x = it.value();
                if (const json* b = Member(x, "isBinary"); b && b->is_boolean()) e.isBinary = b->get<bool>();
                // The pointers lead to fields of the local e, so this must finish before e is
                // moved into the list. An unknown value keeps the field's default and is warned
                // about; an absent one passes silently.
                for (auto [key, field] : {std::pair{"overrideBlink", &e.overrideBlink}, {"overrideLookAt", &e.overrideLookAt},
                                          {"overrideMouth", &e.overrideMouth}}) {
                    const json* o = Member(x, key);
                    if (o && o->is_string() && IsOverride(o->get<std::string>())) *field = o->get<std::string>();
                    else if (o) m.warnings.push_back("VRM import: expression " + e.name + ": " + key + " is not none, block or blend");
                }
                ReadBinds(m, e, Member(x, "morphTargetBinds"), 1.0, meshOf);
                m.expressions.push_back(std::move(e));
            }
        }
        return;
    }
    // A bind without a usable mesh number looks up -1, which is not a key since mesh sources are
    // not negative, so it too comes out as no mesh.
    auto meshOf = [&](const json& bind) { return Lookup(firstInstance, Index(Member(bind, "mesh"))); };
    const json* master = Member(vrm, "blendShapeMaster");
    const json* groups = master ? Member(*master, "blendShapeGroups") : nullptr;
    for (std::size_t gi = 0; groups && groups->is_array() && gi < groups->size(); ++gi) {
        const json& x = (*groups)[gi];
        VrmExpression e;
        const json* preset = Member(x, "presetName");
        const json* name = Member(x, "name");
        // A preset name that is empty or "unknown" marks a custom expression, which takes its own
        // name or a numbered one. The preset flag is written only in that other branch, so this
        // one relies on VrmExpression's default.
        if (preset && preset->is_string() && !preset->get_ref<const std::string&>().empty() && preset->get<std::string>() != "unknown") {
            e.name = preset->get<std::string>();
        } else {
            e.preset = false;
            e.name = name && name->is_string() ? name->get<std::string>() : "expression" + Str(gi);
        }
        if (const json* b = Member(x, "isBinary"); b && b->is_boolean()) e.isBinary = b->get<bool>();
        // 0.x writes bind weights as 0 to 100, where 1.0 uses 0 to 1.
        ReadBinds(m, e, Member(x, "binds"), 100.0, meshOf);
        m.expressions.push_back(std::move(e));
    }
}

std::string Title(const json& vrm, VrmVersion version) {
    const json* meta = Member(vrm, "meta");
    const json* title = meta ? Member(*meta, version == VrmVersion::V1 ? "name" : "title") : nullptr;
    return title && title->is_string() ? title->get<std::string>() : std::string();
}

}  // namespace

// Warnings passed in stay ahead of those added here. Cancellation is checked between stages and
// after each mesh; it leaves by an exception, which discards the partly built model.
std::shared_ptr<VrmModel> BuildModel(const Glb& glb, tinygltf::Model& model, const ImportLimits& limits,
                                     std::vector<std::string> warnings, const engine::CancellationToken& token) {
    auto m = std::make_shared<VrmModel>();
    m->version = glb.version;
    m->warnings = std::move(warnings);
    // Both lookups are dereferenced without a test, so the caller must have made sure that the
    // document carries the extension for glb.version.
    const json& vrm = *Member(*Member(glb.doc, "extensions"), glb.version == VrmVersion::V1 ? "VRMC_vrm" : "VRM");
    const Axes axes{glb.version};
    m->title = Title(vrm, glb.version);

    const Tree tree = BuildTree(model, axes, *m);
    MapHumanoid(vrm, *m, tree);
    token.ThrowIfCancellationRequested();

    BuildMaterials(vrm, model, *m);
    token.ThrowIfCancellationRequested();

    MeshBuild build{model, axes, tree, limits};
    std::vector<int> meshSource;  // glTF mesh per model mesh
    // Goes in model node order, so meshes are numbered by that order and not by the file's.
    // meshSource grows in step with m->meshes, and BuildExpressions reads the two by the same
    // index.
    for (std::size_t k = 0; k < m->nodes.size(); ++k) {
        const std::size_t g = static_cast<std::size_t>(tree.source[k]);
        if (model.nodes[g].mesh < 0) continue;
        m->meshes.push_back(BuildMesh(build, g, k, glb.doc, m->warnings));
        meshSource.push_back(model.nodes[g].mesh);
        token.ThrowIfCancellationRequested();
    }
    BuildExpressions(vrm, tree, meshSource, *m);
    return m;
}

}  // namespace vrm::detail
