/*
 * Builds a simple mesh of boxes to stand in for a skinned mesh. If all vertices name the same
 * first bone, one box covers the mesh bounds; otherwise a box runs from each bone to each of its
 * child bones, and a bone without one gets a small cube. BoxBuilder collects the geometry, and the
 * source bind poses are copied over, so the boxes are skinned by the same bone indices as the
 * original.
 */
#include "platform/engine/render/bone_boxes.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace engine::render_detail {

namespace {

struct BoxBuilder {
    std::vector<Vector3> vertices, normals;
    std::vector<BoneWeight> weights;
    std::vector<int> triangles;

    // A box with its centre, three orthogonal unit axes and half sizes, bound to `weight`.
    void Add(Vector3 center, const Vector3 (&axes)[3], Vector3 half, const BoneWeight& weight) {
        const float h[3] = {half.x, half.y, half.z};
        // Each face gets its own four vertices so that its normal stays flat: 3 axes x 2 signs x 4
        // corners make 24 vertices and 36 indices per box.
        for (int axis = 0; axis < 3; ++axis) {
            for (int sign = -1; sign <= 1; sign += 2) {
                const Vector3 n = axes[axis] * static_cast<float>(sign);
                const Vector3 u = axes[(axis + 1) % 3] * h[(axis + 1) % 3];
                const Vector3 v = axes[(axis + 2) % 3] * h[(axis + 2) % 3];
                const Vector3 c = center + n * h[axis];
                const int first = static_cast<int>(vertices.size());
                for (const Vector3 corner : {c - u - v, c + u - v, c + u + v, c - u + v}) {
                    vertices.push_back(corner);
                    normals.push_back(n);
                    weights.push_back(weight);
                }
                for (int k : {0, 1, 2, 0, 2, 3}) triangles.push_back(first + k);
            }
        }
    }
};

// Two unit axes perpendicular to `along` (unit) and to each other.
void Perpendiculars(Vector3 along, Vector3& a, Vector3& b) {
    // The helper must not be nearly parallel to along, or the cross product would be too short to
    // normalise well. For along = (0, 1, 0) it is +z.
    const Vector3 helper = std::abs(along.y) < 0.9f ? Vector3::up() : Vector3::forward();
    a = Vector3::Cross(along, helper).normalized();
    b = Vector3::Cross(a, along).normalized();
}

BoneWeight Whole(int bone) {
    BoneWeight w;
    w.boneIndex0 = bone;
    w.weight0 = 1.0f;
    return w;
}

}  // namespace

std::shared_ptr<Mesh> BuildBoneBoxes(const SkinnedMeshRenderer& renderer, const Mesh& mesh) {
    if (!mesh.isSkinned() || renderer.boneCount() == 0) return nullptr;
    const std::vector<Matrix4x4>& bindposes = mesh.bindposes();
    // Bind poses and renderer bones are both indexed below, so the shorter list sets the limit.
    const int bones = std::min(static_cast<int>(bindposes.size()), renderer.boneCount());
    BoxBuilder out;

    int firstBone = -1;
    bool oneBone = true;
    for (const BoneWeight& w : mesh.boneWeights()) {
        // Only boneIndex0 is compared; the other influences of a vertex play no part in the
        // choice.
        if (firstBone < 0) firstBone = w.boneIndex0;
        oneBone = oneBone && w.boneIndex0 == firstBone;
    }
    if (oneBone) {
        const Bounds box = mesh.bounds();
        const Vector3 axes[3] = {Vector3::right(), Vector3::up(), Vector3::forward()};
        out.Add(box.center, axes, box.extents, mesh.boneWeights().front());
    } else {
        // Bone positions in mesh space at bind.
        std::vector<Vector3> at(static_cast<std::size_t>(bones));
        // A bind pose takes mesh space to bone space, so its inverse puts the bone's origin back
        // in the mesh, whatever pose the transforms have now.
        for (int i = 0; i < bones; ++i) at[i] = bindposes[i].inverse().MultiplyPoint3x4(Vector3::zero());
        // Index of the bone whose transform is the direct parent, or -1 when the bone is null or
        // its parent is not in the list.
        const auto parentOf = [&](int i) {
            const Transform* p = renderer.bone(i) != nullptr ? renderer.bone(i)->parent() : nullptr;
            for (int j = 0; j < bones; ++j) {
                if (p != nullptr && renderer.bone(j) == p) return j;
            }
            return -1;
        };
        std::vector<int> parents(static_cast<std::size_t>(bones));
        for (int i = 0; i < bones; ++i) parents[i] = parentOf(i);
        for (int i = 0; i < bones; ++i) {
            bool hasChild = false;
            for (int c = 0; c < bones; ++c) {
                if (parents[c] != i) continue;
                const Vector3 d = at[c] - at[i];
                const float length = d.magnitude();
                // A child at the same point gives no direction to divide out. It does not set
                // hasChild, so a bone with only such children still gets a cube.
                if (length <= 1e-5f) continue;
                hasChild = true;
                const Vector3 along = d / length;
                Vector3 a, b;
                Perpendiculars(along, a, b);
                // A fifth of the length, but no thinner than the minimum: a length of 1 gives a
                // width of 0.2 and a half size of 0.1, if the minimum is smaller.
                const float half = std::max(length / 5.0f, kBoneBoxMinWidth) * 0.5f;
                const Vector3 axes[3] = {along, a, b};
                // Bound to the parent i, not the child, because turning bone i is what swings this
                // segment.
                out.Add(at[i] + d * 0.5f, axes, Vector3(length * 0.5f, half, half), Whole(i));
            }
            if (hasChild) continue;
            // An end bone's cube continues the direction from its parent, with up as the fallback
            // for a root or a coincident parent.
            Vector3 along = Vector3::up();
            if (parents[i] >= 0 && (at[i] - at[parents[i]]).magnitude() > 1e-5f) along = (at[i] - at[parents[i]]).normalized();
            Vector3 a, b;
            Perpendiculars(along, a, b);
            const Vector3 axes[3] = {along, a, b};
            const float half = kEndBoneCube * 0.5f;
            out.Add(at[i], axes, Vector3(half, half, half), Whole(i));
        }
    }
    auto standIn = std::make_shared<Mesh>(mesh.name() + " (boxes)");
    standIn->SetVertices(std::move(out.vertices));
    standIn->SetNormals(std::move(out.normals));
    standIn->SetBoneWeights(std::move(out.weights));
    standIn->SetBindposes(bindposes);
    standIn->SetTriangles(std::move(out.triangles), 0);
    return standIn;
}

}  // namespace engine::render_detail
