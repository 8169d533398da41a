// Arm solve on frames of the synthetic performer: poses in the camera's plane, seen in the native
// tracker's selfie layout (pre-mirrored, so the avatar's left arm follows the performer's right arm as
// a mirror image). Expected directions come from the performer's posed skeleton.
//
// The camera stands far off with a long lens (the framing of a camera 2 m away, the whole T-pose in
// view) so that the image is nearly orthographic: the wrist mapping measures heights against the eye
// points as if they lay in the shoulders' plane, and from 2 m the eyes' lead of 8.5 cm towards the
// camera would read about 8 % high. The arms at the default half-body framing: arm_framing_test.cpp.
#include <gtest/gtest.h>

#include "halfbody/performer_frames_support.hpp"

namespace fingers_test {
namespace {

// x mirrored: the performer's own right side seen as the avatar's left in a selfie view.
Vector3 Mirror(Vector3 v) { return {-v.x, v.y, v.z}; }
Vector3 XY(Vector3 v) { return {v.x, v.y, 0.0f}; }

class PerformerArmTest : public PerformerFramesTest {
protected:
    void SetUp() override {
        PerformerFramesTest::SetUp();
        android::PerformerCamera camera;
        camera.position = {0.0f, 1.39f, 20.0f};
        camera.focalPixels = 4800.0f;
        MakePerformer(camera, 1);
    }

    // The performer's bone on the other side (mirror image), and the avatar's own.
    Vector3 PerformerSegment(HumanBodyBones from, HumanBodyBones to) const {
        return Mirror(skeleton.Position(to) - skeleton.Position(from));
    }
    Vector3 AvatarSegment(HumanBodyBones from, HumanBodyBones to) const { return WorldPosition(to) - WorldPosition(from); }
};

struct ArmPose {
    const char* name;
    float elevation;      // upper arm raised sideways: 0 hanging, 90 horizontal, 180 straight up
    float elbowInPlane;   // forearm turned up within the body's plane (degrees)
};

android::PerformerPose MakePose(const ArmPose& p) {
    android::PerformerPose pose;
    pose.SetRest();
    pose[HumanBodyBones::LeftUpperArm] = android::ArmElevation(true, p.elevation);
    pose[HumanBodyBones::RightUpperArm] = android::ArmElevation(false, p.elevation);
    // A turn about +z lifts the right forearm (+x) and lowers the left one (-x).
    pose[HumanBodyBones::LeftLowerArm] = Quaternion::AngleAxis(-p.elbowInPlane, Vector3::forward());
    pose[HumanBodyBones::RightLowerArm] = Quaternion::AngleAxis(p.elbowInPlane, Vector3::forward());
    return pose;
}

const ArmPose kPoses[] = {
    {"arms down", 0.0f, 0.0f},
    {"raised sideways", 90.0f, 0.0f},
    {"raised overhead", 170.0f, 0.0f},
    {"halfway up", 45.0f, 0.0f},
    {"elbow bent up in the plane", 90.0f, 90.0f},
    {"elbow bent halfway", 45.0f, 60.0f},
};

struct Side {
    const char* name;
    HumanBodyBones upper, lower, hand;              // the avatar's bones
    HumanBodyBones mUpper, mLower, mHand;           // the performer's, other side
};
const Side kSides[] = {
    {"avatar left", HumanBodyBones::LeftUpperArm, HumanBodyBones::LeftLowerArm, HumanBodyBones::LeftHand,
     HumanBodyBones::RightUpperArm, HumanBodyBones::RightLowerArm, HumanBodyBones::RightHand},
    {"avatar right", HumanBodyBones::RightUpperArm, HumanBodyBones::RightLowerArm, HumanBodyBones::RightHand,
     HumanBodyBones::LeftUpperArm, HumanBodyBones::LeftLowerArm, HumanBodyBones::LeftHand},
};

// Without the fixed forearm depth an arm in the camera's plane is reproduced: both bones within 5
// degrees of the performer's, the wrist within 1.5 cm.
TEST_F(PerformerArmTest, ArmsInTheCameraPlaneWithoutForearmDepth) {
    fingers->kHandZ = 0.0f;
    for (const ArmPose& p : kPoses) {
        SCOPED_TRACE(p.name);
        FeedPose(MakePose(p));
        for (const Side& s : kSides) {
            SCOPED_TRACE(s.name);
            EXPECT_LT(Vector3::Angle(AvatarSegment(s.upper, s.lower), PerformerSegment(s.mUpper, s.mLower)), 5.0f);
            EXPECT_LT(Vector3::Angle(AvatarSegment(s.lower, s.hand), PerformerSegment(s.mLower, s.mHand)), 5.0f);
            const Vector3 performerWrist = Mirror(skeleton.Position(s.mHand));
            EXPECT_LT(Vector3::Distance(WorldPosition(s.hand), performerWrist), 0.015f);
        }
    }
}

// With the default forearm depth (0.2 image widths towards the camera) the wrist target still lies on
// the performer's wrist and the forearm points the performer's way in the image plane, while the
// forearm leans towards the camera.
TEST_F(PerformerArmTest, ArmsInTheCameraPlaneWithTheDefaultForearmDepth) {
    for (const ArmPose& p : kPoses) {
        SCOPED_TRACE(p.name);
        FeedPose(MakePose(p));
        for (const Side& s : kSides) {
            SCOPED_TRACE(s.name);
            const bool left = s.upper == HumanBodyBones::LeftUpperArm;
            Vector2 target;
            ASSERT_TRUE(fingers->TryGetLastWristTarget(left, target));
            const Vector3 performerWrist = Mirror(skeleton.Position(s.mHand));
            EXPECT_LT(Vector3::Distance(Vector3{target.x, target.y, 0.0f}, XY(performerWrist)), 0.015f);
            const Vector3 forearm = AvatarSegment(s.lower, s.hand);
            EXPECT_LT(Vector3::Angle(XY(forearm), XY(PerformerSegment(s.mLower, s.mHand))), 5.0f);
            EXPECT_GT(forearm.z, 0.1f);
        }
    }
}

}  // namespace
}  // namespace fingers_test
