#pragma once
// One body point of the legacy body solver: where the point is this solve, how sure the tracker is of
// it, and the rig bone it drives with that bone's rest rotations captured at binding.
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace Tolvane {

struct BonePoint {
    engine::Vector3 Pos3D{};    // position for the current solve (solver space: world landmark * -1)
    float Score3D = 0.0f;       // landmark visibility, 0..1
    int Error = 0;              // kept for the record; nothing reads it
    bool Enabled = true;        // takes part in the solve
    bool Visibled = false;      // kept for the record; nothing reads it
    bool Lock = false;          // leg lock: hold this joint near its rest pose
    engine::Ref<engine::Transform> Transform;  // the rig bone this point drives, or none
    engine::Quaternion InitRotation{};         // bone world rotation at binding
    engine::Quaternion InitLocalRotation{};    // bone local rotation at binding
    // Inverse of the bone's aiming rotation at binding, and Inverse * InitRotation. Zero (all four
    // components 0) on points the solve never aims.
    engine::Quaternion Inverse{0.0f, 0.0f, 0.0f, 0.0f};
    engine::Quaternion InverseRotation{0.0f, 0.0f, 0.0f, 0.0f};
    // Links into the owning body point array, as indices (-1: none). Indices stay valid when the
    // array is copied.
    int Child = -1;   // the point this bone aims at
    int Parent = -1;  // set for the two feet only

    bool HasBone() const { return Transform.get() != nullptr; }
};

}  // namespace Tolvane
