/*
 * Turns a start result into text by switching over the known members, with the decimal value as
 * the fallback, so a number cast to the enum, say 5, still yields "5".
 */
#include "tracking/amode_frame_info.hpp"

namespace Orvat::AModeNative {

std::string ToString(NativeStartResult result) {
    // No default case, so a compiler with enum-switch warnings can point out a new member without
    // a name.
    switch (result) {
        case NativeStartResult::Ok: return "Ok";
        case NativeStartResult::InvalidArguments: return "InvalidArguments";
        case NativeStartResult::ModelMissing: return "ModelMissing";
        case NativeStartResult::ModelLoadFailed: return "ModelLoadFailed";
        case NativeStartResult::CameraUnavailable: return "CameraUnavailable";
        case NativeStartResult::FaceUnsupported: return "FaceUnsupported";
        case NativeStartResult::CameraPermissionDenied: return "CameraPermissionDenied";
    }
    return std::to_string(static_cast<std::int32_t>(result));
}

}  // namespace Orvat::AModeNative
