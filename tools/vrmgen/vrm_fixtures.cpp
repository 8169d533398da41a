/*
 * Builds three small humanoid avatars, one VRM 0.x and two VRM 1.0, each with a record of facts
 * that a reader's result can be compared with. Bone positions come from one table in engine axes,
 * pass through ToFile into the axes of the file version, and are then stored relative to a parent
 * or bone node. Each builder calls AddSkeleton first, because meshes, skins and humanoid entries
 * need its node indices and poses. References between parts are positions in glTF arrays, so the
 * order of appending matters.
 */
#include "vrm_fixtures.hpp"

#include <cctype>
#include <cmath>

#include "platform/engine/matrix.hpp"

namespace vrmgen {
namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using nlohmann::json;

// glTF buffer view targets: this one marks vertex attributes, the next one vertex indices.
constexpr int kArrayBuffer = 34962;
constexpr int kElementArrayBuffer = 34963;

HumanBodyBones B(int i) { return static_cast<HumanBodyBones>(i); }

// Selects the bones that get a rest rotation. The ranges depend on the numeric order of
// HumanBodyBones, as do those in LeftOrCentre and LeftTwin, so renumbering the enum breaks all
// three.
bool IsArmOrFinger(HumanBodyBones b) {
    const int i = static_cast<int>(b);
    return (i >= 13 && i <= 18) || (i >= 24 && i <= 53);
}

// Left-side positions; the right side mirrors x.
Vector3 LeftOrCentre(HumanBodyBones b) {
    // Metres in engine axes: left is -x, up is +y and the front is +z. A bone with no entry here
    // or in the finger block below ends up at the origin.
    switch (b) {
        case HumanBodyBones::Hips: return {0, 1.00f, 0};
        case HumanBodyBones::Spine: return {0, 1.10f, 0};
        case HumanBodyBones::Chest: return {0, 1.25f, 0};
        case HumanBodyBones::UpperChest: return {0, 1.36f, 0};
        case HumanBodyBones::Neck: return {0, 1.50f, 0};
        case HumanBodyBones::Head: return {0, 1.60f, 0};
        case HumanBodyBones::Jaw: return {0, 1.57f, 0.04f};
        case HumanBodyBones::LeftEye: return {-0.03f, 1.67f, 0.08f};
        case HumanBodyBones::LeftUpperLeg: return {-0.09f, 0.95f, 0};
        case HumanBodyBones::LeftLowerLeg: return {-0.09f, 0.52f, 0.01f};
        case HumanBodyBones::LeftFoot: return {-0.09f, 0.09f, 0};
        case HumanBodyBones::LeftToes: return {-0.09f, 0.02f, 0.12f};
        case HumanBodyBones::LeftShoulder: return {-0.04f, 1.45f, 0};
        case HumanBodyBones::LeftUpperArm: return {-0.14f, 1.45f, 0};
        case HumanBodyBones::LeftLowerArm: return {-0.40f, 1.45f, 0};
        case HumanBodyBones::LeftHand: return {-0.65f, 1.45f, 0};
        case HumanBodyBones::LeftThumbProximal: return {-0.68f, 1.43f, 0.03f};
        case HumanBodyBones::LeftThumbIntermediate: return {-0.71f, 1.42f, 0.05f};
        case HumanBodyBones::LeftThumbDistal: return {-0.73f, 1.41f, 0.06f};
        default: break;
    }
    // Fingers: proximal, intermediate, distal along -x, one row of z per finger.
    const int i = static_cast<int>(b);
    // Three joints per finger, counted from 27. Bone 31 gives finger 1 and joint 1, so x = -0.745
    // - 0.04 = -0.785 and z = 0.
    if (i >= 27 && i <= 38) {
        const int finger = (i - 27) / 3, joint = (i - 27) % 3;  // index, middle, ring, little
        const float z[] = {0.025f, 0.0f, -0.02f, -0.04f};
        const float start[] = {-0.74f, -0.745f, -0.74f, -0.73f};
        const float step[] = {0.035f, 0.04f, 0.035f, 0.028f};
        return {start[finger] - step[finger] * joint, 1.45f, z[finger]};
    }
    return {};
}

// The left twin of a right bone (the same bone for left and centre ones).
HumanBodyBones LeftTwin(HumanBodyBones b, bool& right) {
    const int i = static_cast<int>(b);
    // Reset first, so the caller's old value never leaks through.
    right = false;
    auto r = [&](int left) {
        right = true;
        return B(left);
    };
    // Each of these right bones directly follows its left twin, so 18 becomes 17. An even number
    // alone does not mean right: 8 and 10 pass through unchanged.
    if (i == 2 || i == 4 || i == 6 || i == 12 || i == 14 || i == 16 || i == 18 || i == 20 || i == 22) return r(i - 1);
    // The right-hand fingers repeat the left-hand block 15 places later, so 45 becomes 30.
    if (i >= 39 && i <= 53) return r(i - 15);
    return b;
}

std::string LowerFirst(std::string_view s) {
    std::string out(s);
    // The cast matters because tolower is undefined for negative char values.
    if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    return out;
}

// What AddSkeleton leaves for later steps, indexed by bone number. filePos and fileRot are world
// poses in file axes, not the local values written to the nodes. A bone that is not in the figure
// keeps node -1, so only listed bones may be looked up.
struct Skeleton {
    std::vector<int> node = std::vector<int>(engine::kHumanBoneCount, -1);  // bone -> node
    int root = -1;
    std::vector<Vector3> filePos = std::vector<Vector3>(engine::kHumanBoneCount);
    std::vector<Quaternion> fileRot = std::vector<Quaternion>(engine::kHumanBoneCount, Quaternion::identity());
};

bool Has(const std::vector<HumanBodyBones>& bones, HumanBodyBones b) {
    for (HumanBodyBones x : bones)
        if (x == b) return true;
    return false;
}

// Climbs the engine's hierarchy to the nearest ancestor that is in the figure, or LastBone when
// there is none. This lets a figure omit an optional bone such as UpperChest: bones below it
// attach to the next listed one above.
HumanBodyBones PresentParent(const std::vector<HumanBodyBones>& bones, HumanBodyBones b) {
    HumanBodyBones p = engine::HumanTrait::GetParentBone(b);
    while (p != HumanBodyBones::LastBone && !Has(bones, p)) p = engine::HumanTrait::GetParentBone(p);
    return p;
}

// glTF order, with w last for rotations.
json Arr(Vector3 v) { return json::array({v.x, v.y, v.z}); }
json Arr(Quaternion q) { return json::array({q.x, q.y, q.z, q.w}); }

// Root "Armature" at the origin, then one node per bone, parents first; every node's local pose is
// derived from the world poses, so the figure stands the same with or without rest rotations.
Skeleton AddSkeleton(GlbDocument& d, const std::vector<HumanBodyBones>& bones, VrmVersion v, bool rest) {
    // Works in passes, since the list need not name parents first: SkinnedVrm0 lists Head ahead of
    // Chest and Neck. A bone whose parent has no node yet waits for the next pass. PresentParent
    // returns only listed bones or LastBone, so each pass places at least one bone and the loop
    // ends. A bone must be listed once, or it gets two nodes.
    Skeleton s;
    s.root = d.AddNode({{"name", "Armature"}});
    std::vector<HumanBodyBones> pending = bones;
    while (!pending.empty()) {
        std::vector<HumanBodyBones> later;
        for (HumanBodyBones b : pending) {
            const HumanBodyBones parent = PresentParent(bones, b);
            const int bi = static_cast<int>(b);
            if (parent != HumanBodyBones::LastBone && s.node[static_cast<int>(parent)] < 0) {
                later.push_back(b);
                continue;
            }
            // Stored before the local pose is worked out, because children placed later read these
            // world values as their parent's pose.
            s.filePos[bi] = ToFile(FigurePosition(b), v);
            s.fileRot[bi] = ToFile(FileRestRotation(b, rest), v);
            // Defaults for a bone without a parent: it hangs on the Armature node, which has no
            // transform of its own.
            Vector3 pp{};
            Quaternion pr = Quaternion::identity();
            int parentNode = s.root;
            if (parent != HumanBodyBones::LastBone) {
                pp = s.filePos[static_cast<int>(parent)];
                pr = s.fileRot[static_cast<int>(parent)];
                parentNode = s.node[static_cast<int>(parent)];
            }
            // The parent's rotation is undone for both offset and rotation, which puts them in the
            // parent's own axes. Under an unrotated parent at (0, 1.10, 0), a bone at (0, 1.25, 0)
            // gets the translation (0, 0.15, 0).
            const Quaternion inv = Quaternion::Inverse(pr);
            json node = {{"name", "J_" + std::string(engine::HumanBodyBonesName(b))},
                         {"translation", Arr(inv * (s.filePos[bi] - pp))}};
            const Quaternion local = inv * s.fileRot[bi];
            // An identity rotation is left out, as it is the glTF default; the fixture tests check
            // for its absence.
            if (local.x != 0 || local.y != 0 || local.z != 0) node["rotation"] = Arr(local);
            s.node[bi] = d.AddNode(node);
            // The children array appears with the first child, so a leaf node has none rather than
            // an empty one.
            d.gltf["nodes"][parentNode]["children"].push_back(s.node[bi]);
        }
        pending.swap(later);
    }
    // The scene names only the Armature, so any node added later must be linked below it to be
    // part of the scene.
    d.gltf["scenes"] = json::array({{{"nodes", {s.root}}}});
    d.gltf["scene"] = 0;
    return s;
}

// A small triangle at a point, in world engine axes.
void Triangle(std::vector<Vector3>& out, Vector3 p) {
    // Always three vertices, so the triangle of bone j in a body mesh covers vertices 3j to 3j +
    // 2.
    out.push_back(p + Vector3(-0.01f, 0, 0));
    out.push_back(p + Vector3(0.01f, 0, 0));
    out.push_back(p + Vector3(0, 0.01f, 0.01f));
}

// The 8 corners of a box around a point, in world engine axes.
std::vector<Vector3> Box(Vector3 c, Vector3 half) {
    // The bits of the corner number choose the signs: bit 0 for x, bit 1 for y, bit 2 for z.
    // Corner 5 is therefore (+x, -y, +z). kBoxIndices depends on this numbering.
    std::vector<Vector3> out;
    for (int i = 0; i < 8; ++i)
        out.push_back(c + Vector3((i & 1) ? half.x : -half.x, (i & 2) ? half.y : -half.y, (i & 4) ? half.z : -half.z));
    return out;
}
// Two triangles per face, in the order -z, +z, -y, +y, -x, +x. In engine axes they wind inward by
// the right-hand rule; ToFile mirrors one axis, which turns them outward as glTF's
// counter-clockwise front faces need.
const std::vector<std::uint16_t> kBoxIndices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                                2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};

