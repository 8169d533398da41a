/*
 * Samples the avatar's pose late in the frame and passes it to the recorder with metadata on which
 * pose it came from. Attach resolves the avatar's components and hands them to Configure, which
 * stores them and seeds the pose serial. LateUpdate then builds the metadata from the clock,
 * controller and animator and calls CaptureAmodeFinal, which reads the bones itself. The one value
 * carried from frame to frame is the previous pose serial.
 */
#include "diagnostics/hand_stability_amode_sampler.hpp"

#include "diagnostics/hand_stability_diagnostics.hpp"
#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/hand_finger_late_pass.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/time.hpp"

namespace Orvat {

void HandStabilityAmodeSampler::Configure(engine::Animator* animator, AvatarControllerSmplx* controller,
                                          HandFingerLatePass* handPass) {
    _animator = animator;
    _controller = controller;
    _handPass = handPass;
    // Seeding with the current serial keeps a pose that predates the binding from being reported
    // as new.
    _previousPoseSerial = controller != nullptr ? static_cast<std::int64_t>(controller->PoseSerial()) : -1;
}

HandStabilityAmodeSampler* HandStabilityAmodeSampler::Attach(engine::Animator* animator,
                                                             AvatarControllerSmplx* controller,
                                                             HandFingerLatePass* handPass) {
    // The scene lookup runs only for a missing controller or animator; a hand pass missing on its
    // own stays null.
    if (controller == nullptr || animator == nullptr) {
        if (engine::GameObject* amode = engine::GameObject::Find("TolvaneAvatarAMode")) {
            if (controller == nullptr) controller = amode->GetComponent<AvatarControllerSmplx>();
            if (animator == nullptr) animator = amode->GetComponent<engine::Animator>();
            if (handPass == nullptr) handPass = amode->GetComponent<HandFingerLatePass>();
        }
    }
    engine::GameObject* host = controller != nullptr ? controller->gameObject()
                                                     : (animator != nullptr ? animator->gameObject() : nullptr);
    if (host == nullptr) return nullptr;
    // Reusing the component keeps a repeated Attach from adding a second sampler, which would
    // write two rows per frame.
    HandStabilityAmodeSampler* sampler = host->GetComponent<HandStabilityAmodeSampler>();
    if (sampler == nullptr) sampler = host->AddComponent<HandStabilityAmodeSampler>();
    sampler->Configure(animator, controller, handPass);
    return sampler;
}

void HandStabilityAmodeSampler::LateUpdate() {
    if (!HandStabilityDiagnostics::IsActive()) return;
    const engine::Animator* animator = _animator.get();
    if (animator == nullptr) return;
    AModeFinalMetadata m;
    m.unityFrame = engine::Time::frameCount();
    m.unityTime = engine::Time::unscaledTime();
    AvatarControllerSmplx* controller = _controller.get();
    const std::int64_t serial = controller != nullptr ? static_cast<std::int64_t>(controller->PoseSerial()) : -1;
    m.poseSerial = serial;
    m.poseTime = controller != nullptr ? controller->PoseTime() : 0.0f;
    // The comparison is with the last sampled frame: serial 40 then, 43 now gives one row with
    // newPose 1, and the two poses between leave no row. Losing the controller turns the serial to
    // -1 and also counts as a change.
    m.newPose = serial != _previousPoseSerial ? 1 : 0;
    _previousPoseSerial = serial;
    if (controller != nullptr) {
        m.controllerId = controller->instanceId();
        controller->PopulateLegSupportDiagnostics(m);
    }
    m.animatorId = animator->instanceId();
    m.avatarId = animator->gameObject() != nullptr ? animator->gameObject()->instanceId() : 0;
    HandStabilityDiagnostics::CaptureAmodeFinal(animator, m);
}

}  // namespace Orvat
