// Tracked-rig solver core: binding, pose step with body yaw, calibration, the per-frame copy onto the
// rig and the debug lines. Contract: avatar_body2.hpp.
#include "halfbody/avatar_body2.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>

#include "halfbody/avatar_fingers.hpp"
#include "halfbody/avatar_muscle.hpp"
#include "platform/engine/color.hpp"
#include "platform/engine/debug.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

namespace {

constexpr std::string_view kLogPrefix = "[AvatarBody2] ";
// Parallel to kBodyRotationBones: bodyRotationBoneIndex selects from both lists, so their order
// must match. UpperChest stays last because a rig without it is handled by cutting
// bodyRotationBoneCount to 2.
constexpr std::array<std::string_view, 3> kBodyRotationBoneNames{"Spine", "Chest", "UpperChest"};
constexpr std::array<HumanBodyBones, 3> kBodyRotationBones{HumanBodyBones::Spine, HumanBodyBones::Chest,
                                                           HumanBodyBones::UpperChest};

// An empty span passes, so callers test the length themselves, and they do it first because
// span::first(n) needs at least n elements.
bool AllFinite(std::span<const float> values) {
    for (float v : values)
        if (!std::isfinite(v)) return false;
    return true;
}

bool UsableHumanoid(const engine::Animator* rig) {
    return rig != nullptr && rig->avatar() != nullptr && rig->avatar()->isValid() && rig->isHuman();
}

// Degrees in 0..360 to -180..180.
float SignedDegrees(float degrees) { return degrees > 180.0f ? degrees - 360.0f : degrees; }

}  // namespace

// What RebindModel puts back when building a binding fails (the companion reference excepted).
struct AvatarBody2::BindingBackup {
    // RebindModel fills this struct by position, so the member order must match its initialiser
    // list. Swapping the two neighbouring ints or the two flags would still compile and restore
    // the wrong values.
    engine::Ref<engine::GameObject> model;
    engine::Ref<engine::Animator> animator;
    Tolvane::BoneNameTable names;
    Tolvane::BonePositionTable positions;
    Tolvane::BoneRotationTable rotations;
    int bodyRotationBoneIndex;
    int bodyRotationBoneCount;
    bool isUppperChestBoneExist;
    bool isEyeBonesExist;
    Tolvane::HumanBoneMap<BindPose> bindPose;
    std::array<engine::Ref<engine::Transform>, engine::kHumanBoneCount> boneCache;
    bool bound;
};

void AvatarBody2::HandIntakeSide::ResetContinuity() {
    stableHandLandmarks.fill(Vector3::zero());
    stableHandLandmarksBackup.fill(Vector3::zero());
    landmarkSnapshot = HandLandmarkContinuitySnapshot{};
    stablePalmFrame = Quaternion::identity();
    hasStablePalmFrame = false;
    palmRecoveryCandidate = Quaternion::identity();
    hasPalmRecoveryCandidate = false;
    palmRecoveryCandidateCount = 0;
    palmRecoveryActive = false;
    handHadTrackingGap = false;
}

// The buffers and windows are set up here, not at binding, because input may arrive while no model
// is bound. With the capacity reserved, the later assign of 24 pose values needs no allocation.
AvatarBody2::AvatarBody2() {
    poseValues.reserve(kPoseValueCount);
    faceLandmarkValues.reserve(kFaceValueCount);
    RebuildLandmarkHistories();
}

AvatarBody2::~AvatarBody2() = default;

// ---- lifecycle ----

void AvatarBody2::Start() {
    engine::GameObject* model = Model.get();
    if (Model == engine::Ref<engine::GameObject>() && gameObject() != nullptr) {
        // No model configured: the scene's convention is the rig this component sits on.
        engine::Animator* rig = nullptr;
        std::string error;
        // This call is only a probe: the rig it finds is dropped and RebindModel resolves it
        // again. Probing first lets a scene without any rig end with an info line instead of the
        // error that a failed RebindModel logs.
        if (!TryResolveHumanoidAnimator(gameObject(), rig, error)) {
            engine::Log::Info(std::string(kLogPrefix) + "No model is set and " + error + " The solver stays unbound.",
                              this);
            return;
        }
        model = gameObject();
    }
    if (!RebindModel(model)) engine::Log::Error(std::string(kLogPrefix) + "Initial model binding failed.", this);
}

