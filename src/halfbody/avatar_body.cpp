/*
 * From body and face landmarks the code sets world rotations on a bound rig's bones and moves its
 * hips. MapToAvatarBone has to succeed first, because it records the rest frames LookAt needs.
 * PoseUpdate then re-levels and filters new landmarks in place, turns them into a table of body
 * points, derives further joints and leg locks, and stops before touching a bone when the scores
 * are too low. Bones are turned from the hips outwards, since a parent's rotation carries its
 * children along. Calibrate arms a flag, and the next solve does the measuring.
 */
#include "halfbody/avatar_body.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "filters/filter_manager.hpp"
#include "filters/utils.hpp"
#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"

namespace Tolvane {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

namespace {

constexpr int kNone = -1;
constexpr float kRadToDeg = 57.29578f;
constexpr float kZeroSqr = 9.9999994e-11f;  // squared length below which a vector counts as zero
// Local y and z of the hips at rest; each branch of SolveRoot starts from them.
constexpr float kRootHeight = 0.8787938f;
constexpr float kRootDepth = 0.002470553f;

// Rig bone bound by each body point (kNone: a landmark-only point).
constexpr int kPointBone[AvatarBody::kBonePointCount] = {
    static_cast<int>(HumanBodyBones::RightUpperArm), static_cast<int>(HumanBodyBones::RightLowerArm),
    static_cast<int>(HumanBodyBones::RightHand), static_cast<int>(HumanBodyBones::RightThumbIntermediate),
    static_cast<int>(HumanBodyBones::RightMiddleProximal), static_cast<int>(HumanBodyBones::LeftUpperArm),
    static_cast<int>(HumanBodyBones::LeftLowerArm), static_cast<int>(HumanBodyBones::LeftHand),
    static_cast<int>(HumanBodyBones::LeftThumbIntermediate), static_cast<int>(HumanBodyBones::LeftMiddleProximal),
    kNone, static_cast<int>(HumanBodyBones::LeftEye), kNone, static_cast<int>(HumanBodyBones::RightEye), kNone,
    static_cast<int>(HumanBodyBones::RightUpperLeg), static_cast<int>(HumanBodyBones::RightLowerLeg),
    static_cast<int>(HumanBodyBones::RightFoot), static_cast<int>(HumanBodyBones::RightToes),
    static_cast<int>(HumanBodyBones::LeftUpperLeg), static_cast<int>(HumanBodyBones::LeftLowerLeg),
    static_cast<int>(HumanBodyBones::LeftFoot), static_cast<int>(HumanBodyBones::LeftToes),
    static_cast<int>(HumanBodyBones::Spine), static_cast<int>(HumanBodyBones::Hips),
    static_cast<int>(HumanBodyBones::Head), static_cast<int>(HumanBodyBones::Neck),
    static_cast<int>(HumanBodyBones::Spine), kNone, static_cast<int>(HumanBodyBones::RightShoulder),
    static_cast<int>(HumanBodyBones::LeftShoulder), static_cast<int>(HumanBodyBones::Chest)};

// World landmark behind body points 0..23 (points 14 and 23 are weighted midpoints; their score comes
// from landmark 0 and 23).
constexpr int kPointLandmark[24] = {12, 14, 16, 22, 18, 11, 13, 15, 21, 17, 7, 2,
                                    8,  5,  0,  24, 26, 28, 32, 23, 25, 27, 31, 23};

Vector3 Mid(Vector3 a, Vector3 b) { return (a + b) * 0.5f; }

// v / |v| when |v| > 1e-5, else zero.
Vector3 Unit(Vector3 v) {
    const float m = v.magnitude();
    return m > 1e-5f ? v / m : Vector3::zero();
}

bool IsZero(Vector3 v) { return v.sqrMagnitude() < kZeroSqr; }

Quaternion Aim(Vector3 forward, Vector3 up) { return Quaternion::LookRotation(forward, up); }

engine::Transform* Bone(engine::Animator* rig, HumanBodyBones bone) {
    return rig != nullptr ? rig->GetBoneTransform(bone) : nullptr;
}

// Comparing bits instead of values keeps +0 and -0 apart and lets a NaN equal itself, so Relevel
// also recognises an unchanged NaN angle as cached.
std::uint32_t Bits(float v) { return std::bit_cast<std::uint32_t>(v); }

bool IsIdentityBits(Quaternion q) {
    return Bits(q.x) == 0u && Bits(q.y) == 0u && Bits(q.z) == 0u && Bits(q.w) == Bits(1.0f);
}

// Finite with no -0 component: the rotation by exactly (+0, +0, +0, 1) gives such a vector back bit for
// bit (each component is 1 * v plus two products 0 * w, each +-0, and v + +-0 = v unless v is -0).
bool SurvivesIdentityRotation(Vector3 v) {
    for (float c : {v.x, v.y, v.z}) {
        const std::uint32_t b = Bits(c);
        // All exponent bits set means infinity or NaN; 0x80000000 is -0.
        if ((b & 0x7F800000u) == 0x7F800000u || b == 0x80000000u) return false;
    }
    return true;
}

}  // namespace

AvatarBody::AvatarBody() = default;

// ---- binding ----

void AvatarBody::Awake() {
    ResolveNeighbours();
    AvatarAnimator = nullptr;  // a first binding restores no rest pose
    MapToAvatarBone(GetComponent<engine::Animator>());
}

// Root and leg references of the rig just bound (or none), so that the root motion and the leg reset
// always act on the rig the body points belong to, also after a re-binding.
void AvatarBody::BindRootAndLegs(engine::Animator* rig) {
    root = Bone(rig, HumanBodyBones::Hips);
    lhip = Bone(rig, HumanBodyBones::LeftUpperLeg);
    lknee = Bone(rig, HumanBodyBones::LeftLowerLeg);
    lfoot = Bone(rig, HumanBodyBones::LeftFoot);
    ltoe = Bone(rig, HumanBodyBones::LeftToes);
    rhip = Bone(rig, HumanBodyBones::RightUpperLeg);
    rknee = Bone(rig, HumanBodyBones::RightLowerLeg);
    rfoot = Bone(rig, HumanBodyBones::RightFoot);
    rtoe = Bone(rig, HumanBodyBones::RightToes);
}

// The hand solvers and the bank may be added after this component: looked up again while missing.
void AvatarBody::ResolveNeighbours() {
    if (gameObject() == nullptr) return;
    if (fm.get() == nullptr) fm = GetComponent<FilterManager>();
    if (lefthand.get() == nullptr) lefthand = GetComponent<AvatarHandLeft>();
    if (righthand.get() == nullptr) righthand = GetComponent<AvatarHandRight>();
}

// Unbound: no body points and no bone references, so nothing can reach a bone of a rig that failed.
void AvatarBody::Fail(const char* message) {
    ErrorMessage = message;
    bound_ = false;
    // With the table empty HasPoint is false for each index, so LookAt and SetDefaultRotation
    // return without writing. FixeUpdate already stops at bound_.
    avatarBonePoint.clear();
    BindRootAndLegs(nullptr);
    lelbow = relbow = neck = head = nullptr;
    baseObject = nullptr;
    engine::Log::Error(std::string("AvatarBody: ") + message, this);
}

bool AvatarBody::MapToAvatarBone(engine::Animator* rig) {
    lelbow = Bone(rig, HumanBodyBones::LeftLowerArm);
    relbow = Bone(rig, HumanBodyBones::RightLowerArm);
    neck = Bone(rig, HumanBodyBones::Neck);
    head = Bone(rig, HumanBodyBones::Head);
    ErrorMessage.clear();

    if (rig == nullptr || !rig->isHuman()) {
        Fail("Animator is not human.");
        return false;
    }
    // The old rig goes back to its rest pose while the table still describes it. When the same rig
    // is bound again, this is also what makes BindPoints record the rest rotations and not the
    // last solved pose.
    if (bound_ && AvatarAnimator.get() != nullptr) SetInitTPose();
    AvatarAnimator = rig;
    if (rig->gameObject() == nullptr) {
        Fail("Animator gameObject is null.");
        return false;
    }
    baseObject = rig->gameObject();
    if (!BindPoints(rig)) return false;
    BindRootAndLegs(rig);
    return true;
}

bool AvatarBody::BindPoints(engine::Animator* rig) {
    bound_ = false;
    avatarBonePoint.assign(kBonePointCount, BonePoint{});
    auto& P = avatarBonePoint;
    for (int i = 0; i < kBonePointCount; ++i)
        if (kPointBone[i] != kNone) P[i].Transform = Bone(rig, static_cast<HumanBodyBones>(kPointBone[i]));

    // The palm plane needs wrist, thumb and middle finger. If either finger bone is missing the
    // whole hand is disabled, and SolveArm aims that arm with the torso's forward direction
    // instead.
    if (!P[3].HasBone() || !P[4].HasBone()) P[2].Enabled = P[3].Enabled = P[4].Enabled = false;
    P[29].Enabled = false;
    if (!P[8].HasBone() || !P[9].HasBone()) P[7].Enabled = P[8].Enabled = P[9].Enabled = false;
    P[30].Enabled = false;
    if (!P[18].HasBone()) P[18].Enabled = false;
    if (!P[22].HasBone()) P[22].Enabled = false;
    if (!P[31].HasBone()) P[31].Enabled = false;

    // Upper legs level with (or just above) the hips are moved just below them, so the hips aim well.
    engine::Transform* hips = P[kHipsPoint].Transform.get();
    // With hips and upper legs at one height the three points can lie on a line, and the triangle
    // normal taken below would have no direction. Hips at y 0.90 and a leg at 0.95 put the leg at
    // 0.89; a leg at 1.05 is more than 0.1 away and stays.
    for (int leg : {15, 19}) {
        engine::Transform* upper = P[leg].Transform.get();
        if (hips == nullptr || upper == nullptr) continue;
        const Vector3 h = hips->position(), l = upper->position();
        if (h.y <= l.y && std::fabs(h.y - l.y) < 0.1f) upper->SetPosition(Vector3(l.x, h.y - 0.01f, l.z));
    }

    // Child is the point a bone aims at. The feet also get the shin as Parent: their rest up
    // vector runs from foot to shin, the same one LegRotate passes for them.
    P[0].Child = 1; P[1].Child = 2;
    P[5].Child = 6; P[6].Child = 7;
    P[15].Child = 16; P[16].Child = 17; P[17].Child = 18; P[17].Parent = 16;
    P[19].Child = 20; P[20].Child = 21; P[21].Child = 22; P[21].Parent = 20;
    if (P[29].Enabled) P[29].Child = 0;
    if (P[30].Enabled) P[30].Child = 5;
    // A humanoid rig may lack a chest bone. With one, the spine aims at the chest and the chest at
    // the neck; without it, the spine aims straight at the neck.
    if (P[31].Enabled) {
        P[27].Child = 31;
        P[31].Child = 26;
    } else {
        P[27].Child = 26;
    }
    P[26].Child = 25;

    auto pos = [&](int i) { return P[i].Transform.get() != nullptr ? P[i].Transform->position() : Vector3::zero(); };
    auto childHasBone = [&](int i) { return P[i].Child != kNone && P[P[i].Child].HasBone(); };
    // The forward direction runs from the child back to the bone, as in LookAt. With the points in
    // the rest pose, the aimed rotation and Inverse therefore cancel and InitRotation is left, the
    // bone's rest rotation. Changing the direction or the up vector on one side alone would twist
    // the bone.
    auto inverseLook = [&](int a, int b, Vector3 up) { return Quaternion::Inverse(Aim(pos(a) - pos(b), up)); };

    const Vector3 forward = TriangleNormal(pos(kHipsPoint), pos(19), pos(15));
    for (int i = 0; i < kBonePointCount; ++i) {
        BonePoint& p = P[i];
        if (!p.HasBone()) continue;
        p.InitRotation = p.Transform->rotation();
        p.InitLocalRotation = p.Transform->localRotation();
        if (p.Parent != kNone && P[p.Parent].HasBone() && childHasBone(i)) {
            p.Inverse = inverseLook(i, p.Child, pos(p.Parent) - pos(i));
            p.InverseRotation = p.Inverse * p.InitRotation;
        } else if (childHasBone(i)) {
            p.Inverse = inverseLook(i, p.Child, forward);
            p.InverseRotation = p.Inverse * p.InitRotation;
        }
    }

    // The hips have no child point, so their frame is built from the facing direction and world
    // up. PoseUpdate aims them in the same terms, with the pelvis normal and the reversed down
    // vector.
    if (hips != nullptr) {
        BonePoint& h = P[kHipsPoint];
        initPosition = hips->localPosition();
        h.Inverse = Quaternion::Inverse(Aim(forward, Vector3::up()));
        h.InverseRotation = h.Inverse * h.InitRotation;
    }
    if (P[25].HasBone()) {
        BonePoint& hd = P[25];
        hd.InitRotation = hd.Transform->rotation();
        hd.Inverse = Quaternion::Inverse(Aim(Vector3(0.0f, 0.0f, 0.05f), Vector3::up()));
        hd.InverseRotation = hd.InitRotation;
    }

    // Arm rest frames: the hand's up is the palm normal, the upper arm's the plane of arm and spine.
    auto restArm = [&](int upper, int lower, int hand, int thumb, int middle) {
        // The loop above gave the arm bones a frame with the body's forward as up. It is replaced
        // here because SolveArm uses the palm normal and the arm's plane while the hand is
        // enabled. With the hand disabled the first frame stays, and fits the forward vector used
        // then.
        const Vector3 up = TriangleNormal(pos(hand), pos(middle), pos(thumb));
        const Vector3 up2 = TriangleNormal(pos(upper), pos(lower), pos(23));
        const struct {
            int point;
            Quaternion inverse;
        } rest[3] = {{hand, inverseLook(hand, middle, up)},
                     {lower, inverseLook(lower, hand, up)},
                     {upper, inverseLook(upper, lower, up2)}};
        for (const auto& r : rest) {
            BonePoint& p = P[r.point];
            if (!p.HasBone()) continue;
            p.InitRotation = p.Transform->rotation();
            p.Inverse = r.inverse;
            p.InverseRotation = p.Inverse * p.InitRotation;
        }
    };
    if (P[7].Enabled) restArm(5, 6, 7, 8, 9);
    if (P[2].Enabled) restArm(0, 1, 2, 3, 4);

    bound_ = true;
    return true;
}

// ---- operations ----

void AvatarBody::Calibrate(int CalibrateStatus) {
    // Status 0 arms the angle measurement for the next PoseUpdate. Other values renew just the hip
    // reference, which is taken at once from the landmarks held now.
    if (CalibrateStatus == 0) calibrate = true;
    calibrateHip(CalibrateStatus);
}

void AvatarBody::calibrateHip(int /*ignored*/) {
    // The mean of both hips in the image becomes the zero point of SolveRoot, so the avatar is
    // centred where the performer stood at calibration. With the hips poorly seen both axes use
    // 0.5 and the spans keep their values.
    if (LowerBodyVisible()) {
        spanX = 2.0f;
        spanZ = 5.0f;
        baseX = (PoseLandmarks[23].x + PoseLandmarks[24].x) * 0.5f;
        baseY = (PoseLandmarks[23].y + PoseLandmarks[24].y) * 0.5f;
    } else {
        baseX = baseY = 0.5f;
    }
}

bool AvatarBody::LowerBodyVisible() const {
    // Summed in single precision, compared in double: 0.95 + 0.95 is then just below 1.9.
    const float sum = PoseVisibilities[23] + PoseVisibilities[24];
    return static_cast<double>(sum) > 1.9;
}

void AvatarBody::SetMoCapMode(MoCapMode mode) {
    mocapmode = mode;
    if (FilterManager* bank = fm.get()) bank->UpdateUpperbodyParams();
}

void AvatarBody::SetSensitivity(int sensitivity) {
    FilterManager* bank = fm.get();
    if (bank == nullptr) return;
    bank->UpdateParams(sensitivity);
    if (mocapmode == MoCapMode::upperbody) bank->UpdateUpperbodyParams();
}

void AvatarBody::InitFilter(int sensitivity) {
    if (FilterManager* bank = fm.get()) bank->init(sensitivity);
}

void AvatarBody::ResetCalibration() {
    // With these angles at zero the re-levelling rotations become the identity, and the landmarks
    // stay in camera axes.
    pitchdeg = pitchdeglower = pitchdegupper = pitchdegfeet = yawdeg = facePitchDeg = yawdegface = 0.0f;
}

void AvatarBody::SetInitTPose() {
    if (!bound_) return;
    if (engine::GameObject* base = baseObject.get()) base->transform()->SetPosition(initPosition);
    auto restore = [&](int i) {
        BonePoint& p = avatarBonePoint[static_cast<std::size_t>(i)];
        if (engine::Transform* t = p.Transform.get()) t->SetRotation(p.InitRotation);
    };
    // These are world rotations, so parents come first: the trunk from the hips up, then each limb
    // from its root. A child restored before its parent would be turned again by it.
    restore(24);
    restore(27);
    if (avatarBonePoint[31].Enabled) restore(31);
    restore(26);
    restore(25);
    if (avatarBonePoint[30].Enabled) restore(30);
    if (avatarBonePoint[29].Enabled) restore(29);
    for (int i : {5, 6, 7, 0, 1, 2, 19, 20, 21, 15, 16, 17}) restore(i);
}

// ---- geometry helpers ----

Vector3 AvatarBody::TriangleNormal(Vector3 a, Vector3 b, Vector3 c) { return Utils::TriangleNormal(a, b, c); }

bool AvatarBody::HasPoint(int i) const { return i >= 0 && static_cast<std::size_t>(i) < avatarBonePoint.size(); }

Vector3 AvatarBody::PointPos(int i) const {
    return HasPoint(i) ? avatarBonePoint[static_cast<std::size_t>(i)].Pos3D : Vector3::zero();
}

Vector3 AvatarBody::TriangleNormal(int a, int b, int c) const { return TriangleNormal(PointPos(a), PointPos(b), PointPos(c)); }

Vector3 AvatarBody::Vector(int a, int b) const { return PointPos(a) - PointPos(b); }

float AvatarBody::AngleBetween(Vector3 a, Vector3 b) {
    const float lengths = a.magnitude() * b.magnitude();
    // Vectors too short to have a direction give 0. The clamp below is needed because rounding can
    // push the cosine of parallel vectors just past 1, where acos returns NaN.
    if (lengths < 1e-15f) return 0.0f;
    const float c = std::clamp(Vector3::Dot(a, b) / lengths, -1.0f, 1.0f);
    return std::acos(c) * kRadToDeg;
}

float AvatarBody::SignedAngleBetween(Vector3 from, Vector3 to, Vector3 axis) {
    // The result lies in -180..180 and is negative when the turn runs against the axis. From
    // (0,1,0) to (1,0,0) the cross product is (0,0,-1), so about (0,0,1) the answer is -90.
    // Opposite vectors have a zero cross product and give +180.
    const float a = AngleBetween(from, to);
    return Vector3::Dot(axis, Vector3::Cross(from, to)) < 0.0f ? -a : a;
}

// This is the bend at a and not the inner angle, since it compares the direction from b to a with
// the one from a to c. A straight limb gives 0, a right-angled elbow 90 and a fully folded one
// 180; the thresholds in SolveArm and LegRotate count that way.
float AvatarBody::GetVectorAngle(int a, int b, int c) const { return AngleBetween(Vector(a, b), Vector(c, a)); }

void AvatarBody::LookAt(int index, int childIndex, Vector3 upwards) {
    if (!HasPoint(index) || !HasPoint(childIndex)) return;
    BonePoint& p = avatarBonePoint[static_cast<std::size_t>(index)];
    engine::Transform* bone = p.Transform.get();
    if (bone == nullptr) return;
    // This sets a world rotation, so a parent has to be aimed before its child. InverseRotation
    // turns the aimed frame into the bone's own axes.
    bone->SetRotation(Aim(p.Pos3D - avatarBonePoint[static_cast<std::size_t>(childIndex)].Pos3D, upwards) *
                      p.InverseRotation);
}

void AvatarBody::SetDefaultRotation(int rootIndex, int /*child*/, Vector3 /*forward*/) {
    if (!HasPoint(rootIndex)) return;
    BonePoint& p = avatarBonePoint[static_cast<std::size_t>(rootIndex)];
    engine::Transform* bone = p.Transform.get();
    if (bone == nullptr) return;
    // Each call closes about 5 % of the gap to the rest rotation, so a locked joint eases back
    // instead of snapping. After 14 solves roughly half is left (0.95^14 = 0.49); the pace follows
    // the number of solves and not time.
    bone->SetLocalRotation(Quaternion::Lerp(bone->localRotation(), p.InitLocalRotation, 0.05f));
}

Vector3 AvatarBody::rotatePointAroundAxis(Vector3 point, float angle, Vector3 axis) {
    return Quaternion::AngleAxis(angle, axis) * point;
}

// ---- solve ----

void AvatarBody::FixeUpdate() {
    if (!bound_) return;
    ResolveNeighbours();
    PoseUpdate();
}

void AvatarBody::PoseUpdate() {
    if (!received) return;
    // Calibration has to read the landmarks before PrepareLandmarks rotates them in place. That
    // rotation depends on validInput, which a completed solve clears, so a later solve without new
    // input works from landmarks that are already level.
    if (calibrate) MeasureCalibration();
    if (validInput) PrepareLandmarks();
    FillPoints();
    CalculateAvatarBones();
    // Returning here leaves the bones in their last pose, although the points and leg locks are
    // already refreshed.
    if (!PassesGate()) return;

    forwardUpperVec = TriangleNormal(23, 0, 5);
    forwardLowerVec = TriangleNormal(23, 19, 15);
    auto& P = avatarBonePoint;
    upperVec = P[26].Pos3D - P[23].Pos3D;
    rightUpperVec = Vector3::Cross(upperVec, forwardUpperVec);
    downVec = P[28].Pos3D - P[23].Pos3D;
    // The operands are swapped compared with rightUpperVec because downVec points the opposite
    // way. For an upright body both products then point to the same side, and the angle a1 between
    // them is near 0.
    rightLowerVec = Vector3::Cross(forwardLowerVec, downVec);

    if (engine::Transform* hips = P[kHipsPoint].Transform.get(); hips != nullptr && !IsZero(forwardLowerVec))
        hips->SetRotation(Aim(forwardLowerVec, -downVec) * P[kHipsPoint].InverseRotation);

    // The upper body only when chest and pelvis agree roughly and the torso is not folded flat.
    const float a1 = AngleBetween(rightUpperVec, rightLowerVec);
    const bool torsoOpen = upperVec.magnitude() * downVec.magnitude() >= 1e-15f && AngleBetween(upperVec, downVec) > 10.0f;
    // An upright torso has upperVec and downVec opposed, at about 180 degrees. When the test
    // fails, spine and arms keep their last own rotations while head, legs and root are still
    // solved.
    if (a1 < 100.0f && torsoOpen) {
        if (P[31].Enabled) {
            LookAt(27, 31, forwardUpperVec);
            LookAt(31, 26, TriangleNormal(31, 0, 5));
        } else {
            LookAt(27, 26, forwardUpperVec);
        }
        SolveArm(true);
        SolveArm(false);
    }

    // Passed on after the arms are solved, so the hand solvers get this solve's forearm rotation.
    // When the arms were skipped they get whatever rotation the bone has now.
    if (AvatarHandLeft* hand = lefthand.get())
        if (engine::Transform* arm = lelbow.get()) hand->rotFromArm = arm->rotation();
    if (AvatarHandRight* hand = righthand.get())
        if (engine::Transform* arm = relbow.get()) hand->rotFromArm = arm->rotation();

    SolveHead();

    if (!PoorLowerBodyMode) {
        LegRotate(19, 20, 21, 22);
        LegRotate(15, 16, 17, 18);
    }
    SolveRoot();
    validInput = false;
}

// Calibration angles from this frame's raw landmarks (camera axes), so that later frames are re-levelled
// to an upright, camera-facing performer.
void AvatarBody::MeasureCalibration() {
    const auto& W = WorldPoseLandmarks;
    const Vector3 up = Vector3::up(), left = Vector3::left(), right = Vector3::right();
    const Vector3 S = Mid(W[11], W[12]), H = Mid(W[23], W[24]), K = Mid(W[25], W[26]), A = Mid(W[27], W[28]);
    // If S - H is (0,-1,0), the signed angle is 180 and J is 360, a full turn. The torso and leg
    // pitches then become 370, which in effect turns by 10 degrees.
    const float J = SignedAngleBetween(up, S - H, left) + 180.0f;
    pitchdegfeet = 0.0f;
    pitchdeglower = J + 10.0f;
    pitchdegupper = J + 10.0f;
    // Visible hips give the legs their own pitch, from hips to knees, and the feet one from hips
    // to ankles: H - A along (0,-1,0) yields 180 - 180 + 5 = 5. Otherwise the legs share the
    // torso's pitch and the feet get none.
    if (LowerBodyVisible()) {
        pitchdeglower = SignedAngleBetween(up, H - K, left) + 180.0f;
        pitchdegfeet = SignedAngleBetween(up, H - A, left) - 180.0f + 5.0f;
    }
    // A shoulder line from landmark 11 to 12 along -x gives 180 - 180 = 0, so no turn is applied.
    yawdeg = 180.0f - SignedAngleBetween(right, W[12] - W[11], up);
    const auto& F = faceLandmarks;
    const Vector3 U = Mid(F[21], F[251]), L = Mid(F[172], F[397]), R = Mid(F[21], F[172]), Q = Mid(F[251], F[397]);
    facePitchDeg = SignedAngleBetween(up, U - L, left) + 180.0f;
    yawdegface = -SignedAngleBetween(right, Q - R, up);
    calibrate = false;
}

// An identity pair leaves alone the vectors it would give back unchanged.
Vector3 AvatarBody::Relevelling::Apply(Vector3 p) const {
    if (identity && SurvivesIdentityRotation(p)) return p;
    return yaw * (pitch * p);
}

const AvatarBody::Relevelling& AvatarBody::Relevel(RelevelBand band, float pitchDeg, float yawDeg) {
    Relevelling& r = relevel_[band];
    // Unchanged angles reuse the stored rotations. Each band has its own slot, so the references
    // PrepareLandmarks holds side by side do not overwrite one another.
    if (r.valid && Bits(r.pitchDeg) == Bits(pitchDeg) && Bits(r.yawDeg) == Bits(yawDeg)) return r;
    r.pitchDeg = pitchDeg;
    r.yawDeg = yawDeg;
    r.pitch = Quaternion::AngleAxis(pitchDeg, Vector3::right());
    r.yaw = Quaternion::AngleAxis(yawDeg, Vector3::up());
    r.identity = IsIdentityBits(r.pitch) && IsIdentityBits(r.yaw);
    r.valid = true;
    return r;
}

void AvatarBody::PrepareLandmarks() {
    auto& W = WorldPoseLandmarks;
    // Pelvis facing: the feet are re-levelled less the further the pelvis turns away (fully at 10 deg).
    const Vector3 h = Mid(-W[23], -W[24]), s = Mid(-W[11], -W[12]);
    const Vector3 n = TriangleNormal(-W[23], -W[24], h + (s - h) * 0.4f);
    // Dropping y leaves the heading alone, and it is measured before the loop below rewrites W. A
    // heading of 4 degrees gives w = 0.4, so a foot pitch of 5 degrees is applied as 0.6 * 5 = 3.
    const float f = AngleBetween(Vector3(n.x, 0.0f, n.z), Vector3::forward());
    const float w = Utils::Remap(f, 0.0f, 10.0f, 0.0f, 1.0f);

    // Three pitch bands (upper body 0..22, legs 23..26, feet 27..32) under one yaw.
    const Relevelling& upper = Relevel(kUpperBand, pitchdegupper, yawdeg);
    const Relevelling& lower = Relevel(kLegBand, pitchdeglower, yawdeg);
    const Relevelling& feet = Relevel(kFeetBand, (1.0f - w) * pitchdegfeet, yawdeg);
    for (int i = 0; i < 33; ++i) {
        const Relevelling& r = i <= 22 ? upper : (i <= 26 ? lower : feet);
        W[static_cast<std::size_t>(i)] = r.Apply(W[static_cast<std::size_t>(i)]);
    }
    // The face has its own angles. Landmarks outside facelandmarkInUse stay in camera axes, so any
    // that SolveHead reads has to be in that list.
    const Relevelling& face = Relevel(kFaceBand, facePitchDeg, yawdegface);
    for (int i : facelandmarkInUse)
        faceLandmarks[static_cast<std::size_t>(i)] = face.Apply(faceLandmarks[static_cast<std::size_t>(i)]);

    if (FilterManager* bank = fm.get()) bank->FilterPose(W);
}

void AvatarBody::FillPoints() {
    auto& P = avatarBonePoint;
    auto world = [&](int n) { return Utils::scaling(WorldPoseLandmarks[static_cast<std::size_t>(n)]); };
    for (int i = 0; i < 24; ++i) {
        P[i].Pos3D = world(kPointLandmark[i]);
        P[i].Score3D = WorldPoseVisibilities[static_cast<std::size_t>(kPointLandmark[i])];
    }
    // Points 14 and 23 replace what the loop wrote and lie 40 % along their lines, from eyes to
    // mouth and from hips to shoulders. Hips at y 0 and shoulders at y 50 put point 23 at y 20.
    const Vector3 eyes = Mid(world(2), world(5));
    P[14].Pos3D = eyes + (Mid(world(9), world(10)) - eyes) * 0.4f;
    const Vector3 hips = Mid(world(23), world(24));
    P[23].Pos3D = hips + (Mid(world(11), world(12)) - hips) * 0.4f;
}

void AvatarBody::CalculateAvatarBones() {
    auto& P = avatarBonePoint;
    // The order of these steps counts: 24 needs 28, then 29 and 30 need 26, and the chest at the
    // end needs 23, 26 and 28.
    P[28].Pos3D = Mid(P[15].Pos3D, P[19].Pos3D);
    P[24].Pos3D = Mid(P[23].Pos3D, P[28].Pos3D);
    PoorLowerBodyMode = P[5].Pos3D.y > -56.0f && P[0].Pos3D.y > -56.0f && P[19].Pos3D.y < -112.0f &&
                        P[15].Pos3D.y < -112.0f;
    CheckLeg(19, 20, 21, 5);
    CheckLeg(15, 16, 17, 0);
    P[26].Pos3D = Mid(P[0].Pos3D, P[5].Pos3D);
    P[25].Pos3D = Mid(P[12].Pos3D, P[10].Pos3D);
    P[29].Pos3D = Mid(P[26].Pos3D, P[0].Pos3D);
    P[30].Pos3D = Mid(P[26].Pos3D, P[5].Pos3D);
    P[27].Pos3D = P[23].Pos3D;
    const Vector3 d1 = Unit(P[23].Pos3D - P[28].Pos3D);
    const Vector3 d2 = Unit(P[26].Pos3D - P[23].Pos3D);
    // The chest sits half the torso length from point 23, in a direction weighted two to one in
    // favour of the neck over the pelvis line. For a straight torso that is the midpoint of 23 and
    // 26.
    const Vector3 c = Unit(d1 + d2 * 2.0f);
    P[31].Pos3D = P[23].Pos3D + c * ((P[26].Pos3D - P[23].Pos3D).magnitude() / 2.0f);
}

void AvatarBody::LockPerOptions(int foot) {
    auto& P = avatarBonePoint;
    const bool lock = LockFoot ? true : LockLegs;
    P[foot].Lock = lock;
    if (P[foot].Child != kNone) P[P[foot].Child].Lock = lock;
}

void AvatarBody::CheckLeg(int thigh, int shin, int foot, int shoulder) {
    auto& P = avatarBonePoint;
    const float T = FootCheckThreshold, B = bottomThreshold;
    auto s = [&](int i) { return P[i].Score3D; };
    auto y = [&](int i) { return P[i].Pos3D.y; };
    auto lockAll = [&](bool footAndToe) {
        P[foot].Lock = footAndToe;
        if (P[foot].Child != kNone) P[P[foot].Child].Lock = footAndToe;
    };
    // For a poorly seen shin below a well seen thigh, the knee's height is guessed by mirroring
    // the shoulder at the hip: shoulder at y 50 and hip at 0 give -50. Below bottomThreshold the
    // whole leg is locked and eases to rest; otherwise the lock options decide.
    if (s(shin) < T && T < s(thigh)) {
        if (2.0f * y(thigh) - y(shoulder) < B) {
            lockAll(true);
            P[shin].Lock = P[thigh].Lock = true;
        } else {
            LockPerOptions(foot);
            P[shin].Lock = P[thigh].Lock = LockLegs;
        }
        return;
    }
    LockPerOptions(foot);
    P[shin].Lock = P[thigh].Lock = LockLegs;
    // The same guess one joint further down: the thigh mirrored at the knee estimates the foot.
    // The thigh's own lock is not touched here.
    if (s(shin) > T && T > s(foot)) {
        if (2.0f * y(shin) - y(thigh) < B) {
            lockAll(true);
            P[shin].Lock = true;
        } else {
            LockPerOptions(foot);
            P[shin].Lock = LockLegs;
        }
    }
    const int toe = P[foot].Child;
    if (toe != kNone && s(foot) > T && T > s(toe)) {
        if (2.0f * y(shin) - y(thigh) < B) lockAll(true);
        else LockPerOptions(foot);
    }
}

bool AvatarBody::PassesGate() const {
    const auto& P = avatarBonePoint;
    float sum = 0.0f;
    for (int i : {11, 13, 10, 12, 14, 5, 0, 23}) sum += P[static_cast<std::size_t>(i)].Score3D;
    float score;
    if (PoorLowerBodyMode) {
        score = sum * 0.125f;
    } else {
        sum += P[19].Score3D + P[15].Score3D;
        int count = 10;
        // Locked joints count in neither sum nor count, so an unseen lower leg does not pull the
        // average down. Eight upper points at 0.9 and two thighs at 0.5 give 8.2 / 10 = 0.82 with
        // these six locked; PoorLowerBodyMode drops the thighs too and gives 0.9.
        for (int i : {20, 16, 21, 17, 22, 18}) {
            if (P[static_cast<std::size_t>(i)].Lock) continue;
            sum += P[static_cast<std::size_t>(i)].Score3D;
            ++count;
        }
        score = sum / static_cast<float>(count);
    }
    return !(score < EstimatedThreshold);
}

// Upper arm bent about its plane with the spine, forearm up blended from the palm normal (nearly
// straight elbow) to the elbow's own bend normal (bent more than 90 degrees), hand aimed along the palm.
void AvatarBody::SolveArm(bool leftSide) {
    const int upper = leftSide ? 5 : 0, lower = leftSide ? 6 : 1, hand = leftSide ? 7 : 2;
    const int thumb = leftSide ? 8 : 3, middle = leftSide ? 9 : 4;
    Vector3& shoulderBend = leftSide ? lShldrBendF : rShldrBendF;
    Vector3& forearmBend = leftSide ? lForearmBendF : rForearmBendF;
    if (!avatarBonePoint[static_cast<std::size_t>(hand)].Enabled) {
        LookAt(upper, lower, forwardUpperVec);
        LookAt(lower, hand, forwardUpperVec);
        return;
    }
    const Vector3 handUp = TriangleNormal(hand, middle, thumb);
    // Points nearly on one line define no stable plane, so at 5 degrees or less the side's last
    // normal is used again. The elbow normal below works the same way, so both vectors carry state
    // from solve to solve.
    if (GetVectorAngle(upper, lower, 23) > 5.0f) shoulderBend = TriangleNormal(upper, lower, 23);
    LookAt(upper, lower, shoulderBend);
    const float b = GetVectorAngle(lower, hand, upper);
    if (b > 5.0f) forearmBend = TriangleNormal(lower, hand, upper);
    Vector3 forearmUp;
    if (b < 20.0f) {
        forearmUp = handUp;
    } else if (b < 90.0f) {
        // At b = 55 degrees t is 0.5 and both normals count equally. The blend meets its
        // neighbours at 20 and 90 degrees, so the forearm's roll does not jump there.
        const float t = (b - 20.0f) / 70.0f;
        forearmUp = handUp * (1.0f - t) + forearmBend * t;
    } else {
        forearmUp = forearmBend;
    }
    LookAt(lower, hand, forearmUp);
    LookAt(hand, middle, handUp);
}

// Neck and head from the face points: a world rotation, smoothed towards the face while one is seen and
// drifting back to identity (per-solve fraction dt / rotationDecayTime) while none is.
void AvatarBody::SolveHead() {
    auto F = [&](int n) { return Utils::scalingface(faceLandmarks[static_cast<std::size_t>(n)]); };
    const Vector3 chin = Mid(F(172), F(397));
    const Vector3 forward = TriangleNormal(F(21), F(251), chin);
    const Vector3 up = Mid(F(21), F(251)) - chin;
    const float input = validFaceInput ? 1.0f : 0.0f;
    const float v = fm.get() != nullptr ? fm->UpdateHandLerpOneEuro(0, input) : input;
    // The cube holds the head back while v is small: 0.5 gives 0.125. Without a filter bank v is
    // the plain 0 or 1.
    headValidLerp = v * v * v;
    if (IsZero(up)) return;

    const Quaternion look = Aim(forward, up);
    Quaternion target = Quaternion::identity();
    float t = 0.0f;
    if (validFaceInput) {
        target = Quaternion::Lerp(Quaternion::identity(), look, headValidLerp);
        t = rotationSmoothSpeed;
    } else {
        // A frame of 0.02 s and a decay time of 0.5 s give a fraction of 0.04; a decay time of
        // zero or less returns to identity at once.
        t = rotationDecayTime > 0.0f ? engine::Time::deltaTime() / rotationDecayTime : 1.0f;
    }
    smoothedRotationFace = Quaternion::Slerp(smoothedRotationFace, target, t);
    lastValidRotationFace = smoothedRotationFace;
    // The neck takes 30 % of the face rotation and is set before the head, which it would
    // otherwise carry along. The unclamped slerp lets a headslerp above 1 turn the head further
    // than the face.
    if (engine::Transform* n = neck.get()) n->SetRotation(Quaternion::Lerp(Quaternion::identity(), lastValidRotationFace, 0.3f));
    if (engine::Transform* h = head.get())
        h->SetRotation(Quaternion::SlerpUnclamped(Quaternion::identity(), lastValidRotationFace, headslerp));
}

// Thigh aimed at the knee with its up in the pelvis' side plane, knee up blended from the pelvis
// forward (straight leg) to the knee's bisector (bent 40 degrees or more), foot aimed at the toes.
void AvatarBody::LegRotate(int thigh, int shin, int foot, int toe) {
    auto& P = avatarBonePoint;
    if (P[static_cast<std::size_t>(thigh)].Lock) {
        SetDefaultRotation(thigh, shin, forwardLowerVec);
        SetDefaultRotation(shin, foot, forwardLowerVec);
        SetDefaultRotation(foot, toe, forwardLowerVec);
        return;
    }
    const Vector3 r = rightLowerVec;
    const float rr = Vector3::Dot(r, r);
    const Vector3 pt = P[static_cast<std::size_t>(thigh)].Pos3D, ps = P[static_cast<std::size_t>(shin)].Pos3D;
    // A zero side vector leaves the shin unprojected (no plane to project on).
    const float k = rr > 0.0f ? -(Vector3::Dot(ps, r) - Vector3::Dot(pt, r)) / rr : 0.0f;
    // The part of the thigh-to-shin vector along r is removed. With r = (2,0,0) and ps - pt =
    // (1,-4,0), k is -2 / 4 = -0.5 and v is (0,-4,0). This serves the up vector alone; the thigh
    // still aims at the real shin point.
    const Vector3 v = ps + r * k - pt;
    LookAt(thigh, shin, Vector3::Cross(v, r));
    if (P[static_cast<std::size_t>(shin)].Lock) {
        SetDefaultRotation(shin, foot, forwardLowerVec);
        SetDefaultRotation(foot, toe, forwardLowerVec);
        return;
    }
    const float b = GetVectorAngle(shin, foot, thigh);
    // The sum points out of the bent knee and shrinks to nothing as the leg straightens, so the
    // pelvis forward takes over at small bends. At b = 30 degrees t is 0.5.
    const Vector3 bisector = Vector(shin, foot) + Vector(shin, thigh);
    Vector3 kneeUp;
    if (b < 20.0f) {
        kneeUp = forwardLowerVec;
    } else if (b < 40.0f) {
        const float t = (b - 20.0f) / 20.0f;
        kneeUp = forwardLowerVec * (1.0f - t) + bisector * t;
    } else {
        kneeUp = bisector;
    }
    LookAt(shin, foot, kneeUp);
    if (P[static_cast<std::size_t>(foot)].Lock) SetDefaultRotation(foot, toe, forwardLowerVec);
    else LookAt(foot, toe, Vector(shin, foot));
}

void AvatarBody::SolveRoot() {
    engine::Transform* hips = root.get();
    const float hx = (PoseLandmarks[23].x + PoseLandmarks[24].x) * 0.5f;
    const float hy = (PoseLandmarks[23].y + PoseLandmarks[24].y) * 0.5f;
    const bool lower = LowerBodyVisible();
    // Offsets are measured from the base set by calibrateHip. This mode moves the hips sideways
    // and in depth and keeps their height fixed.
    if (lower && mocapmode == MoCapMode::flat) {
        if (hips != nullptr)
            hips->SetLocalPosition(Vector3(hipHeight * 0.8f * spanX * (baseX - hx), kRootHeight,
                                           hipHeight * 0.8f * spanZ * (hy - baseY) + kRootDepth));
        return;
    }
    if (lower && mocapmode == MoCapMode::jump) {
        // This mode keeps the depth fixed and moves the hips sideways and vertically. A baseY of
        // 0.6 and an hy of 0.5 raise them by 1.6 * 0.1 = 0.16.
        if (hips != nullptr) hips->SetLocalPosition(Vector3(2.0f * (baseX - hx), 1.6f * (baseY - hy) + kRootHeight, kRootDepth));
        return;
    }
    // Reached when the hips are poorly seen or the mode is neither flat nor jump. It runs after
    // LegRotate and overrides it, going from thigh to toes because these are world rotations.
    if (hips != nullptr) hips->SetLocalPosition(Vector3(0.0f, kRootHeight, kRootDepth));
    for (engine::Transform* leg : {lhip.get(), lknee.get(), lfoot.get(), ltoe.get(), rhip.get(), rknee.get(),
                                   rfoot.get(), rtoe.get()})
        if (leg != nullptr) leg->SetRotation(Quaternion::identity());
}

}  // namespace Tolvane
