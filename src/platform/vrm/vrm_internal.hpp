#pragma once
// The importer's stages (vrm_import.cpp runs them): the container and its JSON text (vrm_glb.cpp), the
// glTF parse on tinygltf (vrm_gltf.cpp), validation and build (vrm_build.cpp). A refusal is thrown as
// ImportError carrying the one-line message; the entry point turns it into ImportResult::error.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/vrm/vrm_import.hpp"

namespace vrm::detail {

struct ImportError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws ImportError("VRM import: " + what).
[[noreturn]] void Refuse(const std::string& what);

// The GLB container after its checks: both chunks in bounds, the JSON within the caps and parsed, the
// VRM version found, no buffer naming a URI, every buffer view inside its buffer.
struct Glb {
    std::string_view json;
    std::span<const std::uint8_t> bin;
    nlohmann::json doc;
    VrmVersion version = VrmVersion::V1;
    // When an image names a URI: the file again with every image URI emptied, so tinygltf neither
    // decodes a data: URI nor looks for a file (the image stays empty). Else empty.
    std::vector<std::uint8_t> withoutImageUris;
};
Glb ReadGlb(std::span<const std::uint8_t> bytes, const ImportLimits& limits);

// The member `key` of an object, or null (also when `o` is no object).
const nlohmann::json* Member(const nlohmann::json& o, std::string_view key);

// How often the file callbacks given to tinygltf were called (they find, expand and read nothing).
std::uint64_t FileCallbackCount();

}  // namespace vrm::detail
