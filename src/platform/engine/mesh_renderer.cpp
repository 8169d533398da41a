/*
 * Computes world-space boxes and vertices for renderers from their mesh, transform, bones and
 * blendshape weights. A static mesh, or one without skinning data or bones, gets the box around
 * its transformed local box, while a posed skinned mesh is baked vertex by vertex and then
 * measured. Weights live in the renderer, not in the shared mesh, so two renderers of one mesh can
 * differ in shape. Baking is const but writes reused member buffers, so one renderer must not be
 * baked from two threads at once.
 */
#include "platform/engine/mesh_renderer.hpp"

#include <cmath>

#include "platform/engine/log.hpp"

namespace engine {

void Renderer::SetSharedMaterial(std::shared_ptr<Material> material) {
    if (materials_.empty()) {
        materials_.push_back(std::move(material));
    } else {
        materials_.front() = std::move(material);
    }
}

// Rotation can make a different corner the extreme one on an axis, so all eight are mapped. The
// result encloses the mapped box and may be looser than the mesh: a 1 x 1 x 1 box turned 45
// degrees about Z becomes about 1.41 wide in X and Y.
Bounds Renderer::WorldBoundsOf(const Bounds& local) const {
    const Matrix4x4 m = transform()->localToWorldMatrix();
    const Vector3 lo = local.min(), hi = local.max();
    Bounds out;
    for (int i = 0; i < 8; ++i) {
        // Bits 0, 1 and 2 of i choose the high side of X, Y and Z; i = 5 gives (hi.x, lo.y, hi.z).
        const Vector3 corner((i & 1) ? hi.x : lo.x, (i & 2) ? hi.y : lo.y, (i & 4) ? hi.z : lo.z);
        const Vector3 w = m.MultiplyPoint3x4(corner);
        if (i == 0) {
            // The first corner replaces the default box, which would otherwise pull the world
            // origin into the result.
            out.SetMinMax(w, w);
        } else {
            out.Encapsulate(w);
        }
    }
    return out;
}

Bounds MeshRenderer::bounds() const {
    const MeshFilter* filter = GetComponent<MeshFilter>();
    if (filter == nullptr || filter->sharedMesh() == nullptr) return Bounds(transform()->position(), Vector3::zero());
    return WorldBoundsOf(filter->sharedMesh()->bounds());
}

void SkinnedMeshRenderer::SetSharedMesh(std::shared_ptr<Mesh> mesh) {
    mesh_ = std::move(mesh);
    // Sized from the mesh just stored, hence after the assignment; a null mesh leaves no weights.
    weights_.assign(mesh_ != nullptr ? static_cast<std::size_t>(mesh_->blendShapeCount()) : 0u, 0.0f);
}

void SkinnedMeshRenderer::SetBones(const std::vector<Transform*>& bones) {
    bones_.clear();
    // One entry per input, so bone i keeps lining up with bind pose i.
    for (Transform* t : bones) bones_.emplace_back(t);
}

Transform* SkinnedMeshRenderer::bone(int index) const {
    return index >= 0 && index < boneCount() ? bones_[index].get() : nullptr;
}

int SkinnedMeshRenderer::blendShapeCount() const { return mesh_ != nullptr ? mesh_->blendShapeCount() : 0; }

float SkinnedMeshRenderer::GetBlendShapeWeight(int index) const {
    if (index < 0 || index >= blendShapeCount()) {
        Log::Error("SkinnedMeshRenderer: blendshape index " + std::to_string(index) + " out of range", this);
        return 0.0f;
    }
    // The mesh is shared and may have gained blendshapes since it was set; those have no stored
    // weight yet and read as 0.
    return static_cast<std::size_t>(index) < weights_.size() ? weights_[index] : 0.0f;
}

void SkinnedMeshRenderer::SetBlendShapeWeight(int index, float weight) {
    if (index < 0 || index >= blendShapeCount()) {
        Log::Error("SkinnedMeshRenderer: blendshape index " + std::to_string(index) + " out of range", this);
        return;
    }
    // NaN fails both comparisons of the clamp below, so it would be stored and spread into the
    // baked vertices.
    if (!std::isfinite(weight)) {
        Log::Error("SkinnedMeshRenderer: blendshape weight is not finite", this);
        return;
    }
    if (static_cast<std::size_t>(index) >= weights_.size()) weights_.resize(static_cast<std::size_t>(blendShapeCount()), 0.0f);
    weights_[index] = weight < 0.0f ? 0.0f : (weight > 100.0f ? 100.0f : weight);
}

Bounds SkinnedMeshRenderer::bounds() const {
    if (mesh_ == nullptr) return Bounds(transform()->position(), Vector3::zero());
    if (!mesh_->isSkinned() || bones_.empty()) return WorldBoundsOf(mesh_->bounds());
    BakeWorldVertices(*mesh_, {}, baked_);
    Bounds out;
    for (std::size_t v = 0; v < baked_.size(); ++v) {
        if (v == 0) {
            out.SetMinMax(baked_[v], baked_[v]);
        } else {
            out.Encapsulate(baked_[v]);
        }
    }
    return out;
}

void SkinnedMeshRenderer::BakeWorldVertices(const Mesh& mesh, std::span<const Vector3> bindNormals,
                                            std::vector<Vector3>& positions, std::vector<Vector3>* normals) const {
    const std::vector<Vector3>& vertices = mesh.vertices();
    const std::size_t n = vertices.size();
    const bool withNormals = normals != nullptr && bindNormals.size() == n;
    positions.resize(n);
    // Normals whose count differs from the vertex count are dropped, and the output is emptied
    // rather than left with stale entries.
    if (normals != nullptr) normals->resize(withNormals ? n : 0);
    const Matrix4x4 own = transform()->localToWorldMatrix();
    const bool skinned = mesh.isSkinned() && !bones_.empty();
    if (skinned) {
        const std::vector<Matrix4x4>& bindposes = mesh.bindposes();
        skin_.resize(bindposes.size());
        for (std::size_t i = 0; i < bindposes.size(); ++i) {
            const Transform* b = i < bones_.size() ? bones_[i].get() : nullptr;
            // The bind pose takes a model-space vertex into the bone's space, then the bone's
            // current matrix takes it to the world, so the order of the product matters.
            skin_[i] = b != nullptr ? b->localToWorldMatrix() * bindposes[i] : own;
        }
    }
    // weights_ is indexed by the blendshapes of this renderer's own mesh, so another mesh is baked
    // without any.
    const bool ownShapes = &mesh == mesh_.get();
    const int shapes = ownShapes ? blendShapeCount() : 0;
    const std::vector<BoneWeight>& weights = mesh.boneWeights();
    for (std::size_t v = 0; v < n; ++v) {
        Vector3 p = vertices[v];
        for (int s = 0; s < shapes && static_cast<std::size_t>(s) < weights_.size(); ++s) {
            const std::vector<Vector3>& deltas = mesh.GetBlendShapeDeltas(s);
            // Offsets add up across shapes before skinning: a delta of (0, 0.2, 0) at weight 25
            // moves the vertex by (0, 0.05, 0).
            if (weights_[s] != 0.0f && deltas.size() == n) p += deltas[v] * (weights_[s] / 100.0f);
        }
        if (!skinned) {
            positions[v] = own.MultiplyPoint3x4(p);
            if (withNormals) (*normals)[v] = own.MultiplyVector(bindNormals[v]).normalized();
            continue;
        }
        const BoneWeight& w = weights[v];
        const int idx[4] = {w.boneIndex0, w.boneIndex1, w.boneIndex2, w.boneIndex3};
        const float wt[4] = {w.weight0, w.weight1, w.weight2, w.weight3};
        Vector3 q{}, nq{};
        float total = 0.0f;
        for (int k = 0; k < 4; ++k) {
            if (wt[k] == 0.0f) continue;
            const Matrix4x4& m = idx[k] >= 0 && static_cast<std::size_t>(idx[k]) < skin_.size() ? skin_[idx[k]] : own;
            // The sum is not divided by the total, so it relies on weights that sum to 1: 0.75 and
            // 0.25 blend two bones' results three to one.
            q += m.MultiplyPoint3x4(p) * wt[k];
            if (withNormals) nq += m.MultiplyVector(bindNormals[v]) * wt[k];
            total += wt[k];
        }
        if (total == 0.0f) {
            // Without influences q would stay at the world origin, so the vertex follows the
            // renderer instead.
            q = own.MultiplyPoint3x4(p);
            if (withNormals) nq = own.MultiplyVector(bindNormals[v]);
        }
        positions[v] = q;
        if (withNormals) (*normals)[v] = nq.normalized();
    }
}

std::shared_ptr<Mesh> QuadMesh() {
    static const std::shared_ptr<Mesh> quad = [] {
        auto mesh = std::make_shared<Mesh>("Quad");
        mesh->SetVertices({Vector3(-0.5f, -0.5f, 0.0f), Vector3(0.5f, -0.5f, 0.0f), Vector3(0.5f, 0.5f, 0.0f),
                           Vector3(-0.5f, 0.5f, 0.0f)});
        mesh->SetNormals(std::vector<Vector3>(4, Vector3(0.0f, 0.0f, -1.0f)));
        mesh->SetUVs({Vector2(0.0f, 0.0f), Vector2(1.0f, 0.0f), Vector2(1.0f, 1.0f), Vector2(0.0f, 1.0f)});
        // Set after the vertices, since indices outside them are refused. For 0, 2, 1 the edges
        // (1, 1, 0) x (1, 0, 0) give (0, 0, -1), matching the normals.
        mesh->SetTriangles({0, 2, 1, 0, 3, 2});
        return mesh;
    }();
    return quad;
}

GameObject* CreateQuad(std::string name, Transform* parent) {
    GameObject* go = GameObject::Create(std::move(name), parent);
    if (go == nullptr) return nullptr;
    go->AddComponent<MeshFilter>(QuadMesh());
    go->AddComponent<MeshRenderer>();
    return go;
}

}  // namespace engine
