/*
 * Records the stages of hand and arm tracking into preallocated tables, so that a pose can be
 * followed from source points to final bones. StartCapture builds the tables and raises the active
 * flag; the hooks then append rows until a table is full, after which they count drops. Simple
 * hooks fill and count a row in one call, while blend and human-pose rows are opened by a Begin
 * call, filled through a token and counted by the matching Finish call. Finger solves also leave
 * their serials and flags in a state per side, from which arm, blend and final-pose rows fill in
 * what their callers left at zero. The tables stay readable after StopCapture.
 */
#include "diagnostics/hand_stability_diagnostics.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fullbody/mo_cap_anim_blender.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/time.hpp"

namespace Orvat {

namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Transform;
using engine::Vector3;
using Diag = HandStabilityDiagnostics;

// Bit i of a presence mask stands for entry i of its array, so a count above 64 would need an
// undefined shift. The bone count must match because TrackedBones returns the blender's own array
// by reference.
static_assert(Diag::TrackedBoneCount == MoCapAnimBlender::BoneCount);
static_assert(Diag::TrackedBoneCount <= 64 && Diag::BlendVisibilityCount <= 64, "presence masks are 64 bits");

// Everything one capture needs besides the active flag and the generation. In sides, index 0 is
// left and 1 is right. The tables pointer is null until the first StartCapture.
struct State {
    std::unique_ptr<Diag::Tables> tables;
    engine::Ref<TolvaneManager> manager;
    std::array<Diag::SideState, 2> sides{};
    std::int64_t lastFinalPoseSerial = 0;
    float lastFinalPoseTime = 0.0f;
    int lastFinalControllerId = 0, lastFinalAnimatorId = 0;
    std::int64_t lastSourceFrame = 0;
    double lastSourceTime = 0.0;
};

State& S() {
    static State state;
    return state;
}

// Gives the table fresh storage and frees its former rows. The array form without parentheses
// default-initialises the rows, so fields without an initialiser hold no defined value until a
// hook writes them.
template <class Row>
void Allocate(Diag::Table<Row>& table, int capacity) {
    table.rows.reset(new Row[static_cast<std::size_t>(capacity)]);
    table.capacity = capacity;
    table.count = table.dropped = 0;
}

// The next free row, or null (counted as dropped) when the table is full.
template <class Row>
Row* Reserve(Diag::Table<Row>& table) {
    // Reserving does not advance count; the caller does that once the row is filled, so readers
    // that go by count don't meet a half-written row. With capacity 3 and count 3, the call
    // returns null and dropped goes up by one.
    if (table.count >= table.capacity) {
        ++table.dropped;
        return nullptr;
    }
    return &table.rows[static_cast<std::size_t>(table.count)];
}

// Stamps the engine clock only when frame and time are both zero, which is taken as not given. A
// caller's frame 0 with time 0.5 is kept as it is.
template <class Metadata>
void FillClock(Metadata& m) {
    if (m.unityFrame == 0 && m.unityTime == 0.0f) {
        m.unityFrame = engine::Time::frameCount();
        m.unityTime = engine::Time::unscaledTime();
    }
}

// The open row of a token, or null when the token does not name it.
template <class Row>
Row* OpenRow(Diag::Table<Row>& table, int token) {
    // The active test comes first because it also guards the table access in the lines below; a
    // negative token is refused before the division.
    if (!Diag::IsActive() || token < 0 || table.rows == nullptr) return nullptr;
    // A token is generation * TokenStride + row index. The division recovers the generation, so a
    // token kept from an earlier capture is refused. This split holds as long as row indexes stay
    // below TokenStride.
    if (token / Diag::TokenStride != Diag::Generation()) return nullptr;
    // Only the row at count can be open. A token made at count 5 works until its Finish call moves
    // count to 6, and from then on it is refused.
    if (token % Diag::TokenStride != table.count || table.count >= table.capacity) return nullptr;
    return &table.rows[static_cast<std::size_t>(table.count)];
}

// Copies as many entries as fit, sets the rest to T{} and returns the number copied. With room for
// 21, an input of 18 gives 18 copied, 3 defaulted and a result of 18; an input of 25 loses its
// last 4. Writing the tail matters because the rows are not cleared beforehand.
template <class T, std::size_t N>
int CopyUpTo(std::array<T, N>& out, std::span<const T> in) {
    const std::size_t n = std::min(N, in.size());
    std::copy_n(in.begin(), n, out.begin());
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(n), out.end(), T{});
    return static_cast<int>(n);
}

