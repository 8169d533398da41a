#pragma once
// The application's full-body frame source (execution order -500): merges the input router's holistic
// frames with the results of its own body-model source into one reused NativeTrackingFrame.
//
// Enabled, it adds an Orvat::PelmAModeAndroidSource to its object (which starts the body model) and
// listens to that source's FrameUpdated and to the router's static RawFrameReceived (frames arrive there
// before the router mirrors them). Disabled, it stops listening and disables and destroys the inner
// source. Joints, keypoints and the person box come from the newest body result; hands, pose landmarks
// and face weights from each holistic frame. FrameSequence and PoseSequence are this source's own
// counters (+1 per holistic frame; +1 per new body result and +1 when the person is dropped).
//
// FrameUpdated is raised once per holistic frame while the component is active and enabled, and once
// per new body result after the first holistic frame. A tracked body result older than PoseStaleSeconds
// of real time is dropped on the next holistic frame (PersonTracked 0, PoseTracked cleared, PoseSequence
// +1, no keypoints).
//
// Frame size, while no body result has given one: 640 on the long side and the other side from the
// holistic frame's yAspect (height / width; 0.5625 when not above 0 or not finite), rounded to the nearest
// integer with halves to even, and at least 1.
//
// Face weights: the 52 schema weights are placed into the 53-name order of
// AModeConstants::FaceBlendshapeNames by case-insensitive name ("_neutral", entry 0, stays 0). A frame
// without weights clears HasFaceBlendshapes and leaves the old values. Hands shorter than 63 values and a
// pose shorter than 132 values count as absent for this frame (the pose's old values stay). Filled hand
// slots come first (a lone right hand lands in slot 0); slots not filled by this frame are zeroed.
//
// Re-enabling adds a fresh inner source; the merged record and this source's counters carry on (they
// only grow), and the inner source's sequence is followed from scratch.
//
// Nothing is thrown from the handlers; an exception from a FrameUpdated handler is logged with this
// component. Main thread only; nothing allocates per frame.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "platform/engine/event.hpp"
#include "platform/engine/object.hpp"
#include "tracking/amode_source.hpp"
#include "tracking/holistic_frame.hpp"

namespace Orvat {

class PelmAModeAndroidSource;

namespace detail {
// For each of the 53 face names, the index of the schema name equal to it ignoring ASCII case, or -1.
std::array<int, AModeNative::AModeConstants::FaceBlendshapeCount> BuildOrvatFromArkit();
}  // namespace detail

class PelmSharedSource : public engine::Component, public AModeNative::IAModeSource {
public:
    static constexpr float PoseStaleSeconds = 0.75f;
    static constexpr int DefaultLongSide = 640;
    static constexpr float DefaultYAspect = 0.5625f;
    // Flag words of a merged frame (besides PoseTracked): Running + CameraFrame + FaceSupported +
    // HandsReady, and with ModelsReady once the body model has reported it.
    static constexpr std::uint32_t BaseFlags = 323;
    static constexpr std::uint32_t BaseFlagsModelsReady = 327;

    PelmSharedSource();
    ~PelmSharedSource() override;

    int executionOrder() const override { return -500; }
    void OnEnable() override;
    void OnDisable() override;
    void OnDestroy() override;

    // ---- IAModeSource ----
    std::string SourceName() const override;
    AModeNative::NativeStartResult StartResult() const override;
    std::string LastError() const override;
    engine::EventToken AddFrameUpdated(AModeNative::FrameHandler handler) override;
    void RemoveFrameUpdated(engine::EventToken token) override;
    // No preview: adding gives an invalid token, removing does nothing.
    engine::EventToken AddPreviewUpdated(AModeNative::PreviewHandler handler) override { return {}; }
    void RemovePreviewUpdated(engine::EventToken token) override {}

    const AModeNative::NativeTrackingFrame& LatestFrame() const { return latestFrame_; }
    float PreviewFps() const { return 0.0f; }
    bool PreviewRow0IsTop() const { return true; }
    // The router's sourcePreMirrored flag of the last holistic frame.
    bool SourcePreMirrored() const { return sourcePreMirrored_; }
    // The inner body-model source while enabled, else null.
    PelmAModeAndroidSource* innerSource() const { return _amodeComponent.get(); }

    // The two merge steps (the event handlers), public so a caller can feed them directly.
    void OnHolisticFrame(const ::Tolvane::HolisticFrame& frame, bool sourcePreMirrored);
    void OnAModeFrame(const AModeNative::NativeTrackingFrame& amode);

private:
    int WriteHand(std::span<const float> hand, float handedness, int slot);
    void WriteFace(const ::Tolvane::HolisticFrame& frame);
    void Raise();

    AModeNative::NativeTrackingFrame latestFrame_;
    engine::Event<const AModeNative::NativeTrackingFrame&> frameUpdated_;
    bool sourcePreMirrored_ = false;

    // The inner body-model source (its IAModeSource view is the same object).
    engine::Ref<PelmAModeAndroidSource> _amodeComponent;
    engine::EventToken amodeToken_;
    engine::EventToken rawFrameToken_;
    std::uint64_t _frameSequence = 0;
    std::uint64_t _poseSequence = 0;
    std::uint64_t _lastAmodePoseSequence = 0;
    // Real time since start-up of the last merged new body result; -1 before the first. Double so the
    // 0.75 s test keeps its resolution in long sessions.
    double _lastPoseRealtime = -1.0;
    bool _modelsReady = false;
};

}  // namespace Orvat
