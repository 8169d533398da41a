/*
 * Duplicates a scene subtree in two passes over one list of source transforms. The first creates
 * an object per source and records which copy belongs to which source; the second adds renderers
 * and translates their bones through that record. It must be complete before the second pass
 * starts, because a skin may name a bone that stands later in the list. Active flags are restored
 * at the end, the root's last.
 */
#include "platform/engine/clone.hpp"

#include <unordered_map>
#include <vector>

#include "platform/engine/log.hpp"
#include "platform/engine/mesh_renderer.hpp"

namespace engine {
namespace {

void CopyRendererFlags(const Renderer& from, Renderer& to) {
    to.SetSharedMaterials(from.sharedMaterials());
    to.SetCastShadows(from.castShadows());
    to.SetReceiveShadows(from.receiveShadows());
    to.SetEnabled(from.enabled());
}

}  // namespace

GameObject* CloneSubtree(GameObject* original, std::string name) {
    if (original == nullptr || !original->alive()) {
        Log::Error("CloneSubtree: no object to copy");
        return nullptr;
    }
    std::vector<Transform*> sources;
    ForEachInHierarchy(original->transform(), [&](Transform* t) { sources.push_back(t); });

    // Objects first, inactive while they are built so nothing is awakened half made.
    std::unordered_map<const Transform*, Transform*> copyOf;
    std::vector<GameObject*> copies;
    copies.reserve(sources.size());
    for (Transform* src : sources) {
        // Relies on parents being visited before their children: at() throws when the parent has
        // no copy yet. The top object alone takes the original's own parent, which is outside the
        // record.
        Transform* parent = src == original->transform() ? src->parent() : copyOf.at(src->parent());
        GameObject* go = GameObject::Create(src == original->transform() ? name : src->name(), parent);
        if (go == nullptr) {
            // Undoes a partial copy in reverse creation order, so descendants are handed to
            // Destroy before their ancestors.
            for (auto it = copies.rbegin(); it != copies.rend(); ++it) Object::Destroy(*it);
            return nullptr;
        }
        if (copies.empty()) go->SetActive(false);
        Transform* t = go->transform();
        t->SetLocalPosition(src->localPosition());
        t->SetLocalRotation(src->localRotation());
        t->SetLocalScale(src->localScale());
        go->SetLayer(src->gameObject()->layer());
        go->SetTag(src->gameObject()->tag());
        copyOf[src] = t;
        copies.push_back(go);
    }
    // Null stays null, so each bone keeps its index in the list. A bone in the subtree becomes its
    // copy; one outside is returned unchanged.
    auto mapped = [&](Transform* bone) -> Transform* {
        if (bone == nullptr) return nullptr;
        const auto it = copyOf.find(bone);
        return it != copyOf.end() ? it->second : bone;
    };
    for (std::size_t i = 0; i < sources.size(); ++i) {
        GameObject* from = sources[i]->gameObject();
        GameObject* to = copies[i];
        for (const auto& c : from->components()) {
            if (const auto* smr = dynamic_cast<const SkinnedMeshRenderer*>(c.get())) {
                auto* copy = to->AddComponent<SkinnedMeshRenderer>();
                copy->SetSharedMesh(smr->sharedMesh());
                std::vector<Transform*> bones(static_cast<std::size_t>(smr->boneCount()));
                for (int b = 0; b < smr->boneCount(); ++b) bones[static_cast<std::size_t>(b)] = mapped(smr->bone(b));
                copy->SetBones(bones);
                copy->SetRootBone(mapped(smr->rootBone()));
                copy->SetUpdateWhenOffscreen(smr->updateWhenOffscreen());
                for (int k = 0; k < smr->blendShapeCount(); ++k) copy->SetBlendShapeWeight(k, smr->GetBlendShapeWeight(k));
                CopyRendererFlags(*smr, *copy);
            } else if (const auto* mf = dynamic_cast<const MeshFilter*>(c.get())) {
                to->AddComponent<MeshFilter>()->SetSharedMesh(mf->sharedMesh());
            } else if (const auto* mr = dynamic_cast<const MeshRenderer*>(c.get())) {
                CopyRendererFlags(*mr, *to->AddComponent<MeshRenderer>());
            }
        }
    }
    // Starts at 1 because index 0 is the root. Its flag comes last, when the components and the
    // descendants' flags are in place.
    for (std::size_t i = 1; i < sources.size(); ++i) copies[i]->SetActive(sources[i]->gameObject()->activeSelf());
    copies.front()->SetActive(original->activeSelf());
    return copies.front();
}

}  // namespace engine
