#pragma once
// Time source of the full-body line. Reports the engine's clock (engine::Time, i.e. the current
// engine::Clock) unless time has been injected, in which case time and unscaledTime both report the
// injected time and deltaTime the injected frame time. Nothing in the application injects; the switch is
// the hook for replays and tests of the full-body line. Main thread only.
namespace Orvat {

class MotionClock {
public:
    // Scaled game time in seconds (injected: the injected time).
    static float time();
    // Real, unscaled time in seconds (injected: the injected time, the same value as time()).
    static float unscaledTime();
    // Scaled delta time of the current frame in seconds (injected: the injected frame time).
    static float deltaTime();
    static bool Injected();

    // Switches injection on with these values (they may be changed by calling again).
    static void Inject(float time, float deltaTime);
    // Back to the engine's clock; the injected values are forgotten.
    static void ClearInjection();
};

}  // namespace Orvat
