#pragma once
// Owner of the native holistic tracker for the life of the main scene (execution order -500, before the
// order-0 components that consume its frames in the same frame).
//
// Woken, it locks the display to landscape-left for displayOrientationUnlockDelaySeconds of unscaled time.
// Enabled, it asks for the camera permission ("android.permission.CAMERA", answered asynchronously), then
// checks the tracker's interface version (must be 5) and starts the tracker with
// <streaming assets>/<modelDirectory>/<holisticModelFile>. Every frame, in this order: the one-off debug
// frame-rate check (3 s of real time after start-up, the property "debug.pelm.fps"), orientation resolve
// and apply, and while started the preview poll, the frame poll and the analytics sample.
//
// Orientation: the device's physical orientation goes through a stabiliser (a new reading must persist
// physicalOrientationDebounceSeconds of unscaled time; the first reading is taken at once). The result is
// handed to the tracker at once and, after the start-up lock, also steers the display.
//
// Events (raised synchronously inside the polls, main thread):
//   FrameUpdated(LatestFrame)  once per new FrameSequence, always the same record, overwritten by the next
//                              poll: handlers copy what they keep;
//   PreviewUpdated(texture)    once per new preview image; the texture stays owned by the controller.
// A preview texture that is replaced (size change) or dropped (stop) is destroyed (destroyed() true,
// storage freed); the object itself stays valid until the controller is destroyed, so a pointer held
// from an earlier event can still be asked.
//
// Exceptions from the tracker boundary (android::JavaException) do not leave the controller: each public
// operation and callback catches them, logs them with the controller as context and ends that operation.
// Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/event.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/screen.hpp"
#include "platform/engine/texture.hpp"
#include "tracking/native_frame_info.hpp"
#include "tracking/native_tracking_frame.hpp"

namespace Pelm::NativeHolistic {

class NativeHolisticController : public engine::Component {
public:
    static constexpr std::uint32_t ExpectedAbiVersion = 5;
    static constexpr const char* CameraPermission = "android.permission.CAMERA";
    static constexpr const char* DebugFrameRateProperty = "debug.pelm.fps";
    static constexpr const char* PreviewTextureName = "Native Holistic Camera Preview (CPU fallback)";
    static constexpr const char* CameraPermissionDeniedText = "Camera permission denied.";
    static constexpr double DebugFrameRateCheckSeconds = 3.0;  // real time since start-up
    static constexpr float PreviewFpsSmoothing = 0.2f;

    // Settings (scene-editable). Out-of-range values are clamped where they are used: maxInferenceFps to
    // 5..60, previewMaxDimension to 256..640, previewFps to 1..30, the unlock delay to 0..2 s and the
    // debounce to 0..0.5 s.
    std::string modelDirectory = "NativeHolistic";
    std::string holisticModelFile = "holistic_landmarker.task";
    int maxInferenceFps = 30;
    int previewMaxDimension = 640;
    int previewFps = 30;
    float displayOrientationUnlockDelaySeconds = 0.5f;
    float physicalOrientationDebounceSeconds = 0.15f;
    // Fixed switches, all on in this system.
    static constexpr bool mirrorPreview = true;
    static constexpr bool startOnEnable = true;
    static constexpr bool usePhysicalDeviceOrientation = true;
    static constexpr bool synchronizeScreenOrientation = true;

    NativeHolisticController();
    ~NativeHolisticController() override;

    int executionOrder() const override { return -500; }
    void Awake() override;
    void OnEnable() override;
    void OnDisable() override;
    void Update() override;
    void OnApplicationPause(bool paused) override;
    void OnDestroy() override;

