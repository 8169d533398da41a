#pragma once
// Renderer components: the state the app reads and writes (enabled flag, world bounds, material slots,
// the mesh, blendshape weights). Cameras of the render library (platform/engine/render) draw them.
#include <span>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/mesh.hpp"
#include "platform/engine/object.hpp"

namespace engine {

class Renderer : public Component {
public:
    // Material slots; an entry may be null (an empty slot).
    const std::vector<std::shared_ptr<Material>>& sharedMaterials() const { return materials_; }
    void SetSharedMaterials(std::vector<std::shared_ptr<Material>> materials) { materials_ = std::move(materials); }
    // First slot, or null.
    std::shared_ptr<Material> sharedMaterial() const { return materials_.empty() ? nullptr : materials_.front(); }
    // Replaces the first slot (adds one when there is none).
    void SetSharedMaterial(std::shared_ptr<Material> material);

    bool castShadows() const { return castShadows_; }
    void SetCastShadows(bool value) { castShadows_ = value; }
    bool receiveShadows() const { return receiveShadows_; }
    void SetReceiveShadows(bool value) { receiveShadows_ = value; }

    // Axis-aligned world-space box around what the renderer would draw.
    virtual Bounds bounds() const = 0;

protected:
    Renderer() = default;
    // The model-space box mapped through the transform's local-to-world matrix (its 8 corners).
    Bounds WorldBoundsOf(const Bounds& local) const;

private:
    std::vector<std::shared_ptr<Material>> materials_;
    bool castShadows_ = true;
    bool receiveShadows_ = true;
};

// Holds the mesh a MeshRenderer on the same object shows.
class MeshFilter : public Component {
public:
    MeshFilter() = default;
    explicit MeshFilter(std::shared_ptr<Mesh> mesh) : mesh_(std::move(mesh)) {}
    const std::shared_ptr<Mesh>& sharedMesh() const { return mesh_; }
    void SetSharedMesh(std::shared_ptr<Mesh> mesh) { mesh_ = std::move(mesh); }

private:
    std::shared_ptr<Mesh> mesh_;
};

// A static mesh: the MeshFilter's mesh bounds through the object's transform; without a mesh an empty
// box at the object's position.
class MeshRenderer : public Renderer {
public:
    MeshRenderer() = default;
    Bounds bounds() const override;
};

// A skinned mesh with blendshape weights on a 0..100 scale (100 = the full blendshape).
//
// Bounds follow the pose: with a skinned mesh and bones set, the box around every vertex after
// blendshapes (deltas * weight / 100) and linear-blend skinning with the bones' current world matrices
// and the mesh's bind poses (a destroyed bone or an index past the bones uses the renderer's own
// transform). Otherwise the mesh's model-space bounds through the renderer's transform.
class SkinnedMeshRenderer : public Renderer {
public:
    SkinnedMeshRenderer() = default;
    explicit SkinnedMeshRenderer(std::shared_ptr<Mesh> mesh) { SetSharedMesh(std::move(mesh)); }

    const std::shared_ptr<Mesh>& sharedMesh() const { return mesh_; }
    // Replaces the mesh; every blendshape weight is reset to 0.
    void SetSharedMesh(std::shared_ptr<Mesh> mesh);

    // Bones in the mesh's bind-pose order.
    void SetBones(const std::vector<Transform*>& bones);
    int boneCount() const { return static_cast<int>(bones_.size()); }
    // Null when destroyed or out of range.
    Transform* bone(int index) const;
    Transform* rootBone() const { return rootBone_.get(); }
    void SetRootBone(Transform* bone) { rootBone_ = bone; }
    bool updateWhenOffscreen() const { return updateWhenOffscreen_; }
    void SetUpdateWhenOffscreen(bool value) { updateWhenOffscreen_ = value; }

    // The mesh's blendshape count (0 without a mesh).
    int blendShapeCount() const;
    // Weight of blendshape `index`; 0 (and an error) out of range.
    float GetBlendShapeWeight(int index) const;
    // Stores the weight clamped to [0, 100]; a non-finite weight or an index out of range logs an
    // error and changes nothing.
    void SetBlendShapeWeight(int index, float weight);

    Bounds bounds() const override;

    // World-space vertices of `mesh` in the current pose, the one computation bounds() and drawing
    // share: this renderer's blendshape weights (when `mesh` is its own), then linear-blend skinning with
    // the bones' current world matrices and the mesh's bind poses (`mesh` must have this renderer's
    // bone layout). A mesh that is not skinned, or a renderer without bones, maps through the renderer's
    // transform. `bindNormals` (empty, or one per vertex) are rotated the same way into `normals`
    // (unit length). The outputs are resized to the vertex count; their capacity is reused.
    void BakeWorldVertices(const Mesh& mesh, std::span<const Vector3> bindNormals, std::vector<Vector3>& positions,
                           std::vector<Vector3>* normals = nullptr) const;

private:
    std::shared_ptr<Mesh> mesh_;
    std::vector<float> weights_;
    std::vector<Ref<Transform>> bones_;
    Ref<Transform> rootBone_;
    bool updateWhenOffscreen_ = false;
    mutable std::vector<Matrix4x4> skin_;  // per-bone skinning matrices, reused
    mutable std::vector<Vector3> baked_;   // bounds() scratch, reused
};

// The engine's quad primitive. QuadMesh: 1 x 1 in the local XY plane, centred on the origin, facing -Z
// (normals (0, 0, -1)), UVs 0..1 from corner (-0.5, -0.5) to (0.5, 0.5); one shared mesh, made on
// first use, that callers must not change. CreateQuad: a new object (GameObject::Create's rules) with
// a MeshFilter holding that mesh and a MeshRenderer without materials. There are no colliders here, so
// the primitive has none. Main thread only.
std::shared_ptr<Mesh> QuadMesh();
GameObject* CreateQuad(std::string name, Transform* parent = nullptr);

}  // namespace engine
