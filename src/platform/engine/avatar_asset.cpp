/*
 * Turns the JSON text of an avatar into an AvatarAssetData, or into one error line in the log.
 * Small helpers check each value's type and range while converting it and throw through Fail at
 * the first problem, so the section parsers hold only the path that succeeds. Nodes are read first
 * because they fill the name-to-index map through which the humanoid and mesh sections resolve
 * their references. The result grows in a local object and reaches the caller only once an Avatar
 * built from it proves valid. The pose methods then work on plain node indices, climbing from a
 * node through its parents.
 */
#include "platform/engine/avatar_asset.hpp"

#include <cmath>
#include <fstream>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"

namespace engine {
namespace {

using nlohmann::json;

// Also caps the number of meshes and the bones listed by one mesh.
constexpr std::size_t kMaxNodes = 4096;
// Counted per mesh, not over the whole file.
constexpr std::size_t kMaxVertices = 1'000'000;
// Also caps the material slots of one mesh and the number of clips.
constexpr std::size_t kMaxBlendShapes = 1024;
constexpr std::size_t kMaxKeys = 100'000;
constexpr std::size_t kMaxFileBytes = 64u * 1024u * 1024u;

// Thrown inside the parser only; caught by ParseAvatarAsset.
struct Invalid {
    // The place and the problem, without the source label, which ParseAvatarAsset puts in front
    // when it logs.
    std::string what;
};

// Being noreturn, it lets callers use an iterator or value straight after the check without an
// else branch.
[[noreturn]] void Fail(std::string what) { throw Invalid{std::move(what)}; }

// The reference points into the parsed document, so it is good only while that document lives. A
// key whose value is null counts as present; ParseNodes relies on this to tell a null parent from
// a forgotten one.
const json& Member(const json& obj, const char* key, const std::string& where) {
    auto it = obj.find(key);
    if (it == obj.end()) Fail(where + ": missing \"" + key + "\"");
    return *it;
}

std::string Text(const json& v, const std::string& where) {
    if (!v.is_string()) Fail(where + ": expected a string");
    return v.get<std::string>();
}

float Number(const json& v, const std::string& where) {
    if (!v.is_number()) Fail(where + ": expected a number");
    // The finite check has to follow the narrowing: 1e39 is finite as a double but too large for a
    // float.
    const float f = static_cast<float>(v.get<double>());
    if (!std::isfinite(f)) Fail(where + ": number is not finite");
    return f;
}

template <std::size_t N>
std::array<float, N> Numbers(const json& v, const std::string& where) {
    if (!v.is_array() || v.size() != N) Fail(where + ": expected " + std::to_string(N) + " numbers");
    std::array<float, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = Number(v[i], where);
    return out;
}

Vector3 Vec3(const json& v, const std::string& where) {
    const auto a = Numbers<3>(v, where);
    return {a[0], a[1], a[2]};
}

// Scales the four numbers to length 1, so [0, 0, 0, 2] loads as (0, 0, 0, 1). The sum is done in
// double because squaring a large float, such as 1e30, would overflow in float.
Quaternion UnitQuat(const json& v, const std::string& where) {
    const auto a = Numbers<4>(v, where);
    const double len = std::sqrt(double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2] + double(a[3]) * a[3]);
    // A length this close to zero gives no usable direction to divide by.
    if (!(len > 1e-6)) Fail(where + ": zero rotation");
    return {float(a[0] / len), float(a[1] / len), float(a[2] / len), float(a[3] / len)};
}

// Hands back the same reference so that the check can sit inside a loop header or an initialiser.
// The count is tested before any element is converted.
const json& Array(const json& v, const std::string& where, std::size_t maxCount) {
    if (!v.is_array()) Fail(where + ": expected an array");
    if (v.size() > maxCount) Fail(where + ": more than " + std::to_string(maxCount) + " entries");
    return v;
}

HumanBodyBones Bone(const std::string& name, const std::string& where) {
    HumanBodyBones b;
    if (!TryParseHumanBodyBones(name, b)) Fail(where + ": '" + name + "' is not a humanoid bone name");
    return b;
}

// Appends nodes in file order and records each name's position in index. A parent is looked up
// among the names recorded so far, so a node's parent index is smaller than its own. That rules
// out cycles, lets the parent walks below end, and lets Instantiate create nodes in one forward
// pass.
void ParseNodes(const json& root, AvatarAssetData& d, std::unordered_map<std::string, int>& index) {
    const json& nodes = Array(Member(root, "nodes", "file"), "nodes", kMaxNodes);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const json& n = nodes[i];
        std::string where = "nodes[" + std::to_string(i) + "]";
        if (!n.is_object()) Fail(where + ": expected an object");
        AvatarNodeData node;
        node.name = Text(Member(n, "name", where), where + ".name");
        if (node.name.empty()) Fail(where + ": empty name");
        where = "node '" + node.name + "'";
        // Names must be unique because the humanoid, meshes and later nodes refer to nodes by name
        // alone.
        if (index.count(node.name)) Fail(where + ": duplicate name");
        const json& parent = Member(n, "parent", where);
        // A null parent leaves the default of -1, a child of the avatar root.
        if (!parent.is_null()) {
            const std::string p = Text(parent, where + ".parent");
            auto it = index.find(p);
            if (it == index.end()) Fail(where + ": parent '" + p + "' is not an earlier node");
            node.parent = it->second;
        }
        node.localPosition = Vec3(Member(n, "position", where), where + ".position");
        if (n.contains("rotation")) node.localRotation = UnitQuat(n["rotation"], where + ".rotation");
        if (n.contains("scale")) node.localScale = Vec3(n["scale"], where + ".scale");
        // The current size is the position the node is about to take, and the name must be copied
        // into the map before the node is moved away.
        index.emplace(node.name, static_cast<int>(d.nodes.size()));
        d.nodes.push_back(std::move(node));
    }
}

