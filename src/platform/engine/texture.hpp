#pragma once
// CPU textures. There is no GPU: a texture is its pixel bytes plus the sampling settings a renderer
// would use. Rows run bottom to top (row 0 is the bottom of the image), pixels left to right, channels in
// the format's order with no padding between rows.
//
// Sizes: each side must be in [1, Texture::kMaxSize]. An invalid size (or memory exhaustion) is logged
// as an error and leaves the texture 0 x 0 without storage; nothing throws. Main thread only.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace engine {

enum class TextureFormat : int {
    RGB24 = 3,   // 3 bytes per pixel: r, g, b
    RGBA32 = 4,  // 4 bytes per pixel: r, g, b, a
};
// Bytes per pixel of a format; 0 for a value outside the enum.
int BytesPerPixel(TextureFormat format);

enum class FilterMode { Point, Bilinear, Trilinear };
enum class TextureWrapMode { Repeat, Clamp, Mirror, MirrorOnce };

// What every texture kind shares (plain 2D textures here; render targets elsewhere).
class Texture {
public:
    static constexpr int kMaxSize = 16384;

    virtual ~Texture() = default;
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    virtual int width() const = 0;
    virtual int height() const = 0;
    // Frees the storage; afterwards destroyed() is true and the texture reads as 0 x 0. Idempotent.
    virtual void Destroy() = 0;
    bool destroyed() const { return destroyed_; }

    std::string name;
    FilterMode filterMode = FilterMode::Bilinear;
    TextureWrapMode wrapMode = TextureWrapMode::Repeat;

protected:
    Texture() = default;
    bool destroyed_ = false;
};

class Texture2D final : public Texture {
public:
    // mipChain: storage holds the full chain down to 1 x 1 after level 0; linear: the bytes are linear
    // values rather than sRGB (a flag for renderers, the bytes are never converted).
    Texture2D(int width, int height, TextureFormat format, bool mipChain = false, bool linear = false);

    int width() const override { return width_; }
    int height() const override { return height_; }
    TextureFormat format() const { return format_; }
    bool isLinear() const { return linear_; }
    int mipmapCount() const { return mipmapCount_; }  // 1 without a chain; 0 when there is no storage
    bool isReadable() const { return readable_; }
    // Incremented by every Apply; lets a consumer see that new pixels were uploaded.
    std::uint64_t updateCount() const { return updateCount_; }

    // All mip levels back to back, level 0 first. Empty when sizeless, destroyed or no longer readable
    // (the last two are logged as errors).
    std::span<std::uint8_t> GetRawTextureData();
    std::span<const std::uint8_t> GetRawTextureData() const;
    std::size_t byteSize() const { return data_.size(); }

    // New size (and optionally format and chain); contents zeroed. Storage is reused when big enough.
    // Returns false, logging an error and leaving the texture as it was, for an invalid size, a destroyed
    // texture or one that is no longer readable.
    bool Reinitialize(int width, int height);
    bool Reinitialize(int width, int height, TextureFormat format, bool mipChain);

    // Takes `pixels` as the new level 0 of a width x height image in the texture's format (exactly
    // width x height x bytes per pixel, rows bottom to top) without copying, and hands the old storage
    // back in `pixels` (contents unspecified, capacity kept for reuse). With a mip chain the storage is
    // grown to hold the chain; call Apply to compute it. Returns false, logging an error and leaving both
    // as they were, for a size that does not match, an invalid size, a destroyed texture or one that is
    // no longer readable.
    bool SwapPixels(int width, int height, std::vector<std::uint8_t>& pixels);

    // Marks the pixels uploaded. updateMipmaps recomputes levels 1.. from level 0, each texel the rounded
    // mean of a 2 x 2 block of the level above in stored values (a side of 1 averages with itself; with
    // an odd side the last row or column of the larger level is left out). makeNoLongerReadable ends CPU
    // access: raw data reads as empty from then on. No effect (logged) when destroyed or no longer
    // readable.
    void Apply(bool updateMipmaps = true, bool makeNoLongerReadable = false);

    void Destroy() override;

private:
    bool Allocate(int width, int height, TextureFormat format, bool mipChain);
    std::size_t LevelOffset(int level) const;

    int width_ = 0;
    int height_ = 0;
    TextureFormat format_;
    bool mipChain_ = false;
    bool linear_ = false;
    int mipmapCount_ = 0;
    bool readable_ = true;
    std::uint64_t updateCount_ = 0;
    std::vector<std::uint8_t> data_;
};

}  // namespace engine
