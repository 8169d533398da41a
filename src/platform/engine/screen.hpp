#pragma once
// The display: size in pixels, orientation with auto-rotation, and the sleep timeout. Main thread only.
//
// orientation() is the orientation the screen shows now, always one of the four concrete values. Setting
// a concrete orientation shows it at once. Setting AutoRotation keeps the current one and from then on
// follows Input's device orientation whenever that is one of the four and its autorotate flag is on
// (checked at once, and at every device-orientation change or flag change).
// Width and height follow the orientation: when the screen turns between a portrait and a landscape
// orientation the two values swap, so a portrait screen is never wider than tall unless set so.
#include "platform/engine/input.hpp"

namespace engine {

enum class ScreenOrientation : int {
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 3,
    LandscapeRight = 4,
    AutoRotation = 5,
};

struct SleepTimeout {
    static constexpr int NeverSleep = -1;
    static constexpr int SystemSetting = -2;
};

class Screen {
public:
    static int width();    // default 1080
    static int height();   // default 1920
    // Sets the size as it is in the current orientation; values below 1 are clamped to 1.
    static void SetResolution(int width, int height);
    static float dpi();                 // default 420
    static void SetDpi(float dpi);
    static int refreshRate();           // Hz, default 60
    static void SetRefreshRate(int hz);

    static ScreenOrientation orientation();           // default Portrait; never AutoRotation
    // A value outside 1..5 is ignored (with a log warning).
    static void SetOrientation(ScreenOrientation orientation);
    static bool autoRotationEnabled();                // the last SetOrientation was AutoRotation

    // Which orientations auto-rotation may turn to. Default: all four on.
    static bool autorotateToPortrait();
    static bool autorotateToPortraitUpsideDown();
    static bool autorotateToLandscapeLeft();
    static bool autorotateToLandscapeRight();
    static void SetAutorotateToPortrait(bool allowed);
    static void SetAutorotateToPortraitUpsideDown(bool allowed);
    static void SetAutorotateToLandscapeLeft(bool allowed);
    static void SetAutorotateToLandscapeRight(bool allowed);

    // Seconds of inactivity before the screen dims, or SleepTimeout::NeverSleep / SystemSetting.
    // Default SystemSetting. Stored as given.
    static int sleepTimeout();
    static void SetSleepTimeout(int value);

    // 1080 x 1920, Portrait, not auto-rotating, all flags on, dpi 420, 60 Hz, SystemSetting.
    static void ResetForTests();

    // Called by Input when the device orientation changes.
    static void OnDeviceOrientationChanged(DeviceOrientation orientation);
};

}  // namespace engine
