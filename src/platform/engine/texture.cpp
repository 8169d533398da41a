/*
 * Holds a 2D texture's mip levels in one byte vector, with level sizes and offsets recomputed from
 * the stored sides and format by one halving rule. Pixels start zeroed through Allocate, which the
 * constructor and Reinitialize share, or arrive by exchanging buffers in SwapPixels; the caller
 * may also write them through the raw span. Apply comes after the writes: it derives the smaller
 * levels from level 0 and can end access. The destroyed_ and readable_ flags gate these calls.
 */
#include "platform/engine/texture.hpp"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "platform/engine/log.hpp"

namespace engine {
namespace {

// Halves the longer side until it reaches 1, counting level 0 as well: 5 x 3 gives longer sides 5,
// 2, 1, so 3 levels.
int LevelCount(int width, int height) {
    int levels = 1;
    for (int side = std::max(width, height); side > 1; side >>= 1) ++levels;
    return levels;
}

// The clamp matters when one side runs out first: 8 x 2 at level 3 would be 1 x 0 and becomes 1 x
// 1.
int LevelSide(int side, int level) { return std::max(1, side >> level); }

std::string Describe(const Texture2D& texture) {
    return texture.name.empty() ? std::string("Texture2D") : "Texture2D '" + texture.name + "'";
}

}  // namespace

int BytesPerPixel(TextureFormat format) {
    switch (format) {
        case TextureFormat::RGB24: return 3;
        case TextureFormat::RGBA32: return 4;
    }
    return 0;
}

// A failed Allocate shows only in the log and the state: the object still exists, with both sides
// and mipmapCount_ at 0.
Texture2D::Texture2D(int width, int height, TextureFormat format, bool mipChain, bool linear)
    : format_(format), linear_(linear) {
    Allocate(width, height, format, mipChain);
}

// Validates, then sizes the storage (zeroed). On failure the texture is left exactly as it was.
bool Texture2D::Allocate(int width, int height, TextureFormat format, bool mipChain) {
    const int bpp = BytesPerPixel(format);
    if (bpp == 0) {
        Log::Error(Describe(*this) + ": unsupported texture format " + std::to_string(static_cast<int>(format)) + ".");
        return false;
    }
    if (width < 1 || height < 1 || width > kMaxSize || height > kMaxSize) {
        Log::Error(Describe(*this) + ": invalid size " + std::to_string(width) + " x " + std::to_string(height) +
                   " (each side must be 1.." + std::to_string(kMaxSize) + ").");
        return false;
    }
    const int levels = mipChain ? LevelCount(width, height) : 1;
    std::size_t total = 0;
    for (int level = 0; level < levels; ++level) {
        total += static_cast<std::size_t>(LevelSide(width, level)) * static_cast<std::size_t>(LevelSide(height, level)) *
                 static_cast<std::size_t>(bpp);
    }
    try {
        data_.assign(total, 0);
    } catch (const std::bad_alloc&) {
        Log::Error(Describe(*this) + ": out of memory for " + std::to_string(total) + " bytes.");
        data_.clear();
        data_.shrink_to_fit();
        width_ = height_ = mipmapCount_ = 0;
        return false;
    }
    width_ = width;
    height_ = height;
    format_ = format;
    mipChain_ = mipChain;
    mipmapCount_ = levels;
    return true;
}

// Sums the levels before the requested one and must use the same sizes as Allocate: a 4 x 2 RGB24
// chain has levels of 24, 6 and 3 bytes, so level 2 starts at 30.
std::size_t Texture2D::LevelOffset(int level) const {
    const std::size_t bpp = static_cast<std::size_t>(BytesPerPixel(format_));
    std::size_t offset = 0;
    for (int i = 0; i < level; ++i) {
        offset += static_cast<std::size_t>(LevelSide(width_, i)) * static_cast<std::size_t>(LevelSide(height_, i)) * bpp;
    }
    return offset;
}

std::span<std::uint8_t> Texture2D::GetRawTextureData() {
    const std::span<const std::uint8_t> view = std::as_const(*this).GetRawTextureData();
    // The const overload does the checks and logging; a refusal comes back as size 0, which makes
    // this span empty too.
    return {data_.data(), view.size()};
}

std::span<const std::uint8_t> Texture2D::GetRawTextureData() const {
    if (destroyed_) {
        Log::Error(Describe(*this) + ": raw data read after Destroy.");
        return {};
    }
    if (!readable_) {
        Log::Error(Describe(*this) + ": raw data read after Apply made it no longer readable.");
        return {};
    }
    return {data_.data(), data_.size()};
}

// mipChain_ keeps the request rather than the outcome, so a 1 x 1 texture made with a chain has
// one level but gets three when resized to 4 x 4.
bool Texture2D::Reinitialize(int width, int height) { return Reinitialize(width, height, format_, mipChain_); }

bool Texture2D::Reinitialize(int width, int height, TextureFormat format, bool mipChain) {
    if (destroyed_) {
        Log::Error(Describe(*this) + ": Reinitialize after Destroy.");
        return false;
    }
    if (!readable_) {
        Log::Error(Describe(*this) + ": Reinitialize of a texture that is no longer readable.");
        return false;
    }
    return Allocate(width, height, format, mipChain);
}

bool Texture2D::SwapPixels(int width, int height, std::vector<std::uint8_t>& pixels) {
    if (destroyed_) {
        Log::Error(Describe(*this) + ": SwapPixels after Destroy.");
        return false;
    }
    if (!readable_) {
        Log::Error(Describe(*this) + ": SwapPixels of a texture that is no longer readable.");
        return false;
    }
    if (width < 1 || height < 1 || width > kMaxSize || height > kMaxSize ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                             static_cast<std::size_t>(BytesPerPixel(format_))) {
        Log::Error(Describe(*this) + ": SwapPixels with " + std::to_string(pixels.size()) + " bytes for " +
                   std::to_string(width) + " x " + std::to_string(height) + " pixels.");
        return false;
    }
    const int levels = mipChain_ ? LevelCount(width, height) : 1;
    // The caller's vector is grown before the swap: level 0 keeps its bytes at the front and the
    // added levels are zero until Apply.
    if (levels > 1) {
        std::size_t total = 0;
        for (int level = 0; level < levels; ++level)
            total += static_cast<std::size_t>(LevelSide(width, level)) *
                     static_cast<std::size_t>(LevelSide(height, level)) *
                     static_cast<std::size_t>(BytesPerPixel(format_));
        try {
            pixels.resize(total);
        } catch (const std::bad_alloc&) {
            Log::Error(Describe(*this) + ": out of memory for " + std::to_string(total) + " bytes.");
            pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                          static_cast<std::size_t>(BytesPerPixel(format_)));
            return false;
        }
    }
    // The buffers change owners here, so a span taken earlier from GetRawTextureData now points
    // into the caller's vector.
    data_.swap(pixels);
    width_ = width;
    height_ = height;
    mipmapCount_ = levels;
    return true;
}

