#pragma once
// Half-body blender on the output avatar: blends the tracked and idle rigs into the output rig and
// publishes the two hand visibility weights.
// Stand-in: the full component comes with its own subsystem.
//
// Only what the VMC sender reads is here: the hand weights (0..1) and the refresh it asks for when the
// blender itself is not running. Virtual so a test can record the call.
#include "platform/engine/object.hpp"

class MoCapAnimBlender4 : public engine::Component {
public:
    // Recomputes the hand weights from the blender's visibility manager; the stand-in has none and
    // keeps the weights as they are.
    virtual void RefreshVisibilityWeights();

    float LeftHandWeight = 0.0f;
    float RightHandWeight = 0.0f;
};
