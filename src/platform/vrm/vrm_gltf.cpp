// The one translation unit that compiles tinygltf and stb_image (PNG and JPEG only).
#define TINYGLTF_IMPLEMENTATION
#include "platform/vrm/vrm_gltf.hpp"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

namespace vrm::detail {
namespace {

// Counts calls over all imports in the process and is not reset, so a caller of FileCallbackCount
// must compare two readings to judge one import. Atomic because imports may run on several
// threads.
std::atomic<std::uint64_t> g_fileCalls{0};

// File callbacks that find, expand and read nothing: the importer reads only the bytes it is given.
bool NoFileExists(const std::string&, void*) {
    ++g_fileCalls;
    return false;
}
std::string NoExpandFilePath(const std::string&, void*) {
    ++g_fileCalls;
    return {};
}
bool NoReadWholeFile(std::vector<unsigned char>*, std::string* err, const std::string&, void*) {
    ++g_fileCalls;
    // Appended, not assigned, so messages already gathered by the parse survive.
    if (err) *err += "file access is disabled\n";
    return false;
}
bool NoWriteWholeFile(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
    ++g_fileCalls;
    if (err) *err += "file access is disabled\n";
    return false;
}

// State shared by the LoadImage calls of one parse. It lives on the stack of ParseGltf, and both
// pointers must be set before the loader runs, since LoadImage follows them unchecked.
struct ImageContext {
    const ImportLimits* limits = nullptr;
    std::size_t decoded = 0;
    std::vector<std::string>* warnings = nullptr;
};

// tinygltf's image hook. The caps are checked on the header before anything is decoded; an image over
// them, or one stb cannot read, stays empty with a warning and the import goes on.
bool LoadImage(tinygltf::Image* image, const int index, std::string*, std::string*, int, int,
               const unsigned char* bytes, int size, void* user) {
    auto& ctx = *static_cast<ImageContext*>(user);
    // Returning true matters here and in the branches below: false would make tinygltf fail the
    // whole parse over one image.
    if (image->bufferView < 0) return true;  // a data: URI (warned after the parse)
    const std::string what = "VRM import: image " + std::to_string(index);
    int w = 0, h = 0, channels = 0;
    // A PNG's size is read from its header here: stb refuses a large one without saying how large.
    static constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::int64_t claimedW = 0, claimedH = 0;
    // 24 bytes reach to the end of the size fields: signature 0-7, chunk length and type 8-15,
    // width 16-19, height 20-23.
    if (size >= 24 && std::memcmp(bytes, kPngSignature, 8) == 0) {
        // PNG numbers are big-endian. The top byte is widened to 64 bits before the shift, so 80
        // 00 00 00 gives 2147483648 and not a negative size that would slip under the cap; 00 00
        // 10 00 gives 4096.
        auto be32 = [&](int at) {
            return static_cast<std::int64_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        };
        claimedW = be32(16), claimedH = be32(20);
    } else if (size > 0 && stbi_info_from_memory(bytes, size, &w, &h, &channels)) {
        claimedW = w, claimedH = h;
    }
    const int side = ctx.limits->imageSide;
    // One side over the cap is enough: with a cap of 4096, an image of 5000 x 10 stays empty.
    if (claimedW > side || claimedH > side) {
        ctx.warnings->push_back(what + " is " + std::to_string(claimedW) + " x " + std::to_string(claimedH) +
                                " pixels, over the cap of " + std::to_string(side) + " a side; left empty");
        return true;
    }
    // Asks stb even when the PNG header was read above, because a matching signature does not
    // prove the rest readable and the sizes used from here on must be stb's own.
    if (size <= 0 || !stbi_info_from_memory(bytes, size, &w, &h, &channels) || w <= 0 || h <= 0) {
        ctx.warnings->push_back(what + " is not a readable PNG or JPEG; left empty");
        return true;
    }
    // Widened before multiplying so the product is not computed in int; 1024 x 1024 gives 4194304
    // bytes.
    const std::size_t rgba = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    // The subtraction cannot wrap: `decoded` grows only by amounts that passed this test. With a
    // cap of 100 and 60 used, an image of 40 bytes fits and one of 44 does not.
    if (rgba > ctx.limits->decodedImageBytes - ctx.decoded) {
        ctx.warnings->push_back(what + " would exceed the cap of decoded image bytes; left empty");
        return true;
    }
    int dw = 0, dh = 0, dc = 0;
    // The last argument asks for RGBA whatever the file holds; `dc` receives the file's own
    // channel count.
    stbi_uc* pixels = stbi_load_from_memory(bytes, size, &dw, &dh, &dc, 4);
    // `rgba` was computed from w and h, and the copy below reads that many bytes, so a decode of
    // another size must not get through. Freeing a null pointer does nothing.
    if (!pixels || dw != w || dh != h) {
        stbi_image_free(pixels);
        ctx.warnings->push_back(what + " could not be decoded; left empty");
        return true;
    }
    image->width = w;
    image->height = h;
    image->component = 4;
    image->bits = 8;
    image->pixel_type = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
    image->image.assign(pixels, pixels + rgba);
    stbi_image_free(pixels);
    // Only images that were really stored use up the budget.
    ctx.decoded += rgba;
    return true;
}

std::string FirstLine(const std::string& s) {
    const std::size_t end = s.find('\n');
    return end == std::string::npos ? s : s.substr(0, end);
}

// One component at `p` as a number; see ReadAccessor for the normalised ranges.
double Component(const std::uint8_t* p, int type, bool normalized) {
    // Values are copied out with memcpy because `p` may be unaligned.
    switch (type) {
        case TINYGLTF_COMPONENT_TYPE_BYTE: {
            std::int8_t v;
            std::memcpy(&v, p, 1);
            // The signed range has one value more below zero: -128 / 127 is about -1.008 and is
            // clamped to -1, while 127 gives exactly 1.
            return normalized ? std::max(v / 127.0, -1.0) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return normalized ? p[0] / 255.0 : p[0];
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
            std::int16_t v;
            std::memcpy(&v, p, 2);
            return normalized ? std::max(v / 32767.0, -1.0) : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return normalized ? v / 65535.0 : v;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
            std::uint32_t v;
            std::memcpy(&v, p, 4);
            // A double holds every 32-bit integer exactly, so indices survive the way through it.
            return v;
        }
        // ReadAccessor lets only float through to here. Infinity and NaN are passed on; its `put`
        // refuses them.
        default: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
        }
    }
}

// The bytes of buffer view `view` from `offset`, at least `need` of them; refuses otherwise.
const std::uint8_t* ViewBytes(const tinygltf::Model& model, int view, std::uint64_t offset, std::uint64_t need,
                              const std::string& what) {
    if (view < 0 || static_cast<std::size_t>(view) >= model.bufferViews.size()) Refuse(what + " names a missing buffer view");
    const tinygltf::BufferView& v = model.bufferViews[static_cast<std::size_t>(view)];
    if (v.buffer < 0 || static_cast<std::size_t>(v.buffer) >= model.buffers.size()) Refuse(what + " names a missing buffer");
    const std::vector<unsigned char>& data = model.buffers[static_cast<std::size_t>(v.buffer)].data;
    // Each test makes the next subtraction valid: the offset is known to lie within the size
    // before it is taken from it.
    if (v.byteOffset > data.size() || v.byteLength > data.size() - v.byteOffset) Refuse(what + " reads past its buffer");
    // In a view of 100 bytes, offset 40 with need 60 passes and need 61 is refused.
    if (offset > v.byteLength || need > v.byteLength - offset) Refuse(what + " reads past its buffer view");
    // Points into the model's own buffer, so it holds only while that buffer is neither resized
    // nor freed.
    return data.data() + v.byteOffset + offset;
}

}  // namespace