// 42 SMPL-X points: from joint 179 when the list holds the full joint frame, else from its start.
void CopySmplx(std::array<Vector3, Diag::SmplxJoints>& out, std::span<const Vector3> in) {
    // The last joint wanted has index 179 + 42 - 1 = 220, so a full frame needs at least 221
    // entries. A list of 42 points is taken as already cut out.
    CopyUpTo(out, in.size() > 220 ? in.subspan(Diag::SmplxFirst) : in);
}

// Stores the local and world rotations of one stage. A null bone is skipped and keeps the default
// it got when the row was opened. The bone mask is set at stage 0 alone, so it tells nothing about
// a bone that goes missing later.
void CaptureBones(Diag::HumanPoseRow& row, int stage, std::span<const Transform* const> bones) {
    const std::size_t n = std::min<std::size_t>(bones.size(), Diag::HumanPoseBoneCount);
    for (std::size_t b = 0; b < n; ++b) {
        const Transform* t = bones[b];
        if (t == nullptr) continue;
        row.local[static_cast<std::size_t>(stage)][b] = t->localRotation();
        row.world[static_cast<std::size_t>(stage)][b] = t->rotation();
        if (stage == 0) row.metadata.boneMask |= static_cast<std::uint8_t>(1u << b);
    }
    // The stage is marked even if bones were null. Stages 0 and 1 captured give a mask of 3.
    row.metadata.stageMask |= static_cast<std::uint8_t>(1u << stage);
}

void FillRootState(AnimatorRootState& s, const Transform* root, const Transform* hips) {
    // The reset clears both valid flags and the transforms, since the row it belongs to is not
    // cleared by the caller. A missing root or hips then shows as its flag staying unset.
    s = AnimatorRootState{};
    if (root != nullptr) {
        s.rootValid = 1;
        s.rootLocalPosition = root->localPosition();
        s.rootWorldPosition = root->position();
        s.rootLocalRotation = root->localRotation();
        s.rootWorldRotation = root->rotation();
        s.rootLocalScale = root->localScale();
    }
    if (hips != nullptr) {
        s.hipsValid = 1;
        s.hipsLocalPosition = hips->localPosition();
        s.hipsWorldPosition = hips->position();
        s.hipsLocalRotation = hips->localRotation();
        s.hipsWorldRotation = hips->rotation();
        s.hipsLocalScale = hips->localScale();
    }
}

// The order fixes the column of each bone in the rows. Callers must pass their transforms in the
// same order, because CaptureBones goes by position: entry 3 is stored as the right upper arm
// whatever it really is.
constexpr std::array<HumanBodyBones, Diag::HumanPoseBoneCount> kHumanPoseBones = {
    HumanBodyBones::LeftUpperArm,  HumanBodyBones::LeftLowerArm,  HumanBodyBones::LeftHand,
    HumanBodyBones::RightUpperArm, HumanBodyBones::RightLowerArm, HumanBodyBones::RightHand,
};

}  // namespace

// The order of this array is the column order of the final-pose and blend rows and the bit order
// of their masks.
const std::array<HumanBodyBones, Diag::TrackedBoneCount>& HandStabilityDiagnostics::TrackedBones() {
    return MoCapAnimBlender::bonesToUse;
}

const std::array<HumanBodyBones, Diag::HumanPoseBoneCount>& HandStabilityDiagnostics::HumanPoseBones() {
    return kHumanPoseBones;
}

// Linear search; -1 means the bone is not tracked, and SetBlendBone then ignores the call.
int HandStabilityDiagnostics::TrackedBoneIndex(HumanBodyBones bone) {
    const auto& table = TrackedBones();
    const auto it = std::find(table.begin(), table.end(), bone);
    return it == table.end() ? -1 : static_cast<int>(it - table.begin());
}

