#pragma once
// Second run of the full-body puppet's upper and lower arm solve, after the bone offsets (order 1000)
// have turned the shoulders: the arms are written as world rotations again, so they point where the
// performer's arms point while the shoulders keep their offsets; the hands, children with unchanged
// local rotations, follow back to their solved world rotations. Late pass at order 2000, before the
// hand contact (2050) and the hand late pass (2100). Main thread only.
#include "fullbody/avatar_controller_smplx.hpp"
#include "platform/engine/object.hpp"

namespace Orvat {

class AvatarSmplxArmsLatePass : public engine::Component {
public:
    static constexpr int kExecutionOrder = 2000;

    // The controller; when empty at start, the one on the same object.
    engine::Ref<AvatarControllerSmplx> avatar;

    int executionOrder() const override { return kExecutionOrder; }
    void Start() override;
    void LateUpdate() override;
};

}  // namespace Orvat