    // ---- published state ----
    NativeTrackingFrame& LatestFrame() { return latestFrame_; }
    const NativeTrackingFrame& LatestFrame() const { return latestFrame_; }
    engine::Texture2D* PreviewTexture() const { return previewTexture_.get(); }
    // -1 before any start (also after an interface-version mismatch or while the permission is pending),
    // the tracker's start result afterwards, -7 after the camera permission was refused.
    NativeStartResult StartResult() const { return startResult_; }
    const std::string& LastError() const { return lastError_; }
    // True after a start call, whatever its result, until StopTracking.
    bool IsStarted() const { return isStarted_; }
    NativeDisplayOrientation CurrentOrientation() const { return lastTrackerOrientation_; }
    NativeDisplayOrientation PreviewOrientation() const { return previewOrientation_; }
    float PreviewFps() const { return previewFpsValue_; }
    bool UsesExternalPreviewTexture() const { return usesExternalPreview_; }
    // "GPU" for an external preview texture, "CPU" when a CPU preview texture exists, else "--".
    const char* PreviewTransport() const;

    bool ModelLoading() const;
    bool ModelReady() const;
    bool ModelLoadFailed() const;
    bool FaceRigLoading() const;
    bool FaceRigReady() const;
    bool FaceRigFailed() const;

    engine::Event<const NativeTrackingFrame&> FrameUpdated;
    engine::Event<engine::Texture2D*> PreviewUpdated;

    // ---- operations ----
    // Nothing when started. Permission granted: version check, start, orientation applied with force.
    // Not granted: one permission request at a time (further calls while it is outstanding do nothing).
    void StartTracking();
    // When started: stops the tracker, clears the preview rate and the remembered sequences and destroys
    // the preview texture.
    void StopTracking();
    void UpdateOrientation(bool force);
    void RefreshLastError();
    // Always false: no GPU preview on Android.
    bool PollExternalPreview() { return false; }

    // 2, 3 and 4 map to themselves, every other value to Portrait (1).
    static NativeDisplayOrientation ToNativeOrientation(int value);
    static engine::ScreenOrientation ToScreenOrientation(int value);
    // 1..4: that orientation and true; otherwise 0 and false.
    static bool TryToNativeOrientation(int value, NativeDisplayOrientation& orientation);

    // The model path handed to the tracker.
    std::string ModelPath() const;

private:
    void StartTrackingUnguarded();
    void RequestCameraPermission();
    void OnPermissionDenied();
    void ApplyDebugFrameRate();
    NativeDisplayOrientation ResolveOrientation();
    void UpdateStablePhysicalOrientation(NativeDisplayOrientation reading);
    void ApplyOrientation(NativeDisplayOrientation orientation, bool force);
    void PollFrame();
    void PollPreview();
    void PollCpuPreview();
    void PublishPreview(std::uint64_t sequence);
    void DestroyPreviewTexture();
    void RetireTexture(std::unique_ptr<engine::Texture2D> texture);
    void LogException(const std::exception& e) const;

    NativeTrackingFrame latestFrame_;
    std::unique_ptr<engine::Texture2D> previewTexture_;
    std::vector<std::unique_ptr<engine::Texture2D>> retiredTextures_;  // destroyed, kept until OnDestroy
    NativeStartResult startResult_ = NativeStartResult::InvalidArguments;
    std::string lastError_;
    bool isStarted_ = false;
    NativeDisplayOrientation previewOrientation_ = NativeDisplayOrientation::Portrait;
    float previewFpsValue_ = 0.0f;
    bool usesExternalPreview_ = false;
    std::intptr_t externalPreviewHandle_ = 0;

    NativeDisplayOrientation lastTrackerOrientation_ = NativeDisplayOrientation::Portrait;
    NativeDisplayOrientation stablePhysical_ = NativeDisplayOrientation::Portrait;
    bool hasStablePhysical_ = false;
    NativeDisplayOrientation candidatePhysical_ = NativeDisplayOrientation::Portrait;
    double candidateSince_ = 0.0;  // unscaled time
    bool hasCandidate_ = false;
    NativeDisplayOrientation requestedDisplay_ = NativeDisplayOrientation::Portrait;
    bool hasRequestedDisplay_ = false;
    std::uint64_t lastFrameSequence_ = 0;
    std::uint64_t lastPreviewSequence_ = 0;
    double lastPreviewRealtime_ = 0.0;
    double orientationLockUntil_ = 0.0;  // unscaled time
    bool permissionRequestOutstanding_ = false;
    double debugFrameRateCheckAt_ = DebugFrameRateCheckSeconds;  // -1 once done
};

}  // namespace Pelm::NativeHolistic