// Resolves a node name to its index in AvatarAssetData::nodes; it needs the map that ParseNodes
// has completed.
int NodeRef(const json& v, const std::unordered_map<std::string, int>& index, const std::string& where) {
    const std::string name = Text(v, where);
    auto it = index.find(name);
    if (it == index.end()) Fail(where + ": unknown node '" + name + "'");
    return it->second;
}

void ParseHumanoid(const json& root, AvatarAssetData& d, const std::unordered_map<std::string, int>& index) {
    // The array starts out as zeros, which would map every bone to node 0, so it is set to "not
    // mapped" before the listed bones are filled in.
    d.humanoid.fill(-1);
    const json& h = Member(root, "humanoid", "file");
    if (!h.is_object()) Fail("humanoid: expected an object");
    for (auto it = h.begin(); it != h.end(); ++it) {
        const std::string where = "humanoid." + it.key();
        const HumanBodyBones b = Bone(it.key(), where);
        d.humanoid[ToIndex(b)] = NodeRef(it.value(), index, where);
    }
}

// The section is optional, and without it the avatar has no meshes. Names become indices here, so
// later code needs no lookups by name.
void ParseMeshes(const json& root, AvatarAssetData& d, const std::unordered_map<std::string, int>& index) {
    if (!root.contains("meshes")) return;
    const json& meshes = Array(root["meshes"], "meshes", kMaxNodes);
    for (std::size_t i = 0; i < meshes.size(); ++i) {
        const json& m = meshes[i];
        std::string where = "meshes[" + std::to_string(i) + "]";
        if (!m.is_object()) Fail(where + ": expected an object");
        AvatarMeshData mesh;
        mesh.name = Text(Member(m, "name", where), where + ".name");
        where = "mesh '" + mesh.name + "'";
        mesh.node = NodeRef(Member(m, "node", where), index, where + ".node");
        if (m.contains("rootBone") && !m["rootBone"].is_null()) mesh.rootBone = NodeRef(m["rootBone"], index, where + ".rootBone");
        // Bones come before vertices because each vertex's bone index is checked against this
        // list. A mesh with no bones can therefore have no vertices.
        if (m.contains("bones")) {
            for (const json& b : Array(m["bones"], where + ".bones", kMaxNodes)) mesh.bones.push_back(NodeRef(b, index, where + ".bones"));
        }
        if (m.contains("vertices")) {
            const json& vs = Array(m["vertices"], where + ".vertices", kMaxVertices);
            for (std::size_t k = 0; k < vs.size(); ++k) {
                const std::string vw = where + ".vertices[" + std::to_string(k) + "]";
                const auto a = Numbers<4>(vs[k], vw);
                const int bone = static_cast<int>(a[3]);
                // The index arrives as a float with the coordinates, so a fraction must be
                // refused: 2.5 converts to 2, which no longer equals 2.5. With three bones, 0 to 2
                // are accepted.
                if (float(bone) != a[3] || bone < 0 || bone >= static_cast<int>(mesh.bones.size())) {
                    Fail(vw + ": bone index out of range");
                }
                mesh.vertices.push_back({a[0], a[1], a[2]});
                mesh.vertexBones.push_back(bone);
            }
        }
        if (m.contains("blendShapes")) {
            for (const json& s : Array(m["blendShapes"], where + ".blendShapes", kMaxBlendShapes)) {
                std::string name = Text(s, where + ".blendShapes");
                if (name.empty()) Fail(where + ": empty blendshape name");
                for (const std::string& other : mesh.blendShapes) {
                    if (other == name) Fail(where + ": duplicate blendshape '" + name + "'");
                }
                mesh.blendShapes.push_back(std::move(name));
            }
        }
        if (m.contains("materials")) {
            for (const json& mat : Array(m["materials"], where + ".materials", kMaxBlendShapes)) {
                // An empty slot keeps its place so that later materials keep their positions: [A,
                // null, B] gives three slots, with B at 2.
                if (mat.is_null()) {
                    mesh.materials.emplace_back(std::nullopt);
                    continue;
                }
                if (!mat.is_object()) Fail(where + ".materials: expected an object or null");
                AvatarMaterialData md;
                md.name = Text(Member(mat, "name", where + ".materials"), where + ".materials.name");
                if (mat.contains("shader") && !mat["shader"].is_null()) md.shader = Text(mat["shader"], where + ".materials.shader");
                mesh.materials.emplace_back(std::move(md));
            }
        }
        d.meshes.push_back(std::move(mesh));
    }
}

