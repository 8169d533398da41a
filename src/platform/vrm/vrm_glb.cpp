/*
 * Checks a GLB container by hand and parses its JSON before tinygltf is given the bytes. ReadGlb
 * walks the header, the JSON chunk and the optional binary chunk, bounds the nesting, parses,
 * tests the required extensions and picks the VRM version. CheckBuffers then compares the buffers,
 * views and image views with the size of the binary chunk. The first fault ends the read through
 * Refuse. When an image has a uri, Pack also builds a second container for the parser from an
 * edited copy of the JSON.
 */
#include <cstring>

#include "platform/vrm/vrm_internal.hpp"

namespace vrm::detail {
namespace {

using nlohmann::json;

// Written as U32 reads them: the first byte in the file is the lowest, so 'g' (0x67) stands last.
constexpr std::uint32_t kMagic = 0x46546C67u;      // "glTF"
constexpr std::uint32_t kJsonChunk = 0x4E4F534Au;  // "JSON"
constexpr std::uint32_t kBinChunk = 0x004E4942u;   // "BIN\0"

// Builds the number byte by byte, so host byte order and the alignment of `p` do not matter: 02 00
// 00 00 gives 2. The caller must have checked that four bytes are there.
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Rounds down, so a cap of 1.5 MiB prints as "1 MiB".
std::string MiB(std::size_t bytes) { return std::to_string(bytes >> 20) + " MiB"; }

// Nesting of arrays and objects, measured on the text (tinygltf recurses on extras and extensions).
bool NestsDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    // Brackets inside a string are text and must not count, hence the small string scanner.
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            // The character after a backslash is skipped whatever it is, so \" does not end the
            // string.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') {
            // With a limit of 2, "[[" passes and the third bracket of "[[[" returns true.
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            // Surplus closing brackets take the depth below zero; json::parse refuses such text
            // afterwards.
            --depth;
        }
    }
    return false;
}

// An unsigned JSON integer member, or `fallback` when absent; anything else refuses the file.
std::uint64_t Unsigned(const json& o, std::string_view key, std::uint64_t fallback, const std::string& what) {
    const json* v = Member(o, key);
    if (!v) return fallback;
    // A negative number, a fraction, a string or null is refused here, so the callers' range
    // checks work on plain unsigned values.
    if (!v->is_number_unsigned()) Refuse(what + " has an invalid " + std::string(key));
    return v->get<std::uint64_t>();
}

// Required extensions we read past: materials and textures only shape the drawing; the VRM ones are ours.
bool ReadablePastRequired(std::string_view name) {
    // "KHR_materials_unlit" passes; a name shorter than a prefix gives a shorter piece and
    // compares unequal.
    for (std::string_view prefix : {"KHR_materials_", "KHR_texture_", "EXT_texture_", "VRMC_"})
        if (name.substr(0, prefix.size()) == prefix) return true;
    return name == "VRM";
}