std::vector<float> Flatten(const std::vector<Vector3>& vs) {
    std::vector<float> out;
    for (Vector3 v : vs) out.insert(out.end(), {v.x, v.y, v.z});
    return out;
}

// A mesh on a node of its own under `parent` (or on the bone node itself), vertices given in world engine
// axes and stored relative to that node.
int AddRigidBox(GlbDocument& d, const Skeleton& s, HumanBodyBones bone, VrmVersion v, const std::vector<Vector3>& world,
                json material) {
    const int bi = static_cast<int>(bone);
    const Quaternion inv = Quaternion::Inverse(s.fileRot[bi]);
    std::vector<Vector3> local;
    // Undoes the bone's world pose, so that the node's transform carries each vertex back to its
    // place. ToFile has to come first because filePos and fileRot are already in file axes.
    for (Vector3 w : world) local.push_back(inv * (ToFile(w, v) - s.filePos[bi]));
    const int pos = d.AddFloats(Flatten(local), "VEC3", true, kArrayBuffer);
    const int idx = d.AddAccessor(d.AddViewOf(kBoxIndices, kElementArrayBuffer), kUnsignedShort, kBoxIndices.size(), "SCALAR");
    json prim = {{"attributes", {{"POSITION", pos}}}, {"indices", idx}};
    // A null material leaves the key out, which glTF allows and readers must answer with a
    // default.
    if (!material.is_null()) prim["material"] = material;
    d.gltf["meshes"].push_back({{"name", std::string(engine::HumanBodyBonesName(bone)) + "Box"}, {"primitives", {prim}}});
    const int mesh = static_cast<int>(d.gltf["meshes"].size()) - 1;
    // The mesh sits on the bone node itself, and a node holds one mesh, so a second box on the
    // same bone would replace the first.
    d.gltf["nodes"][s.node[bi]]["mesh"] = mesh;
    return mesh;
}