// The pose step writes to the tables, not to the nodes, so the rig moves here. Entries persist
// between frames, which means that a frame without new input writes the last solved pose again.
void AvatarBody2::Update() { BoneSynchronizeByTable(); }

void AvatarBody2::LateUpdate() { DrawDebugVisualization(); }

// ---- router inputs ----

void AvatarBody2::SetVerticalScale(float value) {
    // The scale multiplies y of every pose point, so zero would flatten the pose and a negative
    // value would turn it upside down. A new scale applies from the next pose on; values already
    // in the averaging windows keep the old one.
    if (std::isfinite(value) && value > 0.0f) yScale = value;
}

bool AvatarBody2::SetPoseData(std::span<const float> data) {
    const bool accepted = data.size() >= static_cast<std::size_t>(kPoseValueCount) &&
                          AllFinite(data.first(static_cast<std::size_t>(kPoseValueCount)));
    // The flag is written for a refused pose too, so the hands never act on the answer of an
    // earlier frame. The slots, windows and poseValues are touched only after acceptance, and
    // values beyond the 24th are ignored.
    _hasPoseForHandFallback = accepted;
    if (!accepted) return false;
    poseValues.assign(data.begin(), data.begin() + kPoseValueCount);
    ProcessPoseLandmarks();
    return true;
}

void AvatarBody2::SetFaceTransform(std::span<const float> rowMajor16) {
    const auto n = static_cast<std::size_t>(kFaceTransformValueCount);
    // The flag is decided anew on every call, so one bad transform switches the previous one off.
    // The array then still holds the old numbers, which is why readers must check hasFaceTransform
    // first.
    hasFaceTransform = rowMajor16.size() >= n && AllFinite(rowMajor16.first(n));
    if (hasFaceTransform) std::copy(rowMajor16.begin(), rowMajor16.begin() + kFaceTransformValueCount, faceTransformValues.begin());
}

// ---- pose step ----

Vector3 AvatarBody2::AverageLandmark(Vector3 previousAverage, Tolvane::LandmarkWindow* window, Vector3 value, int n,
                                     float invN) {
    // The running form needs previousAverage to be the mean of what the window held before the
    // push. Example with n = 3: the window holds 1, 2, 3 (average 2) and 7 arrives; 1 is removed
    // and (2 * 3 - 1 + 7) / 3 = 4, the mean of 2, 3, 7.
    if (window == nullptr) return value;
    if (n < 1) {
        n = 1;
        invN = 1.0f;
    }
    window->Push(value);
    if (window->Count() > n) {
        const Vector3 removed = window->PopFront();
        return (previousAverage * static_cast<float>(n) - removed + value) * invN;
    }
    // While the window is still filling, the mean is taken over the values present, so the first
    // sample comes back unchanged instead of being pulled towards zero. The push above keeps the
    // divisor at 1 or more.
    Vector3 sum = Vector3::zero();
    for (int i = 0; i < window->Count(); ++i) sum += (*window)[i];
    return sum / static_cast<float>(window->Count());
}

