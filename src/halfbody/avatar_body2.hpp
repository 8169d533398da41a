#pragma once
// Tracked-rig solver (the scene component on the hidden tracked rig "robotER"): turns the routed pose,
// face and hand landmarks of every holistic frame into local bone rotations, kept in one table keyed by
// humanoid bone (HumanBodyBonesRotationTable) and copied onto the rig's bones in every update pass.
// Its companion AvatarFingers on the same object solves arms, hands and fingers into the same table.
//
// Landmark space. An image landmark (x, y, z), x and y in 0..1, is used as (1 - x, -y * yScale, -z)
// while mirrorEnabled (always: the router has already mirrored the frame): x grows to the performer's
// mirrored left, y upwards in units of the image width, z towards the camera. Face points arrive with y
// already as -(y * aspect) and only get 1 - x and -z where a step says so.
//
// Per frame the router calls, in this order: SetVerticalScale (only when the aspect changed),
// SetPoseData, SetFaceTransform, SetFaceLandmarkData, then SetHandData and IsPoseWristFallbackActive for
// the left and then the right hand. So the hands see this frame's pose slots, mouth and eye points and
// pose flag. Update copies the table onto the rig: local position, then local rotation, of every bone
// the table holds (Spine and Chest always, since they carry body yaw), leaving other writers' bones
// alone; a non-finite entry is left off the rig. LateUpdate draws the debug lines.
//
// Invalid input. A pose with fewer than 24 values or a non-finite one among them counts as absent: the
// slots keep their values and the hands see no pose this frame (a NaN would otherwise stay in the
// moving averages for the rest of the run). A face transform with fewer than 16 or non-finite values
// counts as none. A face array is refused unless it has 1,434 values with finite mouth and inner eye
// corner points (landmarks 13, 14, 133, 362); the head step is skipped when its own four points (or the
// face transform) are not finite. Vertical scales that are not finite and positive are ignored.
//
// Binding (RebindModel) never throws; failures are logged with the prefix "[AvatarBody2] " and leave
// the previous binding in force. Unbound, every input operation still runs and fills its arrays, but
// no bone reaches a rig. Calibration offsets are kept in memory only and survive rebinding.
//
// The solve does not allocate once warm: the tables and windows have fixed storage, the pose and face
// copies keep their buffers, and names resolve through the name cache.
//
// Definitions: avatar_body2.cpp (binding, pose step, body yaw, calibration, copy, debug lines),
// avatar_body2_face.cpp (head and face reference points). The hand intake and pose-wrist fallback
// (SetHandData, IsPoseWristFallbackActive, ClearPoseWristFallbackHistory and the other members marked
// "hand intake") are defined with the companion's solver in its avatar_fingers*.cpp files.
//
// The companion (AvatarFingers, halfbody/avatar_fingers.hpp) provides what binding and resets call:
//   void SetFingers(engine::GameObject* model, Tolvane::BoneNameTable& names,
//                   Tolvane::BonePositionTable& positions);
//   void SetToRestPose(bool isLeftHand, Tolvane::BoneRotationTable& rotations);
//   void ResetHandRotationStability(bool isLeftHand);
//   void SetInputFaceLandmarksValid(bool valid);
//   the field `am`, assignable from a Tolvane::AvatarMuscle* (the clamp on the rig's object, or null).
// The tables handed over are this component's members and keep their addresses for its lifetime.
// SetFingers may throw; the binding then rolls back (RebindModel).
#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "filters/one_euro_filter.hpp"
#include "halfbody/tracked_rig_tables.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

class AvatarFingers;

