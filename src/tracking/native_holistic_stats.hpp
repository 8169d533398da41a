#pragma once
// Tracker rates for the heads-up display and the analytics event. Written on every native frame copy
// (PoseFps, FaceFps, FaceSource) and touched by the tracking controller for every new frame. Times are
// the engine's unscaled time in seconds. Main thread only.
#include <string>

namespace Pelm::NativeHolistic {

class NativeHolisticStats {
public:
    static inline float PoseFps = 0.0f;       // pose results per second
    static inline float FaceFps = 0.0f;       // face results per second
    static inline std::string FaceSource;     // "FR" face rig, "MP" holistic model, "" before any frame
    static inline float LastUpdateTime = -10.0f;  // unscaled time of the last Touch; -10: never

    // True when the last Touch is less than 1 s of unscaled time ago.
    static bool IsFresh();
    // Marks the figures as updated now.
    static void Touch();
    // Back to the start values.
    static void ResetForTests();
};

}  // namespace Pelm::NativeHolistic
