/*
 * Turns raw datagram bytes into a frame record or a face index list, or gives the reason for
 * dropping them. Both decoders ask Classify for the type, then walk the bytes once with a Reader
 * whose overrun flag sticks, so a short datagram needs no test after each read. DecodeFrame stores
 * floats while two fault flags gather and gives its verdict at the end, so the output counts only
 * when Drop::None is returned. FaceIndicesInRange is the later check that ties an index list to
 * one frame's vertex count.
 */
#include "tracking/orv_datagram.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/engine/input_check.hpp"

namespace Orvat::AModeNative::PythonUdp {
namespace {

// Bounds-checked little-endian reader over one datagram. A read past the end sets `overrun` and
// returns zeros; the caller checks once at the end of each block.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t remaining() const { return overrun_ ? 0 : bytes_.size() - pos_; }
    bool overrun() const { return overrun_; }
    bool atEnd() const { return !overrun_ && pos_ == bytes_.size(); }

    // Compares against the bytes left rather than computing pos_ + n, which could wrap; pos_ never
    // passes the size, so the subtraction cannot go below zero. Once overrun is set it stays set,
    // and even Need(0) then fails.
    bool Need(std::size_t n) {
        if (overrun_ || bytes_.size() - pos_ < n) overrun_ = true;
        return !overrun_;
    }
    void Skip(std::size_t n) {
        if (Need(n)) pos_ += n;
    }
    std::uint8_t U8() { return static_cast<std::uint8_t>(Unsigned(1)); }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Unsigned(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Unsigned(4)); }
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::int64_t I64() { return static_cast<std::int64_t>(Unsigned(8)); }
    std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
    float F32() {
        const std::uint32_t bits = U32();
        float f;
        // Copies the bit pattern, since a cast would convert the integer's value instead.
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }

    // Reads `total` floats, keeping the first `keep` in `out` (keep <= total). Sets `nonFinite` for a
    // value (kept or not) that is not finite and `outOfRange` for a finite one beyond
    // engine::MaxInputMagnitude; does nothing when the bytes run out.
    void Floats(std::size_t total, float* out, std::size_t keep, bool& nonFinite, bool& outOfRange) {
        if (!Need(total * 4)) return;
        for (std::size_t i = 0; i < total; ++i) {
            const float f = F32();
            if (!std::isfinite(f)) {
                nonFinite = true;
            } else if (!engine::IsUsableInput(f)) {
                outOfRange = true;
            }
            // Values past keep are still read and checked, which moves pos_ to the start of the
            // next block.
            if (i < keep) out[i] = f;
        }
    }

private:
    std::uint64_t Unsigned(std::size_t n) {
        if (!Need(n)) return 0;
        std::uint64_t v = 0;
        // Built by shifts, so the host's byte order plays no part: bytes 34 12 give 0x34 | 0x12 <<
        // 8 = 0x1234.
        for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(bytes_[pos_ + i]) << (8 * i);
        pos_ += n;
        return v;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool overrun_ = false;
};

// std::isfinite is overloaded, so its bare name cannot be handed to std::all_of; this wrapper can.
bool IsFinite(float f) { return std::isfinite(f); }

}  // namespace

DatagramType Classify(std::span<const std::uint8_t> datagram) {
    // This must come first: it keeps the four index reads below, and the version read in both
    // decoders, inside the datagram.
    if (datagram.size() < MinDatagramSize) return DatagramType::None;
    if (datagram[0] != 'O' || datagram[1] != 'R' || datagram[2] != 'V') return DatagramType::None;
    switch (datagram[3]) {
        case '1': return DatagramType::Frame;
        case 'F': return DatagramType::FaceTopology;
        case 'P': return DatagramType::PreviewChunk;
        default: return DatagramType::None;
    }
}

const char* ToString(Drop drop) {
    switch (drop) {
        case Drop::None: return "None";
        case Drop::NotOrv: return "NotOrv";
        case Drop::BadVersion: return "BadVersion";
        case Drop::BadLength: return "BadLength";
        case Drop::NonFinite: return "NonFinite";
        case Drop::BadValue: return "BadValue";
        case Drop::Count: break;
    }
    return "?";
}

