/*
 * Turns the store's eye-look weights into bone rotations on each Update. The weights are first
 * copied into the filteredlook fields, and both eyes are then computed from those copies; no
 * smoothing happens here.
 */
#include "face/eye_controller.hpp"

#include "face/face_cap_result.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace Tolvane {
namespace {

// Euler angles (degrees) with `horizontal` on its axis and `vertical` on its own unless that is taken.
engine::Quaternion EyeRotation(EyeController::axis hAxis, EyeController::axis vAxis, float horizontal,
                               float vertical) {
    engine::Vector3 e{};
    // The horizontal angle goes in last and unconditionally, so it keeps a shared axis. With hAxis
    // Y, vAxis X, horizontal 10 and vertical 5 the angles are (5, 10, 0).
    if (hAxis != vAxis) e[static_cast<int>(vAxis)] = vertical;
    e[static_cast<int>(hAxis)] = horizontal;
    return engine::Quaternion::Euler(e);
}

}  // namespace

void EyeController::Update() {
    const FaceCapResult* store = fcr.get();
    if (store == nullptr) return;
    filteredlookInLeft = store->GetValue("EyeLookInLeft");
    filteredlookOutLeft = store->GetValue("EyeLookOutLeft");
    filteredlookUpLeft = store->GetValue("EyeLookUpLeft");
    filteredlookDownLeft = store->GetValue("EyeLookDownLeft");
    filteredlookInRight = store->GetValue("EyeLookInRight");
    filteredlookOutRight = store->GetValue("EyeLookOutRight");
    filteredlookUpRight = store->GetValue("EyeLookUpRight");
    filteredlookDownRight = store->GetValue("EyeLookDownRight");

    if (engine::Transform* eye = leftEye.get()) {
        eye->SetLocalRotation(EyeRotation(HorizontalRotationAxis, VerticalRotationAxis,
                                          LeftEyeOutMax * (filteredlookOutLeft - filteredlookInLeft),
                                          LeftEyeUpMax * (filteredlookUpLeft - filteredlookDownLeft)));
    }
    if (engine::Transform* eye = rightEye.get()) {
        // Looking to one side raises Out on one eye and In on the other, so equal maxima give the
        // eyes opposite horizontal angles; the sign of each maximum sets its bone's direction.
        eye->SetLocalRotation(EyeRotation(HorizontalRotationAxis, VerticalRotationAxis,
                                          RightEyeOutMax * (filteredlookOutRight - filteredlookInRight),
                                          RightEyeUpMax * (filteredlookUpRight - filteredlookDownRight)));
    }
}

}  // namespace Tolvane
