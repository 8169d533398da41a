#include "halfbody/native_face_pose_driver.hpp"

namespace Tolvane {

void NativeFacePoseDriver::SetFaceRotation(engine::Quaternion rotation) {
    faceRotation_ = rotation;
    hasFaceRotation_ = true;
}

void NativeFacePoseDriver::ClearFaceRotation() {
    faceRotation_ = engine::Quaternion::identity();
    hasFaceRotation_ = false;
}

}  // namespace Tolvane
