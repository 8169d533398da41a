/*
 * Records the time of the latest tracker update; after a reset the stored -10 keeps IsFresh false
 * even at engine time 0.
 */
#include "tracking/native_holistic_stats.hpp"

#include "platform/engine/time.hpp"

namespace Pelm::NativeHolistic {

bool NativeHolisticStats::IsFresh() { return engine::Time::unscaledTime() - LastUpdateTime < 1.0f; }

void NativeHolisticStats::Touch() { LastUpdateTime = engine::Time::unscaledTime(); }

void NativeHolisticStats::ResetForTests() {
    PoseFps = 0.0f;
    FaceFps = 0.0f;
    FaceSource.clear();
    LastUpdateTime = -10.0f;
}

}  // namespace Pelm::NativeHolistic
