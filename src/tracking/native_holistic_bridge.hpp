#pragma once
// The portable switch through which platform-neutral code reaches the native holistic tracker. On Android
// (engine::Application::platform()) every operation forwards to NativeHolisticAndroid with the same
// arguments; on any other platform there is no tracker and each returns its empty result (0, -1, "",
// InvalidArguments for Start) without doing anything. Main thread only; Java exceptions pass through as
// NativeHolisticAndroid documents.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tracking/native_frame_info.hpp"
#include "tracking/native_landmark.hpp"

namespace Pelm::NativeHolistic {

class NativeTrackingFrame;

class NativeHolisticBridge {
public:
    // Size of the buffer GetLastError decodes from: error texts are cut to this many UTF-8 bytes.
    static constexpr int LastErrorCapacity = 1024;

    static std::int32_t GetCameraAuthorizationStatus();
    static std::uint32_t GetAbiVersion();
    static NativeStartResult Start(std::string_view modelPath, int maxInferenceFps, int previewMaxDimension,
                                   int previewFps, bool mirrorPreview);
    static void Stop();
    static void SetPaused(bool paused);
    static void SetOrientation(NativeDisplayOrientation orientation);
    // Each destination's capacity is its span's length (the Android path checks the lengths itself).
    static int GetLatestFrame(NativeFrameInfo& info, std::span<NativeLandmark> poseImage,
                              std::span<NativeLandmark> poseWorld, std::span<NativeLandmark> leftHandImage,
                              std::span<NativeLandmark> leftHandWorld, std::span<NativeLandmark> rightHandImage,
                              std::span<NativeLandmark> rightHandWorld, std::span<NativeLandmark> facePoints,
                              std::span<float> blendShapes, std::span<float> faceTransform);
    static int GetLatestFrame(NativeTrackingFrame& frame);
    static int GetPreviewInfo(NativePreviewInfo& info);
    // Always 0 and `info` untouched: Android has no GPU-texture preview.
    static int GetExternalPreviewInfo(NativeExternalPreviewInfo& info);
    static int CopyPreviewRgba(void* destination, int capacity, std::uint64_t expectedSequence);
    // Copies min(length, capacity) bytes of the UTF-8 last-error text into `destination` and returns that
    // count; 0 for no text, capacity <= 0 or no destination.
    static int CopyLastError(std::uint8_t* destination, int capacity);
    // The last-error text through a LastErrorCapacity-byte copy, decoded as UTF-8: at most 1024 bytes; a
    // multi-byte character cut by the limit is dropped whole, any other invalid byte becomes U+FFFD.
    static std::string GetLastError();
};

}  // namespace Pelm::NativeHolistic
