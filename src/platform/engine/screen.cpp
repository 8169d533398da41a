/*
 * Holds the display's size, orientation, density, refresh rate and sleep timeout as plain values
 * in one shared state. A concrete orientation goes straight to Show, which keeps width and height
 * in step with it. Switching to auto-rotation, changing a flag and a device notification all go
 * through FollowDevice, which calls Show only while auto-rotation is on and the device's
 * orientation is allowed.
 */
#include "platform/engine/screen.hpp"

#include <string>
#include <utility>

#include "platform/engine/log.hpp"

namespace engine {
namespace {

struct ScreenState {
    int width = 1080;
    int height = 1920;
    float dpi = 420.0f;
    int refreshRate = 60;
    ScreenOrientation orientation = ScreenOrientation::Portrait;  // shown now; never AutoRotation
    bool autoRotation = false;
    bool toPortrait = true;
    bool toPortraitUpsideDown = true;
    bool toLandscapeLeft = true;
    bool toLandscapeRight = true;
    int sleepTimeout = SleepTimeout::SystemSetting;
};

ScreenState& State() {
    static ScreenState state;
    return state;
}

bool IsPortrait(ScreenOrientation o) {
    return o == ScreenOrientation::Portrait || o == ScreenOrientation::PortraitUpsideDown;
}

// Shows a concrete orientation, swapping the size when the screen turns between portrait and landscape.
void Show(ScreenOrientation o) {
    ScreenState& s = State();
    // Compared before the assignment below, which loses the old orientation. 1080 x 1920 in
    // Portrait becomes 1920 x 1080 in LandscapeLeft; going on to LandscapeRight swaps nothing.
    if (IsPortrait(o) != IsPortrait(s.orientation)) std::swap(s.width, s.height);
    s.orientation = o;
}

bool Allowed(ScreenOrientation o) {
    const ScreenState& s = State();
    switch (o) {
        case ScreenOrientation::Portrait: return s.toPortrait;
        case ScreenOrientation::PortraitUpsideDown: return s.toPortraitUpsideDown;
        case ScreenOrientation::LandscapeLeft: return s.toLandscapeLeft;
        case ScreenOrientation::LandscapeRight: return s.toLandscapeRight;
        case ScreenOrientation::AutoRotation: return false;
    }
    return false;
}

// While auto-rotating, turn to the device's orientation when it is one of the four and allowed.
void FollowDevice() {
    if (!State().autoRotation) return;
    const int d = static_cast<int>(Input::deviceOrientation());
    if (d < 1 || d > 4) return;
    const auto target = static_cast<ScreenOrientation>(d);  // the four share their numbers
    // A disallowed target leaves the screen as it is, so clearing the flag of the orientation now
    // shown does not turn the screen away from it.
    if (Allowed(target)) Show(target);
}

}  // namespace

int Screen::width() { return State().width; }
int Screen::height() { return State().height; }

void Screen::SetResolution(int width, int height) {
    // The orientation is left alone, so 1920 x 1080 set in Portrait becomes 1080 x 1920 on a later
    // turn to landscape.
    State().width = width < 1 ? 1 : width;
    State().height = height < 1 ? 1 : height;
}

float Screen::dpi() { return State().dpi; }
void Screen::SetDpi(float dpi) { State().dpi = dpi; }
int Screen::refreshRate() { return State().refreshRate; }
void Screen::SetRefreshRate(int hz) { State().refreshRate = hz; }

ScreenOrientation Screen::orientation() { return State().orientation; }

void Screen::SetOrientation(ScreenOrientation orientation) {
    const int value = static_cast<int>(orientation);
    if (value < 1 || value > 5) {
        Log::Warning("Screen orientation " + std::to_string(value) + " is not a valid orientation; ignored.");
        return;
    }
    if (orientation == ScreenOrientation::AutoRotation) {
        // Set before FollowDevice, which returns at once while the mode is off.
        State().autoRotation = true;
        FollowDevice();
        return;
    }
    State().autoRotation = false;
    Show(orientation);
}

bool Screen::autoRotationEnabled() { return State().autoRotation; }

bool Screen::autorotateToPortrait() { return State().toPortrait; }
bool Screen::autorotateToPortraitUpsideDown() { return State().toPortraitUpsideDown; }
bool Screen::autorotateToLandscapeLeft() { return State().toLandscapeLeft; }
bool Screen::autorotateToLandscapeRight() { return State().toLandscapeRight; }

// Like its three siblings, stores the flag even when auto-rotation is off. With it on, allowing
// the orientation the device already has turns the screen within this call.
void Screen::SetAutorotateToPortrait(bool allowed) {
    State().toPortrait = allowed;
    FollowDevice();
}
void Screen::SetAutorotateToPortraitUpsideDown(bool allowed) {
    State().toPortraitUpsideDown = allowed;
    FollowDevice();
}
void Screen::SetAutorotateToLandscapeLeft(bool allowed) {
    State().toLandscapeLeft = allowed;
    FollowDevice();
}
void Screen::SetAutorotateToLandscapeRight(bool allowed) {
    State().toLandscapeRight = allowed;
    FollowDevice();
}

int Screen::sleepTimeout() { return State().sleepTimeout; }
void Screen::SetSleepTimeout(int value) { State().sleepTimeout = value; }

// Overwrites the state without going through Show, so the default size is not swapped and the
// device is not consulted.
void Screen::ResetForTests() { State() = ScreenState{}; }

// The argument is unused because FollowDevice asks Input again; Input must therefore report the
// new orientation before it calls this.
void Screen::OnDeviceOrientationChanged(DeviceOrientation) { FollowDevice(); }

}  // namespace engine
