#pragma once
// Constant tables of the native holistic tracker.
#include <array>
#include <string_view>

#include "face/face_blend_shape_schema.hpp"

namespace Pelm::NativeHolistic {

class NativeHolisticConstants {
public:
    // The tracker's 52 blendshape names (ARKit names and order, first letter upper case). This is the
    // schema's own array, not a copy: the tracker's weight order and the schema order are one order.
    static constexpr const std::array<std::string_view, 52>& FaceBlendShapeNames = Tolvane::FaceBlendShapeSchema::Names;
};

}  // namespace Pelm::NativeHolistic