void AvatarBody2::ProcessPoseLandmarks() {
    // The same lower limit of 1 is used in RebuildLandmarkHistories, so window capacity and
    // averaging length agree.
    const int n = numKeepPoseLandmarksHistory < 1 ? 1 : numKeepPoseLandmarksHistory;
    const float invN = 1.0f / static_cast<float>(n);
    for (int i = 0; i < kPoseSlotCount; ++i) {
        const float x = poseValues[static_cast<std::size_t>(i * 3)];
        const float y = poseValues[static_cast<std::size_t>(i * 3 + 1)];
        const float z = poseValues[static_cast<std::size_t>(i * 3 + 2)];
        // Example with mirroring and yScale 0.5625: (0.25, 0.5, 0.1) becomes (0.75, -0.28125,
        // -0.1). The conversion comes before averaging, so the windows hold landmark-space values
        // only.
        const Vector3 value(mirrorEnabled ? 1.0f - x : x, -y * yScale, -z);
        poseLandmarks[i] = AverageLandmark(poseLandmarks[i], &poseLandmarksHistory[i], value, n, invN);
    }

    // A negative index skips the whole block: no bone entry is written, and bodyRotation and
    // _currentBodyYaw keep their last values.
    if (bodyRotationBoneIndex >= 0 && bodyRotationBoneIndex < bodyRotationBoneCount) {
        const Vector3 s2 = poseLandmarks[2];
        const Vector3 s3 = poseLandmarks[3];
        // Depth is much noisier than the image plane: it counts a tenth.
        const Vector3 d = Vector3(s2.x - s3.x, s2.y - s3.y, 0.1f * (s2.z - s3.z)).normalized();
        // The start axis is the direction from slot 3 to slot 2 that counts as facing forward.
        // While mirrored that is left, so d = (-1, 0, 0) gives the identity rotation and yaw 0.
        bodyRotation = Quaternion::FromToRotation(mirrorEnabled ? Vector3::left() : Vector3::right(), d);
        // The yaw is measured before the calibration offset is taken out, so calibrating twice in
        // the same stance stores the same angle instead of adding up. An Euler angle of 350 is
        // kept as -10.
        _currentBodyYaw = SignedDegrees(bodyRotation.eulerAngles().y);
        // Only yaw is corrected; a tilt from uneven shoulders stays in the result. Example: after
        // calibrating at a pure yaw of 12 degrees, the same stance gives 12 followed by -12, which
        // is no rotation.
        SetRotationToBone(toFrontBodyRotation * (bodyRotation * Quaternion::Euler(0.0f, -bodyYawOffset, 0.0f)),
                          kBodyRotationBones[static_cast<std::size_t>(bodyRotationBoneIndex)]);
    }

    // The gap must be computed before the stamp is overwritten. A tracking reset sets the stamp to
    // 0, so the first gap after it equals the clock reading itself.
    const float now = engine::Time::realtimeSinceStartup();
    timeDeltaBetweenMessages = now - timeLastMessageReceived;
    timeLastMessageReceived = now;
}

// ---- binding ----

bool AvatarBody2::TryResolveHumanoidAnimator(engine::GameObject* model, engine::Animator*& animator,
                                             std::string& error) {
    // Cleared first, so a caller that ignores the return value finds null rather than an earlier
    // rig.
    animator = nullptr;
    if (model == nullptr || !model->alive()) {
        error = "the model is null.";
        return false;
    }
    // Pre-order from the model itself, inactive objects included: its own rig comes first.
    std::vector<engine::Animator*> rigs;
    model->GetComponentsInChildren<engine::Animator>(rigs, /*includeInactive=*/true);
    for (engine::Animator* rig : rigs) {
        if (UsableHumanoid(rig)) {
            animator = rig;
            return true;
        }
    }
    error = "'" + model->name() + "' has no valid Humanoid Animator/Avatar.";
    return false;
}

