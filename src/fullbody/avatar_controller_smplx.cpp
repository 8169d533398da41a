/*
 * Poses a humanoid Animator from one set of body joint positions. Start binds the bones and
 * measures, for shoulders, arms and hands, the offset between the bind rotation and a frame built
 * from bone positions; each LateUpdate builds the same frames from the joints and applies those
 * offsets. Within a frame the hips position comes first, then torso and head, arms, legs, the leg
 * guard that may overwrite the legs, and last the floor clamp that shifts the hips.
 * RefreshGroundLegGeometryGuard decides once per pose which legs are believable, and both the leg
 * guard and the clamp follow its flags.
 */
#include "fullbody/avatar_controller_smplx.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "diagnostics/hand_stability_diagnostics.hpp"
#include "filters/motion_clock.hpp"
#include "fullbody/hand_contact_retarget.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "platform/engine/time.hpp"

namespace Orvat {
namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Transform;
using engine::Vector3;

// Both limits apply to squared lengths: 1e-10 stands for a length of 0.00001 and 1e-8 for a length
// of 0.0001.
constexpr float kNearZero = 1e-10f;
constexpr float kDegenerate = 1e-8f;

Vector3 N(Vector3 v) { return v.normalized(); }
bool NearZero(Vector3 v) { return v.sqrMagnitude() < kNearZero; }
// A configured pose count of 0 or less acts as 1, which also keeps the recovery blend from
// dividing by zero.
int Need(int n) { return std::max(1, n); }
bool Finite(Vector3 v) { return v.isFinite(); }

// Frame with +Z along z and +Y along y.
Quaternion Frame(Vector3 z, Vector3 y) { return Quaternion::LookRotation(z, y); }

// Sine of the angle between a and b (0 when either is too short to tell).
float SineCondition(Vector3 a, Vector3 b) {
    // The cross product's length is |a| |b| sin, so dividing by the lengths leaves the sine: 1 for
    // perpendicular vectors, 0.5 at 30 degrees, 0 for parallel ones.
    const float lengths = a.magnitude() * b.magnitude();
    return lengths <= 1e-8f ? 0.0f : Vector3::Cross(a, b).magnitude() / lengths;
}

// Uses the same limits as ForearmBendUp, so the recorded branch tells which rule chose the
// forearm's up: 0 palm normal, 1 blend, 2 cached bend plane. Change both together.
std::uint8_t ElbowBranch(float angle) { return angle < 20.0f ? 0 : (angle < 90.0f ? 1 : 2); }

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Pose bookkeeping

void AvatarControllerSmplx::MarkPoseUpdated(std::int64_t sourceFrame, double sourceTime, int trackId, int slotId) {
    // Call this once per new pose. The leg guard counts each changed serial as another pose
    // towards recovery, even with identical joints, and the arm diagnostics report a changed
    // serial as fresh.
    ++poseSerial_;
    poseTime_ = MotionClock::time();
    DiagnosticSourceFrame = sourceFrame;
    DiagnosticSourceTime = sourceTime;
    DiagnosticTrackId = trackId;
    DiagnosticSlotId = slotId;
    if (HandStabilityDiagnostics::IsActive())
        HandStabilityDiagnostics::RecordControllerPose(this, static_cast<std::int64_t>(poseSerial_), sourceFrame,
                                                       sourceTime, trackId, slotId);
}

void AvatarControllerSmplx::ResetFootMotionHistory() {
    _foot2DPrevValid = false;
    _foot2DLogCounter = 0;
}

void AvatarControllerSmplx::ResetDepthBaseline() {
    _depthBaseReady = false;
    _depthStableElapsed = 0.0f;
    _depthStablePrevValid = false;
    _heldZValid = false;
}

// Drops the reference and the swap flag but not the leg phases: a leg in Holding stays there until
// RefreshGroundLegGeometryGuard or GuardLeg moves it on.
void AvatarControllerSmplx::ResetLegIdentitySwapTracking() { ClearLegIdentityReference(); }

// With anchoring on, the next driven frame becomes the new anchor and the wait for a stable depth
// starts again. Bind offsets, bend caches and the last stored leg rotations survive, so a later
// hold still has a pose to show.
void AvatarControllerSmplx::ResetCalibration() {
    _initialPelvCaptured = false;
    HasPose = false;
    ResetFootMotionHistory();
    ResetDepthBaseline();
    ResetGroundLegGeometryGuard();
}

// Unlike ResetCalibration this keeps HasPose and the captured pelvis, so the anchored height does
// not jump. Depth alone is learnt again, and until it is stable the anchored hips stand at their
// start depth.
void AvatarControllerSmplx::ResyncDepth() {
    ResetFootMotionHistory();
    ResetDepthBaseline();
    ClearLegIdentityReference();
}

bool AvatarControllerSmplx::TryGetCapturedUpperBody(CapturedUpperBody& out) const {
    out = CapturedUpperBody{};
    // HasPose is set by LateUpdate, so joints that have been written but not yet driven still give
    // false and a cleared result.
    if (!HasPose) return false;
    out.pelv = G(X_PELV);
    out.spine = G(X_SPIN);
    out.neck = G(X_NECK);
    out.head = G(X_HEAD);
    out.lsho = G(X_LSHO);
    out.lelb = G(X_LELB);
    out.lwri = G(X_LWRI);
    out.rsho = G(X_RSHO);
    out.relb = G(X_RELB);
    out.rwri = G(X_RWRI);
    return true;
}

engine::Transform* AvatarControllerSmplx::Bone(HumanBodyBones bone) const {
    engine::Animator* a = _animator.get();
    return a != nullptr ? a->GetBoneTransform(bone) : nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Frame helpers

Vector3 AvatarControllerSmplx::TriangleNormal(Vector3 a, Vector3 b, Vector3 c) {
    // The point order sets the sign: (0,0,0), (1,0,0), (0,1,0) gives +Z, and swapping the last two
    // gives -Z. A collapsed triangle also gives +Z rather than zero, so callers still have a
    // usable hint.
    const Vector3 n = Vector3::Cross(a - b, a - c);
    return n.sqrMagnitude() < kDegenerate ? Vector3(0.0f, 0.0f, 1.0f) : N(n);
}

void AvatarControllerSmplx::ApplyLook(Transform* bone, Vector3 fwd, Vector3 up) const {
    // A look rotation needs two directions that are not parallel; without them the bone keeps the
    // rotation it has. Otherwise the joints are read relative to the root rotation captured at
    // Start, so turning the root later does not change the result.
    if (bone == nullptr || NearZero(fwd) || NearZero(up) || NearZero(Vector3::Cross(fwd, up))) return;
    bone->SetRotation(_rootInit * Quaternion::LookRotation(fwd, up));
}

// The z axis of a frame whose +X is xDir, from cross(xDir, upHint); a hint that is near zero or near
// xDir is replaced by world up, or by -x / +x when xDir is itself near vertical. False when none gives one.
bool AvatarControllerSmplx::XLookZ(Vector3 xDir, Vector3 upHint, Vector3& z) {
    z = NearZero(upHint) ? Vector3::zero() : Vector3::Cross(xDir, upHint);
    if (z.sqrMagnitude() < kDegenerate) {
        Vector3 hint = Vector3::up();
        // The sign of the substitute keeps z the same for both vertical cases: x up (0,1,0) with
        // hint (-1,0,0) and x down (0,-1,0) with hint (1,0,0) both give z = (0,0,1). The 0.99 test
        // compares a cosine, so xDir has to be of unit length.
        if (std::fabs(Vector3::Dot(xDir, hint)) >= 0.99f) hint = xDir.y > 0.0f ? Vector3(-1, 0, 0) : Vector3(1, 0, 0);
        z = Vector3::Cross(xDir, hint);
        if (z.sqrMagnitude() < kDegenerate) return false;
    }
    z = N(z);
    return true;
}

// Counterpart of ComputeXLookInverse: inv is Inverse(bind frame) * bind rotation, so joints that
// repeat the bind pose give back the bind rotation. The offset was measured from world rotations,
// which is why _rootInit does not appear here. A missing bone or a direction without a frame
// changes nothing.
void AvatarControllerSmplx::ApplyXLookInv(Transform* bone, Vector3 xDir, Vector3 upHint, Quaternion inv) {
    Vector3 z;
    if (bone == nullptr || NearZero(xDir) || !XLookZ(xDir, upHint, z)) return;
    const Vector3 y = N(Vector3::Cross(z, xDir));
    if (NearZero(y)) return;
    bone->SetRotation(Frame(z, y) * inv);
}

// The same frame as in ApplyXLookInv, but written through ApplyLook: it carries the root rotation
// and no bind offset.
void AvatarControllerSmplx::ApplyXLook(Transform* bone, Vector3 xDir, Vector3 upHint) const {
    Vector3 z;
    if (bone == nullptr || NearZero(xDir) || !XLookZ(xDir, upHint, z)) return;
    ApplyLook(bone, z, N(Vector3::Cross(z, xDir)));
}

// Measures F^-1 * R, where F is the frame of the bind direction and R the bone's current world
// rotation, so it must run before the bone is first driven. Axis sign and hint have to match the
// later ApplyXLookInv call for the same bone. A missing bone or a zero direction gives identity.
Quaternion AvatarControllerSmplx::ComputeXLookInverse(Transform* bone, Vector3 xDirBind, Vector3 upHint) {
    if (bone == nullptr || NearZero(xDirBind)) return Quaternion::identity();
    const Vector3 x = N(xDirBind);
    Vector3 hint = upHint;
    if (NearZero(hint) || std::fabs(Vector3::Dot(hint, x)) >= 0.99f) {
        hint = Vector3::up();
        if (std::fabs(Vector3::Dot(x, hint)) >= 0.99f) hint = x.y > 0.0f ? Vector3(-1, 0, 0) : Vector3(1, 0, 0);
    }
    Vector3 z = Vector3::Cross(x, hint);
    if (z.sqrMagnitude() < kDegenerate) return Quaternion::identity();
    z = N(z);
    const Vector3 y = N(Vector3::Cross(z, x));
    if (NearZero(y)) return Quaternion::identity();
    return Quaternion::Inverse(Frame(z, y)) * bone->rotation();
}

// Picks the direction the shin faces. A nearly straight leg has hardly any knee offset to read a
// direction from, so the hip line decides; a clearly bent leg follows its own knee.
Vector3 AvatarControllerSmplx::ShinFwd(Vector3 hip, Vector3 knee, Vector3 ankle, Vector3 hipX, Vector3 shinUp) {
    const Vector3 base = N(Vector3::Cross(hipX, shinUp));
    const Vector3 thigh = hip - knee, shin = knee - ankle;
    if (thigh.magnitude() * shin.magnitude() < 1e-15f) return base;
    const float bend = Vector3::Angle(thigh, shin);
    if (bend < 20.0f) return base;
    Vector3 kneeFwd = Vector3::ProjectOnPlane(knee - hip, shinUp);
    if (kneeFwd.sqrMagnitude() < kDegenerate) return base;
    kneeFwd = N(kneeFwd);
    // bend is 0 for a straight leg. Between 20 and 40 degrees the two directions are blended so
    // the shin does not snap: 30 degrees gives (30 - 20) / 20 = 0.5.
    return bend < 40.0f ? Vector3::Slerp(base, kneeFwd, (bend - 20.0f) / 20.0f) : kneeFwd;
}

// Keeps the normal of the spine, shoulder and elbow plane as the upper arm's up hint. When the
// three points are nearly in line the plane is undefined, and the earlier normal stays so that the
// arm does not spin about its own axis.
void AvatarControllerSmplx::UpdateBendRef(Vector3& cached, Vector3 sho, Vector3 elb, Vector3 spineRef) {
    const Vector3 a = sho - elb, b = spineRef - sho;
    if (a.magnitude() * b.magnitude() < 1e-15f) return;
    if (Vector3::Angle(a, b) <= 5.0f) return;  // the arm along the spine-to-shoulder line: keep the plane
    // The angle test above catches the arm stretched away from the spine. An arm folded back along
    // the line has an angle near 180 and is caught by the length of this cross product.
    const Vector3 n = Vector3::Cross(sho - elb, sho - spineRef);
    if (n.sqrMagnitude() > kDegenerate) cached = N(n);
}

Vector3 AvatarControllerSmplx::ForearmBendUp(Vector3& cachedBend, Vector3 sho, Vector3 elb, Vector3 wri,
                                             Vector3 palmNormal) {
    // The angle is 0 for a straight arm. From 5 degrees the bend plane is refreshed, although it
    // has no influence before 20, so the blend starts from a recent plane.
    const Vector3 a = sho - elb, b = elb - wri;
    if (a.magnitude() * b.magnitude() < 1e-15f) return palmNormal;
    const float angle = Vector3::Angle(a, b);
    if (angle > 5.0f) {
        const Vector3 n = Vector3::Cross(elb - wri, elb - sho);
        if (n.sqrMagnitude() > kDegenerate) cachedBend = N(n);
    }
    if (angle < 20.0f) return palmNormal;
    // Weight of the bend plane: 55 degrees gives (55 - 20) / 70 = 0.5, and at 90 the palm normal
    // has no influence left.
    if (angle < 90.0f) return Vector3::Slerp(palmNormal, cachedBend, (angle - 20.0f) / 70.0f);
    return cachedBend;
}

// ---------------------------------------------------------------------------------------------------
// Start

void AvatarControllerSmplx::Start() {
    engine::Animator* animator = GetComponent<engine::Animator>();
    // _bound stays false, so LateUpdate and ApplyUpperLowerArms return at once.
    if (animator == nullptr || !animator->isHuman()) return;  // inert
    _animator = animator;
    _rootInit = transform()->rotation();
    auto bind = [&](BoneSlot slot, HumanBodyBones bone) { _bones[slot] = animator->GetBoneTransform(bone); };
    bind(kHips, HumanBodyBones::Hips);
    // The rest position, read before anything is driven; the anchored mode of DriveHips adds the
    // performer's movement to it.
    if (Transform* hips = B(kHips)) _initialHipsPos = hips->position();
    bind(kSpine, HumanBodyBones::Spine);
    bind(kChest, HumanBodyBones::Chest);
    bind(kUpperChest, HumanBodyBones::UpperChest);
    bind(kNeck, HumanBodyBones::Neck);
    bind(kHead, HumanBodyBones::Head);
    bind(kLShoulder, HumanBodyBones::LeftShoulder);
    bind(kRShoulder, HumanBodyBones::RightShoulder);
    bind(kLUpperArm, HumanBodyBones::LeftUpperArm);
    bind(kRUpperArm, HumanBodyBones::RightUpperArm);
    bind(kLLowerArm, HumanBodyBones::LeftLowerArm);
    bind(kRLowerArm, HumanBodyBones::RightLowerArm);
    bind(kLHand, HumanBodyBones::LeftHand);
    bind(kRHand, HumanBodyBones::RightHand);
    // Kept for ApplyShouldersArmsHands, which puts the shoulders back to these rotations while
    // driveShoulders is off.
    if (Transform* s = B(kLShoulder)) _leftShoulderBindLocal = s->localRotation();
    if (Transform* s = B(kRShoulder)) _rightShoulderBindLocal = s->localRotation();
    bind(kLUpperLeg, HumanBodyBones::LeftUpperLeg);
    bind(kRUpperLeg, HumanBodyBones::RightUpperLeg);
    bind(kLLowerLeg, HumanBodyBones::LeftLowerLeg);
    bind(kRLowerLeg, HumanBodyBones::RightLowerLeg);
    bind(kLFoot, HumanBodyBones::LeftFoot);
    bind(kRFoot, HumanBodyBones::RightFoot);
    _bound = true;

    _handContact = HandContactRetarget::Ensure(*this);

    // Both captures below need the untouched rest pose, so they belong here and not in the first
    // driven frame.
    SeedLegPoseGuards();
    if (B(kLUpperArm) != nullptr && B(kRUpperArm) != nullptr) CaptureArmRest();
}

// Measures the bind offsets of shoulders, arms and hands from bone positions that play the parts
// the joints play later. Directions, signs and up hints mirror ApplyShouldersArmsHands and
// ApplyUpperLowerArms; a change on one side needs the same change on the other.
void AvatarControllerSmplx::CaptureArmRest() {
    auto pos = [](Transform* t, Vector3 fallback) { return t != nullptr ? t->position() : fallback; };
    engine::Animator* a = _animator.get();
    const Vector3 spine = pos(B(kSpine), Vector3::zero());
    struct Side {
        Vector3 upper, lower, hand, shoulder, thumb, middle;
    };
    auto side = [&](bool left) {
        Side s;
        s.upper = pos(B(left ? kLUpperArm : kRUpperArm), Vector3::zero());
        // A missing bone takes the position of its neighbour up the arm. The direction between the
        // two is then zero, and ComputeXLookInverse answers with identity.
        s.lower = pos(B(left ? kLLowerArm : kRLowerArm), s.upper);
        s.hand = pos(B(left ? kLHand : kRHand), s.lower);
        s.shoulder = pos(B(left ? kLShoulder : kRShoulder), s.upper);
        Transform* thumb = a->GetBoneTransform(left ? HumanBodyBones::LeftThumbIntermediate : HumanBodyBones::RightThumbIntermediate);
        if (thumb == nullptr)
            thumb = a->GetBoneTransform(left ? HumanBodyBones::LeftThumbProximal : HumanBodyBones::RightThumbProximal);
        s.thumb = pos(thumb, s.hand + 0.02f * Vector3(0.0f, 0.0f, 1.0f));
        Transform* middle = a->GetBoneTransform(left ? HumanBodyBones::LeftMiddleProximal : HumanBodyBones::RightMiddleProximal);
        s.middle = pos(middle, s.hand + 0.05f * N(s.hand - s.lower));
        return s;
    };
    const Side l = side(true), r = side(false);
    const Vector3 torso = TriangleNormal(spine, r.upper, l.upper);
    const Vector3 palmR = TriangleNormal(r.hand, r.middle, r.thumb);
    const Vector3 palmL = TriangleNormal(l.hand, l.middle, l.thumb);
    // The right side points its x axis away from the body and the left side towards it, so in a
    // T-pose both run the same way across the body. Flipping one sign here without its runtime
    // call would turn that bone around.
    _rightShoulderInv = ComputeXLookInverse(B(kRShoulder), r.upper - r.shoulder, torso);
    _leftShoulderInv = ComputeXLookInverse(B(kLShoulder), l.shoulder - l.upper, torso);
    // The bend normals must be set before the upper arm offsets, which use them as hints. This
    // also gives the caches a value before the first pose.
    UpdateBendRef(_rShldrBendF, r.upper, r.lower, spine);
    UpdateBendRef(_lShldrBendF, l.upper, l.lower, spine);
    _rightUpperArmInv = ComputeXLookInverse(B(kRUpperArm), r.lower - r.upper, _rShldrBendF);
    _leftUpperArmInv = ComputeXLookInverse(B(kLUpperArm), l.upper - l.lower, _lShldrBendF);
    _rightLowerArmInv = ComputeXLookInverse(B(kRLowerArm), r.hand - r.lower, palmR);
    _leftLowerArmInv = ComputeXLookInverse(B(kLLowerArm), l.lower - l.hand, palmL);
    _rightHandInv = ComputeXLookInverse(B(kRHand), r.middle - r.hand, palmR);
    _leftHandInv = ComputeXLookInverse(B(kLHand), l.hand - l.middle, palmL);
}

// ---------------------------------------------------------------------------------------------------
// Per frame

void AvatarControllerSmplx::LateUpdate() {
    if (!_bound) return;
    const Vector3 p = G(X_PELV);
    if (NearZero(p)) return;  // no pose yet, or the joints were cleared
    // Must come before the guard refresh, which goes idle without a pose. The refresh in turn must
    // come before the legs are guarded, because GuardLeg acts on its flags and phases.
    HasPose = true;
    RefreshGroundLegGeometryGuard();

    const Vector3 hipX = N(G(X_RHIP) - G(X_LHIP));
    const Vector3 shoX = N(G(X_RSHO) - G(X_LSHO));
    const Vector3 midHip = (G(X_LHIP) + G(X_RHIP)) * 0.5f;
    const Vector3 midSho = (G(X_LSHO) + G(X_RSHO)) * 0.5f;

    if (drivePosition) DriveHips();

    auto look = [&](BoneSlot slot, Vector3 up, Vector3 side) {
        // Forward is side x up: a side of +X with an up of +Y gives +Z.
        ApplyLook(B(slot), N(Vector3::Cross(side, up)), up);
    };
    // Removes the part of v that runs along the shoulder line, so the chest's up is perpendicular
    // to it: (0.1, 0.5, 0) with a shoulder line of +X becomes (0, 1, 0).
    auto chestUp = [&](Vector3 v) { return N(usePerpendicularUp ? v - shoX * Vector3::Dot(v, shoX) : v); };
    // World rotations are set from the hips outward. Turning a parent after its child would carry
    // the child along and spoil its rotation.
    look(kHips, N(p - midHip), hipX);
    look(kSpine, N(G(X_SPIN) - midHip), hipX);
    look(kChest, chestUp(midSho - G(X_SPIN)), shoX);
    look(kUpperChest, chestUp(midSho - G(X_THOR)), shoX);
    look(kNeck, N(G(X_NECK) - G(X_THOR)), shoX);
    if (driveHead && B(kHead) != nullptr) {
        const Vector3 up = N(G(X_HEAD) - G(X_NECK));
        // From the midpoint of the ears to the midpoint of the eyes, so the face itself decides
        // where the head looks; the neck-to-head line settles the roll.
        const Vector3 fwd = N((G(X_LEYE) + G(X_REYE)) * 0.5f - (G(X_LEAR) + G(X_REAR)) * 0.5f);
        ApplyLook(B(kHead), fwd, up);
    }

    ApplyShouldersArmsHands();

    ApplyLeg(true, hipX);
    ApplyLeg(false, hipX);

    // The guard reads the leg rotations just written and may replace them. The clamp comes after
    // it because it measures the foot heights that result; in the other order the feet could leave
    // the floor again.
    ApplyCollapsedLegPoseGuard();
    GroundClampToFloor();
}

// The hip line is the side axis of both thighs, and the shin's facing comes from ShinFwd.
void AvatarControllerSmplx::ApplyLeg(bool left, Vector3 hipX) {
    const Vector3 hip = G(left ? X_LHIP : X_RHIP), knee = G(left ? X_LKNE : X_RKNE);
    const Vector3 ankle = G(left ? X_LANK : X_RANK), toe = G(left ? X_LTOE : X_RTOE);
    const Vector3 heel = G(left ? X_LHEE : X_RHEE);
    const Vector3 thighUp = N(hip - knee);
    ApplyLook(B(left ? kLUpperLeg : kRUpperLeg), N(Vector3::Cross(hipX, thighUp)), thighUp);
    const Vector3 shinUp = N(knee - ankle);
    ApplyLook(B(left ? kLLowerLeg : kRLowerLeg), ShinFwd(hip, knee, ankle, hipX, shinUp), shinUp);
    // The foot points from heel to toe and borrows the shin's up, as two foot points alone leave
    // the roll open.
    ApplyLook(B(left ? kLFoot : kRFoot), N(toe - heel), shinUp);
}

void AvatarControllerSmplx::ApplyShouldersArmsHands() {
    if (driveShoulders) {
        // The same point order as the torso normal in CaptureArmRest: lower torso, right shoulder,
        // left shoulder. Another order would flip the hint against the measured offset.
        const Vector3 torso = TriangleNormal(G(X_BELL), G(X_RSHO), G(X_LSHO));
        ApplyXLookInv(B(kRShoulder), N(G(X_RSHO) - G(X_RCLA)), torso, _rightShoulderInv);
        ApplyXLookInv(B(kLShoulder), N(G(X_LCLA) - G(X_LSHO)), torso, _leftShoulderInv);
    } else {
        // Written on each pass, so a shoulder that was driven earlier does not keep its last
        // rotation after the switch goes off. It has to precede the arms, which hang on the
        // shoulders.
        if (Transform* s = B(kRShoulder)) s->SetLocalRotation(_rightShoulderBindLocal);
        if (Transform* s = B(kLShoulder)) s->SetLocalRotation(_leftShoulderBindLocal);
    }
    ApplyUpperLowerArms();
    // The hands follow the arms because a later forearm rotation would turn them too. With
    // driveHands off this method does not write them, and they move with the forearms.
    if (driveHands) {
        const Vector3 palmR = TriangleNormal(G(X_RWRI), G(X_RMID), G(X_RTHU));
        const Vector3 palmL = TriangleNormal(G(X_LWRI), G(X_LMID), G(X_LTHU));
        ApplyXLookInv(B(kRHand), N(G(X_RMID) - G(X_RWRI)), palmR, _rightHandInv);
        ApplyXLookInv(B(kLHand), N(G(X_LWRI) - G(X_LMID)), palmL, _leftHandInv);
    }
}

// Solves both upper and lower arms. It makes its own checks and so does not depend on LateUpdate
// having run first; repeating it on unchanged joints gives the same rotations. The parts guarded
// by diagnostics record the solve and do not change the pose.
void AvatarControllerSmplx::ApplyUpperLowerArms() {
    if (!_bound || NearZero(G(X_PELV))) return;
    const Vector3 palmR = TriangleNormal(G(X_RWRI), G(X_RMID), G(X_RTHU));
    const Vector3 palmL = TriangleNormal(G(X_LWRI), G(X_LMID), G(X_LTHU));

    const bool diagnostics = HandStabilityDiagnostics::IsActive();
    // Copied before the calls below overwrite the caches, so the record can show whether this
    // solve changed them.
    const Vector3 rShoulderBefore = _rShldrBendF, lShoulderBefore = _lShldrBendF;
    const Vector3 rForearmBefore = _rForearmBendF, lForearmBefore = _lForearmBendF;
    Quaternion before[2][4];
    if (diagnostics) {
        const BoneSlot slots[2][4] = {{kLShoulder, kLUpperArm, kLLowerArm, kLHand}, {kRShoulder, kRUpperArm, kRLowerArm, kRHand}};
        for (int s = 0; s < 2; ++s)
            for (int b = 0; b < 4; ++b) before[s][b] = B(slots[s][b]) != nullptr ? B(slots[s][b])->rotation() : Quaternion::identity();
    }

    // Order matters: the bend references first, as they are the up hints, then the upper arms,
    // then the forearms that hang on them.
    UpdateBendRef(_rShldrBendF, G(X_RSHO), G(X_RELB), G(X_BELL));
    UpdateBendRef(_lShldrBendF, G(X_LSHO), G(X_LELB), G(X_BELL));
    ApplyXLookInv(B(kRUpperArm), N(G(X_RELB) - G(X_RSHO)), _rShldrBendF, _rightUpperArmInv);
    ApplyXLookInv(B(kLUpperArm), N(G(X_LSHO) - G(X_LELB)), _lShldrBendF, _leftUpperArmInv);
    const Vector3 upR = ForearmBendUp(_rForearmBendF, G(X_RSHO), G(X_RELB), G(X_RWRI), palmR);
    const Vector3 upL = ForearmBendUp(_lForearmBendF, G(X_LSHO), G(X_LELB), G(X_LWRI), palmL);
    ApplyXLookInv(B(kRLowerArm), N(G(X_RWRI) - G(X_RELB)), upR, _rightLowerArmInv);
    ApplyXLookInv(B(kLLowerArm), N(G(X_LELB) - G(X_LWRI)), upL, _leftLowerArmInv);

    if (!diagnostics) return;
    const int frame = engine::Time::frameCount();
    // Freshness is decided once per frame and shared by all passes of that frame. Decided per
    // pass, a second solve would find the serial already known and report the same new pose as
    // old.
    if (_armDiagnosticFrame != frame) {
        _armDiagnosticFrame = frame;
        _armDiagnosticPass = 0;
        const auto serial = static_cast<std::int64_t>(poseSerial_);
        _armDiagnosticFreshThisFrame = serial != _armDiagnosticLastPoseSerial;
        _armDiagnosticLastPoseSerial = serial;
    }
    const int pass = _armDiagnosticPass++;
    const std::int64_t solve = ++_armDiagnosticSolveSerial;
    for (int s = 0; s < 2; ++s) {
        const bool left = s == 0;
        const Vector3 sho = G(left ? X_LSHO : X_RSHO), elb = G(left ? X_LELB : X_RELB), wri = G(left ? X_LWRI : X_RWRI);
        const Vector3 mid = G(left ? X_LMID : X_RMID), thu = G(left ? X_LTHU : X_RTHU), mid1 = G(left ? X_LMID1 : X_RMID1);
        ArmSolveMetadata m;
        m.unityFrame = frame;
        m.unityTime = engine::Time::unscaledTime();
        m.left = left ? 1 : 0;
        m.controllerId = instanceId();
        m.poseSerial = static_cast<std::int64_t>(poseSerial_);
        m.solveSerial = solve;
        m.fresh = _armDiagnosticFreshThisFrame ? 1 : 0;
        m.solveExecuted = 1;
        m.elbowAngle = Vector3::Angle(sho - elb, elb - wri);
        // The pass number is stored in 8 bits, so it stops at 255 instead of wrapping to 0.
        m.passIndex = static_cast<std::uint8_t>(std::min(pass, 255));
        m.elbowBranch = ElbowBranch(m.elbowAngle);
        m.driveShoulders = driveShoulders;
        m.driveHands = driveHands;
        m.driveHead = driveHead;
        m.drivePosition = drivePosition;
        m.wristToMiddle = mid - wri;
        m.wristToThumb = thu - wri;
        m.wristToMiddle1 = mid1 - wri;
        m.wristToMiddleLength = m.wristToMiddle.magnitude();
        m.wristToThumbLength = m.wristToThumb.magnitude();
        m.wristToMiddle1Length = m.wristToMiddle1.magnitude();
        m.palmRaw = Vector3::Cross(wri - mid, wri - thu);
        m.palmRawMagnitude = m.palmRaw.magnitude();
        m.palmCondition = SineCondition(m.wristToMiddle, m.wristToThumb);
        m.middle1PalmCondition = SineCondition(m.wristToMiddle1, m.wristToThumb);
        // The same cross product and limit as in TriangleNormal, so 1 means that the palm normal
        // used above was the +Z fallback.
        m.palmDegenerate = m.palmRaw.sqrMagnitude() < kDegenerate ? 1 : 0;
        m.palmFallback = m.palmDegenerate;
        m.shoulderCacheBefore = left ? lShoulderBefore : rShoulderBefore;
        m.shoulderCacheAfter = left ? _lShldrBendF : _rShldrBendF;
        m.forearmCacheBefore = left ? lForearmBefore : rForearmBefore;
        m.forearmCacheAfter = left ? _lForearmBendF : _rForearmBendF;
        m.shoulderCacheUpdated = m.shoulderCacheBefore != m.shoulderCacheAfter;
        m.forearmCacheUpdated = m.forearmCacheBefore != m.forearmCacheAfter;
        m.chosenForearmUp = left ? upL : upR;
        // Signs as handed to ApplyXLookInv: the left arm is recorded from elbow to shoulder, the
        // right from shoulder to elbow.
        m.upperArmDirection = left ? sho - elb : elb - sho;
        m.lowerArmDirection = left ? elb - wri : wri - elb;
        const BoneSlot slots[4] = {left ? kLShoulder : kRShoulder, left ? kLUpperArm : kRUpperArm,
                                   left ? kLLowerArm : kRLowerArm, left ? kLHand : kRHand};
        Quaternion local[4], world[4];
        for (int b = 0; b < 4; ++b) {
            Transform* t = B(slots[b]);
            local[b] = t != nullptr ? t->localRotation() : Quaternion::identity();
            world[b] = t != nullptr ? t->rotation() : Quaternion::identity();
        }
        m.shoulderLocal = local[0];
        m.shoulderWorld = world[0];
        m.upperArmLocal = local[1];
        m.upperArmWorld = world[1];
        m.lowerArmLocal = local[2];
        m.lowerArmWorld = world[2];
        m.handLocal = local[3];
        m.handWorld = world[3];
        // Index 2 is the forearm and 3 the hand. This method does not write the hand, but its
        // world rotation still changes with the forearm, which is what the before and after values
        // show.
        HandStabilityDiagnostics::CaptureArmSolve(m, world[2], before[s][3], world[3], left ? palmL : palmR,
                                                  m.forearmCacheAfter);
    }
}

// ---------------------------------------------------------------------------------------------------
// Hips position

void AvatarControllerSmplx::DriveHips() {
    Transform* hips = B(kHips);
    if (hips == nullptr) return;
    // A separate pelvis position arrives with x and z of opposite sign to the joints: (1, 2, 3) is
    // read as (-1, 2, -3).
    const Vector3 q = hasPelvisForPosition ? Vector3(-pelvisForPosition.x, pelvisForPosition.y, -pelvisForPosition.z)
                                           : G(X_PELV);
    const float g = positionGain;
    const Vector3 o = hipsOffset, H = _initialHipsPos;
    float x, y, z;
    if (anchorToFirstFrame) {
        // The first driven pelvis becomes the zero point for height and, at first, for depth. With
        // gain 1 and no offset, a rest height of 1.0, a first pelvis at 0.9 and a present one at
        // 0.8 give 1.0 + (0.8 - 0.9) = 0.9.
        if (!_initialPelvCaptured) {
            _initialPelv = q;
            _initialPelvCaptured = true;
        }
        x = H.x + q.x * g + o.x;  // lateral: absolute, so the puppet stands where the performer stands
        y = H.y + (q.y - _initialPelv.y) * g + o.y;
        // This choice skips both the stability wait and the foot gate, and it does not add the
        // rest depth.
        if (useFilteredAbsoluteDepth) {
            z = o.z + q.z * g;
        } else if (_depthBaseReady) {
            z = GateDepthByFoot2D(H.z + (q.z - _initialPelv.z) * g + o.z);
        } else {
            // Depth is the body model's noisiest output: keep the start depth until it has been stable.
            if (_depthStablePrevValid) {
                // Change relative to the last depth: from 3.0 to 3.03 is 0.01. The floor of 0.0001
                // avoids a division by zero at depth 0.
                const float change = std::fabs(q.z - _depthStablePrevZ) / std::max(std::fabs(_depthStablePrevZ), 1e-4f);
                // A single larger change sets the waiting time back to 0, so the window has to be
                // filled without interruption.
                _depthStableElapsed = change <= depthStableMaxFrac ? _depthStableElapsed + MotionClock::deltaTime() : 0.0f;
            }
            _depthStablePrevZ = q.z;
            _depthStablePrevValid = true;
            if (_depthStableElapsed >= depthStableWindow) {
                // Taking the current depth as base makes the movement term start at 0, so the hips
                // leave the start depth without a jump. The gate is restarted for the same reason.
                _initialPelv.z = q.z;
                _depthBaseReady = true;
                _heldZValid = false;
            }
            z = H.z + o.z;
        }
    } else {
        x = q.x * g + o.x;
        y = q.y * g + o.y;
        z = useFilteredAbsoluteDepth ? o.z + q.z * g : GateDepthByFoot2D(q.z * g + o.z);
    }
    hips->SetPosition(Vector3(x, y, z));
    // The height before GroundClampToFloor corrects it, so it can differ from where the hips end
    // up in this frame.
    LastDrivenHipsY = y;
    LastDriveFrame = engine::Time::frameCount();
}

float AvatarControllerSmplx::GateDepthByFoot2D(float z) {
    // Lets depth through in proportion to how much the feet move in the image, so that a person
    // standing still does not drift back and forth.
    if (!gateDepthByFoot2D) return z;
    // The scene search runs at most once on this path, found or not, because it would otherwise be
    // repeated on each gated frame. A source assigned later is still used.
    if (multiSource.get() == nullptr && !_multiSourceSearched) {
        _multiSourceSearched = true;
        multiSource = engine::Object::FindObjectOfType<LandmarkWebcamTestMulti>(/*includeInactive=*/true);
    }
    LandmarkWebcamTestMulti* feed = multiSource.get();
    if (feed == nullptr) return z;
    const float m = Foot2DMotion(*feed);
    // Share of the depth change to let through: 0 at the low threshold, 0.5 halfway, 1 at the high
    // one. Equal thresholds would divide by zero; they give 0 and hold the depth.
    const float t = foot2DHighThresh == foot2DLowThresh
                        ? 0.0f
                        : engine::Mathf::Clamp01((m - foot2DLowThresh) / (foot2DHighThresh - foot2DLowThresh));
    if (logFoot2D) ++_foot2DLogCounter;
    // The first value after a reset passes unchanged and becomes the start of the integration.
    if (!_heldZValid) {
        _heldZ = _drivenZPrev = z;
        _heldZValid = true;
        return z;
    }
    // Integrate only the depth changes that happen while the feet move on screen.
    const float gated = _heldZ + t * (z - _drivenZPrev);
    // The ungated input is stored, so depth that changed while the feet stood still is dropped and
    // not caught up later. Held 2.0 with input 2.0 to 2.3 at t = 0 stays 2.0; a next input of 2.4
    // at t = 1 gives 2.1.
    _drivenZPrev = z;
    _heldZ = gated;
    return gated;
}

float AvatarControllerSmplx::Foot2DMotion(LandmarkWebcamTestMulti& feed) {
    if (_foot2DPrev.size() != footKeypoints2D.size()) {
        _foot2DPrev.assign(footKeypoints2D.size(), Vector3::zero());  // only when the list changes length
        _foot2DPrevValid = false;
    }
    // The sum is of squared image distances, so the two thresholds are in squared units as well:
    // two points that each move 0.01 give 0.0002. The first call after a reset stores the points
    // and returns 0.
    float motion = 0.0f;
    bool any = false;
    for (std::size_t i = 0; i < footKeypoints2D.size(); ++i) {
        engine::Vector2 uv;
        if (!feed.TryGetPrimaryJointFrameUV(footKeypoints2D[i], uv)) continue;
        const Vector3 point(uv.x, uv.y, 0.0f);
        if (_foot2DPrevValid) motion += Vector3::SqrDistance(point, _foot2DPrev[i]);
        _foot2DPrev[i] = point;
        any = true;
    }
    _foot2DPrevValid = any;
    return motion;
}

// Lists the foot keypoints as text, such as " id5=(0.512,0.874)", and keeps them as the probe's
// reference. It uses the source as it stands, without searching; with no source or an untracked
// joint the coordinates are NaN.
std::string AvatarControllerSmplx::ProbeFoot2D() {
    std::string out;
    LandmarkWebcamTestMulti* feed = multiSource.get();
    _probeRef.resize(footKeypoints2D.size());
    for (std::size_t i = 0; i < footKeypoints2D.size(); ++i) {
        engine::Vector2 uv;
        if (feed == nullptr || !feed->TryGetPrimaryJointFrameUV(footKeypoints2D[i], uv))
            uv = engine::Vector2(std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN());
        char u[24] = "NaN", v[24] = "NaN", buf[80];
        if (std::isfinite(uv.x)) std::snprintf(u, sizeof u, "%.3f", uv.x);
        if (std::isfinite(uv.y)) std::snprintf(v, sizeof v, "%.3f", uv.y);
        std::snprintf(buf, sizeof buf, " id%d=(%s,%s)", footKeypoints2D[i], u, v);
        out += buf;
        _probeRef[i] = Vector3(uv.x, uv.y, 0.0f);
    }
    _probeHasRef = true;
    return out;
}

// ---------------------------------------------------------------------------------------------------
// Leg guards

std::string AvatarControllerSmplx::LegLockShins(float leftLength, float rightLength, float ratio) {
    // The text gives left shin, right shin and length ratio. Lengths come in metres and are shown
    // in millimetres: 0.4 and 0.2 with ratio 0.5 read 400mm, 200mm and 0.500.
    char buf[96];
    std::snprintf(buf, sizeof buf, "左小腿=%.0fmm 右小腿=%.0fmm 长度比=%.3f", leftLength * 1000.0f, rightLength * 1000.0f,
                  ratio);
    return buf;
}

bool AvatarControllerSmplx::GroundLegUsable(bool flag, const LegPoseGuardState& s) const {
    // A leg can be refused in two independent ways: by its shin-length flag, which counts only
    // with that guard on and a pose present, or by its phase. A leg that is still blending back
    // does not carry the ground contact either.
    if (guardGroundByLegLength && HasPose && !flag) return false;
    return !(stabilizeCollapsedLegPose && s.phase != LegPoseGuardPhase::Tracking);
}

// The stored rotations are not touched, so the leg freezes in what GuardLeg last kept. If a blend
// was under way, that is the partly blended pose.
void AvatarControllerSmplx::HoldSide(LegPoseGuardState& s) {
    s.phase = LegPoseGuardPhase::Holding;
    s.recoveryPose = 0;
}

void AvatarControllerSmplx::ReleaseSide(LegPoseGuardState& s) {
    // Legs in other phases are left alone, so callers may release both sides without checking.
    if (s.phase != LegPoseGuardPhase::Holding) return;
    s.recoveryPose = 0;
    // The held pose becomes the fixed start of the blend. With no stored pose there is nothing to
    // blend from, and the leg goes straight back to the solved rotations.
    if (s.outputValid) {
        s.phase = LegPoseGuardPhase::Recovering;
        s.recoveryStartUpper = s.outputUpper;
        s.recoveryStartLower = s.outputLower;
        s.recoveryStartFoot = s.outputFoot;
    } else {
        s.phase = LegPoseGuardPhase::Tracking;
    }
}

// Ends a hold or blend at once, without easing; the stored rotations stay as material for the next
// hold. The extreme update id makes the next GuardLeg call count as fresh.
void AvatarControllerSmplx::ResetLegPoseGuardKeepOutput(LegPoseGuardState& s) {
    s.phase = LegPoseGuardPhase::Tracking;
    s.recoveryPose = 0;
    s.lastAppliedUpdateId = std::numeric_limits<std::int64_t>::min();
}

void AvatarControllerSmplx::ClearLegIdentityReference() {
    _legIdentityReferenceValid = false;
    _legIdentitySwapActive = false;
    _legIdentityGoodPoseCount = 0;
}

// Runs on each refresh while neither guard is on or no pose exists, so both legs count for the
// ground and follow the solver.
void AvatarControllerSmplx::GuardsIdle() {
    _groundLegRecoveryCount = 0;
    SetBothUsable(true);
    ResetLegPoseGuardKeepOutput(_leftLegPoseGuard);
    ResetLegPoseGuardKeepOutput(_rightLegPoseGuard);
    ClearLegIdentityReference();
}

// The cleared snapshot forces the next refresh to process its joints even if the pose serial has
// not changed. A start time of -1 means that the hold timer is not running.
void AvatarControllerSmplx::ResetGroundLegGeometryGuard() {
    _groundLegGuardPoseSerial = std::numeric_limits<std::int64_t>::min();
    _groundLegGuardSnapshotValid = false;
    _groundLegGuardUpdateId = 0;
    _groundLegGuardGeometryValid = false;
    SetBothUsable(true);
    _groundLegRecoveryCount = 0;
    ClearLegIdentityReference();
    _legIdentityHoldStart = -1.0f;
    _collapsedLegHoldStart = -1.0f;
    _collapsedLegTimeoutLatched = false;
    ResetLegPoseGuardKeepOutput(_leftLegPoseGuard);
    ResetLegPoseGuardKeepOutput(_rightLegPoseGuard);
}

// Stores the rest rotations as first output, so a hold that starts with the first pose has
// something to show. A leg lacking any of its three bones is not seeded.
void AvatarControllerSmplx::SeedLegPoseGuards() {
    auto seed = [&](LegPoseGuardState& s, BoneSlot upper, BoneSlot lower, BoneSlot foot) {
        s = LegPoseGuardState{};
        if (B(upper) == nullptr || B(lower) == nullptr || B(foot) == nullptr) return;
        s.outputUpper = B(upper)->localRotation();
        s.outputLower = B(lower)->localRotation();
        s.outputFoot = B(foot)->localRotation();
        s.outputValid = true;
    };
    seed(_leftLegPoseGuard, kLUpperLeg, kLLowerLeg, kLFoot);
    seed(_rightLegPoseGuard, kRUpperLeg, kRLowerLeg, kRFoot);
}

// Judges each new pose once. The tests run in order of priority: left and right exchanged, hold
// timeout, one shin too short, relapse during a blend, and last the count towards recovery. An
// earlier test that takes hold returns, so the later ones do not see that pose.
void AvatarControllerSmplx::RefreshGroundLegGeometryGuard() {
    if ((!guardGroundByLegLength && !stabilizeCollapsedLegPose) || !HasPose) {
        GuardsIdle();
        return;
    }
    const Vector3 lk = G(X_LKNE), la = G(X_LANK), rk = G(X_RKNE), ra = G(X_RANK);
    const auto serial = static_cast<std::int64_t>(poseSerial_);
    using engine::detail::SameBits;
    // The clamp calls this again in the same frame, and a second run would count one pose twice.
    // The joints are compared as well as the serial, so joints edited without MarkPoseUpdated are
    // still judged anew.
    if (serial == _groundLegGuardPoseSerial && _groundLegGuardSnapshotValid && SameBits(lk, _groundLegGuardLeftKnee) &&
        SameBits(la, _groundLegGuardLeftAnkle) && SameBits(rk, _groundLegGuardRightKnee) &&
        SameBits(ra, _groundLegGuardRightAnkle))
        return;  // this pose was processed
    _groundLegGuardPoseSerial = serial;
    _groundLegGuardSnapshotValid = true;
    _groundLegGuardLeftKnee = lk;
    _groundLegGuardLeftAnkle = la;
    _groundLegGuardRightKnee = rk;
    _groundLegGuardRightAnkle = ra;
    // GuardLeg compares this id with the last one it applied, which advances the blend per pose
    // and not per rendered frame.
    ++_groundLegGuardUpdateId;
    _groundLegGuardGeometryValid = false;

    const float now = engine::Time::unscaledTime();
    auto releaseBoth = [&] {
        ReleaseSide(_leftLegPoseGuard);
        ReleaseSide(_rightLegPoseGuard);
    };
    auto holdBoth = [&] {
        HoldSide(_leftLegPoseGuard);
        HoldSide(_rightLegPoseGuard);
    };

    const bool identityGuard = stabilizeCollapsedLegPose && guardLegIdentitySwap;
    if (!identityGuard) {
        // Switching the swap guard off during a hold has to free the legs here, because the code
        // that would end the hold no longer runs.
        if (_legIdentitySwapActive) {
            _groundLegRecoveryCount = 0;
            SetBothUsable(true);
            releaseBoth();
        }
        ClearLegIdentityReference();
        _legIdentityHoldStart = -1.0f;
    }

    const float L = (lk - la).magnitude(), R = (rk - ra).magnitude();
    // Written as a negated comparison so that NaN lands here too. Lengths that cannot be measured
    // prolong a running swap hold but do not start one; otherwise flags and phases stay as they
    // were.
    if (!(L > 1e-6f) || !(R > 1e-6f) || !std::isfinite(L) || !std::isfinite(R)) {
        if (_legIdentitySwapActive) {
            SetBothUsable(false);
            _legIdentityGoodPoseCount = 0;
            holdBoth();
        }
        return;
    }
    _groundLegGuardGeometryValid = true;
    // Shorter over longer, so the order of the sides does not matter: 0.3 and 0.4 give 0.75.
    const float ratio = std::min(L, R) / std::max(L, R);
    const float reject = engine::Mathf::Clamp01(groundLegRejectRatio);
    const float recover = engine::Mathf::Clamp01(groundLegRecoverRatio);
    // Recovery never asks for less than rejection. The gap between the two limits prevents
    // flicker: with 0.6 and 0.8, a ratio of 0.7 neither rejects a leg nor counts as recovered.
    const float recoverAt = std::max(reject, recover);

    if (identityGuard) {
        LegIdentityPose current;
        const bool built = TryBuildLegIdentityPose(current);
        // Once the joints belong to another person or slot, the old reference says nothing about
        // them. A running hold ends without a blend, since the held legs were the previous
        // person's.
        if (built && LegIdentitySourceChanged(current)) {
            const bool wasActive = _legIdentitySwapActive;
            ClearLegIdentityReference();
            _legIdentityHoldStart = -1.0f;
            if (wasActive) {
                SetBothUsable(true);
                _groundLegRecoveryCount = 0;
                ResetLegPoseGuardKeepOutput(_leftLegPoseGuard);
                ResetLegPoseGuardKeepOutput(_rightLegPoseGuard);
            }
        }
        // Ends the swap hold through the normal blend. With takeCurrent the present pose becomes
        // the reference; without it there is none, and no swap can be found until the next good
        // pose.
        auto endSwapHold = [&](bool takeCurrent) {
            _legIdentitySwapActive = false;
            _legIdentityGoodPoseCount = 0;
            _legIdentityHoldStart = -1.0f;
            _legIdentityReferenceValid = takeCurrent;
            if (takeCurrent) _legIdentityReference = current;
            SetBothUsable(true);
            _groundLegRecoveryCount = 0;
            releaseBoth();
        };
        // Tested before the swap itself: an exchange that lasts this long is accepted as the real
        // pose, and taking it as reference keeps it from being found again at once. The time is
        // looked at when a new pose arrives.
        if (_legIdentitySwapActive && now - _legIdentityHoldStart >= LegLockTimeoutSeconds) {
            endSwapHold(built);
            return;
        }
        if (built && _legIdentityReferenceValid && IsStrongLegIdentitySwap(current, _legIdentityReference)) {
            // The start time is set at the first swapped pose only, so further swapped poses do
            // not extend the hold.
            if (!_legIdentitySwapActive) _legIdentityHoldStart = now;
            _legIdentityGoodPoseCount = 0;
            _groundLegRecoveryCount = 0;
            _legIdentitySwapActive = true;
            SetBothUsable(false);
            holdBoth();
            return;
        }
        const bool good = built && ratio >= recoverAt;
        if (_legIdentitySwapActive) {
            SetBothUsable(false);
            // Good poses must follow one another: with a required count of 3, good, good, bad
            // starts again from 0.
            _legIdentityGoodPoseCount = good ? _legIdentityGoodPoseCount + 1 : 0;
            if (_legIdentityGoodPoseCount >= Need(groundLegRecoverPoseCount)) endSwapHold(true);
            return;
        }
        // The reference moves along with each good pose outside a hold, so a swap is judged
        // against the latest believable legs and not against an old stance.
        if (good) {
            _legIdentityReference = current;
            _legIdentityReferenceValid = true;
        }
    }

    if (ratio >= recoverAt) _collapsedLegTimeoutLatched = false;

    const bool anyHolding = _leftLegPoseGuard.phase == LegPoseGuardPhase::Holding ||
                            _rightLegPoseGuard.phase == LegPoseGuardPhase::Holding;
    if (stabilizeCollapsedLegPose && !_legIdentitySwapActive && anyHolding) {
        // A hold can also begin in GuardLeg, which does not start the timer; in that case it
        // starts here.
        if (_collapsedLegHoldStart < 0.0f) _collapsedLegHoldStart = now;
        if (now - _collapsedLegHoldStart >= LegLockTimeoutSeconds) {
            // A hold never outlasts the timeout; the latch keeps the short-shin rule off until the ratio recovers.
            _collapsedLegTimeoutLatched = true;
            _collapsedLegHoldStart = -1.0f;
            SetBothUsable(true);
            _groundLegRecoveryCount = 0;
            releaseBoth();
            return;
        }
    } else {
        _collapsedLegHoldStart = -1.0f;
    }

    if (ratio < reject) {
        _groundLegRecoveryCount = 0;
        // The shorter shin is taken as the wrong one: 0.2 on the left and 0.4 on the right give
        // 0.5, and with a reject limit of 0.6 the left leg stops counting for the ground while the
        // right carries it.
        const bool leftShorter = L < R;
        _leftGroundLegUsable = !leftShorter;
        _rightGroundLegUsable = leftShorter;
        if (stabilizeCollapsedLegPose && !_collapsedLegTimeoutLatched) {
            if (_collapsedLegHoldStart < 0.0f && !anyHolding) _collapsedLegHoldStart = now;
            LegPoseGuardState& shorter = leftShorter ? _leftLegPoseGuard : _rightLegPoseGuard;
            LegPoseGuardState& longer = leftShorter ? _rightLegPoseGuard : _leftLegPoseGuard;
            HoldSide(shorter);
            // A longer leg that is still held or blending goes back to Holding; one that follows
            // the solver is left to do so.
            if (longer.phase != LegPoseGuardPhase::Tracking) HoldSide(longer);
        }
        return;
    }

    const bool anyRecovering = _leftLegPoseGuard.phase == LegPoseGuardPhase::Recovering ||
                               _rightLegPoseGuard.phase == LegPoseGuardPhase::Recovering;
    // A blend may go on only while the ratio stays at or above the recovery limit. In the band
    // below it, a recovering leg is frozen again at the pose reached so far.
    if (ratio < recoverAt && stabilizeCollapsedLegPose && anyRecovering) {
        if (_collapsedLegHoldStart < 0.0f) _collapsedLegHoldStart = now;
        if (_leftLegPoseGuard.phase == LegPoseGuardPhase::Recovering) {
            HoldSide(_leftLegPoseGuard);
            _leftGroundLegUsable = false;
        }
        if (_rightLegPoseGuard.phase == LegPoseGuardPhase::Recovering) {
            HoldSide(_rightLegPoseGuard);
            _rightGroundLegUsable = false;
        }
        _groundLegRecoveryCount = 0;
        return;
    }

    if (_leftGroundLegUsable && _rightGroundLegUsable) return;
    if (ratio >= recoverAt) {
        // Counts poses in a row at or above the recovery limit; a single one below it starts the
        // count again. With a required count of 3, the third such pose frees both legs.
        if (++_groundLegRecoveryCount >= Need(groundLegRecoverPoseCount)) {
            _groundLegRecoveryCount = 0;
            SetBothUsable(true);
            if (stabilizeCollapsedLegPose) releaseBoth();
        }
    } else {
        _groundLegRecoveryCount = 0;
    }
}

bool AvatarControllerSmplx::TryBuildLegIdentityPose(LegIdentityPose& out) const {
    // A joint within 0.0001 of the origin counts as not tracked. One such joint is enough to
    // refuse the pose, since a missing ankle or toe would distort the comparison.
    const int ids[] = {X_PELV, X_LHIP, X_RHIP, X_SPIN, X_LKNE, X_RKNE, X_LANK, X_RANK, X_LTOE, X_RTOE, X_LHEE, X_RHEE};
    for (int id : ids) {
        const Vector3 v = G(id);
        if (!(v.sqrMagnitude() > kDegenerate) || !Finite(v)) return false;
    }
    const Vector3 pelvis = G(X_PELV);
    const Vector3 upRaw = G(X_SPIN) - pelvis;
    if (upRaw.sqrMagnitude() < kDegenerate) return false;
    // Axes of the body itself: up along the spine, x along the hip line, z across both. Leg
    // positions in these axes do not change when the person walks or turns, so what remains is the
    // legs moving against the hips.
    const Vector3 up = N(upRaw);
    const Vector3 xRaw = Vector3::ProjectOnPlane(G(X_RHIP) - G(X_LHIP), up);
    if (xRaw.sqrMagnitude() < kDegenerate) return false;
    const Vector3 x = N(xRaw);
    const Vector3 zRaw = Vector3::Cross(x, up);
    if (zRaw.sqrMagnitude() < kDegenerate) return false;
    const Vector3 z = N(zRaw);
    const Vector3 yRaw = Vector3::Cross(z, x);
    if (yRaw.sqrMagnitude() < kDegenerate) return false;
    const Vector3 y = N(yRaw);
    // Mean of the two thighs and two shins: 0.45, 0.40, 0.45 and 0.40 give 0.425. Dividing by it
    // makes the swap limits independent of body size.
    const float scale = ((G(X_LHIP) - G(X_LKNE)).magnitude() + (G(X_LKNE) - G(X_LANK)).magnitude() +
                         (G(X_RHIP) - G(X_RKNE)).magnitude() + (G(X_RKNE) - G(X_RANK)).magnitude()) *
                        0.25f;
    if (!(scale > 1e-6f) || !std::isfinite(scale)) return false;
    auto local = [&](int id) {
        const Vector3 d = G(id) - pelvis;
        return Vector3(Vector3::Dot(d, x), Vector3::Dot(d, y), Vector3::Dot(d, z));
    };
    out.left = {local(X_LKNE), local(X_LANK), local(X_LTOE), local(X_LHEE)};
    out.right = {local(X_RKNE), local(X_RANK), local(X_RTOE), local(X_RHEE)};
    out.scale = scale;
    out.trackId = DiagnosticTrackId;
    out.slotId = DiagnosticSlotId;
    return true;
}

bool AvatarControllerSmplx::LegIdentitySourceChanged(const LegIdentityPose& current) const {
    // An id below 0 on either side is not compared: -1 followed by 5 is no change, 4 followed by 5
    // is one.
    if (!_legIdentityReferenceValid) return false;
    const LegIdentityPose& ref = _legIdentityReference;
    if (current.trackId >= 0 && ref.trackId >= 0 && current.trackId != ref.trackId) return true;
    return current.slotId >= 0 && ref.slotId >= 0 && current.slotId != ref.slotId;
}

bool AvatarControllerSmplx::IsStrongLegIdentitySwap(const LegIdentityPose& current, const LegIdentityPose& reference) const {
    auto dist = [](const LegIdentityChain& a, const LegIdentityChain& b) {
        return Vector3::SqrDistance(a.knee, b.knee) + Vector3::SqrDistance(a.ankle, b.ankle) +
               Vector3::SqrDistance(a.toe, b.toe) + Vector3::SqrDistance(a.heel, b.heel);
    };
    // Cost of keeping the labels (left to left, right to right) against the cost of crossing them.
    const float dLL = dist(current.left, reference.left), dRR = dist(current.right, reference.right);
    const float dLR = dist(current.left, reference.right), dRL = dist(current.right, reference.left);
    const float s = std::max(reference.scale, 1e-6f);
    // Root mean square distance over the 8 leg joints, in leg segment lengths: each joint off by
    // 0.2 at a scale of 0.4 gives 0.5.
    const float keep = std::sqrt((dLL + dRR) / 8.0f) / s;
    const float swap = std::sqrt((dLR + dRL) / 8.0f) / s;
    const float r = engine::Mathf::Clamp(legIdentityPerSideCostRatio, 0.01f, 1.0f);
    // The kept labels must fit badly, so small jitter with the feet together is no swap, and the
    // crossed ones clearly better. Each side must pass by itself, so one leg moving to the other's
    // place is not enough. The side costs are squared distances, hence r squared: a ratio of 0.5
    // allows a quarter of the cost.
    return keep >= std::max(0.0f, legIdentityMinKeepCost) &&
           swap <= keep * engine::Mathf::Clamp(legIdentitySwapCostRatio, 0.01f, 1.0f) && dLR <= dLL * r * r &&
           dRL <= dRR * r * r;
}

// Must follow ApplyLeg in each frame, because it takes the solver's leg rotations from the bones.
void AvatarControllerSmplx::ApplyCollapsedLegPoseGuard() {
    GuardLeg(true, _leftLegPoseGuard);
    GuardLeg(false, _rightLegPoseGuard);
}

// Either stores the solved leg, replaces it with the stored one, or blends between them, depending
// on the phase. It works on local rotations, so a held leg still turns with the hips.
void AvatarControllerSmplx::GuardLeg(bool left, LegPoseGuardState& s) {
    Transform* upper = B(left ? kLUpperLeg : kRUpperLeg);
    Transform* lower = B(left ? kLLowerLeg : kRLowerLeg);
    Transform* foot = B(left ? kLFoot : kRFoot);
    const bool bones = upper != nullptr && lower != nullptr && foot != nullptr;
    // With stabilising off the stored pose is still kept up to date, so switching it on during
    // play starts from a recent leg.
    if (!stabilizeCollapsedLegPose) {
        if (!bones) return;
        s.outputUpper = upper->localRotation();
        s.outputLower = lower->localRotation();
        s.outputFoot = foot->localRotation();
        s.outputValid = true;
        s.phase = LegPoseGuardPhase::Tracking;
        s.lastAppliedUpdateId = _groundLegGuardUpdateId;
        return;
    }
    const Quaternion cu = bones ? upper->localRotation() : Quaternion(), cl = bones ? lower->localRotation() : Quaternion(),
                     cf = bones ? foot->localRotation() : Quaternion();
    // The whole state is dropped, so neither a non-finite rotation nor a pose from before it can
    // be replayed by a later hold.
    if (!bones || !cu.isFinite() || !cl.isFinite() || !cf.isFinite()) {
        s = LegPoseGuardState{};
        return;
    }
    // The flags can fall without a phase change, for example while only the ground guard is on; a
    // leg already refused when stabilising is switched on is held from here.
    if (!(left ? _leftGroundLegUsable : _rightGroundLegUsable) && s.phase == LegPoseGuardPhase::Tracking) HoldSide(s);
    const bool fresh = s.lastAppliedUpdateId != _groundLegGuardUpdateId;
    s.lastAppliedUpdateId = _groundLegGuardUpdateId;
    auto write = [&] {
        upper->SetLocalRotation(s.outputUpper);
        lower->SetLocalRotation(s.outputLower);
        foot->SetLocalRotation(s.outputFoot);
    };
    switch (s.phase) {
        case LegPoseGuardPhase::Tracking:
            // Only a new pose with measurable shins is stored. In other frames the bones keep the
            // solver's result, and the last good pose remains ready for a hold.
            if (fresh && _groundLegGuardGeometryValid) {
                s.outputUpper = cu;
                s.outputLower = cl;
                s.outputFoot = cf;
                s.outputValid = true;
            }
            return;
        case LegPoseGuardPhase::Recovering:
            // Without measurable shins the blend pauses: control falls through to the Holding
            // case, which shows the last output, and recoveryPose stays where it is.
            if (_groundLegGuardGeometryValid) {
                if (fresh) ++s.recoveryPose;
                const float t = engine::Mathf::Clamp01(static_cast<float>(s.recoveryPose) /
                                                       static_cast<float>(Need(collapsedLegRecoveryPoseCount)));
                if (t >= 1.0f) {
                    s.outputUpper = cu;
                    s.outputLower = cl;
                    s.outputFoot = cf;
                    s.outputValid = true;
                    s.phase = LegPoseGuardPhase::Tracking;
                    s.recoveryPose = 0;
                    return;
                }
                // Smoothstep, which starts and ends the blend gently: with a pose count of 4, the
                // first pose has t = 0.25 and k = 0.0625 * 2.5 = 0.156.
                const float k = t * t * (3.0f - 2.0f * t);
                // Blends from the fixed start of the recovery to the present solver pose, not from
                // the last output, so the leg arrives exactly on a target that keeps moving.
                s.outputUpper = Quaternion::SlerpUnclamped(s.recoveryStartUpper, cu, k);
                s.outputLower = Quaternion::SlerpUnclamped(s.recoveryStartLower, cl, k);
                s.outputFoot = Quaternion::SlerpUnclamped(s.recoveryStartFoot, cf, k);
                write();
                return;
            }
            [[fallthrough]];
        case LegPoseGuardPhase::Holding:
            // Needed on each frame, because ApplyLeg has put the solver's rotations on the bones
            // again.
            if (s.outputValid) write();
            return;
    }
}

// ---------------------------------------------------------------------------------------------------
// Ground clamp

int AvatarControllerSmplx::ContactSide(const Transform* point) const {
    // 0 is left, 1 is right, -1 a point under neither foot; LowestFootContactY and SoleY use the
    // same numbering.
    if (const Transform* f = B(kLFoot); f != nullptr && point->IsChildOf(f)) return 0;
    if (const Transform* f = B(kRFoot); f != nullptr && point->IsChildOf(f)) return 1;
    return -1;
}

float AvatarControllerSmplx::LowestFootContactY() const {
    const bool usable[2] = {LeftGroundLegUsable(), RightGroundLegUsable()};
    const bool held[2] = {LeftHeldGroundContactUsable(), RightHeldGroundContactUsable()};
    Transform* feet[2] = {B(kLFoot), B(kRFoot)};
    // Contact points come first, and the foot bones are used only when no point counted. Infinity
    // means that nothing could be measured.
    auto lowest = [&](auto&& pointCounts, auto&& sideCounts) {
        float best = std::numeric_limits<float>::infinity();
        for (const engine::Ref<Transform>& ref : footGroundPoints) {
            const Transform* t = ref.get();
            if (t != nullptr && pointCounts(ContactSide(t))) best = std::min(best, t->position().y);
        }
        if (std::isfinite(best)) return best;
        for (int side = 0; side < 2; ++side)
            if (feet[side] != nullptr && sideCounts(side)) best = std::min(best, feet[side]->position().y);
        return best;
    };
    // A point under no foot always counts; a point under a foot counts while that leg is usable.
    const float normal = lowest([&](int side) { return side < 0 || usable[side]; }, [&](int side) { return usable[side]; });
    // In Jump mode a second search accepts feet by their held-contact flags. In the other modes
    // infinity goes back to the caller, and the clamp leaves the hips alone.
    if (std::isfinite(normal) || mocapMode != MocapMode::Jump) return normal;
    return lowest([&](int side) { return side >= 0 && held[side]; }, [&](int side) { return held[side]; });
}

float AvatarControllerSmplx::SoleY(bool left, bool& found) const {
    // Lowest point of one foot for the diagnostics, regardless of whether the leg is usable. With
    // no points under the foot the bone's own height serves; with no bone either, found is false.
    const int want = left ? 0 : 1;
    float best = std::numeric_limits<float>::infinity();
    for (const engine::Ref<Transform>& ref : footGroundPoints) {
        const Transform* t = ref.get();
        if (t != nullptr && ContactSide(t) == want) best = std::min(best, t->position().y);
    }
    if (!std::isfinite(best))
        if (const Transform* f = B(left ? kLFoot : kRFoot)) best = f->position().y;
    found = std::isfinite(best);
    return best;
}

void AvatarControllerSmplx::CaptureGroundDiagnostics(int frame) {
    // Bits of the mask: 1 hips, 2 left sole, 4 right sole, so 7 means that all three heights were
    // measured.
    _groundDiagnosticFrame = frame;
    _groundDiagnosticPreMask = 0;
    _groundDiagnosticCorrectionY = 0.0f;
    if (const Transform* hips = B(kHips)) {
        _groundDiagnosticPreHipsY = hips->position().y;
        _groundDiagnosticPreMask |= 1;
    }
    bool found = false;
    _groundDiagnosticPreLeftSoleY = SoleY(true, found);
    if (found) _groundDiagnosticPreMask |= 2;
    _groundDiagnosticPreRightSoleY = SoleY(false, found);
    if (found) _groundDiagnosticPreMask |= 4;
}

// Moves the hips vertically so that the lowest counted contact sits at groundY. It may run more
// than once a frame, and its frame records add up over the calls.
void AvatarControllerSmplx::GroundClampToFloor() {
    const int frame = engine::Time::frameCount();
    const bool diagnostics = HandStabilityDiagnostics::IsActive();
    // Taken before the first correction of the frame; later calls must not repeat it, or the
    // heights before clamping would be lost.
    if (diagnostics && _groundDiagnosticFrame != frame) CaptureGroundDiagnostics(frame);
    if (_groundClampFrame != frame) {
        _groundClampFrame = frame;
        LastGroundClampY = 0.0f;
        LastGroundClampCalls = 1;
    } else {
        ++LastGroundClampCalls;
    }
    // Stays infinite on the early returns below, which marks a frame whose contact height was not
    // measured.
    LastLowestFootY = std::numeric_limits<float>::infinity();
    Transform* hips = B(kHips);
    if (!drivePosition || mocapMode == MocapMode::Raw || hips == nullptr) return;
    // Right after LateUpdate's own refresh this returns at once; it matters when the joints have
    // changed since then.
    RefreshGroundLegGeometryGuard();
    const float c = LowestFootContactY();
    LastLowestFootY = c;
    if (std::isinf(c)) return;
    // A lowest contact at 0.03 over a floor at 0 gives d = -0.03 and lowers the body; one at -0.02
    // raises it by 0.02. Jump mode drops the lowering, so feet in the air stay there.
    float d = groundY - c;
    if (mocapMode == MocapMode::Jump && d < 0.0f) d = 0.0f;
    if (d == 0.0f) return;
    const Vector3 p = hips->position();
    hips->SetPosition(Vector3(p.x, p.y + d, p.z));
    LastGroundClampY += d;
    if (diagnostics) _groundDiagnosticCorrectionY += d;
}

void AvatarControllerSmplx::PopulateLegSupportDiagnostics(AModeFinalMetadata& record) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    record.groundReferenceY = groundY;
    record.leftGroundUsable = LeftGroundLegUsable();
    record.rightGroundUsable = RightGroundLegUsable();
    if (_groundDiagnosticFrame == engine::Time::frameCount()) {
        record.groundPreMask = _groundDiagnosticPreMask;
        record.preGroundHipsY = _groundDiagnosticPreHipsY;
        record.preGroundLeftSoleY = _groundDiagnosticPreLeftSoleY;
        record.preGroundRightSoleY = _groundDiagnosticPreRightSoleY;
        record.groundCorrectionY = _groundDiagnosticCorrectionY;
    } else {
        // NaN marks values that were not captured in this frame, as 0 would read as a real height.
        record.groundPreMask = 0;
        record.preGroundHipsY = record.preGroundLeftSoleY = record.preGroundRightSoleY = record.groundCorrectionY = nan;
    }
    const int generation = HandStabilityDiagnostics::Generation();
    // Searches at most once per diagnostics generation, separately from the gate's own search
    // flag, so a new generation may look again.
    if (multiSource.get() == nullptr && _diagnosticMultiSourceLookupGeneration != generation) {
        _diagnosticMultiSourceLookupGeneration = generation;
        multiSource = engine::Object::FindObjectOfType<LandmarkWebcamTestMulti>(/*includeInactive=*/true);
    }
    // Cleared before the early return, so a record without a source shows no foot coordinates as
    // present.
    record.smplxFootUvMask = 0;
    LandmarkWebcamTestMulti* feed = multiSource.get();
    if (feed == nullptr) return;
    const int ids[6] = {X_LANK, X_LTOE, X_LHEE, X_RANK, X_RTOE, X_RHEE};
    engine::Vector2* out[6] = {&record.smplxLeftAnkleUv, &record.smplxLeftToeUv, &record.smplxLeftHeelUv,
                               &record.smplxRightAnkleUv, &record.smplxRightToeUv, &record.smplxRightHeelUv};
    for (int i = 0; i < 6; ++i) {
        engine::Vector2 uv;
        if (feed->TryGetPrimaryJointFrameUV(ids[i], uv) && std::isfinite(uv.x) && std::isfinite(uv.y)) {
            *out[i] = uv;
            // One bit per entry of ids: left ankle 1, toe 2, heel 4, then right ankle 8, toe 16,
            // heel 32. Left ankle and right heel together give 33. Coordinates without their bit
            // were not written here.
            record.smplxFootUvMask |= static_cast<std::uint8_t>(1u << i);
        }
    }
}

}  // namespace Orvat
