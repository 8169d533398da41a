/*
 * Counter-rotates two leg bones by the pitch it reads from the hips in the same late pass,
 * rewriting one Euler component of each leg and putting the other two back as they were read.
 */
#include "avatar/hip_adjust.hpp"

#include "platform/engine/log.hpp"

void HipAdjust::LateUpdate() {
    engine::Transform* left = leftleg.get();
    engine::Transform* right = rightleg.get();
    const engine::Transform* hips = hip.get();
    if (left == nullptr || right == nullptr || hips == nullptr) {
        if (!_warned) {
            _warned = true;
            engine::Log::Warning("HipAdjust: a leg or hip bone is missing; the legs are not adjusted.", this);
        }
        return;
    }
    angle = hips->localEulerAngles().x;
    for (engine::Transform* leg : {left, right}) {
        const engine::Vector3 e = leg->localEulerAngles();
        leg->SetLocalEulerAngles({-angle, e.y, e.z});
    }
}