std::uint64_t FileCallbackCount() { return g_fileCalls.load(); }

void ParseGltf(std::span<const std::uint8_t> bytes, const ImportLimits& limits, tinygltf::Model& model,
               std::vector<std::string>& warnings) {
    tinygltf::TinyGLTF loader;
    // Both hooks must be set before the load call, which invokes them while it parses.
    loader.SetFsCallbacks({&NoFileExists, &NoExpandFilePath, &NoReadWholeFile, &NoWriteWholeFile, nullptr});
    ImageContext images{&limits, 0, &warnings};
    loader.SetImageLoader(&LoadImage, &images);
    std::string err, warn;
    bool ok = false;
    try {
        ok = loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(), static_cast<unsigned int>(bytes.size()));
    } catch (const std::bad_alloc&) {
        // Passed on so that ImportVrm can report lack of memory instead of a malformed file.
        throw;
    } catch (const std::exception& e) {
        // `ok` is still false here, so the exception's text goes out through the same refusal as a
        // parse error.
        err = e.what();
    }
    if (!ok) Refuse("the glTF is malformed: " + FirstLine(err.empty() ? std::string("unreadable") : err));
    for (std::size_t i = 0; i < model.images.size(); ++i) {
        if (model.images[i].bufferView < 0) {
            // LoadImage let these pass without a word; whatever pixel data they hold is dropped
            // and the single warning is added here.
            model.images[i].image.clear();
            warnings.push_back("VRM import: image " + std::to_string(i) + " is given by URI; left empty");
        }
    }
}

