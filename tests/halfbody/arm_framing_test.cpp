// The arm solve at the framing the application ships with: the synthetic performer's default camera
// (a half-body user 1 m in front of the phone), mirrored landscape frames (display orientation 3), the
// solver's default forearm depth and the muscle clamp on the rig, as in the main scene. The poses and
// their hand-computed forearms: arm_framing_poses.hpp.
#include <gtest/gtest.h>

#include "halfbody/arm_framing_poses.hpp"
#include "halfbody/avatar_muscle.hpp"
#include "halfbody/performer_frames_support.hpp"

namespace fingers_test {
namespace {

constexpr int kLandscape = 3;  // the phone held in landscape (LandscapeLeft)

class ArmFramingTest : public PerformerFramesTest {
protected:
    void SetUp() override {
        PerformerFramesTest::SetUp();
        // The main scene's rig carries the muscle clamp, which the solver runs between arm and fingers.
        auto* muscle = rig->AddComponent<Tolvane::AvatarMuscle>();
        world.Step(0.0);
        fingers->am = muscle;
        MakePerformer(android::PerformerCamera{}, kLandscape);
    }
};

// The avatar forearm's projection on the image plane points the performer's way, and the forearm leans
// towards the camera by the fixed depth against the image forearm's length, whatever the performer's
// own lean.
TEST_F(ArmFramingTest, ForearmFollowsTheImageAndLeansByTheFixedDepth) {
    ASSERT_FLOAT_EQ(fingers->kHandZ, 0.2f);
    ASSERT_LT(Vector3::Distance(performer->camera().position, Vector3{0.0f, 1.3f, 1.0f}), 1e-6f);
    ASSERT_FLOAT_EQ(performer->camera().focalPixels, 480.0f);
    ASSERT_FLOAT_EQ(aspect, 0.75f);
    for (const arm_framing::ArmPose& p : arm_framing::kPoses) {
        SCOPED_TRACE(p.name);
        FeedPose(arm_framing::MakePose(p));
        for (const bool left : {true, false}) {
            const Vector3 hand = WorldPosition(left ? HumanBodyBones::LeftHand : HumanBodyBones::RightHand);
            const Vector3 lower = WorldPosition(left ? HumanBodyBones::LeftLowerArm : HumanBodyBones::RightLowerArm);
            arm_framing::ExpectForearm(p, left, hand - lower);
        }
    }
}

}  // namespace
}  // namespace fingers_test