void HandStabilityDiagnostics::StartCapture(TolvaneManager* manager) {
    // Hooks are turned off before the tables are replaced, so a restart during a running capture
    // does not start new rows in tables about to be freed.
    _active.store(false, std::memory_order_release);
    State& s = S();
    // The new set is complete before it replaces the old one. If an allocation throws, the
    // previous tables survive, though capturing stays off.
    auto tables = std::make_unique<Tables>();
    Allocate(tables->controllerPoses, ControllerPoseCapacity);
    Allocate(tables->smplx, SmplxCapacity);
    Allocate(tables->armSolves, ArmSolveCapacity);
    Allocate(tables->fingerSolves, FingerSolveCapacity);
    Allocate(tables->finalPoses, FinalPoseCapacity);
    Allocate(tables->blend, BlendCapacity);
    Allocate(tables->humanPose, HumanPoseCapacity);
    s.tables = std::move(tables);
    s.manager = manager;
    // Without this reset, the first rows of the new capture would inherit serials from the last
    // finger solve of the previous one.
    s.sides = {};
    s.lastFinalPoseSerial = 0;
    s.lastFinalPoseTime = 0.0f;
    s.lastFinalControllerId = s.lastFinalAnimatorId = 0;
    s.lastSourceFrame = 0;
    s.lastSourceTime = 0.0;
    // Makes tokens from the previous capture invalid, even where their row index would match
    // again.
    ++_generation;
    // The tables exist before any hook can see the flag.
    _active.store(true, std::memory_order_release);
}

// Only lowers the flag. The tables remain for Capture to read, and a row still open is left out of
// count because its Finish call now returns early.
void HandStabilityDiagnostics::StopCapture() { _active.store(false, std::memory_order_release); }

// Null before the first StartCapture. The state owns the tables, and the next StartCapture frees
// them, so the pointer must not be kept across a restart.
const HandStabilityDiagnostics::Tables* HandStabilityDiagnostics::Capture() { return S().tables.get(); }

// Any side other than 0 is read as right.
const HandStabilityDiagnostics::SideState& HandStabilityDiagnostics::LastSide(int side) {
    return S().sides[side == 0 ? 0 : 1];
}
std::int64_t HandStabilityDiagnostics::LastSourceFrame() { return S().lastSourceFrame; }
double HandStabilityDiagnostics::LastSourceTime() { return S().lastSourceTime; }

// ---- hooks ----

void HandStabilityDiagnostics::RecordControllerPose(const engine::Component* controller, std::int64_t poseSerial,
                                                    std::int64_t sourceFrame, double sourceTime, int trackId,
                                                    int slotId) {
    // This test has to precede the table access, since the tables pointer is null until a capture
    // has started.
    if (!IsActive()) return;
    ControllerPoseMapping* row = Reserve(S().tables->controllerPoses);
    if (row == nullptr) return;
    *row = ControllerPoseMapping{controller != nullptr ? controller->instanceId() : 0,
                                 poseSerial,
                                 sourceFrame,
                                 sourceTime,
                                 trackId,
                                 slotId,
                                 engine::Time::frameCount(),
                                 engine::Time::unscaledTime()};
    // Counting comes last, after the row is complete.
    ++S().tables->controllerPoses.count;
}

void HandStabilityDiagnostics::CaptureSmplx(const SmplxMetadata& metadata, std::span<const Vector3> raw,
                                            std::span<const Vector3> filtered, std::span<const Vector3> corrected) {
    if (!IsActive()) return;
    State& s = S();
    // Updated before a row is reserved, so LastSourceFrame and LastSourceTime keep following the
    // source even when the table is full.
    s.lastSourceFrame = metadata.sourceFrame;
    s.lastSourceTime = metadata.sourceTime;
    SmplxRow* row = Reserve(s.tables->smplx);
    if (row == nullptr) return;
    row->metadata = metadata;
    FillClock(row->metadata);
    CopySmplx(row->raw, raw);
    CopySmplx(row->filtered, filtered);
    CopySmplx(row->corrected, corrected);
    ++s.tables->smplx.count;
}

