#pragma once
// Small scene components of the half-body line and the limb IK they use.
//
// HipReset: every late pass pins `hip` to identity local rotation at local (0, 0.8787938, 0).
// HandAdjuster: every late pass pulls both hands towards their midpoint with a two-bone IK while the
// performer's wrists (image landmarks 15, 16 of the legacy body solver) lie between the shoulders (11,
// 12) in x; the IK weight rises as the wrists close in and fades back to 0 otherwise.
// BipedIK: two analytic two-bone limb solvers (left and right arm) that only solve on an explicit
// UpdateSolvers() call. Null references make each component skip the affected step. Main thread only.
#include "halfbody/avatar_body.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"

namespace Tolvane {

struct TwoBoneIK {
    // Turns upper (then lower) in world space so that `end` moves towards `goal` by `weight` (clamped
    // to 0..1; 0 changes nothing). The bend stays in the plane the limb already bends in; a straight
    // limb bends towards `bendHint` (projected off the limb). A goal out of reach stretches the limb
    // straight towards it; a goal at the root folds it as far as the lengths allow. Returns false (no
    // change) for null bones, a zero-length segment or non-finite input.
    static bool Solve(engine::Transform* upper, engine::Transform* lower, engine::Transform* end,
                      engine::Vector3 goal, float weight, engine::Vector3 bendHint);
};

// One limb: bone1 (upper), bone2 (lower), bone3 (end) reach for the target object's world position.
struct LimbIKSolver {
    engine::Ref<engine::Transform> bone1, bone2, bone3;
    engine::Ref<engine::Transform> target;
    engine::Vector3 bendHint = engine::Vector3::forward();  // side a straight limb bends its end to
    float IKPositionWeight = 0.0f;  // 0..1

    void SetIKPositionWeight(float w) { IKPositionWeight = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w); }
    // Solves once towards the target (nothing without a target or at weight 0).
    void Update();
};

class BipedIK : public engine::Component {
public:
    LimbIKSolver leftHand, rightHand;

    // Takes the arm bones of `rig` (null: the Animator on this object) into the two solvers.
    void BindArms(engine::Animator* rig = nullptr);
    // Left, then right.
    void UpdateSolvers();
};

class HipReset : public engine::Component {
public:
    static constexpr engine::Vector3 kHipLocalPosition{0.0f, 0.8787938f, 0.0f};
    engine::Ref<engine::Transform> hip;
    void LateUpdate() override;
};

class HandAdjuster : public engine::Component {
public:
    engine::Ref<AvatarBody> ab;
    engine::Ref<engine::Transform> handLeft, handRight;
    engine::Ref<engine::Transform> handLeftTarget, handRightTarget;
    engine::Ref<BipedIK> bik;
    float maxIKWeight = 0.6f;          // 0..1
    float bodyDistanceDivider = 2.0f;  // wrists closer than shoulder width / divider: fully close
    float smoothSpeed = 5.0f;          // 0.1..10, per second
    float currentLeftWeight = 0.0f;
    float currentRightWeight = 0.0f;
    bool showInfo = false;

    // Goal weight for wrist distance d and shoulder distance s (image units), before smoothing.
    float GoalWeight(float wristDistance, float shoulderDistance) const;
    // Uses Time::deltaTime(); nothing without `ab` or `bik`.
    void LateUpdate() override;
    // The step with an explicit frame time.
    void Step(float deltaTime);
};

}  // namespace Tolvane