// Reads the optional clips. A clip's length is read before its curves because the key times are
// checked against it.
void ParseClips(const json& root, AvatarAssetData& d) {
    if (!root.contains("clips")) return;
    const json& clips = Array(root["clips"], "clips", kMaxBlendShapes);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const json& c = clips[i];
        std::string where = "clips[" + std::to_string(i) + "]";
        if (!c.is_object()) Fail(where + ": expected an object");
        AnimationClip clip;
        clip.SetName(Text(Member(c, "name", where), where + ".name"));
        where = "clip '" + clip.name() + "'";
        const float length = Number(Member(c, "length", where), where + ".length");
        if (!(length > 0.0f)) Fail(where + ": length must be > 0");
        clip.SetLength(length);
        const json& loop = Member(c, "loop", where);
        if (!loop.is_boolean()) Fail(where + ".loop: expected true or false");
        clip.SetLooping(loop.get<bool>());
        const json& curves = Member(c, "curves", where);
        if (!curves.is_object()) Fail(where + ".curves: expected an object");
        for (auto it = curves.begin(); it != curves.end(); ++it) {
            const std::string cw = where + ".curves." + it.key();
            const HumanBodyBones bone = Bone(it.key(), cw);
            std::vector<RotationKey> keys;
            const json& ks = Array(it.value(), cw, kMaxKeys);
            // An empty curve is refused; a bone the clip does not animate is left out of "curves"
            // instead.
            if (ks.empty()) Fail(cw + ": no keys");
            for (std::size_t k = 0; k < ks.size(); ++k) {
                const std::string kw = cw + "[" + std::to_string(k) + "]";
                if (!ks[k].is_object()) Fail(kw + ": expected an object");
                RotationKey key;
                key.time = Number(Member(ks[k], "time", kw), kw + ".time");
                // Both ends are allowed, so a clip of length 2 may have keys at 0 and at 2.
                if (key.time < 0.0f || key.time > length) Fail(kw + ": time outside [0, length]");
                // Equal times are refused too: 0, 0.5, 0.5 fails at the third key. The first key
                // has nothing to compare with.
                if (!keys.empty() && !(key.time > keys.back().time)) Fail(kw + ": times must ascend strictly");
                // When a key has both forms, "rotation" wins and "euler" is not read; "euler" is
                // required only when "rotation" is absent.
                if (ks[k].contains("rotation")) {
                    key.value = UnitQuat(ks[k]["rotation"], kw + ".rotation");
                } else {
                    const Vector3 e = Vec3(Member(ks[k], "euler", kw), kw + ".euler");
                    key.value = Quaternion::Euler(e).normalized();
                }
                keys.push_back(key);
            }
            clip.SetCurve(bone, std::move(keys));
        }
        d.clips.push_back(std::move(clip));
    }
}

}  // namespace