// Every check that can refuse the model runs before the backup and the reset, so a refusal leaves
// rig, tables and tracking state as they were. Past that point the work is done by
// BindModelUnchecked, and an exception from it is undone from the backup.
bool AvatarBody2::RebindModel(engine::GameObject* model) {
    engine::Animator* rig = nullptr;
    std::string error;
    if (!TryResolveHumanoidAnimator(model, rig, error)) {
        engine::Log::Error(std::string(kLogPrefix) + "Cannot bind model: " + error, this);
        return false;
    }
    AvatarFingers* companion = alignFingers.get();
    if (companion == nullptr && gameObject() != nullptr) companion = GetComponent<AvatarFingers>();
    if (companion == nullptr) {
        engine::Log::Error(std::string(kLogPrefix) + "Cannot bind model without AvatarFingers.", this);
        return false;
    }

    // The copy has to be taken before ResetAvatar, which overwrites table entries with bind
    // values. After a rollback the tables therefore hold the last solved pose again, while the
    // tracking state is not backed up and stays reset.
    BindingBackup backup{Model,
                         animator,
                         HumanBodyBonesTable,
                         HumanBodyBonesPositionTable,
                         HumanBodyBonesRotationTable,
                         bodyRotationBoneIndex,
                         bodyRotationBoneCount,
                         isUppperChestBoneExist,
                         isEyeBonesExist,
                         _boneToOriginalTransform,
                         _boneTransformCache,
                         bound_};
    // This must run while the old bone cache is still in place, because it finds the nodes through
    // it. It also matters when the same rig is bound again: BindModelUnchecked records the nodes'
    // current pose as the bind pose, and without this step that would be a tracked pose.
    ResetAvatar();

    std::string failure;
    try {
        // The object handed on is the one carrying the Animator, so Model may end up as a
        // descendant of the object the caller passed.
        BindModelUnchecked(rig->gameObject(), rig, companion);
        return true;
    } catch (const std::exception& e) {
        // The text is copied because the exception object is gone once the handler ends, and it is
        // logged only after the restore.
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }

    // The values are assigned back into the same members, so table addresses already given to the
    // companion stay valid.
    Model = backup.model;
    animator = backup.animator;
    HumanBodyBonesTable = std::move(backup.names);
    HumanBodyBonesPositionTable = backup.positions;
    HumanBodyBonesRotationTable = backup.rotations;
    bodyRotationBoneIndex = backup.bodyRotationBoneIndex;
    bodyRotationBoneCount = backup.bodyRotationBoneCount;
    isUppperChestBoneExist = backup.isUppperChestBoneExist;
    isEyeBonesExist = backup.isEyeBonesExist;
    _boneToOriginalTransform = backup.bindPose;
    _boneTransformCache = backup.boneCache;
    bound_ = backup.bound;
    // The companion may have been pointed at the failed model, so it is handed the restored one.
    // alignFingers is not rolled back and can already name the new companion. Without an earlier
    // binding there is nothing to hand over.
    if (AvatarFingers* restoredCompanion = alignFingers.get();
        restoredCompanion != nullptr && Model.get() != nullptr && animator.get() != nullptr) {
        // SetFingers can throw here as well. The exception is logged and swallowed, so the caller
        // still gets false and the original failure is still reported below.
        try {
            restoredCompanion->SetFingers(Model.get(), HumanBodyBonesTable, HumanBodyBonesPositionTable);
            restoredCompanion->am = Model->GetComponent<Tolvane::AvatarMuscle>();
        } catch (const std::exception& e) {
            engine::Log::Exception(e.what(), this);
        } catch (...) {
            engine::Log::Exception("unknown exception", this);
        }
    }
    engine::Log::Exception(failure, this);
    engine::Log::Error(std::string(kLogPrefix) + "Model binding failed; the previous binding was restored.", this);
    return false;
}

void AvatarBody2::BindModelUnchecked(engine::GameObject* model, engine::Animator* rig, AvatarFingers* companion) {
    Model = model;
    animator = rig;
    alignFingers = companion;
    HumanBodyBonesTable.Clear();
    HumanBodyBonesPositionTable.Clear();
    HumanBodyBonesRotationTable.Clear();
    bodyRotationBoneCount = 2;

    _boneToOriginalTransform.Clear();
    // Every slot is written, null included, so no node of the previous rig survives in the cache.
    // Bones the rig lacks get no bind pose and are therefore not visited by ResetAvatar.
    for (int i = 0; i < engine::kHumanBoneCount; ++i) {
        const auto bone = static_cast<HumanBodyBones>(i);
        engine::Transform* node = rig->GetBoneTransform(bone);
        _boneTransformCache[static_cast<std::size_t>(i)] = node;
        if (node != nullptr) _boneToOriginalTransform.Set(bone, BindPose{node->localPosition(), node->localRotation()});
    }
    // The flag must be set before the calls below, since BoneNode returns null while it is false.
    // The upper chest and the eyes would then count as missing, and the spine entries would get no
    // position, so the copy would skip them.
    bound_ = true;

    RebuildBodyRotationBones();
    isEyeBonesExist = BoneNode(HumanBodyBones::LeftEye) != nullptr && BoneNode(HumanBodyBones::RightEye) != nullptr;
    companion->SetFingers(model, HumanBodyBonesTable, HumanBodyBonesPositionTable);
    companion->am = model->GetComponent<Tolvane::AvatarMuscle>();
    // The rest poses are written after the tables were cleared and the companion was given the new
    // model; any earlier, the clearing would discard them.
    companion->SetToRestPose(true, HumanBodyBonesRotationTable);
    companion->SetToRestPose(false, HumanBodyBonesRotationTable);
    ResetTrackingState();
}

void AvatarBody2::RebuildBodyRotationBones() {
    isUppperChestBoneExist = BoneNode(HumanBodyBones::UpperChest) != nullptr;
    bodyRotationBoneCount = isUppperChestBoneExist ? 3 : 2;
    // An index that still fits is kept across models. Index 2 chosen on a rig with an upper chest
    // falls back to 0 on a rig without one, where the count is 2. A negative index also becomes 0,
    // so a rebind turns body yaw on again.
    if (bodyRotationBoneIndex < 0 || bodyRotationBoneIndex >= bodyRotationBoneCount) bodyRotationBoneIndex = 0;
    // Identity entries are seeded for every listed bone, not just the one carrying yaw, so the
    // copy holds the others at identity as well.
    for (int i = 0; i < bodyRotationBoneCount; ++i)
        SetRotationToBone(Quaternion::identity(), kBodyRotationBoneNames[static_cast<std::size_t>(i)]);
}

