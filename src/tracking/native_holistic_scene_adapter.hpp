#pragma once
// Frame adapter between the native tracking controller and the input router.
//
// The router adds it to its own object and activates it while the native tracker is the effective input
// source. Active, it listens to the controller's FrameUpdated and accepts a tracker frame only when its
// pose, hand and face sequences have all advanced since the last accepted frame. An accepted frame is
// rotated upright for its orientation, has pose and hands blanked for orientationSettleSeconds after an
// orientation change, and becomes the router's HolisticFrame:
//   - on Android (Application::platform()) it goes into the jitter buffer (NativeFrameResampler) and the
//     adapter's own Update (execution order 0, after the controller's poll at -500) submits one resampled
//     frame per display frame, numbered 1, 2, 3, ... with the resampled time in microseconds;
//   - elsewhere it is submitted at once, numbered by the tracker's frame sequence truncated to 32 bits.
// The head rotation is derived from the tracker's face transform and handed to NativeFacePoseDriver.
//
// The same component holds the camera-preview presentation. That half (ApplyPreview and the other
// preview members below) is a set of inactive hooks for now: each returns at once until the application
// shell's preview presenter fills them in. The frame half calls them only at fixed points (activation,
// deactivation, disable, the start of Update and the overlay hook of every frame).
//
// Tracker values are checked on the way in: a block (the pose with its world landmarks, a hand, the face
// points, the weights, the face transform) holding a value that is not finite or beyond
// engine::MaxInputMagnitude counts as absent for that frame, with one warning per 10 s; visibilities
// are clamped to 0..1. Nothing non-finite reaches the router.
//
// Buffers and the one HolisticFrame are allocated with the component and reused: nothing is allocated
// per frame (the resampler is created once, at the first Android frame). The router and its listeners
// may mirror the submitted frame's arrays in place; they must not keep them beyond the call.
// Main thread only.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/engine/event.hpp"
#include "platform/engine/input_check.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/texture.hpp"
#include "tracking/holistic_frame.hpp"
#include "tracking/native_frame_resampler.hpp"

namespace Pelm::NativeHolistic {
class NativeHolisticController;
class NativeLandmarkOverlay;
class NativeTrackingFrame;
}  // namespace Pelm::NativeHolistic

namespace Tolvane {

class MediaPipeInputSourceController;
class NativeFacePoseDriver;

class NativeHolisticSceneAdapter : public engine::Component {
public:
    static constexpr int PoseCount = 33;
    static constexpr int HandCount = 21;
    static constexpr float MinBasisLengthSquared = 1e-6f;
    // The face-mesh points that the tracker's four face points stand for, in FaceArmImage order.
    static constexpr std::array<int, 4> FaceArmIndices = {13, 14, 133, 362};
    // Half turn about the forward (+z) axis, and its inverse.
    static constexpr engine::Quaternion FaceMotionBasis{0.0f, 0.0f, 1.0f, 0.0f};
    static constexpr engine::Quaternion InverseFaceMotionBasis{0.0f, 0.0f, -1.0f, 0.0f};
    // Buffer lengths of one frame.
    static constexpr int PoseLength = PoseCount * 4;      // x, y, z, visibility
    static constexpr int HandLength = HandCount * 3;      // x, y, z
    static constexpr int FaceArmLength = 4 * 3;           // the four face points, x, y, z
    static constexpr int SparseFaceLength = 468 * 3;
    static constexpr int BlendShapeCount = 52;

    // The preview presenter's current roll (degrees) and base field of view (-1 until it has found its
    // camera); read every frame by the NDI camera.
    static inline float PresentationRollDegrees = 0.0f;
    static inline float PresentationBaseFov = -1.0f;

    // Settings (scene-editable).
    bool applyFaceBlendShapes = true;   // pass the tracker's blendshape weights on
    bool applyIosFacePose = true;       // derive the head rotation from the face transform (every platform)
    bool applyNativePreview = false;    // let the preview half show the preview and the landmark overlay
    float orientationSettleSeconds = 0.4f;  // pose and hands untracked this long after an orientation change

    NativeHolisticSceneAdapter();
    ~NativeHolisticSceneAdapter() override;

    int executionOrder() const override { return 0; }
    void Update() override;
    // Deactivates, then resets the presentation roll at once.
    void OnDisable() override;
    // Drops the event subscriptions (an adapter activated while disabled still holds them).
    void OnDestroy() override;

    // Scene wiring, used by Activate when set (else the components on this object, else new ones).
    void SetNativeSource(Pelm::NativeHolistic::NativeHolisticController* controller);
    void SetFacePoseDriver(NativeFacePoseDriver* driver);

