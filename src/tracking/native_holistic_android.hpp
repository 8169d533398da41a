#pragma once
// The application's side of the Android tracker boundary: creates the Java tracker object
// (tech.quenbrook.pelm.nativeholistic.NativeHolisticTracker) lazily with the current activity, calls its
// members and block-copies results out of its two direct buffers. All static, main thread only.
//
// Creation: only GetAbiVersion, GetCameraAuthorizationStatus, MarkCameraPermissionDenied, Start and
// SetFaceRigEnabled create the tracker; every other operation does nothing before it exists and returns
// its empty result (0, -1 or ""). The tracker then lives for the process (ResetForTests drops it).
//
// Exceptions thrown by the Java side (android::JavaException) are swallowed only by
// MarkCameraPermissionDenied, GetConfigSummary and OpenAppSettings; every other operation passes them on
// to the caller, and so does a failing tracker construction (no tracker is kept).
//
// Buffer capacities are checked once after every Start: a frame buffer under FrameBufferMinimumSize bytes,
// or a preview buffer of capacity 0, counts as missing (its copies return 0 or -1), the tracker's start
// result is still returned, GetLastError reports the reason until the next Start, and one error is logged.
// No copy ever reads past a buffer's capacity.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tracking/native_frame_info.hpp"
#include "tracking/native_landmark.hpp"

namespace Pelm::NativeHolistic {

class NativeTrackingFrame;

// Byte layout of the native frame buffer (little endian).
struct NativeFrameBufferLayout {
    static constexpr int Info = 0;                 // NativeFrameInfo, 136 bytes
    static constexpr int PoseImage = 136;          // 33 landmarks
    static constexpr int PoseWorld = 796;          // 33 landmarks
    static constexpr int LeftHandImage = 1456;     // 21 landmarks
    static constexpr int LeftHandWorld = 1876;     // 21 landmarks
    static constexpr int RightHandImage = 2296;    // 21 landmarks
    static constexpr int RightHandWorld = 2716;    // 21 landmarks
    static constexpr int FacePoints = 3136;        // 4 landmarks
    static constexpr int BlendShapes = 3216;       // 52 f32
    static constexpr int FaceTransform = 3424;     // 16 f32, column after column
    static constexpr int PreviewSequence = 3488;   // u64
    static constexpr int PreviewWidth = 3496;      // i32
    static constexpr int PreviewHeight = 3500;     // i32
    static constexpr int PreviewByteCount = 3504;  // i32
    static constexpr int PreviewOrientation = 3508;  // i32
    static constexpr int ComparisonBlendShapes = 3512;  // 52 f32, valid with flag bit 2048
    static constexpr int FaceFps = 3720;           // f32
    static constexpr int Size = 3724;
};

class NativeHolisticAndroid {
public:
    static constexpr std::int64_t FrameBufferMinimumSize = NativeFrameBufferLayout::Size;

    // Creates the tracker if needed; getAbiVersion.
    static std::uint32_t GetAbiVersion();
    // Creates the tracker if needed; getCameraAuthorizationStatus unchanged (1 and 2 mean denied).
    static std::int32_t GetCameraAuthorizationStatus();
    // Creates the tracker if needed; markCameraPermissionDenied. Exceptions are swallowed.
    static void MarkCameraPermissionDenied();
    // Creates the tracker if needed; start(...) and then fetches both buffers whatever the result.
    static NativeStartResult Start(std::string_view modelPath, int maxInferenceFps, int previewMaxDimension,
                                   int previewFps, bool mirrorPreview);
    static void Stop();
    static void SetPaused(bool paused);
    static void SetOrientation(NativeDisplayOrientation orientation);
    // Creates the tracker if needed; setFaceRigEnabled.
    static void SetFaceRigEnabled(bool on);
    // ";"-separated key=value items; "" without a tracker, for a null result or when the call throws.
    static std::string GetConfigSummary();
    // The buffer-capacity reason after a Start with an undersized buffer, else the tracker's last-error
    // text; "" without a tracker or for a null result.
    static std::string GetLastError();

    // Copies the newest frame. 1 = copied (also when the sequence did not advance), 0 = no tracker, no
    // frame buffer or nothing ready (destinations untouched), -2 = a destination shorter than its block
    // (pose 33, hands 21, face points 4, blendshapes 52, transform 16; nothing copied and copyLatestFrame
    // not called). Every copy also publishes the comparison weights and writes NativeHolisticStats.
    static int GetLatestFrame(NativeFrameInfo& info, std::span<NativeLandmark> poseImage,
                              std::span<NativeLandmark> poseWorld, std::span<NativeLandmark> leftHandImage,
                              std::span<NativeLandmark> leftHandWorld, std::span<NativeLandmark> rightHandImage,
                              std::span<NativeLandmark> rightHandWorld, std::span<NativeLandmark> facePoints,
                              std::span<float> blendShapes, std::span<float> faceTransform);
    // The same into the frame record's own arrays.
    static int GetLatestFrame(NativeTrackingFrame& frame);
    // Copies count x 20 bytes at `byteOffset` of the frame buffer into `destination`. Copies nothing when
    // there is no frame buffer, count is negative or exceeds the destination, or the block would end past
    // the buffer's capacity.
    static void CopyLandmarks(int byteOffset, std::span<NativeLandmark> destination, int count);
    // getPreviewInfo, then the preview block of the frame buffer into `info`; returns getPreviewInfo's
    // result (use `info` only for 1 or more); 0 without a tracker or frame buffer.
    static int GetPreviewInfo(NativePreviewInfo& info);
    // -1: no tracker, capacity <= 0, no destination or no preview buffer (copyPreview not called);
    // 0: copyPreview gave 0 or less, or more than `capacity` or the preview buffer's capacity;
    // n: n bytes copied into `destination`.
    static int CopyPreviewRgba(void* destination, int capacity, std::uint64_t expectedSequence);
    // The static openAppSettings with the current activity; a failure is logged as the warning
    // "[NativeHolistic] OpenAppSettings failed: <message>".
    static void OpenAppSettings();

    // Whether the tracker object exists.
    static bool HasTracker();
    // Drops the tracker, the buffers and the capacity error (tests only).
    static void ResetForTests();
};

}  // namespace Pelm::NativeHolistic
