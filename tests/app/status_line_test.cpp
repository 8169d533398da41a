#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/status_board.hpp"
#include "app/tracking_status.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"
#include "tracking/holistic_frame.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"

namespace Tolvane {
namespace {

class StatusLineTest : public ::testing::Test {
protected:
    StatusLineTest() { StatusBoard::ResetForTests(); }
    ~StatusLineTest() override { StatusBoard::ResetForTests(); }

    engine::World world;  // manual clock: realtime moves with the frames
};

TEST_F(StatusLineTest, ComposeListsNonEmptyTextsInRegistrationOrder) {
    std::vector<std::string> texts = {"a b", "", "c"};
    const char* labels[] = {"one", "two", "three"};
    std::vector<int> tokens;
    for (int i = 0; i < 3; ++i)
        tokens.push_back(StatusBoard::Register(labels[i], [&texts, i](std::string& out) { out = texts[i]; }));
    EXPECT_EQ(StatusBoard::Compose(29.96), "fps 30.0 | one: a b | three: c");
    // Each provider starts from an empty text: a provider that appends does not repeat its last one.
    texts = {"x", "y", ""};
    EXPECT_EQ(StatusBoard::Compose(1.0), "fps 1.0 | one: x | two: y");
    StatusBoard::Unregister(tokens[0]);
    EXPECT_EQ(StatusBoard::Compose(1.0), "fps 1.0 | two: y");
}

// The tracked parts describe the newest frame only while it is current: once frames stop arriving
// for longer than the router's person timeout, the line says "tracked none".
TEST_F(StatusLineTest, TrackedPartsAreThoseOfACurrentFrame) {
    auto* status = engine::GameObject::Create("MediaPipeInput")->AddComponent<TrackingStatus>();
    std::vector<float> pose(HolisticFrame::PoseLength, 0.5f), hand(HolisticFrame::HandLength, 0.5f),
        weights(HolisticFrame::BlendShapeCount, 0.1f);
    HolisticFrame frame;
    frame.sequence = 7;
    frame.pose = pose;
    frame.rightHand = hand;
    frame.faceBlendShapes = weights;
    world.Step(1.0 / 30.0);

    const struct {
        const char* what;
        bool pose, hands, face;
        double after;  // seconds from the frame to the report
        const char* tracked;
    } cases[] = {
        {"all parts, just now", true, true, true, 0.0, "tracked pose hands face person"},
        {"all parts, 0.2 s ago", true, true, true, 0.2, "tracked pose hands face person"},
        {"all parts, input stopped 1 s ago", true, true, true, 1.0, "tracked none person"},
        {"face only", false, false, true, 0.0, "tracked face person"},
        {"nothing", false, false, false, 0.0, "tracked none person"},
    };
    for (const auto& c : cases) {
        frame.pose = c.pose ? std::span<float>(pose) : std::span<float>();
        frame.rightHand = c.hands ? std::span<float>(hand) : std::span<float>();
        frame.faceBlendShapes = c.face ? std::span<float>(weights) : std::span<float>();
        MediaPipeInputSourceController::RawFrameReceived().Raise(frame, false);
        std::string text;
        status->Report(engine::Time::realtimeSinceStartupAsDouble() + c.after, text);
        EXPECT_NE(text.find(c.tracked), std::string::npos) << c.what << ": " << text;
        EXPECT_NE(text.find("seq 7 "), std::string::npos) << text;
        world.Step(1.0 / 30.0);
    }
    EXPECT_EQ(status->framesReceived(), 5);
}

}  // namespace
}  // namespace Tolvane
