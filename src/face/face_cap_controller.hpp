#pragma once
// Face mesh mapper: drives the blendshapes of the displayed avatar from a face channel store.
//
// Binding (Bind, Rebind, and once when the component starts): every skinned mesh renderer under the
// binding root (inactive ones included, pre-order) that has a mesh; each of its blendshapes, in index
// order, whose name the tolerant matcher (blend_shape_name_matcher.hpp) maps to a face channel becomes
// one binding, remembered with its weight at binding time (the baseline, 0..100). Several blendshapes
// may take the same channel; each is written.
//
// Late pass, execution order 11100 (after the store publishes at 0, before the avatar retargeter at
// 11150): every valid binding gets weight 100 * v, where v is its channel value with NaN, infinities and
// negatives taken as 0 and values above 1 as 1. A binding is valid while its renderer lives, still shows
// the mesh it was bound with, and that mesh has the blendshape index; invalid bindings are skipped
// silently, never removed. The per-frame pass allocates nothing.
//
// Baselines go back to every valid binding on disable, Unbind and Rebind, but only once values have
// been written since the last restore; after a restore the next late frame writes live values again.
//
// The source store is the one set in `fcr`, else (resolved when needed) a store on the same object,
// else on a parent, else the first active one in the scene. Without a store the late pass does nothing.
// Nothing is logged. Main thread only.
//
// FaceCapController reads the half-body store's valuesArray (its first 52 entries); the full-body
// variant Orvat::FaceCapController reads the full-body store's `values` by the 52 schema names (0 for
// a missing name) and does nothing while that dictionary is empty.
#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "face/face_blend_shape_schema.hpp"
#include "platform/engine/mesh.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/object.hpp"

namespace Tolvane {
class FaceCapResult;
}
namespace Orvat::Tolvane {
class FaceCapResult;
}

namespace face_detail {

// Binding and writing shared by both mappers.
class FaceMeshMapperBase : public engine::Component {
public:
    static constexpr int ExecutionOrder = 11100;

    struct MeshBinding {
        engine::Ref<engine::SkinnedMeshRenderer> Renderer;
        std::weak_ptr<engine::Mesh> Mesh;  // the renderer's shared mesh at binding time
        const engine::Mesh* MeshAddress = nullptr;  // its address (compared while Mesh has not expired)
        int SourceIndex = -1;              // schema channel 0..51
        int TargetIndex = -1;              // blendshape index in Mesh
        float BaselineWeight = 0.0f;       // weight at binding time, 0..100
    };

    int executionOrder() const override { return ExecutionOrder; }

    // Binds to the meshes under `root` (restoring the old baselines first). Null: false, no change.
    bool Bind(engine::Transform* root);
    // Restores baselines, forgets the root and every binding.
    void Unbind();
    // Restores baselines, then binds again under BindingRoot().
    void Rebind();
    // Number of bound blendshapes (not of distinct channels).
    int BoundTargetCount() const { return static_cast<int>(_meshBindings.size()); }
    // The root given to Bind while it lives, else the component's own transform.
    engine::Transform* BindingRoot() const;
    const std::vector<MeshBinding>& bindings() const { return _meshBindings; }
    // Values were written since the last baseline restore.
    bool hasAppliedValues() const { return _hasAppliedValues; }

    void Start() override;
    void OnDisable() override;

protected:
    FaceMeshMapperBase() = default;
    // Sets the source store when it is missing.
    virtual void ResolveSource() = 0;
    // Writes every valid binding whose channel lies within `channels`; marks values as applied.
    void WriteBindings(std::span<const float> channels);
    void RestoreBaselines();

private:
    // The binding's renderer when the binding is valid, else null.
    static engine::SkinnedMeshRenderer* ValidRenderer(const MeshBinding& binding);

    std::vector<MeshBinding> _meshBindings;
    bool _hasAppliedValues = false;
    engine::Ref<engine::Transform> _bindingRoot;
    std::vector<engine::SkinnedMeshRenderer*> _renderers;  // scratch of Rebind
};

}  // namespace face_detail

class FaceCapController : public face_detail::FaceMeshMapperBase {
public:
    // Source store; resolved on first use when not set.
    engine::Ref<Tolvane::FaceCapResult> fcr;

    // The tolerant name matcher: the schema channel of a mesh blendshape name, or false with -1.
    static bool TryResolveBlendShape(std::string_view targetName, int& sourceIndex);

    void LateUpdate() override;

protected:
    void ResolveSource() override;
};

namespace Orvat {

class FaceCapController : public face_detail::FaceMeshMapperBase {
public:
    // Source store; resolved on first use when not set.
    engine::Ref<Orvat::Tolvane::FaceCapResult> fcr;

    // The same matcher as the half-body mapper.
    static bool TryResolveBlendShape(std::string_view targetName, int& sourceIndex);

    void LateUpdate() override;

protected:
    void ResolveSource() override;

private:
    std::array<float, ::Orvat::Tolvane::FaceBlendShapeSchema::Count> _sourceValues{};
};

}  // namespace Orvat
