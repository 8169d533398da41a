#pragma once
// Keyboard polling and the device's physical orientation.
//
// Key state changes only at Input::BeginFrame() (the World calls it at the start of every frame), so a key
// reads the same all frame long. Key presses come from SimulateKeyDown/SimulateKeyUp: the host's keyboard
// feed and the test hook alike. A simulated press shows in the next frame: GetKeyDown is true in that one
// frame, GetKey from then until a simulated release shows, and GetKeyUp in the frame the release shows.
// Each key changes state at most once per frame: a press and a release simulated before the same
// BeginFrame show in two successive frames (a tap lasts one frame); further changes wait in order.
// A press of a key already held and a release of a key already up are ignored.
// Main thread only.
#include <cstdint>

namespace engine {

// Values follow the engine's numbering (ASCII for printable keys), so a key can be stored as its number.
enum class KeyCode : int {
    None = 0,
    Backspace = 8,
    Tab = 9,
    Return = 13,
    Pause = 19,
    Escape = 27,
    Space = 32,
    Comma = 44,
    Minus = 45,
    Period = 46,
    Slash = 47,
    Alpha0 = 48, Alpha1, Alpha2, Alpha3, Alpha4, Alpha5, Alpha6, Alpha7, Alpha8, Alpha9,
    A = 97, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Delete = 127,
    Keypad0 = 256, Keypad1, Keypad2, Keypad3, Keypad4, Keypad5, Keypad6, Keypad7, Keypad8, Keypad9,
    KeypadEnter = 271,
    UpArrow = 273,
    DownArrow = 274,
    RightArrow = 275,
    LeftArrow = 276,
    Insert = 277,
    Home = 278,
    End = 279,
    PageUp = 280,
    PageDown = 281,
    F1 = 282, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15,
    RightShift = 303,
    LeftShift = 304,
    RightControl = 305,
    LeftControl = 306,
    RightAlt = 307,
    LeftAlt = 308,
};

// Largest KeyCode value + 1; codes outside [0, kKeyCodeLimit) read as never pressed and are ignored.
inline constexpr int kKeyCodeLimit = 512;

// Physical orientation of the device. Only Portrait..LandscapeRight are one of the four screen
// orientations; Unknown, FaceUp and FaceDown never rotate the screen.
enum class DeviceOrientation : int {
    Unknown = 0,
    Portrait = 1,
    PortraitUpsideDown = 2,
    LandscapeLeft = 3,
    LandscapeRight = 4,
    FaceUp = 5,
    FaceDown = 6,
};

class Input {
public:
    // Applies the pending simulated changes (at most one per key) and clears last frame's down/up flags.
    static void BeginFrame();

    static bool GetKeyDown(KeyCode key);  // went down at this frame's start
    static bool GetKey(KeyCode key);      // held during this frame
    static bool GetKeyUp(KeyCode key);    // went up at this frame's start
    static bool anyKey();                 // some key held
    static bool anyKeyDown();             // some key went down this frame

    // Queue a press or release for the next BeginFrame (see the header comment).
    static void SimulateKeyDown(KeyCode key);
    static void SimulateKeyUp(KeyCode key);

    // Default Portrait (the host stands in for a phone held upright). Setting it takes effect at once and
    // lets the Screen auto-rotate when its orientation is AutoRotation.
    static DeviceOrientation deviceOrientation();
    static void SetDeviceOrientation(DeviceOrientation orientation);

    // Every key up, nothing pending, device orientation Portrait.
    static void ResetForTests();
};

}  // namespace engine
