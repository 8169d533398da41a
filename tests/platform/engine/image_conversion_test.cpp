// JPEG decode into a texture and encode from one. Reference images are made and read back with libjpeg
// directly (top row first, as JPEG stores them), so the bottom-to-top row order of textures is checked
// against an independent source rather than against the round trip alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jpeg_test_support.hpp"
#include "platform/engine/image_conversion.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/texture.hpp"

namespace {

using engine::ImageConversion;
using engine::LogCapture;
using engine::LogLevel;
using engine::Texture2D;
using engine::TextureFormat;
using enginetest::ReferenceJpeg;

// Channels are int, so the colour literals and the decoded bytes can be compared without wrapping
// at 256.
struct Rgb {
    int r, g, b;
};
// The two colours differ by 190 in red and 180 in blue, far more than the largest tolerance used
// below (8), so swapped halves cannot pass as compression loss.
constexpr Rgb kRed{220, 30, 30};
constexpr Rgb kBlue{30, 40, 210};

// An RGB image whose top half is `top` and bottom half `bottom`, rows top first.
std::vector<std::uint8_t> Halves(int width, int height, Rgb top, Rgb bottom) {
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
        // Integer division gives an odd middle row to the bottom half. With height 16, rows 0 to 7
        // get the top colour and rows 8 to 15 the bottom one.
        const Rgb c = y < height / 2 ? top : bottom;
        for (int x = 0; x < width; ++x) pixels.insert(pixels.end(), {std::uint8_t(c.r), std::uint8_t(c.g), std::uint8_t(c.b)});
    }
    return pixels;
}

// Result of the reference decode: rows are packed without padding, width * components bytes each,
// with the image's top row first.
struct Decoded {
    int width = 0, height = 0, components = 0;
    std::vector<std::uint8_t> topFirst;
};

// Decodes with libjpeg's own call sequence and forces RGB output. It needs a valid stream, because
// the standard error handler ends the process on a fatal decoding error.
Decoded ReferenceDecode(std::span<const std::uint8_t> jpeg) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    // The error manager has to be in place before the decompressor is created, since creation
    // itself can report errors through it.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), jpeg.size());
    jpeg_read_header(&d, TRUE);
    // Reading the header fills in default output settings, so this choice must come after it, and
    // before decompression starts in order to take effect.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    // The output size and component count are final only once decompression has started, so the
    // buffer is sized here and not from the header.
    Decoded result{static_cast<int>(d.output_width), static_cast<int>(d.output_height), d.output_components, {}};
    result.topFirst.resize(static_cast<std::size_t>(result.width) * result.height * result.components);
    while (d.output_scanline < d.output_height) {
        // jpeg_read_scanlines advances output_scanline, which therefore both picks the target row
        // and ends the loop. For a 16-pixel RGB image, scanline 2 is written from byte 2 * 16 * 3
        // = 96.
        JSAMPROW row = result.topFirst.data() + d.output_scanline * result.width * result.components;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return result;
}

// Pixel (x, y) of a bottom-up texture level 0, y = 0 the bottom row.
Rgb TexturePixel(const Texture2D& t, int x, int y) {
    const int bpp = engine::BytesPerPixel(t.format());
    // Rows follow each other without padding. In a 32-wide RGB24 texture, pixel (3, 2) starts at
    // byte (2 * 32 + 3) * 3 = 201. With RGBA32 the step is 4 and the alpha byte is left out of the
    // result.
    const std::uint8_t* p = t.GetRawTextureData().data() + (static_cast<std::size_t>(y) * t.width() + x) * bpp;
    return {p[0], p[1], p[2]};
}

// JPEG is lossy, so channels are compared within a tolerance. The expectations are non-fatal, so
// one bad pixel reports all three channels, labelled with its place.
void ExpectNear(Rgb actual, Rgb expected, int tolerance, const std::string& where) {
    EXPECT_NEAR(actual.r, expected.r, tolerance) << where;
    EXPECT_NEAR(actual.g, expected.g, tolerance) << where;
    EXPECT_NEAR(actual.b, expected.b, tolerance) << where;
}

