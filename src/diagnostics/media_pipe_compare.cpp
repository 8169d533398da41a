/*
 * Overwrites one static set of weights per tracked frame; the counter lets a polling reader spot a
 * new set.
 */
#include "diagnostics/media_pipe_compare.hpp"

#include <cstring>

namespace Pelm::NativeHolistic {

void MediaPipeCompare::Publish(std::span<const std::byte, ByteCount> weights, bool tracked) {
    Tracked = tracked;
    // Old weights and Version survive untracked frames.
    if (!tracked) return;
    std::memcpy(Values.data(), weights.data(), ByteCount);  // raw buffer bytes: copied, not reinterpreted
    ++Version;
}

void MediaPipeCompare::ResetForTests() {
    Values.fill(0.0f);
    Tracked = false;
    Version = 0;
    Mirrored = false;
}

}  // namespace Pelm::NativeHolistic