void AvatarBody2::ResetAvatar() {
    if (bound_) {
        _boneToOriginalTransform.ForEach([this](HumanBodyBones bone, const BindPose& bind) {
            engine::Transform* node = BoneNode(bone);
            if (node == nullptr) return;
            node->SetLocalPosition(bind.localPosition);
            node->SetLocalRotation(bind.localRotation);
            // The entries are reset together with the nodes, otherwise the next Update would copy
            // the old pose straight back. Find is used instead of Set so that bones without an
            // entry do not gain one and come under the copy.
            if (Vector3* p = HumanBodyBonesPositionTable.Find(bone)) *p = bind.localPosition;
            if (Quaternion* q = HumanBodyBonesRotationTable.Find(bone)) *q = bind.localRotation;
        });
    }
    ResetTrackingState();
}

void AvatarBody2::RebuildLandmarkHistories() {
    // One extra place is needed because AverageLandmark pushes the new value before it removes the
    // oldest: a history of 5 briefly holds 6. Resetting also empties the windows, and the previous
    // average is not read again until they are full.
    const int pose = (numKeepPoseLandmarksHistory < 1 ? 1 : numKeepPoseLandmarksHistory) + 1;
    const int hand = (numKeepHandLandmarksHistory < 1 ? 1 : numKeepHandLandmarksHistory) + 1;
    const int face = (numKeepFaceLandmarksHistory < 1 ? 1 : numKeepFaceLandmarksHistory) + 1;
    for (auto& window : poseLandmarksHistory) window.Reset(pose);
    for (auto& side : hands) {
        for (auto& window : side.landmarkHistory) window.Reset(hand);
        side.lastLandmarksStat.Reset((resetDelayFrames < 1 ? 1 : resetDelayFrames) + 1);
        side.lastLandmarksStatLong.Reset((numFilterFramesLong < 1 ? 1 : numFilterFramesLong) + 1);
    }
    lipLandmarksHistory.Reset(face);
    leftEyeLandmarksHistory.Reset(face);
    rightEyeLandmarksHistory.Reset(face);
}

void AvatarBody2::ResetHeadFilters() {
    // Each filter is replaced by a new one, so no earlier sample influences the first head points
    // after a reset.
    for (auto& filter : faceHeadOneEuroFilters) filter = OneEuroFilter3(OefFrequency, OefPoseMinCutoff, OefPoseBeta, OefDcutoff);
}

void AvatarBody2::ResetTrackingState() {
    // The solved tables, calibration offsets and last measured angles are left alone here. The rig
    // therefore keeps its pose after a bare tracking reset, and calibration outlives a rebind.
    _hasPoseForHandFallback = false;
    _dynamicStretchFactor = 1.0f;
    for (auto& side : hands) {
        side.hasUsableHandLandmarks = false;
        side.fallbackState = HandFallbackState::NoHistory;
        side.fallbackStartedAt = -1.0f;
        side.consecutiveValidFrames = 0;
        side.hasPoseWristFallbackStartRotation = false;
        side.poseWristFallbackStartRotation = Quaternion::identity();
        side.ResetContinuity();
        side.landmarks.fill(Vector3::zero());
        side.stretchedLandmarks.fill(Vector3::zero());
        side.fallbackHandLandmarks.fill(Vector3::zero());
    }
    timeLastMessageReceived = 0.0f;
    timeDeltaBetweenMessages = 0.0f;
    bodyRotation = Quaternion::identity();
    RebuildLandmarkHistories();  // clears the validity histories too
    ResetHeadFilters();
    // During a rebind this runs twice: first from ResetAvatar for the companion held so far, then
    // at the end of BindModelUnchecked for the one just bound.
    if (AvatarFingers* companion = alignFingers.get()) {
        companion->ResetHandRotationStability(true);
        companion->ResetHandRotationStability(false);
        companion->SetInputFaceLandmarksValid(false);
    }
    stretchedLandmarks.fill(Vector3::zero());
    poseLandmarks.fill(Vector3::zero());
    hasFaceTransform = false;
    // Clearing a vector keeps its capacity, so the buffers reserved in the constructor are reused.
    poseValues.clear();
    faceLandmarkValues.clear();
    lipPos = kDefaultLipPos;
    eyeLeftPos = kDefaultEyeLeftPos;
    eyeRightPos = kDefaultEyeRightPos;
}

