// AvatarFingers: binding, rest rotations, the arm and wrist solve and the wrist mapping.
#include "halfbody/avatar_fingers.hpp"

#include <cctype>
#include <cmath>
#include <string>

#include "halfbody/avatar_muscle.hpp"
#include "halfbody/finger_joint_solve.hpp"
#include "platform/engine/mathf.hpp"

using engine::HumanBodyBones;
using engine::Mathf;
using engine::Quaternion;
using engine::Transform;
using engine::Vector2;
using engine::Vector3;

namespace {

constexpr std::string_view kFingerNames[5] = {"Thumb", "Index", "Middle", "Ring", "Little"};
constexpr std::string_view kPartNames[4] = {"Proximal", "Intermediate", "Distal", "Distal"};
// Upper arms hanging 10 degrees out from vertical.
constexpr Vector3 kLeftShoulderRestDirection{-0.17364822f, -0.9848077f, 0.0f};
constexpr Vector3 kRightShoulderRestDirection{0.17364822f, -0.9848077f, 0.0f};

// With a unit vector a, the result is the signed distance of b from the line along a, positive on
// the counter-clockwise side. For a = (1, 0) and b = (3, 2) it gives 2. The wrist mapping reads
// heights over the shoulder line this way.
float Cross2(Vector2 a, Vector2 b) { return a.x * b.y - a.y * b.x; }
Vector2 XY(Vector3 v) { return {v.x, v.y}; }
// Quarter turn counter-clockwise. Dot(Perp(a), b) equals Cross2(a, b), so a height measured with
// Cross2 can be laid out again along Perp without a sign change.
Vector2 Perp(Vector2 v) { return {-v.y, v.x}; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char holds for non-ASCII bytes on many platforms.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// "Head_End", "head-end", "HeadEnd 1" ...: separators removed, lower case, prefix "headend".
bool IsHeadEndName(std::string_view name) {
    constexpr std::string_view kPrefix = "headend";
    std::size_t matched = 0;
    for (char c : name) {
        if (c == '_' || c == '-' || c == ' ') continue;
        if (std::tolower(static_cast<unsigned char>(c)) != kPrefix[matched]) return false;
        // Returning as soon as the prefix is complete ignores whatever follows and keeps matched
        // inside kPrefix. "Head_End 1" succeeds at the "d" of "End"; "Head" alone runs out of
        // characters and fails.
        if (++matched == kPrefix.size()) return true;
    }
    return false;
}

}  // namespace

AvatarFingers::AvatarFingers() {
    resetTimeoutThreshold.fill(0.1f);
    boneNeedsReset.fill(false);
}

// Yields null when no animator is bound, so callers test the node instead of testing the rig
// first.
engine::Transform* AvatarFingers::Node(HumanBodyBones bone) const {
    engine::Animator* rig = animator.get();
    return rig != nullptr ? rig->GetBoneTransform(bone) : nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Binding and rest
// ---------------------------------------------------------------------------------------------------

void AvatarFingers::SetFingers(engine::GameObject* model, Tolvane::BoneNameTable& nameTable,
                               Tolvane::BonePositionTable& positionTable) {
    _hasValidInputFaceLandmarks = false;
    // The zero case is split off so that a hand depth of zero gives infinity explicitly instead of
    // dividing by zero.
    invSqrHandZ = kHandZ != 0.0f ? 1.0f / (kHandZ * kHandZ) : Mathf::Infinity;
    // Drops everything held per side, including cached landmarks, the last wrist target and the
    // sample serial, so nothing solved for the previous model carries over to the new one.
    sides_ = {};
    ResetHandRotationStability(true);
    ResetHandRotationStability(false);

    // The old binding is released before the new model is looked at. A null, dead or non-humanoid
    // model therefore leaves the object unbound, and the solve methods return early, instead of
    // still driving the previous rig.
    animator.reset();
    _modelSearchRoot.reset();
    _modelFaceReferenceSpace.reset();
    _modelFaceReferenceLocalPosition = Vector3::zero();
    _modelFaceHeightReference = ModelFaceHeightReference::HeadFallback;
    if (model != nullptr && model->alive()) {
        _modelSearchRoot = model->transform()->root();
        engine::Animator* rig = model->GetComponent<engine::Animator>();
        if (rig != nullptr && rig->isHuman()) animator = rig;
    }

    // Index 0 is the left side and 1 the right. The rotations carry a straight sideways arm down
    // to the rest direction, so they assume a bind pose with the arms stretched out.
    sides_[0].shoulderRestQ = Quaternion::FromToRotation(Vector3::left(), kLeftShoulderRestDirection);
    sides_[1].shoulderRestQ = Quaternion::FromToRotation(Vector3::right(), kRightShoulderRestDirection);

    for (int s = 0; s < 2; ++s) {
        Side& side = sides_[s];
        const std::string prefix = s == 0 ? "Left" : "Right";
        auto resolve = [&](std::string_view part) {
            // LastBone is a placeholder until the lookup fills it; hasBone, set further down,
            // tells whether a slot has a node in this rig.
            HumanBodyBones bone = HumanBodyBones::LastBone;
            HumanBodyBonesTable.TryResolve(prefix + std::string(part), bone);
            return bone;
        };
        side.upperArm = resolve("UpperArm");
        side.lowerArm = resolve("LowerArm");
        side.hand = resolve("Hand");
        side.savedBones[0] = side.upperArm;
        side.savedBones[1] = side.lowerArm;
        side.savedBones[2] = side.hand;
        for (int f = 0; f < 5; ++f) {
            for (int j = 0; j < 3; ++j) {
                side.fingers[f][j] = resolve(std::string(kFingerNames[f]) + std::string(kPartNames[j]));
                // Slots 0 to 2 hold the arm chain and the fingers follow in threes. The middle
                // finger's intermediate bone (f = 2, j = 1) lands in slot 3 + 6 + 1 = 10.
                // RestRotation and the reset thresholds use the same slot numbers.
                side.savedBones[3 + 3 * f + j] = side.fingers[f][j];
            }
        }
        for (int i = 0; i < kSavedBoneCount; ++i) side.hasBone[i] = Node(side.savedBones[i]) != nullptr;
        side.fingerLocalCoord.fill(Vector3::zero());
        for (int f = 0; f < 5; ++f) {
            for (int p = 0; p < 4; ++p) {
                // The offsets are stored under hand landmark numbers: slot 0 is the wrist and
                // stays zero, and finger f fills 1 + 4f to 4 + 4f. The tip has no bone, so it
                // repeats the distal offset: for the index finger, slot 8 equals slot 7. Each
                // entry is relative to its own parent bone, not to the wrist.
                const Transform* node = Node(side.fingers[f][p < 3 ? p : 2]);
                side.fingerLocalCoord[1 + 4 * f + p] = node != nullptr ? node->localPosition() : Vector3::zero();
            }
        }
        for (int f = 0; f < 5; ++f) {
            for (int j = 0; j < 3; ++j) {
                // A joint points along the offset of the next bone down the chain, hence the + 2.
                // For the index proximal (f = 1, j = 0) that is slot 6, the intermediate bone's
                // offset. The last joint reads the repeated tip slot and so reuses the distal
                // offset's direction.
                const Vector3 model = side.fingerLocalCoord[static_cast<std::size_t>(4 * f + j + 2)].normalized();
                side.fingerBindDirection[static_cast<std::size_t>(f)][static_cast<std::size_t>(j)] = model;
                side.fingerCurlAxis[static_cast<std::size_t>(f)][static_cast<std::size_t>(j)] = finger_joint_solve::Hinge(model);
            }
        }
    }
    // Has to come after the loop, because it reads the hand bones resolved there as well as the
    // new animator.
    RebuildForearmRestRotations();

    resetTimeoutThreshold.fill(0.1f);
    boneNeedsReset.fill(false);

    if (engine::Animator* rig = animator.get()) {
        for (int b = 0; b < engine::kHumanBoneCount; ++b) {
            const HumanBodyBones bone = engine::HumanBoneFromIndex(b);
            const Transform* node = rig->GetBoneTransform(bone);
            // Bones the rig lacks get no entry in either table.
            if (node == nullptr) continue;
            nameTable.Add(engine::HumanBodyBonesName(bone), bone);
            positionTable.Set(bone, node->localPosition());
        }
        ResolveModelFaceHeightReference();
    }
}

void AvatarFingers::RebuildForearmRestRotations() {
    sides_[0].forearmRestQ = Quaternion::identity();
    sides_[1].forearmRestQ = Quaternion::identity();
    // Written as a negated comparison so that a NaN setting also ends here with both rotations at
    // identity.
    if (animator.get() == nullptr || !(restForearmPronationDegrees > 0.0f)) return;
    for (int s = 0; s < 2; ++s) {
        const Transform* hand = Node(sides_[s].hand);
        if (hand == nullptr) continue;
        // The hand's offset from the lower arm is the forearm's long axis in the lower arm's own
        // space, so turning about it rolls the forearm without moving the wrist.
        const Vector3 axis = hand->localPosition().normalized();
        // A normalized vector has length one or, for a hand sitting on its parent's origin, zero.
        // The threshold just separates the two, and the zero case keeps identity.
        if (axis.sqrMagnitude() < 0.5f) continue;
        // Opposite signs make the two forearms roll as mirror images.
        sides_[s].forearmRestQ = Quaternion::AngleAxis(s == 0 ? restForearmPronationDegrees : -restForearmPronationDegrees, axis);
    }
}

Quaternion AvatarFingers::ForearmRestRotation(bool isLeftHand) const {
    // Testing the setting again makes switching it off work at once. Changing it to another
    // positive angle does need RebuildForearmRestRotations, since the stored rotation was built
    // with the old one.
    if (!(restForearmPronationDegrees > 0.0f)) return Quaternion::identity();
    return side(isLeftHand).forearmRestQ;
}

// The index is a savedBones slot: 0 is the upper arm and 1 the lower arm. The hand and the finger
// joints rest at identity.
Quaternion AvatarFingers::RestRotation(bool isLeftHand, int i) const {
    if (i == 0) return side(isLeftHand).shoulderRestQ;
    if (i == 1) return ForearmRestRotation(isLeftHand);
    return Quaternion::identity();
}

void AvatarFingers::SetToRestPose(bool isLeftHand, Tolvane::BoneRotationTable& table) {
    const Side& s = side(isLeftHand);
    for (int i = 0; i < kSavedBoneCount; ++i) {
        if (!s.hasBone[i]) continue;
        // Two rotations are at most 180 degrees apart, so this limit lets the rest rotation be
        // reached in a single call.
        SetQuaternionToBone(table, s.savedBones[i], RestRotation(isLeftHand, i), 180.0f);
    }
}

void AvatarFingers::SetResetTimeoutThreshold(int index, float seconds) {
    if (index < 0 || index >= kSavedBoneCount) return;
    resetTimeoutThreshold[static_cast<std::size_t>(index)] = seconds;
}

// The face point follows the torso: it is kept in the local space of the highest spine bone.
void AvatarFingers::ResolveModelFaceHeightReference() {
    engine::Animator* rig = animator.get();
    if (rig == nullptr) return;
    Transform* rigNode = rig->transform();
    Transform* head = Node(HumanBodyBones::Head);
    Vector3 point{};
    ModelFaceHeightReference reference = ModelFaceHeightReference::HeadFallback;
    bool found = false;

    // The search starts at the root of the whole model, because an anchor may sit outside the
    // animator's own branch. The animator's node stands in when no root is held.
    Transform* searchRoot = _modelSearchRoot.get() != nullptr ? _modelSearchRoot.get() : rigNode;
    // Sources are tried from most to least specific: the named anchor, both eye bones, the middle
    // between head and head end, then the head itself. The found flag stops later sources from
    // replacing an earlier one.
    if (Transform* anchor = engine::FindFirstInHierarchy(searchRoot, [&](Transform* t) {
            return t != searchRoot && EqualsIgnoreCase(t->gameObject()->name(), "FaceHeightAnchor");
        })) {
        point = anchor->position();
        reference = ModelFaceHeightReference::NamedAnchor;
        found = true;
    }
    // A VRM 1.0 look-at origin needs the importer's description of the model; this rig carries none.
    if (!found) {
        const Transform* leftEye = Node(HumanBodyBones::LeftEye);
        const Transform* rightEye = Node(HumanBodyBones::RightEye);
        if (leftEye != nullptr && rightEye != nullptr) {
            point = (leftEye->position() + rightEye->position()) * 0.5f;
            reference = ModelFaceHeightReference::HumanoidEyes;
            found = true;
        }
    }
    if (!found && head != nullptr) {
        if (Transform* headEnd = engine::FindFirstInHierarchy(head, [&](Transform* t) {
                return t != head && IsHeadEndName(t->gameObject()->name());
            })) {
            point = (head->position() + headEnd->position()) * 0.5f;
            reference = ModelFaceHeightReference::HeadEndEstimate;
            found = true;
        }
    }
    // The reference stays HeadFallback here, which later makes the automatic mapping pair this
    // point with the lips instead of the eyes.
    if (!found) point = head != nullptr ? head->position() : rigNode->position();

    Transform* space = Node(HumanBodyBones::UpperChest);
    if (space == nullptr) space = Node(HumanBodyBones::Chest);
    if (space == nullptr) space = Node(HumanBodyBones::Spine);
    if (space == nullptr) space = rigNode;
    _modelFaceReferenceSpace = space;
    _modelFaceReferenceLocalPosition = space->InverseTransformPoint(point);
    _modelFaceHeightReference = reference;
}

// On false the output is left untouched. On true the point is computed from the current pose of
// the stored space, so it moves with the torso from call to call.
bool AvatarFingers::TryGetModelFacePoint(Vector3& point) const {
    const Transform* space = _modelFaceReferenceSpace.get();
    if (space == nullptr) return false;
    point = space->TransformPoint(_modelFaceReferenceLocalPosition);
    return true;
}

AvatarFingers::MappingConfigSnapshot AvatarFingers::GetMappingConfig() const {
    return {enableAutomaticVerticalMapping, _modelFaceHeightReference, shoulderWidth, enableHandRotationStability};
}

void AvatarFingers::SetLastHorizontalRatios(bool isLeftHand, float raw, float remapped) {
    side(isLeftHand).horizontalRatioRaw = raw;
    side(isLeftHand).horizontalRatioRemapped = remapped;
}

bool AvatarFingers::TryGetLastWristTarget(bool isLeftHand, Vector2& target) const {
    if (!side(isLeftHand).hasLastWristTarget) return false;
    target = side(isLeftHand).lastWristTarget;
    return true;
}

bool AvatarFingers::TryGetCachedHand(bool isLeftHand, Quaternion& armQuaternion, std::span<const Vector3>& landmarks) const {
    const Side& s = side(isLeftHand);
    if (!s.hasCachedHandLandmarks) return false;
    armQuaternion = s.cachedArmQuaternion;
    // This hands out a view of the side's cache, not a copy. The next completed AlignArms for that
    // side rewrites the points behind it.
    landmarks = s.cachedHandLandmarks;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------------

Quaternion AvatarFingers::ClampTwist(Quaternion q, Vector3 axis, float maxDegrees) {
    // q and -q are the same rotation. Choosing the one with w at or above zero keeps the twist
    // angle measured below within half a turn either way.
    if (q.w < 0.0f) q = -q;
    const float a = Vector3::Dot(axis, Vector3{q.x, q.y, q.z});
    // Projecting the vector part onto the axis leaves the part of the rotation that turns about
    // it. The axis must have unit length, or the projection is scaled wrongly.
    Quaternion twist{axis.x * a, axis.y * a, axis.z * a, q.w};
    const float b = Mathf::Sqrt(Quaternion::Dot(twist, twist));
    // A half-turn about a line perpendicular to the axis leaves no measurable twist, and
    // normalizing would divide by almost zero.
    if (b < 1e-6f) return q;
    twist = {twist.x / b, twist.y / b, twist.z / b, twist.w / b};
    float angle = 2.0f * Mathf::Atan2(a / b, q.w / b) * Mathf::Rad2Deg;
    angle = std::fmod(angle, 360.0f);
    if (angle < 0.0f) angle += 360.0f;
    if (angle > 180.0f) angle -= 360.0f;
    if (Mathf::Abs(angle) <= maxDegrees) return q;
    const float limited = angle < 0.0f ? -maxDegrees : maxDegrees;
    // Removing the twist on the right leaves the swing, and the limited twist takes its place, so
    // the bone still points the same way. With a limit of 60, a twist of 100 degrees becomes 60
    // and one of -100 becomes -60.
    return (q * Quaternion::Inverse(twist)) * Quaternion::AngleAxis(limited, axis);
}

Quaternion AvatarFingers::MatchQuaternionHemisphere(Quaternion rotation, Quaternion reference) {
    return Quaternion::Dot(rotation, reference) < 0.0f ? -rotation : rotation;
}

void AvatarFingers::SetQuaternionToBone(Tolvane::BoneRotationTable& table, HumanBodyBones bone, Quaternion q,
                                        float maxDegreesDelta) const {
    // A bone without an entry takes the rotation as given, with no step limit.
    if (!table.Contains(bone)) {
        table.Set(bone, q);
        return;
    }
    // Zero or a negative limit means no limit; AlignArms passes -1 to write its result directly.
    if (maxDegreesDelta > 0.0f) {
        if (const Transform* node = Node(bone)) {
            // The step is measured from the rotation the node has now, not from the table's
            // previous entry.
            const Quaternion current = node->localRotation();
            const float dot = Mathf::Abs(Quaternion::Dot(q, current));
            // Above this dot product the two rotations differ by less than about 0.17 degrees, so
            // the target is taken as it is and the division by a tiny angle is avoided.
            if (dot <= 0.999999f) {
                const float angle = 2.0f * Mathf::Acos(Mathf::Min(dot, 1.0f)) * Mathf::Rad2Deg;
                // With 90 degrees to go and a limit of 30, the factor is 1/3. The cap at 1
                // prevents overshooting when the limit exceeds the remaining angle.
                if (angle != 0.0f) q = Quaternion::SlerpUnclamped(current, q, Mathf::Min(maxDegreesDelta / angle, 1.0f));
            }
        }
    }
    table.Set(bone, q);
}

float AvatarFingers::RemapHorizontalRatio(float num, bool isLeftHand) const {
    // Wrists at or beyond a shoulder keep their ratio. The negated comparisons also pass a NaN
    // through unchanged.
    if (!enableHorizontalRatioRemap || !(num > 0.0f) || !(num < 1.0f) || !(midlineSpreadRatio > 0.0f)) return num;
    // c is where the body's midline ends up. The two linear pieces meet there and keep 0 and 1
    // fixed, so there is no jump. With a spread of 0.1, the left hand gets c = 0.4: 0.25 becomes
    // 0.2, 0.5 becomes 0.4 and 0.75 becomes 0.7.
    const float c = isLeftHand ? 0.5f - midlineSpreadRatio : 0.5f + midlineSpreadRatio;
    if (num <= 0.5f) return 2.0f * c * num;
    return c + (num - 0.5f) * 2.0f * (1.0f - c);
}

bool AvatarFingers::IsDetectedFingersInvalid(std::span<const Vector3> L, bool isLeftHand) const {
    // Too few points count as not invalid, so a caller must check the size separately.
    if (L.size() < static_cast<std::size_t>(kHandLandmarkCount)) return false;
    constexpr int kKnuckles[4] = {5, 9, 13, 17};
    int bent = 0;
    int wrong = 0;
    for (int f = 0; f < 4; ++f) {
        const int r = kKnuckles[f];
        // The little finger has no neighbour beyond it, so it borrows the ring-to-little
        // direction. That keeps the vector pointing the same way across the palm for all four
        // fingers.
        const Vector3 across = f < 3 ? (L[r + 4] - L[r]).normalized() : (L[17] - L[13]).normalized();
        for (int j = r + 1; j <= r + 2; ++j) {
            const Vector3 s1 = (L[j] - L[j - 1]).normalized();
            const Vector3 s2 = (L[j + 1] - L[j]).normalized();
            // Segments within about 15 degrees of straight are skipped, since their cross product
            // gives no reliable bend side. The negated form skips NaN too.
            if (!(Vector3::Dot(s1, s2) <= 0.966f)) continue;
            ++bent;
            const float bendSide = Vector3::Dot(across, Vector3::Cross(s1, s2).normalized());
            // The hands mirror each other, so the same curl gives opposite signs and the test
            // flips with the side.
            if (isLeftHand ? bendSide > 0.0f : bendSide < 0.0f) ++wrong;
        }
    }
    // Needs at least two bent joints and a strict majority on the wrong side. Two wrong out of
    // three is invalid (4 > 3), while one out of two is not (2 > 2 fails).
    return 2 * wrong > bent && bent > 1;
}

// ---------------------------------------------------------------------------------------------------
// Wrist mapping
// ---------------------------------------------------------------------------------------------------

bool AvatarFingers::ComputeWristTarget(std::span<const Vector3> pose, Vector2 wrist, bool isLeftHand, bool mirrorEnabled,
                                       Vector2 lipPos, Vector2 eyeLeftImgPos, Vector2 eyeRightImgPos, bool isEyeBonesExist,
                                       bool full, float* rawRatio, float* remappedRatio, Vector2& target) const {
    if (pose.size() < 8) return false;
    // A is the image shoulder matched to the avatar's left shoulder and B the one matched to its
    // right. Mirroring swaps them.
    const Vector2 A = XY(mirrorEnabled ? pose[2] : pose[3]);
    const Vector2 B = XY(mirrorEnabled ? pose[3] : pose[2]);
    const float w = (B - A).magnitude();
    // Coincident image shoulders leave both ratios without a value: the side is skipped.
    if (!(w > 1e-5f)) return false;
    const Vector2 u = (B - A) / w;

    const Transform* leftShoulder = Node(HumanBodyBones::LeftUpperArm);
    const Transform* rightShoulder = Node(HumanBodyBones::RightUpperArm);
    if (leftShoulder == nullptr || rightShoulder == nullptr) return false;
    const Vector3 L = leftShoulder->position();
    const Vector3 R = rightShoulder->position();
    Vector2 span{R.x - L.x, R.y - L.y};
    if (full && useHorizontalModelShoulderSpan) span.y = 0.0f;
    const Vector2 spanUnit = span.normalized();
    // With the tilt kept this is the left shoulder itself. With a flattened span it lies at the
    // mean shoulder height: shoulders at (-0.2, 1.4) and (0.2, 1.5) give (-0.2, 1.45).
    const Vector2 origin = (XY(L) + XY(R)) * 0.5f - span * 0.5f;

    // Position along the shoulder line: 0 at A, 1 at B, and outside that range when the wrist is
    // beyond a shoulder.
    const float h = Vector2::Dot(wrist - A, u) / w;
    const float hRemapped = full ? RemapHorizontalRatio(h, isLeftHand) : h;
    if (rawRatio != nullptr) *rawRatio = h;
    if (remappedRatio != nullptr) *remappedRatio = hRemapped;

    Vector2 facePoint;
    Vector3 avatarFace;
    const Transform* leftEye = isEyeBonesExist ? Node(HumanBodyBones::LeftEye) : nullptr;
    const Transform* rightEye = isEyeBonesExist ? Node(HumanBodyBones::RightEye) : nullptr;
    // The image point and the avatar point must describe the same feature, so eyes go with eyes
    // and lips with the head bone. One missing eye bone switches both to the second pair.
    if (leftEye != nullptr && rightEye != nullptr) {
        facePoint = (eyeLeftImgPos + eyeRightImgPos) * 0.5f;
        avatarFace = (leftEye->position() + rightEye->position()) * 0.5f;
    } else {
        const Transform* head = Node(HumanBodyBones::Head);
        if (head == nullptr) return false;
        facePoint = lipPos;
        avatarFace = head->position();
    }
    const float faceHeight = Mathf::Abs(Cross2(spanUnit, XY(avatarFace) - origin));
    const float imageFaceHeight = Mathf::Abs(Cross2(u, facePoint - A));
    // A face point on the image shoulder line gives no height scale: the side is skipped.
    if (!(imageFaceHeight > 1e-5f)) return false;
    // Height as a multiple of the face height, so 1 is level with the face point and the sign
    // tells the side of the shoulder line.
    const float v = Cross2(u, wrist - A) / imageFaceHeight;

    // For a level span 0.4 wide, a ratio of 0.5, a face height of 0.3 and v = 0.5, the target lies
    // 0.2 along and 0.15 above the origin.
    target = origin + span * hRemapped + Perp(spanUnit) * (faceHeight * v);
    return std::isfinite(target.x) && std::isfinite(target.y);
}

bool AvatarFingers::MapArmTarget(std::span<const Vector3> pose, Vector2 wrist, bool mirrorEnabled, Vector2 lipPos,
                                 Vector2 eyeLeftImgPos, Vector2 eyeRightImgPos, bool isEyeBonesExist, Vector2& target) const {
    if (animator.get() == nullptr) return false;
    // The fixed left-hand argument has no effect here: the side matters just for the ratio remap,
    // which is skipped when full is false.
    if (!ComputeWristTarget(pose, wrist, true, mirrorEnabled, lipPos, eyeLeftImgPos, eyeRightImgPos, isEyeBonesExist,
                            false, nullptr, nullptr, target)) {
        return false;
    }
    if (enableAutomaticVerticalMapping) {
        ApplyAutomaticArmMapping(pose, wrist, mirrorEnabled, lipPos, eyeLeftImgPos, eyeRightImgPos, target);
    }
    return true;
}

void AvatarFingers::ApplyAutomaticArmMapping(std::span<const Vector3> pose, Vector2 wrist, bool mirrorEnabled, Vector2 lipPos,
                                             Vector2 eyeLeftImgPos, Vector2 eyeRightImgPos, Vector2& target) const {
    // Every early return in this method leaves the target from ComputeWristTarget in place, so
    // that mapping is the fallback.
    if (animator.get() == nullptr || pose.size() < 8) return;
    const Vector2 A = XY(mirrorEnabled ? pose[2] : pose[3]);
    const Vector2 B = XY(mirrorEnabled ? pose[3] : pose[2]);
    if ((B - A).sqrMagnitude() < 1e-6f) return;
    const Transform* leftShoulder = Node(HumanBodyBones::LeftUpperArm);
    const Transform* rightShoulder = Node(HumanBodyBones::RightUpperArm);
    if (leftShoulder == nullptr || rightShoulder == nullptr) return;
    const Vector3 L = leftShoulder->position();
    const Vector3 R = rightShoulder->position();
    Vector2 span{R.x - L.x, R.y - L.y};
    if (useHorizontalModelShoulderSpan) span.y = 0.0f;
    if (span.sqrMagnitude() < 1e-6f) return;
    const Vector2 u = (B - A).normalized();
    const Vector2 spanUnit = span.normalized();

    Vector3 avatarFace;
    if (!_hasValidInputFaceLandmarks || !TryGetModelFacePoint(avatarFace)) return;
    const Vector2 facePoint =
        _modelFaceHeightReference == ModelFaceHeightReference::HeadFallback ? lipPos : (eyeLeftImgPos + eyeRightImgPos) * 0.5f;
    const Vector2 imageMid = (A + B) * 0.5f;
    const float hi = Cross2(u, facePoint - imageMid);
    if (Mathf::Abs(hi) < 1e-4f) return;
    // sigma and tau turn "towards the face" into the positive direction on the image and on the
    // model separately, so the result does not depend on whether image y grows up or down.
    const float sigma = hi < 0.0f ? -1.0f : 1.0f;
    const Vector2 c = (XY(L) + XY(R)) * 0.5f;
    const float ha = Cross2(spanUnit, XY(avatarFace) - c);
    if (Mathf::Abs(ha) < 1e-4f) return;
    const float tau = ha < 0.0f ? -1.0f : 1.0f;

    const float r = Vector2::Dot(wrist - imageMid, Perp(u) * sigma) / Mathf::Abs(hi);
    const float along = Vector2::Dot(target - c, spanUnit);
    // Keeps the position along the shoulders and replaces the height. With u = (1, 0), hi = -0.2
    // and a wrist 0.1 towards the face, r is 0.5; a model face height of 0.3 then puts the target
    // 0.15 from the shoulder line.
    target = c + spanUnit * along + Perp(spanUnit) * (tau * Mathf::Abs(ha) * r);
}

// ---------------------------------------------------------------------------------------------------
// Arm solve
// ---------------------------------------------------------------------------------------------------

void AvatarFingers::Align(std::span<const Vector3> pose, std::span<const Vector3> hand, bool isLeftHand, int offset,
                          bool mirrorEnabled, Vector2 lipPos, Vector2 eyeLeftImgPos, Vector2 eyeRightImgPos,
                          bool isEyeBonesExist, Tolvane::BoneRotationTable& table) {
    // The order matters: the muscle clamp acts after the arm rotations are written, and AlignHands
    // receives no landmarks, so it must follow the arm solve.
    AlignArms(pose, hand, isLeftHand, offset, mirrorEnabled, lipPos, eyeLeftImgPos, eyeRightImgPos, isEyeBonesExist, table, true);
    if (Tolvane::AvatarMuscle* clamp = am.get()) clamp->Apply();
    AlignHands(isLeftHand, table);
}

void AvatarFingers::AlignArms(std::span<const Vector3> pose, std::span<const Vector3> hand, bool isLeftHand, int offset,
                              bool mirrorEnabled, Vector2 lipPos, Vector2 eyeLeftImgPos, Vector2 eyeRightImgPos,
                              bool isEyeBonesExist, Tolvane::BoneRotationTable& table, bool isTrackedHandSample) {
    if (animator.get() == nullptr) return;
    Side& s = side(isLeftHand);
    // Counted before the input checks, so a tracked sample rejected further down still uses up a
    // number. Untracked calls carry -1 and leave the counter alone.
    const int sampleSerial = isTrackedHandSample ? ++s.trackedHandSampleSerial : -1;

    // Copies of the previous rotations, taken before the solve overwrites the table and passed to
    // the stability step at the end. A missing or non-finite entry is not taken over.
    Baseline lowerBaseline, handBaseline;
    if (const Quaternion* q = table.Find(s.lowerArm); q != nullptr && q->isFinite()) lowerBaseline = {true, *q};
    if (const Quaternion* q = table.Find(s.hand); q != nullptr && q->isFinite()) handBaseline = {true, *q};
    // Cleared ahead of the returns below, so a skipped sample does not keep the flags of the one
    // before it.
    s.suppressFingerAlignment = false;
    s.handRotationHeld = false;
    s.hasPendingPalmNormal = false;

    if (pose.size() < 8 || hand.size() < static_cast<std::size_t>(kHandLandmarkCount) || offset < 0 || offset > 1) return;
    Transform* upper = Node(s.upperArm);
    const Transform* lower = Node(s.lowerArm);
    const Transform* handNode = Node(s.hand);
    if (upper == nullptr || lower == nullptr || handNode == nullptr) return;

    // Wrist target in the avatar's world x-y.
    const Vector2 wrist = XY(hand[0]);
    Vector2 target;
    float raw = 0.0f, remapped = 0.0f;
    if (!ComputeWristTarget(pose, wrist, isLeftHand, mirrorEnabled, lipPos, eyeLeftImgPos, eyeRightImgPos, isEyeBonesExist,
                            true, &raw, &remapped, target)) {
        return;
    }
    s.horizontalRatioRaw = raw;
    s.horizontalRatioRemapped = remapped;
    if (enableAutomaticVerticalMapping) {
        ApplyAutomaticArmMapping(pose, wrist, mirrorEnabled, lipPos, eyeLeftImgPos, eyeRightImgPos, target);
    }

    // Upper arm: aim at the elbow point, forearm length back from the target along the image forearm.
    const Vector3 elbowImage = pose[static_cast<std::size_t>(4 + offset)];
    const Vector2 elbowToWrist{elbowImage.x - wrist.x, elbowImage.y - wrist.y};  // elbow - wrist
    const float denominator = elbowToWrist.sqrMagnitude() + kHandZ * kHandZ;
    if (!(denominator > 0.0f)) return;  // forearm seen end-on without a depth: no direction
    const float forearmLength = handNode->localPosition().magnitude();
    // Scales the image forearm, with kHandZ as its assumed depth, to the model's forearm length.
    // If the image offset were 0.3 and the depth 0.4, its length would be 0.5, and a forearm of
    // 0.25 would give k = 0.5.
    const float k = forearmLength / Mathf::Sqrt(denominator);
    const Vector3 elbowPoint{target.x + elbowToWrist.x * k, target.y + elbowToWrist.y * k, upper->position().z + kHandZ * k};
    const Transform* parent = upper->parent();
    // Subtracting the upper arm's own offset turns the point into a direction from the shoulder in
    // the parent's space, the space in which a local rotation acts.
    const Vector3 elbowLocal = (parent != nullptr ? parent->InverseTransformPoint(elbowPoint) : elbowPoint) - upper->localPosition();
    const Quaternion upperRotation = Quaternion::FromToRotation(lower->localPosition(), elbowLocal);
    // Stops before the first table write, so a non-finite solve leaves all three bones as they
    // were.
    if (!upperRotation.isFinite()) return;
    SetQuaternionToBone(table, s.upperArm, upperRotation, -1.0f);

    // Lower arm: swing onto the forearm direction, then twist the palm width into place.
    const Quaternion parentWorld = parent != nullptr ? parent->rotation() : Quaternion::identity();
    // Takes world directions into the upper arm's space using the rotation just solved. The node
    // itself may still hold the previous pose, so its world rotation cannot be used.
    const Quaternion M = Quaternion::Inverse(upperRotation) * Quaternion::Inverse(parentWorld);
    const Vector3 axis = handNode->localPosition().normalized();
    const Vector3 forearm = M * Vector3{-elbowToWrist.x, -elbowToWrist.y, kHandZ}.normalized();
    const Quaternion swing = Quaternion::FromToRotation(axis, forearm);
    const std::array<Vector3, kHandLandmarkCount>& C = s.fingerLocalCoord;
    ArmSolveFrame frame;
    frame.upperParent = parent;
    frame.elbowToWrist = elbowToWrist;
    frame.M = M;
    frame.swing = swing;
    frame.forearm = forearm;
    frame.modelWidth = (C[5] - C[9]).normalized();
    Vector3 modelWidth = swing * frame.modelWidth;
    Vector3 inputWidth = M * (hand[5] - hand[9]).normalized();
    // A roll about the forearm can move just the part of the palm width perpendicular to it, so
    // the comparison is made in that plane.
    frame.projectedModelWidth = Vector3::ProjectOnPlane(modelWidth, forearm);
    frame.projectedInputWidth = Vector3::ProjectOnPlane(inputWidth, forearm);
    if (forearm.sqrMagnitude() > 0.0f) {
        modelWidth = frame.projectedModelWidth;
        inputWidth = frame.projectedInputWidth;
    }
    modelWidth = modelWidth.normalized();
    inputWidth = inputWidth.normalized();
    const float widthDot = Vector3::Dot(modelWidth, inputWidth);
    Quaternion twist;
    if (widthDot > kCosZeroPointOneDegree) {
        twist = Quaternion::identity();
    } else if (widthDot < -kCosZeroPointOneDegree) {
        // Opposite vectors do not define a rotation axis. Naming the forearm keeps the half-turn a
        // pure roll, where an arbitrary axis could swing the forearm away.
        twist = Quaternion::AngleAxis(180.0f, forearm);
    } else {
        twist = Quaternion::FromToRotation(modelWidth, inputWidth);
    }
    const Quaternion lowerRotation = ClampTwist(twist * swing, axis, maxForearmTwistDegrees);
    SetQuaternionToBone(table, s.lowerArm, lowerRotation, -1.0f);

    // Hand: palm normal onto the input palm normal, then the index direction within the palm plane.
    const Quaternion N = Quaternion::Inverse(lowerRotation) * M;
    // Both offsets start at the wrist, so their cross product is the palm normal. The input normal
    // uses the same index-then-middle order; swapping one of them would turn the palm over.
    const Vector3 modelNormal = Vector3::Cross(C[5], C[9]).normalized();
    frame.toIndex = (hand[5] - hand[0]).normalized();
    frame.toMiddle = (hand[9] - hand[0]).normalized();
    const Vector3 inputForward = N * frame.toIndex;
    const Vector3 inputMiddle = N * frame.toMiddle;
    const Vector3 inputNormal = Vector3::Cross(inputForward, inputMiddle).normalized();
    const Quaternion palmSwing = Quaternion::FromToRotation(modelNormal, inputNormal);
    // Once the normals agree, what remains is a turn within the palm plane. Projecting both index
    // directions there keeps palmTurn from tilting the normal again.
    const Vector3 modelIndex = Vector3::ProjectOnPlane(palmSwing * C[5].normalized(), inputNormal).normalized();
    const Vector3 inputIndex = Vector3::ProjectOnPlane(inputForward, inputNormal).normalized();
    const Quaternion palmTurn = Quaternion::FromToRotation(modelIndex, inputIndex);
    const Quaternion handRotation = ClampTwist(palmTurn * palmSwing, axis, maxHandTwistDegrees);
    SetQuaternionToBone(table, s.hand, handRotation, -1.0f);

    // Takes world directions into the space of the solved hand, which is what TryGetCachedHand
    // returns with the points.
    s.cachedArmQuaternion = Quaternion::Inverse(handRotation) * N;
    // The points are copied because the span belongs to the caller and may not outlive this call.
    for (int i = 0; i < kHandLandmarkCount; ++i) s.cachedHandLandmarks[static_cast<std::size_t>(i)] = hand[static_cast<std::size_t>(i)];
    s.hasCachedHandLandmarks = true;
    s.lastWristTarget = target;
    s.hasLastWristTarget = true;

    // Runs after the new rotations are in the table, which is why the earlier ones have to be
    // passed in as baselines.
    ApplyHandRotationStability(isLeftHand, frame, isTrackedHandSample, sampleSerial, lowerBaseline, handBaseline, table);
    CommitHandAlignmentState(isLeftHand, isTrackedHandSample);
}