void HandStabilityDiagnostics::CaptureArmSolve(const ArmSolveMetadata& metadata, Quaternion forearmWorld,
                                               Quaternion handWorldBefore, Quaternion handWorldAfter,
                                               Vector3 palmNormal, Vector3 bendReference) {
    if (!IsActive()) return;
    State& s = S();
    ArmSolveRow* row = Reserve(s.tables->armSolves);
    if (row == nullptr) return;
    row->metadata = metadata;
    FillClock(row->metadata);
    // The fallback comes from the latest finger solve of the same side. If that solve had submit
    // serial 57 and the caller passes 0, the row gets 57. An arm solve that runs before this
    // frame's finger solve therefore gets the serial of the earlier one.
    const SideState& side = s.sides[metadata.left != 0 ? 0 : 1];
    if (row->metadata.mpSubmitSerial == 0) row->metadata.mpSubmitSerial = side.submitSerial;
    if (row->metadata.packetTimestamp == 0) row->metadata.packetTimestamp = side.packetTimestamp;
    row->forearmWorld = forearmWorld;
    row->handWorldBefore = handWorldBefore;
    row->handWorldAfter = handWorldAfter;
    row->palmNormal = palmNormal;
    row->bendReference = bendReference;
    ++s.tables->armSolves.count;
}

void HandStabilityDiagnostics::CaptureFingerSolve(const FingerSolveMetadata& metadata,
                                                  std::span<const Vector3> controller21,
                                                  std::span<const Vector3> stretched21, Quaternion forearmWorld,
                                                  Quaternion handTargetLocal,
                                                  std::span<const Quaternion> targetHandAndFingers,
                                                  std::span<const Quaternion> alternateHandAndFingers) {
    if (!IsActive()) return;
    State& s = S();
    // The side state is refreshed before the row is reserved. Other tables draw on it, so they
    // must get current serials even when this table has no room left.
    SideState& side = s.sides[metadata.left != 0 ? 0 : 1];
    side.submitSerial = metadata.mpSubmitSerial;
    side.solveSerial = metadata.solveSerial;
    side.packetTimestamp = metadata.packetTimestamp;
    side.sampleAge = metadata.sampleAge;
    side.fresh = metadata.fresh;
    side.reused = metadata.reused;
    side.solved = metadata.solveExecuted;
    FingerSolveRow* row = Reserve(s.tables->fingerSolves);
    if (row == nullptr) return;
    row->metadata = metadata;
    FillClock(row->metadata);
    CopyUpTo(row->controller, controller21);
    CopyUpTo(row->stretched, stretched21);
    row->forearmWorld = forearmWorld;
    row->handTargetLocal = handTargetLocal;
    // The two counts tell real rotations from the defaulted tail, which the arrays alone do not
    // show.
    row->targetCount = CopyUpTo(row->target, targetHandAndFingers);
    row->alternateCount = CopyUpTo(row->alternate, alternateHandAndFingers);
    ++s.tables->fingerSolves.count;
}

void HandStabilityDiagnostics::CaptureAmodeFinal(const engine::Animator* animator, const AModeFinalMetadata& metadata) {
    if (!IsActive() || animator == nullptr) return;
    State& s = S();
    FinalPoseRow* row = Reserve(s.tables->finalPoses);
    if (row == nullptr) return;
    AModeFinalMetadata& m = row->metadata;
    m = metadata;
    FillClock(m);
    const SideState& l = s.sides[0];
    const SideState& r = s.sides[1];
    // Zero means not given for all these fields, flags included. A caller that passes leftFresh 0
    // gets 1 if the last left solve was fresh, so a caller cannot force a zero here.
    if (m.leftSubmitSerial == 0) m.leftSubmitSerial = l.submitSerial;
    if (m.rightSubmitSerial == 0) m.rightSubmitSerial = r.submitSerial;
    if (m.leftSolveSerial == 0) m.leftSolveSerial = l.solveSerial;
    if (m.rightSolveSerial == 0) m.rightSolveSerial = r.solveSerial;
    if (m.leftPacketTimestamp == 0) m.leftPacketTimestamp = l.packetTimestamp;
    if (m.rightPacketTimestamp == 0) m.rightPacketTimestamp = r.packetTimestamp;
    if (m.leftSampleAge == 0.0f) m.leftSampleAge = l.sampleAge;
    if (m.rightSampleAge == 0.0f) m.rightSampleAge = r.sampleAge;
    if (m.leftFresh == 0) m.leftFresh = l.fresh;
    if (m.rightFresh == 0) m.rightFresh = r.fresh;
    if (m.leftReused == 0) m.leftReused = l.reused;
    if (m.rightReused == 0) m.rightReused = r.reused;
    if (m.leftSolved == 0) m.leftSolved = l.solved;
    if (m.rightSolved == 0) m.rightSolved = r.solved;
    if (m.animatorId == 0) m.animatorId = animator->instanceId();
    if (m.avatarId == 0 && animator->gameObject() != nullptr) m.avatarId = animator->gameObject()->instanceId();
    // Without a manager, the two modes keep the values the caller passed.
    if (const TolvaneManager* manager = s.manager.get()) {
        m.enhancedMode = manager->enhancedmode == 1 ? 1 : 0;
        m.mocapMode = static_cast<int>(manager->flat);
    }
    // The mask must start at zero because bits are only added below and the row was not cleared.
    row->presentMask = 0;
    const auto& bones = TrackedBones();
    for (std::size_t i = 0; i < bones.size(); ++i) {
        const Transform* t = animator->GetBoneTransform(bones[i]);
        // An absent bone gets identity and zero so that its columns hold defined values. The clear
        // mask bit is what separates it from a real bone that happens to be at identity.
        if (t == nullptr) {
            row->localRotation[i] = row->worldRotation[i] = Quaternion::identity();
            row->worldPosition[i] = Vector3{};
            continue;
        }
        row->localRotation[i] = t->localRotation();
        row->worldRotation[i] = t->rotation();
        row->worldPosition[i] = t->position();
        row->presentMask |= std::uint64_t{1} << i;
    }
    FillRootState(row->root, animator->transform(), animator->GetBoneTransform(HumanBodyBones::Hips));
    s.lastFinalPoseSerial = m.poseSerial;
    s.lastFinalPoseTime = m.poseTime;
    s.lastFinalControllerId = m.controllerId;
    s.lastFinalAnimatorId = m.animatorId;
    ++s.tables->finalPoses.count;
}