// Buffers come only from the binary chunk, and every buffer view lies inside its buffer: tinygltf reads
// an image's view without checking its range.
void CheckBuffers(const json& doc, std::size_t binBytes) {
    // Both are filled in file order, so an index in the JSON is also an index here.
    std::vector<std::uint64_t> lengths, viewLengths;
    if (const json* buffers = Member(doc, "buffers")) {
        if (!buffers->is_array()) Refuse("buffers is not an array");
        for (std::size_t i = 0; i < buffers->size(); ++i) {
            const json& b = (*buffers)[i];
            const std::string what = "buffer " + std::to_string(i);
            if (!b.is_object()) Refuse(what + " is not an object");
            if (Member(b, "uri")) Refuse(what + " names a URI; only the GLB binary chunk is read");
            // tinygltf copies the binary chunk into every buffer without a URI.
            if (i > 0) Refuse(what + " has no data; only buffer 0 is the GLB binary chunk");
            const std::uint64_t length = Unsigned(b, "byteLength", 0, what);
            // A missing byteLength reads as 0 and is refused. The chunk may be longer than the
            // buffer, but without a binary chunk any declared buffer fails.
            if (length == 0 || length > binBytes) Refuse(what + " does not fit the binary chunk");
            lengths.push_back(length);
        }
    }
    if (const json* views = Member(doc, "bufferViews")) {
        if (!views->is_array()) Refuse("bufferViews is not an array");
        for (std::size_t i = 0; i < views->size(); ++i) {
            const json& v = (*views)[i];
            const std::string what = "buffer view " + std::to_string(i);
            if (!v.is_object()) Refuse(what + " is not an object");
            // The fallback is one past the last buffer, so a view without a buffer member fails
            // the next test.
            const std::uint64_t buffer = Unsigned(v, "buffer", lengths.size(), what);
            if (buffer >= lengths.size()) Refuse(what + " names a missing buffer");
            const std::uint64_t offset = Unsigned(v, "byteOffset", 0, what);
            const std::uint64_t length = Unsigned(v, "byteLength", 0, what);
            // Subtracts instead of adding, because offset + length could wrap. In a buffer of 100
            // bytes, offset 90 with length 20 is refused since 20 > 10.
            if (offset > lengths[buffer] || length > lengths[buffer] - offset) Refuse(what + " reaches past its buffer");
            viewLengths.push_back(length);
        }
    }
    // tinygltf hands an image's view to the image loader by the address of its first byte.
    if (const json* images = Member(doc, "images"); images && images->is_array()) {
        for (std::size_t i = 0; i < images->size(); ++i) {
            const std::string what = "image " + std::to_string(i);
            const json* view = Member((*images)[i], "bufferView");
            if (!view) continue;
            if (!view->is_number_unsigned() || view->get<std::uint64_t>() >= viewLengths.size())
                Refuse(what + " names a missing buffer view");
            // The range check lets through a view of length 0 at the very end of a buffer, where
            // there is no first byte to point at.
            if (viewLengths[view->get<std::size_t>()] == 0) Refuse(what + " has an empty buffer view");
        }
    }
}

// The inverse of U32: lowest byte first, and only the low 32 bits are written.
void PutU32(std::vector<std::uint8_t>& out, std::size_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> Pack(std::string text, std::span<const std::uint8_t> bin) {
    while (text.size() % 4) text.push_back(' ');
    std::vector<std::uint8_t> out;
    // 28 is the 12-byte file header plus two chunk headers of 8 bytes.
    out.reserve(28 + text.size() + bin.size());
    PutU32(out, kMagic);
    PutU32(out, 2);
    // Needs the padded text size. With 8 bytes of text and 4 of binary data the total is 20 + 8 +
    // 12 = 40; without binary data the second chunk is left out altogether.
    PutU32(out, 20 + text.size() + (bin.empty() ? 0 : 8 + bin.size()));
    PutU32(out, text.size());
    PutU32(out, kJsonChunk);
    out.insert(out.end(), text.begin(), text.end());
    if (!bin.empty()) {
        PutU32(out, bin.size());
        PutU32(out, kBinChunk);
        out.insert(out.end(), bin.begin(), bin.end());
    }
    return out;
}

}  // namespace

// Does not return, so code after a failed check can rely on the condition it tested.
void Refuse(const std::string& what) { throw ImportError("VRM import: " + what); }

// The pointer leads into `o` and holds only while `o` is unchanged. A member whose value is null
// still gives a pointer, not nullptr.
const json* Member(const json& o, std::string_view key) {
    if (!o.is_object()) return nullptr;
    const auto it = o.find(key);
    return it == o.end() ? nullptr : &*it;
}