int AddImage(GlbDocument& d) {
    const std::vector<std::uint8_t> png = Png(2, 2);
    // No target is passed, since image bytes are neither vertex attributes nor indices.
    const int view = d.AddView(png);
    d.gltf["images"].push_back({{"name", "Checker"}, {"bufferView", view}, {"mimeType", "image/png"}});
    d.gltf["textures"].push_back({{"source", static_cast<int>(d.gltf["images"].size()) - 1}});
    // Returns the texture index, which is what materials refer to, not the image index.
    return static_cast<int>(d.gltf["textures"].size()) - 1;
}

// Inverse bind matrices of the joints (file axes, column-major).
int AddInverseBinds(GlbDocument& d, const Skeleton& s, const std::vector<HumanBodyBones>& joints) {
    // One matrix per joint, in the order of the skin's joints list, because a vertex's joint
    // number picks from both. Each is the inverse of the bone's world pose, so in the rest pose
    // the two cancel and the skinned vertices stay where they were written.
    std::vector<float> m;
    for (HumanBodyBones b : joints) {
        const int bi = static_cast<int>(b);
        const engine::Matrix4x4 inv = engine::Matrix4x4::TRS(s.filePos[bi], s.fileRot[bi], Vector3(1, 1, 1)).inverse();
        m.insert(m.end(), inv.m, inv.m + 16);
    }
    return d.AddFloats(m, "MAT4");
}

// Lists the bones in enum order without the given ones. The order becomes the joint order of a
// skinned mesh, so it must match wherever the list is used.
std::vector<HumanBodyBones> AllBut(std::initializer_list<HumanBodyBones> left) {
    std::vector<HumanBodyBones> out;
    for (int i = 0; i < engine::kHumanBoneCount; ++i) {
        bool skip = false;
        for (HumanBodyBones l : left) skip = skip || l == B(i);
        if (!skip) out.push_back(B(i));
    }
    return out;
}

json Vrm1Humanoid(const Skeleton& s, const std::vector<HumanBodyBones>& bones) {
    json human = json::object();
    // Keyed by VRM 1.0 name, so two bones mapped to the same name would overwrite each other;
    // Vrm1BoneName has to keep them distinct.
    for (HumanBodyBones b : bones) human[Vrm1BoneName(b)] = {{"node", s.node[static_cast<int>(b)]}};
    return {{"humanBones", human}};
}