template <class T>
void ReadAccessor(const tinygltf::Model& model, int index, int components, std::size_t maxCount, std::vector<T>& out) {
    const std::string what = "accessor " + std::to_string(index);
    if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size()) Refuse(what + " does not exist");
    const tinygltf::Accessor& a = model.accessors[static_cast<std::size_t>(index)];
    // `components` is the count for the whole element: 3 for a VEC3, 16 for a MAT4.
    if (tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(a.type)) != components) Refuse(what + " has the wrong type");
    const int ct = a.componentType;
    const bool isFloat = ct == TINYGLTF_COMPONENT_TYPE_FLOAT;
    const bool isUnsigned = ct == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE || ct == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
                            ct == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
    const bool isSmallInt = ct == TINYGLTF_COMPONENT_TYPE_BYTE || ct == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
                            ct == TINYGLTF_COMPONENT_TYPE_SHORT || ct == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    constexpr bool wantFloat = std::is_same_v<T, float>;
    // For float, plain integers and 32-bit ones are refused, as only 8- and 16-bit values may be
    // normalised. For std::uint32_t, signed, float and normalised data are refused, so no value is
    // negative or fractional.
    const bool fits = wantFloat ? (isFloat || (a.normalized && isSmallInt)) : (isUnsigned && !a.normalized);
    if (!fits) Refuse(what + " has the wrong component type");
    // Checked before `out` is sized, so a huge count in the file cannot drive the allocation.
    if (a.count > maxCount) Refuse(what + " holds more elements than allowed");
    const std::size_t componentBytes = static_cast<std::size_t>(tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(ct)));
    const std::size_t elementBytes = componentBytes * static_cast<std::size_t>(components);

    // Writes one element from packed components. The base data and the sparse values both go
    // through it and so get the same conversion and checks.
    auto put = [&](std::size_t element, const std::uint8_t* p) {
        for (int c = 0; c < components; ++c) {
            const double v = Component(p + c * componentBytes, ct, a.normalized);
            if constexpr (wantFloat) {
                if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max()) Refuse(what + " holds a non-finite number");
                out[element * components + c] = static_cast<float>(v);
            } else {
                out[element * components + c] = static_cast<T>(v);
            }
        }
    };

    // Zeros come first: an accessor without a buffer view reads as zeros, and the sparse values
    // then replace single elements.
    out.assign(a.count * static_cast<std::size_t>(components), T{});
    if (a.bufferView >= 0 && a.count > 0) {
        const std::size_t viewIndex = static_cast<std::size_t>(a.bufferView);
        if (viewIndex >= model.bufferViews.size()) Refuse(what + " names a missing buffer view");
        const std::size_t declared = model.bufferViews[viewIndex].byteStride;
        // A declared stride of 0 means tightly packed, so a float VEC3 steps by 12 bytes.
        const std::size_t stride = declared ? declared : elementBytes;
        // A stride below the element size would make elements overlap; 252 is the largest that
        // glTF allows.
        if (stride < elementBytes || stride > 252 || stride % componentBytes) Refuse(what + " has an invalid byte stride");
        // The last element needs only its own bytes, not a full stride: 3 elements of 12 bytes at
        // stride 16 need 2 x 16 + 12 = 44. The test for count > 0 keeps the subtraction from
        // wrapping.
        const std::uint64_t need = static_cast<std::uint64_t>(a.count - 1) * stride + elementBytes;
        const std::uint8_t* base = ViewBytes(model, a.bufferView, a.byteOffset, need, what);
        for (std::size_t i = 0; i < a.count; ++i) put(i, base + i * stride);
    }
    if (a.sparse.isSparse) {
        const auto& s = a.sparse;
        if (s.count < 1 || static_cast<std::size_t>(s.count) > a.count) Refuse(what + " has an invalid sparse count");
        const int it = s.indices.componentType;
        if (it != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE && it != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT &&
            it != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT)
            Refuse(what + " has invalid sparse indices");
        // Tested before the casts below, which would turn a negative offset into a huge one.
        if (s.indices.byteOffset < 0 || s.values.byteOffset < 0) Refuse(what + " has a negative sparse offset");
        const std::size_t indexBytes = static_cast<std::size_t>(tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(it)));
        const std::size_t n = static_cast<std::size_t>(s.count);
        // Sparse indices and values are read tightly packed; a stride on their views is not used.
        const std::uint8_t* indices = ViewBytes(model, s.indices.bufferView, static_cast<std::uint64_t>(s.indices.byteOffset),
                                                static_cast<std::uint64_t>(n) * indexBytes, what + " (sparse indices)");
        const std::uint8_t* values = ViewBytes(model, s.values.bufferView, static_cast<std::uint64_t>(s.values.byteOffset),
                                               static_cast<std::uint64_t>(n) * elementBytes, what + " (sparse values)");
        for (std::size_t k = 0; k < n; ++k) {
            const double target = Component(indices + k * indexBytes, it, false);
            // With a count of 10, index 9 is written and 10 is refused; `put` itself does not
            // check the element.
            if (target >= static_cast<double>(a.count)) Refuse(what + " has a sparse index past its count");
            // The values have the accessor's own component type, not that of the indices. If an
            // index repeats, the later value stays.
            put(static_cast<std::size_t>(target), values + k * elementBytes);
        }
    }
}

// The template is defined in this file, so a further T needs its own line here or its callers will
// not link.
template void ReadAccessor<float>(const tinygltf::Model&, int, int, std::size_t, std::vector<float>&);
template void ReadAccessor<std::uint32_t>(const tinygltf::Model&, int, int, std::size_t, std::vector<std::uint32_t>&);

}  // namespace vrm::detail
