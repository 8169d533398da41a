// CPU textures: storage sizes with and without a mip chain, size limits, reinitialising, taking pixel
// storage, mip generation, the readable flag and destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/engine/log.hpp"
#include "platform/engine/texture.hpp"

namespace {

using engine::LogCapture;
using engine::LogLevel;
using engine::Texture2D;
using engine::TextureFormat;

// Copies the span into a vector because std::span has no equality operator, while EXPECT_EQ can
// compare and print vectors. The copy also stays valid when the texture replaces its storage.
std::vector<std::uint8_t> Bytes(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// The expected size is the sum over the levels of width x height x bytes per texel. Each side is
// halved rounding down and held at 1, so 5x3 goes to 2x1 and then 1x1. Rows are packed without
// padding: 3x5 RGB24 takes 45 bytes, with rows of 9 bytes.
TEST(Texture2D, StorageSizes) {
    struct Case {
        int w, h;
        TextureFormat format;
        bool mips;
        std::size_t bytes;
        int levels;
    } cases[] = {
        {4, 2, TextureFormat::RGBA32, false, 4 * 2 * 4, 1},
        {3, 5, TextureFormat::RGB24, false, 3 * 5 * 3, 1},
        {4, 4, TextureFormat::RGBA32, true, (16 + 4 + 1) * 4, 3},      // 4x4, 2x2, 1x1
        {5, 3, TextureFormat::RGB24, true, (15 + 2 + 1) * 3, 3},       // 5x3, 2x1, 1x1
        {1, 8, TextureFormat::RGBA32, true, (8 + 4 + 2 + 1) * 4, 4},   // 1x8, 1x4, 1x2, 1x1
        {1, 1, TextureFormat::RGBA32, true, 4, 1},
        {16384, 1, TextureFormat::RGB24, false, 16384 * 3, 1},         // the largest side allowed
    };
    for (const Case& c : cases) {
        // A capture per case ties any logged entry to the size being tried.
        LogCapture log;
        Texture2D t(c.w, c.h, c.format, c.mips);
        EXPECT_EQ(t.width(), c.w);
        EXPECT_EQ(t.height(), c.h);
        EXPECT_EQ(t.format(), c.format);
        EXPECT_EQ(t.byteSize(), c.bytes) << c.w << "x" << c.h;
        EXPECT_EQ(t.GetRawTextureData().size(), c.bytes);
        EXPECT_EQ(t.mipmapCount(), c.levels) << c.w << "x" << c.h;
        EXPECT_TRUE(log.entries().empty());
    }
}

// A refused size does not throw. It leaves a 0 x 0 texture without storage that does not count as
// destroyed, and logs exactly one error even when both sides are wrong.
TEST(Texture2D, InvalidSizesAreLoggedAndAllocateNothing) {
    // The pairs straddle the limit of 16384 on either side. The last one has 2^60 texels, a
    // product that wraps to 0 in 32 bits, so a limit checked on such a product would miss it.
    const std::pair<int, int> sizes[] = {{0, 4}, {4, 0}, {-1, 4}, {4, -7}, {16385, 1}, {1, 16385}, {1 << 30, 1 << 30}};
    for (auto [w, h] : sizes) {
        LogCapture log;
        Texture2D t(w, h, TextureFormat::RGBA32);
        EXPECT_EQ(log.Count(LogLevel::Error), 1u) << w << "x" << h;
        EXPECT_EQ(t.width(), 0);
        EXPECT_EQ(t.height(), 0);
        EXPECT_EQ(t.byteSize(), 0u);
        EXPECT_TRUE(t.GetRawTextureData().empty());
        EXPECT_FALSE(t.destroyed());
    }
    LogCapture log;
    // The size is valid here, so the error has to come from the format value.
    Texture2D badFormat(2, 2, static_cast<TextureFormat>(99));
    EXPECT_EQ(badFormat.byteSize(), 0u);
    EXPECT_TRUE(log.Contains(LogLevel::Error, "format"));
}

TEST(Texture2D, RawDataIsZeroedWritableAndKept) {
    Texture2D t(2, 1, TextureFormat::RGB24);
    t.name = "preview";
    // The span is a view of the texture's own storage, not a copy. What is written through it is
    // read back below through the const overload, with no Apply in between.
    std::span<std::uint8_t> raw = t.GetRawTextureData();
    EXPECT_EQ(Bytes(raw), std::vector<std::uint8_t>(6, 0));
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(10 + i);
    const Texture2D& view = t;
    EXPECT_EQ(Bytes(view.GetRawTextureData()), (std::vector<std::uint8_t>{10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(t.filterMode, engine::FilterMode::Bilinear);
    t.wrapMode = engine::TextureWrapMode::Clamp;
    EXPECT_EQ(t.wrapMode, engine::TextureWrapMode::Clamp);
}

TEST(Texture2D, ReinitializeTakesTheNewSizeOrKeepsTheOld) {
    LogCapture log;
    Texture2D t(2, 2, TextureFormat::RGBA32);
    // A marker in byte 0. The new 3x1 size needs 12 bytes and the old storage has 16, so merely
    // shrinking the storage would leave the 7 in place and fail the zero check.
    t.GetRawTextureData()[0] = 7;

    // Without a format argument the texture keeps the one it has, hence 3 * 1 * 4 = 12 bytes.
    ASSERT_TRUE(t.Reinitialize(3, 1));
    EXPECT_EQ(t.width(), 3);
    EXPECT_EQ(t.height(), 1);
    EXPECT_EQ(t.format(), TextureFormat::RGBA32);
    EXPECT_EQ(Bytes(t.GetRawTextureData()), std::vector<std::uint8_t>(12, 0)) << "contents are zeroed";

    t.GetRawTextureData()[5] = 9;
    EXPECT_FALSE(t.Reinitialize(0, 10));
    EXPECT_FALSE(t.Reinitialize(20000, 10));
    // Counted before the 0 x 0 texture further down is made, as that one logs an error into the
    // same capture.
    EXPECT_EQ(log.Count(LogLevel::Error), 2u);
    EXPECT_EQ(t.width(), 3);
    EXPECT_EQ(t.GetRawTextureData()[5], 9) << "a rejected size leaves the texture as it was";

    // The longer form changes format and mip chain together: 4 texels at level 0 and 1 at level 1,
    // 3 bytes each.
    ASSERT_TRUE(t.Reinitialize(2, 2, TextureFormat::RGB24, true));
    EXPECT_EQ(t.format(), TextureFormat::RGB24);
    EXPECT_EQ(t.byteSize(), (4u + 1u) * 3u);

    // A texture created with a bad size becomes usable once reinitialised.
    Texture2D empty(0, 0, TextureFormat::RGB24);
    // The format given to the failed constructor is still remembered: 1 * 2 texels at 3 bytes make
    // 6, where RGBA32 would make 8.
    ASSERT_TRUE(empty.Reinitialize(1, 2));
    EXPECT_EQ(empty.byteSize(), 6u);
}

TEST(Texture2D, SwapPixelsTakesTheBufferAndHandsTheOldStorageBack) {
    LogCapture log;
    Texture2D t(1, 1, TextureFormat::RGB24);
    t.GetRawTextureData()[0] = 5;
    std::vector<std::uint8_t> pixels = {1, 2, 3, 4, 5, 6};  // 2 x 1 RGB
    // The address is noted before the swap, because afterwards the vector owns the texture's
    // former storage.
    const std::uint8_t* buffer = pixels.data();
    ASSERT_TRUE(t.SwapPixels(2, 1, pixels));
    EXPECT_EQ(t.width(), 2);
    EXPECT_EQ(t.height(), 1);
    EXPECT_EQ(t.GetRawTextureData().data(), buffer) << "taken without a copy";
    EXPECT_EQ(Bytes(t.GetRawTextureData()), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(pixels, (std::vector<std::uint8_t>{5, 0, 0})) << "the old storage comes back";
    EXPECT_TRUE(log.entries().empty());

    // With a mip chain the storage grows to hold the levels, which Apply computes.
    Texture2D mipped(1, 1, TextureFormat::RGB24, true);
    // The caller supplies level 0 only, 12 bytes, although the whole chain takes 15. The level
    // count follows the new size and goes from 1 to 2.
    std::vector<std::uint8_t> square = {0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 14};  // 2 x 2 RGB
    ASSERT_TRUE(mipped.SwapPixels(2, 2, square));
    EXPECT_EQ(mipped.mipmapCount(), 2);
    mipped.Apply();
    // Level 1 starts after the 12 bytes of level 0. Its last channel is (0+4+8+14)/4 = 6.5, which
    // rounds up to 7.
    EXPECT_EQ(Bytes(mipped.GetRawTextureData().subspan(12)), (std::vector<std::uint8_t>{6, 6, 7}));

    // Refused, both left as they were: a size that does not match the bytes, an invalid size, and a
    // destroyed or no longer readable texture.
    Texture2D sealed(1, 1, TextureFormat::RGB24);
    // The second argument gives up CPU access, which is what makes this texture refuse the swap
    // below.
    sealed.Apply(false, true);
    Texture2D destroyed(1, 1, TextureFormat::RGB24);
    destroyed.Destroy();
    // Each row breaks one rule and satisfies the byte count otherwise. Zero width comes with 0
    // bytes and 16385 x 1 with 16385 * 3, so only the size check can refuse them; 2 x 2 needs 12
    // bytes but gets 6.
    struct Case {
        const char* what;
        Texture2D* texture;
        int width, height;
        std::size_t bytes;
    } cases[] = {
        {"bytes for another size", &t, 2, 2, 6},
        {"zero width", &t, 0, 1, 0},
        {"side over the limit", &t, 16385, 1, 16385 * 3},
        {"no longer readable", &sealed, 1, 1, 3},
        {"destroyed", &destroyed, 1, 1, 3},
    };
    for (const Case& c : cases) {
        LogCapture caseLog;
        std::vector<std::uint8_t> offered(c.bytes, 9);
        const int widthBefore = c.texture->width();
        EXPECT_FALSE(c.texture->SwapPixels(c.width, c.height, offered)) << c.what;
        EXPECT_EQ(caseLog.Count(LogLevel::Error), 1u) << c.what;
        EXPECT_EQ(offered, std::vector<std::uint8_t>(c.bytes, 9)) << c.what;
        EXPECT_EQ(c.texture->width(), widthBefore) << c.what;
    }
    // The texture was offered three bad buffers in the loop and still holds the pixels of the one
    // accepted swap.
    EXPECT_EQ(Bytes(t.GetRawTextureData()), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

// A level is made from 2x2 blocks of the level above as (sum + 2) / 4 in integers, so halves round
// up. Where a side is only 1 texel long, that texel is used twice.
TEST(Texture2D, ApplyBuildsMipLevelsFromLevelZero) {
    // 2x2 RGBA: level 1 is the rounded mean of the four texels, per channel.
    Texture2D square(2, 2, TextureFormat::RGBA32, true);
    const std::uint8_t level0[16] = {0, 10, 255, 1,  4, 20, 255, 1,  8, 30, 0, 1,  12, 41, 0, 2};
    std::span<std::uint8_t> raw = square.GetRawTextureData();
    // Fills the first 16 of the 20 bytes. Level 1, at byte 16, stays zero until an Apply that
    // updates the mip levels.
    std::copy(std::begin(level0), std::end(level0), raw.begin());

    square.Apply(false);
    EXPECT_EQ(Bytes(square.GetRawTextureData().subspan(16)), std::vector<std::uint8_t>(4, 0))
        << "without updateMipmaps the levels stay as they were";

    square.Apply();
    // r (0+4+8+12)/4 = 6; g (10+20+30+41)/4 = 25.25 -> 25; b 510/4 = 127.5 -> 128; a 5/4 = 1.25 -> 1.
    EXPECT_EQ(Bytes(square.GetRawTextureData().subspan(16)), (std::vector<std::uint8_t>{6, 25, 128, 1}));

    // 3x1 RGB: level 1 is 1x1 from texels 0 and 1 (the third is left out); the single row repeats.
    Texture2D strip(3, 1, TextureFormat::RGB24, true);
    // Texel 2 has values of its own, so letting it into the mean would change the result. Level 0
    // takes 9 bytes, which puts level 1 at byte 9.
    const std::uint8_t row[9] = {100, 0, 1,  201, 3, 2,  50, 50, 50};
    std::copy(std::begin(row), std::end(row), strip.GetRawTextureData().begin());
    strip.Apply(true);
    // (2*100 + 2*201 + 2)/4 = 151; (0+0+3+3+2)/4 = 2; (1+1+2+2+2)/4 = 2.
    EXPECT_EQ(Bytes(strip.GetRawTextureData().subspan(9)), (std::vector<std::uint8_t>{151, 2, 2}));
    EXPECT_EQ(strip.updateCount(), 1u);
}

TEST(Texture2D, NoLongerReadableRefusesCpuAccess) {
    LogCapture log;
    Texture2D t(2, 2, TextureFormat::RGBA32);
    // The Apply that gives up CPU access is itself carried out and counted. Only the calls after
    // it are refused.
    t.Apply(false, true);
    EXPECT_FALSE(t.isReadable());
    EXPECT_EQ(t.updateCount(), 1u);
    EXPECT_TRUE(t.GetRawTextureData().empty());
    EXPECT_FALSE(t.Reinitialize(4, 4));
    t.Apply();
    EXPECT_EQ(t.updateCount(), 1u);
    // One error each for the raw data request, the Reinitialize and the second Apply. The refused
    // Apply does not raise the update count.
    EXPECT_EQ(log.Count(LogLevel::Error), 3u);
    EXPECT_EQ(t.width(), 2) << "the size is still known";
}

// Unlike a texture that is merely no longer readable, a destroyed one also loses its size and its
// levels. Destroying logs nothing; using the texture afterwards does.
TEST(Texture2D, DestroyFreesAndLaterUseIsRefused) {
    LogCapture log;
    Texture2D t(8, 8, TextureFormat::RGBA32, true);
    EXPECT_FALSE(t.destroyed());
    t.Destroy();
    EXPECT_TRUE(t.destroyed());
    EXPECT_EQ(t.width(), 0);
    EXPECT_EQ(t.height(), 0);
    EXPECT_EQ(t.byteSize(), 0u);
    EXPECT_EQ(t.mipmapCount(), 0);
    EXPECT_TRUE(log.entries().empty());

    EXPECT_TRUE(t.GetRawTextureData().empty());
    EXPECT_FALSE(t.Reinitialize(2, 2));
    t.Apply();
    EXPECT_EQ(t.updateCount(), 0u);
    // Again one error per refused call: raw data, Reinitialize and Apply. The flag and size
    // getters stay usable without logging.
    EXPECT_EQ(log.Count(LogLevel::Error), 3u);
    t.Destroy();  // a second destroy is harmless
    EXPECT_TRUE(t.destroyed());

    // Through the base class, as holders of any texture kind see it.
    std::unique_ptr<engine::Texture> base = std::make_unique<Texture2D>(3, 3, TextureFormat::RGB24);
    EXPECT_EQ(base->width(), 3);
    base->Destroy();
    EXPECT_TRUE(base->destroyed());
}

}  // namespace
