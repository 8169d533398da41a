#pragma once
// JPEG coding for CPU textures (libjpeg-turbo).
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
// Main thread only (as textures are). The working buffer is reused between calls.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/engine/texture.hpp"

namespace engine {

class ImageConversion {
public:
    static constexpr std::int64_t kDefaultMaxPixels = 4096LL * 4096LL;
    static constexpr int kMaxScans = 256;

    static bool LoadImage(Texture2D& texture, std::span<const std::uint8_t> jpeg,
                          std::int64_t maxPixels = kDefaultMaxPixels);
    // The same, with the reason for a failure in `error` (libjpeg's message or a short sentence).
    static bool LoadImage(Texture2D& texture, std::span<const std::uint8_t> jpeg, std::int64_t maxPixels,
                          std::string& error);

    // Encodes level 0 of the texture as a baseline JPEG (4:2:0, alpha dropped), rows top to bottom in the
    // file. quality is clamped to 1..100. Empty (with an error logged) for a texture without readable
    // pixels.
    static std::vector<std::uint8_t> EncodeToJPG(const Texture2D& texture, int quality = 75);
};

}  // namespace engine
