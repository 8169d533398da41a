#pragma once
// Reads and writes a rig's pose in muscle space (human_pose.hpp), relative to a root transform.
//
// Built from an avatar description and a root: the avatar's bone nodes are looked up below the root
// (as Animator does) once, at construction. Per bone the current rotation relative to its nearest
// mapped humanoid ancestor (the root for Hips) is compared with the bind one; the root's scale is
// taken as 1.
//   bodyPosition = Inverse(rootRotation) * (hipsPosition - rootPosition) / humanScale
//   bodyRotation = Inverse(rootRotation) * hipsRotation * Inverse(hipsBindRootRotation)
// GetHumanPose on a handler that is not valid (no valid humanoid avatar, root destroyed, Hips missing
// or destroyed) gives bodyPosition (NaN, NaN, NaN), identity rotation and zero muscles. Muscles of
// unmapped or destroyed bones read 0 and are ignored on write.
// SetHumanPose writes Hips (world position and rotation from the body values; skipped when either is
// not finite) and the rotation of every other bone with muscles, parents before children, each muscle
// clamped to [-1, 1]. Bone positions other than the hips are not touched. No allocation per call.
#include <array>
#include <memory>

#include "platform/engine/human_pose.hpp"
#include "platform/engine/humanoid_avatar.hpp"
#include "platform/engine/object.hpp"

namespace engine {

class HumanPoseHandler {
public:
    HumanPoseHandler(std::shared_ptr<const Avatar> avatar, Transform* root);

    // See the file comment.
    bool valid() const;
    void GetHumanPose(HumanPose& pose) const;
    void SetHumanPose(const HumanPose& pose);
    // Releases the bindings; afterwards the handler is not valid.
    void Dispose();

private:
    Quaternion ParentRotation(int bone) const;  // world rotation of the nearest mapped ancestor (or root)

    std::shared_ptr<const Avatar> avatar_;
    Ref<Transform> root_;
    std::array<Ref<Transform>, kHumanBoneCount> bones_{};
};

}  // namespace engine
