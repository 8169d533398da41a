#include "diagnostics/media_pipe_compare.hpp"

#include <cstring>

namespace Pelm::NativeHolistic {

void MediaPipeCompare::Publish(const void* weights, bool tracked) {
    Tracked = tracked;
    if (!tracked || weights == nullptr) return;
    std::memcpy(Values.data(), weights, sizeof(float) * WeightCount);  // the source may be raw buffer bytes
    ++Version;
}

void MediaPipeCompare::ResetForTests() {
    Values.fill(0.0f);
    Tracked = false;
    Version = 0;
    Mirrored = false;
}

}  // namespace Pelm::NativeHolistic
