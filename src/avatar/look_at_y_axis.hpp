#pragma once
// Turns its object every frame so that its forward axis (local +z) points at the target's world
// position, with world up as up; the object turns about all axes. A target at the object's own position
// leaves the rotation as it is. Without a target the frame is skipped; the first such frame logs one
// warning. Orvat::LookAtYAxis is the same component under the full-body line's name. Main thread only.
#include "platform/engine/object.hpp"

class LookAtYAxis : public engine::Component {
public:
    engine::Ref<engine::Transform> target;

    void Update() override;

private:
    bool _warned = false;
};

namespace Orvat {
class LookAtYAxis final : public ::LookAtYAxis {};
}  // namespace Orvat
