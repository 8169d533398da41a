#pragma once
// Asynchronous copies of render textures to CPU memory.
//
// Request issues the copy into a pixel buffer and a fence at once; the completion runs on the main
// thread in the World's render step (before cameras draw) of the next frame after the request's, never
// in the frame of the request (that frame waits for the fence if the copy has not finished by then):
// the pixels (level 0, RGBA8, rows bottom to top) are then in the caller's span, or hasError is set and
// the span's contents are unspecified. Completions run in request order. WaitAllRequests blocks until
// every pending completion has run (it runs them).
//
// Requests come from a fixed pool of kMaxRequests, each with a pixel buffer that is kept and reused:
// no allocation per request once a buffer has held the size. The destination span must stay valid
// until the completion has run. Main thread only.
#include <cstdint>
#include <span>

#include "platform/engine/render/render_texture.hpp"

namespace engine {

struct GpuReadbackResult {
    bool hasError = false;
    int width = 0, height = 0;
    std::span<std::uint8_t> data;  // the request's destination
};

class GpuReadback {
public:
    static constexpr int kMaxRequests = 8;
    using Completion = void (*)(void* user, const GpuReadbackResult& result);

    // Copies level `mipIndex` of `texture` in `format` into `destination` (exactly width x height x 4
    // bytes). Refused (logged, false, the completion never runs) for a level other than 0, a format
    // other than RGBA32, a destination of another size, a null completion, a texture that cannot be
    // created, or when every request of the pool is in flight.
    static bool Request(RenderTexture& texture, int mipIndex, TextureFormat format, std::span<std::uint8_t> destination,
                        Completion completion, void* user);
    static void WaitAllRequests();
    // Requests in flight.
    static int pendingCount();

    // For tests: completions of requests made from now on run `frames` frames later than they would
    // (0: the normal rule); the next request completes with hasError.
    static void SetTestDelayFrames(int frames);
    static void ScriptErrorOnNextRequest();
};

}  // namespace engine