json Vrm1Meta(const char* name) {
    return {{"name", name},
            {"version", "1"},
            {"authors", {"tolvane-vrmgen"}},
            {"licenseUrl", "https://example.com/license"},
            {"avatarPermission", "onlyAuthor"},
            {"commercialUsage", "personalNonProfit"}};
}

// The rigid half of the VRM 1.0 fixtures: head (toon), left hand (unlit), right hand (lit), hips (none).
void AddVrm1Boxes(Fixture& f, const Skeleton& s) {
    // Needs the skeleton in place and an otherwise empty material list: the assignment below
    // replaces materials outright. FullVrm1 later uses material 0 from here for its body and face.
    GlbDocument& d = f.doc;
    const int texture = AddImage(d);
    f.imageCount = 1;
    d.gltf["materials"] = json::array(
        {{{"name", "Toon"},
          {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", texture}}}}},
          {"extensions", {{"VRMC_materials_mtoon", {{"specVersion", "1.0"}, {"shadeColorFactor", {0.5, 0.5, 0.5}}}}}}},
         {{"name", "Unlit"}, {"extensions", {{"KHR_materials_unlit", json::object()}}}},
         {{"name", "Lit"}, {"pbrMetallicRoughness", {{"baseColorFactor", {0.8, 0.7, 0.6, 1.0}}}}}});
    d.UseExtension("VRMC_materials_mtoon");
    d.UseExtension("KHR_materials_unlit");
    // The material numbers are positions in the array above. The field is json rather than int so
    // that the hips can hold null, meaning no material at all.
    const struct {
        HumanBodyBones bone;
        Vector3 half;
        json material;
        const char* slot;
    } boxes[] = {{HumanBodyBones::Head, {0.08f, 0.10f, 0.09f}, 0, "toon"},
                 {HumanBodyBones::LeftHand, {0.04f, 0.02f, 0.05f}, 1, "unlit"},
                 {HumanBodyBones::RightHand, {0.04f, 0.02f, 0.05f}, 2, "lit"},
                 {HumanBodyBones::Hips, {0.15f, 0.08f, 0.10f}, json(), "lit"}};
    for (const auto& b : boxes) {
        MeshFacts m;
        // Must equal the node name that AddSkeleton writes, since the box lives on the bone's own
        // node.
        m.node = "J_" + std::string(engine::HumanBodyBonesName(b.bone));
        // The expected vertices are world positions in engine axes, and AddRigidBox gets the same
        // points. The hips box spans y from 0.92 to 1.08, which is 1.00 plus and minus 0.08.
        m.vertices = Box(FigurePosition(b.bone), b.half);
        m.slots = {b.slot};
        AddRigidBox(d, s, b.bone, f.version, m.vertices, b.material);
        f.meshes.push_back(m);
    }
}

}  // namespace

// Right bones are looked up through their left twin and mirrored: LeftHand has x = -0.65, so
// RightHand gets 0.65.
Vector3 FigurePosition(HumanBodyBones bone) {
    bool right = false;
    const HumanBodyBones left = LeftTwin(bone, right);
    Vector3 p = LeftOrCentre(left);
    if (right) p.x = -p.x;
    return p;
}

Quaternion FileRestRotation(HumanBodyBones bone, bool restRotations) {
    // The result is in engine axes despite the name; AddSkeleton passes it through ToFile.
    if (!restRotations || !IsArmOrFinger(bone)) return Quaternion::identity();
    const int i = static_cast<int>(bone);
    // Axis and angle depend only on the bone number, so every run gives the same file while
    // neighbouring bones differ. The fixed 0.5 keeps the axis from having zero length. Bone 17
    // gets 15 + 10 * 3 = 45, since 17 % 7 is 3.
    const Vector3 axis = Vector3(std::sin(0.7f * i), std::cos(1.3f * i), 0.5f).normalized();
    return Quaternion::AngleAxis(15.0f + 10.0f * static_cast<float>(i % 7), axis);
}

// Derived from the engine's own bone name, so LeftHand becomes leftHand.
std::string Vrm0BoneName(HumanBodyBones bone) { return LowerFirst(engine::HumanBodyBonesName(bone)); }

std::string Vrm1BoneName(HumanBodyBones bone) {
    // The thumb names are shifted by one joint: "leftThumbProximal" in a VRM 1.0 file is the
    // engine's intermediate bone, not its proximal one. The distal joint and the other bones keep
    // their VRM 0.x names.
    switch (bone) {
        case HumanBodyBones::LeftThumbProximal: return "leftThumbMetacarpal";
        case HumanBodyBones::LeftThumbIntermediate: return "leftThumbProximal";
        case HumanBodyBones::RightThumbProximal: return "rightThumbMetacarpal";
        case HumanBodyBones::RightThumbIntermediate: return "rightThumbProximal";
        default: return Vrm0BoneName(bone);
    }
}

