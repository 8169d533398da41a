#pragma once
// Scene component that reports head nods of a humanoid rig through two events.
//
// Head pitch: the x Euler angle (degrees) of the rotation from the head bone's local rotation at start
// to its current one (inverse rest * current), read in 0..360 and mapped to -180..180. Each Update, with
// scaled game time t and d = pitch - basePitch:
//   Idle      -> GoingDown when d > 0.3 * threshold (nod start t, peak d);
//   GoingDown: peak := max(peak, d); back to Idle after nodMaxDuration; -> GoingUp once the peak is
//              above the threshold and d has come back below peak - 0.5 * threshold;
//   GoingUp:   back to Idle after nodMaxDuration; when d < 0.3 * threshold: LastNodDuration := t - nod
//              start, onNodDetected, then onNodDetectedWithDuration(duration), -> Cooldown;
//   Cooldown:  back to Idle after nodCooldown.
// Durations count from the time the current state was entered. Whenever the state is Idle at the end
// of a step, basePitch follows the pitch by clamp01(0.5 * deltaTime) of the difference, so slow posture
// changes do not count as nods. The rig is `targetAnimator` or the first one among the own object and
// its children when the component starts; without a rig or a head bone the component stays idle.
// Main thread only.
#include <string_view>

#include "platform/engine/event.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"

class HeadGestureDetector : public engine::Component {
public:
    enum class NodState : int { Idle = 0, GoingDown = 1, GoingUp = 2, Cooldown = 3 };

    engine::Ref<engine::Animator> targetAnimator;
    float nodAngleThreshold = 10.0f;  // degrees (editor range 5..30)
    float nodMaxDuration = 0.8f;      // seconds per half of a nod (0.2..2)
    float nodCooldown = 0.3f;         // seconds (0.1..1)
    engine::Event<> onNodDetected;
    engine::Event<float> onNodDetectedWithDuration;

    // Back to Idle from now, peak 0, and basePitch := the current head pitch when there is a head bone.
    void ResetDetection();
    float LastNodDuration() const { return lastNodDuration_; }
    NodState state() const { return state_; }
    // Pitch relative to the base, and the name of the state processed in the last step.
    float currentPitch() const { return _currentPitch; }
    std::string_view currentState() const { return _currentState; }
    float basePitch() const { return basePitch_; }

    void Start() override;
    void Update() override;

private:
    float HeadPitch() const;
    void Enter(NodState state, float t);

    float _currentPitch = 0.0f;
    std::string_view _currentState;
    engine::Ref<engine::Transform> headBone_;
    engine::Quaternion initialHeadRotation_ = engine::Quaternion::identity();
    float basePitch_ = 0.0f;
    NodState state_ = NodState::Idle;
    float stateStartTime_ = 0.0f, peakPitch_ = 0.0f, lastNodTime_ = 0.0f, nodStartTime_ = 0.0f;
    float lastNodDuration_ = 0.0f;
};