void AvatarBody2::SetCompanionFaceValid(bool valid) {
    if (AvatarFingers* companion = alignFingers.get()) companion->SetInputFaceLandmarksValid(valid);
}

// ---- tables ----

bool AvatarBody2::HumanBodyBonesTryParse(std::string_view name, HumanBodyBones& bone) {
    return HumanBodyBonesTable.TryResolve(name, bone);
}

void AvatarBody2::SetRotationToBone(Quaternion rotation, std::string_view boneName) {
    HumanBodyBones bone = HumanBodyBones::LastBone;
    if (HumanBodyBonesTryParse(boneName, bone)) SetRotationToBone(rotation, bone);
}

void AvatarBody2::SetRotationToBone(Quaternion rotation, HumanBodyBones bone) {
    if (!engine::IsHumanBone(bone)) return;
    // Writers by bone go through the name table too, so the copy sees the bone.
    HumanBodyBonesTable.Add(engine::HumanBodyBonesName(bone), bone);
    HumanBodyBonesRotationTable.Set(bone, rotation);
    // The position is read from the node only once, when the bone first gets an entry. Later
    // rotation writes leave it alone, so a position moved on the rig by another writer does not
    // leak into the table.
    if (!HumanBodyBonesPositionTable.Contains(bone)) {
        if (engine::Transform* node = BoneNode(bone)) HumanBodyBonesPositionTable.Set(bone, node->localPosition());
    }
}

engine::Transform* AvatarBody2::BoneNode(HumanBodyBones bone) const {
    // The range test must come before the lookup, because the bone value is used directly as an
    // array index.
    if (!bound_ || !engine::IsHumanBone(bone)) return nullptr;
    return _boneTransformCache[static_cast<std::size_t>(engine::ToIndex(bone))].get();
}

// The copy writes local position, then local rotation, of every named bone that has both entries and a
// node. A non-finite entry is left off the rig (the solvers are meant never to produce one; the senders
// read the rig).
void AvatarBody2::BoneSynchronizeByTable() {
    for (int i = 0; i < engine::kHumanBoneCount; ++i) {
        const auto bone = static_cast<HumanBodyBones>(i);
        if (!HumanBodyBonesTable.HasBone(bone)) continue;
        const Vector3* position = HumanBodyBonesPositionTable.Find(bone);
        const Quaternion* rotation = HumanBodyBonesRotationTable.Find(bone);
        if (position == nullptr || rotation == nullptr) continue;
        engine::Transform* node = BoneNode(bone);
        // Position and rotation are written together or not at all: one bad entry leaves the node
        // with its last complete pose.
        if (node == nullptr || !position->isFinite() || !rotation->isFinite()) continue;
        node->SetLocalPosition(*position);
        node->SetLocalRotation(*rotation);
    }
}

// ---- calibration ----

void AvatarBody2::CalibrateHead() {
    // Only the offsets change here. The head entry already in the table is not recomputed, so the
    // rig shows the effect after the next solved frame.
    headPitchOffset = _currentHeadPitch;
    headYawOffset = _currentHeadYaw;
}
void AvatarBody2::CalibrateBodyYaw() { bodyYawOffset = _currentBodyYaw; }
void AvatarBody2::CalibrateHeadPitch() { headPitchOffset = _currentHeadPitch; }
void AvatarBody2::CalibrateHeadYaw() { headYawOffset = _currentHeadYaw; }
void AvatarBody2::CalibrateAll() {
    CalibrateHead();
    CalibrateBodyYaw();
}
void AvatarBody2::ResetHeadCalibration() {
    headPitchOffset = 0.0f;
    headYawOffset = 0.0f;
}
void AvatarBody2::ResetBodyCalibration() { bodyYawOffset = 0.0f; }
void AvatarBody2::ResetAllCalibration() {
    ResetHeadCalibration();
    ResetBodyCalibration();
}

