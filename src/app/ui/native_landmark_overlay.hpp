#pragma once
// Landmark overlay on the camera preview: draws the tracker's pose and hand landmarks over the picture.
// Stand-in: the full component comes with its own subsystem.
//
// SetFrame keeps a reference to the controller's reused frame record (never a copy) and the preview
// orientation; a null frame forgets it. The members are defined here, in the header, because the tracking
// library calls them and does not link the UI library.
#include "platform/engine/object.hpp"
#include "tracking/native_frame_info.hpp"
#include "tracking/native_tracking_frame.hpp"

namespace Pelm::NativeHolistic {

class NativeLandmarkOverlay : public engine::Component {
public:
    // With a frame: keeps it and the orientation. Null: forgets the frame.
    virtual void SetFrame(const NativeTrackingFrame* frame, NativeDisplayOrientation previewOrientation) {
        frame_ = frame;
        orientation_ = frame != nullptr ? previewOrientation : NativeDisplayOrientation::Portrait;
    }
    // The same with the frame's own orientation (Portrait without a frame).
    void SetFrame(const NativeTrackingFrame* frame) {
        SetFrame(frame, frame != nullptr ? frame->Info.Orientation : NativeDisplayOrientation::Portrait);
    }

    const NativeTrackingFrame* frame() const { return frame_; }
    NativeDisplayOrientation orientation() const { return orientation_; }

private:
    const NativeTrackingFrame* frame_ = nullptr;
    NativeDisplayOrientation orientation_ = NativeDisplayOrientation::Portrait;
};

}  // namespace Pelm::NativeHolistic
