#pragma once
// Spine solver: takes the routed world pose and, after the legacy body solve, the legacy rig's hips
// rotation for its parity comparison.
// Stand-in: the full component comes with its own subsystem.
//
// The live instance registers itself as ActiveInstance when it wakes (the newest wins) and unregisters
// when destroyed. Array arguments are views valid during the call only; empty means none.
#include <span>

#include "platform/engine/object.hpp"

class SpineCombiner : public engine::Component {
public:
    // The registered live instance, or null.
    static SpineCombiner* ActiveInstance();

    void Awake() override;
    void OnDestroy() override;

    // worldLandmarks: 33 points in metres, pose order; worldVisibilities, imageVisibilities: 33 values
    // each. tracked: the frame has a world pose. Returns whether a new hip basis was stored.
    virtual bool SubmitPoseWorld(std::span<const engine::Vector3> worldLandmarks,
                                 std::span<const float> worldVisibilities,
                                 std::span<const float> imageVisibilities, bool tracked);
    // The legacy rig's hips local rotation, once per routed frame after the legacy body solve.
    virtual void CompareWithLegacySource(engine::Quaternion legacySourceHipLocalRotation);
};