Drop DecodeFrame(std::span<const std::uint8_t> datagram, DecodedFrame& out) {
    if (Classify(datagram) != DatagramType::Frame) return Drop::NotOrv;
    Reader r(datagram);
    r.Skip(4);
    // Version is tested before length, so a short datagram of another version reports BadVersion.
    if (r.U16() != ProtocolVersion) return Drop::BadVersion;
    if (datagram.size() < FrameHeaderSize) return Drop::BadLength;
    out.Flags = r.U16();
    out.Sequence = r.U32();
    out.TimestampUs = r.I64();
    float header[10];
    for (float& f : header) f = r.F32();
    out.FrameWidth = r.I32();
    out.FrameHeight = r.I32();
    if (!std::all_of(std::begin(header), std::end(header), IsFinite)) return Drop::NonFinite;
    if (!engine::AllUsableInput(header)) return Drop::BadValue;
    if (out.FrameWidth < 0 || out.FrameHeight < 0) return Drop::BadValue;
    out.CameraFps = header[0];
    out.PoseFps = header[1];
    out.DetectorMs = header[2];
    out.LandmarkMs = header[3];
    out.TotalMs = header[4];
    out.BoxX1 = header[5];
    out.BoxY1 = header[6];
    out.BoxX2 = header[7];
    out.BoxY2 = header[8];
    out.Conf = header[9];

    const std::uint16_t flags = out.Flags;
    // Both flags gather over all the blocks. After an overrun the counts read as 0 and later
    // Floats calls return at once, so the function simply runs on to the length check.
    bool nonFinite = false, outOfRange = false;

    out.HasJoints = (flags & FrameFlags::HasPose) != 0;
    if (out.HasJoints) {
        r.Floats(out.Joints3D.size(), out.Joints3D.data(), out.Joints3D.size(), nonFinite, outOfRange);
        r.Floats(out.Joints2D.size(), out.Joints2D.data(), out.Joints2D.size(), nonFinite, outOfRange);
    }

    out.HasHands = (flags & FrameFlags::HasHands) != 0;
    out.HandCount = 0;
    if (out.HasHands) {
        const int announced = r.U8();
        // Only the kept count is limited, not the read: with 3 hands announced, 3 x 128 floats are
        // consumed and the first 2 x 128 stored, so the face block still starts at the right byte.
        out.HandCount = std::min(announced, MaxHands);
        r.Floats(static_cast<std::size_t>(announced) * HandValues, out.Hands.data(),
                 static_cast<std::size_t>(out.HandCount) * HandValues, nonFinite, outOfRange);
    }

    out.HasFace = (flags & FrameFlags::HasFace) != 0;
    out.FaceVertexCount = 0;
    if (out.HasFace) {
        const int vertices = r.U16();
        out.FaceVertexCount = std::min(vertices, MaxFaceVertices);
        r.Floats(static_cast<std::size_t>(vertices) * 2, out.FaceUV.data(),
                 static_cast<std::size_t>(out.FaceVertexCount) * 2, nonFinite, outOfRange);
    }

    out.HasFaceBlendshapes = false;
    out.FaceBlendshapeCount = 0;
    if ((flags & FrameFlags::HasBlendshapes) != 0) {
        const int count = r.U16();
        // A count of 0 or 54 gives keep = 0: the floats are read and checked, but none reach the
        // 53-slot array.
        const bool used = count >= 1 && count <= MaxBlendshapes;
        r.Floats(static_cast<std::size_t>(count), out.FaceBlendshapes.data(),
                 used ? static_cast<std::size_t>(count) : 0, nonFinite, outOfRange);
        out.HasFaceBlendshapes = used;
        out.FaceBlendshapeCount = used ? count : 0;
    }

    out.HasKeypoints = (flags & FrameFlags::HasKeypoints) != 0;
    if (out.HasKeypoints) {
        r.Floats(out.Keypoints.size(), out.Keypoints.data(), out.Keypoints.size(), nonFinite, outOfRange);
    }

    out.HasMpPose = (flags & FrameFlags::HasMpPose) != 0;
    if (out.HasMpPose) r.Floats(out.MpPose.size(), out.MpPose.data(), out.MpPose.size(), nonFinite, outOfRange);

    // A short read wins over a bad value found before it: the datagram is not of this layout at all.
    if (!r.atEnd()) return Drop::BadLength;
    if (nonFinite) return Drop::NonFinite;
    if (outOfRange) return Drop::BadValue;
    // Visibility and presence are scores: the filters and the senders take them as 0..1.
    if (out.HasMpPose) {
        engine::ClampScores01(out.MpPose, 5, 3);
        engine::ClampScores01(out.MpPose, 5, 4);
    }
    return Drop::None;
}

Drop DecodeFaceTopology(std::span<const std::uint8_t> datagram, FaceTopology& out) {
    if (Classify(datagram) != DatagramType::FaceTopology) return Drop::NotOrv;
    Reader r(datagram);
    r.Skip(4);
    if (r.U16() != ProtocolVersion) return Drop::BadVersion;
    if (datagram.size() < TopologyHeaderSize) return Drop::BadLength;
    // For a datagram of 18 bytes, 6 remain after these two reads, so count must be 3.
    const std::uint16_t kind = r.U16();
    const std::uint32_t count = r.U32();
    // Exact length, compared without forming 12 + 2k (k may be near 2^32).
    if (r.remaining() % 2 != 0 || r.remaining() / 2 != count) return Drop::BadLength;
    out.Kind = kind == 1 ? FaceIndexKind::Triangles : FaceIndexKind::Edges;
    // count now matches bytes really received, so the resize is bounded by the datagram's size and
    // not by what the sender claims.
    out.Indices.resize(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int16_t index = r.I16();
        if (index < 0 || index >= MaxFaceVertices) return Drop::BadValue;
        out.Indices[i] = index;
    }
    return Drop::None;
}

bool FaceIndicesInRange(const NativeTrackingFrame& frame, std::size_t first, std::size_t count) {
    const std::vector<std::int16_t>& indices = frame.FaceIndices;
    // Written with a subtraction so that first + count cannot wrap: with 10 indices, first 8 and
    // count 3 leave 2 < 3 and fail. An empty range at the very end passes.
    if (first > indices.size() || indices.size() - first < count) return false;
    // Also holds the limit to the array's capacity; a negative FaceVertexCount becomes 0, so no
    // index can pass.
    const int vertices = std::clamp(frame.FaceVertexCount, 0, MaxFaceVertices);
    for (std::size_t i = first; i < first + count; ++i) {
        if (indices[i] < 0 || indices[i] >= vertices) return false;
    }
    return true;
}

}  // namespace Orvat::AModeNative::PythonUdp
