#pragma once
// A small binary glTF (GLB) writer for test avatars: a JSON document plus one binary chunk, with
// helpers that append buffer views and accessors. Tests may edit `gltf` and `bin` freely before Pack,
// so a damaged file is one field away from a good one.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vrmgen {

// glTF component types.
enum ComponentType : int {
    kByte = 5120,
    kUnsignedByte = 5121,
    kShort = 5122,
    kUnsignedShort = 5123,
    kUnsignedInt = 5125,
    kFloat = 5126,
};

struct GlbDocument {
    nlohmann::json gltf = {{"asset", {{"version", "2.0"}, {"generator", "tolvane-vrmgen"}}}};
    std::vector<std::uint8_t> bin;

    // Appends the bytes (4-byte aligned) as a new buffer view of buffer 0; returns its index.
    int AddView(std::span<const std::uint8_t> bytes, int target = 0);
    template <class T>
    int AddViewOf(const std::vector<T>& values, int target = 0) {
        return AddView({reinterpret_cast<const std::uint8_t*>(values.data()), values.size() * sizeof(T)}, target);
    }
    // Appends an accessor over a whole view; returns its index. `type` is "SCALAR", "VEC3", ...
    int AddAccessor(int view, int componentType, std::size_t count, std::string_view type, bool normalized = false);
    // Float accessors with min and max (positions need them).
    int AddFloats(const std::vector<float>& values, std::string_view type, bool withBounds = false, int target = 0);
    // Appends a node and returns its index.
    int AddNode(nlohmann::json node);
    // Adds `name` to extensionsUsed (and extensionsRequired when `required`), once.
    void UseExtension(std::string_view name, bool required = false);

    // The GLB bytes: header, JSON chunk (space padded), BIN chunk (zero padded, left out when empty).
    // buffers[0] is set to the binary chunk's length unless the document already names buffers.
    std::vector<std::uint8_t> Pack() const;
};

// A GLB from a JSON text and binary chunk as given (no buffer fix-up), for hostile files.
std::vector<std::uint8_t> PackGlb(std::string_view json, std::span<const std::uint8_t> bin);

// A PNG image of w x h RGBA pixels (a checker pattern).
std::vector<std::uint8_t> Png(int w, int h);
// A tiny PNG whose header claims w x h pixels (the pixel data is that of a 1 x 1 image).
std::vector<std::uint8_t> PngClaiming(int w, int h);

}  // namespace vrmgen
