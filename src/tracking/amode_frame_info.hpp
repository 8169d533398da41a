#pragma once
// The full-body line's frame header and the small value types around it: state flags, start result and
// the face-index kind.
//
// These share names with the holistic tracker's records (Pelm::NativeHolistic) but not values: the flag
// bits, the start-result members and the header layout are the body model's own.
//
// NativeFrameInfo is a plain value record of 112 bytes, fields in the order below with no padding; every
// producer writes AbiVersion 7. Consumers copy it whole.
#include <cstdint>
#include <string>
#include <type_traits>

namespace Orvat::AModeNative {

// Bit set of NativeFrameInfo::Flags.
enum class NativeFlags : std::uint32_t {
    None = 0,
    Running = 1u << 0,
    CameraFrame = 1u << 1,
    ModelsReady = 1u << 2,
    PoseTracked = 1u << 3,
    PreviewReady = 1u << 4,
    Paused = 1u << 5,
    FaceSupported = 1u << 6,
    FaceTracked = 1u << 7,
    HandsReady = 1u << 8,
    HandsTracked = 1u << 9,
    Error = 1u << 31,
};

constexpr NativeFlags operator|(NativeFlags a, NativeFlags b) {
    return static_cast<NativeFlags>(static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b));
}
constexpr NativeFlags operator&(NativeFlags a, NativeFlags b) {
    return static_cast<NativeFlags>(static_cast<std::uint32_t>(a) & static_cast<std::uint32_t>(b));
}
constexpr NativeFlags operator~(NativeFlags a) { return static_cast<NativeFlags>(~static_cast<std::uint32_t>(a)); }
constexpr std::uint32_t Bits(NativeFlags f) { return static_cast<std::uint32_t>(f); }

// Result of starting a full-body source. There is no -2. -1 is also "not started".
enum class NativeStartResult : std::int32_t {
    Ok = 0,
    InvalidArguments = -1,
    ModelMissing = -3,
    ModelLoadFailed = -4,
    CameraUnavailable = -5,
    FaceUnsupported = -6,
    CameraPermissionDenied = -7,
};

// Member name ("ModelLoadFailed"), or the decimal number for a value without a member ("-2").
std::string ToString(NativeStartResult result);

// How NativeTrackingFrame::FaceIndices is to be read.
enum class FaceIndexKind : std::int32_t {
    Triangles = 1,
    Edges = 2,
};

struct NativeFrameInfo {
    std::uint32_t AbiVersion = 0;       // 0   interface version; producers write 7
    std::uint32_t Flags = 0;            // 4   NativeFlags bits
    std::uint64_t FrameSequence = 0;    // 8   camera frames seen by the producer
    std::uint64_t PoseSequence = 0;     // 16  body results (a new value: joints or tracked state changed)
    std::uint64_t PreviewSequence = 0;  // 24  preview images
    std::int64_t FrameTimestampMs = 0;  // 32  camera frame time, ms
    std::int64_t PoseTimestampMs = 0;   // 40  body result time, ms
    std::int32_t FrameWidth = 0;        // 48  camera image the body model saw, pixels
    std::int32_t FrameHeight = 0;       // 52
    std::int32_t PreviewWidth = 0;      // 56  preview image, pixels
    std::int32_t PreviewHeight = 0;     // 60
    std::int32_t JointCount = 0;        // 64  joints in Joints3D (555 once a producer has written)
    std::int32_t PersonTracked = 0;     // 68  non-zero while a person is tracked
    float CameraFps = 0.0f;             // 72
    float PoseFps = 0.0f;               // 76
    float DetectorMs = 0.0f;            // 80  detector time
    float LandmarkMs = 0.0f;            // 84  joint model time
    float TotalMs = 0.0f;               // 88  whole inference time
    float BoxX1 = 0.0f;                 // 92  person box corners, source image pixels
    float BoxY1 = 0.0f;                 // 96
    float BoxX2 = 0.0f;                 // 100
    float BoxY2 = 0.0f;                 // 104
    float DetectorConf = 0.0f;          // 108 detector confidence of the box

    static constexpr std::uint32_t CurrentAbiVersion = 7;

    // True when Flags and `flag` share a bit (None never does).
    constexpr bool Has(NativeFlags flag) const { return (Flags & static_cast<std::uint32_t>(flag)) != 0; }
    constexpr void Set(NativeFlags flag) { Flags |= static_cast<std::uint32_t>(flag); }
    constexpr void Clear(NativeFlags flag) { Flags &= ~static_cast<std::uint32_t>(flag); }
};

static_assert(sizeof(NativeFrameInfo) == 112, "the full-body frame information is 112 bytes");
static_assert(std::is_trivially_copyable_v<NativeFrameInfo> && std::is_standard_layout_v<NativeFrameInfo>);

}  // namespace Orvat::AModeNative
