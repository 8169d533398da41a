/*
 * Turns queued key presses and releases into key state that stays fixed for a whole frame. The
 * Simulate calls only append to a pending list; BeginFrame replays that list against the per-key
 * flags, and the queries just read those flags. Everything sits in one function-local static with
 * no lock, and device orientation bypasses the queue.
 */
#include "platform/engine/input.hpp"

#include <array>
#include <vector>

#include "platform/engine/screen.hpp"

namespace engine {
namespace {

struct KeyState {
    bool held = false;
    bool down = false;  // went down at this frame's start
    bool up = false;    // went up at this frame's start
};

struct PendingChange {
    int key;
    bool press;
};

struct InputState {
    std::array<KeyState, kKeyCodeLimit> keys{};
    // Simulated changes not yet shown, in call order. Two buffers swapped each frame, so steady-state
    // frames allocate nothing.
    std::vector<PendingChange> pending;
    std::vector<PendingChange> carried;
    DeviceOrientation deviceOrientation = DeviceOrientation::Portrait;
};

InputState& State() {
    static InputState state;
    return state;
}

bool InRange(KeyCode key) {
    const int code = static_cast<int>(key);
    return code >= 0 && code < kKeyCodeLimit;
}

void Queue(KeyCode key, bool press) {
    // Refusing None here means it can never be held and so never trips anyKey; the range check
    // keeps BeginFrame's indexing in bounds.
    if (!InRange(key) || key == KeyCode::None) return;
    State().pending.push_back({static_cast<int>(key), press});
}

}  // namespace

// With a key up and press, release, press queued, the first frame applies the press and carries
// two changes, the second applies the release and carries one, the third applies the last press.
void Input::BeginFrame() {
    InputState& s = State();
    std::array<bool, kKeyCodeLimit> changed{};
    for (KeyState& k : s.keys) k.down = k.up = false;
    s.carried.clear();
    for (const PendingChange& change : s.pending) {
        KeyState& k = s.keys[static_cast<std::size_t>(change.key)];
        if (changed[static_cast<std::size_t>(change.key)]) {
            s.carried.push_back(change);  // one change per key per frame; the rest wait
            continue;
        }
        // An ignored change leaves the key unmarked, so a later one can still show this frame: for
        // a held key with press, release queued, the release applies now.
        if (change.press == k.held) continue;  // press while held / release while up: nothing changes
        k.held = change.press;
        (change.press ? k.down : k.up) = true;
        changed[static_cast<std::size_t>(change.key)] = true;
    }
    // Carried changes go ahead of anything simulated later, which keeps call order.
    s.pending.swap(s.carried);
}

bool Input::GetKeyDown(KeyCode key) { return InRange(key) && State().keys[static_cast<std::size_t>(key)].down; }
bool Input::GetKey(KeyCode key) { return InRange(key) && State().keys[static_cast<std::size_t>(key)].held; }
bool Input::GetKeyUp(KeyCode key) { return InRange(key) && State().keys[static_cast<std::size_t>(key)].up; }

bool Input::anyKey() {
    for (const KeyState& k : State().keys) {
        if (k.held) return true;
    }
    return false;
}

bool Input::anyKeyDown() {
    for (const KeyState& k : State().keys) {
        if (k.down) return true;
    }
    return false;
}

void Input::SimulateKeyDown(KeyCode key) { Queue(key, true); }
void Input::SimulateKeyUp(KeyCode key) { Queue(key, false); }

DeviceOrientation Input::deviceOrientation() { return State().deviceOrientation; }

void Input::SetDeviceOrientation(DeviceOrientation orientation) {
    // Stored first, so code reached through Screen already reads the new orientation.
    State().deviceOrientation = orientation;
    Screen::OnDeviceOrientationChanged(orientation);
}

void Input::ResetForTests() {
    InputState& s = State();
    s.keys.fill(KeyState{});
    s.pending.clear();
    s.carried.clear();
    s.deviceOrientation = DeviceOrientation::Portrait;
}

}  // namespace engine
