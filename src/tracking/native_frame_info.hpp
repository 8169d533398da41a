#pragma once
// The tracker's frame header and the small value types around it: tracking flags, display orientation,
// start result and the preview descriptions.
//
// NativeFrameInfo is the first 136 bytes of the native frame buffer, little endian, no padding; its field
// order and widths are the buffer's and are checked at compile time. Values are copied as the tracker
// wrote them: an Orientation outside 1 to 4 is kept as it is (readers treat it as Portrait).
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

namespace Pelm::NativeHolistic {

// Bit set of NativeFrameInfo::Flags. Bit 2048 has no member: it marks the 52 comparison weights of the
// frame buffer as valid (ComparisonWeightsValid below names it for this code's readers).
enum class NativeTrackingFlags : std::uint32_t {
    None = 0,
    Running = 1u << 0,
    CameraFrame = 1u << 1,
    FaceSupported = 1u << 2,
    FaceTracked = 1u << 3,
    MediaPipeReady = 1u << 4,
    PoseTracked = 1u << 5,
    LeftHandTracked = 1u << 6,
    RightHandTracked = 1u << 7,
    PreviewReady = 1u << 8,
    Paused = 1u << 9,
    MediaPipeFaceLandmarks = 1u << 10,
    FaceFromFaceRig = 1u << 12,
    FaceRigLoading = 1u << 13,
    FaceRigReady = 1u << 14,
    FaceRigFailed = 1u << 15,
    Error = 1u << 31,
};

// The unnamed bit 2048 of the flags.
inline constexpr std::uint32_t ComparisonWeightsValid = 1u << 11;

constexpr NativeTrackingFlags operator|(NativeTrackingFlags a, NativeTrackingFlags b) {
    return static_cast<NativeTrackingFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr NativeTrackingFlags operator&(NativeTrackingFlags a, NativeTrackingFlags b) {
    return static_cast<NativeTrackingFlags>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
constexpr NativeTrackingFlags operator~(NativeTrackingFlags a) {
    return static_cast<NativeTrackingFlags>(~static_cast<std::uint32_t>(a));
}
constexpr NativeTrackingFlags& operator|=(NativeTrackingFlags& a, NativeTrackingFlags b) { return a = a | b; }
constexpr NativeTrackingFlags& operator&=(NativeTrackingFlags& a, NativeTrackingFlags b) { return a = a & b; }

// Display orientation in the numbering the platform's screen and device orientation also use. 0 and any
// value outside 1 to 4 have no member and count as Portrait wherever an orientation is normalised.
enum class NativeDisplayOrientation : std::int32_t {
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 3,
    LandscapeRight = 4,
};

// Result of starting the tracker. -1 is also the controller's value before any start.
enum class NativeStartResult : std::int32_t {
    Ok = 0,
    InvalidArguments = -1,
    MediaPipeSdkMissing = -2,
    ModelMissing = -3,
    HolisticInitializationFailed = -4,
    Reserved = -5,
    FaceTrackingUnsupported = -6,
    CameraPermissionDenied = -7,
};

// Member name ("ModelMissing"), or the decimal number for a value without a member ("-9").
std::string ToString(NativeStartResult result);
// Member name, or the decimal number ("0", "7").
std::string ToString(NativeDisplayOrientation orientation);

struct NativeFrameInfo {
    std::uint32_t AbiVersion = 0;       // 0   interface version of the writer (5)
    std::uint32_t Flags = 0;            // 4   NativeTrackingFlags bits
    std::uint64_t FrameSequence = 0;    // 8   advances with every newly published frame
    std::uint64_t PoseSequence = 0;     // 16  newest pose result; 0 = none yet
    std::uint64_t HandSequence = 0;     // 24  newest hand result; 0 = none yet
    std::uint64_t FaceSequence = 0;     // 32  newest face result; 0 = none yet
    std::uint64_t PreviewSequence = 0;  // 40  newest preview image (carried)
    std::int64_t FrameTimestampMs = 0;  // 48  capture time, ms on the tracker's monotonic clock
    std::int64_t PoseTimestampMs = 0;   // 56  (carried)
    std::int64_t HandTimestampMs = 0;   // 64  (carried)
    std::int64_t FaceTimestampMs = 0;   // 72  (carried)
    std::int32_t CameraWidth = 0;       // 80  (carried)
    std::int32_t CameraHeight = 0;      // 84  (carried)
    std::int32_t PreviewWidth = 0;      // 88  upright preview width in pixels; 0 = not reported
    std::int32_t PreviewHeight = 0;     // 92  upright preview height in pixels; 0 = not reported
    NativeDisplayOrientation Orientation = static_cast<NativeDisplayOrientation>(0);  // 96
    std::int32_t PoseCount = 0;         // 100 valid pose landmarks (33 with a pose)
    std::int32_t LeftHandCount = 0;     // 104 valid left-hand landmarks (21 with a hand)
    std::int32_t RightHandCount = 0;    // 108 valid right-hand landmarks (21 with a hand)
    float CameraFps = 0.0f;             // 112 (carried)
    float PoseFps = 0.0f;               // 116 pose inference rate, frames per second
    float HandFps = 0.0f;               // 120 (carried)
    float LeftHandednessScore = 0.0f;   // 124 (carried)
    float RightHandednessScore = 0.0f;  // 128 (carried)
    float Uprightness = 0.0f;           // 132 (carried)

    // True when Flags and `flag` share at least one set bit (None is never set).
    constexpr bool Has(NativeTrackingFlags flag) const { return (Flags & static_cast<std::uint32_t>(flag)) != 0; }
    constexpr bool Has(std::uint32_t bits) const { return (Flags & bits) != 0; }
};

static_assert(sizeof(NativeFrameInfo) == 136, "NativeFrameInfo is the first 136 bytes of the frame buffer");
static_assert(std::is_trivially_copyable_v<NativeFrameInfo> && std::is_standard_layout_v<NativeFrameInfo>);

// Description of the newest CPU preview image (RGBA, 4 bytes per pixel).
struct NativePreviewInfo {
    std::uint64_t Sequence = 0;   // 0 = none
    std::int32_t Width = 0;       // pixels
    std::int32_t Height = 0;      // pixels
    std::int32_t ByteCount = 0;   // size of the RGBA image
    NativeDisplayOrientation Orientation = NativeDisplayOrientation::Portrait;
};

enum class NativeExternalPreviewPixelFormat : std::int32_t { Bgra32Srgb = 1 };

// A preview held as a GPU texture by the tracker. Only an iOS tracker fills it; on Android it stays as
// it is.
struct NativeExternalPreviewInfo {
    std::uint64_t Sequence = 0;
    std::intptr_t MetalTexture = 0;  // native texture handle
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    NativeDisplayOrientation Orientation = NativeDisplayOrientation::Portrait;
    NativeExternalPreviewPixelFormat PixelFormat = NativeExternalPreviewPixelFormat::Bgra32Srgb;
};

}  // namespace Pelm::NativeHolistic
