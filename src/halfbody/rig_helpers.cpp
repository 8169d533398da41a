/*
 * Bends two-bone limbs analytically and uses this to draw the tracked hands together.
 * HandAdjuster::Step turns landmark distances into a smoothed weight, moves both target transforms
 * to the midpoint of the hands, passes the weight to BipedIK and then runs its solvers. Each
 * solver gives its bones and target to TwoBoneIK::Solve, which writes only rotations, so joint
 * positions follow through the hierarchy. A solver does nothing until BindArms has supplied bones
 * and a target is set. HipReset works apart from this chain.
 */
#include "halfbody/rig_helpers.hpp"

#include <algorithm>
#include <cmath>

#include "platform/engine/time.hpp"

using engine::Quaternion;
using engine::Transform;
using engine::Vector3;

namespace Tolvane {

bool TwoBoneIK::Solve(Transform* upper, Transform* lower, Transform* end, Vector3 goal, float weight,
                      Vector3 bendHint) {
    if (upper == nullptr || lower == nullptr || end == nullptr) return false;
    weight = engine::Mathf::Clamp01(weight);
    // The negated comparison also turns away a weight that is NaN at this point.
    if (!(weight > 0.0f) || !goal.isFinite()) return false;
    const Vector3 a = upper->position();
    const Vector3 b = lower->position();
    const Vector3 c = end->position();
    const Vector3 t = Vector3::LerpUnclamped(c, goal, weight);
    const float lab = Vector3::Distance(a, b);
    const float lbc = Vector3::Distance(b, c);
    // Besides avoiding a division by zero below, this keeps the lower bound of the reach clamp
    // from exceeding its upper bound.
    if (lab < 1e-5f || lbc < 1e-5f) return false;

    // Elbow angle from the law of cosines, with the reach clamped to what the two lengths allow.
    const float reach = std::clamp(Vector3::Distance(a, t), std::fabs(lab - lbc) + 1e-5f, lab + lbc - 1e-5f);
    // Interior angle at the middle joint: with both segments 0.3 and a reach of 0.3 the cosine is
    // 0.09 / 0.18 = 0.5, so 60 degrees; a full reach gives nearly 180, a straight limb.
    const float cosB = std::clamp((lab * lab + lbc * lbc - reach * reach) / (2.0f * lab * lbc), -1.0f, 1.0f);
    const float elbow = std::acos(cosB);

    // Bend plane: u towards the root, v the side the end lies on (or the hint for a straight limb).
    const Vector3 u = (a - b).normalized();
    Vector3 v = Vector3::ProjectOnPlane(c - b, u);
    // A straight limb has no bend side of its own. The hint fails as well when it runs along the
    // limb, hence the second fallback to world up.
    if (v.sqrMagnitude() < 1e-10f) v = Vector3::ProjectOnPlane(bendHint, u);
    if (v.sqrMagnitude() < 1e-10f) v = Vector3::ProjectOnPlane(Vector3::up(), u);
    v = v.normalized();
    const Vector3 newDir = u * std::cos(elbow) + v * std::sin(elbow);
    lower->SetRotation(Quaternion::FromToRotation(c - b, newDir) * lower->rotation());

    // Swing the whole limb so its end points at the target.
    const Vector3 bent = end->position();
    // The end position had to be read again after the lower bone turned; swinging from the old
    // position would miss the target direction.
    upper->SetRotation(Quaternion::FromToRotation(bent - a, t - a) * upper->rotation());
    return true;
}

void LimbIKSolver::Update() {
    Transform* goal = target.get();
    if (goal == nullptr || !(IKPositionWeight > 0.0f)) return;
    TwoBoneIK::Solve(bone1.get(), bone2.get(), bone3.get(), goal->position(), IKPositionWeight, bendHint);
}

void BipedIK::BindArms(engine::Animator* rig) {
    // Without any Animator the method returns early and both solvers keep the bones they had.
    if (rig == nullptr) rig = GetComponent<engine::Animator>();
    if (rig == nullptr) return;
    using B = engine::HumanBodyBones;
    leftHand.bone1 = rig->GetBoneTransform(B::LeftUpperArm);
    leftHand.bone2 = rig->GetBoneTransform(B::LeftLowerArm);
    leftHand.bone3 = rig->GetBoneTransform(B::LeftHand);
    rightHand.bone1 = rig->GetBoneTransform(B::RightUpperArm);
    rightHand.bone2 = rig->GetBoneTransform(B::RightLowerArm);
    rightHand.bone3 = rig->GetBoneTransform(B::RightHand);
}

void BipedIK::UpdateSolvers() {
    leftHand.Update();
    rightHand.Update();
}

void HipReset::LateUpdate() {
    Transform* bone = hip.get();
    if (bone == nullptr) return;
    bone->SetLocalRotation(Quaternion::identity());
    bone->SetLocalPosition(kHipLocalPosition);
}

// Full weight up to s / divider, then a linear fall to 0 at s. With s = 0.4, divider 2 and maximum
// 0.6, close is 0.2, and d = 0.3 gives 0.1 / 0.2 * 0.6 = 0.3.
float HandAdjuster::GoalWeight(float d, float s) const {
    const float close = s / bodyDistanceDivider;
    if (d <= close) return maxIKWeight;
    if (d < s) return engine::Mathf::Clamp01((s - d) / (s - close)) * maxIKWeight;
    return 0.0f;
}

void HandAdjuster::LateUpdate() { Step(engine::Time::deltaTime()); }

void HandAdjuster::Step(float dt) {
    AvatarBody* body = ab.get();
    BipedIK* ik = bik.get();
    if (body == nullptr || ik == nullptr) return;
    const auto& p = body->PoseLandmarks;
    const engine::Vector2 ls{p[11].x, p[11].y}, rs{p[12].x, p[12].y};
    const engine::Vector2 lw{p[15].x, p[15].y}, rw{p[16].x, p[16].y};
    // Share of the remaining gap closed in this step: speed 5 and dt 0.02 give 0.1. The clamp
    // makes a long frame land on the goal instead of overshooting it.
    const float rate = engine::Mathf::Clamp01(smoothSpeed * dt);
    auto approach = [rate](float c, float g) { return c + (g - c) * rate; };

    const float lo = std::min(ls.x, rs.x), hi = std::max(ls.x, rs.x);
    const bool inside = lw.x >= lo && lw.x <= hi && rw.x >= lo && rw.x <= hi;
    if (inside) {
        const float g = GoalWeight(engine::Vector2::Distance(lw, rw), engine::Vector2::Distance(ls, rs));
        currentLeftWeight = approach(currentLeftWeight, g);
        currentRightWeight = approach(currentRightWeight, g);
        Transform* l = handLeft.get();
        Transform* r = handRight.get();
        if (l != nullptr && r != nullptr) {
            const Vector3 mid = (l->position() + r->position()) * 0.5f;
            if (Transform* lt = handLeftTarget.get()) lt->SetPosition(mid);
            if (Transform* rt = handRightTarget.get()) rt->SetPosition(mid);
        }
        ik->SetEnabled(true);
        ik->leftHand.SetIKPositionWeight(currentLeftWeight);
        ik->rightHand.SetIKPositionWeight(currentRightWeight);
    } else {
        currentLeftWeight = approach(currentLeftWeight, 0.0f);
        currentRightWeight = approach(currentRightWeight, 0.0f);
        ik->leftHand.SetIKPositionWeight(currentLeftWeight);
        ik->rightHand.SetIKPositionWeight(currentRightWeight);
        // The proportional approach only creeps towards 0, so small remainders are cut off; at
        // exactly 0 the solvers return without touching the bones.
        if (currentLeftWeight < 0.001f && currentRightWeight < 0.001f) {
            currentLeftWeight = currentRightWeight = 0.0f;
            ik->leftHand.SetIKPositionWeight(0.0f);
            ik->rightHand.SetIKPositionWeight(0.0f);
        }
    }
    // Also runs while the weights fade out. The targets are not moved in that branch, so the arms
    // let go of the last midpoint gradually.
    if (ik->enabled()) ik->UpdateSolvers();
}

}  // namespace Tolvane
