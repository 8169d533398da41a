// Keyboard polling: what GetKeyDown / GetKey / GetKeyUp read frame by frame after simulated presses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/engine/application.hpp"
#include "platform/engine/input.hpp"

namespace {

using engine::Input;
using engine::KeyCode;

// Input is used through static calls, so key state outlives a test. Resetting on both sides
// shields each test from earlier ones and leaves nothing behind for later ones.
class InputTest : public testing::Test {
protected:
    void SetUp() override { engine::Application::ResetForTests(); }
    void TearDown() override { engine::Application::ResetForTests(); }
};

// One frame of a script: the simulated changes made before the frame starts ('+' press, '-' release, in
// order), then what the key reads during that frame as "DHU" (down, held, up), '.' for false.
struct Frame {
    const char* ops;
    const char* reads;
};

struct Script {
    const char* name;
    std::vector<Frame> frames;
};

// Each letter has a fixed position, so one string comparison checks all three queries and a
// failure shows which of them differed.
std::string Read(KeyCode key) {
    std::string s;
    s += Input::GetKeyDown(key) ? 'D' : '.';
    s += Input::GetKey(key) ? 'H' : '.';
    s += Input::GetKeyUp(key) ? 'U' : '.';
    return s;
}

TEST_F(InputTest, ScriptedPressesReadFrameByFrame) {
    // At most one queued change per key takes effect each frame. For the tap, "+-" queues both
    // changes at once: the first frame applies the press (DH.), the second the release (..U), and
    // the third has nothing left (...).
    const Script scripts[] = {
        {"press, hold, release", {{"+", "DH."}, {"", ".H."}, {"", ".H."}, {"-", "..U"}, {"", "..."}}},
        {"tap within one frame lasts one frame", {{"+-", "DH."}, {"", "..U"}, {"", "..."}}},
        {"press while held changes nothing", {{"+", "DH."}, {"+", ".H."}, {"", ".H."}}},
        {"release while up changes nothing", {{"-", "..."}, {"", "..."}}},
        {"release then press while held", {{"+", "DH."}, {"-+", "..U"}, {"", "DH."}, {"", ".H."}}},
        {"changes queue one per frame", {{"+-+-", "DH."}, {"", "..U"}, {"", "DH."}, {"", "..U"}, {"", "..."}}},
        {"nothing simulated", {{"", "..."}}},
    };
    for (const Script& script : scripts) {
        // Some scripts end with the key still held, as "press while held" does, so each one must
        // start from a clean state.
        Input::ResetForTests();
        for (std::size_t f = 0; f < script.frames.size(); ++f) {
            for (const char* op = script.frames[f].ops; *op; ++op) {
                (*op == '+' ? Input::SimulateKeyDown : Input::SimulateKeyUp)(KeyCode::F10);
            }
            // Must come after the script's changes and before the read, because queued changes
            // become visible only here.
            Input::BeginFrame();
            EXPECT_EQ(Read(KeyCode::F10), script.frames[f].reads) << script.name << ", frame " << f;
        }
    }
}

TEST_F(InputTest, SimulatedChangeShowsOnlyAfterTheNextFrameStarts) {
    Input::SimulateKeyDown(KeyCode::Space);
    EXPECT_FALSE(Input::GetKey(KeyCode::Space));
    EXPECT_FALSE(Input::GetKeyDown(KeyCode::Space));
    Input::BeginFrame();
    EXPECT_TRUE(Input::GetKeyDown(KeyCode::Space));
    Input::SimulateKeyUp(KeyCode::Space);
    EXPECT_TRUE(Input::GetKey(KeyCode::Space)) << "a release waits for the next frame too";
}

TEST_F(InputTest, KeysAreIndependent) {
    Input::SimulateKeyDown(KeyCode::A);
    Input::SimulateKeyDown(KeyCode::F11);
    Input::BeginFrame();
    EXPECT_TRUE(Input::GetKeyDown(KeyCode::A));
    EXPECT_TRUE(Input::GetKeyDown(KeyCode::F11));
    EXPECT_FALSE(Input::GetKey(KeyCode::B));
    EXPECT_TRUE(Input::anyKeyDown());

    Input::SimulateKeyUp(KeyCode::A);
    Input::BeginFrame();
    EXPECT_TRUE(Input::GetKeyUp(KeyCode::A));
    EXPECT_TRUE(Input::GetKey(KeyCode::F11));
    // anyKeyDown reports new presses only, so it is false in this frame, while anyKey stays true
    // because F11 is still held.
    EXPECT_FALSE(Input::anyKeyDown());
    EXPECT_TRUE(Input::anyKey());

    Input::SimulateKeyUp(KeyCode::F11);
    Input::BeginFrame();
    // The frame that reports a release no longer counts the key as held.
    EXPECT_FALSE(Input::anyKey());
}

TEST_F(InputTest, CodesOutsideTheTableAndNoneAreIgnored) {
    // Covers None, a value below the table, the first value past its end and one far beyond, so
    // both bounds are tested.
    const KeyCode odd[] = {KeyCode::None, static_cast<KeyCode>(-1), static_cast<KeyCode>(engine::kKeyCodeLimit),
                           static_cast<KeyCode>(100000)};
    for (KeyCode key : odd) Input::SimulateKeyDown(key);
    Input::BeginFrame();
    for (KeyCode key : odd) {
        EXPECT_FALSE(Input::GetKeyDown(key));
        EXPECT_FALSE(Input::GetKey(key));
    }
    EXPECT_FALSE(Input::anyKey());
}

TEST_F(InputTest, ResetReleasesHeldAndPendingKeys) {
    Input::SimulateKeyDown(KeyCode::Escape);
    Input::BeginFrame();
    // Return is still queued when the reset comes, while Escape is already held; the reset has to
    // clear both kinds of state.
    Input::SimulateKeyDown(KeyCode::Return);
    Input::ResetForTests();
    EXPECT_FALSE(Input::GetKey(KeyCode::Escape));
    Input::BeginFrame();
    EXPECT_FALSE(Input::GetKeyDown(KeyCode::Return));
    // A reset is not a release: the key that was held goes up without an up event.
    EXPECT_FALSE(Input::GetKeyUp(KeyCode::Escape));
}

TEST_F(InputTest, DeviceOrientationIsSettable) {
    EXPECT_EQ(Input::deviceOrientation(), engine::DeviceOrientation::Portrait);
    Input::SetDeviceOrientation(engine::DeviceOrientation::FaceDown);
    // Unlike key changes, the orientation is readable at once, with no BeginFrame in between.
    EXPECT_EQ(Input::deviceOrientation(), engine::DeviceOrientation::FaceDown);
    EXPECT_EQ(static_cast<int>(engine::DeviceOrientation::FaceDown), 6);
}

}  // namespace
