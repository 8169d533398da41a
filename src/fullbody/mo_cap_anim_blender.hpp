#pragma once
// The full-body blender of the output avatar (three puppets onto the visible rig).
// Stand-in: the full component comes with its own subsystem. Here it only holds the smoothing times the
// pose feed sets, the position origin the tracking solution resets, and the calibration entry.
#include "platform/engine/object.hpp"
#include "platform/engine/vector.hpp"

namespace Orvat {

class MoCapAnimBlender : public engine::Component {
public:
    static constexpr float DefaultHipsHeight = 0.8787938f;

    float smoothTime = 0.05f;          // rotation smoothing time, seconds
    float positionSmoothTime = 0.05f;  // hips position smoothing time, seconds
    // The puppet's hips position the blender measures displacements from.
    engine::Vector3 srcInitPositionAmode{0.0f, DefaultHipsHeight, 0.0f};

    void SetAdaptiveSmoothTimes(float rotationSeconds, float positionSeconds) {
        smoothTime = rotationSeconds;
        positionSmoothTime = positionSeconds;
    }
    // Re-bases the blend on the current pose. Virtual so a test can count the calls.
    virtual void Calibrate() {}
};

}  // namespace Orvat
