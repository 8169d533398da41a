// Screen orientation (fixed and auto-rotating after the device), the size that follows it, sleep timeout.
#include <gtest/gtest.h>

#include "platform/engine/application.hpp"
#include "platform/engine/input.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/screen.hpp"

namespace {

using engine::DeviceOrientation;
using engine::Input;
using engine::Screen;
using engine::ScreenOrientation;

class ScreenTest : public testing::Test {
protected:
    // Screen and Input are static as well, so each test starts from a reset. The 720 by 1280 size
    // is set while the screen is in portrait, and the two different numbers make a swap of width
    // and height visible.
    void SetUp() override {
        engine::Application::ResetForTests();
        Screen::SetResolution(720, 1280);
    }
    void TearDown() override { engine::Application::ResetForTests(); }
};

TEST_F(ScreenTest, DefaultsArePortraitPhone) {
    // Undoes the 720 by 1280 that SetUp applied, so the built-in defaults can be read.
    Screen::ResetForTests();
    EXPECT_EQ(Screen::width(), 1080);
    EXPECT_EQ(Screen::height(), 1920);
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::Portrait);
    EXPECT_FALSE(Screen::autoRotationEnabled());
    EXPECT_TRUE(Screen::autorotateToPortrait() && Screen::autorotateToPortraitUpsideDown() &&
                Screen::autorotateToLandscapeLeft() && Screen::autorotateToLandscapeRight());
    EXPECT_EQ(Screen::sleepTimeout(), engine::SleepTimeout::SystemSetting);
    EXPECT_EQ(Screen::refreshRate(), 60);
}

// Code that stores or casts these values depends on the numbers, so reordering the enumerators
// must fail here.
TEST_F(ScreenTest, EnumValuesAreTheEngines) {
    EXPECT_EQ(static_cast<int>(ScreenOrientation::Portrait), 1);
    EXPECT_EQ(static_cast<int>(ScreenOrientation::PortraitUpsideDown), 2);
    EXPECT_EQ(static_cast<int>(ScreenOrientation::LandscapeLeft), 3);
    EXPECT_EQ(static_cast<int>(ScreenOrientation::LandscapeRight), 4);
    EXPECT_EQ(static_cast<int>(ScreenOrientation::AutoRotation), 5);
    EXPECT_EQ(engine::SleepTimeout::NeverSleep, -1);
    EXPECT_EQ(engine::SleepTimeout::SystemSetting, -2);
}

TEST_F(ScreenTest, FixedOrientationsTurnTheSize) {
    struct Step {
        ScreenOrientation set;
        // The rows build on each other: each starts from the orientation and size the previous one
        // left, so a wrong swap in one row would also upset those after it.
        int width, height;
    } steps[] = {
        {ScreenOrientation::PortraitUpsideDown, 720, 1280},  // portrait to portrait: no swap
        {ScreenOrientation::LandscapeLeft, 1280, 720},
        {ScreenOrientation::LandscapeRight, 1280, 720},      // landscape to landscape: no swap
        {ScreenOrientation::Portrait, 720, 1280},
    };
    for (const Step& step : steps) {
        Screen::SetOrientation(step.set);
        EXPECT_EQ(Screen::orientation(), step.set);
        EXPECT_EQ(Screen::width(), step.width) << static_cast<int>(step.set);
        EXPECT_EQ(Screen::height(), step.height) << static_cast<int>(step.set);
    }
    // A fixed orientation ignores the device.
    Input::SetDeviceOrientation(DeviceOrientation::LandscapeLeft);
    // The loop ended in Portrait, and turning the device to landscape must not change that while
    // auto-rotation is off.
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::Portrait);
}