// Opens the next blend row and returns its token, or NoToken when inactive or full. The row stays
// uncounted until FinishBlendFrame. If that call never comes, the next Begin takes the same slot,
// which is why the whole row is reset first.
int HandStabilityDiagnostics::BeginBlendFrame(const BlendMetadata& metadata) {
    if (!IsActive()) return NoToken;
    State& s = S();
    Table<BlendRow>& table = s.tables->blend;
    BlendRow* row = Reserve(table);
    if (row == nullptr) return NoToken;
    *row = BlendRow{};
    row->metadata = metadata;
    FillClock(row->metadata);
    if (row->metadata.leftSubmitSerial == 0) row->metadata.leftSubmitSerial = s.sides[0].submitSerial;
    if (row->metadata.rightSubmitSerial == 0) row->metadata.rightSubmitSerial = s.sides[1].submitSerial;
    // NaN marks a visibility that was not supplied, which keeps it apart from a real 0. The masks
    // stay zero until SetBlendVisibility runs.
    row->world.fill(std::numeric_limits<float>::quiet_NaN());
    row->filtered.fill(std::numeric_limits<float>::quiet_NaN());
    // Packs generation and row index into one number, which OpenRow takes apart again.
    return table.count + _generation * TokenStride;
}

void HandStabilityDiagnostics::SetBlendVisibility(int token, std::span<const float> world33,
                                                  std::span<const float> filtered33) {
    if (!IsActive()) return;
    BlendRow* row = OpenRow(S().tables->blend, token);
    if (row == nullptr) return;
    // Rebuilds array and mask together, so a second call replaces the first completely. Entries
    // past the end of the input become NaN, and a NaN in the input counts as absent too: the input
    // 0.9, NaN, 0.4 gives mask 5 (bits 0 and 2).
    auto fill = [](std::array<float, BlendVisibilityCount>& out, std::uint64_t& mask, std::span<const float> in) {
        mask = 0;
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = i < in.size() ? in[i] : std::numeric_limits<float>::quiet_NaN();
            if (!std::isnan(out[i])) mask |= std::uint64_t{1} << i;
        }
    };
    fill(row->world, row->worldMask, world33);
    fill(row->filtered, row->filteredMask, filtered33);
}

void HandStabilityDiagnostics::SetBlendBone(int token, HumanBodyBones bone, Quaternion amodeRaw, Quaternion selected,
                                            Quaternion baseAnimation, Quaternion blendTarget, Quaternion output) {
    if (!IsActive()) return;
    BlendRow* row = OpenRow(S().tables->blend, token);
    if (row == nullptr) return;
    const int i = TrackedBoneIndex(bone);
    if (i < 0) return;
    // A second call for the same bone within a frame overwrites the first. Bones that are not
    // reported keep a clear bit in boneMask.
    row->bones[static_cast<std::size_t>(i)] = BlendBoneStages{amodeRaw, selected, baseAnimation, blendTarget, output};
    row->boneMask |= std::uint64_t{1} << i;
}

