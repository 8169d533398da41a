#pragma once
// The full-body puppet's second ground clamp, after the passes between the controller and here (bone
// offsets, arms, hand contact, hands and fingers, orders 1000 to 2200) have moved bones, and before
// the VRM copy (11150) and the full-body blender (18300) read the puppet. It corrects only what those
// passes changed: with nothing changed it adds 0. Late pass at order 2950. Main thread only.
#include "fullbody/avatar_controller_smplx.hpp"
#include "platform/engine/object.hpp"

namespace Orvat {

class AvatarSmplxGroundClampLate : public engine::Component {
public:
    static constexpr int kExecutionOrder = 2950;

    // The controller; when empty, looked up on this object and its children each time it is enabled.
    engine::Ref<AvatarControllerSmplx> avatarController;

    int executionOrder() const override { return kExecutionOrder; }
    void OnEnable() override;
    void LateUpdate() override;
};

}  // namespace Orvat
