#pragma once
// Muscle clamps: keep a humanoid's pose inside the normal range of chosen muscles by reading the pose in
// the humanoid muscle space (platform/engine/human_pose.hpp), clamping those muscles to [-1, 1] and
// writing the pose back.
//
// Both components build their pose handler at Start from the humanoid Animator on their own object,
// rooted at that object. Without a valid humanoid there (no Animator, no avatar, not humanoid) they log
// one warning at Start and every clamp does nothing; a clamp before Start does nothing too.
//
// One clamp pass: remember the object's pose, move it to the world origin with identity rotation, read
// the pose, put the object back exactly (its local position and rotation as they were), clamp each
// listed muscle (values above 1 become 1, then values below -1 become -1; a NaN is left for the write,
// which reads it as 0), and write the whole pose back relative to the restored object. Every other
// muscle is written back with the value just read, also past -1..1, so only the listed muscles are
// limited; a bone's rotation keeps what its muscles describe (see HumanPoseHandler). A bone that still
// holds the rotation this component's last pass wrote to it has its listed muscles inside the range
// already and is left out of the read and the write (passing it through again would only add rounding).
#include <array>
#include <memory>

#include "platform/engine/human_pose.hpp"
#include "platform/engine/human_pose_handler.hpp"
#include "platform/engine/object.hpp"

namespace Tolvane {

// Spine, chest, upper chest, neck, head, eye and jaw muscles (0 to 20), on request. The tracked rig's
// finger solver calls Apply once per aligned tracked hand, between the arm and the finger solve.
class AvatarMuscle : public engine::Component {
public:
    static constexpr int kFirstMuscle = 0;
    static constexpr int kLastMuscle = 20;

    void Start() override;

    // Clamps muscles 0..20 (see the file comment).
    void Apply();

    // The muscle-pose reader and writer; null before Start or without a valid humanoid.
    const engine::HumanPoseHandler* poseHandler() const { return poseHandler_.get(); }

private:
    std::unique_ptr<engine::HumanPoseHandler> poseHandler_;
    engine::HumanPose pose_;
};

// The first-joint stretch and the spread muscles of the index, middle, ring and little fingers of both
// hands, clamped in every late frame. Thumbs and the second and third joints are not in the list.
class AvatarMuscleFinger : public engine::Component {
public:
    static constexpr std::array<int, 16> kFingerMuscleIndices{59, 60, 63, 64, 67, 68, 71, 72,
                                                              79, 80, 83, 84, 87, 88, 91, 92};

    void Start() override;
    void LateUpdate() override;

    // Muscle numbers this component clamps (initially kFingerMuscleIndices).
    std::array<int, 16> fingerMuscleIndices = kFingerMuscleIndices;

    const engine::HumanPoseHandler* poseHandler() const { return poseHandler_.get(); }

private:
    std::unique_ptr<engine::HumanPoseHandler> poseHandler_;
    engine::HumanPose pose_;
};

}  // namespace Tolvane
