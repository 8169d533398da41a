#pragma once
// One body point of the legacy body solver: the rig bone it drives.
// Stand-in: the full record comes with its own subsystem (only the bone reference is used so far).
#include "platform/engine/object.hpp"

namespace Tolvane {

struct BonePoint {
    engine::Ref<engine::Transform> Transform;  // the rig bone this point drives, or none
};

}  // namespace Tolvane
