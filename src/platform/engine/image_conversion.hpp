#pragma once
// JPEG coding for CPU textures (libjpeg-turbo), and PNG encoding (libpng).
//
// LoadImage decodes a JPEG into an existing texture, which takes the image's size and keeps its format:
// RGB24 stays RGB24, RGBA32 gets alpha 255; grayscale JPEGs are expanded to RGB. Rows are stored bottom
// to top as Texture2D keeps them, so the image's first (top) row becomes the texture's last row. The
// texture keeps its mip-chain setting; on success it is applied (mip levels recomputed, updateCount
// advances) and stays readable.
//
// Outside data is expected here (network previews), so decoding is strict and bounded:
//   - the image's size is read from the header and checked before any pixel storage is allocated:
//     each side at most Texture::kMaxSize and width x height at most maxPixels;
//   - corrupt or truncated data fails, including damage libjpeg would only warn about (a premature end
//     of data, corrupt entropy data), so a cut-off image never shows as half grey;
//   - a progressive image with more than kMaxScans scans fails (bounds the decoding time);
//   - CMYK / YCCK images are refused.
// On any failure the texture is left exactly as it was (size, format and pixels) and false is returned;
// nothing is logged, nothing throws. A destroyed or no longer readable texture also fails.
// LoadImage is main thread only (as textures are); its working buffer is reused between calls.
//
// DecodeJpeg is the same decode into a caller's pixel buffer, with the limits given per call; it touches
// no texture and no shared state, so it may run on any thread (one call per buffer at a time). Its cost
// is bounded by the limits: the entropy decoding of each scan touches every block of the image once,
// so the time grows with maxPixels x maxScans. A `cancel` flag, when given, is polled while decoding
// and ends the decode (Failed) soon after it is set.
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/engine/texture.hpp"

namespace engine {

// What one decode may cost: the image's width x height (each side also at most Texture::kMaxSize) and,
// for a progressive image, its number of scans.
struct JpegLimits {
    std::int64_t maxPixels = 4096LL * 4096LL;
    int maxScans = 256;
};

enum class JpegDecodeStatus : std::uint8_t {
    Decoded,
    Refused,  // over a limit of JpegLimits (the header's size, or the scan count)
    Failed,   // corrupt, truncated, unsupported (CMYK), no data, out of memory, or cancelled
};

class ImageConversion {
public:
    static constexpr std::int64_t kDefaultMaxPixels = JpegLimits{}.maxPixels;
    static constexpr int kMaxScans = JpegLimits{}.maxScans;

    static bool LoadImage(Texture2D& texture, std::span<const std::uint8_t> jpeg,
                          std::int64_t maxPixels = kDefaultMaxPixels);
    // The same, with the reason for a failure in `error` (libjpeg's message or a short sentence).
    static bool LoadImage(Texture2D& texture, std::span<const std::uint8_t> jpeg, std::int64_t maxPixels,
                          std::string& error);

    // Decodes into `pixels`: level 0 in `format` (RGB24 or RGBA32; anything else Failed), rows bottom to
    // top, resized to width x height x bytes per pixel (its capacity is kept, so a reused buffer stops
    // allocating once it held the largest image). On Decoded, `width` and `height` are the image's; on
    // any other status `pixels`, `width` and `height` are unspecified and `error` says why.
    static JpegDecodeStatus DecodeJpeg(std::span<const std::uint8_t> jpeg, TextureFormat format,
                                       const JpegLimits& limits, std::vector<std::uint8_t>& pixels, int& width,
                                       int& height, std::string& error, const std::atomic<bool>* cancel = nullptr);

    // Encodes level 0 of the texture as a baseline JPEG (4:2:0, alpha dropped), rows top to bottom in the
    // file. quality is clamped to 1..100. Empty (with an error logged) for a texture without readable
    // pixels.
    static std::vector<std::uint8_t> EncodeToJPG(const Texture2D& texture, int quality = 75);
    // Encodes level 0 of the texture as a PNG (libpng): RGBA32 as 8-bit RGBA (alpha kept), RGB24 as 8-bit
    // RGB, rows top to bottom in the file. Empty (with an error logged) for a texture without readable
    // pixels.
    static std::vector<std::uint8_t> EncodeToPNG(const Texture2D& texture);
};

}  // namespace engine
