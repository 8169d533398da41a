#pragma once
// What the holistic tracker stand-in publishes comes from a feed: a replay file, or a generated performer.
//
// The tracker asks its feed for one frame per tick of its own clock (ticks at the rate it was started
// with, counted from its start). The feed writes the whole frame image (the tracker's 3724-byte frame
// buffer layout, little endian; see FrameImage for the offsets) and, when it has one, a preview image.
// The image starts out zeroed for every request.
//
// Fields that belong to the feed: every landmark block, the four face points, the 52 blendshape weights,
// the face transform (column after column), the 52 comparison weights, and in the header CameraWidth,
// CameraHeight, PreviewWidth, PreviewHeight (replaced by the newest preview's size once the feed has given
// a preview in this run),
// LeftHandednessScore, RightHandednessScore, Uprightness, and these flag bits: FaceTracked, PoseTracked,
// LeftHandTracked, RightHandTracked, MediaPipeFaceLandmarks, bit 2048 (comparison weights valid).
// The tracker overwrites everything else after the feed returns: AbiVersion, the status flag bits, all
// sequences and timestamps, Orientation (the orientation it was last given), the landmark counts (33 or
// 21 by the tracked bits, else 0), the rates and the face rate at byte 3720, and the preview block
// (bytes 3488 to 3511, written only when the application asks for the preview description).
//
// Conventions the feed must produce (the tracker passes data through untouched):
// - landmark frames are always pre-mirrored (like a selfie view; the application treats every native
//   frame so); the request's `mirror` says whether the preview image is to be mirrored as well;
// - image landmarks are in the tracker's image frame for the requested orientation: upright when the
//   orientation is Portrait (1), x right, y down, 0 to 1, z on the scale of x;
// - world landmarks are in metres.
#include <cstddef>
#include <cstdint>
#include <bit>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace android {

// Byte offsets of the tracker's frame buffer (the Java side's own copy of the layout).
struct FrameImage {
    static constexpr std::size_t Size = 3724;
    static constexpr std::size_t LandmarkSize = 20;  // x, y, z, visibility, presence (f32)

    // Header.
    static constexpr std::size_t AbiVersion = 0;       // u32
    static constexpr std::size_t Flags = 4;            // u32
    static constexpr std::size_t FrameSequence = 8;    // u64
    static constexpr std::size_t PoseSequence = 16;    // u64
    static constexpr std::size_t HandSequence = 24;    // u64
    static constexpr std::size_t FaceSequence = 32;    // u64
    static constexpr std::size_t PreviewSequenceHeader = 40;  // u64
    static constexpr std::size_t FrameTimestampMs = 48;  // i64
    static constexpr std::size_t PoseTimestampMs = 56;   // i64
    static constexpr std::size_t HandTimestampMs = 64;   // i64
    static constexpr std::size_t FaceTimestampMs = 72;   // i64
    static constexpr std::size_t CameraWidth = 80;     // i32
    static constexpr std::size_t CameraHeight = 84;    // i32
    static constexpr std::size_t PreviewWidth = 88;    // i32
    static constexpr std::size_t PreviewHeight = 92;   // i32
    static constexpr std::size_t Orientation = 96;     // i32
    static constexpr std::size_t PoseCount = 100;      // i32
    static constexpr std::size_t LeftHandCount = 104;  // i32
    static constexpr std::size_t RightHandCount = 108;  // i32
    static constexpr std::size_t CameraFps = 112;      // f32
    static constexpr std::size_t PoseFps = 116;        // f32
    static constexpr std::size_t HandFps = 120;        // f32
    static constexpr std::size_t LeftHandednessScore = 124;   // f32
    static constexpr std::size_t RightHandednessScore = 128;  // f32
    static constexpr std::size_t Uprightness = 132;    // f32
    static constexpr std::size_t HeaderSize = 136;

    // Blocks.
    static constexpr std::size_t PoseImage = 136;       // 33 landmarks
    static constexpr std::size_t PoseWorld = 796;       // 33 landmarks
    static constexpr std::size_t LeftHandImage = 1456;  // 21 landmarks
    static constexpr std::size_t LeftHandWorld = 1876;  // 21 landmarks
    static constexpr std::size_t RightHandImage = 2296;  // 21 landmarks
    static constexpr std::size_t RightHandWorld = 2716;  // 21 landmarks
    static constexpr std::size_t FacePoints = 3136;     // 4 landmarks: face-mesh points 13, 14, 133, 362
    static constexpr std::size_t BlendShapes = 3216;    // 52 f32
    static constexpr std::size_t FaceTransform = 3424;  // 16 f32, column after column
    static constexpr std::size_t PreviewSequence = 3488;   // u64
    static constexpr std::size_t PreviewWidthBlock = 3496;  // i32
    static constexpr std::size_t PreviewHeightBlock = 3500;  // i32
    static constexpr std::size_t PreviewByteCount = 3504;  // i32
    static constexpr std::size_t PreviewOrientation = 3508;  // i32
    static constexpr std::size_t ComparisonBlendShapes = 3512;  // 52 f32
    static constexpr std::size_t FaceFps = 3720;        // f32

