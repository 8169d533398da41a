/*
 * Works out where a target avatar's hands should be from a source rig's pose, then bends the
 * target's arms towards those points. BuildProxy gathers bone positions and hands them to
 * BuildContactProxy, which scales them about the hips and sets one target per hand. SolveHand
 * turns a target into a world goal near the target's head and passes it to SolveArm, which rotates
 * the upper and lower arm. The proxy is the state shared between the two halves, so it must be
 * built before either hand is solved.
 */
#include "avatar/hand_contact_proxy.hpp"

#include "platform/engine/mathf.hpp"

namespace hand_contact {

using engine::HumanBodyBones;
using engine::Mathf;
using engine::Quaternion;
using engine::Transform;
using engine::Vector3;

float ClapWeight(float handDistance) {
    // Hands 0.25 m apart give t = 0.25 and weight 0.75; at 0.1 m t is -0.5, which counts as full
    // contact.
    const float t = (handDistance - HandContactSettings::kClapRadius) / HandContactSettings::kClapRadius;
    return t < 0.0f ? 1.0f : 1.0f - Mathf::Min(t, 1.0f);
}

float ArmLength(Vector3 upperL, Vector3 lowerL, Vector3 handL, Vector3 upperR, Vector3 lowerR, Vector3 handR) {
    // Halving the sum of both arms gives their mean, so a rig with uneven arms still has one
    // scale: segments of 0.3, 0.25, 0.3 and 0.25 m give 0.55 m.
    return (Vector3::Distance(upperL, lowerL) + Vector3::Distance(lowerL, handL) + Vector3::Distance(upperR, lowerR) +
            Vector3::Distance(lowerR, handR)) *
           0.5f;
}

bool BuildContactProxy(const ContactSourcePose& src, float targetArmLength, HandContactProxy& proxy) {
    // Cleared before the checks so that an early return cannot leave an older build marked valid.
    proxy.valid = false;
    const float sourceLength = ArmLength(src.upperArmL, src.lowerArmL, src.handL, src.upperArmR, src.lowerArmR, src.handR);
    // Written so that a NaN length stops too: a non-finite source would spread into the target's arms.
    if (!(sourceLength >= 1e-4f) || !Mathf::IsFinite(sourceLength)) return false;
    // A source arm of 0.5 m and a target arm of 0.6 m give s = 1.2, so a hand 1 m from the hips
    // lands 1.2 m from them.
    const float s = targetArmLength / sourceLength;
    if (!Mathf::IsFinite(s)) return false;
    const Vector3 p = src.hips;
    auto map = [&](Vector3 x) { return p + s * (x - p); };

    proxy.head = map(src.head);
    proxy.neck = map(src.hasNeck ? src.neck : src.head);
    // The proxy shoulders are the source shoulders scaled about the hips; each proxy hand is its
    // shoulder plus the scaled arm, which is the scaled source hand.
    proxy.handL = map(src.handL);
    proxy.handR = map(src.handR);

    // The torso direction stands for up, so the lift follows a leaning body. World up takes over
    // when the two points are within 0.1 mm and give no usable direction.
    const Vector3 u = src.hasSpine ? map(src.spine) - p : proxy.neck - p;
    const Vector3 up = u.sqrMagnitude() > 1e-8f ? u.normalized() : Vector3::up();

    // This points from the right hand to the left, hence the opposite signs below. Scaled hands
    // 0.1 m apart have clap weight 1, so each moves 0.02 m and the targets end 0.06 m apart.
    const Vector3 d = proxy.handL - proxy.handR;
    const Vector3 dir = d.normalized();
    const float pull = HandContactSettings::kHandClapOffset * ClapWeight(d.magnitude());
    const Vector3 lift = up * HandContactSettings::kHandHeightOffset;
    proxy.targetL = proxy.handL - dir * pull + lift;
    proxy.targetR = proxy.handR + dir * pull + lift;

    proxy.handRotL = src.handRotL;
    proxy.handRotR = src.handRotR;
    proxy.valid = true;
    return true;
}

ArmSolveWeights SolveArm(Transform& upper, Transform& lower, const Transform& hand, Vector3 goal, float clapWeight) {
    ArmSolveWeights out;
    const Vector3 u = upper.position();
    const Vector3 e = lower.position();
    const Vector3 w = hand.position();
    const float a = Vector3::Distance(u, e);
    const float b = Vector3::Distance(e, w);
    const Vector3 toGoal = goal - u;
    const float g = toGoal.magnitude();

    // A goal beyond the arm's full length comes out negative and clamps to 0, so only the clap
    // weight can then move the arm. With a = b = 0.3 and g = 0.3 the reach is 0.5.
    out.reach = Mathf::Clamp01(1.0f - g / Mathf::Max(a + b, 1e-4f));
    out.clap = clapWeight;
    const float weight = Mathf::Max(out.reach, out.clap);
    // Written as a negated test so that a NaN weight also leaves the bones alone. Reach and clap
    // are still reported.
    if (!(weight > 1e-4f)) return out;
    out.weight = weight;

    // Elbow: towards the angle at which the hand lies g from the shoulder; a positive turn opens it.
    const Vector3 ue = u - e;
    const Vector3 we = w - e;
    const Vector3 axis = Vector3::Cross(ue, we).normalized();
    // A normalised cross product is either about unit length or zero, so 0.5 separates a bent arm
    // from one whose bones lie in line and define no plane to turn in.
    if (axis.sqrMagnitude() > 0.5f) {
        const float current = Vector3::Angle(ue, we);
        // With a = b = g = 0.3 the cosine is 0.5 and the elbow should be at 60 degrees; from 90 it
        // turns by -30. A goal at 0.7 gives -1.72, and the clamp makes that a straight arm instead
        // of a NaN from Acos.
        const float cosine = Mathf::Clamp((a * a + b * b - g * g) / (2.0f * a * b), -1.0f, 1.0f);
        const float desired = Mathf::Acos(cosine) * 180.0f / 3.1415927f;
        const Quaternion rot = lower.rotation();
        lower.SetRotation(Quaternion::Slerp(rot, Quaternion::AngleAxis(desired - current, axis) * rot, weight));
    }

    // Shoulder: the hand (moved with the elbow) onto the goal direction.
    const Vector3 v = hand.position() - u;
    // The hand position is read again after the elbow step, because turning the lower arm has
    // moved the hand; the earlier value would aim the shoulder wrongly.
    if (v.sqrMagnitude() > 1e-8f && toGoal.sqrMagnitude() > 1e-8f) {
        const Quaternion rot = upper.rotation();
        upper.SetRotation(Quaternion::Slerp(rot, Quaternion::FromToRotation(v, toGoal) * rot, weight));
    }
    return out;
}

Quaternion FrameFix(const engine::Animator& source, const engine::Animator& target) {
    // Roots facing the same way give identity; a target turned 180 degrees from the source turns
    // each offset by 180 degrees.
    return target.transform()->rotation() * Quaternion::Inverse(source.transform()->rotation());
}

namespace {

struct ArmBones {
    Transform* upper;
    Transform* lower;
    Transform* hand;
    bool complete() const { return upper != nullptr && lower != nullptr && hand != nullptr; }
};

ArmBones Arm(const engine::Animator& rig, bool left) {
    return left ? ArmBones{rig.GetBoneTransform(HumanBodyBones::LeftUpperArm), rig.GetBoneTransform(HumanBodyBones::LeftLowerArm),
                           rig.GetBoneTransform(HumanBodyBones::LeftHand)}
                : ArmBones{rig.GetBoneTransform(HumanBodyBones::RightUpperArm),
                           rig.GetBoneTransform(HumanBodyBones::RightLowerArm),
                           rig.GetBoneTransform(HumanBodyBones::RightHand)};
}

}  // namespace

bool BuildProxy(const engine::Animator& source, const engine::Animator& target, HandContactProxy& proxy) {
    proxy.valid = false;
    const Transform* hips = source.GetBoneTransform(HumanBodyBones::Hips);
    const Transform* head = source.GetBoneTransform(HumanBodyBones::Head);
    const Transform* neck = source.GetBoneTransform(HumanBodyBones::Neck);
    const Transform* spine = source.GetBoneTransform(HumanBodyBones::Spine);
    const ArmBones sl = Arm(source, true), sr = Arm(source, false);
    const ArmBones tl = Arm(target, true), tr = Arm(target, false);
    // The target's arms are checked as well because their length sets the scale. Neck and spine
    // may be missing, since the proxy has substitutes for them.
    if (hips == nullptr || head == nullptr || !sl.complete() || !sr.complete() || !tl.complete() || !tr.complete()) {
        return false;
    }

    ContactSourcePose pose;
    pose.hips = hips->position();
    pose.head = head->position();
    pose.hasNeck = neck != nullptr;
    if (pose.hasNeck) pose.neck = neck->position();
    pose.hasSpine = spine != nullptr;
    if (pose.hasSpine) pose.spine = spine->position();
    pose.upperArmL = sl.upper->position();
    pose.lowerArmL = sl.lower->position();
    pose.handL = sl.hand->position();
    pose.upperArmR = sr.upper->position();
    pose.lowerArmR = sr.lower->position();
    pose.handR = sr.hand->position();
    pose.handRotL = sl.hand->rotation();
    pose.handRotR = sr.hand->rotation();
    const float targetLength = ArmLength(tl.upper->position(), tl.lower->position(), tl.hand->position(),
                                         tr.upper->position(), tr.lower->position(), tr.hand->position());
    return BuildContactProxy(pose, targetLength, proxy);
}

ArmSolveWeights SolveHand(bool left, const engine::Animator& source, const engine::Animator& target,
                          const HandContactProxy& proxy) {
    const Transform* head = target.GetBoneTransform(HumanBodyBones::Head);
    const ArmBones arm = Arm(target, left);
    if (head == nullptr || !arm.complete()) return {};
    // The proxy is already at the target's scale, so the offset from its head is only rotated
    // here, not scaled again.
    const Vector3 goal =
        head->position() + FrameFix(source, target) * ((left ? proxy.targetL : proxy.targetR) - proxy.head);
    // Uses the hands before the pull, the same distance that set the pull, so both follow one clap
    // weight.
    const float clap = ClapWeight(Vector3::Distance(proxy.handL, proxy.handR));
    return SolveArm(*arm.upper, *arm.lower, *arm.hand, goal, clap);
}

}  // namespace hand_contact