class AvatarBody2 : public engine::Component {
public:
    // ---- constants ----
    static constexpr int kPoseSlotCount = 8;       // slots 2..7 = pose landmarks 11..16
    static constexpr int kPoseValueCount = 24;     // 8 slots x (x, y, z)
    static constexpr int kHandLandmarkCount = 21;
    static constexpr int kHandValueCount = 63;
    static constexpr int kFaceLandmarkCount = 478;
    static constexpr int kFaceValueCount = 1434;   // 478 x (x, y, z)
    static constexpr int kFaceTransformValueCount = 16;
    // One Euro parameters of the class; only the pose pair is used (head points, avatar_body2_face.cpp).
    static constexpr float OefFrequency = 30.0f;
    static constexpr float OefDcutoff = 30.0f;
    static constexpr float OefTorsoMinCutoff = 3.0f;
    static constexpr float OefTorsoBeta = 1.0f;
    static constexpr float OefPoseMinCutoff = 1.5f;
    static constexpr float OefPoseBeta = 15.0f;
    static constexpr float OefHandMinCutoff = 0.5f;
    static constexpr float OefHandBeta = 30.0f;
    // Canonical face-model coordinates of face landmarks 10 (top of forehead), 152 (chin), 234, 454.
    static constexpr std::array<engine::Vector3, 4> kCanonicalHeadPoints{{
        {0.0f, 8.261778f, 4.481535f},
        {0.0f, -9.403378f, 4.264492f},
        {-7.664182f, 0.673132f, -2.435867f},
        {7.664182f, 0.673132f, -2.435867f},
    }};
    // Face landmarks the head step reads without a face transform, in kCanonicalHeadPoints order.
    static constexpr std::array<int, 4> kHeadLandmarks{10, 152, 234, 454};
    // Face landmarks a face array needs (upper and lower inner lip, right and left inner eye corner).
    static constexpr std::array<int, 4> kRequiredFaceLandmarks{13, 14, 133, 362};
    // Default mouth and inner-eye-corner points (landmark space), restored at every tracking reset.
    static constexpr engine::Vector3 kDefaultLipPos{0.54f, -0.37f, 0.0f};
    static constexpr engine::Vector3 kDefaultEyeLeftPos{0.53f, -0.31f, 0.0f};
    static constexpr engine::Vector3 kDefaultEyeRightPos{0.56f, -0.31f, 0.0f};

    // ---- hand intake types ----
    enum class HandFallbackState { NoHistory = 0, Tracked = 1, Grace = 2, Lost = 3 };
    enum class HandLandmarkCorrectionReason { None = 0, InvalidPalmFrame = 1, PalmFrameJump = 2, CandidateReset = 3, RecoveryStep = 4 };
    // Result of one palm-frame continuity step; a zeroed record means that nothing was corrected.
    struct HandLandmarkCorrectionInfo {
        bool Applied = false;
        HandLandmarkCorrectionReason Reason = HandLandmarkCorrectionReason::None;
        float JumpDegrees = 0.0f;
        float ThresholdDegrees = 0.0f;
        int CandidateCount = 0;
        int ConfirmationSamples = 0;
    };
    // Palm-frame continuity state of one hand before the current sample.
    struct HandLandmarkContinuitySnapshot {
        bool Valid = false;
        engine::Quaternion StableFrame = engine::Quaternion::identity();
        bool HasStableFrame = false;
        engine::Quaternion Candidate = engine::Quaternion::identity();
        bool HasCandidate = false;
        int CandidateCount = 0;
        bool RecoveryActive = false;
        bool HadTrackingGap = false;
    };
    // Everything the hand intake keeps for one hand. Index 0 is the left hand (the tracker's label; pose
    // slots 2, 4, 6, companion side offset 0), index 1 the right (slots 3, 5, 7, offset 1).
    struct HandIntakeSide {
        std::array<engine::Vector3, kHandLandmarkCount> landmarks{};     // smoothed, landmark space
        std::array<engine::Vector3, kHandLandmarkCount> rawLandmarks{};  // last values as delivered
        std::array<Tolvane::LandmarkWindow, kHandLandmarkCount> landmarkHistory;  // windows of `landmarks`
        Tolvane::FlagQueue lastLandmarksStat;      // short validity history, trimmed to resetDelayFrames
        Tolvane::FlagQueue lastLandmarksStatLong;  // long validity history, trimmed to numFilterFramesLong
        int consecutiveValidFrames = 0;            // complete samples in a row
        std::array<engine::Vector3, kHandLandmarkCount> stretchedLandmarks{};  // input of the companion's solve
        std::array<engine::Vector3, kHandLandmarkCount> fallbackHandLandmarks{};  // last shape that drove the bones
        bool hasUsableHandLandmarks = false;       // a fallback shape exists
        HandFallbackState fallbackState = HandFallbackState::NoHistory;
        float fallbackStartedAt = -1.0f;           // real time the grace began
        bool hasPoseWristFallbackStartRotation = false;
        engine::Quaternion poseWristFallbackStartRotation = engine::Quaternion::identity();
        // Palm-frame continuity.
        std::array<engine::Vector3, kHandLandmarkCount> stableHandLandmarks{};
        std::array<engine::Vector3, kHandLandmarkCount> stableHandLandmarksBackup{};
        HandLandmarkContinuitySnapshot landmarkSnapshot{};
        engine::Quaternion stablePalmFrame = engine::Quaternion::identity();
        bool hasStablePalmFrame = false;
        engine::Quaternion palmRecoveryCandidate = engine::Quaternion::identity();
        bool hasPalmRecoveryCandidate = false;
        int palmRecoveryCandidateCount = 0;
        bool palmRecoveryActive = false;
        bool handHadTrackingGap = false;

