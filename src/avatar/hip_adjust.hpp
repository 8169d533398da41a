#pragma once
// Turns both legs about their local x axis against the hips' pitch: each late frame, with `angle` the
// hips' local Euler x in [0, 360), each leg's local rotation becomes Euler(-angle, its own local Euler
// y, its own local Euler z). A hips pitch of -10 degrees reads as 350, so the legs get -350 (the same
// rotation as +10).
//
// Without one of the three bones the late pass skips the frame; the first such frame logs one warning.
// Execution order 0. Main thread only.
#include "platform/engine/object.hpp"

class HipAdjust : public engine::Component {
public:
    engine::Ref<engine::Transform> leftleg, rightleg, hip;
    float angle = 0.0f;  // degrees

    void LateUpdate() override;

private:
    bool _warned = false;
};