Glb ReadGlb(std::span<const std::uint8_t> bytes, const ImportLimits& limits) {
    const std::size_t size = bytes.size();
    if (size > limits.fileBytes) Refuse("the file is over the cap of " + MiB(limits.fileBytes));
    // 20 bytes cover the file header and the first chunk header, which makes the fixed reads up to
    // offset 19 valid.
    if (size < 20 || U32(bytes.data()) != kMagic) Refuse("not a binary glTF file (no GLB header)");
    if (U32(&bytes[4]) != 2) Refuse("GLB version " + std::to_string(U32(&bytes[4])) + " is not supported");
    // Must match exactly, so trailing bytes are refused as well as a cut file.
    if (U32(&bytes[8]) != size)
        Refuse("the GLB header gives " + std::to_string(U32(&bytes[8])) + " bytes, the file has " + std::to_string(size));
    const std::size_t jsonBytes = U32(&bytes[12]);
    if (U32(&bytes[16]) != kJsonChunk) Refuse("the first GLB chunk is not JSON");
    if (jsonBytes > size - 20) Refuse("the JSON chunk is truncated");
    if (jsonBytes > limits.jsonBytes) Refuse("the JSON chunk is over the cap of " + MiB(limits.jsonBytes));

    Glb glb;
    glb.json = std::string_view(reinterpret_cast<const char*>(&bytes[20]), jsonBytes);
    const std::size_t binStart = 20 + jsonBytes;
    // Nothing after the JSON means no binary chunk, which is allowed; 1 to 7 left-over bytes
    // cannot hold a chunk header.
    if (binStart < size) {
        if (size - binStart < 8) Refuse("the binary chunk is truncated");
        const std::size_t binBytes = U32(&bytes[binStart]);
        if (U32(&bytes[binStart + 4]) != kBinChunk) Refuse("the second GLB chunk is not binary");
        if (binBytes > size - binStart - 8) Refuse("the binary chunk is truncated");
        glb.bin = bytes.subspan(binStart + 8, binBytes);
    }

    // Comes before the parse so that no value tree deeper than the limit is built.
    if (NestsDeeperThan(glb.json, limits.jsonDepth))
        Refuse("the JSON nests deeper than " + std::to_string(limits.jsonDepth) + " levels");
    glb.doc = json::parse(glb.json, nullptr, /*allow_exceptions=*/false);
    if (glb.doc.is_discarded()) Refuse("the JSON chunk is not valid JSON");
    if (!glb.doc.is_object()) Refuse("the JSON chunk is not a JSON object");

    if (const json* required = Member(glb.doc, "extensionsRequired")) {
        if (!required->is_array()) Refuse("extensionsRequired is not an array");
        for (const json& e : *required) {
            if (!e.is_string()) Refuse("extensionsRequired holds a non-name");
            if (!ReadablePastRequired(e.get_ref<const std::string&>()))
                Refuse("the file requires the extension " + e.get<std::string>() + ", which is not supported");
        }
    }
    const json* extensions = Member(glb.doc, "extensions");
    // VRMC_vrm wins when both extensions are present; if it is not an object, VRM is still tried.
    if (extensions && Member(*extensions, "VRMC_vrm") && Member(*extensions, "VRMC_vrm")->is_object())
        glb.version = VrmVersion::V1;
    else if (extensions && Member(*extensions, "VRM") && Member(*extensions, "VRM")->is_object())
        glb.version = VrmVersion::V0;
    else
        Refuse("no VRM extension (VRMC_vrm or VRM): not a VRM file");

    CheckBuffers(glb.doc, glb.bin.size());
    if (const json* images = Member(glb.doc, "images"); images && images->is_array()) {
        // Stays null until the first image with a uri, so other files avoid the copy and leave
        // withoutImageUris empty. The edits go to the copy; glb.doc keeps the URIs.
        json doc;
        for (std::size_t i = 0; i < images->size(); ++i) {
            if (!Member((*images)[i], "uri")) continue;
            if (doc.is_null()) doc = glb.doc;
            doc["images"][i]["uri"] = "";
        }
        if (!doc.is_null()) glb.withoutImageUris = Pack(doc.dump(), glb.bin);
    }
    return glb;
}

}  // namespace vrm::detail