        // Palm-frame continuity back to its start: stable arrays zero, snapshot invalid, identity frames,
        // no candidate, count 0, recovery inactive, no gap.
        void ResetContinuity();
    };

    AvatarBody2();
    ~AvatarBody2() override;

    // Runs after the order-0 frame adapter and router of the same update pass, so the copy onto the rig
    // carries this frame's solve.
    int executionOrder() const override { return 1; }
    // Binds Model (see RebindModel). Model unset: the own object when it or a descendant has a usable
    // humanoid rig, else the component stays unbound without an error (nothing was configured).
    void Start() override;
    // BoneSynchronizeByTable.
    void Update() override;
    // DrawDebugVisualization.
    void LateUpdate() override;

    // ---- router inputs (virtual so a test can record the calls) ----
    // yScale := value when it is finite and > 0; anything else is ignored.
    virtual void SetVerticalScale(float value);
    // Pose step: 8 slots x (x, y, z) (slots 0 and 1 zero, 2..7 landmarks 11..16). Accepted when at least
    // 24 values are given and the first 24 are finite; the result is also the hands' pose flag.
    virtual bool SetPoseData(std::span<const float> data);
    // 4x4 face transform, row after row: stored when it has at least 16 values, all finite; else none.
    virtual void SetFaceTransform(std::span<const float> rowMajor16);
    // Head and face reference points (avatar_body2_face.cpp). The companion's face flag := the result.
    virtual bool SetFaceLandmarkData(std::span<const float> data);
    // Hand intake: 21 x (x, y, z) image values of one hand, or none when the tracker lost it.
    virtual bool SetHandData(std::span<const float> data, bool isLeftHand);
    // Hand intake: the hand's fallback state is Grace (its wrist follows the pose).
    virtual bool IsPoseWristFallbackActive(bool isLeftHand);
    // Hand intake: forgets the hand and wrist history (the router calls it whenever it applies an input
    // source).
    virtual void ClearPoseWristFallbackHistory();

    // ---- binding ----
    // Binds a model: resolves its humanoid rig (the model's own usable Animator, else the first usable
    // one below it, inactive included, in hierarchy order), takes the companion (alignFingers, else the
    // AvatarFingers on this object), puts the current binding back to its bind pose, then builds the
    // tables, bone cache and bind-pose map anew, binds the companion (SetFingers, the muscle clamp `am`
    // on the rig's object, rest pose left then right) and resets the tracking state. Logs
    //   "[AvatarBody2] Cannot bind model: the model is null." /
    //   "[AvatarBody2] Cannot bind model: '<name>' has no valid Humanoid Animator/Avatar." /
    //   "[AvatarBody2] Cannot bind model without AvatarFingers."
    // and returns false without a change; an exception while building restores the previous binding,
    // logs it and "[AvatarBody2] Model binding failed; the previous binding was restored." and returns
    // false.
    bool RebindModel(engine::GameObject* model);
    // Puts every bound bone back to its bind-time local position and rotation (nodes, and the position
    // and rotation entries that exist), then ResetTrackingState. Nothing to do when never bound.
    void ResetAvatar();
    // Fallback and usability flags off, both hands NoHistory, counters and message times 0, windows and
    // head filters rebuilt, hand arrays and pose slots zero, face transform, pose and face values
    // dropped, reference points back to their defaults, companion's stability and face flag reset.
    // Virtual so a test can make a binding fail part-way.
    virtual void ResetTrackingState();
    engine::Animator* BoundAnimator() const { return animator.get(); }

    // Usable humanoid rig on `model` or below it; on failure `error` says why (texts as above).
    static bool TryResolveHumanoidAnimator(engine::GameObject* model, engine::Animator*& animator, std::string& error);

    // ---- table access (shared with the companion) ----
    // Resolves a bone name through HumanBodyBonesTable (cached; a name that is no bone name fails).
    bool HumanBodyBonesTryParse(std::string_view name, engine::HumanBodyBones& bone);
    // Rotation table entry := rotation (added when missing); when the position table lacks the bone and
    // the rig has it, its current local position is added. Unknown names and LastBone: no change.
    void SetRotationToBone(engine::Quaternion rotation, std::string_view boneName);
    void SetRotationToBone(engine::Quaternion rotation, engine::HumanBodyBones bone);
    // The bound rig's node of a bone; null when unbound, not mapped or destroyed.
    engine::Transform* BoneNode(engine::HumanBodyBones bone) const;

