#pragma once
// Landmark helpers of both solver lines (`Tolvane::Utils`; `Orvat::Tolvane::Utils` is the same class):
// a clamped range remap, a unit triangle normal, the axis flips that turn tracker coordinates into rig
// coordinates, and a lookup of a descendant object by name. Stateless; main thread for the lookup.
#include <string_view>

#include "platform/engine/object.hpp"
#include "platform/engine/vector.hpp"

namespace Tolvane {

struct Utils {
    // Axis flips applied by scaling and scalingface.
    static constexpr engine::Vector3 sca{-1.0f, -1.0f, -1.0f};
    static constexpr engine::Vector3 scaface{-50.0f, -50.0f, -50.0f};

    // First object among root itself and its descendants (pre-order, children in sibling order,
    // inactive objects included) whose name equals withName exactly (case-sensitive). Null when there is
    // none or root is null.
    static engine::GameObject* getChildGameObject(engine::GameObject* root, std::string_view withName);

    // from clamped into [fromMin, fromMax], then mapped linearly onto [toMin, toMax]:
    // (toMax - toMin) * ((v - fromMin) / (fromMax - fromMin)) + toMin. A reversed target range maps
    // reversed. An empty source range (fromMax - fromMin == 0) returns 1, whatever the target range.
    // A NaN `from` passes the clamp and gives NaN.
    static float Remap(float from, float fromMin, float fromMax, float toMin, float toMax);

    // Unit normal (a - b) x (a - c); the zero vector when that cross product's length is 0.00001 or less
    // (collinear or coincident points).
    static engine::Vector3 TriangleNormal(engine::Vector3 a, engine::Vector3 b, engine::Vector3 c);

    // pos * sca component-wise: (-x, -y, -z).
    static engine::Vector3 scaling(engine::Vector3 pos) { return engine::Vector3::Scale(pos, sca); }
    // pos * scaface component-wise: (-50x, -50y, -50z).
    static engine::Vector3 scalingface(engine::Vector3 pos) { return engine::Vector3::Scale(pos, scaface); }
};

}  // namespace Tolvane

namespace Orvat::Tolvane {
using Utils = ::Tolvane::Utils;
}  // namespace Orvat::Tolvane
