// Finger solve on hand-computed hands: a hand built from the rig's own bind geometry, carried in line
// with the solved forearm and curled joint by joint, must come back as those joint turns about local z.
#include <gtest/gtest.h>

#include <cmath>

#include "halfbody/avatar_fingers_test_support.hpp"

namespace fingers_test {
namespace {

constexpr float kShoulderY = -0.5f;

class FingerCurlTest : public FingersTest {
protected:
    // Arms hanging, image forearms 0.15 long; the forearm leans kHandZ = 0.2 towards the camera, so its
    // direction is (0, -0.6, 0.8). The hand is carried in line with it, palm towards the body's midline
    // (within the twist limits of forearm and wrist): the palm faces along x, edge-on to the camera.
    Frame CurledFrame(const Curls& curls, bool palmToCamera = false) const {
        Frame f;
        f.pose[0] = {0.4f, kShoulderY, 0.0f};
        f.pose[1] = {0.6f, kShoulderY, 0.0f};
        f.pose[4] = {0.38f, -0.75f, 0.0f};
        f.pose[5] = {0.62f, -0.75f, 0.0f};
        f.pose[2] = f.pose[4] + Vector3{0.0f, 0.15f, 0.0f};
        f.pose[3] = f.pose[5] + Vector3{0.0f, 0.15f, 0.0f};
        f.eyeLeft = {0.48f, kShoulderY + 0.1f, 0.0f};
        f.eyeRight = {0.52f, kShoulderY + 0.1f, 0.0f};
        const Vector3 forearm{0.0f, -0.6f, 0.8f};
        for (const bool left : {true, false}) {
            // Hand frame in the world: x along -forearm (left) or +forearm (right), y (the back of the
            // hand) along -x or +x, z = x cross y.
            const Vector3 x = left ? -forearm : forearm;
            const Vector3 y = left ? Vector3::left() : Vector3::right();
            Quaternion frame = Quaternion::LookRotation(Vector3::Cross(x, y), y);
            // Or the fingers hanging straight down in the image plane with the back of the hand to the
            // camera.
            if (palmToCamera) frame = Quaternion::LookRotation(left ? Vector3::right() : Vector3::left(), Vector3::forward());
            Hand& hand = left ? f.left : f.right;
            hand = Place(BindHand(*fingers, left, curls), frame, left ? f.pose[4] : f.pose[5]);
        }
        f.hasLeft = f.hasRight = true;
        return f;
    }

    HumanBodyBones Finger(bool left, int finger, int joint) const { return fingers->FingerBone(left, finger, joint); }
};

// Palm edge-on: no stretch, so every joint comes back as the curl it was built with (left +z, right
// -z); with the angle correction off the direction solve gives the same joints.
TEST_F(FingerCurlTest, CurlsWithThePalmEdgeOn) {
    Curls curls;
    curls.deg[1] = {40.0f, 30.0f, 20.0f};  // index
    curls.deg[2] = {10.0f, 60.0f, 35.0f};  // middle
    curls.deg[3] = {0.0f, 0.0f, 0.0f};     // ring straight
    curls.deg[4] = {25.0f, 45.0f, 5.0f};   // little
    for (const bool correction : {true, false}) {
        SCOPED_TRACE(correction ? "angle correction on" : "angle correction off");
        fingers->enableDistalAngleCorrection = correction;
        const Result r = Feed(CurledFrame(curls));
        ASSERT_TRUE(r.left);
        ASSERT_TRUE(r.right);
        EXPECT_NEAR(body->_dynamicStretchFactor, 1.0f, 1e-4f);
        for (const bool left : {true, false}) {
            SCOPED_TRACE(left ? "left" : "right");
            EXPECT_QUAT_EQ(Entry(left ? HumanBodyBones::LeftHand : HumanBodyBones::RightHand), Quaternion::identity(), 1e-4f);
            const float sign = left ? 1.0f : -1.0f;
            for (int f = 1; f < 5; ++f) {
                for (int j = 0; j < 3; ++j) {
                    SCOPED_TRACE(testing::Message() << "finger " << f << " joint " << j);
                    const Quaternion expected = Quaternion::AngleAxis(sign * curls.deg[f][j], Vector3::forward());
                    EXPECT_QUAT_EQ(Entry(Finger(left, f, j)), expected, 2e-4f);
                }
            }
            // The thumb at its bind direction: no turn.
            for (int j = 0; j < 3; ++j) EXPECT_QUAT_EQ(Entry(Finger(left, 0, j)), Quaternion::identity(), 2e-4f);
        }
    }
}

// Palm facing the camera: the fingers' offsets out of the palm plane count double (stretch factor 2),
// so a joint bent by b in the palm's normal plane reads as atan2(2 sin b, cos b). Hand-computed for the
// intermediate (PIP) and distal (DIP) joints of fingers with a straight first joint.
TEST_F(FingerCurlTest, PalmFacingTheCameraDeepensTheCurl) {
    Curls curls;
    curls.deg[1] = {0.0f, 30.0f, 20.0f};
    curls.deg[2] = {0.0f, 50.0f, 10.0f};
    const Result r = Feed(CurledFrame(curls, /*palmToCamera=*/true));
    ASSERT_TRUE(r.left);
    ASSERT_TRUE(r.right);
    EXPECT_NEAR(body->_dynamicStretchFactor, 2.0f, 1e-4f);
    auto stretched = [](float degrees) {
        const double a = degrees * 3.14159265358979 / 180.0;
        return static_cast<float>(std::atan2(2.0 * std::sin(a), std::cos(a)) * 180.0 / 3.14159265358979);
    };
    for (const bool left : {true, false}) {
        SCOPED_TRACE(left ? "left" : "right");
        const float sign = left ? 1.0f : -1.0f;
        for (int f = 1; f <= 2; ++f) {
            SCOPED_TRACE(f);
            const float pip = curls.deg[f][1], dip = curls.deg[f][2];
            const float pipRead = stretched(pip);
            const float dipRead = stretched(pip + dip) - pipRead;
            EXPECT_QUAT_EQ(Entry(Finger(left, f, 1)), Quaternion::AngleAxis(sign * pipRead, Vector3::forward()), 2e-4f);
            EXPECT_QUAT_EQ(Entry(Finger(left, f, 2)), Quaternion::AngleAxis(sign * dipRead, Vector3::forward()), 2e-4f);
        }
    }
}

}  // namespace
}  // namespace fingers_test
