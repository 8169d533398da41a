/*
 * Turns humanoid bones by a table of fixed angles on top of the pose they hold in each late frame.
 * Defaults builds the table through Mk, Start finds the rig and the controller, and LateUpdate
 * reads each bone's rotation afresh for every entry.
 */
#include "fullbody/bone_rotation_offsets.hpp"

#include "fullbody/avatar_controller_smplx.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace Orvat {

using engine::HumanBodyBones;

std::vector<BoneRotationOffsets::Offset> BoneRotationOffsets::Defaults() {
    using B = HumanBodyBones;
    // Left and right entries mirror each other: Y and Z angles change sign while X keeps it, as in
    // the shoulders' Z -30 and 30 with X -15 on both. Each shoulder turns by Z, then Y, then X;
    // reordering its entries changes the result.
    return {
        Mk(B::Neck, Axis::X, -3.0f),          Mk(B::UpperChest, Axis::X, 10.0f),
        Mk(B::Chest, Axis::X, -2.0f),         Mk(B::Spine, Axis::X, 10.0f),
        Mk(B::Hips, Axis::X, -8.0f),          Mk(B::RightLowerLeg, Axis::Z, 8.0f),
        Mk(B::LeftLowerLeg, Axis::Z, -8.0f),  Mk(B::RightShoulder, Axis::Z, -30.0f),
        Mk(B::RightShoulder, Axis::Y, -5.0f), Mk(B::RightShoulder, Axis::X, -15.0f),
        Mk(B::LeftShoulder, Axis::Z, 30.0f),  Mk(B::LeftShoulder, Axis::Y, 5.0f),
        Mk(B::LeftShoulder, Axis::X, -15.0f), Mk(B::RightUpperLeg, Axis::Z, -3.0f),
        Mk(B::LeftUpperLeg, Axis::Z, 3.0f),
    };
}

BoneRotationOffsets::Offset BoneRotationOffsets::Mk(HumanBodyBones bone, Axis axis, float degrees) {
    Offset o;
    o.bone = bone;
    o.axis = axis;
    o.angleDegrees = degrees;
    o.enabled = true;
    o.localSpace = true;
    return o;
}

void BoneRotationOffsets::Start() {
    _animator = engine::Ref<engine::Animator>(GetComponent<engine::Animator>());
    if (!driver) driver = engine::Ref<AvatarControllerSmplx>(GetComponent<AvatarControllerSmplx>());
}

void BoneRotationOffsets::LateUpdate() {
    engine::Animator* rig = _animator.get();
    if (!enableAll || rig == nullptr || offsets.empty()) return;
    // Without a pose nothing rewrites the bones, so the spine's 10 degrees would become 20 on the
    // next frame and 30 on the one after. An empty driver does not block the offsets.
    if (const AvatarControllerSmplx* d = driver.get(); d != nullptr && !d->HasPose) return;
    for (const Offset& o : offsets) {
        if (!o.enabled || o.angleDegrees == 0.0f) continue;
        engine::Transform* bone = rig->GetBoneTransform(o.bone);
        if (bone == nullptr) continue;
        const engine::Vector3 axis = o.axis == Axis::X   ? engine::Vector3::right()
                                     : o.axis == Axis::Y ? engine::Vector3::up()
                                                         : engine::Vector3::forward();
        const engine::Quaternion q = engine::Quaternion::AngleAxis(o.angleDegrees, axis);
        if (o.localSpace) {
            // Multiplying on the right turns about the bone's own axes, on the left about the
            // world's; swapping the operands swaps the meaning.
            bone->SetLocalRotation(bone->localRotation() * q);
        } else {
            bone->SetRotation(q * bone->rotation());
        }
    }
}

}  // namespace Orvat
