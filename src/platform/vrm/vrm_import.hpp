#pragma once
// The VRM importer: the bytes of a binary glTF file holding a VRM 1.0 (extensions.VRMC_vrm) or 0.x
// (extensions.VRM) avatar become a validated VrmModel (vrm_model.hpp), or a one-line refusal. The file
// is untrusted: every size, count, index and number is checked here, so nothing malformed reaches the
// scene. No file system access: buffers come only from the GLB binary chunk (a buffer with a URI
// refuses the file), images only from buffer views (an image by URI is left empty with a warning).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/engine/task.hpp"
#include "platform/vrm/vrm_model.hpp"

namespace vrm {

// What a file may hold. Over a cap the file is refused, except images, which are left empty with a
// warning (nothing in the application reads pixels).
struct ImportLimits {
    std::size_t fileBytes = std::size_t{512} << 20;
    std::size_t jsonBytes = std::size_t{32} << 20;
    int jsonDepth = 64;  // nesting of arrays and objects in the JSON chunk
    int nodes = 65536;
    int depth = 512;  // of the node tree
    std::size_t vertices = 8'000'000;  // in all meshes
    int jointsPerSkin = 4096;
    int targetsPerMesh = 1024;
    int imageSide = 8192;
    std::size_t decodedImageBytes = std::size_t{512} << 20;  // RGBA, all images together
    // Morph target deltas in all meshes (a sparse target without a buffer view costs one delta a vertex
    // however small its bytes).
    std::size_t morphDeltas = 32'000'000;
    // Triangle indices in all meshes (primitives may share one index accessor).
    std::size_t indices = 48'000'000;
};

struct ImportResult {
    std::shared_ptr<VrmModel> model;  // null on refusal
    std::string error;                // empty on success; one line: "VRM import: ..."
};

// Parse, validate and build; touches no scene, so it may run on any thread. Checks `token` between
// stages and throws engine::OperationCanceled when it is cancelled. Never throws otherwise.
ImportResult ImportVrm(std::span<const std::uint8_t> bytes, const engine::CancellationToken& token = {},
                       const ImportLimits& limits = {});

}  // namespace vrm
