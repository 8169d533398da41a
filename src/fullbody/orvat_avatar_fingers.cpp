/*
 * Solves a hand from the wrist outward: a wrist rotation yields the world-to-hand rotation, and
 * the finger solve then walks each finger from base to tip, carrying every joint's turn into the
 * next. The hand frame is either computed in the same call, kept by SetHandInput for AlignHands,
 * or given by the caller. SetFingers has to run first, because the solves read its bone ids and
 * bind offsets. Each side remembers its last accepted wrist, so results depend on the order of the
 * wrist solves. The angle scratch arrays serve both hands and are refilled by each finger solve
 * that uses them.
 */
#include "fullbody/orvat_avatar_fingers.hpp"

#include <cmath>
#include <limits>

#include "diagnostics/forearm_roll_probe.hpp"
#include "halfbody/finger_joint_solve.hpp"
#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/mathf.hpp"

namespace Orvat {

using engine::HumanBodyBones;
using engine::Mathf;
using engine::Quaternion;
using engine::Transform;
using engine::Vector3;

namespace {

// Smallest positive float, so a squared length below it can only be exactly zero.
constexpr float kSmallestFloat = std::numeric_limits<float>::denorm_min();

// v without its component along n (unchanged when n is the zero vector).
Vector3 RemoveComponent(Vector3 v, Vector3 n) {
    if (n.sqrMagnitude() < kSmallestFloat) return v;
    // This projection is right only for a unit n, which is why SolveWrist normalizes the palm
    // normal first. For v = (1, 2, 0) and n = (0, 1, 0) the result is (1, 0, 0).
    return v - n * Vector3::Dot(v, n);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Binding
// ---------------------------------------------------------------------------------------------------

void AvatarFingers::SetFingers(engine::GameObject* model, ::Tolvane::BoneNameTable& nameMap,
                               ::Tolvane::BonePositionTable& positionMap) {
    // Cleared before the checks, so a null, dead or non-human model leaves the solver unbound
    // instead of on its former rig.
    animator_.reset();
    if (model != nullptr && model->alive()) {
        engine::Animator* rig = model->GetComponent<engine::Animator>();
        if (rig != nullptr && rig->isHuman()) animator_ = rig;
    }
    engine::Animator* rig = animator_.get();

    for (int side = 0; side < 2; ++side) {
        Side& s = sides_[static_cast<std::size_t>(side)];
        const std::string prefix = side == 0 ? "Left" : "Right";
        s.lowerArm = HumanBodyBonesLookup(prefix + "LowerArm");
        s.hand = HumanBodyBonesLookup(prefix + "Hand");
        s.localCoord.fill(Vector3::zero());
        // Bone ids are resolved even without a rig; this flag is what then makes CanSolve refuse
        // the side.
        s.hasLocalCoord = rig != nullptr;
        for (int f = 0; f < 5; ++f) {
            for (int slot = 0; slot < 4; ++slot) {
                const HumanBodyBones bone = HumanBodyBonesLookup(prefix + fingerNames[static_cast<std::size_t>(f)] +
                                                                 partNames[static_cast<std::size_t>(slot)]);
                if (slot < 3) s.fingers[static_cast<std::size_t>(f)][static_cast<std::size_t>(slot)] = bone;
                const Transform* node = rig != nullptr ? rig->GetBoneTransform(bone) : nullptr;
                // The index matches the landmark numbering, so T[i] and P[i] can be paired in the
                // solves: finger 1, slot 0 is entry 5, and finger 4, slot 3 is entry 20, the last.
                // Slot 3 fills only this table, since a finger has three joints to rotate.
                if (node != nullptr) s.localCoord[static_cast<std::size_t>(1 + 4 * f + slot)] = node->localPosition();
            }
        }
    }

    if (rig == nullptr) return;
    for (int i = 0; i < engine::kHumanBoneCount; ++i) {
        const HumanBodyBones bone = static_cast<HumanBodyBones>(i);
        const Transform* node = rig->GetBoneTransform(bone);
        if (node == nullptr) continue;
        const std::string_view name = engine::HumanBodyBonesName(bone);
        // A name already present keeps its bone, whereas the position below is overwritten on each
        // binding.
        if (!nameMap.Contains(name)) nameMap.Add(name, bone);
        positionMap.Set(bone, node->localPosition());
    }
}

// The left side can stand for both, because SetFingers sets the two flags from the same rig.
bool AvatarFingers::FingersReady() const { return animator_.get() != nullptr && sides_[0].hasLocalCoord; }

HumanBodyBones AvatarFingers::HumanBodyBonesLookup(std::string_view name) {
    // Preset because the return value of TryResolve is not checked.
    HumanBodyBones bone = NoBone;
    HumanBodyBonesTable.TryResolve(name, bone);
    return bone;
}

// The size test covers the highest index the solves read, 20; landmarks past the 21st are ignored.
bool AvatarFingers::CanSolve(bool isLeftHand, std::span<const Vector3> landmarks) const {
    return landmarks.size() >= static_cast<std::size_t>(LandmarkCount) && animator_.get() != nullptr &&
           sides_[SideIndex(isLeftHand)].hasLocalCoord;
}

// ---------------------------------------------------------------------------------------------------
// Utilities
// ---------------------------------------------------------------------------------------------------

void AvatarFingers::SetQuaternionToBone(::Tolvane::BoneRotationTable& table, HumanBodyBones bone, Quaternion q,
                                        float maxDegreesDelta) const {
    // A bone with no entry yet takes q whole, without the step limit below.
    if (!table.Contains(bone)) {
        table.Set(bone, q);
        return;
    }
    const engine::Animator* rig = animator_.get();
    const Transform* node = rig != nullptr ? rig->GetBoneTransform(bone) : nullptr;
    if (maxDegreesDelta > 0.0f && node != nullptr) {
        const Quaternion current = node->localRotation();
        const float angle = Quaternion::Angle(current, q);
        // Moves only the allowed share of the way: 90 degrees with a limit of 30 gives a fraction
        // of 1/3, and a turn within the limit is capped at 1 and reaches q. The zero test avoids a
        // division by zero.
        if (angle != 0.0f) q = Quaternion::SlerpUnclamped(current, q, Mathf::Min(1.0f, maxDegreesDelta / angle));
    }
    table.Set(bone, q);
}

// Projects the vector part of q onto the axis; that length and w, scaled by L, are the sine and
// cosine of half the twist angle.
float AvatarFingers::SignedTwistDeg(Quaternion q, Vector3 axis) {
    const float d = Vector3::Dot(Vector3(q.x, q.y, q.z), axis);
    const Vector3 p = axis * d;
    const float L = Mathf::Sqrt(q.w * q.w + p.sqrMagnitude());
    // Both parts vanish for a half turn about an axis perpendicular to this one, where the twist
    // is undefined.
    if (L < 1e-9f) return 0.0f;
    const float sine = d < 0.0f ? -p.magnitude() : p.magnitude();
    float degrees = 2.0f * std::atan2(sine / L, q.w / L) * Mathf::Rad2Deg;
    // Makes q and -q, which are the same rotation, agree. A 90 degree twist stored negated has
    // sine and cosine of about -0.707, so the doubled angle is -270, and adding 360 gives 90
    // again.
    if (degrees > 180.0f) degrees -= 360.0f;
    if (degrees < -180.0f) degrees += 360.0f;
    return degrees;
}

Quaternion AvatarFingers::ClampTwist(Quaternion q, Vector3 axis, float maxDegrees) {
    const Vector3 p = axis * Vector3::Dot(Vector3(q.x, q.y, q.z), axis);
    const float L = Mathf::Sqrt(q.w * q.w + p.sqrMagnitude());
    if (L < 1e-9f) return q;
    Quaternion twist(p.x / L, p.y / L, p.z / L, q.w / L);
    // Splits q into swing * twist, with the twist applied first; the product at the end must keep
    // this order to restore q when nothing is limited.
    const Quaternion swing = q * Quaternion::Inverse(twist);
    const float angle = Quaternion::Angle(Quaternion::identity(), twist);
    // Scales the twist back toward identity: 150 degrees with a limit of 135 is taken 0.9 of the
    // way, and a smaller twist stays whole.
    if (angle != 0.0f)
        twist = Quaternion::SlerpUnclamped(Quaternion::identity(), twist, Mathf::Min(1.0f, maxDegrees / angle));
    return swing * twist;
}

// ---------------------------------------------------------------------------------------------------
// Wrist solve
// ---------------------------------------------------------------------------------------------------

Vector3 AvatarFingers::ForearmAxis(Side& s) const {
    // Computed once per side and then reused, including the +x fallback for a hand offset of
    // almost no length. The hand's local position serves as the axis because it points from the
    // lower arm to the hand.
    if (s.hasTwistAxis) return s.twistAxis;
    const engine::Animator* rig = animator_.get();
    const Transform* hand = rig != nullptr ? rig->GetBoneTransform(s.hand) : nullptr;
    const Vector3 offset = hand != nullptr ? hand->localPosition() : Vector3::zero();
    s.twistAxis = offset.sqrMagnitude() > 1e-10f ? offset.normalized() : Vector3::right();
    s.hasTwistAxis = true;
    return s.twistAxis;
}

Quaternion AvatarFingers::SolveWrist(bool isLeftHand, std::span<const Vector3> P, Quaternion forearm,
                                     bool reversePalmNormal, ::Tolvane::BoneRotationTable& table,
                                     Quaternion& worldToHand) {
    Side& s = sides_[SideIndex(isLeftHand)];
    const std::array<Vector3, LandmarkCount>& T = s.localCoord;
    // Measured directions are brought into the forearm frame, so q comes out directly as the hand
    // bone's local rotation.
    const Quaternion toForearm = Quaternion::Inverse(forearm);

    // Entries 5 and 9 are the index and middle proximal offsets, the bind-pose counterparts of
    // landmarks 5 and 9.
    const Vector3 m = Vector3::Cross(T[5], T[9]).normalized();
    Vector3 a = toForearm * (P[5] - P[0]).normalized();
    const Vector3 b = toForearm * (P[9] - P[0]).normalized();
    Vector3 n = Vector3::Cross(a, b).normalized();
    if (reversePalmNormal) n = -n;

    const Quaternion r1 = Quaternion::FromToRotation(m, n);
    const Vector3 i1 = RemoveComponent(r1 * T[5].normalized(), n).normalized();
    a = RemoveComponent(a, n).normalized();
    // Both vectors lie in the plane across n, so short of an exact half turn r2 rotates about n
    // and keeps the palm normal that r1 has just matched. Hence r1 has to be applied first.
    const Quaternion r2 = Quaternion::FromToRotation(i1, a);
    Quaternion q = r2 * r1;

    if (enableHandRotationStability && !suppressHandStabilityForOffline) {
        const Vector3 axis = ForearmAxis(s);
        const float twistBefore = SignedTwistDeg(q, axis);
        // Limited before the jump test, so that the step is measured between clamped rotations and
        // the baseline never stores an unclamped one.
        q = ClampTwist(q, axis, maxHandTwistDegrees);
        ForearmRollProbe::Add(SideIndex(isLeftHand), "wq", twistBefore, SignedTwistDeg(q, axis), maxHandTwistDegrees);
        s.wasHeld = false;
        bool held = false;
        if (s.hasPrevPalmNormal && s.hasBaseline) {
            const float d = Vector3::Dot(n, s.prevPalmNormal);
            const float step = Quaternion::Angle(s.baseline, q);
            // The dot is the cosine between unit normals, and 0.94 is about 20 degrees. With the
            // defaults, a normal 30 degrees off (dot 0.87) and a wrist step of 50 degrees is held,
            // but the same normal with a step of 30 passes. If the next normal lies 5 degrees from
            // the rejected one (dot 0.996), it is accepted as a real move; if it lands elsewhere,
            // it becomes the new candidate and the hold goes on.
            if (d < minPalmNormalContinuity && step > maxRotationStepDegrees &&
                (!s.hasSpikeCandidate || Vector3::Dot(n, s.spikeCandidate) < minSpikeCandidateContinuity)) {
                s.spikeCandidate = n;
                s.hasSpikeCandidate = true;
                q = s.baseline;
                s.wasHeld = true;
                held = true;
            } else {
                // Either no jump, or the jump confirmed by a second solve near the rejected normal.
                s.hasSpikeCandidate = false;
            }
        }
        // A held solve leaves these values alone, so later solves are compared with the last
        // accepted pose and not with the rejected one.
        if (!held) {
            s.prevPalmNormal = n;
            s.hasPrevPalmNormal = true;
            s.baseline = q;
            s.hasBaseline = true;
        }
    }

    // Inverse of forearm * q, taken from the final q, so the fingers are solved against the
    // limited or held wrist that is written to the table.
    worldToHand = Quaternion::Inverse(q) * toForearm;
    SetQuaternionToBone(table, s.hand, q, -1.0f);
    return q;
}

bool AvatarFingers::CalculateHandAndFingerCandidate(bool isLeftHand, std::span<const Vector3> landmarks,
                                                    Quaternion forearmWorldRotation, bool reversePalmNormal,
                                                    ::Tolvane::BoneRotationTable& table, Quaternion& handLocalTarget) {
    handLocalTarget = Quaternion::identity();
    if (!CanSolve(isLeftHand, landmarks)) return false;
    Quaternion worldToHand;
    handLocalTarget = SolveWrist(isLeftHand, landmarks, forearmWorldRotation, reversePalmNormal, table, worldToHand);
    AlignHandsCore(isLeftHand, landmarks, worldToHand, table);
    return true;
}

void AvatarFingers::SetHandInput(bool isLeftHand, std::span<const Vector3> landmarks, Quaternion forearmWorldRotation,
                                 ::Tolvane::BoneRotationTable& table) {
    if (!CanSolve(isLeftHand, landmarks)) return;
    Side& s = sides_[SideIndex(isLeftHand)];
    Quaternion worldToHand;
    // The wrist entry is written right away; only the fingers wait for AlignHands.
    SolveWrist(isLeftHand, landmarks, forearmWorldRotation, false, table, worldToHand);
    s.cachedArmQuaternion = worldToHand;
    s.cachedLandmarks = landmarks.first(LandmarkCount);
}

void AvatarFingers::AlignHands(bool isLeftHand, ::Tolvane::BoneRotationTable& table) {
    const Side& s = sides_[SideIndex(isLeftHand)];
    // Landmarks are kept only after CanSolve has passed, so their count needs no second test here.
    if (animator_.get() == nullptr || s.cachedLandmarks.empty()) return;
    AlignHandsCore(isLeftHand, s.cachedLandmarks, s.cachedArmQuaternion, table);
}

bool AvatarFingers::CalculateFingersFromHandFrame(bool isLeftHand, std::span<const Vector3> landmarks,
                                                  Quaternion handWorldRotation, ::Tolvane::BoneRotationTable& table) {
    if (!CanSolve(isLeftHand, landmarks)) return false;
    AlignHandsCore(isLeftHand, landmarks, Quaternion::Inverse(handWorldRotation), table);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Finger solve
// ---------------------------------------------------------------------------------------------------

void AvatarFingers::AlignHandsCore(bool isLeftHand, std::span<const Vector3> P, Quaternion worldToHand,
                                   ::Tolvane::BoneRotationTable& table) {
    const Side& s = sides_[SideIndex(isLeftHand)];
    const std::array<Vector3, LandmarkCount>& T = s.localCoord;
    if (enableDistalAngleCorrection) {
        for (int f = 1; f < 5; ++f) {
            // Angles between segments do not depend on the frame, so world landmarks can be used
            // directly. For the index finger k is 5: the middle joint compares segments 5-6 and
            // 6-7, the end joint 6-7 and 7-8.
            const std::size_t k = static_cast<std::size_t>(4 * f + 1);
            _intermediateAnglesScratch[static_cast<std::size_t>(f)] =
                Mathf::Abs(finger_joint_solve::SegmentAngle(P[k + 1] - P[k], P[k + 2] - P[k + 1]));
            _distalAnglesScratch[static_cast<std::size_t>(f)] =
                Mathf::Abs(finger_joint_solve::SegmentAngle(P[k + 2] - P[k + 1], P[k + 3] - P[k + 2]));
        }
    }
    const float sign = isLeftHand ? 1.0f : -1.0f;
    for (int f = 0; f < 5; ++f) {
        // Each finger starts again from the hand frame, so the bends of one finger do not reach
        // the next.
        Quaternion W = worldToHand;
        for (int j = 0; j < 3; ++j) {
            // Landmark at the far end of the joint's segment: finger 1, joint 0 gives 6, so the
            // segment 5 to 6 is matched with bind offset T[6]. For the last joint T[next] is the
            // tip slot, which supplies the bind direction there.
            const std::size_t next = static_cast<std::size_t>(4 * f + j + 2);
            Quaternion q;
            if (enableDistalAngleCorrection && f >= 1 && j >= 1) {
                const std::size_t fi = static_cast<std::size_t>(f);
                q = Quaternion::AngleAxis(sign * (j == 1 ? _intermediateAnglesScratch[fi] : _distalAnglesScratch[fi]),
                                          Vector3::forward());
            } else {
                const Vector3 md = T[next].normalized();
                q = finger_joint_solve::JointRotation(md, finger_joint_solve::Hinge(md),
                                                      W * (P[next] - P[next - 1]).normalized());
            }
            SetQuaternionToBone(table, s.fingers[static_cast<std::size_t>(f)][static_cast<std::size_t>(j)], q, -1.0f);
            // Moves W into the frame of the joint just solved, since the next rotation is local to
            // that bone. It must also run after the angle-only joints, or the chain would lose
            // their turn.
            W = Quaternion::Inverse(q) * W;
        }
    }
}

}  // namespace Orvat