TEST(ImageConversion, LoadImageTakesTheImageSizeAndStoresRowsBottomUp) {
    const std::vector<std::uint8_t> jpeg = ReferenceJpeg(24, 16, 3, Halves(24, 16, kRed, kBlue));
    for (const TextureFormat format : {TextureFormat::RGB24, TextureFormat::RGBA32}) {
        SCOPED_TRACE(static_cast<int>(format));
        // Starts at 2 x 2 so that the 24 x 16 result can only come from the loaded image.
        Texture2D texture(2, 2, format);
        // Taken before the load so that the check below demands exactly one update for the whole
        // load, not one for the resize and another for the pixels.
        const std::uint64_t updates = texture.updateCount();
        ASSERT_TRUE(ImageConversion::LoadImage(texture, jpeg));
        EXPECT_EQ(texture.width(), 24);
        EXPECT_EQ(texture.height(), 16);
        EXPECT_EQ(texture.format(), format);
        EXPECT_EQ(texture.updateCount(), updates + 1);
        EXPECT_TRUE(texture.isReadable());
        // Away from the seam (rows 7 and 8) the halves are flat: row 0 is the image's bottom (blue).
        for (int y : {0, 5, 10, 15}) {
            for (int x : {0, 11, 23}) {
                // Texture row 10 is image row 16 - 1 - 10 = 5, in the top half, so it is red.
                // Texture row 5 is image row 10 and so blue.
                ExpectNear(TexturePixel(texture, x, y), y < 8 ? kBlue : kRed, 6,
                           "x " + std::to_string(x) + " y " + std::to_string(y));
            }
        }
        if (format == TextureFormat::RGBA32) {
            const std::span<const std::uint8_t> raw = std::as_const(texture).GetRawTextureData();
            // JPEG carries no alpha, so an RGBA32 texture must come out opaque: bytes 3, 7, 11 and
            // so on are 255.
            for (std::size_t i = 3; i < raw.size(); i += 4) ASSERT_EQ(raw[i], 255) << "alpha at " << i;
        }
    }
}

TEST(ImageConversion, LoadImageReadsGrayscaleAndProgressiveImages) {
    std::vector<std::uint8_t> gray(16 * 8, 200);
    Texture2D texture(2, 2, TextureFormat::RGBA32);
    ASSERT_TRUE(ImageConversion::LoadImage(texture, ReferenceJpeg(16, 8, 1, gray)));
    EXPECT_EQ(texture.width(), 16);
    EXPECT_EQ(texture.height(), 8);
    // The single gray component has to be copied into red, green and blue alike.
    ExpectNear(TexturePixel(texture, 7, 3), {200, 200, 200}, 1, "gray");
    EXPECT_EQ(std::as_const(texture).GetRawTextureData()[3], 255);

    Texture2D progressive(2, 2, TextureFormat::RGB24);
    ASSERT_TRUE(ImageConversion::LoadImage(progressive, ReferenceJpeg(32, 32, 3, Halves(32, 32, kRed, kBlue), true)));
    // Rows 2 and 29 lie well away from the seam between rows 15 and 16, where compression blends
    // the two colours.
    ExpectNear(TexturePixel(progressive, 3, 2), kBlue, 6, "progressive bottom");
    ExpectNear(TexturePixel(progressive, 3, 29), kRed, 6, "progressive top");
}

TEST(ImageConversion, LoadImageWithAMipChainRecomputesTheLevels) {
    std::vector<std::uint8_t> gray(8 * 8, 100);
    Texture2D texture(2, 2, TextureFormat::RGB24, true);
    ASSERT_TRUE(ImageConversion::LoadImage(texture, ReferenceJpeg(8, 8, 1, gray)));
    ASSERT_EQ(texture.mipmapCount(), 4);  // 8, 4, 2, 1
    const std::span<const std::uint8_t> raw = std::as_const(texture).GetRawTextureData();
    // The raw data holds the whole mip chain, not just level 0: 85 pixels of 3 bytes, 255 bytes in
    // all.
    ASSERT_EQ(raw.size(), (64u + 16u + 4u + 1u) * 3u);
    // The last byte belongs to the smallest level. Averaging a flat gray of 100 gives 100 again,
    // so this value shows the chain was computed right to its end.
    EXPECT_NEAR(raw.back(), 100, 1) << "the 1 x 1 level is filled";
}

// A texture with recognisable contents that a failed load must leave alone.
struct Untouched {
    Texture2D texture{3, 2, TextureFormat::RGB24};
    std::vector<std::uint8_t> before;
    std::uint64_t updates = 0;