void AvatarBody2::SetBodyRotationBone(int newIndex) {
    // The old bone is cleared before the index moves on. Otherwise it would keep its last yaw, and
    // since spine bones are nested, the new bone's yaw would add to it.
    if (bodyRotationBoneIndex >= 0 && bodyRotationBoneIndex < bodyRotationBoneCount)
        SetRotationToBone(Quaternion::identity(), kBodyRotationBones[static_cast<std::size_t>(bodyRotationBoneIndex)]);
    // Only the upper end is limited: with a count of 2, a request for 2 gives 1, while -1 passes
    // through and switches body yaw off.
    bodyRotationBoneIndex = newIndex < bodyRotationBoneCount - 1 ? newIndex : bodyRotationBoneCount - 1;
}

std::string_view AvatarBody2::BodyRotationBoneName(int index) const {
    // The limit is the current count, not the length of the name list, so index 2 has no name on a
    // rig without an upper chest.
    if (index < 0 || index >= bodyRotationBoneCount) return {};
    return kBodyRotationBoneNames[static_cast<std::size_t>(index)];
}

// ---- debug lines ----

namespace {

void DrawHand(std::span<const Vector3, AvatarBody2::kHandLandmarkCount> hand, Vector3 offset, float scale,
              engine::Color color) {
    auto at = [&](int i) { return offset + hand[static_cast<std::size_t>(i)] * scale; };
    // Point 0 is the wrist and each finger owns the next four points, so finger 1 draws 0-5-6-7-8.
    // Starting every chain at 0 joins all fingers to the wrist.
    for (int finger = 0; finger < 5; ++finger) {
        int previous = 0;
        for (int joint = 1; joint <= 4; ++joint) {
            const int current = finger * 4 + joint;
            engine::Debug::DrawLine(at(previous), at(current), color);
            previous = current;
        }
    }
    // These three lines close the palm across the finger bases; the thumb's base is left out.
    engine::Debug::DrawLine(at(5), at(9), color);
    engine::Debug::DrawLine(at(9), at(13), color);
    engine::Debug::DrawLine(at(13), at(17), color);
}

void DrawCross(Vector3 centre, float halfSize, engine::Color color) {
    engine::Debug::DrawLine(centre - Vector3::right() * halfSize, centre + Vector3::right() * halfSize, color);
    engine::Debug::DrawLine(centre - Vector3::up() * halfSize, centre + Vector3::up() * halfSize, color);
}

}  // namespace

void AvatarBody2::DrawDebugVisualization() const {
    const float scale = debugDrawScale;
    auto at = [&](Vector3 p) { return debugDrawOffset + p * scale; };
    if (drawRawPose) {
        engine::Debug::DrawLine(at(poseLandmarks[2]), at(poseLandmarks[3]), engine::Color::yellow());
        engine::Debug::DrawLine(at(poseLandmarks[2]), at(poseLandmarks[4]), engine::Color::red());
        engine::Debug::DrawLine(at(poseLandmarks[3]), at(poseLandmarks[5]), engine::Color::blue());
        // The size follows the drawing scale, so crosses keep their proportion to the lines: a
        // scale of 2 gives arms of 0.02 from the centre.
        const float half = 0.01f * scale;
        DrawCross(at(poseLandmarks[2]), half, engine::Color::red());
        DrawCross(at(poseLandmarks[4]), half, engine::Color::red());
        DrawCross(at(poseLandmarks[3]), half, engine::Color::blue());
        DrawCross(at(poseLandmarks[5]), half, engine::Color::blue());
    }
    if (drawRawHands) {
        // The sideways shifts are added after scaling and do not grow with debugDrawScale. They
        // set the two raw hands apart from each other and from the pose.
        DrawHand(hands[0].rawLandmarks, debugDrawOffset + Vector3(0.5f, 0.0f, 0.0f), scale, engine::Color::red());
        DrawHand(hands[1].rawLandmarks, debugDrawOffset + Vector3(1.0f, 0.0f, 0.0f), scale, engine::Color::magenta());
    }
    if (drawProcessedHands) {
        // Processed hands use the same offset and scale as the pose lines, and both are in
        // landmark space, so a hand should appear at the end of its arm.
        DrawHand(hands[0].landmarks, debugDrawOffset, scale, engine::Color::green());
        DrawHand(hands[1].landmarks, debugDrawOffset, scale, engine::Color::cyan());
    }
}
