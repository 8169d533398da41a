/*
 * Matches blendshape names to face channels when binding, so the per-frame pass only walks the
 * resulting list of channel and blendshape pairs. Each LateUpdate looks for a store if none is set
 * and hands its channels to WriteBindings, which scales them to renderer weights and raises
 * _hasAppliedValues. That flag and the baselines kept in the bindings let RestoreBaselines undo
 * the writes, so it has to run before the list is cleared. The two controllers differ in the store
 * they read and in how they read it.
 */
#include "face/face_cap_controller.hpp"

#include <cmath>

#include "face/blend_shape_name_matcher.hpp"
#include "face/face_cap_result.hpp"
#include "face/orvat_face_cap_result.hpp"

namespace face_detail {

bool FaceMeshMapperBase::Bind(engine::Transform* root) {
    if (root == nullptr) return false;
    // Set before Rebind, which reads it through BindingRoot. The restore inside Rebind still
    // reaches the old meshes, since the old bindings hold their own renderers.
    _bindingRoot = root;
    Rebind();
    return true;
}

void FaceMeshMapperBase::Unbind() {
    RestoreBaselines();
    _bindingRoot.reset();
    _meshBindings.clear();
}

engine::Transform* FaceMeshMapperBase::BindingRoot() const {
    if (engine::Transform* root = _bindingRoot.get()) return root;
    return gameObject() != nullptr ? transform() : nullptr;
}

void FaceMeshMapperBase::Rebind() {
    // Besides undoing the old writes, this keeps driven weights out of the new baselines: a shape
    // resting at 20 and driven to 80 is back at 20 when its weight is read below.
    RestoreBaselines();
    _meshBindings.clear();
    engine::Transform* root = BindingRoot();
    if (root == nullptr) return;
    root->gameObject()->GetComponentsInChildren<engine::SkinnedMeshRenderer>(_renderers, /*includeInactive=*/true);
    for (engine::SkinnedMeshRenderer* renderer : _renderers) {
        const std::shared_ptr<engine::Mesh>& mesh = renderer->sharedMesh();
        if (mesh == nullptr) continue;
        for (int target = 0; target < mesh->blendShapeCount(); ++target) {
            int source = -1;
            if (!::Tolvane::ResolveBlendShapeName(mesh->GetBlendShapeName(target), source)) continue;
            _meshBindings.push_back(
                MeshBinding{renderer, mesh, mesh.get(), source, target, renderer->GetBlendShapeWeight(target)});
        }
    }
    _renderers.clear();
}

// The bound mesh still lives (not expired) and is the renderer's mesh: the renderer's pointer is the
// bound mesh's address, which no other live mesh can have. Tested without locking the weak pointer, so
// no reference count moves per binding and frame.
engine::SkinnedMeshRenderer* FaceMeshMapperBase::ValidRenderer(const MeshBinding& binding) {
    engine::SkinnedMeshRenderer* renderer = binding.Renderer.get();
    if (renderer == nullptr) return nullptr;
    const engine::Mesh* mesh = renderer->sharedMesh().get();
    const bool valid = mesh != nullptr && mesh == binding.MeshAddress && !binding.Mesh.expired() &&
                       binding.TargetIndex >= 0 && binding.TargetIndex < mesh->blendShapeCount();
    return valid ? renderer : nullptr;
}

void FaceMeshMapperBase::WriteBindings(std::span<const float> channels) {
    for (const MeshBinding& binding : _meshBindings) {
        // A channel past the end of a short array leaves its blendshape at its last weight.
        if (binding.SourceIndex < 0 || binding.SourceIndex >= static_cast<int>(channels.size())) continue;
        engine::SkinnedMeshRenderer* renderer = ValidRenderer(binding);
        if (renderer == nullptr) continue;
        float v = channels[binding.SourceIndex];
        // NaN fails both comparisons, so without isfinite it would reach the renderer; positive
        // infinity becomes 0 here rather than 1. A value of 0.4 is written as 40.
        if (!std::isfinite(v) || v < 0.0f) v = 0.0f;
        if (v > 1.0f) v = 1.0f;
        renderer->SetBlendShapeWeight(binding.TargetIndex, 100.0f * v);
    }
    _hasAppliedValues = true;
}

void FaceMeshMapperBase::RestoreBaselines() {
    // Without this test, weights set by other code before the first write would be overwritten
    // with the baselines.
    if (!_hasAppliedValues) return;
    for (const MeshBinding& binding : _meshBindings)
        if (engine::SkinnedMeshRenderer* renderer = ValidRenderer(binding))
            renderer->SetBlendShapeWeight(binding.TargetIndex, binding.BaselineWeight);
    _hasAppliedValues = false;
}

void FaceMeshMapperBase::Start() {
    ResolveSource();
    Rebind();
}

// The bindings stay, so writing can resume without a Rebind.
void FaceMeshMapperBase::OnDisable() { RestoreBaselines(); }

}  // namespace face_detail

namespace {

// A store on the same object, else on a parent, else the first active one in the scene.
template <class Store>
Store* FindStore(const engine::Component& self) {
    if (self.gameObject() == nullptr) return nullptr;
    if (Store* s = self.GetComponent<Store>()) return s;
    if (Store* s = self.GetComponentInParent<Store>()) return s;
    return engine::Object::FindObjectOfType<Store>();
}

}  // namespace

bool FaceCapController::TryResolveBlendShape(std::string_view targetName, int& sourceIndex) {
    return ::Tolvane::ResolveBlendShapeName(targetName, sourceIndex);
}

void FaceCapController::ResolveSource() {
    // Repeated on each late frame while no store is found, the scene-wide search included.
    if (!fcr) fcr = FindStore<Tolvane::FaceCapResult>(*this);
}

void FaceCapController::LateUpdate() {
    ResolveSource();
    const Tolvane::FaceCapResult* store = fcr.get();
    if (store == nullptr || store->valuesArray.empty()) return;
    WriteBindings(store->valuesArray);
}

namespace Orvat {

bool FaceCapController::TryResolveBlendShape(std::string_view targetName, int& sourceIndex) {
    return ::Tolvane::ResolveBlendShapeName(targetName, sourceIndex);
}

void FaceCapController::ResolveSource() {
    if (!fcr) fcr = FindStore<Orvat::Tolvane::FaceCapResult>(*this);
}

void FaceCapController::LateUpdate() {
    ResolveSource();
    const Orvat::Tolvane::FaceCapResult* store = fcr.get();
    if (store == nullptr || store->values.empty()) return;
    // Filled in schema order because SourceIndex, resolved against the half-body schema, indexes
    // this array; both schemas hold the same names in the same order.
    for (int i = 0; i < ::Orvat::Tolvane::FaceBlendShapeSchema::Count; ++i)
        _sourceValues[i] = store->GetValue(::Orvat::Tolvane::FaceBlendShapeSchema::Names[i]);
    WriteBindings(_sourceValues);
}

}  // namespace Orvat
