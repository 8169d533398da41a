/*
 * Turns the head and neck of the blender's tracked rig by the latest face rotation, measured
 * against a calibrated neutral. LateUpdate binds first, then either applies the pose on top of the
 * stored rest rotations or, once the face is gone, puts those back a single time.
 */
#include "halfbody/native_face_pose_driver.hpp"

#include "halfbody/mo_cap_anim_blender4.hpp"

namespace Tolvane {

using engine::Quaternion;

void NativeFacePoseDriver::SetFaceRotation(Quaternion rotation) {
    _latestFaceRotation = rotation;
    _hasFaceRotation = true;
}

void NativeFacePoseDriver::ClearFaceRotation() { _hasFaceRotation = false; }

void NativeFacePoseDriver::Calibrate() {
    // Without a current face rotation the earlier neutral stays in force.
    if (_hasFaceRotation) _neutralInverse = Quaternion::Inverse(_latestFaceRotation);
}

void NativeFacePoseDriver::LateUpdate() {
    Bind();
    engine::Transform* head = _head.get();
    engine::Transform* neck = _neck.get();
    if (_hasFaceRotation) {
        // The turn since neutral: a neutral yaw of 10 degrees and a latest yaw of 30 leave 20,
        // which head and neck take by their shares.
        const Quaternion delta = _neutralInverse * _latestFaceRotation;
        if (head != nullptr)
            head->SetLocalRotation(_headRestLocalRotation *
                                   Quaternion::SlerpUnclamped(Quaternion::identity(), delta, kHeadShare));
        if (neck != nullptr)
            neck->SetLocalRotation(_neckRestLocalRotation *
                                   Quaternion::SlerpUnclamped(Quaternion::identity(), delta, kNeckShare));
        if (head != nullptr || neck != nullptr) _facePoseWasApplied = true;
    } else if (_facePoseWasApplied) {
        ResetPose();
    }
}

// Only a pose this driver applied is undone; bones it never drove are left to their other writers.
void NativeFacePoseDriver::OnDisable() {
    if (_facePoseWasApplied) ResetPose();
    _hasFaceRotation = false;
}

void NativeFacePoseDriver::Bind() {
    const MoCapAnimBlender4* blender = _blender.get();
    if (blender == nullptr || !blender->isActiveAndEnabled()) {
        MoCapAnimBlender4* found = MoCapAnimBlender4::FindPrimary();
        _blender = found;
        blender = found;
    }
    engine::Animator* rig = blender != nullptr ? blender->srcAnimator.get() : nullptr;
    // Leaving early on an unchanged rig matters: reading the rest rotations again would capture a
    // pose already turned by this driver.
    if (rig == _boundAnimator.get()) return;
    // Has to come before the references change, while they still point at the old rig's bones. It
    // also drops the face rotation, so the new rig waits for the next SetFaceRotation.
    if (_facePoseWasApplied) ResetPose();
    _boundAnimator = rig;
    _head = rig != nullptr ? rig->GetBoneTransform(engine::HumanBodyBones::Head) : nullptr;
    _neck = rig != nullptr ? rig->GetBoneTransform(engine::HumanBodyBones::Neck) : nullptr;
    if (const engine::Transform* head = _head.get()) _headRestLocalRotation = head->localRotation();
    if (const engine::Transform* neck = _neck.get()) _neckRestLocalRotation = neck->localRotation();
}

void NativeFacePoseDriver::ResetPose() {
    if (engine::Transform* head = _head.get()) head->SetLocalRotation(_headRestLocalRotation);
    if (engine::Transform* neck = _neck.get()) neck->SetLocalRotation(_neckRestLocalRotation);
    _hasFaceRotation = false;
    _facePoseWasApplied = false;
}

}  // namespace Tolvane
