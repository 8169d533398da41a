#pragma once
// A VRM model instanced into the scene (main thread only).
//
// Layout: a root object carries the rig (an Animator with the Avatar built from the normalised rest, so
// the retargeter and the pose consumers that look upward from a bone find it), the VrmInstance, the
// VrmResourceOwner and the VrmRuntime. Below it one object per model node, with its rest pose. Meshes:
// a skinned mesh gets a SkinnedMeshRenderer with its bones on its node; a rigid mesh a MeshFilter and
// MeshRenderer, or a bone-less SkinnedMeshRenderer when it has blend shapes (the face mapper binds
// those). Every renderer starts switched off; VrmResourceOwner::ShowMeshes turns them on.
//
// Node objects are named after the model's nodes; a name already taken by an earlier node gets the
// suffix "_<node index>" (repeated until unique), because the Animator binds its bones by name.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/humanoid.hpp"
#include "platform/engine/mesh.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/texture.hpp"
#include "platform/vrm/vrm_model.hpp"

namespace vrm {

// The shader each material slot is drawn with. A null shader leaves such materials without one.
struct MaterialShaders {
    std::shared_ptr<const engine::Shader> toon;
    std::shared_ptr<const engine::Shader> unlit;
    std::shared_ptr<const engine::Shader> lit;

    const std::shared_ptr<const engine::Shader>& For(ShaderSlot slot) const;
};

// Owns what an instance created besides its objects (meshes, materials, textures) and knows its
// renderers. Dispose releases all of it and destroys the instance's object; destroying the object any
// other way releases the resources too.
class VrmResourceOwner : public engine::Component {
public:
    const std::vector<std::shared_ptr<engine::Mesh>>& meshes() const { return meshes_; }
    const std::vector<std::shared_ptr<engine::Material>>& materials() const { return materials_; }
    const std::vector<std::shared_ptr<engine::Texture2D>>& textures() const { return textures_; }
    // Renderers in model mesh order; a destroyed one reads as null.
    const std::vector<engine::Ref<engine::Renderer>>& renderers() const { return renderers_; }

    // Skinned renderers keep their bounds current while off screen.
    void EnableUpdateWhenOffscreen();
    // Switches every renderer that still exists on.
    void ShowMeshes();
    // Destroys the textures, drops the meshes and materials and destroys the instance's object. A second
    // call does nothing.
    void Dispose();
    bool disposed() const { return disposed_; }

    void OnDestroy() override { Release(); }

private:
    friend class InstanceBuilder;
    void Release();

    std::vector<std::shared_ptr<engine::Mesh>> meshes_;
    std::vector<std::shared_ptr<engine::Material>> materials_;
    std::vector<std::shared_ptr<engine::Texture2D>> textures_;
    std::vector<engine::Ref<engine::Renderer>> renderers_;
    bool disposed_ = false;
};

// One expression bind resolved to its renderer.
struct ExpressionBinding {
    engine::Ref<engine::SkinnedMeshRenderer> renderer;
    int blendShape = -1;
    float weight = 0.0f;  // 0..1
};

struct RuntimeExpression {
    std::string name;
    bool preset = true;
    bool isBinary = false;
    std::string overrideBlink, overrideLookAt, overrideMouth;
    std::vector<ExpressionBinding> binds;
};

// The per-instance runtime state: the expression table resolved against the instance's renderers.
// Set up once, at the first VrmInstance::runtime(); nothing drives the expressions.
class VrmRuntime : public engine::Component {
public:
    bool isSetUp() const { return setUp_; }
    // Resolves the table. Throws std::runtime_error when a bound renderer no longer exists (the table
    // then stays unresolved and a later call tries again).
    void SetUp();
    // Empty until set up.
    const std::vector<RuntimeExpression>& expressions() const { return expressions_; }
    // By exact name; null when there is none.
    const RuntimeExpression* FindExpression(std::string_view name) const;

private:
    friend class InstanceBuilder;
    std::vector<VrmExpression> source_;
    // Per model mesh: its skinned renderer, null when the mesh has a MeshRenderer.
    std::vector<engine::Ref<engine::SkinnedMeshRenderer>> meshRenderers_;
    std::vector<RuntimeExpression> expressions_;
    bool setUp_ = false;
};

// The imported avatar's own component on its root object.
class VrmInstance : public engine::Component {
public:
    VrmVersion version() const { return version_; }
    const std::string& title() const { return title_; }
    // What the importer dropped or left empty, one line each.
    const std::vector<std::string>& warnings() const { return warnings_; }

    // The rig on the root object.
    engine::Animator* animator() const { return GetComponent<engine::Animator>(); }
    // Null once removed.
    VrmResourceOwner* resourceOwner() const { return GetComponent<VrmResourceOwner>(); }
    // The runtime object, set up at the first call (throws as VrmRuntime::SetUp, or std::runtime_error
    // when it was removed).
    VrmRuntime& runtime();

private:
    friend class InstanceBuilder;
    VrmVersion version_ = VrmVersion::V1;
    std::string title_;
    std::vector<std::string> warnings_;
};

// Builds the instance of a validated model under a new root object `name` (child of `parent` with an
// identity local pose, or a root). Throws std::runtime_error, leaving no object behind, when the humanoid
// does not form a valid Avatar or an index is out of range; needs a live World.
VrmInstance* Instantiate(const VrmModel& model, const MaterialShaders& shaders, std::string name,
                         engine::Transform* parent = nullptr);

}  // namespace vrm