    // Flag bits (the tracker's own numbering).
    static constexpr std::uint32_t FlagRunning = 1u << 0;
    static constexpr std::uint32_t FlagCameraFrame = 1u << 1;
    static constexpr std::uint32_t FlagFaceSupported = 1u << 2;
    static constexpr std::uint32_t FlagFaceTracked = 1u << 3;
    static constexpr std::uint32_t FlagMediaPipeReady = 1u << 4;
    static constexpr std::uint32_t FlagPoseTracked = 1u << 5;
    static constexpr std::uint32_t FlagLeftHandTracked = 1u << 6;
    static constexpr std::uint32_t FlagRightHandTracked = 1u << 7;
    static constexpr std::uint32_t FlagPreviewReady = 1u << 8;
    static constexpr std::uint32_t FlagPaused = 1u << 9;
    static constexpr std::uint32_t FlagMediaPipeFaceLandmarks = 1u << 10;
    static constexpr std::uint32_t FlagComparisonWeights = 1u << 11;
    static constexpr std::uint32_t FlagFaceFromFaceRig = 1u << 12;
    static constexpr std::uint32_t FlagFaceRigLoading = 1u << 13;
    static constexpr std::uint32_t FlagFaceRigReady = 1u << 14;
    static constexpr std::uint32_t FlagFaceRigFailed = 1u << 15;
    static constexpr std::uint32_t FlagError = 1u << 31;
    // The bits a feed owns; the tracker keeps these and replaces all others.
    static constexpr std::uint32_t FeedFlags = FlagFaceTracked | FlagPoseTracked | FlagLeftHandTracked |
                                               FlagRightHandTracked | FlagMediaPipeFaceLandmarks |
                                               FlagComparisonWeights;

    // Little-endian scalar access at a byte offset; the caller keeps offset + size within the span.
    template <class T>
    static void Put(std::span<std::byte> image, std::size_t offset, T value) {
        static_assert(std::is_trivially_copyable_v<T>);
        std::memcpy(image.data() + offset, &value, sizeof(T));
    }
    template <class T>
    static T Get(std::span<const std::byte> image, std::size_t offset) {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        std::memcpy(&value, image.data() + offset, sizeof(T));
        return value;
    }
    // Landmark `index` of the block at `blockOffset`.
    static void PutLandmark(std::span<std::byte> image, std::size_t blockOffset, std::size_t index, float x,
                            float y, float z, float visibility, float presence) {
        const float v[5] = {x, y, z, visibility, presence};
        std::memcpy(image.data() + blockOffset + index * LandmarkSize, v, sizeof v);
    }
};

static_assert(std::endian::native == std::endian::little, "the frame image is little endian, as the device is");

// A preview image the feed hands over with a frame: RGBA, 4 bytes per pixel, rows top first.
struct PreviewImage {
    bool present = false;  // the feed produced a preview with this frame
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t orientation = 1;  // display orientation of the image, 1 to 4
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes; reused between frames
};

// What the tracker asks for.
struct FeedRequest {
    double captureTimeSeconds = 0.0;  // tick time since the tracker's start (0, 1/rate, 2/rate, ...)
    double rate = 30.0;               // ticks per second
    std::int32_t orientation = 1;     // display orientation the tracker was last given (1 to 4)
    bool mirror = true;               // the preview image is mirrored (start's mirror-preview flag)
    // Preview images: the long side at most this many pixels, this many a second (start's arguments);
    // 0 for either: no preview.
    std::int32_t previewMaxDimension = 0;
    std::int32_t previewFps = 0;
};

class HolisticFeed {
public:
    virtual ~HolisticFeed() = default;

    // Fills `image` (FrameImage::Size zeroed bytes) with the frame captured at request.captureTimeSeconds
    // and sets preview.present (filling the rest of `preview`) when this frame comes with a preview.
    // Returns false when the feed has no new frame for that time (not yet, or exhausted); the tracker
    // then publishes nothing for this tick. Called on the main thread; must not allocate in steady state.
    virtual bool FillFrame(const FeedRequest& request, std::span<std::byte> image, PreviewImage& preview) = 0;

    // Called by the tracker at every start, before the first FillFrame of that run.
    virtual void Restart() {}
};

}  // namespace android
