#pragma once
// The body-mode switch: moves the output avatar (the application manager's robot) between the half-body
// line (the half-body blender writes it, the full-body line is stopped) and the full-body line (its root
// active, its solution playing, the full-body blender and the muscle clamp writing the avatar). It follows
// the application manager's mode, holds the main camera at a full-body position in full body and, on the
// way back to half body, restores the output avatar's legs and hips, which the half-body blender does
// not write.
//
// Start: finds the manager and the main camera, resolves the full-body chain (with stopOrvatInHalfBody:
// the first solution in the scene when none is set, and the scene root of its object when no root is
// set; a root that holds the output avatar, the camera or this switch is cleared with a warning, so half
// body then stops only the solution), defers the solution's own start (stopOrvatInHalfBody) and captures
// the output avatar's rest legs and hips (from the humanoid animator beside the half-body blender). One
// frame later it subscribes Apply to the manager's BodyModeChanged and applies the manager's mode (half
// body without a manager).
//
// Apply(full): the mode already applied again does nothing.
//   full: half-body blender off, root active, full-body blender on (its hips snap on its next frame),
//     muscle clamp on, the solution plays (on the first apply only when its own start was deferred);
//     on a later apply the pose feed re-anchors.
//   half: the solution stops when it is active and enabled; on a later apply with stopOrvatInHalfBody
//     every full-body controller's joints, pelvis and pose and every full-body visibility smoother's
//     arrays and flags are cleared (inactive ones included), so a return to full body starts blank; the
//     full-body blender and the muscle clamp off, the root inactive; on a later apply the legs and hips
//     get their rest pose back; the half-body blender on; the camera back where it was before full body.
// Every late frame in full body a camera away from fullCameraPosition has its position taken as the
// half-body one and is put there again (only the position: the preview's roll is on the rotation).
// Every reference may be empty; a step that needs one is skipped. Main thread only; Apply runs inside the
// manager's SetFullBody.
#include <array>

#include "platform/engine/event.hpp"
#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

class TolvaneManager;

namespace Orvat {

class HolisticTrackingSolution;
class LandmarkWebcamTestMulti;

class BodyModeSwitch : public engine::Component {
public:
    // The output avatar's bones the half-body blender never writes, restored on the way back to half body.
    static constexpr std::array<engine::HumanBodyBones, 8> HalfBodyUntouchedBones{
        engine::HumanBodyBones::LeftUpperLeg,  engine::HumanBodyBones::LeftLowerLeg,
        engine::HumanBodyBones::LeftFoot,      engine::HumanBodyBones::LeftToes,
        engine::HumanBodyBones::RightUpperLeg, engine::HumanBodyBones::RightLowerLeg,
        engine::HumanBodyBones::RightFoot,     engine::HumanBodyBones::RightToes,
    };

    bool stopOrvatInHalfBody = true;
    engine::Ref<engine::GameObject> orvatRoot;
    engine::Ref<HolisticTrackingSolution> solution;
    engine::Ref<engine::Component> pelmBlender;   // the half-body blender on the output avatar
    engine::Ref<engine::Component> orvatBlender;  // the full-body blender on the output avatar
    engine::Ref<engine::Component> orvatMuscle;   // the muscle clamp on the output avatar
    engine::Ref<LandmarkWebcamTestMulti> multi;   // the pose feed; found by type when empty
    bool moveCamera = true;
    engine::Vector3 fullCameraPosition{0.0f, 1.2f, 7.5f};

    void Start() override;
    void LateUpdate() override;
    void OnDestroy() override;

    // See the file comment.
    void Apply(bool full);
    void ResolveOrvatChain();
    void CaptureRobotRest();
    void RestoreRobotRest();
    void ClearFrozenFullBodyState();

    // The mode last applied (false before the first apply), and whether one was.
    bool FullBody() const { return fullBody_; }
    bool applied() const { return applied_; }

private:
    engine::Routine SubscribeAndApply();

    engine::Ref<::TolvaneManager> pelm_;
    engine::ScopedConnection bodyModeChanged_;
    engine::Ref<engine::Transform> camera_;
    bool fullBody_ = false;
    bool applied_ = false;
    bool hasHalfCamera_ = false;
    engine::Vector3 halfCameraPosition_{};

    std::array<engine::Ref<engine::Transform>, HalfBodyUntouchedBones.size()> restBones_{};
    std::array<engine::Quaternion, HalfBodyUntouchedBones.size()> restRotations_{};
    engine::Ref<engine::Transform> robotHips_;
    engine::Vector3 restHipsPosition_{};
    engine::Quaternion restHipsRotation_ = engine::Quaternion::identity();
};

}  // namespace Orvat
