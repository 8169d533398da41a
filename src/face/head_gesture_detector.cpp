/*
 * Turns the head bone's pitch into nod events with a small state machine that takes one step per
 * Update. Start binds the rig and records the rest rotation, which HeadPitch uses as its zero.
 * Update measures the pitch against a base that drifts only while the machine is Idle, and Enter
 * stamps each state change so that the timeouts can be judged.
 */
#include "face/head_gesture_detector.hpp"

#include "platform/engine/mathf.hpp"
#include "platform/engine/time.hpp"

namespace {

std::string_view StateName(HeadGestureDetector::NodState s) {
    switch (s) {
        case HeadGestureDetector::NodState::Idle: return "Idle";
        case HeadGestureDetector::NodState::GoingDown: return "GoingDown";
        case HeadGestureDetector::NodState::GoingUp: return "GoingUp";
        case HeadGestureDetector::NodState::Cooldown: return "Cooldown";
    }
    return "Idle";
}

}  // namespace

float HeadGestureDetector::HeadPitch() const {
    const engine::Transform* head = headBone_.get();
    if (head == nullptr) return 0.0f;
    const float x = (engine::Quaternion::Inverse(initialHeadRotation_) * head->localRotation()).eulerAngles().x;
    // Euler angles come back as 0..360, so a head tilted slightly the other way reads 350 and
    // becomes -10 here; without this it would look like a huge nod.
    return x > 180.0f ? x - 360.0f : x;
}

void HeadGestureDetector::Enter(NodState state, float t) {
    state_ = state;
    stateStartTime_ = t;
}

void HeadGestureDetector::Start() {
    engine::Animator* rig = targetAnimator.get();
    if (rig == nullptr) {
        rig = GetComponentInChildren<engine::Animator>();
        targetAnimator = rig;
    }
    if (rig == nullptr) return;
    headBone_ = rig->GetBoneTransform(engine::HumanBodyBones::Head);
    if (engine::Transform* head = headBone_.get()) {
        // Stored before HeadPitch is called, because HeadPitch measures against it; the base
        // therefore starts at about 0.
        initialHeadRotation_ = head->localRotation();
        basePitch_ = HeadPitch();
    }
}

void HeadGestureDetector::ResetDetection() {
    Enter(NodState::Idle, engine::Time::time());
    peakPitch_ = 0.0f;
    if (headBone_) basePitch_ = HeadPitch();
}

void HeadGestureDetector::Update() {
    if (!headBone_) return;
    const float t = engine::Time::time();
    const float p = HeadPitch();
    const float d = p - basePitch_;
    _currentPitch = d;
    _currentState = StateName(state_);
    const float e = t - stateStartTime_;
    const float threshold = nodAngleThreshold;
    auto backToIdle = [&] {
        peakPitch_ = 0.0f;
        Enter(NodState::Idle, t);
    };

    switch (state_) {
        case NodState::Idle:
            if (d > 0.3f * threshold) {
                nodStartTime_ = t;
                peakPitch_ = d;
                Enter(NodState::GoingDown, t);
            }
            break;
        case NodState::GoingDown:
            peakPitch_ = engine::Mathf::Max(peakPitch_, d);
            // The timeout is tested first, so a turn that arrives on a step past nodMaxDuration is
            // dropped. With a threshold of 10, a nod starts above 3, and a peak of 14 turns to
            // GoingUp once the pitch falls below 9.
            if (e > nodMaxDuration) {
                backToIdle();
            } else if (peakPitch_ > threshold && d < peakPitch_ - 0.5f * threshold) {
                Enter(NodState::GoingUp, t);
            }
            break;
        case NodState::GoingUp:
            if (e > nodMaxDuration) {
                backToIdle();
            } else if (d < 0.3f * threshold) {
                // Runs from nodStartTime_, not stateStartTime_, so the duration covers both halves
                // of the nod.
                lastNodDuration_ = t - nodStartTime_;
                onNodDetected.Raise();
                onNodDetectedWithDuration.Raise(lastNodDuration_);
                lastNodTime_ = t;
                Enter(NodState::Cooldown, t);
            }
            break;
        case NodState::Cooldown:
            if (e > nodCooldown) backToIdle();
            break;
    }
    // Tested after the switch: the step that starts a nod already leaves the base alone, so the
    // nod cannot pull its own reference along.
    if (state_ == NodState::Idle)
        basePitch_ += (p - basePitch_) * engine::Mathf::Clamp01(0.5f * engine::Time::deltaTime());
}
