#pragma once
// Decoding of the datagrams a desktop body-model sender delivers to the developer full-body receiver
// (UDP 127.0.0.1:5054). Plain functions over bytes: no sockets, no scene, no allocation in steady state,
// so they are easy to test and to fuzz.
//
// Every datagram is little endian and starts with the ASCII bytes "ORV" and a type byte: '1' frame,
// 'F' face topology, 'P' preview chunk (the chunk layout of preview_chunk_reassembler.hpp, decoded by
// Tolvane::DecodePreviewChunk). Anything shorter than 8 bytes, with another prefix or another type is
// not one of them.
//
// Frame datagram ('1'):
//   0  "ORV1"          4  u16 version (must be 4)   6  u16 flags (bits in FrameFlags)
//   8  u32 sequence    12 i64 timestamp, microseconds
//   20 f32 x 10: camera fps, pose fps, detector ms, joint model ms, total ms, box x1, y1, x2, y2,
//      detector confidence
//   60 i32 frame width  64 i32 frame height
//   68 optional blocks in this order, each present only when its flag is set:
//      HasPose        1665 f32 (555 joints x, y, z, mm) then 1110 f32 (555 x u, v)
//      HasHands       u8 n, then n x 128 f32 (per hand: handedness, 1.0, 21 x (x, y, z), filler)
//      HasFace        u16 v, then 2v f32 (u, v per vertex)
//      HasBlendshapes u16 c, then c f32 (order of AModeConstants::FaceBlendshapeNames)
//      HasKeypoints   51 f32 (17 x u, v, confidence)
//      HasMpPose      165 f32 (33 x x, y, z, visibility, presence)
//   The datagram must end exactly after the last present block.
//
// Face topology datagram ('F'): 4 u16 version (must be 4); 6 u16 index kind (1 triangles, anything else
// edges); 8 u32 index count k; 12 k x i16 indices; length exactly 12 + 2k.
//
// What is checked here (outside input: a datagram either decodes whole or is dropped with a reason):
//   - prefix, type, version and exact length, as above;
//   - every f32 of a frame datagram, filler and ignored blocks included, must be finite (NonFinite) and
//     at most engine::MaxInputMagnitude in size (BadValue): a finite 3e38 overflows the solvers' sums;
//   - the visibility and presence of each MpPose landmark are clamped to 0..1;
//   - a negative frame width or height is dropped;
//   - hands: all n are read (the length must fit them), only the first 2 are kept;
//   - face: all v are read, only the first MaxFaceVertices (4096) are kept;
//   - blendshapes: all c are read; the weights count only when c is 1 to 53, otherwise the block is
//     treated as absent;
//   - topology indices must be in [0, MaxFaceVertices) (the capacity of the frame's FaceUV); one outside
//     drops the datagram. Consumers must still check them against the frame's FaceVertexCount
//     (FaceIndicesInRange).
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tracking/amode_frame_info.hpp"
#include "tracking/amode_tracking_frame.hpp"

