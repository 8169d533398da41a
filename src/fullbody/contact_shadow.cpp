/*
 * Keeps a flat shadow quad on the floor under the hips of up to two avatars. Start prepares one
 * material shared by the quads, or disables the component when something it needs is missing. Each
 * late frame resets `used_`, PlaceBlob takes pool quads in order for the avatars that qualify, and
 * the quads left over are hidden. Mesh lists and hips bones are looked up once per avatar and
 * cached, and FindLive drops the entries of destroyed ones.
 */
#include "fullbody/contact_shadow.hpp"

#include <string>

#include "app/tolvane_manager.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "output/external_sender.hpp"
#include "platform/engine/color.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/texture.hpp"

namespace Orvat {

using engine::GameObject;
using engine::Transform;

namespace {

// The entry keyed by `object`, or null. Entries whose key has been destroyed are dropped on the way, so
// a dead key is never compared with a live object that may sit at its address.
template <class Entry, class T>
Entry* FindLive(std::vector<Entry>& entries, engine::Ref<T> Entry::*key, const T* object) {
    // The walk goes on after a match so that later dead entries are dropped too. Those erasures
    // only shift elements behind the match, so the pointer stays valid; adding an entry may
    // invalidate it.
    Entry* found = nullptr;
    for (std::size_t i = 0; i < entries.size();) {
        if (!(entries[i].*key).alive()) {
            // The index stays put, because the next entry has moved into this slot.
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if ((entries[i].*key).get() == object) found = &entries[i];
        ++i;
    }
    return found;
}

}  // namespace

void ContactShadow::Start() {
    if (!hub) {
        // Inside this namespace the unqualified name is Orvat's own manager; the application's is
        // written `::TolvaneManager`. They are different types, and LateUpdate uses both.
        TolvaneManager* found = GetComponent<TolvaneManager>();
        if (found == nullptr) found = engine::Object::FindObjectOfType<TolvaneManager>(/*includeInactive=*/true);
        hub = engine::Ref<TolvaneManager>(found);
    }
    gameObject()->SetLayer(kLayer);
    std::shared_ptr<const engine::Shader> shader = engine::Shader::Find(ShaderName);
    std::shared_ptr<engine::Texture2D> texture = engine::Resources::LoadTexture(TextureName);
    if (!hub || shader == nullptr || texture == nullptr) {
        // `material_` is still null here, and LateUpdate also returns on that if the component is
        // enabled again.
        SetEnabled(false);
        return;
    }
    material_ = std::make_shared<engine::Material>(std::string(QuadName), std::move(shader));
    material_->SetTexture("_MainTex", std::move(texture));
    material_->SetFloat("_Opacity", Opacity);
    // The renderer blends queues above alpha-test and takes the opacity from the base colour's alpha.
    material_->SetColor("_Color", engine::Color(1.0f, 1.0f, 1.0f, Opacity));
    material_->SetRenderQueue(engine::Material::kTransparentQueue);
}

void ContactShadow::LateUpdate() {
    if (material_ == nullptr) return;
    used_ = 0;
    GameObject* primary = hub ? hub->model.get() : nullptr;
    PlaceBlob(primary);

    // Both lookups repeat each frame while their reference is empty, so objects that appear later
    // are still picked up.
    if (!_pelmSender) _pelmSender = engine::Ref<::ExternalSender>(engine::Object::FindObjectOfType<::ExternalSender>());
    if (!_pelm) _pelm = engine::Ref<::TolvaneManager>(engine::Object::FindObjectOfType<::TolvaneManager>());
    GameObject* second = nullptr;
    // A sender without a current model falls through to the manager's robot.
    if (::ExternalSender* sender = _pelmSender.get(); sender != nullptr && sender->CurrentModel) {
        second = sender->CurrentModel.get();
    } else if (::TolvaneManager* pelm = _pelm.get()) {
        second = pelm->robot.get();
    }
    // When both sources name the same model it gets one shadow, not two stacked ones that would
    // look darker.
    if (second != primary) PlaceBlob(second);

    // With two quads in the pool and one avatar placed, `used_` is 1 and the quad at index 1 is
    // hidden, not destroyed, ready for reuse.
    for (int i = used_; i < static_cast<int>(quads_.size()); ++i) {
        GameObject* q = quads_[i].get();
        if (q != nullptr && q->activeSelf()) q->SetActive(false);
    }
}

void ContactShadow::OnDestroy() {
    for (auto& q : quads_) engine::Object::Destroy(q.get());
    quads_.clear();
    material_.reset();
}

GameObject* ContactShadow::quad(int index) const {
    return index >= 0 && index < quadCount() ? quads_[index].get() : nullptr;
}

void ContactShadow::PlaceBlob(GameObject* avatar) {
    // The null test must come first, since the others dereference the avatar. An avatar that fails
    // takes no quad, so the next one gets its slot.
    if (avatar == nullptr || !avatar->activeInHierarchy() || !HasVisibleMesh(*avatar)) return;
    engine::Animator* rig = avatar->GetComponent<engine::Animator>();
    Transform* hips = rig != nullptr ? HipsOf(*rig) : nullptr;
    if (hips == nullptr) return;

    GameObject* q = nullptr;
    if (used_ < static_cast<int>(quads_.size())) {
        q = quads_[used_].get();
        // A pooled quad destroyed from outside is made again in its slot.
        if (q == nullptr) {
            q = NewQuad();
            quads_[used_] = engine::Ref<GameObject>(q);
        }
    } else {
        q = NewQuad();
        quads_.emplace_back(q);
    }
    // `used_` is not raised on failure, so the next placement tries the same slot again.
    if (q == nullptr) return;
    ++used_;
    if (!q->activeSelf()) q->SetActive(true);
    const engine::Vector3 h = hips->position();
    // Only x and z follow the hips; the height is fixed, so the shadow stays on the floor when the
    // avatar jumps or crouches.
    q->transform()->SetPosition(engine::Vector3(h.x, FloorY, h.z));
}

bool ContactShadow::HasVisibleMesh(GameObject& avatar) {
    ModelMeshes* entry = FindLive(meshesByModel_, &ModelMeshes::model, &avatar);
    if (entry == nullptr) {
        // Inactive meshes are listed too, because the list is made once per model while visibility
        // is tested on every call; a mesh switched on later then counts.
        avatar.GetComponentsInChildren<engine::SkinnedMeshRenderer>(scratch_, /*includeInactive=*/true);
        ModelMeshes& made = meshesByModel_.emplace_back();
        made.model = engine::Ref<GameObject>(&avatar);
        made.meshes.assign(scratch_.begin(), scratch_.end());
        scratch_.clear();
        entry = &made;
    }
    for (const auto& mesh : entry->meshes) {
        const engine::SkinnedMeshRenderer* r = mesh.get();
        if (r != nullptr && r->enabled() && r->gameObject()->activeInHierarchy()) return true;
    }
    return false;
}

Transform* ContactShadow::HipsOf(engine::Animator& rig) {
    RigHips* entry = FindLive(hipsByAnimator_, &RigHips::rig, &rig);
    if (entry == nullptr) {
        RigHips& made = hipsByAnimator_.emplace_back();
        made.rig = engine::Ref<engine::Animator>(&rig);
        // A rig without a hips bone is cached with an empty reference, so PlaceBlob skips it
        // without asking the rig again.
        made.hips = engine::Ref<Transform>(rig.GetBoneTransform(engine::HumanBodyBones::Hips));
        entry = &made;
    }
    return entry->hips.get();
}

GameObject* ContactShadow::NewQuad() {
    GameObject* q = engine::CreateQuad(std::string(QuadName), transform());
    if (q == nullptr) return nullptr;
    q->SetLayer(kLayer);
    // A quarter turn about X lays the upright quad flat, so its local x and y, scaled by Size
    // below, span the floor.
    q->transform()->SetRotation(engine::Quaternion::Euler(90.0f, 0.0f, 0.0f));
    q->transform()->SetLocalScale(engine::Vector3(Size, Size, 1.0f));
    auto* renderer = q->GetComponent<engine::MeshRenderer>();
    renderer->SetCastShadows(false);
    renderer->SetReceiveShadows(false);
    renderer->SetSharedMaterial(material_);
    return q;
}

}  // namespace Orvat
