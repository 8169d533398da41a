#pragma once
// Hips depth probe: a late component (order 30000, after everything that moves the hips) that finds the
// own Hips (through the animator on its object) and the full-body puppet's Hips (the blender's
// srcAnimatorAmode) and keeps a half-second timer running while the own Hips exist. It produces no
// output; a scene may place it. Main thread only.
#include "platform/engine/object.hpp"

namespace Orvat {

class MoCapAnimBlender;

class HipsDepthProbe : public engine::Component {
public:
    static constexpr int kExecutionOrder = 30000;
    static constexpr float IntervalSeconds = 0.5f;
    int executionOrder() const override { return kExecutionOrder; }

    engine::Ref<MoCapAnimBlender> blender;

    void LateUpdate() override;

    // Unscaled time of the next step.
    float next() const { return _next; }
    const engine::Transform* hips() const { return _hips.get(); }
    const engine::Transform* amodeHips() const { return _amodeHips.get(); }

private:
    engine::Ref<engine::Transform> _hips, _amodeHips;
    float _next = 0.0f;
};

}  // namespace Orvat