namespace Orvat::AModeNative::PythonUdp {

inline constexpr std::uint16_t ProtocolVersion = 4;
inline constexpr std::size_t MinDatagramSize = 8;
inline constexpr std::size_t FrameHeaderSize = 68;
inline constexpr std::size_t TopologyHeaderSize = 12;
inline constexpr int HandValues = NativeTrackingFrame::HandSlotLength;  // 128 per announced hand
inline constexpr int MaxHands = NativeTrackingFrame::HandSlotCount;     // 2 kept
inline constexpr int MaxFaceVertices = NativeTrackingFrame::MaxFaceVertices;  // 4096
inline constexpr int MaxBlendshapes = AModeConstants::FaceBlendshapeCount;   // 53

// Flag bits of a frame datagram.
struct FrameFlags {
    static constexpr std::uint16_t HasPose = 1;
    static constexpr std::uint16_t HasHands = 2;
    static constexpr std::uint16_t HasFace = 4;
    static constexpr std::uint16_t ModelsReady = 8;
    static constexpr std::uint16_t HasBlendshapes = 16;
    static constexpr std::uint16_t HasKeypoints = 32;
    static constexpr std::uint16_t HasMpPose = 64;
    static constexpr std::uint16_t FaceFromFaceRig = 128;
};

enum class DatagramType : std::uint8_t { None, Frame, FaceTopology, PreviewChunk };

// "ORV" + '1' / 'F' / 'P' and at least 8 bytes; None for anything else.
DatagramType Classify(std::span<const std::uint8_t> datagram);

// Why a datagram was dropped.
enum class Drop : std::uint8_t {
    None = 0,
    NotOrv,      // shorter than 8 bytes, another prefix or another type
    BadVersion,  // protocol version other than 4
    BadLength,   // shorter than its header or blocks, or bytes left over
    NonFinite,   // a NaN or infinite float
    BadValue,    // negative frame size, a float beyond engine::MaxInputMagnitude, or a topology index outside [0, 4096)
    Count
};
// "NotOrv", "BadVersion", ... ; "?" for a value outside the enum.
const char* ToString(Drop drop);

// One decoded frame datagram. Fixed storage (about 45 KiB): decoding into a kept record allocates
// nothing. Arrays whose Has... flag is false hold stale values and must not be read.
struct DecodedFrame {
    std::uint32_t Sequence = 0;
    std::int64_t TimestampUs = 0;
    std::uint16_t Flags = 0;
    float CameraFps = 0, PoseFps = 0, DetectorMs = 0, LandmarkMs = 0, TotalMs = 0;
    float BoxX1 = 0, BoxY1 = 0, BoxX2 = 0, BoxY2 = 0, Conf = 0;
    std::int32_t FrameWidth = 0, FrameHeight = 0;

    bool HasJoints = false;
    std::array<float, NativeTrackingFrame::Joints3DLength> Joints3D{};
    std::array<float, NativeTrackingFrame::Joints2DLength> Joints2D{};
    bool HasHands = false;
    int HandCount = 0;  // slots filled in Hands, 0 to 2 (the datagram may announce more)
    std::array<float, NativeTrackingFrame::HandsLength> Hands{};
    bool HasFace = false;
    int FaceVertexCount = 0;  // 0 to 4096
    std::array<float, NativeTrackingFrame::FaceUVLength> FaceUV{};
    bool HasFaceBlendshapes = false;  // a block of 1 to 53 weights
    int FaceBlendshapeCount = 0;
    std::array<float, MaxBlendshapes> FaceBlendshapes{};
    bool HasKeypoints = false;
    std::array<float, NativeTrackingFrame::KeypointsLength> Keypoints{};
    bool HasMpPose = false;
    std::array<float, NativeTrackingFrame::MpPoseLength> MpPose{};

    bool ModelsReady() const { return (Flags & FrameFlags::ModelsReady) != 0; }
    bool FaceFromFaceRig() const { return (Flags & FrameFlags::FaceFromFaceRig) != 0; }
};

// Decodes a frame datagram into `out`. On a drop `out` is left in an unspecified state.
Drop DecodeFrame(std::span<const std::uint8_t> datagram, DecodedFrame& out);

struct FaceTopology {
    FaceIndexKind Kind = FaceIndexKind::Edges;
    std::vector<std::int16_t> Indices;  // capacity is kept between decodes
};

// Decodes a face topology datagram into `out` (Kind Triangles for 1, else Edges). Allocates only when
// `out` has not held that many indices before. On a drop `out` is left in an unspecified state.
Drop DecodeFaceTopology(std::span<const std::uint8_t> datagram, FaceTopology& out);

// True when `count` indices starting at `first` exist and each is below the frame's FaceVertexCount: the
// check a consumer makes before reading FaceUV through FaceIndices (a topology may arrive for another
// mesh than the vertices of the current frame).
bool FaceIndicesInRange(const NativeTrackingFrame& frame, std::size_t first, std::size_t count);

}  // namespace Orvat::AModeNative::PythonUdp
