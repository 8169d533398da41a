#pragma once
// Holistic frame datagrams of the developer UDP source (port 5052, magic "PMP1").
//
// Layout (little endian, f32 IEEE):
//   0  "PMP1"
//   4  u16 version: 1 or 2
//   6  u16 flags (bits below; other bits ignored)
//   8  u32 sequence
//   12 i64 timestamp, microseconds
//   20 blocks, in this order, each present only when its condition holds:
//        pose            HasPose                          132 f32  33 x (x, y, z, visibility), image
//        world pose      HasPoseWorld                     132 f32  33 x (x, y, z, visibility), metres
//        face            HasFace                         1404 f32  468 x (x, y, z)
//        left hand       HasLeftHand                       63 f32  21 x (x, y, z)
//        right hand      HasRightHand                      63 f32
//        blendshapes     version 2 and HasFaceBlendShapes  52 f32  schema order
//        face transform  version 2 and HasFaceTransform    16 f32  row after row
//        frame size      version 2 and HasFrameSize         2 f32  width, height in pixels
// The datagram must end exactly after the last present block. In version 1 the bits 32, 64 and 128
// carry no block. FaceFromFaceRig counts only together with blendshapes. yAspect = height / width when
// both are greater than 0 (and the quotient is finite), else 0 ("not reported").
//
// DecodePythonMediaPipeFrame never reads outside the span and allocates nothing. Drops:
//   TooShort (< 20 bytes), BadMagic, BadVersion, Truncated (shorter than its blocks), TrailingBytes
//   (longer), NonFinite (any float of any present block is NaN or infinite: such a frame would poison
//   the filters downstream, so the whole datagram goes), OutOfRange (a finite float beyond
//   engine::MaxInputMagnitude, which would overflow the solvers' sums; dropped the same way).
// The visibilities of a decoded pose and world pose are clamped to 0..1.
// On a drop the contents of `out` are unspecified (partly written); use it only after None.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tracking/holistic_frame.hpp"

namespace Tolvane {

struct PythonMediaPipeProtocol {
    static constexpr std::uint16_t LegacyProtocolVersion = 1;
    static constexpr std::uint16_t ProtocolVersion = 2;
    static constexpr std::uint16_t HasPose = 1;
    static constexpr std::uint16_t HasPoseWorld = 2;
    static constexpr std::uint16_t HasFace = 4;
    static constexpr std::uint16_t HasLeftHand = 8;
    static constexpr std::uint16_t HasRightHand = 16;
    static constexpr std::uint16_t HasFaceBlendShapes = 32;
    static constexpr std::uint16_t HasFaceTransform = 64;
    static constexpr std::uint16_t HasFrameSize = 128;
    static constexpr std::uint16_t FaceFromFaceRig = 256;
    static constexpr std::size_t HeaderSize = 20;
    static constexpr std::size_t FrameSizeFloats = 2;
};

enum class PythonFrameDrop : std::uint8_t {
    None = 0,
    TooShort,
    BadMagic,
    BadVersion,
    Truncated,
    TrailingBytes,
    NonFinite,
    OutOfRange,
    Count_,  // number of values, for counter tables
};

// Short English name of a drop reason ("too short", "non-finite value", ...).
const char* ToString(PythonFrameDrop drop);

// One decoded frame with its own storage. BindTo points a HolisticFrame's views at the present blocks
// (absent blocks become empty views), so the frame can run through the router and be mirrored in place.
struct PythonMediaPipeFrame {
    std::uint16_t version = 0;
    std::uint16_t flags = 0;  // as received
    std::uint32_t sequence = 0;
    std::int64_t timestampMicroseconds = 0;

    bool hasPose = false, hasPoseWorld = false, hasFace = false, hasLeftHand = false, hasRightHand = false;
    bool hasFaceBlendShapes = false, hasFaceTransform = false, hasFrameSize = false;
    bool faceFromFaceRig = false;

    std::array<float, HolisticFrame::PoseLength> pose{};
    std::array<float, HolisticFrame::PoseLength> poseWorld{};
    std::array<float, HolisticFrame::FaceLength> face{};
    std::array<float, HolisticFrame::HandLength> leftHand{};
    std::array<float, HolisticFrame::HandLength> rightHand{};
    std::array<float, HolisticFrame::BlendShapeCount> faceBlendShapes{};
    std::array<float, HolisticFrame::FaceTransformLength> faceTransform{};
    float frameWidth = 0.0f;
    float frameHeight = 0.0f;
    float yAspect = 0.0f;

    void BindTo(HolisticFrame& frame);
};

// The datagram length that version and flags call for (header included); 0 for a version other than 1
// or 2.
std::size_t PythonMediaPipeFrameLength(std::uint16_t version, std::uint16_t flags);

PythonFrameDrop DecodePythonMediaPipeFrame(std::span<const std::uint8_t> datagram, PythonMediaPipeFrame& out);

}  // namespace Tolvane
