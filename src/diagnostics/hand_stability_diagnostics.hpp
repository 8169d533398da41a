#pragma once
// Hand-stability recorder hooks of the full-body line.
// Stand-in: the recorder comes with its own subsystem. It is never active here, so every hook returns at
// once (token hooks with -1) and stores nothing.
#include <span>

#include "platform/engine/vector.hpp"

namespace Orvat {

class HandStabilityDiagnostics {
public:
    static constexpr int NoToken = -1;

    static bool IsActive() { return false; }
    static bool IsBlendSamplingActive() { return false; }
    // The pose feed's SMPL-X joints as taken, filtered and level-corrected.
    static void CaptureSmplx(std::span<const engine::Vector3> raw, std::span<const engine::Vector3> filtered,
                             std::span<const engine::Vector3> corrected) {}
    static int BeginBlendFrame() { return NoToken; }
};

}  // namespace Orvat
