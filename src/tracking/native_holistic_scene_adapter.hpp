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
// The same component holds the camera-preview presentation (native_holistic_scene_adapter_preview.cpp).
// The frame half calls it only at fixed points (activation, deactivation, disable, the start of Update and
// the overlay hook of every frame):
//   - the roll: the presentation delta = frame orientation degrees - screen degrees (0, 90, 180, 270),
//     published once it has held kAnimDebounceSeconds, then eased (smoothstep) over kAnimSeconds the
//     shorter way: the main camera rolls by -angle about its view axis (base rotation on the left) with
//     its field of view narrowed on a quarter turn, the preview and overlay rotation roots turn by
//     +angle and take the canvas size (swapped on a quarter turn), and the scene's 16:9 container is
//     frozen (its scaler off) and turned with them until a turn ends at 0 or 180. A change of screen or
//     canvas size jumps to the new state at once, and so does the first update after a reset;
//   - with applyNativePreview, the camera picture on a raw image (the manager's backgroundImage, else one
//     built at run time on two canvases behind everything, with the landmark overlay above it).
// No camera: the roll still turns the roots and the container. Nothing is reported.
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

class Canvas16x9Scaler;
namespace engine {
class Camera;
}
namespace ui {
inline namespace canvas {
class AspectRatioFitter;
class RawImage;
class RectTransform;
}  // namespace canvas
}  // namespace ui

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
    // The presenter's current turn of the display against the device (degrees: 0, 90, 180 or 270), and
    // the event raised with it when it changes (the heads-up display turns with it).
    static inline int PresentationDeltaDegrees = 0;
    static inline engine::Event<int> PresentationDeltaChanged;
    // Stores the delta; raises PresentationDeltaChanged(delta) only when it differs from the stored one.
    static void PublishPresentationDelta(int delta) {
        if (delta == PresentationDeltaDegrees) return;
        PresentationDeltaDegrees = delta;
        PresentationDeltaChanged.Raise(delta);
    }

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

    // ---- preview half ----
    static constexpr float kSign = -1.0f;  // the roll turns opposite to the delta
    static constexpr float kAnimSeconds = 0.25f;
    static constexpr float kAnimDebounceSeconds = 0.15f;
    static constexpr int kPreviewSortingOrder = -32758;
    static constexpr int kOverlaySortingOrder = -32757;

    // Degrees of a tracker orientation: PortraitUpsideDown 180, LandscapeLeft 90, LandscapeRight 270,
    // anything else 0. ScreenDegrees: the screen's orientation by the same table.
    static int OrientationDegrees(std::int32_t orientation);
    static int ScreenDegrees();
    // Largest centred 16:9 box in a canvas, turned a quarter when quarterTurn.
    static engine::Vector2 ContainerBoxFor(engine::Vector2 canvasSize, bool quarterTurn);

    // With applyNativePreview: takes the manager's backgroundImage as the preview image, or builds the
    // run-time preview when there is none; then makes sure the landmark overlay exists on it.
    void EnsureRuntimeNativePreview();
    // Shows or hides the run-time preview root (only one built here) and the overlay root.
    void SetRuntimeNativePreviewVisible(bool visible);
    // Once: remembers the preview image's texture and uv rectangle.
    void CapturePreviewState();
    // Shows a new preview image (flipped vertically), fits the aspect and hands the latest frame to the
    // overlay. Nothing unless applyNativePreview, active and a texture is given.
    void ApplyPreview(engine::Texture2D* texture);
    // Puts back what CapturePreviewState remembered.
    void RestorePreviewState();
    // Every frame, first in Update: delta, debounce, animation step.
    void UpdatePresentationRoll();
    // Back to delta 0 at once; the next roll update starts afresh.
    void ResetPresentationInstant();

    // ---- for diagnostics and tests ----
    ui::RawImage* nativePreview() const;
    Pelm::NativeHolistic::NativeLandmarkOverlay* nativeLandmarkOverlay() const;
    engine::GameObject* runtimePreviewRoot() const { return _runtimePreviewRoot.get(); }
    engine::GameObject* runtimeOverlayRoot() const { return _runtimeOverlayRoot.get(); }
    ui::RectTransform* previewRotationRoot() const;
    ui::RectTransform* overlayRotationRoot() const;
    ui::AspectRatioFitter* previewAspect() const;
    ui::AspectRatioFitter* overlayAspect() const;
    float currentAngle() const { return _currentAngle; }
    bool presentationAnimating() const { return _animT < 1.0f; }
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

    // Preview half.
    void CreateRuntimeNativePreview();
    Pelm::NativeHolistic::NativeLandmarkOverlay* EnsureOverlayUnder(ui::RectTransform* parent);
    ui::RectTransform* CreateRotationRoot(engine::Transform* parent);
    void EnsurePresentationTargets();
    void StartPresentationAnimation(int targetDelta, bool instant);
    void ApplyPresentationFrame(float t);
    void FinalizePresentation();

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

    // Preview half: attachment.
    engine::Ref<ui::RawImage> _nativePreview;
    engine::Texture* _originalPreviewTexture = nullptr;
    engine::Vector4 _originalPreviewUvRect{0.0f, 0.0f, 1.0f, 1.0f};  // x, y, width, height
    bool _hasOriginalPreviewState = false;
    engine::Ref<engine::GameObject> _runtimePreviewRoot;
    bool _ownsRuntimePreviewRoot = false;
    engine::Ref<ui::AspectRatioFitter> _runtimePreviewAspect;
    engine::Ref<engine::GameObject> _runtimeOverlayRoot;
    engine::Ref<ui::AspectRatioFitter> _runtimeOverlayAspect;
    // Preview half: roll targets.
    engine::Ref<ui::RectTransform> _rotRootPreview;
    engine::Ref<ui::RectTransform> _rotRootOverlay;
    engine::Ref<engine::Camera> _presentationCamera;
    engine::Quaternion _presentationCameraBaseRotation = engine::Quaternion::identity();
    float _presentationCameraBaseFov = -1.0f;
    engine::Ref<Canvas16x9Scaler> _sceneUiScaler;
    engine::Ref<ui::RectTransform> _sceneUiContainer;
    bool _sceneUiScalerFound = false;  // looked up once
    bool _sceneUiFrozen = false;
    // Preview half: roll state.
    int _pendingDelta = -1;
    double _pendingSince = 0.0;  // unscaled time
    int _targetDelta = 0;
    bool _presentationDirty = true;
    float _animT = 1.0f;
    float _angleFrom = 0.0f, _angleTo = 0.0f, _currentAngle = 0.0f;
    float _fovFrom = 0.0f, _fovTo = 0.0f;
    engine::Vector2 _previewFrom{}, _previewTo{}, _overlayFrom{}, _overlayTo{}, _containerFrom{}, _containerTo{};
    int _appliedScreenWidth = 0, _appliedScreenHeight = 0;
    engine::Vector2 _previewCanvasApplied{}, _overlayCanvasApplied{};
};

}  // namespace Tolvane

namespace Pelm::NativeHolistic {
using NativeHolisticSceneAdapter = Tolvane::NativeHolisticSceneAdapter;
}
