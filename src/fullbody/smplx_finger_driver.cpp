/*
 * Turns a hand's landmarks into local rotations for the hand and finger bones of a humanoid
 * avatar. A calculation turns the points into the avatar's frame, stretches their depth and lets
 * AvatarFingers fill _rotations; the bones stay as they are until an accept step copies that table
 * into _acceptedRotations and onto the rig. The candidate tables and _world serve both hands,
 * while the stretched points and the flags are kept per side, so a candidate should be accepted or
 * captured before the next calculation. The reapply methods write the accepted pose again, and the
 * relaxed methods write or blend in a resting curl without changing what was accepted.
 */
#include "fullbody/smplx_finger_driver.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "fullbody/orvat_avatar_fingers.hpp"
#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/mathf.hpp"

namespace Orvat {

using engine::HumanBodyBones;
using engine::Mathf;
using engine::Quaternion;
using engine::Transform;
using engine::Vector3;

namespace {

HumanBodyBones Parse(std::string_view name) {
    // LastBone stands for no bone, so a name the parser does not fill in does not pass for a real
    // one.
    HumanBodyBones bone = HumanBodyBones::LastBone;
    engine::TryParseHumanBodyBones(name, bone);
    return bone;
}

HumanBodyBones HandOf(bool isLeftHand) { return isLeftHand ? HumanBodyBones::LeftHand : HumanBodyBones::RightHand; }
HumanBodyBones LowerArmOf(bool isLeftHand) {
    return isLeftHand ? HumanBodyBones::LeftLowerArm : HumanBodyBones::RightLowerArm;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------------

SmplxFingerDriver::SmplxFingerDriver(engine::GameObject* avatar) {
    // The early returns skip the assignment of _ready at the end of the constructor, and the
    // calculations refuse to run without it.
    if (avatar == nullptr || !avatar->alive()) return;
    engine::Animator* rig = avatar->GetComponent<engine::Animator>();
    if (rig == nullptr || !rig->isHuman()) return;
    _animator = rig;
    AvatarFingers* fingers = avatar->GetComponent<AvatarFingers>();
    if (fingers == nullptr) fingers = avatar->AddComponent<AvatarFingers>();
    _fingers = fingers;

    // Registers one bone: identity in all three tables, so a lookup finds an entry before the
    // first solve, and a place in the list that the accept and reapply loops walk.
    auto drive = [this](HumanBodyBones bone) {
        _rotations.Set(bone, Quaternion::identity());
        _alternateRotations.Set(bone, Quaternion::identity());
        _acceptedRotations.Set(bone, Quaternion::identity());
        _driven[static_cast<std::size_t>(_drivenCount++)] = bone;
    };
    for (const char* side : {"Left", "Right"}) {
        const HumanBodyBones hand = Parse(std::string(side) + "Hand");
        // Hands are driven but get no relaxed rotation, which is why the relaxed methods leave the
        // wrist alone.
        if (rig->GetBoneTransform(hand) != nullptr) drive(hand);
    }
    for (const char* side : {"Left", "Right"}) {
        for (const char* finger : FingerNames) {
            for (const char* part : PartNames) {
                const HumanBodyBones bone = Parse(std::string(side) + finger + part);
                const Transform* node = rig->GetBoneTransform(bone);
                if (node == nullptr) continue;
                drive(bone);
                // Bones without a row in RelaxedCurlZ keep this rest rotation as their relaxed
                // pose.
                _relaxedFingerRotations.Set(bone, node->localRotation());
            }
        }
    }

    // Forearm axis and bind finger span in the lower arm's frame (kept for the roll from the span,
    // which is switched off).
    for (int s = 0; s < 2; ++s) {
        const bool left = s == 0;
        _forearmRollReady[static_cast<std::size_t>(s)] = false;
        const Transform* lower = rig->GetBoneTransform(LowerArmOf(left));
        const Transform* hand = rig->GetBoneTransform(HandOf(left));
        const Transform* index =
            rig->GetBoneTransform(left ? HumanBodyBones::LeftIndexProximal : HumanBodyBones::RightIndexProximal);
        const Transform* middle =
            rig->GetBoneTransform(left ? HumanBodyBones::LeftMiddleProximal : HumanBodyBones::RightMiddleProximal);
        if (lower == nullptr || hand == nullptr || index == nullptr || middle == nullptr) continue;
        // Undoing the lower arm's world rotation makes the axis and the span independent of how
        // the arm is posed at this moment.
        const Quaternion toLocal = Quaternion::Inverse(lower->rotation());
        const Vector3 axis = toLocal * (hand->position() - lower->position());
        const Vector3 span = toLocal * (index->position() - middle->position());
        if (axis.sqrMagnitude() < 1e-10f || span.sqrMagnitude() < 1e-10f) continue;
        _forearmAxisLocal[static_cast<std::size_t>(s)] = axis.normalized();
        // Takes out the part of the span that runs along the forearm, as only the rest changes
        // when the forearm rolls. With axis (1, 0, 0) a span of (0.3, 0.4, 0) leaves (0, 0.4, 0).
        const Vector3 perp = axis.sqrMagnitude() < Mathf::Epsilon
                                 ? span
                                 : span - axis.normalized() * Vector3::Dot(span, axis.normalized());
        // A span parallel to the forearm leaves no direction to measure roll from, so the side
        // stays not ready.
        if (perp.sqrMagnitude() < 1e-10f) continue;
        _bindSpanPerpLocal[static_cast<std::size_t>(s)] = perp.normalized();
        _forearmRollReady[static_cast<std::size_t>(s)] = true;
    }

    fingers->SetFingers(avatar, _nameTable, _positionTable);

    // The relaxed pose is pure curl: it replaces the rest rotations taken above.
    for (int s = 0; s < 2; ++s) {
        const std::string side = s == 0 ? "Left" : "Right";
        // The same table serves both hands with the sign turned: a row of 30 gives 30 degrees on
        // the left and -30 on the right.
        const float sign = s == 0 ? 1.0f : -1.0f;
        for (const RelaxedCurl& row : RelaxedCurlZ) {
            const HumanBodyBones bone = Parse(side + row.part);
            // Only bones found on the rig are in the table, so rows for missing finger bones are
            // skipped instead of added.
            if (_relaxedFingerRotations.Contains(bone))
                _relaxedFingerRotations.Set(bone, Quaternion::Euler(0.0f, 0.0f, sign * row.z));
        }
    }

    _ready = fingers->FingersReady() && _drivenCount > 0;
}

// ---------------------------------------------------------------------------------------------------
// Small functions
// ---------------------------------------------------------------------------------------------------

bool SmplxFingerDriver::IsSide(HumanBodyBones bone, bool left) {
    return engine::HumanBodyBonesName(bone).starts_with(left ? "Left" : "Right");
}

// Landmarks 1 to 20 form fingers of four points, each starting at its root: 7 gives 1 + 4 * (6 /
// 4) = 5 by integer division, and 9 gives 9. The wrist and indices out of range give 0.
int SmplxFingerDriver::GetFingerRoot(int landmark) {
    if (landmark < 1 || landmark > 20) return 0;
    return 1 + 4 * ((landmark - 1) / 4);
}

// The order of b and c sets which way the normal points. Points that coincide or lie on a line
// have no plane and give zero instead of a division by almost nothing.
Vector3 SmplxFingerDriver::TriangleNormal(Vector3 a, Vector3 b, Vector3 c) {
    const Vector3 n = Vector3::Cross(b - a, c - a);
    const float length = n.magnitude();
    return length > 1e-5f ? n / length : Vector3::zero();
}

// Lengthens each finger point's offset from its finger root along the palm normal, and more so the
// more squarely the palm faces the z axis. The normal enters twice, so its sign does not matter.
// If either span is too short, the destination is left untouched.
void SmplxFingerDriver::DepthStretch(std::span<const Vector3> source, std::span<Vector3> destination, float cap) {
    if (source.size() < static_cast<std::size_t>(LandmarkCount) ||
        destination.size() < static_cast<std::size_t>(LandmarkCount))
        return;
    const Vector3 n = TriangleNormal(source[0], source[17], source[5]);
    const float facing = Mathf::Abs(Vector3::Dot(n, Vector3::forward()));
    // Runs from 1 for a palm seen edge-on to cap for one facing z. With cap 1.5 and facing 0.8, s
    // is 1.4, so a point 0.02 off its root along the normal ends up at 0.028. A zero normal gives
    // s = 1 and changes nothing.
    const float s = 1.0f + (cap - 1.0f) * Mathf::Min(facing, 1.0f);
    for (int k = 0; k < LandmarkCount; ++k) {
        const std::size_t i = static_cast<std::size_t>(k);
        const int root = GetFingerRoot(k);
        // The wrist and the finger roots stay: they define the palm the offsets are measured from.
        if (root == 0 || root == k) {
            destination[i] = source[i];
            continue;
        }
        destination[i] =
            source[i] + n * ((s - 1.0f) * Vector3::Dot(n, source[i] - source[static_cast<std::size_t>(root)]));
    }
}

// Although const, this moves the avatar. A bone the rig lacks is skipped silently.
void SmplxFingerDriver::SetLocal(HumanBodyBones bone, Quaternion rotation) const {
    const engine::Animator* rig = _animator.get();
    if (rig == nullptr) return;
    if (Transform* node = rig->GetBoneTransform(bone)) node->SetLocalRotation(rotation);
}

// ---------------------------------------------------------------------------------------------------
// Candidates
// ---------------------------------------------------------------------------------------------------

bool SmplxFingerDriver::Solve(bool isLeftHand, std::span<const Vector3> landmarks,
                              FingerSolveMetadata& diagnosticMetadata, bool metricDepth) {
    // Calculates and accepts in one go. When the calculation fails, neither the bones nor the
    // accepted pose change.
    Quaternion hand, alternate;
    if (!CalculateCandidateInternal(isLeftHand, landmarks, diagnosticMetadata, false, false, metricDepth, hand,
                                    alternate))
        return false;
    return AcceptCandidate(isLeftHand, 0);
}

bool SmplxFingerDriver::CalculateCandidate(bool isLeftHand, std::span<const Vector3> landmarks,
                                           FingerSolveMetadata& diagnosticMetadata, Quaternion& handLocalTarget,
                                           bool metricDepth) {
    // The bones are not moved here; the result waits in _rotations for AcceptCandidate.
    Quaternion alternate;
    return CalculateCandidateInternal(isLeftHand, landmarks, diagnosticMetadata, false, false, metricDepth,
                                      handLocalTarget, alternate);
}

bool SmplxFingerDriver::CalculateFingerOnlyCandidate(bool isLeftHand, std::span<const Vector3> landmarks,
                                                     FingerSolveMetadata& diagnosticMetadata,
                                                     Quaternion& handLocalTarget, bool metricDepth) {
    // Solves the fingers against the hand bone as it is posed now. AcceptFingerOnlyCandidate is
    // the matching accept step, as it leaves the wrist unwritten.
    Quaternion alternate;
    return CalculateCandidateInternal(isLeftHand, landmarks, diagnosticMetadata, false, true, metricDepth,
                                      handLocalTarget, alternate);
}

bool SmplxFingerDriver::CalculateCandidateInternal(bool isLeftHand, std::span<const Vector3> landmarks,
                                                   FingerSolveMetadata& diagnosticMetadata, bool calculateAlternate,
                                                   bool fingersOnlyFromSmplxHand, bool metricDepth,
                                                   Quaternion& handLocalTarget, Quaternion& alternateHandLocalTarget) {
    handLocalTarget = Quaternion::identity();
    alternateHandLocalTarget = Quaternion::identity();
    // A cap of 1 makes the stretch factor 1 for any palm direction, so landmarks with metric depth
    // pass through unstretched.
    const float cap = metricDepth ? 1.0f : maxStretchFactor;
    if (landmarks.size() < static_cast<std::size_t>(LandmarkCount) || !_ready) return false;
    const std::size_t side = Side(isLeftHand);
    // Lowered before the later failure returns, so that an alternate left from an earlier solve
    // cannot be accepted as this one's.
    _candidateDiagnosticReady[side] = false;
    _candidateAlternateReady[side] = false;
    const bool diagnostics = HandStabilityDiagnostics::IsActive();

    engine::Animator* rig = _animator.get();
    AvatarFingers* fingers = _fingers.get();
    const Transform* lowerArm = rig != nullptr ? rig->GetBoneTransform(LowerArmOf(isLeftHand)) : nullptr;
    const Transform* handBone = rig != nullptr ? rig->GetBoneTransform(HandOf(isLeftHand)) : nullptr;
    if (fingers == nullptr || lowerArm == nullptr || (fingersOnlyFromSmplxHand && handBone == nullptr)) {
        if (diagnostics) CaptureCalculatedCandidate(isLeftHand, diagnosticMetadata, false, 0);
        return false;
    }

    for (int k = 0; k < LandmarkCount; ++k) {
        const Vector3 p = landmarks[static_cast<std::size_t>(k)];
        // Negating x and z is a half turn about the y axis: (1, 2, 3) becomes (-1, 2, -3). Being a
        // rotation and not a mirror, it keeps the winding of the palm triangle and with it the
        // side its normal points to.
        _world[static_cast<std::size_t>(k)] = Vector3(-p.x, p.y, -p.z);
    }
    std::array<Vector3, LandmarkCount>& stretched = _stretched[side];
    const Vector3 palm = Vector3::Cross(_world[17] - _world[0], _world[5] - _world[0]);
    // Wrist, index root and little finger root must span a real triangle, or there is no palm to
    // orient. The squared limit 1e-10 matches the length limit 1e-5 in TriangleNormal.
    if (!palm.isFinite() || palm.sqrMagnitude() <= 1e-10f) {
        if (diagnostics) {
            stretched = _world;
            CaptureCalculatedCandidate(isLeftHand, diagnosticMetadata, false, 0);
        }
        return false;
    }
    // The stretched points stay stored for this side, because ApplyFingersFromCurrentHand solves
    // from them again later.
    DepthStretch(_world, stretched, cap);

    // Unless the held-hand case below raises it again, accepting this candidate leaves the stored
    // roll as it was.
    _candidateRollValid[side] = false;
    const Quaternion forearm = lowerArm->rotation();
    if (fingersOnlyFromSmplxHand) {
        if (!fingers->CalculateFingersFromHandFrame(isLeftHand, stretched, handBone->rotation(), _rotations))
            return false;
        // The hand's present local rotation is entered as its own target, so the table stays
        // complete and the wrist would not turn.
        handLocalTarget = handBone->localRotation();
        _rotations.Set(HandOf(isLeftHand), handLocalTarget);
    } else if (calculateAlternate) {
        const bool measured = fingers->CalculateHandAndFingerCandidate(isLeftHand, stretched, forearm, false,
                                                                       _rotations, handLocalTarget);
        // The second solve runs only if the first succeeded, and both must succeed. Each has its
        // own table, which lets AcceptCandidate choose between them afterwards.
        const bool reversed =
            measured && fingers->CalculateHandAndFingerCandidate(isLeftHand, stretched, forearm, true,
                                                                 _alternateRotations, alternateHandLocalTarget);
        if (!reversed) return false;
        _candidateAlternateReady[side] = true;
    } else {
        fingers->SetHandInput(isLeftHand, stretched, forearm, _rotations);
        // When the hand rotation was held instead of solved anew, the last accepted roll still
        // describes it and is carried over as the candidate's roll.
        if (fingers->WasHandRotationHeld(isLeftHand) && _hasAcceptedRoll[side]) {
            _candidateRollDeg[side] = _acceptedRollDeg[side];
            _candidateRollValid[side] = true;
        }
        fingers->AlignHands(isLeftHand, _rotations);
        // Read after AlignHands, which is given the same table, so the caller gets the final hand
        // target.
        if (!_rotations.TryGetValue(HandOf(isLeftHand), handLocalTarget)) return false;
    }

    if (diagnostics) {
        // Uses the unstretched points, as DepthStretch does for its own normal. The factor below
        // repeats that method's formula, so the two have to change together for the record to show
        // what was applied.
        const Vector3 normal = TriangleNormal(_world[0], _world[17], _world[5]);
        _candidatePalmNormal[side] = normal;
        _candidateForearmWorld[side] = forearm;
        _candidateHandLocal[side] = handLocalTarget;
        _candidateAlternateHandLocal[side] = alternateHandLocalTarget;
        _candidatePalmDot[side] = Mathf::Abs(Vector3::Dot(normal, Vector3::forward()));
        _candidateDynamicStretch[side] = 1.0f + (cap - 1.0f) * Mathf::Min(_candidatePalmDot[side], 1.0f);
        _candidateStretchCap[side] = cap;
        _candidateDiagnosticReady[side] = true;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Accepting and writing
// ---------------------------------------------------------------------------------------------------

void SmplxFingerDriver::AcceptFrom(bool isLeftHand, const ::Tolvane::BoneRotationTable& source, bool fingersOnly) {
    for (HumanBodyBones bone : Driven()) {
        // The driven list holds both hands, so the other side is filtered out. With fingersOnly
        // the hand's accepted entry also keeps its earlier value.
        if (!IsSide(bone, isLeftHand) || (fingersOnly && IsHandBone(bone))) continue;
        Quaternion q;
        // A bone without an entry in the source keeps both its current pose and its last accepted
        // rotation.
        if (!source.TryGetValue(bone, q)) continue;
        _acceptedRotations.Set(bone, q);
        SetLocal(bone, q);
    }
    _hasAcceptedPose[Side(isLeftHand)] = true;
}

bool SmplxFingerDriver::AcceptCandidate(bool isLeftHand, int candidateIndex) {
    const std::size_t side = Side(isLeftHand);
    // Index 1 needs a finished alternate; any other index takes the measured solve. Call this only
    // after a calculation returned true, and before CaptureCalculatedCandidate, which lowers the
    // alternate flag when it records.
    if (candidateIndex == 1 && !_candidateAlternateReady[side]) return false;
    AcceptFrom(isLeftHand, candidateIndex == 1 ? _alternateRotations : _rotations, false);
    if (_candidateRollValid[side]) {
        _acceptedRollDeg[side] = _candidateRollDeg[side];
        _hasAcceptedRoll[side] = true;
        _prevSolveRollDeg[side] = _candidateRollDeg[side];
        _hasPrevSolveRoll[side] = true;
    }
    return true;
}

bool SmplxFingerDriver::ReapplyLastAccepted(bool isLeftHand) {
    // Before the first accept the table holds just the identity seeds, which must not reach the
    // bones.
    if (!_hasAcceptedPose[Side(isLeftHand)]) return false;
    for (HumanBodyBones bone : Driven()) {
        Quaternion q;
        if (IsSide(bone, isLeftHand) && _acceptedRotations.TryGetValue(bone, q)) SetLocal(bone, q);
    }
    return true;
}

bool SmplxFingerDriver::ReapplyLastAcceptedFingers(bool isLeftHand) {
    if (!_hasAcceptedPose[Side(isLeftHand)]) return false;
    for (HumanBodyBones bone : Driven()) {
        Quaternion q;
        // Leaves the wrist as it is posed now, for when something else drives the hand.
        if (IsSide(bone, isLeftHand) && !IsHandBone(bone) && _acceptedRotations.TryGetValue(bone, q)) SetLocal(bone, q);
    }
    return true;
}

void SmplxFingerDriver::ApplyRelaxedFingers(bool isLeftHand) {
    constexpr int firstLeft = engine::ToIndex(HumanBodyBones::LeftThumbProximal);
    constexpr int lastLeft = engine::ToIndex(HumanBodyBones::LeftLittleDistal);
    _relaxedFingerRotations.ForEach([&](HumanBodyBones bone, const Quaternion& q) {
        const int id = engine::ToIndex(bone);
        // Relies on the left finger bones being one unbroken run in the enum. The table holds
        // finger bones alone, so an index outside the run belongs to the right hand.
        if ((id >= firstLeft && id <= lastLeft) == isLeftHand) SetLocal(bone, q);
    });
}

void SmplxFingerDriver::ApplyRelaxedFingers() {
    ApplyRelaxedFingers(true);
    ApplyRelaxedFingers(false);
}

void SmplxFingerDriver::BlendFingersTowardRelaxed(bool isLeftHand, float mpWeight) {
    const engine::Animator* rig = _animator.get();
    // A weight near 1 keeps the current fingers, so the work is skipped.
    if (mpWeight >= 0.999f || rig == nullptr) return;
    const float t = Mathf::Clamp01(mpWeight);
    for (HumanBodyBones bone : Driven()) {
        Quaternion relaxed;
        if (!IsSide(bone, isLeftHand) || IsHandBone(bone) || !_relaxedFingerRotations.TryGetValue(bone, relaxed))
            continue;
        if (Transform* node = rig->GetBoneTransform(bone))
            node->SetLocalRotation(Quaternion::Slerp(relaxed, node->localRotation(), t));
    }
}

bool SmplxFingerDriver::ApplyFingersFromCurrentHand(bool isLeftHand) {
    const engine::Animator* rig = _animator.get();
    const Transform* hand = rig != nullptr ? rig->GetBoneTransform(HandOf(isLeftHand)) : nullptr;
    AvatarFingers* fingers = _fingers.get();
    if (!_ready || hand == nullptr || fingers == nullptr) return false;
    // Fits the last stretched landmarks of this side to the hand's present world rotation, so it
    // belongs after whatever turned the hand. It overwrites the finger candidate in _rotations.
    if (!fingers->CalculateFingersFromHandFrame(isLeftHand, _stretched[Side(isLeftHand)], hand->rotation(), _rotations))
        return false;
    AcceptFrom(isLeftHand, _rotations, true);
    return true;
}

bool SmplxFingerDriver::AcceptFingerOnlyCandidate(bool isLeftHand) {
    // Takes neither the alternate nor the roll into account, as a solve of this kind produces
    // none.
    AcceptFrom(isLeftHand, _rotations, true);
    return true;
}

void SmplxFingerDriver::ClearForearmRoll() {
    // Only the flags are lowered; the stored angles are ignored while these are false. A held hand
    // then yields no candidate roll.
    _hasAcceptedRoll.fill(false);
    _candidateRollValid.fill(false);
    _hasPrevSolveRoll.fill(false);
}

bool SmplxFingerDriver::TryGetCandidateRotation(HumanBodyBones bone, Quaternion& rotation) const {
    // Looks at the measured solve, even if the alternate was the one accepted.
    return _rotations.TryGetValue(bone, rotation);
}

// ---------------------------------------------------------------------------------------------------
// Diagnostics
// ---------------------------------------------------------------------------------------------------

void SmplxFingerDriver::CaptureCalculatedCandidate(bool isLeftHand, FingerSolveMetadata& metadata, bool accepted,
                                                   int selectedBranch) {
    const std::size_t side = Side(isLeftHand);
    // Each calculation can be recorded once. Since _world is shared, the capture has to come
    // before the other hand is calculated, or it would pair this side's targets with the wrong
    // points.
    if (!HandStabilityDiagnostics::IsActive() || !_candidateDiagnosticReady[side]) return;
    const std::string prefix = isLeftHand ? "Left" : "Right";
    auto fill = [&](const ::Tolvane::BoneRotationTable& table, std::array<Quaternion, 16>& out) {
        Quaternion q = Quaternion::identity();
        // Slot 0 is the hand and the other 15 follow finger by finger, part by part; a bone
        // without an entry is recorded as identity.
        out[0] = table.TryGetValue(HandOf(isLeftHand), q) ? q : Quaternion::identity();
        int i = 1;
        for (const char* finger : FingerNames)
            for (const char* part : PartNames) {
                Quaternion entry;
                out[static_cast<std::size_t>(i++)] =
                    table.TryGetValue(Parse(prefix + finger + part), entry) ? entry : Quaternion::identity();
            }
    };
    fill(_rotations, _diagnosticTargets[side]);
    if (_candidateAlternateReady[side]) fill(_alternateRotations, _diagnosticAlternateTargets[side]);
    metadata.solveExecuted = accepted ? 1 : 0;
    metadata.branchSelected = selectedBranch == 1 ? 1 : 0;
    // Tells the reader of the record whether the alternate targets belong to this solve.
    metadata.branchAvailable = _candidateAlternateReady[side] ? 1 : 0;
    metadata.palmNormal = _candidatePalmNormal[side];
    metadata.palmDot = _candidatePalmDot[side];
    metadata.dynamicStretch = _candidateDynamicStretch[side];
    metadata.maxStretch = _candidateStretchCap[side];
    HandStabilityDiagnostics::CaptureFingerSolve(metadata, _world, _stretched[side], _candidateForearmWorld[side],
                                                 _candidateHandLocal[side], _diagnosticTargets[side],
                                                 _diagnosticAlternateTargets[side]);
    // Lowering both flags ends this candidate: a second capture does nothing and the alternate can
    // no longer be accepted.
    _candidateDiagnosticReady[side] = false;
    _candidateAlternateReady[side] = false;
}

}  // namespace Orvat
