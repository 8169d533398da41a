#pragma once
// A soft dark blob on the floor under each visible avatar, so that a figure in empty space reads as
// standing on the ground. Late pass at order 32000, after everything that moves avatars.
//
// Start: the hub is the full-body companion manager on this object, else the first one in the scene
// (inactive included); the object goes to layer 29. Without the hub, the shader "Tolvane/ContactShadow"
// or the texture resource "Floor/contact-shadow-black" the component disables itself, silently.
// Otherwise it makes its material: that shader, the texture as "_MainTex", "_Opacity" 0.6.
//
// Each frame: a blob for the hub's model, then one for the second avatar when it differs from the
// hub's model: the VMC sender's CurrentModel when set, else the application manager's robot (both
// looked up by type while unknown). Pooled quads beyond the ones used this frame are deactivated, never
// destroyed; the pool only grows. An avatar gets a blob only when it is active in hierarchy, one of its
// skinned meshes (inactive children included, collected once per avatar) is enabled and active, and
// its rig (the Animator on the avatar's object) has a hips bone (collected once per rig). The blob sits
// at (hips x, 0.003, hips z) in world space.
//
// Both collections are keyed by weak handles: an entry whose avatar or rig has been destroyed is
// dropped at the next lookup and never read, so a reloaded avatar leaves nothing behind and an object
// made later at a freed address cannot meet a dead rig's entry.
//
// A quad: the engine's quad primitive named "ContactShadow", a child of this object (so it hides with
// the full-body line), on layer 29, turned 90 degrees about X to lie flat facing up, local scale
// (0.9, 0.9, 1), casting and receiving no shadows, with the shared material. Destroying the component
// destroys every pooled quad and then the material. Main thread only; the per-frame pass allocates
// nothing once every avatar and rig it meets has been collected and the pool is large enough.
#include <memory>
#include <string_view>
#include <vector>

#include "platform/engine/humanoid.hpp"
#include "platform/engine/mesh.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/resources.hpp"

class ExternalSender;
class TolvaneManager;  // the application manager

namespace Orvat {

class TolvaneManager;

class ContactShadow : public engine::Component {
public:
    static constexpr int kExecutionOrder = 32000;
    static constexpr int kLayer = 29;
    static constexpr float Size = 0.9f;
    static constexpr float FloorY = 0.003f;
    static constexpr float Opacity = 0.6f;
    static constexpr std::string_view ShaderName = "Tolvane/ContactShadow";
    static constexpr std::string_view TextureName = engine::Resources::kContactShadowTexture;
    static constexpr std::string_view QuadName = "ContactShadow";

    int executionOrder() const override { return kExecutionOrder; }
    void Start() override;
    void LateUpdate() override;
    void OnDestroy() override;

    engine::Ref<TolvaneManager> hub;
    engine::Ref<::ExternalSender> _pelmSender;
    engine::Ref<::TolvaneManager> _pelm;

    // Null before Start and after a failed one.
    const std::shared_ptr<engine::Material>& material() const { return material_; }
    // The pool, in placement order.
    int quadCount() const { return static_cast<int>(quads_.size()); }
    engine::GameObject* quad(int index) const;
    // Live entries of the two collections (for diagnostics and tests).
    int cachedModelCount() const { return static_cast<int>(meshesByModel_.size()); }
    int cachedRigCount() const { return static_cast<int>(hipsByAnimator_.size()); }

private:
    struct ModelMeshes {
        engine::Ref<engine::GameObject> model;
        std::vector<engine::Ref<engine::SkinnedMeshRenderer>> meshes;
    };
    struct RigHips {
        engine::Ref<engine::Animator> rig;
        engine::Ref<engine::Transform> hips;  // empty for a rig without a hips bone
    };

    void PlaceBlob(engine::GameObject* avatar);
    bool HasVisibleMesh(engine::GameObject& avatar);
    engine::Transform* HipsOf(engine::Animator& rig);
    engine::GameObject* NewQuad();

    std::shared_ptr<engine::Material> material_;
    std::vector<engine::Ref<engine::GameObject>> quads_;
    std::vector<ModelMeshes> meshesByModel_;
    std::vector<RigHips> hipsByAnimator_;
    std::vector<engine::SkinnedMeshRenderer*> scratch_;
    int used_ = 0;
};

}  // namespace Orvat
