/*
 * Adds a curl-driven bend to one bone after its pose for the frame is known. Start looks up the
 * manager once, and LateUpdate then picks a solver and a curl, asks _recorded for the unbent
 * rotation, writes the bent one and reports it back, a pairing that the next frame's base depends
 * on.
 */
#include "avatar/hand_pose_adjust.hpp"

#include "app/tolvane_manager.hpp"
#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "platform/engine/log.hpp"

void HandPoseAdjust::Start() {
    engine::GameObject* go = engine::GameObject::Find("TolvaneManager");
    dm = go != nullptr ? go->GetComponent<TolvaneManager>() : nullptr;
}

void HandPoseAdjust::LateUpdate() {
    const TolvaneManager* manager = dm.get();
    const Tolvane::LegacyHandSolver* hand = ahl.get();
    if (hand == nullptr) hand = ahr.get();
    if (manager == nullptr || hand == nullptr) {
        if (!_warned) {
            _warned = true;
            engine::Log::Warning(manager == nullptr ? "HandPoseAdjust: no TolvaneManager; the finger adjust is skipped."
                                                    : "HandPoseAdjust: no hand solver set; the finger adjust is skipped.",
                                 this);
        }
        return;
    }
    if (!manager->inzoi) return;
    switch (i) {
        case 1: l = hand->lindex; break;
        case 2: l = hand->lmiddle; break;
        case 3: l = hand->lring; break;
        case 4: l = hand->lpinky; break;
        default: break;
    }
    engine::Transform* bone = transform();
    initialRotation = _recorded.BaseFor(bone->localRotation());
    // The offset is multiplied on the right, so it turns about the bone's own axes: with l = 0.5
    // and rotationAdjustX = 20 it is 10 degrees about local x.
    const engine::Quaternion value =
        initialRotation * engine::Quaternion::Euler(l * rotationAdjustX, l * rotationAdjustY, l * rotationAdjustZ);
    bone->SetLocalRotation(value);
    _recorded.Wrote(value);
}