void Texture2D::Apply(bool updateMipmaps, bool makeNoLongerReadable) {
    if (destroyed_) {
        Log::Error(Describe(*this) + ": Apply after Destroy.");
        return;
    }
    if (!readable_) {
        Log::Error(Describe(*this) + ": Apply of a texture that is no longer readable.");
        return;
    }
    if (updateMipmaps && mipmapCount_ > 1) {
        const int bpp = BytesPerPixel(format_);
        // Ascending order is required, since each level is averaged from the one before it, which
        // must already be up to date.
        for (int level = 1; level < mipmapCount_; ++level) {
            const int sw = LevelSide(width_, level - 1), sh = LevelSide(height_, level - 1);
            const int dw = LevelSide(width_, level), dh = LevelSide(height_, level);
            const std::uint8_t* src = data_.data() + LevelOffset(level - 1);
            std::uint8_t* dst = data_.data() + LevelOffset(level);
            for (int y = 0; y < dh; ++y) {
                // With sh at 1 both rows are row 0, which keeps the read in bounds. Columns work
                // alike: going from 5 to 2, x = 1 reads columns 2 and 3.
                const int y0 = std::min(2 * y, sh - 1), y1 = std::min(2 * y + 1, sh - 1);
                for (int x = 0; x < dw; ++x) {
                    const int x0 = std::min(2 * x, sw - 1), x1 = std::min(2 * x + 1, sw - 1);
                    for (int c = 0; c < bpp; ++c) {
                        const int sum = src[(y0 * sw + x0) * bpp + c] + src[(y0 * sw + x1) * bpp + c] +
                                        src[(y1 * sw + x0) * bpp + c] + src[(y1 * sw + x1) * bpp + c];
                        // Adding 2 rounds to nearest: 10, 11, 11, 11 sum to 43 and give 45 / 4 =
                        // 11, where plain division gives 10. Four times 255 still gives 255, so
                        // the cast loses nothing.
                        dst[(y * dw + x) * bpp + c] = static_cast<std::uint8_t>((sum + 2) / 4);
                    }
                }
            }
        }
    }
    ++updateCount_;
    // Only the flag changes: the bytes stay in data_ and byteSize still counts them until Destroy.
    if (makeNoLongerReadable) readable_ = false;
}

void Texture2D::Destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    data_.clear();
    data_.shrink_to_fit();
    width_ = height_ = mipmapCount_ = 0;
}

}  // namespace engine
