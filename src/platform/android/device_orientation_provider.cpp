/*
 * Feeds orientation changes into engine::Input, first from a sorted timeline and then from the
 * number keys, so a key pressed in the same frame as a due step wins.
 */
#include "platform/android/device_orientation_provider.hpp"

#include <algorithm>

#include "platform/engine/time.hpp"

namespace android {

void DeviceOrientationProvider::SetTimeline(std::vector<Step> steps) {
    // The stable sort keeps steps with equal times in the order given, so the last of them stays
    // in effect.
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.atSeconds < b.atSeconds; });
    steps_ = std::move(steps);
    next_ = 0;
}

void DeviceOrientationProvider::Update() {
    const double now = engine::Time::unscaledTimeAsDouble();
    // A negative value means no Update has run yet; SetTimeline does not reset it, so a timeline
    // set later still counts from the first Update.
    if (startTime_ < 0) startTime_ = now;
    while (next_ < steps_.size() && steps_[next_].atSeconds <= now - startTime_) {
        engine::Input::SetDeviceOrientation(steps_[next_].orientation);
        ++next_;
    }
    if (!keysEnabled) return;
    static constexpr engine::KeyCode kKeys[6] = {engine::KeyCode::Alpha1, engine::KeyCode::Alpha2,
                                                 engine::KeyCode::Alpha3, engine::KeyCode::Alpha4,
                                                 engine::KeyCode::Alpha5, engine::KeyCode::Alpha6};
    for (int i = 0; i < 6; ++i)
        if (engine::Input::GetKeyDown(kKeys[i])) engine::Input::SetDeviceOrientation(static_cast<engine::DeviceOrientation>(i + 1));
}

}  // namespace android
