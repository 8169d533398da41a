#pragma once
// Drives the device's physical orientation (engine::Input) the way the phone's sensor would: from a
// scripted timeline and, when keys are enabled, from the number keys 1 to 6 (1 Portrait,
// 2 PortraitUpsideDown, 3 LandscapeLeft, 4 LandscapeRight, 5 FaceUp, 6 FaceDown). Runs before the tracking
// controller (execution order -1000) so a change is seen in the same frame. Timeline times are seconds of
// unscaled time since this component's first Update; each step applies once, in time order (steps are
// sorted when set). A key press applies at once and overrides the timeline until its next step.
#include <vector>

#include "platform/engine/input.hpp"
#include "platform/engine/object.hpp"

namespace android {

class DeviceOrientationProvider : public engine::Component {
public:
    struct Step {
        double atSeconds = 0.0;
        engine::DeviceOrientation orientation = engine::DeviceOrientation::Portrait;
    };

    bool keysEnabled = true;

    void SetTimeline(std::vector<Step> steps);
    int executionOrder() const override { return -1000; }
    void Update() override;

private:
    std::vector<Step> steps_;
    std::size_t next_ = 0;
    double startTime_ = -1.0;
};

}  // namespace android