    Untouched() {
        std::span<std::uint8_t> raw = texture.GetRawTextureData();
        // The 18 bytes run 1, 14, 27 up to 222. They are all different and none wraps, so moved or
        // partly overwritten data shows up as well as cleared data.
        for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 13 + 1);
        before.assign(raw.begin(), raw.end());
        // Read after the fill, so that only changes made by the load under test count.
        updates = texture.updateCount();
    }
    // Compares size, format, update counter and contents with the state recorded by the
    // constructor. The four-iterator std::equal also fails when the lengths differ.
    void Check(const std::string& what) const {
        EXPECT_EQ(texture.width(), 3) << what;
        EXPECT_EQ(texture.height(), 2) << what;
        EXPECT_EQ(texture.format(), TextureFormat::RGB24) << what;
        EXPECT_EQ(texture.updateCount(), updates) << what;
        const std::span<const std::uint8_t> raw = texture.GetRawTextureData();
        EXPECT_TRUE(std::equal(raw.begin(), raw.end(), before.begin(), before.end())) << what;
    }
};

// Big-endian height and width in the baseline frame header (FFC0: length, precision, height, width).
std::vector<std::uint8_t> WithFrameSize(std::vector<std::uint8_t> jpeg, int width, int height) {
    // The bound keeps i + 8, the last byte patched below, inside the data, and holds for short or
    // empty input because the addition is on the left.
    for (std::size_t i = 0; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            // The marker takes 2 bytes, the length 2 and the precision 1, which puts the height at
            // offset 5 and the width at 7. A height of 60000 is 0xEA60, stored as EA then 60.
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    // Fails the test without stopping it; the caller gets the bytes back unpatched.
    ADD_FAILURE() << "no baseline frame header";
    return jpeg;
}

TEST(ImageConversion, BadDataFailsAndLeavesTheTextureAsItWas) {
    const std::vector<std::uint8_t> valid = ReferenceJpeg(64, 64, 3, Halves(64, 64, kRed, kBlue));
    // A busy image, so that most of the file is entropy-coded data.
    std::vector<std::uint8_t> busyPixels(64 * 64 * 3);
    for (std::size_t i = 0; i < busyPixels.size(); ++i) busyPixels[i] = static_cast<std::uint8_t>((i * 97) ^ (i >> 5));
    const std::vector<std::uint8_t> busy = ReferenceJpeg(64, 64, 3, busyPixels);
    std::vector<std::uint8_t> corrupt = busy;
    // Scribble over the middle of the entropy-coded data with a byte pattern that is no valid Huffman code.
    for (std::size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 64; ++i) corrupt[i] = 0xFF;
    // Four components per pixel make an intact CMYK image, so its refusal below is about the
    // colour model and not about damage.
    std::vector<std::uint8_t> cmykPixels(16 * 16 * 4, 128);

    struct Case {
        const char* what;
        std::vector<std::uint8_t> data;
        // Cap on width times height. The 64 x 64 image has 4096 pixels, so 4095 refuses it while
        // 4096, tried after the loop, lets it through.
        std::int64_t maxPixels;
    } cases[] = {
        {"empty", {}, ImageConversion::kDefaultMaxPixels},
        {"not a JPEG", {'P', 'M', 'P', '1', 0, 1, 2, 3, 4, 5}, ImageConversion::kDefaultMaxPixels},
        {"start of image only", {0xFF, 0xD8}, ImageConversion::kDefaultMaxPixels},
        {"header without scan", std::vector<std::uint8_t>(valid.begin(), valid.begin() + 300), ImageConversion::kDefaultMaxPixels},
        {"truncated scan", std::vector<std::uint8_t>(busy.begin(), busy.end() - busy.size() / 4), ImageConversion::kDefaultMaxPixels},
        {"corrupt scan", corrupt, ImageConversion::kDefaultMaxPixels},
        {"CMYK", ReferenceJpeg(16, 16, 4, cmykPixels), ImageConversion::kDefaultMaxPixels},
        {"one pixel over the cap", valid, 64 * 64 - 1},
        {"no pixels allowed", valid, 0},
        // Headers claiming sizes whose storage would be huge; refused before anything is allocated.
        {"60000 x 60000 header", WithFrameSize(valid, 60000, 60000), ImageConversion::kDefaultMaxPixels},
        {"side over the texture limit", WithFrameSize(valid, 20000, 1), ImageConversion::kDefaultMaxPixels},
        {"zero height", WithFrameSize(valid, 64, 0), ImageConversion::kDefaultMaxPixels},
    };
    for (const Case& c : cases) {
        // A new fixture for each case, so that a texture changed by one failed load cannot affect
        // the checks of the next.
        Untouched fixture;
        std::string error;
        EXPECT_FALSE(ImageConversion::LoadImage(fixture.texture, c.data, c.maxPixels, error)) << c.what;
        // Every kind of failure must also give the caller a reason, not just false.
        EXPECT_FALSE(error.empty()) << c.what;
        fixture.Check(c.what);
    }

    // The cases above would also pass if loading always failed, so the same images are loaded here
    // undamaged and within the cap.
    Untouched atTheCap;
    EXPECT_TRUE(ImageConversion::LoadImage(atTheCap.texture, valid, 64 * 64)) << "exactly at the cap";
    Untouched whole;
    EXPECT_TRUE(ImageConversion::LoadImage(whole.texture, busy)) << "the busy image before damage";
}

TEST(ImageConversion, DecodeJpegTellsImagesOverTheLimitsFromBrokenOnes) {
    const std::vector<std::uint8_t> valid = ReferenceJpeg(64, 64, 3, Halves(64, 64, kRed, kBlue));
    const std::vector<std::uint8_t> progressive = ReferenceJpeg(64, 64, 3, Halves(64, 64, kRed, kBlue), true);  // 10 scans
    std::vector<std::uint8_t> truncated(valid.begin(), valid.end() - valid.size() / 4);
    // Set before the decode begins, so the cancelled case does not depend on timing.
    std::atomic<bool> cancelled{true};
    using engine::JpegDecodeStatus;
    using engine::JpegLimits;
    struct Case {
        const char* what;
        const std::vector<std::uint8_t>* data;
        // Pixel limit first, then scan limit, both inclusive: the progressive image with its 10
        // scans passes at 10 and is refused at 9.
        JpegLimits limits;
        const std::atomic<bool>* cancel;
        // Refused is for images that go over a limit, Failed for broken data and cancelled
        // decodes, so callers can treat the two differently.
        JpegDecodeStatus status;
        const char* error;  // a fragment of the reason
    } cases[] = {
        {"within the limits", &valid, {64 * 64, 1}, nullptr, JpegDecodeStatus::Decoded, ""},
        {"ten scans allowed", &progressive, {64 * 64, 10}, nullptr, JpegDecodeStatus::Decoded, ""},
        {"a pixel over", &valid, {64 * 64 - 1, 256}, nullptr, JpegDecodeStatus::Refused, "image of 64 x 64 pixels"},
        {"a scan over", &progressive, {64 * 64, 9}, nullptr, JpegDecodeStatus::Refused, "more than 9 scans"},
        {"truncated", &truncated, {}, nullptr, JpegDecodeStatus::Failed, ""},
        {"cancelled", &progressive, {}, &cancelled, JpegDecodeStatus::Failed, "cancelled"},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> pixels;
        int width = 0, height = 0;
        std::string error;
        EXPECT_EQ(ImageConversion::DecodeJpeg(*c.data, TextureFormat::RGB24, c.limits, pixels, width, height, error,
                                              c.cancel),
                  c.status)
            << c.what;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        // Size and pixels are examined only after a successful decode; for the other outcomes the
        // status and reason are the whole check.
        if (c.status != JpegDecodeStatus::Decoded) continue;
        EXPECT_EQ(width, 64) << c.what;
        EXPECT_EQ(height, 64) << c.what;
        // The same pixels, in the same bottom-up order, as LoadImage puts into a texture.
        Texture2D texture(1, 1, TextureFormat::RGB24);
        ASSERT_TRUE(ImageConversion::LoadImage(texture, *c.data));
        // Both sides are RGB24, so the byte arrays can be compared whole, which checks length,
        // content and row order at once.
        EXPECT_EQ(pixels, std::vector<std::uint8_t>(texture.GetRawTextureData().begin(), texture.GetRawTextureData().end()))
            << c.what;
    }
}

TEST(ImageConversion, LoadImageRefusesTexturesWithoutCpuAccess) {
    const std::vector<std::uint8_t> jpeg = ReferenceJpeg(8, 8, 3, Halves(8, 8, kRed, kBlue));
    // Created before the refused loads so that it would catch anything they log.
    LogCapture log;
    Texture2D destroyed(4, 4, TextureFormat::RGB24);
    destroyed.Destroy();
    EXPECT_FALSE(ImageConversion::LoadImage(destroyed, jpeg));
    // A destroyed texture has width 0, and the refused load must not bring it back by resizing it.
    EXPECT_EQ(destroyed.width(), 0);

    Texture2D sealed(4, 4, TextureFormat::RGB24);
    // The second argument gives up CPU access to the pixels. Unlike the destroyed texture, this
    // one keeps its size of 4.
    sealed.Apply(false, true);
    EXPECT_FALSE(ImageConversion::LoadImage(sealed, jpeg));
    EXPECT_EQ(sealed.width(), 4);
    EXPECT_EQ(log.Count(LogLevel::Error), 0u) << "a refused load is not logged";
}

TEST(ImageConversion, EncodeToJpgWritesTheTopRowFirst) {
    for (const TextureFormat format : {TextureFormat::RGB24, TextureFormat::RGBA32}) {
        SCOPED_TRACE(static_cast<int>(format));
        // Texture rows 0..7 (the bottom) blue, 8..15 red.
        Texture2D texture(16, 16, format);
        const int bpp = engine::BytesPerPixel(format);
        std::span<std::uint8_t> raw = texture.GetRawTextureData();
        for (int y = 0; y < 16; ++y) {
            const Rgb c = y < 8 ? kBlue : kRed;
            for (int x = 0; x < 16; ++x) {
                std::uint8_t* p = raw.data() + (y * 16 + x) * bpp;
                p[0] = c.r, p[1] = c.g, p[2] = c.b;
                if (bpp == 4) p[3] = 0;  // alpha is dropped, whatever it is
            }
        }
        // A high quality keeps the compression loss within the tolerance of 8 used below.
        const std::vector<std::uint8_t> jpeg = ImageConversion::EncodeToJPG(texture, 95);
        ASSERT_FALSE(jpeg.empty());
        const Decoded d = ReferenceDecode(jpeg);
        ASSERT_EQ(d.width, 16);
        ASSERT_EQ(d.height, 16);
        ASSERT_EQ(d.components, 3);
        // Row counts from the top of the file here, the reverse of the texture's y.
        auto at = [&](int x, int row) {
            const std::uint8_t* p = d.topFirst.data() + (row * 16 + x) * 3;
            return Rgb{p[0], p[1], p[2]};
        };
        // File row 1 is texture row 14, which is red; file row 14 is texture row 1, which is blue.
        ExpectNear(at(4, 1), kRed, 8, "file row 1");
        ExpectNear(at(4, 14), kBlue, 8, "file row 14");
    }
}

TEST(ImageConversion, EncodeQualityIsClampedAndUnreadableTexturesGiveNothing) {
    Texture2D texture(16, 16, TextureFormat::RGB24);
    std::span<std::uint8_t> raw = texture.GetRawTextureData();
    // Varied bytes give the quality setting something to act on; a flat image might encode alike
    // at different qualities.
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 31);
    EXPECT_EQ(ImageConversion::EncodeToJPG(texture, -20), ImageConversion::EncodeToJPG(texture, 1));
    EXPECT_EQ(ImageConversion::EncodeToJPG(texture, 500), ImageConversion::EncodeToJPG(texture, 100));
    // Shows that quality does change the output, without which the two equalities above would also
    // hold for an encoder that ignored it.
    EXPECT_NE(ImageConversion::EncodeToJPG(texture, 1), ImageConversion::EncodeToJPG(texture, 100));

    LogCapture log;
    Texture2D destroyed(4, 4, TextureFormat::RGB24);
    destroyed.Destroy();
    EXPECT_TRUE(ImageConversion::EncodeToJPG(destroyed).empty());
    Texture2D sealed(4, 4, TextureFormat::RGB24);
    sealed.Apply(false, true);
    EXPECT_TRUE(ImageConversion::EncodeToJPG(sealed).empty());
    // One error for each of the two failed encodes. A refused LoadImage stays silent, so the two
    // directions differ in how they report.
    EXPECT_EQ(log.Count(LogLevel::Error), 2u);
}

}  // namespace
