// Scripted permission answers (delivered on later frames) and the scripted device orientation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/android/device_orientation_provider.hpp"
#include "platform/android/permission.hpp"
#include "platform/engine/input.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/world.hpp"

namespace {

using android::Permission;
using android::PermissionAnswer;

// Asks for the camera in its first Update and records the frame of each answer.
class Asker : public engine::Component {
public:
    // Entry i of `answers` arrived in frame `frames[i]`; Record appends to both together.
    std::vector<std::string> answers;
    std::vector<std::int64_t> frames;
    bool asked = false;
    void Update() override {
        // Update runs every frame, so this guard keeps it to one request per component.
        if (asked) return;
        asked = true;
        // Noted before the request, so a delay can be measured from the frame that asked.
        askedFrame = engine::World::current()->frameIndex();
        // The callbacks hold a raw `this`, so the component must stay alive until its answer has
        // been delivered.
        Permission::RequestUserPermission(Permission::Camera, {[this](const std::string& p) { Record("granted " + p); },
                                                               [this](const std::string& p) { Record("denied " + p); }});
    }
    void Record(std::string what) {
        answers.push_back(std::move(what));
        frames.push_back(engine::World::current()->frameIndex());
    }
    std::int64_t askedFrame = -1;
};

class ServicesTest : public ::testing::Test {
protected:
    // Permission and Input keep static state, so grants, counts and held keys would otherwise leak
    // from one test into the next.
    void SetUp() override {
        Permission::ResetForTests();
        engine::Input::ResetForTests();
    }
    void TearDown() override {
        Permission::ResetForTests();
        engine::Input::ResetForTests();
    }
    engine::World world{true};
};

TEST_F(ServicesTest, PermissionAnswersArriveOnALaterFrame) {
    struct Case {
        PermissionAnswer answer;
        int delay;
        std::string want;
        bool grantedAfter;
    };
    const std::vector<Case> cases = {
        {PermissionAnswer::Granted, 1, "granted android.permission.CAMERA", true},
        {PermissionAnswer::Denied, 1, "denied android.permission.CAMERA", false},
        {PermissionAnswer::Granted, 3, "granted android.permission.CAMERA", true},
    };
    for (const Case& c : cases) {
        // Without this, the grant from the first case would still stand when the denied case
        // expects no authorization.
        Permission::ResetForTests();
        Permission::SetAnswer(Permission::Camera, c.answer, c.delay);
        auto* asker = engine::GameObject::Create("asker")->AddComponent<Asker>();
        // The first step runs the asker's Update, which makes the request.
        world.Step(0.02);
        ASSERT_TRUE(asker->asked);
        EXPECT_TRUE(asker->answers.empty()) << "never inside the request's own frame";
        // Two frames more than the delay needs, so a second delivery of the same answer would show
        // up in the list.
        for (int i = 0; i < c.delay + 2; ++i) world.Step(0.02);
        ASSERT_EQ(asker->answers, std::vector<std::string>{c.want});
        // With a delay of 3, a request made in frame f is answered in frame f + 3 exactly.
        EXPECT_EQ(asker->frames[0], asker->askedFrame + c.delay);
        EXPECT_EQ(Permission::HasUserAuthorizedPermission(Permission::Camera), c.grantedAfter);
        EXPECT_EQ(Permission::RequestCount(Permission::Camera), 1);
        EXPECT_EQ(Permission::PendingCount(Permission::Camera), 0);
        engine::Object::Destroy(asker->gameObject());
    }
}

TEST_F(ServicesTest, PendingPermissionWaitsForItsAnswer) {
    Permission::SetAnswer(Permission::Camera, PermissionAnswer::Pending);
    auto* asker = engine::GameObject::Create("asker")->AddComponent<Asker>();
    // Pending has no delay to run out, so stepping alone must not bring an answer.
    for (int i = 0; i < 10; ++i) world.Step(0.02);
    EXPECT_TRUE(asker->answers.empty());
    EXPECT_EQ(Permission::PendingCount(Permission::Camera), 1);

    // Answer returns how many waiting requests it settled, hence 1 here and 0 once the queue is
    // empty.
    EXPECT_EQ(Permission::Answer(Permission::Camera, true), 1);
    EXPECT_TRUE(asker->answers.empty()) << "the answer is delivered on a frame, not inside Answer";
    world.Step(0.02);
    world.Step(0.02);
    EXPECT_EQ(asker->answers, std::vector<std::string>{"granted android.permission.CAMERA"});
    EXPECT_TRUE(Permission::HasUserAuthorizedPermission(Permission::Camera));
    EXPECT_EQ(Permission::Answer(Permission::Camera, true), 0) << "nothing left to answer";
}

TEST_F(ServicesTest, GrantStateIsPerPermission) {
    EXPECT_FALSE(Permission::HasUserAuthorizedPermission(Permission::Camera));
    // Sets the state directly, with no request or callback involved.
    Permission::SetGranted(Permission::Camera, true);
    EXPECT_TRUE(Permission::HasUserAuthorizedPermission(Permission::Camera));
    EXPECT_FALSE(Permission::HasUserAuthorizedPermission("android.permission.RECORD_AUDIO"));
}

TEST_F(ServicesTest, DeviceOrientationFollowsTimelineAndKeys) {
    using engine::DeviceOrientation;
    auto* provider = engine::GameObject::Create("orientation")->AddComponent<android::DeviceOrientationProvider>();
    // The later entry is listed first, so the result must depend on the times and not on the order
    // given.
    provider->SetTimeline({{0.25, DeviceOrientation::LandscapeRight}, {0.0, DeviceOrientation::LandscapeLeft}});

    // Frames of 0.1 s: the first Update is time 0 of the timeline.
    world.Step(0.1);
    EXPECT_EQ(engine::Input::deviceOrientation(), DeviceOrientation::LandscapeLeft);
    world.Step(0.1);
    world.Step(0.1);
    EXPECT_EQ(engine::Input::deviceOrientation(), DeviceOrientation::LandscapeLeft) << "0.2 s: not yet";
    // The four steps sample the timeline at 0, 0.1, 0.2 and 0.3 s; only the last is past the entry
    // at 0.25.
    world.Step(0.1);
    EXPECT_EQ(engine::Input::deviceOrientation(), DeviceOrientation::LandscapeRight);

    // A key overrides what the timeline last set.
    engine::Input::SimulateKeyDown(engine::KeyCode::Alpha5);
    world.Step(0.1);
    EXPECT_EQ(engine::Input::deviceOrientation(), DeviceOrientation::FaceUp);
    engine::Input::SimulateKeyUp(engine::KeyCode::Alpha5);

    // With keys off, Alpha2 is ignored. The orientation stays FaceUp, so the timeline does not put
    // its earlier LandscapeRight back either.
    provider->keysEnabled = false;
    engine::Input::SimulateKeyDown(engine::KeyCode::Alpha2);
    world.Step(0.1);
    EXPECT_EQ(engine::Input::deviceOrientation(), DeviceOrientation::FaceUp);
}

}  // namespace
