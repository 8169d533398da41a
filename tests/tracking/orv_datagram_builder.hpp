#pragma once
// Byte-level builders of the developer full-body datagrams for tests, written from the wire layout
// (little endian) independently of the decoder. Every float of a block has a value the tests can
// compute: block base + index (see the Value* helpers), so a misplaced offset shows as a wrong number.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orvtest {

struct Bytes {
    std::vector<std::uint8_t> b;

    Bytes& Raw(const std::string& text) {
        b.insert(b.end(), text.begin(), text.end());
        return *this;
    }
    Bytes& U8(std::uint8_t v) {
        b.push_back(v);
        return *this;
    }
    Bytes& U16(std::uint16_t v) { return Le(v, 2); }
    Bytes& U32(std::uint32_t v) { return Le(v, 4); }
    Bytes& I16(std::int16_t v) { return Le(static_cast<std::uint16_t>(v), 2); }
    Bytes& I32(std::int32_t v) { return Le(static_cast<std::uint32_t>(v), 4); }
    Bytes& I64(std::int64_t v) { return Le(static_cast<std::uint64_t>(v), 8); }
    Bytes& F32(float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return U32(bits);
    }
    // n floats base + 0, base + 1, ...
    Bytes& Series(int n, float base) {
        for (int i = 0; i < n; ++i) F32(base + static_cast<float>(i));
        return *this;
    }

private:
    Bytes& Le(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
};

// Bases of the float series in a frame datagram built by Frame().
inline constexpr float kHeaderBase = 1.0f;      // camera fps 1, pose fps 2, ..., confidence 10
inline constexpr float kJoints3DBase = 10000.0f;
inline constexpr float kJoints2DBase = 20000.0f;
inline constexpr float kHandBase = 30000.0f;  // hand h starts at kHandBase + 1000 h
inline constexpr float kFaceBase = 0.0f;      // uv value i = i (exact up to 2^24)
inline constexpr float kBlendBase = 40000.0f;
inline constexpr float kKeypointBase = 50000.0f;
inline constexpr float kMpPoseBase = 60000.0f;

struct FrameFields {
    std::uint16_t version = 4;
    std::uint16_t flags = 0;
    std::uint32_t sequence = 7;
    std::int64_t timestampUs = 1'234'567;
    std::int32_t width = 640;
    std::int32_t height = 480;
    bool pose = false;
    int hands = -1;        // -1: no hands block; otherwise the announced count
    int faceVertices = -1;  // -1: no face block
    int blendshapes = -1;   // -1: no blendshape block
    bool keypoints = false;
    bool mpPose = false;
    bool faceFromFaceRig = false;
    bool modelsReady = false;
};

// The frame datagram of `fields`. Flags are set from the present blocks (plus fields.flags).
inline Bytes Frame(const FrameFields& fields) {
    std::uint16_t flags = fields.flags;
    if (fields.pose) flags |= 1;
    if (fields.hands >= 0) flags |= 2;
    if (fields.faceVertices >= 0) flags |= 4;
    if (fields.modelsReady) flags |= 8;
    if (fields.blendshapes >= 0) flags |= 16;
    if (fields.keypoints) flags |= 32;
    if (fields.mpPose) flags |= 64;
    if (fields.faceFromFaceRig) flags |= 128;
    Bytes d;
    d.Raw("ORV1").U16(fields.version).U16(flags).U32(fields.sequence).I64(fields.timestampUs);
    d.Series(10, kHeaderBase);
    d.I32(fields.width).I32(fields.height);
    if (fields.pose) d.Series(1665, kJoints3DBase).Series(1110, kJoints2DBase);
    if (fields.hands >= 0) {
        d.U8(static_cast<std::uint8_t>(fields.hands));
        for (int h = 0; h < fields.hands; ++h) d.Series(128, kHandBase + 1000.0f * static_cast<float>(h));
    }
    if (fields.faceVertices >= 0) d.U16(static_cast<std::uint16_t>(fields.faceVertices)).Series(2 * fields.faceVertices, kFaceBase);
    if (fields.blendshapes >= 0) d.U16(static_cast<std::uint16_t>(fields.blendshapes)).Series(fields.blendshapes, kBlendBase);
    if (fields.keypoints) d.Series(51, kKeypointBase);
    if (fields.mpPose) d.Series(165, kMpPoseBase);
    return d;
}

inline Bytes Topology(std::uint16_t kind, const std::vector<std::int16_t>& indices, std::uint16_t version = 4) {
    Bytes d;
    d.Raw("ORVF").U16(version).U16(kind).U32(static_cast<std::uint32_t>(indices.size()));
    for (std::int16_t i : indices) d.I16(i);
    return d;
}

inline Bytes Chunk(std::uint32_t sequence, std::uint16_t index, std::uint16_t count, const std::uint8_t* payload,
                   std::size_t size, std::uint16_t width = 0, std::uint16_t height = 0) {
    Bytes d;
    d.Raw("ORVP").U16(4).U16(0).U32(sequence).U16(index).U16(count).U16(width).U16(height);
    d.b.insert(d.b.end(), payload, payload + size);
    return d;
}

// Overwrites the float at byte offset `at`.
inline void PutF32(Bytes& d, std::size_t at, float f) { std::memcpy(d.b.data() + at, &f, 4); }

}  // namespace orvtest