TEST_F(ScreenTest, AutoRotationFollowsTheDeviceWhereAllowed) {
    // Switched off before auto-rotation starts, so the upside-down row below meets a forbidden
    // orientation.
    Screen::SetAutorotateToPortraitUpsideDown(false);
    Screen::SetOrientation(ScreenOrientation::AutoRotation);
    EXPECT_TRUE(Screen::autoRotationEnabled());
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::Portrait) << "the device starts upright";

    // Rows run in sequence and the shown orientation carries over. A device position that is not
    // allowed, or is not one of the four screen orientations, keeps the last one shown: after
    // LandscapeLeft, the FaceUp, PortraitUpsideDown and Unknown rows all stay at LandscapeLeft
    // with width 1280.
    struct Step {
        DeviceOrientation device;
        ScreenOrientation shown;
        int width;
    } steps[] = {
        {DeviceOrientation::LandscapeLeft, ScreenOrientation::LandscapeLeft, 1280},
        {DeviceOrientation::FaceUp, ScreenOrientation::LandscapeLeft, 1280},              // not one of the four
        {DeviceOrientation::PortraitUpsideDown, ScreenOrientation::LandscapeLeft, 1280},  // flag off
        {DeviceOrientation::Unknown, ScreenOrientation::LandscapeLeft, 1280},
        {DeviceOrientation::LandscapeRight, ScreenOrientation::LandscapeRight, 1280},
        {DeviceOrientation::FaceDown, ScreenOrientation::LandscapeRight, 1280},
        {DeviceOrientation::Portrait, ScreenOrientation::Portrait, 720},
    };
    for (const Step& step : steps) {
        Input::SetDeviceOrientation(step.device);
        EXPECT_EQ(Screen::orientation(), step.shown) << "device " << static_cast<int>(step.device);
        EXPECT_EQ(Screen::width(), step.width) << "device " << static_cast<int>(step.device);
    }
}

TEST_F(ScreenTest, EnablingAFlagOrAutoRotationTurnsAtOnce) {
    // The device already lies in LandscapeRight when auto-rotation begins, but the flag forbids
    // it, so the screen remains in Portrait.
    Screen::SetAutorotateToLandscapeRight(false);
    Input::SetDeviceOrientation(DeviceOrientation::LandscapeRight);
    Screen::SetOrientation(ScreenOrientation::AutoRotation);
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::Portrait);
    // No new device event follows. Allowing the orientation has to re-check the current device
    // position itself, which turns the size from 720 to 1280 wide.
    Screen::SetAutorotateToLandscapeRight(true);
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::LandscapeRight);
    EXPECT_EQ(Screen::width(), 1280);

    // Leaving auto-rotation for a fixed orientation stops following.
    Screen::SetOrientation(ScreenOrientation::Portrait);
    EXPECT_FALSE(Screen::autoRotationEnabled());
    // LandscapeLeft is still allowed by its flag, so only the fixed orientation can be what holds
    // the screen in Portrait.
    Input::SetDeviceOrientation(DeviceOrientation::LandscapeLeft);
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::Portrait);
}

TEST_F(ScreenTest, InvalidOrientationIsIgnoredWithAWarning) {
    engine::LogCapture log;
    // A non-default orientation is chosen first, so a bad value that fell back to Portrait would
    // be noticed.
    Screen::SetOrientation(ScreenOrientation::LandscapeLeft);
    // Valid values run from 1 to 5; these lie just below, just above and well outside that range,
    // and each one has to give its own warning.
    for (int bad : {0, 6, -3}) Screen::SetOrientation(static_cast<ScreenOrientation>(bad));
    EXPECT_EQ(Screen::orientation(), ScreenOrientation::LandscapeLeft);
    EXPECT_EQ(log.Count(engine::LogLevel::Warning), 3u);
}

TEST_F(ScreenTest, ResolutionBelowOneIsClampedAndSleepTimeoutIsStored) {
    // Width and height are clamped separately, so 0 and -5 both become 1 and the size never
    // reaches zero or below.
    Screen::SetResolution(0, -5);
    EXPECT_EQ(Screen::width(), 1);
    EXPECT_EQ(Screen::height(), 1);
    // Both the negative special values and a plain positive number come back unchanged; unlike the
    // resolution, nothing is clamped.
    for (int value : {engine::SleepTimeout::NeverSleep, 30, engine::SleepTimeout::SystemSetting}) {
        Screen::SetSleepTimeout(value);
        EXPECT_EQ(Screen::sleepTimeout(), value);
    }
}

}  // namespace
