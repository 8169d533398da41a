#pragma once
// The 61 face channel names of the face channel store: the 52 blendshape names of FaceBlendShapeSchema
// (channels 0 to 51) followed by the nine head and eye rotation names (channels 52 to 60).
// Channels 0-6 are the left eye, 7-13 the right eye, 52-54 head yaw/pitch/roll, 55-60 the eye rotations.
#include <array>
#include <string_view>

#include "face/face_blend_shape_schema.hpp"

namespace Orvat::Tolvane {
class LiveLinkTrackingData;
}

namespace Tolvane {

class LiveLinkTrackingData {
public:
    static constexpr int RotationCount = 9;
    static constexpr int Count = FaceBlendShapeSchema::Count + RotationCount;
    static constexpr std::array<std::string_view, RotationCount> RotationNames = {
        "HeadYaw", "HeadPitch", "HeadRoll", "EyeYawLeft", "EyePitchLeft", "EyeRollLeft",
        "EyeYawRight", "EyePitchRight", "EyeRollRight",
    };

private:
    friend class ::Orvat::Tolvane::LiveLinkTrackingData;
    // Schema names 0 to 51, then the rotation names.
    static constexpr std::array<std::string_view, Count> BuildNames(
        const std::array<std::string_view, FaceBlendShapeSchema::Count>& schema,
        const std::array<std::string_view, RotationCount>& rotations) {
        std::array<std::string_view, Count> names{};
        for (int i = 0; i < FaceBlendShapeSchema::Count; ++i) names[i] = schema[i];
        for (int i = 0; i < RotationCount; ++i) names[FaceBlendShapeSchema::Count + i] = rotations[i];
        return names;
    }

public:
    // Defined below the class, once BuildNames can run at compile time.
    static const std::array<std::string_view, Count> Names;

    // Index of `name` (exact, case-sensitive), or -1.
    static constexpr int IndexOf(std::string_view name) {
        for (int i = 0; i < Count; ++i)
            if (Names[i] == name) return i;
        return -1;
    }
};

inline constexpr std::array<std::string_view, LiveLinkTrackingData::Count> LiveLinkTrackingData::Names =
    LiveLinkTrackingData::BuildNames(FaceBlendShapeSchema::Names, LiveLinkTrackingData::RotationNames);

}  // namespace Tolvane

namespace Orvat::Tolvane {

// The full-body line's own copy, built from the full-body schema: equal contents, distinct arrays.
class LiveLinkTrackingData {
public:
    static constexpr int RotationCount = ::Tolvane::LiveLinkTrackingData::RotationCount;
    static constexpr int Count = ::Tolvane::LiveLinkTrackingData::Count;
    static constexpr std::array<std::string_view, RotationCount> RotationNames =
        ::Tolvane::LiveLinkTrackingData::RotationNames;
    static constexpr std::array<std::string_view, Count> Names =
        ::Tolvane::LiveLinkTrackingData::BuildNames(FaceBlendShapeSchema::Names, RotationNames);
};

}  // namespace Orvat::Tolvane
