#pragma once
// One finger bone's extra bend in inZOI mode: the component sits on the bone and, each late frame while
// the manager's inZOI flag is on, sets its local rotation to base * Euler(l * rotationAdjust) (degrees),
// with l the curl `i` (1 index, 2 middle, 3 ring, 4 little; another value keeps the previous l) of
// `ahl`, else `ahr`. The base is the bone's current local rotation, or the one remembered last frame when
// the bone still holds exactly what this component wrote (RecordedOffsetBase), so the offset never
// accumulates, with or without a pose writer.
//
// Start takes the manager from the object named "TolvaneManager". Without the manager or without either
// hand solver the late pass skips the frame; the first such frame logs one warning per component.
// Execution order 0. Main thread only; allocates nothing per frame.
#include "avatar/finger_pose_offsets.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"

class TolvaneManager;

class HandPoseAdjust : public engine::Component {
public:
    // Degrees per unit of curl about the bone's local axes.
    float rotationAdjustX = 0.0f, rotationAdjustY = 0.0f, rotationAdjustZ = 0.0f;
    engine::Ref<Tolvane::AvatarHandLeft> ahl;
    engine::Ref<Tolvane::AvatarHandRight> ahr;
    int i = 0;

    // State.
    float l = 0.0f;
    engine::Quaternion initialRotation = engine::Quaternion::identity();
    engine::Ref<TolvaneManager> dm;

    void Start() override;
    void LateUpdate() override;

private:
    RecordedOffsetBase _recorded;
    bool _warned = false;
};