    // ---- calibration (offsets act on the next solved frame; the manager's two are virtual so a test can
    // record the calls) ----
    virtual void CalibrateHead();       // head pitch and yaw offsets := the last measured angles
    virtual void CalibrateBodyYaw();    // body yaw offset := the last measured body yaw
    void CalibrateHeadPitch();
    void CalibrateHeadYaw();
    void CalibrateAll();        // both head offsets and the body offset
    void ResetHeadCalibration();
    void ResetBodyCalibration();
    void ResetAllCalibration();
    // Last measured angles in degrees, -180..180.
    float currentHeadPitch() const { return _currentHeadPitch; }
    float currentHeadYaw() const { return _currentHeadYaw; }
    float currentBodyYaw() const { return _currentBodyYaw; }

    // ---- body-yaw bone ----
    struct BodyRotationBoneInfo {
        int index;
        int count;
    };
    BodyRotationBoneInfo GetCurrentBodyRotationBone() const { return {bodyRotationBoneIndex, bodyRotationBoneCount}; }
    // Resets the current body bone's entry to identity (when the current index is >= 0), then
    // index := min(newIndex, count - 1). A negative index turns body yaw off.
    void SetBodyRotationBone(int newIndex);
    // Name of a listed body bone ("Spine", "Chest", "UpperChest"); empty outside the list.
    std::string_view BodyRotationBoneName(int index) const;

    // ---- feature switches read by the avatar loader and diagnostics ----
    bool Arm06PalmFrameFixEnabled() const { return enableHandLandmarkDiscontinuityCorrection; }
    bool Arm07PoseWristFallbackEnabled() const { return enablePoseWristHandFallback; }
    float Arm07PoseWristFallbackSeconds() const { return poseWristHandFallbackSeconds; }

    // Moving average of one landmark (window length n, invN = 1 / n): with no window the new value is
    // returned; else the value is appended, and when the window then holds more than n values the
    // oldest is removed and the result is (previousAverage * n - removed + value) * invN; otherwise it
    // is the plain mean of the window. n below 1 counts as 1.
    static engine::Vector3 AverageLandmark(engine::Vector3 previousAverage, Tolvane::LandmarkWindow* window,
                                           engine::Vector3 value, int n, float invN);
    // Canonical head point `which` (0..3) mapped by the stored face transform (row-major m0..m15):
    // (m0 x + m1 y + m2 z + m3, m4 x + m5 y + m6 z + m7, m8 x + m9 y + m10 z + m11). Without a transform
    // the canonical point itself.
    engine::Vector3 PosedHeadPoint(int which) const;

    // ---- scene fields and state (read by the companion, the avatar loader and diagnostics) ----
    engine::Ref<engine::GameObject> Model;   // model bound at start (scene)
    engine::Ref<engine::Animator> animator;  // the bound humanoid rig
    Tolvane::BoneNameTable HumanBodyBonesTable;
    Tolvane::BonePositionTable HumanBodyBonesPositionTable;  // bind-time local positions
    Tolvane::BoneRotationTable HumanBodyBonesRotationTable;  // solved local rotations: the output
    engine::Ref<AvatarFingers> alignFingers;  // companion (scene), else found on this object at binding

    float yScale = 0.5625f;  // image height / width
    // Smoothed mouth and inner-eye-corner points (landmark space), read by the arm mapping.
    engine::Vector3 lipPos = kDefaultLipPos;
    engine::Vector3 eyeLeftPos = kDefaultEyeLeftPos;
    engine::Vector3 eyeRightPos = kDefaultEyeRightPos;
    // Smoothed pose slots (landmark space).
    std::array<engine::Vector3, kPoseSlotCount> poseLandmarks{};
    // Copies of the last accepted pose and face values; empty = none.
    std::vector<float> poseValues;
    std::vector<float> faceLandmarkValues;
    // The frame's face transform, row-major, valid while hasFaceTransform.
    std::array<float, kFaceTransformValueCount> faceTransformValues{};
    bool hasFaceTransform = false;
    bool mirrorEnabled = true;  // no operation changes it

    std::array<Tolvane::LandmarkWindow, kPoseSlotCount> poseLandmarksHistory;
    Tolvane::LandmarkWindow lipLandmarksHistory;
    Tolvane::LandmarkWindow leftEyeLandmarksHistory;
    Tolvane::LandmarkWindow rightEyeLandmarksHistory;
    int numKeepPoseLandmarksHistory = 5;
    int numKeepHandLandmarksHistory = 3;
    int numKeepFaceLandmarksHistory = 5;

    float timeLastMessageReceived = 0.0f;   // real time of the last accepted pose, s since start
    float timeDeltaBetweenMessages = 0.0f;  // real-time gap between the last two accepted poses