// Mirrors one axis to switch handedness: x for VRM 1.0, z otherwise. The toes at (-0.09, 0.02,
// 0.12) become (0.09, 0.02, 0.12) or (-0.09, 0.02, -0.12), so the figure faces +z in one and -z in
// the other. It only flips signs, so it also suits offsets and normals.
Vector3 ToFile(Vector3 v, VrmVersion version) {
    return version == VrmVersion::V1 ? Vector3(-v.x, v.y, v.z) : Vector3(v.x, v.y, -v.z);
}

// The rotation seen in the mirror: the component along the mirrored axis stays and the other two
// change sign. It must mirror the same axis as the vector overload, or rotated children would
// leave their places.
Quaternion ToFile(Quaternion q, VrmVersion version) {
    return version == VrmVersion::V1 ? Quaternion(q.x, -q.y, -q.z, q.w) : Quaternion(-q.x, -q.y, q.z, q.w);
}

Fixture SkinnedVrm0() {
    Fixture f;
    f.version = VrmVersion::V0;
    using H = HumanBodyBones;
    // The position in this list is also the joint number, used by the vertex data, the skin's
    // joints and the inverse bind matrices alike. Reordering it also changes which bones fall into
    // the first primitive.
    f.bones = {H::Hips,         H::Spine,        H::Head,         H::LeftUpperLeg, H::RightUpperLeg, H::LeftLowerLeg,
               H::RightLowerLeg, H::LeftFoot,    H::RightFoot,    H::LeftUpperArm, H::RightUpperArm, H::LeftLowerArm,
               H::RightLowerArm, H::LeftHand,    H::RightHand,    H::Chest,        H::Neck,          H::LeftShoulder,
               H::RightShoulder, H::LeftToes,    H::RightToes,    H::Jaw};
    GlbDocument& d = f.doc;
    const Skeleton s = AddSkeleton(d, f.bones, f.version, /*rest=*/false);

    // One triangle per bone, skinned wholly to it; the first eleven bones' triangles in the toon
    // primitive (16-bit indices), the rest in the unlit one (32-bit indices).
    MeshFacts m;
    m.node = "Body";
    m.skinned = true;
    m.slots = {"toon", "unlit"};
    m.targetNames = {"A", "Blink"};
    // On a scale of 0 to 100, so 50 here matches the default weight of 0.5 in the mesh below.
    m.weights100 = {0.0f, 50.0f};
    std::vector<std::uint8_t> joints;
    std::vector<float> weights;
    for (std::size_t j = 0; j < f.bones.size(); ++j) {
        Triangle(m.vertices, FigurePosition(f.bones[j]));
        for (int k = 0; k < 3; ++k) {
            // A vertex has four joint slots; the three unused ones point at joint 0 with weight 0.
            // One byte is enough for 22 joints.
            joints.insert(joints.end(), {static_cast<std::uint8_t>(j), 0, 0, 0});
            weights.insert(weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
        }
    }
    std::vector<Vector3> file;
    for (Vector3 w : m.vertices) file.push_back(ToFile(w, f.version));
    const int pos = d.AddFloats(Flatten(file), "VEC3", true, kArrayBuffer);
    const int jnt = d.AddAccessor(d.AddViewOf(joints, kArrayBuffer), kUnsignedByte, joints.size() / 4, "VEC4");
    const int wgt = d.AddFloats(weights, "VEC4", false, kArrayBuffer);
    std::vector<std::uint16_t> first;
    std::vector<std::uint32_t> second;
    for (std::uint32_t i = 0; i < m.vertices.size(); ++i) {
        // 11 bones of 3 vertices each make 33, so vertices 0 to 32 go to the first primitive and
        // 33 to 65 to the second.
        if (i < 33) first.push_back(static_cast<std::uint16_t>(i));
        else second.push_back(i);
    }
    const int i0 = d.AddAccessor(d.AddViewOf(first, kElementArrayBuffer), kUnsignedShort, first.size(), "SCALAR");
    const int i1 = d.AddAccessor(d.AddViewOf(second, kElementArrayBuffer), kUnsignedInt, second.size(), "SCALAR");
    // Morph targets: "A" lifts vertex 0 by 1 cm, "Blink" moves vertex 1 forward by 1 cm.
    std::vector<Vector3> a(m.vertices.size()), blink(m.vertices.size());
    // Targets hold offsets for all the vertices, zero except for one. ToFile turns the forward
    // step of "Blink" into (0, 0, -0.01) in this version's axes.
    a[0] = ToFile(Vector3(0, 0.01f, 0), f.version);
    blink[1] = ToFile(Vector3(0, 0, 0.01f), f.version);
    const int ta = d.AddFloats(Flatten(a), "VEC3", true);
    const int tb = d.AddFloats(Flatten(blink), "VEC3", true);
    const json targets = json::array({{{"POSITION", ta}}, {{"POSITION", tb}}});
    const json attributes = {{"POSITION", pos}, {"JOINTS_0", jnt}, {"WEIGHTS_0", wgt}};
    // Both primitives share the same attributes and targets and differ in indices and material.
    // glTF requires the same number of targets on each primitive of a mesh.
    d.gltf["meshes"].push_back({{"name", "Body"},
                                {"primitives",
                                 {{{"attributes", attributes}, {"indices", i0}, {"material", 0}, {"targets", targets}},
                                  {{"attributes", attributes}, {"indices", i1}, {"material", 1}, {"targets", targets}}}},
                                {"weights", {0.0, 0.5}},
                                {"extras", {{"targetNames", m.targetNames}}}});
    // Must follow the order of f.bones, as the joint numbers written above do.
    std::vector<int> jointNodes;
    for (HumanBodyBones b : f.bones) jointNodes.push_back(s.node[static_cast<int>(b)]);
    d.gltf["skins"].push_back({{"joints", jointNodes},
                               {"inverseBindMatrices", AddInverseBinds(d, s, f.bones)},
                               {"skeleton", s.node[0]}});
    // Mesh 0 and skin 0 can be literal because this file has just one of each. The node goes under
    // the Armature so that the scene reaches it.
    const int body = d.AddNode({{"name", "Body"}, {"mesh", 0}, {"skin", 0}});
    d.gltf["nodes"][s.root]["children"].push_back(body);
    f.meshes.push_back(m);

    const int texture = AddImage(d);
    f.imageCount = 1;
    // The order has to agree with the primitives' material numbers, with m.slots and with
    // materialProperties below.
    d.gltf["materials"] = json::array({{{"name", "Toon"}, {"pbrMetallicRoughness", {{"baseColorTexture", {{"index", texture}}}}}},
                                       {{"name", "Unlit"}}});
    json humanBones = json::array();
    for (HumanBodyBones b : f.bones) humanBones.push_back({{"bone", Vrm0BoneName(b)}, {"node", s.node[static_cast<int>(b)]}});
    // VRM 0.x binds name a mesh and give weights from 0 to 100, unlike the 1.0 binds in FullVrm1,
    // which name a node and use 0 to 1.
    d.gltf["extensions"]["VRM"] = {
        {"exporterVersion", "tolvane-vrmgen"},
        {"specVersion", "0.0"},
        {"meta", {{"title", "Figure A"}, {"version", "1"}, {"author", "tolvane-vrmgen"}}},
        {"humanoid", {{"humanBones", humanBones}}},
        {"blendShapeMaster",
         {{"blendShapeGroups",
           {{{"name", "A"}, {"presetName", "a"}, {"binds", {{{"mesh", 0}, {"index", 0}, {"weight", 100}}}}, {"isBinary", false}},
            {{"name", "Blink"}, {"presetName", "blink"}, {"binds", {{{"mesh", 0}, {"index", 1}, {"weight", 50}}}}, {"isBinary", false}}}}}},
        {"materialProperties",
         {{{"name", "Toon"}, {"shader", "VRM/MToon"}}, {{"name", "Unlit"}, {"shader", "VRM/UnlitTexture"}}}},
        {"firstPerson", json::object()},
        {"secondaryAnimation", json::object()}};
    d.UseExtension("VRM");
    // The expected weights are on a scale of 0 to 1, so the "Blink" bind of 50 is recorded as 0.5.
    // The override names are empty, as this version's groups have none here.
    ExpressionFacts ea{"a", true, false, "", "", "", {{"Body", 0, 1.0f}}};
    ExpressionFacts eb{"blink", true, false, "", "", "", {{"Body", 1, 0.5f}}};
    f.expressions = {ea, eb};
    return f;
}

Fixture RigidVrm1() {
    Fixture f;
    f.version = VrmVersion::V1;
    // With UpperChest and Jaw absent, PresentParent has to bridge the gap in the spine.
    f.bones = AllBut({HumanBodyBones::UpperChest, HumanBodyBones::Jaw});
    const Skeleton s = AddSkeleton(f.doc, f.bones, f.version, /*rest=*/true);
    AddVrm1Boxes(f, s);
    // Comes after AddSkeleton because the humanoid map stores its node indices.
    f.doc.gltf["extensions"]["VRMC_vrm"] = {
        {"specVersion", "1.0"}, {"meta", Vrm1Meta("Figure B")}, {"humanoid", Vrm1Humanoid(s, f.bones)}};
    f.doc.UseExtension("VRMC_vrm");
    return f;
}

Fixture FullVrm1() {
    Fixture f;
    f.version = VrmVersion::V1;
    f.bones = AllBut({HumanBodyBones::UpperChest, HumanBodyBones::Jaw});
    GlbDocument& d = f.doc;
    const Skeleton s = AddSkeleton(d, f.bones, f.version, /*rest=*/true);
    // Adds four meshes, so the body becomes mesh 4 and the face mesh 5; the indices below are
    // computed for that reason.
    AddVrm1Boxes(f, s);

    // Skinned body: one triangle per bone, 16-bit joints, normalised 8-bit weights.
    MeshFacts body;
    body.node = "Body";
    body.skinned = true;
    body.slots = {"toon"};
    std::vector<std::uint16_t> joints;
    std::vector<std::uint8_t> weights;
    for (std::size_t j = 0; j < f.bones.size(); ++j) {
        Triangle(body.vertices, FigurePosition(f.bones[j]));
        for (int k = 0; k < 3; ++k) {
            joints.insert(joints.end(), {static_cast<std::uint16_t>(j), 0, 0, 0});
            // 255 stands for a weight of 1.0, but only because the accessor below is marked as
            // normalized.
            weights.insert(weights.end(), {255, 0, 0, 0});
        }
    }
    std::vector<Vector3> file;
    for (Vector3 w : body.vertices) file.push_back(ToFile(w, f.version));
    const int pos = d.AddFloats(Flatten(file), "VEC3", true, kArrayBuffer);
    const int jnt = d.AddAccessor(d.AddViewOf(joints, kArrayBuffer), kUnsignedShort, joints.size() / 4, "VEC4");
    const int wgt = d.AddAccessor(d.AddViewOf(weights, kArrayBuffer), kUnsignedByte, weights.size() / 4, "VEC4", true);
    std::vector<std::uint32_t> indices;
    // The triangles share no vertices, so the indices simply count up: 53 bones give 0 to 158.
    for (std::uint32_t i = 0; i < body.vertices.size(); ++i) indices.push_back(i);
    const int idx = d.AddAccessor(d.AddViewOf(indices, kElementArrayBuffer), kUnsignedInt, indices.size(), "SCALAR");
    d.gltf["meshes"].push_back(
        {{"name", "Body"},
         {"primitives", {{{"attributes", {{"POSITION", pos}, {"JOINTS_0", jnt}, {"WEIGHTS_0", wgt}}}, {"indices", idx}, {"material", 0}}}}});
    const int bodyMesh = static_cast<int>(d.gltf["meshes"].size()) - 1;
    std::vector<int> jointNodes;
    for (HumanBodyBones b : f.bones) jointNodes.push_back(s.node[static_cast<int>(b)]);
    // The joints again follow f.bones, matching the joint numbers in the vertices.
    d.gltf["skins"].push_back({{"joints", jointNodes}, {"inverseBindMatrices", AddInverseBinds(d, s, f.bones)}});
    const int bodyNode = d.AddNode({{"name", "Body"}, {"mesh", bodyMesh}, {"skin", 0}});
    d.gltf["nodes"][s.root]["children"].push_back(bodyNode);
    f.meshes.push_back(body);

    // Rigid face under the head: a quad with four ARKit-named targets; "jawOpen" is sparse without a
    // buffer view (zero base), so its deltas are exactly the sparse values.
    MeshFacts face;
    face.node = "Face";
    face.slots = {"toon"};
    face.targetNames = {"eyeBlinkLeft", "eyeBlinkRight", "jawOpen", "mouthSmileLeft"};
    face.weights100 = {25.0f, 0.0f, 0.0f, 0.0f};
    const Vector3 head = FigurePosition(HumanBodyBones::Head);
    face.vertices = {head + Vector3(-0.05f, 0.02f, 0.09f), head + Vector3(0.05f, 0.02f, 0.09f),
                     head + Vector3(-0.05f, -0.05f, 0.09f), head + Vector3(0.05f, -0.05f, 0.09f)};
    // The position of "jawOpen" in targetNames; the loop below gives this target its sparse form.
    face.sparseTarget = 2;
    // One entry per vertex, in engine axes; only vertices 2 and 3, the lower edge, move.
    face.sparseDeltas = {{}, {}, {0.0f, -0.02f, 0.01f}, {0.0f, -0.02f, 0.01f}};
    // The face node sits at the head with identity rotation, so its vertices are relative to the head.
    std::vector<Vector3> faceLocal;
    // Subtracting the position is enough because the head has no rest rotation. Vertex 0 at
    // (-0.05, 1.62, 0.09) becomes (0.05, 1.62, 0.09) in the file and (0.05, 0.02, 0.09) relative
    // to the head.
    for (Vector3 w : face.vertices) faceLocal.push_back(ToFile(w, f.version) - s.filePos[static_cast<int>(HumanBodyBones::Head)]);
    const int fpos = d.AddFloats(Flatten(faceLocal), "VEC3", true, kArrayBuffer);
    // The quad faces the camera (+z); its texture's top left is the quad's top left.
    face.normals.assign(4, Vector3(0, 0, 1));
    face.uv = {{0, 1}, {1, 1}, {0, 0}, {1, 0}};
    std::vector<Vector3> fileNormals;
    for (Vector3 n : face.normals) fileNormals.push_back(ToFile(n, f.version));
    const int fnrm = d.AddFloats(Flatten(fileNormals), "VEC3", false, kArrayBuffer);
    std::vector<float> fileUv;
    // glTF counts v downwards from the top of the image, while face.uv counts upwards, so the top
    // left corner (0, 1) is written as (0, 0).
    for (engine::Vector2 t : face.uv) fileUv.insert(fileUv.end(), {t.x, 1.0f - t.y});
    const int fuv = d.AddFloats(fileUv, "VEC2", false, kArrayBuffer);
    const std::vector<std::uint16_t> quad = {0, 2, 1, 1, 2, 3};
    const int fidx = d.AddAccessor(d.AddViewOf(quad, kElementArrayBuffer), kUnsignedShort, quad.size(), "SCALAR");
    json targets = json::array();
    for (int t = 0; t < 4; ++t) {
        if (t == face.sparseTarget) {
            // The vertices to replace, in the rising order that glTF demands. The values below
            // follow the same order.
            const std::vector<std::uint32_t> sparseIdx = {2, 3};
            std::vector<Vector3> values = {ToFile(face.sparseDeltas[2], f.version), ToFile(face.sparseDeltas[3], f.version)};
            const std::vector<float> flat = Flatten(values);
            // Written by hand because AddAccessor always names a buffer view. The count of 4 is
            // the full vertex count, as for the dense targets, while the inner count of 2 is the
            // number of replaced entries. min and max cover the untouched zeros too, so they must
            // be changed along with sparseDeltas.
            json acc = {{"componentType", kFloat},
                        {"count", 4},
                        {"type", "VEC3"},
                        {"min", {0.0, -0.02, 0.0}},
                        {"max", {0.0, 0.0, 0.01}},
                        {"sparse",
                         {{"count", 2},
                          {"indices", {{"bufferView", d.AddViewOf(sparseIdx)}, {"componentType", kUnsignedInt}}},
                          {"values", {{"bufferView", d.AddViewOf(flat)}}}}}};
            d.gltf["accessors"].push_back(acc);
            targets.push_back({{"POSITION", static_cast<int>(d.gltf["accessors"].size()) - 1}});
            continue;
        }
        std::vector<Vector3> delta(4);
        // Target t lowers vertex t by 5 mm times t + 1, so targets 0, 1 and 3 move different
        // vertices by 5, 10 and 20 mm and cannot be mistaken for one another.
        delta[t] = ToFile(Vector3(0, -0.005f * (t + 1), 0), f.version);
        targets.push_back({{"POSITION", d.AddFloats(Flatten(delta), "VEC3", true)}});
    }
    // The first default weight of 0.25 matches the 25 in weights100.
    d.gltf["meshes"].push_back({{"name", "Face"},
                                {"primitives",
                                 {{{"attributes", {{"POSITION", fpos}, {"NORMAL", fnrm}, {"TEXCOORD_0", fuv}}},
                                   {"indices", fidx},
                                   {"material", 0},
                                   {"targets", targets}}}},
                                {"weights", {0.25, 0.0, 0.0, 0.0}},
                                {"extras", {{"targetNames", face.targetNames}}}});
    const int faceMesh = static_cast<int>(d.gltf["meshes"].size()) - 1;
    const int headNode = s.node[static_cast<int>(HumanBodyBones::Head)];
    // Carries no transform, so it coincides with the head node it is attached to below.
    const int faceNode = d.AddNode({{"name", "Face"}, {"mesh", faceMesh}});
    d.gltf["nodes"][headNode]["children"].push_back(faceNode);
    // f.meshes now follows the order of the glTF meshes: the four boxes, the body, then the face.
    f.meshes.push_back(face);

    // Binds pair the face node with a target number; 3 is "mouthSmileLeft".
    const json happy = {{"morphTargetBinds", {{{"node", faceNode}, {"index", 3}, {"weight", 1.0}}}},
                        {"overrideBlink", "block"},
                        {"overrideLookAt", "none"},
                        {"overrideMouth", "blend"},
                        {"isBinary", false}};
    // Leaves its override keys out, and the facts below expect "none" for them.
    const json blink = {{"morphTargetBinds", {{{"node", faceNode}, {"index", 0}, {"weight", 1.0}}, {{"node", faceNode}, {"index", 1}, {"weight", 1.0}}}},
                        {"isBinary", false}};
    const json wink = {{"morphTargetBinds", {{{"node", faceNode}, {"index", 0}, {"weight", 0.5}}}},
                       {"overrideMouth", "block"},
                       {"isBinary", true}};
    d.gltf["extensions"]["VRMC_vrm"] = {{"specVersion", "1.0"},
                                        {"meta", Vrm1Meta("Figure C")},
                                        {"humanoid", Vrm1Humanoid(s, f.bones)},
                                        {"expressions", {{"preset", {{"happy", happy}, {"blink", blink}}}, {"custom", {{"wink", wink}}}}}};
    d.UseExtension("VRMC_vrm");
    // The first flag tells preset from custom and the second repeats isBinary. The three override
    // names follow in the order blink, look-at, mouth, and must be kept equal to the JSON above.
    f.expressions = {{"happy", true, false, "block", "none", "blend", {{"Face", 3, 1.0f}}},
                     {"blink", true, false, "none", "none", "none", {{"Face", 0, 1.0f}, {"Face", 1, 1.0f}}},
                     {"wink", false, true, "none", "none", "block", {{"Face", 0, 0.5f}}}};
    return f;
}

// Builds all the fixtures afresh on each call. The names become the output files of the
// command-line tool.
std::vector<NamedFixture> AllFixtures() {
    return {{"skinned_vrm0.vrm", SkinnedVrm0()}, {"rigid_vrm1.vrm", RigidVrm1()}, {"full_vrm1.vrm", FullVrm1()}};
}

}  // namespace vrmgen
