#pragma once
// The full-body puppet's hand-contact correction. The puppet's arm lengths and shoulder width differ
// from the performer's, so joint angles alone leave hands that touch each other apart and a hand on the
// face in front of it. The routines here build a proxy of the captured upper body rescaled to the
// puppet's arm length, take hand targets from it, and bend each arm towards its target with a weight
// that is high for a folded arm, a hand near the neck or hands near each other.
//
// Not the VRM copy's hand-contact step (HandContactRetargetExperiment, order 11150): this one sits on
// the full-body puppet beside the SMPL-X controller, which gets or adds it at start (Ensure) and binds
// it. Late pass at order 2050, after the arms late pass (2000) and before the hand late pass (2100): it
// only resets its per-frame results (weights 0, goals invalid) and, while the correction is on for the
// frame (bound, the controller active and enabled with handContactCorrection and a pose, handIK > 0),
// restarts the arm-length ratio smoothing. Nothing calls BuildProxy or SolveHand, so it never moves an
// arm; both are complete and callable.
//
// BuildProxy(c), c the ten captured joints (the controller's capture space, metres):
//   1. valid = false. capLen = (|lsho - lelb| + |lelb - lwri| + |rsho - relb| + |relb - rwri|) / 2 and
//      rigLen, the same over the puppet's upper arm, lower arm and hand bones; stop when either is below
//      1e-4 m (or not finite).
//   2. k = rigLen / capLen, smoothed towards the previous ratio by clamp01(1 - exp(-dt / proxyScaleSmoothing))
//      (dt the frame time) when proxyScaleSmoothing > 0.001 and a previous ratio is kept.
//   3. head and neck scale about the pelvis by k; each proxy shoulder is the pelvis + k * ((mid-shoulder
//      - pelvis) + shoulderGap * (shoulder - mid-shoulder)).
//   4. elbows and hands: the captured segments scaled by k * armLength from the proxy shoulder.
//   5. explicitHandDistance: want = max(0, d * handDistScale - pull * contactPull), d the captured wrist
//      distance and pull 1 - clamp01((d - contactRadius) / contactRadius) (0 when contactRadius <= 1e-4);
//      the proxy hands (when more than 1e-5 apart) move symmetrically about their midpoint to distance
//      want. Without it want is -1.
//   6. targets: each hand pushed along the hand line by the clap amount (0 with explicitHandDistance,
//      else (1 - clamp01((|handL - handR| - clapRadius) / max(clapRadius, 1e-4))) * handClapOffset,
//      towards the other hand) and lifted by handHeightOffset along normalise(spine - pelvis) (world up
//      when degenerate).
// SolveHand(left, frameFix, goal, errAfter) -> weight (0, touching nothing, without a valid proxy), with
// s, e, w the side's upper arm, lower arm and hand positions:
//   goal = head bone + frameFix * (proxy target - proxy head); t = |s - e|, u = |e - w|; 0 when t + u <
//   1e-4; w = handIK * max(fold, neck, clap) with fold = clamp01(1 - |goal - s| / (t + u)), neck from
//   the proxy hand to the proxy neck against neckRadius (0 when neckRadius <= 0) and clap from the proxy
//   hand distance against clapRadius, at least weightFloor; 0 at w <= 1e-4. The lower arm turns about
//   the elbow's bend axis (from the proxy's arm, turned by frameFix, when the rig's arm is straight) by
//   the law-of-cosines angle minus the current one, then the upper arm turns the hand's direction from
//   the shoulder onto the goal's; each as slerp(rotation, turned, w). errAfter = |hand - goal|.
//
// A rig that is not humanoid, or lacks the head or an arm bone, leaves the component not ready and
// inert. Main thread only; nothing allocates.
#include "fullbody/avatar_controller_smplx.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace Orvat {

class HandContactRetarget : public engine::Component {
public:
    static constexpr int kExecutionOrder = 2050;

