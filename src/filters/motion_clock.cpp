/*
 * Picks on each query between the engine's clock and two stored values; one shared flag switches
 * all the readings together.
 */
#include "filters/motion_clock.hpp"

#include "platform/engine/time.hpp"

namespace Orvat {

namespace {
bool gInjected = false;
float gTime = 0.0f;
float gDeltaTime = 0.0f;
}  // namespace

float MotionClock::time() { return gInjected ? gTime : engine::Time::time(); }
float MotionClock::unscaledTime() { return gInjected ? gTime : engine::Time::unscaledTime(); }
float MotionClock::deltaTime() { return gInjected ? gDeltaTime : engine::Time::deltaTime(); }
bool MotionClock::Injected() { return gInjected; }

// Nothing advances the stored values between calls, so a replay has to call this for each frame.
void MotionClock::Inject(float time, float deltaTime) {
    gInjected = true;
    gTime = time;
    gDeltaTime = deltaTime;
}

void MotionClock::ClearInjection() {
    gInjected = false;
    gTime = 0.0f;
    gDeltaTime = 0.0f;
}

}  // namespace Orvat
