/*
 * Turns a face store's head channels into bone rotations in the late pass. Each rotation is
 * rebuilt from the one recorded at start, not from the current one, so successive frames do not
 * add up.
 */
#include "face/head_controller.hpp"

#include "face/face_cap_result.hpp"
#include "face/orvat_face_cap_result.hpp"

namespace face_detail {

void HeadControllerBase::Start() {
    // A bone still unset here keeps the identity as its origin, so one assigned later turns from
    // identity, not from its own rest pose.
    if (engine::Transform* h = head.get()) headOrigin = h->localRotation();
    if (engine::Transform* n = neck.get()) neckOrigin = n->localRotation();
}

}  // namespace face_detail

void HeadController::LateUpdate() {
    const Tolvane::FaceCapResult* store = fcr.get();
    engine::Transform* h = head.get();
    if (store == nullptr || h == nullptr) return;
    headyaw = store->GetValue("HeadYaw");
    headpitch = store->GetValue("HeadPitch");
    headroll = store->GetValue("HeadRoll");
    h->SetLocalRotation(headOrigin * engine::Quaternion::Euler(headpitch, headyaw, headroll));
}

namespace Orvat {

void HeadController::LateUpdate() {
    const Orvat::Tolvane::FaceCapResult* store = fcr.get();
    engine::Transform* h = head.get();
    if (store == nullptr || h == nullptr) return;
    headyaw = store->GetValue("HeadYaw");
    headpitch = store->GetValue("HeadPitch");
    headroll = store->GetValue("HeadRoll");
    // A headyaw of 0.5 turns the head by -22.5 degrees about y and the neck, if set, by -5.
    h->SetLocalRotation(headOrigin * engine::Quaternion::Euler(-45.0f * headpitch, -45.0f * headyaw, -45.0f * headroll));
    if (engine::Transform* n = neck.get())
        n->SetLocalRotation(neckOrigin * engine::Quaternion::Euler(-10.0f * headpitch, -10.0f * headyaw, -10.0f * headroll));
}

}  // namespace Orvat