    // Called by the router when the native source becomes effective. Nothing when already active. Finds or
    // adds the controller and the head driver, resets the resampler and the frame state, subscribes to the
    // controller's events and starts tracking. A null router is kept as "no router": frames are then
    // dropped until a later activation.
    void Activate(MediaPipeInputSourceController* pipeline);
    // Called by the router when another source becomes effective, and on disable. Nothing when inactive.
    // Unsubscribes, stops tracking, clears the overlay's frame and the head driver's rotation.
    void Deactivate();
    Pelm::NativeHolistic::NativeHolisticController* NativeSource() const;
    bool IsActive() const { return _active; }
    // The frame-state part of activation on its own: face-support latch cleared, the three last sequences
    // 0, the aspect cache forgotten. The orientation settle state is kept.
    void ResetFrameState();

    // FrameUpdated handler (runs inside the controller's poll). Ignores a null frame and every frame while
    // no router is set.
    void OnNativeFrame(const Pelm::NativeHolistic::NativeTrackingFrame* frame);

    // ---- the per-frame helpers, public as pure functions ----

    // Upright image coordinates for the frame orientation: 4 (1 - y, x), 3 (y, 1 - x), 2 (1 - x, 1 - y),
    // anything else unchanged. z is not touched.
    static void DecodeToUprightRaw(float x, float y, std::int32_t orientation, float& outX, float& outY);
    // PreviewHeight / PreviewWidth when both are above 0; else 0.5625 for landscape (3, 4) and 16 / 9 for
    // every other orientation.
    static float UprightYAspect(std::int32_t previewWidth, std::int32_t previewHeight, std::int32_t orientation);
    // Head rotation from the face transform (column-major, 16 values): forward = (-m02, -m12, m22),
    // up = (m01, m11, -m21) made orthogonal to it, then the look rotation. False, with the identity, when one
    // of the 16 values is not usable (engine::IsUsableInput) or a column or the orthogonalised up is
    // shorter than sqrt(1e-6).
    static bool TryGetFaceRotation(const float* faceTransform, engine::Quaternion& rotation);

    // ---- preview half (inactive hooks: they return at once) ----
    void EnsureRuntimeNativePreview();
    void SetRuntimeNativePreviewVisible(bool visible);
    void CapturePreviewState();
    void ApplyPreview(engine::Texture2D* texture);
    void RestorePreviewState();
    void UpdatePresentationRoll();
    void ResetPresentationInstant();

    // For diagnostics and tests.
    const HolisticFrame& frame() const { return _frame; }
    const NativeFrameResampler* resampler() const { return _resampler.get(); }
    std::uint32_t resampledSequence() const { return _resampledSequence; }

private:
    void ApplyNativeOverlay(const Pelm::NativeHolistic::NativeTrackingFrame& frame);
    void ClearSparseFace();
    void SubmitFrame();
    bool FillSparseFace(const Pelm::NativeHolistic::NativeTrackingFrame& frame, std::int32_t orientation);
    bool FillBlendShapes(const Pelm::NativeHolistic::NativeTrackingFrame& frame);
    void PushResampleSample(const Pelm::NativeHolistic::NativeTrackingFrame& frame);
    void TickResampler();
    void ApplyFacePose(const Pelm::NativeHolistic::NativeTrackingFrame& frame);
    void ApplyFaceRotation(engine::Quaternion q, bool tracked);
    void Unsubscribe();

    engine::Ref<Pelm::NativeHolistic::NativeHolisticController> _nativeSource;
    engine::Ref<MediaPipeInputSourceController> _pipeline;
    engine::Ref<NativeFacePoseDriver> _facePoseDriver;
    engine::Ref<Pelm::NativeHolistic::NativeLandmarkOverlay> _nativeLandmarkOverlay;  // preview half
    engine::EventToken _frameToken;
    engine::EventToken _previewToken;

    std::vector<float> _pose;
    std::vector<float> _poseWorld;
    std::vector<float> _leftHand;
    std::vector<float> _rightHand;
    std::vector<float> _sparseFace;
    std::vector<float> _blendShapes;
    HolisticFrame _frame;
    std::unique_ptr<NativeFrameResampler> _resampler;
    std::uint32_t _resampledSequence = 0;

    std::uint64_t _lastPoseSequence = 0;
    std::uint64_t _lastHandSequence = 0;
    std::uint64_t _lastFaceSequence = 0;
    std::int32_t _yAspectKeyWidth = -1;
    std::int32_t _yAspectKeyHeight = -1;
    std::int32_t _yAspectKeyOrientation = 0;
    float _yAspectCached = 0.0f;
    std::int32_t _settleLastOrientation = 0;
    bool _settleOrientationSeen = false;
    double _settleUntil = 0.0;  // unscaled time
    bool _sparseFaceClean = true;  // see ClearSparseFace
    bool _faceSourceSupported = false;
    bool _active = false;
    engine::RateLimitedLog _badValueLog;
};

}  // namespace Tolvane

namespace Pelm::NativeHolistic {
using NativeHolisticSceneAdapter = Tolvane::NativeHolisticSceneAdapter;
}