// Linear scan that returns the first match; data from the parser has no second one.
int AvatarAssetData::FindNode(std::string_view name) const {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

// Starts at the node's own origin and, at each step, carries the point from that node's space into
// its parent's. A node at (0, 1, 0) under an unrotated parent at (2, 0, 0) gives (0, 1, 0), then
// (2, 1, 0). An index out of range gives the zero vector. The parent chain must end, as it does
// when parents come earlier in the list.
Vector3 AvatarAssetData::RootPosition(int node) const {
    Vector3 p{};
    for (int n = node; n >= 0 && n < static_cast<int>(nodes.size()); n = nodes[n].parent) {
        p = nodes[n].localRotation * p + nodes[n].localPosition;
    }
    return p;
}

Quaternion AvatarAssetData::RootRotation(int node) const {
    Quaternion q = Quaternion::identity();
    for (int n = node; n >= 0 && n < static_cast<int>(nodes.size()); n = nodes[n].parent) {
        // The parent's rotation goes on the left so that the node's own rotation applies first,
        // matching the order used in RootPosition.
        q = nodes[n].localRotation * q;
    }
    return q;
}

// Collects the rest pose of each mapped bone, both local and relative to the root; unmapped bones
// stay nullopt. Avatar::Create also gets a callback for asking about the node tree.
std::shared_ptr<Avatar> AvatarAssetData::BuildAvatar() const {
    std::array<std::optional<HumanBoneRest>, kHumanBoneCount> bones{};
    for (int b = 0; b < kHumanBoneCount; ++b) {
        const int n = humanoid[b];
        if (n < 0 || n >= static_cast<int>(nodes.size())) continue;
        HumanBoneRest r;
        r.node = nodes[n].name;
        r.localPosition = nodes[n].localPosition;
        r.localRotation = nodes[n].localRotation;
        r.localScale = nodes[n].localScale;
        r.rootPosition = RootPosition(n);
        r.rootRotation = RootRotation(n);
        bones[b] = std::move(r);
    }
    // Answers whether one bone's node lies above another's. The climb begins at the child's
    // parent, so a node is not its own ancestor, and it passes through nodes that carry no bone.
    // An unmapped ancestor is -1 and never matches. The callback captures this, so it must not
    // outlive the data.
    return Avatar::Create(name, bones, [this](HumanBodyBones child, HumanBodyBones ancestor) {
        const int a = humanoid[ToIndex(ancestor)];
        for (int n = nodes[humanoid[ToIndex(child)]].parent; n >= 0; n = nodes[n].parent) {
            if (n == a) return true;
        }
        return false;
    });
}

bool ParseAvatarAsset(std::string_view text, std::string_view source, AvatarAssetData& out) {
    const std::string label(source);
    try {
        // With exceptions turned off, a syntax error comes back as a discarded value, which the
        // next line turns into the usual failure.
        const json root = json::parse(text.begin(), text.end(), nullptr, false);
        if (root.is_discarded()) Fail("not valid JSON");
        if (!root.is_object()) Fail("expected a JSON object");
        if (Text(Member(root, "format", "file"), "format") != "tolvane-avatar") Fail("format is not \"tolvane-avatar\"");
        const json& version = Member(root, "version", "file");
        if (!version.is_number_integer() || version.get<int>() != 1) Fail("unsupported version");

        AvatarAssetData d;
        d.name = Text(Member(root, "name", "file"), "name");
        std::unordered_map<std::string, int> index;
        ParseNodes(root, d, index);
        ParseHumanoid(root, d, index);
        ParseMeshes(root, d, index);
        ParseClips(root, d);
        // Built only to validate the mapping and then dropped; AvatarPrefab::Create builds the one
        // it keeps.
        const std::shared_ptr<Avatar> avatar = d.BuildAvatar();
        if (!avatar->isValid()) Fail("not a valid humanoid: " + avatar->validationError());
        // The only write to out, placed after the last check so that a failure leaves the caller's
        // object as it was.
        out = std::move(d);
        return true;
    } catch (const Invalid& e) {
        Log::Error("[AvatarAsset] " + label + ": " + e.what);
    } catch (const std::exception& e) {
        Log::Error("[AvatarAsset] " + label + ": " + e.what());
    }
    return false;
}

bool LoadAvatarAsset(const std::string& path, AvatarAssetData& out) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        Log::Error("[AvatarAsset] " + path + ": cannot open the file");
        return false;
    }
    std::string text;
    char buffer[65536];
    // The last block is usually short, which makes read fail although it delivered bytes, so
    // gcount decides. A file of 70,000 bytes gives 65,536, then 4,464, then 0, which ends the
    // loop.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
        // Checked after each block, so an oversized file is abandoned at most one buffer past the
        // limit.
        if (text.size() > kMaxFileBytes) {
            Log::Error("[AvatarAsset] " + path + ": file larger than 64 MiB");
            return false;
        }
    }
    // Reaching the end also stops the loop, so bad() is what tells a real read error from a normal
    // finish.
    if (file.bad()) {
        Log::Error("[AvatarAsset] " + path + ": read error");
        return false;
    }
    return ParseAvatarAsset(text, path, out);
}

// Asks for the folder on each call, so a changed assets path takes effect the next time.
std::string DefaultAvatarAssetPath() { return Application::streamingAssetsPath() + "/avatars/default_avatar.json"; }

}  // namespace engine
