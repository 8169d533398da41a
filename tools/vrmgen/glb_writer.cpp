/*
 * Assembles glTF documents in memory and packs them as GLB, and makes small PNG images. The Add
 * methods grow two things in step: the bytes in bin and the JSON arrays in gltf that describe
 * them. Each returns the index of its new entry, which later calls pass on, so a view must exist
 * before its accessor. Pack turns the finished pair into a file through PackGlb, which can also be
 * called alone with arbitrary text and bytes.
 */
#include "glb_writer.hpp"

#include <cstring>
#include <stdexcept>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

namespace vrmgen {
namespace {

// Low byte first, as GLB requires: 0x46546C67 goes out as 67 6C 54 46, which reads "glTF".
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Bitwise form of the CRC that PNG chunks use. The mask 0u - (c & 1u) is all ones when the low bit
// is set and zero otherwise, so the polynomial is applied without a branch.
std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
}

void PutBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

// Padding is added before the offset is read and belongs to no view: after a 6-byte view the next
// one starts at 8. The span must not point into bin, which may reallocate while growing.
int GlbDocument::AddView(std::span<const std::uint8_t> bytes, int target) {
    while (bin.size() % 4) bin.push_back(0);
    nlohmann::json view = {{"buffer", 0}, {"byteOffset", bin.size()}, {"byteLength", bytes.size()}};
    if (target) view["target"] = target;
    bin.insert(bin.end(), bytes.begin(), bytes.end());
    gltf["bufferViews"].push_back(view);
    return static_cast<int>(gltf["bufferViews"].size()) - 1;
}

int GlbDocument::AddAccessor(int view, int componentType, std::size_t count, std::string_view type, bool normalized) {
    nlohmann::json a = {{"bufferView", view}, {"componentType", componentType}, {"count", count}, {"type", type}};
    if (normalized) a["normalized"] = true;
    gltf["accessors"].push_back(a);
    return static_cast<int>(gltf["accessors"].size()) - 1;
}

int GlbDocument::AddFloats(const std::vector<float>& values, std::string_view type, bool withBounds, int target) {
    // Floats per element; a type not named here counts as a 4 x 4 matrix. 66 floats of "VEC3" make
    // 22 elements.
    const std::size_t width = type == "SCALAR" ? 1 : type == "VEC2" ? 2 : type == "VEC3" ? 3 : type == "VEC4" ? 4 : 16;
    const int view = AddViewOf(values, target);
    const int index = AddAccessor(view, kFloat, values.size() / width, type);
    if (withBounds && !values.empty()) {
        // Bounds start from the first element and are kept per component, chosen by i % width. The
        // elements (1, 5, 0) and (-2, 3, 4) give min (-2, 3, 0) and max (1, 5, 4).
        std::vector<float> lo(values.begin(), values.begin() + width), hi = lo;
        for (std::size_t i = 0; i < values.size(); ++i) {
            lo[i % width] = std::min(lo[i % width], values[i]);
            hi[i % width] = std::max(hi[i % width], values[i]);
        }
        gltf["accessors"][index]["min"] = lo;
        gltf["accessors"][index]["max"] = hi;
    }
    return index;
}

int GlbDocument::AddNode(nlohmann::json node) {
    gltf["nodes"].push_back(std::move(node));
    return static_cast<int>(gltf["nodes"].size()) - 1;
}

void GlbDocument::UseExtension(std::string_view name, bool required) {
    auto add = [&](const char* key) {
        // A missing key becomes null here, which loops zero times and turns into an array on
        // push_back. The return below leaves only the lambda, so extensionsRequired is still
        // handled for a name already in use.
        nlohmann::json& list = gltf[key];
        for (const auto& e : list)
            if (e == name) return;
        list.push_back(name);
    };
    add("extensionsUsed");
    if (required) add("extensionsRequired");
}

std::vector<std::uint8_t> GlbDocument::Pack() const {
    // Works on a copy, so the document can be edited and packed again.
    nlohmann::json doc = gltf;
    if (!doc.contains("buffers") && !bin.empty()) doc["buffers"] = {{{"byteLength", bin.size()}}};
    return PackGlb(doc.dump(), bin);
}

std::vector<std::uint8_t> PackGlb(std::string_view json, std::span<const std::uint8_t> bin) {
    std::vector<std::uint8_t> text(json.begin(), json.end());
    while (text.size() % 4) text.push_back(' ');
    std::vector<std::uint8_t> data(bin.begin(), bin.end());
    while (data.size() % 4) data.push_back(0);
    std::vector<std::uint8_t> out;
    // Both chunks are already padded, so the sizes count the padding. 21 bytes of JSON and 5 of
    // binary become 24 and 8, giving 12 + 8 + 24 + 8 + 8 = 60.
    const std::size_t total = 12 + 8 + text.size() + (data.empty() ? 0 : 8 + data.size());
    PutU32(out, 0x46546C67u);  // "glTF"
    PutU32(out, 2);
    PutU32(out, static_cast<std::uint32_t>(total));
    PutU32(out, static_cast<std::uint32_t>(text.size()));
    PutU32(out, 0x4E4F534Au);  // "JSON"
    out.insert(out.end(), text.begin(), text.end());
    if (!data.empty()) {
        PutU32(out, static_cast<std::uint32_t>(data.size()));
        PutU32(out, 0x004E4942u);  // "BIN\0"
        out.insert(out.end(), data.begin(), data.end());
    }
    return out;
}

std::vector<std::uint8_t> Png(int w, int h) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
            const bool on = ((x + y) & 1) != 0;
            p[0] = on ? 240 : 20, p[1] = on ? 200 : 40, p[2] = on ? 60 : 180, p[3] = 255;
        }
    std::vector<std::uint8_t> out;
    // The encoder takes a plain function pointer, so the lambda captures nothing and gets the
    // output vector through ctx.
    auto sink = [](void* ctx, void* data, int size) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(ctx);
        v->insert(v->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
    };
    if (!stbi_write_png_to_func(sink, &out, w, h, 4, pixels.data(), w * 4)) throw std::runtime_error("PNG encoding failed");
    return out;
}

std::vector<std::uint8_t> PngClaiming(int w, int h) {
    std::vector<std::uint8_t> png = Png(1, 1);
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, ...; the CRC covers type and data.
    PutBE32(&png[16], static_cast<std::uint32_t>(w));
    PutBE32(&png[20], static_cast<std::uint32_t>(h));
    // The checksum comes last because it covers the new sizes: 4 type bytes and 13 data bytes from
    // offset 12, ending just before offset 29.
    PutBE32(&png[29], Crc32(&png[12], 17));
    return png;
}

}  // namespace vrmgen
