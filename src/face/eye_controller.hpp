#pragma once
// Scene component that turns the eight eye-look channels of the half-body store into two eye bone
// rotations. Only a scene creates it and sets its fields (code defaults 0).
//
// Update: left horizontal := LeftEyeOutMax * (EyeLookOutLeft - EyeLookInLeft), left vertical :=
// LeftEyeUpMax * (EyeLookUpLeft - EyeLookDownLeft), the right eye alike with its own maxima (degrees).
// Each eye's local rotation := Euler angles with the horizontal angle on HorizontalRotationAxis, the
// vertical one on VerticalRotationAxis and 0 on the third; when both name the same axis the horizontal
// angle takes it and the vertical one is dropped. Nothing without a store; a missing eye is skipped. A
// channel the store does not hold reads as 0. Main thread only.
#include "platform/engine/object.hpp"

namespace Tolvane {

class FaceCapResult;

class EyeController : public engine::Component {
public:
    enum class axis : int { X = 0, Y = 1, Z = 2 };

    engine::Ref<engine::Transform> leftEye, rightEye;
    axis HorizontalRotationAxis = axis::X;
    axis VerticalRotationAxis = axis::X;
    float LeftEyeOutMax = 0.0f, LeftEyeUpMax = 0.0f, RightEyeOutMax = 0.0f, RightEyeUpMax = 0.0f;
    engine::Ref<FaceCapResult> fcr;

    // The eight last values read.
    float filteredlookInRight = 0.0f, filteredlookOutRight = 0.0f, filteredlookUpRight = 0.0f,
          filteredlookDownRight = 0.0f;
    float filteredlookInLeft = 0.0f, filteredlookOutLeft = 0.0f, filteredlookUpLeft = 0.0f,
          filteredlookDownLeft = 0.0f;

    void Update() override;
};

}  // namespace Tolvane