// Adds the values that are known only after the row was opened. The other metadata from
// BeginBlendFrame stays untouched.
void HandStabilityDiagnostics::UpdateBlendFrame(int token, float leftVisibility, float rightVisibility,
                                                float leftWeight, float rightWeight, float leftReliabilityLerp,
                                                float rightReliabilityLerp, float hipRotationWeight, float smoothTime,
                                                float deltaTime) {
    if (!IsActive()) return;
    BlendRow* row = OpenRow(S().tables->blend, token);
    if (row == nullptr) return;
    BlendMetadata& m = row->metadata;
    m.leftHandVisibility = leftVisibility;
    m.rightHandVisibility = rightVisibility;
    m.leftHandWeight = leftWeight;
    m.rightHandWeight = rightWeight;
    m.leftReliabilityLerp = leftReliabilityLerp;
    m.rightReliabilityLerp = rightReliabilityLerp;
    m.hipRotationWeight = hipRotationWeight;
    m.smoothTime = smoothTime;
    m.deltaTime = deltaTime;
}

void HandStabilityDiagnostics::UpdateBlendPosition(int token, const BlendPositionMetadata& position) {
    if (!IsActive()) return;
    BlendRow* row = OpenRow(S().tables->blend, token);
    if (row == nullptr) return;
    row->position = position;
    // Lets a reader tell a position block that was set from the default one left by the row reset.
    row->hasPosition = 1;
}

void HandStabilityDiagnostics::FinishBlendFrame(int token) {
    if (!IsActive()) return;
    // Counting the row closes it. A repeated call with the same token finds count moved on and
    // does nothing, so a frame is not counted twice.
    if (OpenRow(S().tables->blend, token) != nullptr) ++S().tables->blend.count;
}

int HandStabilityDiagnostics::BeginHumanPoseFrame(const HumanPoseMetadata& metadata,
                                                  std::span<const Transform* const> bones) {
    if (!IsActive()) return NoToken;
    Table<HumanPoseRow>& table = S().tables->humanPose;
    HumanPoseRow* row = Reserve(table);
    if (row == nullptr) return NoToken;
    *row = HumanPoseRow{};
    row->metadata = metadata;
    FillClock(row->metadata);
    // The masks must show what was captured here, so bits carried in by the caller's metadata are
    // dropped before stage 0 is taken.
    row->metadata.stageMask = row->metadata.boneMask = 0;
    CaptureBones(*row, 0, bones);
    return table.count + _generation * TokenStride;
}

void HandStabilityDiagnostics::CaptureHumanPoseStage(int token, int stage, std::span<const Transform* const> bones) {
    // Stage 0 belongs to BeginHumanPoseFrame, which also sets the bone mask. The upper bound
    // protects the stage arrays, which CaptureBones indexes unchecked.
    if (!IsActive() || stage < 1 || stage >= HumanPoseStages) return;
    HumanPoseRow* row = OpenRow(S().tables->humanPose, token);
    if (row != nullptr) CaptureBones(*row, stage, bones);
}

// Writes just the final values of six muscles; whatever else the metadata held at the start of the
// frame is kept.
void HandStabilityDiagnostics::UpdateHumanPoseFinalMuscles(int token, float m39, float m40, float m42, float m48,
                                                           float m49, float m51) {
    if (!IsActive()) return;
    HumanPoseRow* row = OpenRow(S().tables->humanPose, token);
    if (row == nullptr) return;
    HumanPoseMetadata& m = row->metadata;
    m.muscle39Final = m39;
    m.muscle40Final = m40;
    m.muscle42Final = m42;
    m.muscle48Final = m48;
    m.muscle49Final = m49;
    m.muscle51Final = m51;
}

void HandStabilityDiagnostics::FinishHumanPoseFrame(int token) {
    if (!IsActive()) return;
    // Until this call the row can still be changed through its token; afterwards it is counted and
    // the token no longer matches.
    if (OpenRow(S().tables->humanPose, token) != nullptr) ++S().tables->humanPose.count;
}

}  // namespace Orvat
