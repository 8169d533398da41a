// The status line's hands part: once the tracking solution has set up the hand late pass on the
// full-body puppet, each hand's state (tracked, hold, fade, body) and confidence.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "app/tolvane_manager.hpp"
#include "filters/motion_clock.hpp"
#include "fullbody/body_mode_switch.hpp"
#include "fullbody/full_body_status.hpp"
#include "fullbody/hand_finger_late_pass.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using engine::Vector3;

// Returns the text from "hands" to the end of the line, without the space in front of it. A line
// with no hands part gives an empty string, so one comparison covers both cases.
std::string HandsPart(const std::string& line) {
    const std::size_t at = line.find(" hands ");
    return at == std::string::npos ? std::string() : line.substr(at + 1);
}

TEST(HandStatusLine, ShowsEachHandsStateAndConfidence) {
    engine::World world;
    auto* pelm = engine::GameObject::Create("TolvaneManager")->AddComponent<::TolvaneManager>();
    pelm->applySettingsAtStart = false;
    pelm->ipSettings->fullbody = 1;
    engine::GameObject* root = engine::GameObject::Create("OrvatRoot");
    ASSERT_NE(engine::AvatarPrefab::Default()->Instantiate("TolvaneAvatarAMode", root->transform()), nullptr);
    engine::GameObject* line = engine::GameObject::Create("Orvat", root->transform());
    auto* solution = line->AddComponent<HolisticTrackingSolution>();
    solution->multiPoseFeed = line->AddComponent<LandmarkWebcamTestMulti>();
    auto* hub = line->AddComponent<TolvaneManager>();
    solution->manager = hub;
    engine::GameObject* settings = engine::GameObject::Create("settings");
    settings->SetActive(false);
    auto* blender = settings->AddComponent<MoCapAnimBlender>();
    blender->manager = hub;
    blender->copyHandSmplxFingerAnim = false;
    solution->mcab = blender;
    auto* bodyMode = engine::GameObject::Create("BodyMode")->AddComponent<BodyModeSwitch>();
    bodyMode->orvatRoot = root;
    bodyMode->solution = solution;
    // In the solution's own test, auto play takes three steps: Start, making the source, then the
    // start check. Four steps leave one to spare.
    for (int i = 0; i < 4; ++i) world.Step(1.0 / 30.0);
    ASSERT_TRUE(solution->Running());

    FullBodyStatus status;
    std::string out;
    status.Report(1.0, out);
    EXPECT_EQ(HandsPart(out), "") << "no hand late pass before the first source frame: " << out;

    AModeNative::NativeTrackingFrame frame;
    frame.Info.FrameWidth = 640;
    frame.Info.FrameHeight = 480;
    frame.Info.FrameSequence = 1;
    solution->OnSourceFrame(frame);  // sets up the finger solve on the puppet
    HandFingerLatePass* late = solution->HandLatePass();
    ASSERT_NE(late, nullptr);
    float t = 0.0f;
    auto step = [&](bool leftTracked, const std::array<Vector3, 21>& hand) {
        // The injected time moves by the same 1/30 s as the world step and is set before the
        // submits, so both hands' inputs and the step that follows share one time.
        t += 1.0f / 30.0f;
        MotionClock::Inject(t, 1.0f / 30.0f);
        late->Submit(true, HandInput{leftTracked, hand, {}, 0, 0, false});
        // The right hand gets the same landmarks but is never marked tracked, so its state stays
        // body all through the test.
        late->Submit(false, HandInput{false, hand, {}, 0, 0, false});
        world.Step(1.0 / 30.0);
    };
    std::array<Vector3, 21> hand{};
    const Vector3 wrist(0.5f, -0.6f, 0.0f);
    const Vector3 knuckles[4] = {{-0.03f, 0.09f, 0}, {-0.01f, 0.1f, 0}, {0.01f, 0.095f, 0}, {0.03f, 0.085f, 0}};
    for (int k = 1; k <= 4; ++k) hand[k] = wrist + Vector3(-0.02f * k, 0.02f * k, -0.005f * k);
    hand[0] = wrist;
    // Finger f fills landmarks 5 + 4f to 8 + 4f, so the last finger ends at 20 and the array of 21
    // is full.
    for (int f = 0; f < 4; ++f)
        for (int j = 0; j < 4; ++j) hand[5 + 4 * f + j] = wrist + knuckles[f] + Vector3(0, 0.025f * j, -0.003f * j);

    step(false, hand);
    status.Report(2.0, out);
    EXPECT_EQ(HandsPart(out), "hands left body 0.13 right body 0.13") << out;
    // Ten steps are a third of a second. The right hand also reaches 1.00 without one tracked
    // input, so the number beside body does not say that a hand is tracked.
    for (int i = 0; i < 10; ++i) step(true, hand);
    status.Report(3.0, out);
    EXPECT_EQ(HandsPart(out), "hands left tracked 1.00 right body 1.00") << out;
    for (int i = 0; i < 3; ++i) step(false, hand);  // 0.1 s lost
    status.Report(4.0, out);
    EXPECT_EQ(HandsPart(out), "hands left hold 1.00 right body 1.00") << out;
    // The untracked steps add up over the blocks: 3, then 9, then 16 of them at 1/30 s, which
    // gives the 0.1, 0.3 and 0.53 s.
    for (int i = 0; i < 6; ++i) step(false, hand);  // 0.3 s
    status.Report(5.0, out);
    EXPECT_EQ(HandsPart(out), "hands left fade 1.00 right body 1.00") << out;
    for (int i = 0; i < 7; ++i) step(false, hand);  // 0.53 s
    status.Report(6.0, out);
    EXPECT_EQ(HandsPart(out), "hands left body 1.00 right body 1.00") << out;
    // The clock is injected through static calls, so the injected time is not tied to this test's
    // world and has to be taken back by hand.
    MotionClock::ClearInjection();
}

}  // namespace
}  // namespace Orvat
