// PNG output checked by an independent decoder (Python's zlib and struct), and Blit.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/engine/image_conversion.hpp"
#include "platform/engine/render/graphics.hpp"
#include "render_test_support.hpp"

namespace {

using namespace render_test;
using engine::Color;
using engine::Vector3;

// Decodes a PNG with zlib and struct only (all five row filters) and prints, per listed row (from the
// file's top), the channels of the pixel in the middle column.
const char* kDecoder = R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n'
pos, idat = 8, b''
while pos < len(data):
    n, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + n]
    if kind == b'IHDR':
        w, h, depth, ctype = struct.unpack('>IIBB', body[:10])
    elif kind == b'IDAT':
        idat += body
    pos += 12 + n
bpp = {6: 4, 2: 3}[ctype]
raw = zlib.decompress(idat)
stride = w * bpp
rows, prev, i = [], bytearray(stride), 0
for y in range(h):
    f = raw[i]; line = bytearray(raw[i + 1:i + 1 + stride]); i += 1 + stride
    for x in range(stride):
        a = line[x - bpp] if x >= bpp else 0
        b = prev[x]
        c = prev[x - bpp] if x >= bpp else 0
        if f == 1: line[x] = (line[x] + a) & 255
        elif f == 2: line[x] = (line[x] + b) & 255
        elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c; pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line); prev = line
print(w, h, ctype)
for y in map(int, sys.argv[2:]):
    print(*rows[y][(w // 2) * bpp:(w // 2 + 1) * bpp])
)";

std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
    return out;
}

class PngAndBlit : public RenderFixture {
protected:
    void SetUp() override {
        width = 64;
        height = 48;
        RenderFixture::SetUp();
        camera->SetFieldOfView(60.0f);
        camera->SetBackgroundColor(Color(0, 0, 0, 0));
        // Each square fills its half: at 1 m a 60 degree camera sees 1.155 m.
        MeshObject("red", Square(0.6f), MaterialOf("Unlit/Color", Color(1, 0, 0, 1)), Vector3(0, 0.3f, 1));
        MeshObject("blue", Square(0.6f), MaterialOf("Unlit/Color", Color(0, 0, 1, 1)), Vector3(0, -0.3f, 1));
        folder = std::filesystem::path(TOLVANE_RENDER_ARTIFACTS) / "test-output";
        std::filesystem::create_directories(folder);
    }
    std::filesystem::path folder;
};

TEST_F(PngAndBlit, PngTopRowsAreTheTopOfThePicture) {
    const engine::Texture2D& t = Frame();
    ASSERT_TRUE(Near(Pixel(t, 32, 47), Rgba{255, 0, 0, 255}));  // texture rows run bottom to top
    const std::vector<std::uint8_t> png = engine::ImageConversion::EncodeToPNG(t);
    ASSERT_FALSE(png.empty());
    const std::filesystem::path file = folder / "red_over_blue.png";
    WriteBytes(file, png);
    const std::filesystem::path script = folder / "decode_png.py";
    std::ofstream(script) << kDecoder;
    const std::string out = Shell("python3 " + script.string() + " " + file.string() + " 0 1 46 47 2>&1");
    // Alpha is kept: the clear colour's 0 would show in a corner; the squares are opaque.
    EXPECT_EQ(out, "64 48 6\n255 0 0 255\n255 0 0 255\n0 0 255 255\n0 0 255 255\n");
}

TEST_F(PngAndBlit, EncodeToPngKeepsAlphaAndRefusesATextureWithoutPixels) {
    engine::Texture2D t(2, 2, engine::TextureFormat::RGBA32);
    auto d = t.GetRawTextureData();
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::uint8_t>(i * 10);
    const auto png = engine::ImageConversion::EncodeToPNG(t);
    const std::filesystem::path file = folder / "alpha.png";
    WriteBytes(file, png);
    const std::filesystem::path script = folder / "decode_png.py";
    std::ofstream(script) << kDecoder;
    // File row 0 is the texture's row 1 (bytes 8..15); the middle column of 2 is x = 1.
    EXPECT_EQ(Shell("python3 " + script.string() + " " + file.string() + " 0 1 2>&1"), "2 2 6\n120 130 140 150\n40 50 60 70\n");
    t.Destroy();
    EXPECT_TRUE(engine::ImageConversion::EncodeToPNG(t).empty());
}

// The source is red above blue. Rows are read bottom first, so after the flip the last row read is the
// source's bottom row (blue).
TEST_F(PngAndBlit, BlitMapsUvThroughScaleAndOffsetAndRestoresTheTarget) {
    Frame();
    const Rgba red{255, 0, 0, 255}, blue{0, 0, 255, 255};
    struct Case {
        const char* what;
        engine::Vector2 scale, offset;
        std::vector<std::pair<int, Rgba>> rows;
    };
    const Case cases[] = {
        {"copy", {1, 1}, {0, 0}, {{0, blue}, {47, red}}},
        {"flip", {1, -1}, {0, 1}, {{0, red}, {47, blue}}},
        {"tiled twice (repeat wrap)", {1, 2}, {0, 0}, {{6, blue}, {18, red}, {30, blue}, {42, red}}},
    };
    for (const Case& c : cases) {
        engine::RenderTexture out(64, 48, 0);
        engine::RenderTexture* before = engine::RenderTexture::active();
        ASSERT_TRUE(engine::Graphics::Blit(*target, out, c.scale, c.offset)) << c.what;
        EXPECT_EQ(engine::RenderTexture::active(), before);
        engine::Texture2D read(1, 1, engine::TextureFormat::RGBA32);
        ASSERT_TRUE(out.ReadPixels(read));
        for (const auto& [row, colour] : c.rows) EXPECT_TRUE(Near(Pixel(read, 32, row), colour)) << c.what << " row " << row;
    }
}

TEST_F(PngAndBlit, BlitScalesToTheDestinationSize) {
    Frame();
    engine::RenderTexture half(32, 24, 0);
    ASSERT_TRUE(engine::Graphics::Blit(*target, half));
    engine::Texture2D out(1, 1, engine::TextureFormat::RGBA32);
    ASSERT_TRUE(half.ReadPixels(out));
    EXPECT_EQ(out.width(), 32);
    EXPECT_TRUE(Near(Pixel(out, 16, 23), Rgba{255, 0, 0, 255}));
    EXPECT_TRUE(Near(Pixel(out, 16, 0), Rgba{0, 0, 255, 255}));
    EXPECT_FALSE(engine::Graphics::Blit(half, half));
}

}  // namespace
