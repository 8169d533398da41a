/*
 * Turns one received datagram into a frame with its own storage, or into the reason it was
 * refused. One table of blocks drives both the length calculation and the decoding loop, so the
 * two cannot disagree about which blocks are present. The decoder settles the header and exact
 * length first, then copies the present blocks with a single running offset, and derives clamped
 * visibilities and the aspect last. After a successful decode, BindTo exposes the stored blocks to
 * a HolisticFrame as views.
 */
#include "tracking/python_media_pipe_frame.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "platform/engine/input_check.hpp"

namespace Tolvane {

namespace {

using P = PythonMediaPipeProtocol;

std::uint16_t ReadU16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

std::uint32_t ReadU32(const std::uint8_t* p) {
    // Each byte is widened before its shift: as a promoted int, a top byte of 128 or more shifted
    // by 24 would reach the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::int64_t ReadI64(const std::uint8_t* p) {
    const std::uint64_t lo = ReadU32(p);
    const std::uint64_t hi = ReadU32(p + 4);
    // Joined as unsigned, then converted, so a negative timestamp keeps its bit pattern.
    return static_cast<std::int64_t>(lo | (hi << 32));
}

// Reads n floats at *at into out and advances *at; NonFinite or OutOfRange for the first such value, else
// None.
PythonFrameDrop ReadFloats(const std::uint8_t* data, std::size_t& at, float* out, std::size_t n) {
    // The loop runs to the end even after a bad value, so a NaN late in a block outranks an
    // out-of-range float before it.
    bool finite = true, usable = true;
    for (std::size_t i = 0; i < n; ++i, at += 4) {
        const float v = std::bit_cast<float>(ReadU32(data + at));
        finite = finite && std::isfinite(v);
        usable = usable && engine::IsUsableInput(v);
        out[i] = v;
    }
    return !finite ? PythonFrameDrop::NonFinite : (!usable ? PythonFrameDrop::OutOfRange : PythonFrameDrop::None);
}

struct Block {
    std::uint16_t flag;
    bool version2Only;
    std::size_t floats;
};

// Wire order, which is also the index order of targets and present in the decoder; reordering or
// adding a row means changing all three.
constexpr Block kBlocks[] = {
    {P::HasPose, false, HolisticFrame::PoseLength},
    {P::HasPoseWorld, false, HolisticFrame::PoseLength},
    {P::HasFace, false, HolisticFrame::FaceLength},
    {P::HasLeftHand, false, HolisticFrame::HandLength},
    {P::HasRightHand, false, HolisticFrame::HandLength},
    {P::HasFaceBlendShapes, true, HolisticFrame::BlendShapeCount},
    {P::HasFaceTransform, true, HolisticFrame::FaceTransformLength},
    {P::HasFrameSize, true, P::FrameSizeFloats},
};

bool Present(const Block& block, std::uint16_t version, std::uint16_t flags) {
    return (flags & block.flag) != 0 && (!block.version2Only || version == P::ProtocolVersion);
}

}  // namespace

const char* ToString(PythonFrameDrop drop) {
    switch (drop) {
        case PythonFrameDrop::None: return "none";
        case PythonFrameDrop::TooShort: return "too short";
        case PythonFrameDrop::BadMagic: return "bad magic";
        case PythonFrameDrop::BadVersion: return "bad version";
        case PythonFrameDrop::Truncated: return "truncated";
        case PythonFrameDrop::TrailingBytes: return "trailing bytes";
        case PythonFrameDrop::NonFinite: return "non-finite value";
        case PythonFrameDrop::OutOfRange: return "out-of-range value";
        case PythonFrameDrop::Count_: break;
    }
    return "unknown";
}

// The views point into this object's arrays, so it must outlive their use, and decoding into it
// again changes what they show.
void PythonMediaPipeFrame::BindTo(HolisticFrame& frame) {
    frame.sequence = sequence;
    frame.timestampMicroseconds = timestampMicroseconds;
    frame.pose = hasPose ? std::span<float>(pose) : std::span<float>();
    frame.poseWorld = hasPoseWorld ? std::span<float>(poseWorld) : std::span<float>();
    frame.face = hasFace ? std::span<float>(face) : std::span<float>();
    frame.leftHand = hasLeftHand ? std::span<float>(leftHand) : std::span<float>();
    frame.rightHand = hasRightHand ? std::span<float>(rightHand) : std::span<float>();
    frame.faceBlendShapes = hasFaceBlendShapes ? std::span<float>(faceBlendShapes) : std::span<float>();
    frame.faceTransform = hasFaceTransform ? std::span<float>(faceTransform) : std::span<float>();
    frame.yAspect = yAspect;
    frame.faceFromFaceRig = faceFromFaceRig;
}

// Version 1 with flags 129 gives 20 + 132 * 4 = 548, because the frame size bit counts only in
// version 2; with version 2 the same flags give 556.
std::size_t PythonMediaPipeFrameLength(std::uint16_t version, std::uint16_t flags) {
    if (version != P::LegacyProtocolVersion && version != P::ProtocolVersion) return 0;
    std::size_t length = P::HeaderSize;
    for (const Block& block : kBlocks)
        if (Present(block, version, flags)) length += block.floats * 4;
    return length;
}

PythonFrameDrop DecodePythonMediaPipeFrame(std::span<const std::uint8_t> datagram, PythonMediaPipeFrame& out) {
    if (datagram.size() < P::HeaderSize) return PythonFrameDrop::TooShort;
    const std::uint8_t* d = datagram.data();
    if (std::memcmp(d, "PMP1", 4) != 0) return PythonFrameDrop::BadMagic;
    const std::uint16_t version = ReadU16(d + 4);
    const std::uint16_t flags = ReadU16(d + 6);
    const std::size_t expected = PythonMediaPipeFrameLength(version, flags);
    if (expected == 0) return PythonFrameDrop::BadVersion;
    // An exact length match here is what lets the block loop read without bounds checks.
    if (datagram.size() < expected) return PythonFrameDrop::Truncated;
    if (datagram.size() > expected) return PythonFrameDrop::TrailingBytes;

    // Earlier drops return before this point and leave out untouched; later ones leave it partly
    // written.
    out.version = version;
    out.flags = flags;
    out.sequence = ReadU32(d + 8);
    out.timestampMicroseconds = ReadI64(d + 12);

    float* targets[] = {out.pose.data(),     out.poseWorld.data(),       out.face.data(),
                        out.leftHand.data(), out.rightHand.data(),       out.faceBlendShapes.data(),
                        out.faceTransform.data(), nullptr};
    bool* present[] = {&out.hasPose,      &out.hasPoseWorld,       &out.hasFace,          &out.hasLeftHand,
                       &out.hasRightHand, &out.hasFaceBlendShapes, &out.hasFaceTransform, &out.hasFrameSize};
    float frameSize[P::FrameSizeFloats] = {};
    // The frame size has no array in out, so it lands in a local and is copied to the width and
    // height below.
    targets[7] = frameSize;

    std::size_t at = P::HeaderSize;
    for (std::size_t b = 0; b < std::size(kBlocks); ++b) {
        const bool has = Present(kBlocks[b], version, flags);
        *present[b] = has;
        // An absent block takes no bytes, so the offset stays; its array keeps whatever an earlier
        // decode left, and only the flag tells.
        if (!has) continue;
        const PythonFrameDrop drop = ReadFloats(d, at, targets[b], kBlocks[b].floats);
        if (drop != PythonFrameDrop::None) return drop;
    }
    // Visibilities are scores: the filters and the senders take them as 0..1.
    if (out.hasPose) engine::ClampScores01(out.pose, 4, 3);
    // Clamping follows the range check, so a visibility beyond the usable range drops the frame
    // instead of being clamped.
    if (out.hasPoseWorld) engine::ClampScores01(out.poseWorld, 4, 3);

    out.faceFromFaceRig = out.hasFaceBlendShapes && (flags & P::FaceFromFaceRig) != 0;
    out.frameWidth = out.hasFrameSize ? frameSize[0] : 0.0f;
    out.frameHeight = out.hasFrameSize ? frameSize[1] : 0.0f;
    out.yAspect = 0.0f;
    if (out.frameWidth > 0.0f && out.frameHeight > 0.0f) {
        const float aspect = out.frameHeight / out.frameWidth;
        // Two finite sizes can still overflow when divided, such as 1e6 by 1e-40; 480 wide and 640
        // high gives about 1.333.
        if (std::isfinite(aspect)) out.yAspect = aspect;
    }
    return PythonFrameDrop::None;
}

}  // namespace Tolvane
