#pragma once
// The 52 face blendshape names in channel order (ARKit names and order, PascalCase, left before right in
// every side pair). Every face weight array of the half-body line is indexed by this order; the native
// tracker's weights arrive in it. Read-only, usable at compile time.
#include <array>
#include <string_view>

namespace Tolvane {

class FaceBlendShapeSchema {
public:
    static constexpr int Count = 52;
    static constexpr std::array<std::string_view, Count> Names = {
        "EyeBlinkLeft",     "EyeLookDownLeft",   "EyeLookInLeft",      "EyeLookOutLeft",    "EyeLookUpLeft",
        "EyeSquintLeft",    "EyeWideLeft",       "EyeBlinkRight",      "EyeLookDownRight",  "EyeLookInRight",
        "EyeLookOutRight",  "EyeLookUpRight",    "EyeSquintRight",     "EyeWideRight",      "JawForward",
        "JawLeft",          "JawRight",          "JawOpen",            "MouthClose",        "MouthFunnel",
        "MouthPucker",      "MouthLeft",         "MouthRight",         "MouthSmileLeft",    "MouthSmileRight",
        "MouthFrownLeft",   "MouthFrownRight",   "MouthDimpleLeft",    "MouthDimpleRight",  "MouthStretchLeft",
        "MouthStretchRight", "MouthRollLower",   "MouthRollUpper",     "MouthShrugLower",   "MouthShrugUpper",
        "MouthPressLeft",   "MouthPressRight",   "MouthLowerDownLeft", "MouthLowerDownRight", "MouthUpperUpLeft",
        "MouthUpperUpRight", "BrowDownLeft",     "BrowDownRight",      "BrowInnerUp",       "BrowOuterUpLeft",
        "BrowOuterUpRight", "CheekPuff",         "CheekSquintLeft",    "CheekSquintRight",  "NoseSneerLeft",
        "NoseSneerRight",   "TongueOut",
    };

    // Index of `name` (exact, case-sensitive), or -1.
    static constexpr int IndexOf(std::string_view name) {
        for (int i = 0; i < Count; ++i)
            if (Names[i] == name) return i;
        return -1;
    }
};

}  // namespace Tolvane

namespace Orvat::Tolvane {

// The full-body line's own copy: equal strings in equal order, a distinct array object.
class FaceBlendShapeSchema {
public:
    static constexpr int Count = ::Tolvane::FaceBlendShapeSchema::Count;
    static constexpr std::array<std::string_view, Count> Names = ::Tolvane::FaceBlendShapeSchema::Names;
};

}  // namespace Orvat::Tolvane