    bool useOneEuroOnKeypoints = false;  // One Euro on the four head points (scene)
    std::array<OneEuroFilter3, 4> faceHeadOneEuroFilters{{
        {OefFrequency, OefPoseMinCutoff, OefPoseBeta, OefDcutoff},
        {OefFrequency, OefPoseMinCutoff, OefPoseBeta, OefDcutoff},
        {OefFrequency, OefPoseMinCutoff, OefPoseBeta, OefDcutoff},
        {OefFrequency, OefPoseMinCutoff, OefPoseBeta, OefDcutoff},
    }};
    // Euler degrees applied after the head look rotation (scene).
    engine::Vector3 faceLandmarkRotationOffset{0.0f, 180.0f, 0.0f};

    engine::Quaternion bodyRotation = engine::Quaternion::identity();  // last swing of the shoulder line
    int bodyRotationBoneIndex = 0;  // into the body-bone list; 0 = "Spine"
    int bodyRotationBoneCount = 2;  // "Spine", "Chest" and, with an upper chest, "UpperChest"
    bool isUppperChestBoneExist = false;
    bool isEyeBonesExist = false;
    engine::Quaternion toFrontBodyRotation = engine::Quaternion::identity();
    engine::Quaternion toFrontHeadRotation = engine::Quaternion::identity();

    bool drawRawPose = false;
    bool drawRawHands = false;
    bool drawProcessedHands = false;
    float debugDrawScale = 1.0f;
    engine::Vector3 debugDrawOffset{};

    float headPitchOffset = 0.0f;  // degrees
    float headYawOffset = 0.0f;
    float bodyYawOffset = 0.0f;

    // ---- hand intake state ----
    std::array<HandIntakeSide, 2> hands{};
    int numFilterFramesLong = 20;          // long validity history length
    int resetDelayFrames = 3;              // scene, 1..10
    int activateDelayFrames = 1;           // scene, 1..10
    bool immediateReset = false;           // scene
    float handDownSpeedMultiplier = 0.0f;  // scene
    float maxStretchFactor = 2.0f;         // scene
    float _dynamicStretchFactor = 1.0f;
    std::array<engine::Vector3, kHandLandmarkCount> stretchedLandmarks{};  // work array of the stretch
    bool enablePoseWristHandFallback = true;    // scene
    float poseWristHandFallbackSeconds = 1.0f;  // scene, at least 0.05 in effect
    bool _hasPoseForHandFallback = false;       // the frame's pose step succeeded
    bool enableHandLandmarkDiscontinuityCorrection = false;  // scene
    float maxContinuousPalmFrameJumpDegrees = 120.0f;
    float maxReacquiredPalmFrameJumpDegrees = 90.0f;
    float palmRecoveryCandidateToleranceDegrees = 45.0f;
    int palmRecoveryConfirmationSamples = 3;
    float maxPalmRecoveryStepDegrees = 20.0f;

    // Hand intake: one sample of one hand (side offset 0 left, 1 right); see SetHandData.
    bool ProcessHandLandmarks(std::span<const float> values, bool isLeftHand, int offset);
    // Hand intake: the pose-wrist fallback for a frame without the hand; true when it applied.
    bool TryApplyPoseWristFallback(bool isLeftHand);
    // Hand intake: state Lost with a fallback shape, else NoHistory; start time -1, no start rotation.
    void SetHandFallbackLost(bool isLeftHand);
    // Hand intake: snapshot invalid, gap marked, recovery candidate cleared, recovery inactive.
    void MarkHandLandmarkTrackingGap(bool isLeftHand);

private:
    struct BindPose {
        engine::Vector3 localPosition;
        engine::Quaternion localRotation;
    };
    // Everything RebindModel restores when building a binding fails.
    struct BindingBackup;

    void BindModelUnchecked(engine::GameObject* model, engine::Animator* rig, AvatarFingers* companion);
    void RebuildBodyRotationBones();
    void ProcessPoseLandmarks();
    void ApplyFaceLandmarks();
    void UpdateFaceReferencePoints();
    void SetCompanionFaceValid(bool valid);
    void BoneSynchronizeByTable();
    void DrawDebugVisualization() const;
    void RebuildLandmarkHistories();
    void ResetHeadFilters();

    float _currentHeadPitch = 0.0f;
    float _currentHeadYaw = 0.0f;
    float _currentBodyYaw = 0.0f;
    // Bind-time local pose of every cached bone, and the bone nodes; valid while `bound_`.
    Tolvane::HumanBoneMap<BindPose> _boneToOriginalTransform;
    std::array<engine::Ref<engine::Transform>, engine::kHumanBoneCount> _boneTransformCache{};
    bool bound_ = false;
};
