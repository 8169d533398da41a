#pragma once
// One tracker landmark exactly as the native frame buffer stores it: five little-endian f32, 20 bytes,
// no padding. Image landmarks: X, Y normalised to the tracker's image (0 to 1, Y growing downwards), Z
// the tracker's relative depth. World landmarks: metres. Visibility and Presence are scores 0 to 1.
// The values are copied as they are; nothing is clamped or checked.
#include <cstddef>
#include <type_traits>

#include "platform/engine/vector.hpp"

namespace Pelm::NativeHolistic {

struct NativeLandmark {
    float X = 0.0f;
    float Y = 0.0f;
    float Z = 0.0f;
    float Visibility = 0.0f;
    float Presence = 0.0f;

    // (X, Y, Z).
    engine::Vector3 Position() const { return {X, Y, Z}; }
};

static_assert(sizeof(NativeLandmark) == 20, "NativeLandmark is copied byte for byte out of the frame buffer");
static_assert(std::is_trivially_copyable_v<NativeLandmark> && std::is_standard_layout_v<NativeLandmark>);

}  // namespace Pelm::NativeHolistic