    // ---- Weights ----
    float handIK = 1.0f;        // 0..1, overall strength (0: off)
    float clapRadius = 0.15f;   // metres, proxy hand distance of full clap weight (0 at twice it)
    float neckRadius = 0.2f;    // metres, hand-to-neck distance of the neck weight (0: off)
    float weightFloor = 1.0f;   // 0..1, least clap weight (1: always full correction)
    // ---- Target offsets ----
    float handClapOffset = 0.02f;   // metres, push along the hand line at full clap weight
    float handHeightOffset = 0.0f;  // metres, along the spine direction
    float shoulderGap = 1.0f;       // proxy shoulder spread factor
    float armLength = 1.0f;         // proxy arm segment factor
    // ---- Hand distance mapping ----
    bool explicitHandDistance = true;
    float handDistScale = 1.199f;  // 0.3..3
    float contactPull = 0.043f;    // metres, distance reduction at contact
    float contactRadius = 0.1f;    // metres, captured distance of full pull (0 at twice it)
    float proxyScaleSmoothing = 1.0f;  // seconds; 0.001 or less: none
    // ---- Debug (no effect in the application) ----
    bool drawGoals = false;
    bool logHandDistance = false;

    // ---- Results ----
    float lastLeftWeight = 0.0f, lastRightWeight = 0.0f;
    float lastLeftErr = 0.0f, lastRightErr = 0.0f;

    // The proxy, in the controller's capture space.
    struct Proxy {
        bool valid = false;
        engine::Vector3 head{}, neck{}, upL{}, upR{}, foL{}, foR{}, handL{}, handR{}, targetL{}, targetR{};
    };

    // The component on the controller's object (added when missing), bound to it.
    static HandContactRetarget* Ensure(AvatarControllerSmplx& controller);
    // Stores the controller and its rig and binds head, upper arms, lower arms and hands; ready only
    // with a humanoid rig that has all seven.
    void Bind(AvatarControllerSmplx* controller);
    bool ready() const { return _ready; }
    // The correction is never active in this system.
    bool ActiveForCurrentMode() const { return false; }

    void BuildProxy(const CapturedUpperBody& c);
    float SolveHand(bool left, engine::Quaternion frameFix, engine::Vector3& goal, float& errAfter);
    // Distance between the hands of the first full-body blender's avatar, looked up once; -1 when there
    // is none (or it lacks a hand).
    float DisplayHandDistance();

    const Proxy& proxy() const { return _proxy; }
    // Wanted proxy hand distance of the last build; -1 when none was computed.
    float wantHandDist() const { return _wantHandDist; }
    bool goalsValid() const { return _goalsValid; }
    engine::Vector3 goalL() const { return _goalL; }
    engine::Vector3 goalR() const { return _goalR; }
    // The puppet-to-capture arm length ratio: the last raw value, the smoothed one, and whether the
    // smoothed one is kept for the next build.
    float armRatioRaw() const { return _num7Raw; }
    float armRatioSmoothed() const { return _num7Smoothed; }
    bool armRatioReady() const { return _num7Ready; }

    int executionOrder() const override { return kExecutionOrder; }
    void LateUpdate() override;

private:
    bool CorrectionOn() const;

    engine::Ref<AvatarControllerSmplx> _ctrl;
    engine::Ref<engine::Animator> _animator;
    engine::Ref<engine::Transform> _tHead, _tUpL, _tFoL, _tHaL, _tUpR, _tFoR, _tHaR;
    bool _ready = false;
    float _num7Raw = 0.0f, _num7Smoothed = 0.0f;
    bool _num7Ready = false;
    engine::Ref<engine::Transform> _showHaL, _showHaR;
    bool _showLookedUp = false;
    Proxy _proxy;
    engine::Vector3 _goalL{}, _goalR{};
    bool _goalsValid = false;
    float _wantHandDist = -1.0f;
};

}  // namespace Orvat
