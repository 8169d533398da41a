#pragma once
// Head and neck driver of the tracked rig. The frame adapter hands over the head rotation it derives from
// the tracker's face transform (already mirrored and in the rig's basis); only the newest is kept. Every
// late pass the driver turns the tracked rig's Head by 70 % and Neck by 30 % of the rotation relative to
// the calibrated neutral, on top of the rest rotations the two bones held when the driver bound to them.
// When the face rotation goes away (or the component is disabled) both bones go back to rest once; after
// that nothing is written until a rotation arrives again.
//
// The rig is always the tracked rig of the live blender (MoCapAnimBlender4::FindPrimary). The blender
// found is kept and looked up again only in a late pass where it is gone, disabled or on an inactive
// object (or none was found); its tracked rig is read every late pass: when the blender is rebound to
// another tracked rig, the old bones get their rest back (if they carried a pose) and the new bones'
// current rotations become the rest. No blender, no tracked rig or a rig without Head and Neck: nothing
// is driven, no message. Late pass, order 0. Main thread only.
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"

class MoCapAnimBlender4;

namespace Tolvane {

class NativeFacePoseDriver : public engine::Component {
public:
    static constexpr float kHeadShare = 0.7f;
    static constexpr float kNeckShare = 0.3f;

    // Keeps the newest face rotation (stored as given) and marks it present. Virtual for tests.
    virtual void SetFaceRotation(engine::Quaternion rotation);
    // The face is not tracked: the rotation is no longer present (the last value stays stored).
    virtual void ClearFaceRotation();
    // With a face rotation present, its direction becomes the neutral (neutral := its inverse);
    // otherwise the previous neutral stays.
    virtual void Calibrate();

    bool hasFaceRotation() const { return _hasFaceRotation; }
    engine::Quaternion faceRotation() const { return _latestFaceRotation; }
    // The rig currently driven (null when unbound).
    engine::Animator* BoundAnimator() const { return _boundAnimator.get(); }

    void LateUpdate() override;
    void OnDisable() override;

private:
    void Bind();
    void ResetPose();

    engine::Ref<MoCapAnimBlender4> _blender;  // the live blender last found (the scene scan is per lookup)
    engine::Ref<engine::Animator> _boundAnimator;
    engine::Ref<engine::Transform> _head, _neck;
    engine::Quaternion _headRestLocalRotation{0.0f, 0.0f, 0.0f, 0.0f};
    engine::Quaternion _neckRestLocalRotation{0.0f, 0.0f, 0.0f, 0.0f};
    engine::Quaternion _latestFaceRotation = engine::Quaternion::identity();
    bool _hasFaceRotation = false;
    bool _facePoseWasApplied = false;
    engine::Quaternion _neutralInverse = engine::Quaternion::identity();
};

}  // namespace Tolvane
