/*
 * Turns tracker start results and display orientations into their member names, or into a decimal
 * number when the value has no member.
 */
#include "tracking/native_frame_info.hpp"

namespace Pelm::NativeHolistic {

std::string ToString(NativeStartResult result) {
    switch (result) {
        case NativeStartResult::Ok: return "Ok";
        case NativeStartResult::InvalidArguments: return "InvalidArguments";
        case NativeStartResult::MediaPipeSdkMissing: return "MediaPipeSdkMissing";
        case NativeStartResult::ModelMissing: return "ModelMissing";
        case NativeStartResult::HolisticInitializationFailed: return "HolisticInitializationFailed";
        case NativeStartResult::Reserved: return "Reserved";
        case NativeStartResult::FaceTrackingUnsupported: return "FaceTrackingUnsupported";
        case NativeStartResult::CameraPermissionDenied: return "CameraPermissionDenied";
    }
    // Reached when no case matches. The enum may hold such a value because
    // NativeHolisticAndroid::Start casts the tracker's integer result without checking it.
    return std::to_string(static_cast<std::int32_t>(result));
}

std::string ToString(NativeDisplayOrientation orientation) {
    switch (orientation) {
        case NativeDisplayOrientation::Portrait: return "Portrait";
        case NativeDisplayOrientation::PortraitUpsideDown: return "PortraitUpsideDown";
        case NativeDisplayOrientation::LandscapeLeft: return "LandscapeLeft";
        case NativeDisplayOrientation::LandscapeRight: return "LandscapeRight";
    }
    // An orientation copied straight from a frame header may lie outside 1 to 4, so a header still
    // holding 0 gives "0" here.
    return std::to_string(static_cast<std::int32_t>(orientation));
}

}  // namespace Pelm::NativeHolistic
