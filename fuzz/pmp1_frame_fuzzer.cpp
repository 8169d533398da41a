// Fuzz target: one datagram into the holistic frame decoder (port 5052, "PMP1").
// Besides memory safety it checks what a decoded frame promises: the exact length for its version and
// flags, and only finite values in the blocks it reports present.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tracking/python_media_pipe_frame.hpp"

namespace {

template <class Array>
void RequireFinite(bool present, const Array& values) {
    if (!present) return;
    for (float v : values)
        if (!std::isfinite(v)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Tolvane::PythonMediaPipeFrame frame;  // about 8 KiB; decoded into in place as the receiver does
    const std::span<const std::uint8_t> datagram(data, size);
    if (Tolvane::DecodePythonMediaPipeFrame(datagram, frame) != Tolvane::PythonFrameDrop::None) return 0;

    if (Tolvane::PythonMediaPipeFrameLength(frame.version, frame.flags) != size) std::abort();
    RequireFinite(frame.hasPose, frame.pose);
    RequireFinite(frame.hasPoseWorld, frame.poseWorld);
    RequireFinite(frame.hasFace, frame.face);
    RequireFinite(frame.hasLeftHand, frame.leftHand);
    RequireFinite(frame.hasRightHand, frame.rightHand);
    RequireFinite(frame.hasFaceBlendShapes, frame.faceBlendShapes);
    RequireFinite(frame.hasFaceTransform, frame.faceTransform);
    if (frame.hasFrameSize && !(std::isfinite(frame.frameWidth) && std::isfinite(frame.frameHeight))) std::abort();
    if (!std::isfinite(frame.yAspect)) std::abort();
    return 0;
}
