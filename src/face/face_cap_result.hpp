#pragma once
// Face channel store: takes the routed face weights of every holistic frame.
// Stand-in: the full component comes with its own subsystem.
//
// The weights are a view valid during the call only (52 values in schema order, or none). Virtual so a
// test can record the calls.
#include <span>

#include "platform/engine/object.hpp"

namespace Tolvane {

class FaceCapResult : public engine::Component {
public:
    // Whether the following weights are MediaPipe-style (anti-jitter path) rather than face-rig style.
    virtual void SetExternalBlendShapeSource(bool mediaPipe);
    // The newest weights and whether the face is tracked.
    virtual void SetExternalTrackingData(std::span<const float> sourceValues, bool faceTracked);
    // Drops the outside input; the store goes back to its own fallback.
    virtual void ClearExternalTrackingData();

    bool externalInputActive() const { return externalInputActive_; }
    bool externalIsMediaPipe() const { return externalIsMediaPipe_; }

private:
    bool externalInputActive_ = false;
    bool externalIsMediaPipe_ = false;
};

}  // namespace Tolvane
