#pragma once
// Byte-level builders of the developer holistic datagrams ("PMP1" frames, "ORVP" preview chunks) for
// tests, written from the wire layout (little endian) independently of the decoders.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace pmptest {

struct Bytes {
    std::vector<std::uint8_t> b;

    Bytes& Raw(const std::string& text) {
        b.insert(b.end(), text.begin(), text.end());
        return *this;
    }
    Bytes& Raw(const std::vector<std::uint8_t>& data) {
        b.insert(b.end(), data.begin(), data.end());
        return *this;
    }
    Bytes& U16(std::uint16_t v) { return Le(v, 2); }
    Bytes& U32(std::uint32_t v) { return Le(v, 4); }
    Bytes& I64(std::int64_t v) { return Le(static_cast<std::uint64_t>(v), 8); }
    Bytes& F32(float f) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return U32(bits);
    }
    // n floats base, base + 1, base + 2, ...
    Bytes& Series(int n, float base) {
        for (int i = 0; i < n; ++i) F32(base + static_cast<float>(i));
        return *this;
    }
    Bytes& Zeros(std::size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }

private:
    Bytes& Le(std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
};

// Frame flag bits and block sizes (floats) as the wire layout gives them.
inline constexpr std::uint16_t kPose = 1, kWorld = 2, kFace = 4, kLeft = 8, kRight = 16, kBlend = 32,
                               kTransform = 64, kSize = 128, kFaceRig = 256;

// The 20-byte frame header.
inline Bytes FrameHeader(std::uint16_t version, std::uint16_t flags, std::uint32_t sequence = 7,
                         std::int64_t timestamp = 1234567, const std::string& magic = "PMP1") {
    Bytes d;
    d.Raw(magic).U16(version).U16(flags).U32(sequence).I64(timestamp);
    return d;
}

// A chunk datagram: 20-byte header, then the payload.
inline std::vector<std::uint8_t> Chunk(std::uint32_t sequence, std::uint16_t index, std::uint16_t count,
                                       const std::vector<std::uint8_t>& payload, std::uint16_t version = 4,
                                       std::uint16_t width = 0, std::uint16_t height = 0,
                                       const std::string& magic = "ORVP") {
    Bytes d;
    d.Raw(magic).U16(version).U16(0xABCD).U32(sequence).U16(index).U16(count).U16(width).U16(height);
    d.Raw(payload);
    return d.b;
}

}  // namespace pmptest
