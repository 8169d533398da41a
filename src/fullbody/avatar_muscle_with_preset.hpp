#pragma once
// Full-body muscle clamps, in the humanoid muscle space (platform/engine/human_pose.hpp).
//
// AvatarMuscleWithPreset, on the output avatar (the body-mode switch enables it in full body only, and it
// runs after the full-body blender): limits six arm muscles, 39/48 arm down-up, 40/49 arm front-back,
// 42/51 forearm stretch, to ranges in degrees without letting the muscle system disturb any other bone.
// Each range maps onto muscle values through the degrees that values -1 and +1 stand for:
//     limit = 2 * (range end - min) / (max - min) - 1
// With the defaults every range is the full muscle range and nothing is ever written. A pair whose max
// equals its min, or with a value or limit that is not finite, is not clamped and is logged once.
// Every late frame: the six muscles are read; when the clamp changes none, nothing is written. Otherwise
// the whole pose is written through the muscle system once with the six values as read and once clamped,
// the four arm bones' local rotations are taken after each, every humanoid bone and the root go back to
// where they stood, and each arm bone whose muscles were clamped gets only the measured change:
//     local := local as it stood * Inverse(unclamped write) * clamped write
// The root's world pose, the Hips position and (restoreFingers) the finger rotations are put back as
// they stood; with restoreFingers off the fingers keep what the muscle system made of the clamped pose.
// Bound at Start to the humanoid Animator on its own object (rooted at its own transform); without one it
// logs a warning and does nothing. Missing bones are skipped. Buffers are made at Start: a frame
// allocates nothing. Main thread only.
//
// AvatarMuscle: the plain variant, every body muscle 0..54 clamped to [-1, 1] through the muscle system
// every late frame (the root moved to the origin for the read). Nothing in the scene places it.
#include <array>
#include <memory>
#include <vector>

#include "platform/engine/human_pose.hpp"
#include "platform/engine/human_pose_handler.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/vector.hpp"

namespace Orvat::Tolvane {

// Muscle-value limits of a range in degrees over the degrees of values -1 (min) and +1 (max). `usable`
// is false when max equals min or a value or limit is not finite; the pair is then not clamped.
struct MuscleRangeLimits {
    float lo = -1.0f;
    float hi = 1.0f;
    bool usable = true;
};
MuscleRangeLimits MuscleLimitsOfRange(engine::Vector2 rangeDegrees, float minDegrees, float maxDegrees);

class AvatarMuscleWithPreset : public engine::Component {
public:
    // After the full-body blender, so a narrowed range reaches the rendered pose and the senders.
    static constexpr int kExecutionOrder = 18350;
    static constexpr int kLeftArmDownUp = 39, kLeftArmFrontBack = 40, kLeftForearmStretch = 42;
    static constexpr int kRightArmDownUp = 48, kRightArmFrontBack = 49, kRightForearmStretch = 51;
    // The six clamped muscles; bit i of the changed mask stands for entry i.
    static constexpr std::array<int, 6> kClampedMuscles{kLeftArmDownUp,  kLeftArmFrontBack,  kLeftForearmStretch,
                                                       kRightArmDownUp, kRightArmFrontBack, kRightForearmStretch};
    // LeftUpperArm, LeftLowerArm, RightUpperArm, RightLowerArm (constrained index 0..3).
    static constexpr std::array<engine::HumanBodyBones, 4> constrainedBones{
        engine::HumanBodyBones::LeftUpperArm, engine::HumanBodyBones::LeftLowerArm,
        engine::HumanBodyBones::RightUpperArm, engine::HumanBodyBones::RightLowerArm};

    engine::Vector2 armUpDownRange{-60.0f, 120.0f};
    engine::Vector2 armFrontBackRange{-100.0f, 60.0f};
    engine::Vector2 forearmStretchRange{-80.0f, 80.0f};
    float minarm = -60.0f, maxarm = 120.0f;
    float minarmfrontback = -100.0f, maxarmfrontback = 60.0f;
    float minforearmstretch = -80.0f, maxforearmstretch = 80.0f;
    bool restoreFingers = true;

    // Derived limits of the last late frame.
    float muscleMin = -1.0f, muscleMax = 1.0f;
    float muscleFrontBackMin = -1.0f, muscleFrontBackMax = 1.0f;
    float muscleForearmMin = -1.0f, muscleForearmMax = 1.0f;

    int executionOrder() const override { return kExecutionOrder; }
    void Start() override;
    void LateUpdate() override;

    // The muscle-pose reader and writer; null before Start or without a valid humanoid.
    const engine::HumanPoseHandler* poseHandler() const { return poseHandler_.get(); }
    // Bits 0..5 (kClampedMuscles) of the muscles the last late frame's clamp changed.
    unsigned lastChangedMask() const { return lastChangedMask_; }

private:
    void SnapshotHumanoidPose();
    void RestoreHumanoidPose();
    void CaptureConstrainedRotations(std::array<engine::Quaternion, 4>& destination) const;
    void ApplyConstrainedDelta(int constrainedBoneIndex);
    void CaptureFingers();
    void WriteFingers();
    // Clamps `value` into the pair's limits; an unusable pair logs once (bit `pair` of loggedPairs_).
    float Clamp(float value, const MuscleRangeLimits& limits, int pair, const char* name);

    std::unique_ptr<engine::HumanPoseHandler> poseHandler_;
    engine::HumanBoneMask constrainedMask_;
    engine::HumanPose pose_;
    engine::Ref<engine::Transform> hipBone_;
    std::array<engine::Ref<engine::Transform>, engine::kHumanBoneCount> humanoidBones_{};
    std::array<engine::Vector3, engine::kHumanBoneCount> humanoidLocalPositions_{};
    std::array<engine::Quaternion, engine::kHumanBoneCount> humanoidLocalRotations_{};
    std::array<engine::Vector3, engine::kHumanBoneCount> humanoidLocalScales_{};
    engine::Vector3 rootPosition_{};  // local, see LateUpdate
    engine::Quaternion rootRotation_ = engine::Quaternion::identity();
    engine::Vector3 rootLocalScale_{1.0f, 1.0f, 1.0f};
    std::array<engine::Quaternion, 4> baselineConstrainedRotations_{};
    std::array<engine::Quaternion, 4> clampedConstrainedRotations_{};
    std::vector<engine::Ref<engine::Transform>> fingerBones_;
    std::vector<engine::Quaternion> fingerRotations_;
    unsigned lastChangedMask_ = 0;
    unsigned loggedPairs_ = 0;
};

class AvatarMuscle : public engine::Component {
public:
    void Start() override;
    void LateUpdate() override;

    const engine::HumanPoseHandler* poseHandler() const { return poseHandler_.get(); }

private:
    std::unique_ptr<engine::HumanPoseHandler> poseHandler_;
    engine::HumanPose pose_;
};

}  // namespace Orvat::Tolvane
