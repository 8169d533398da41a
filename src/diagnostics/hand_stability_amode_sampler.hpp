#pragma once
// Final-pose sampler of the hand-stability recorder: every late frame (order 2990, after the full-body
// puppet's late passes) while the recorder is active and an animator is bound, one final-pose row with
// the engine clock, the controller's pose serial and time, whether the serial changed since the previous
// frame (newPose), the controller's leg-support fields and the animator's and its object's ids.
// Nothing adds it in normal use; a capture set-up does (Attach). Main thread only.
#include <cstdint>

#include "platform/engine/object.hpp"

namespace engine {
class Animator;
}

namespace Orvat {

class AvatarControllerSmplx;
class HandFingerLatePass;

class HandStabilityAmodeSampler : public engine::Component {
public:
    static constexpr int kExecutionOrder = 2990;
    int executionOrder() const override { return kExecutionOrder; }

    // Binds the three (any may be null) and takes the controller's pose serial as the previous one (-1
    // without controller).
    void Configure(engine::Animator* animator, AvatarControllerSmplx* controller, HandFingerLatePass* handPass);

    // Fills a missing animator, controller or hand pass from the object "TolvaneAvatarAMode", finds or adds
    // the sampler on the controller's object (else the animator's), configures it and returns it; null when
    // neither a controller nor an animator exists.
    static HandStabilityAmodeSampler* Attach(engine::Animator* animator, AvatarControllerSmplx* controller,
                                             HandFingerLatePass* handPass);

    void LateUpdate() override;

    std::int64_t previousPoseSerial() const { return _previousPoseSerial; }

private:
    engine::Ref<engine::Animator> _animator;
    engine::Ref<AvatarControllerSmplx> _controller;
    engine::Ref<HandFingerLatePass> _handPass;
    std::int64_t _previousPoseSerial = -1;
};

}  // namespace Orvat
