// The SMPL-X controller on the default avatar, read after its own late pass (order 0): hand-computed
// leg frames of the squat and the raised knee, the T-pose, mirroring, round trips on the synthetic
// performer, the frame helpers' bend rules, the hips position with its depth window, and the states
// before a pose and between poses.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/full_body_status.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "platform/android/synthetic_motion.hpp"
#include "smplx_puppet_fixture.hpp"

namespace Orvat {
namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using testing::AngleBetween;
using testing::Posed;
using testing::RestPose;
using testing::SmplxPuppet;
using Controller = AvatarControllerSmplx;

void ExpectRotation(Quaternion actual, Quaternion expected, float tol, const char* what) {
    if (Quaternion::Dot(actual, expected) < 0.0f) actual = -actual;
    EXPECT_NEAR(actual.x, expected.x, tol) << what;
    EXPECT_NEAR(actual.y, expected.y, tol) << what;
    EXPECT_NEAR(actual.z, expected.z, tol) << what;
    EXPECT_NEAR(actual.w, expected.w, tol) << what;
}
void ExpectVec(Vector3 actual, Vector3 expected, float tol, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, tol) << what;
    EXPECT_NEAR(actual.y, expected.y, tol) << what;
    EXPECT_NEAR(actual.z, expected.z, tol) << what;
}

class SmplxControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!rig.ok()) GTEST_SKIP() << "default avatar not found";
        rig.Step();  // start: the rig is bound and the rest captured
    }
    SmplxPuppet rig;
};

// The thigh raised to horizontal with the knee ahead of the hip turns the bone's +Y (hip to knee
// reversed: knee to hip is its up) onto -Z: 90 degrees about -X, q = (-sin 45, 0, 0, cos 45). A shin
// hanging straight down and a flat foot pointing ahead have the identity world rotation.
TEST_F(SmplxControllerTest, HandComputedLegFrames) {
    const Quaternion quarter(-0.70710678f, 0.0f, 0.0f, 0.70710678f);
    const Quaternion id = Quaternion::identity();
    struct Case {
        const char* what;
        android::PerformerPose pose;
        bool mirror;
        Quaternion upperL, upperR;
    };
    const Case cases[] = {
        {"squat", Posed(android::SquatPose), false, quarter, quarter},
        {"left knee raised", Posed(android::RaisedLeftKneePose), false, quarter, id},
        {"left knee raised, mirrored: the puppet's right", Posed(android::RaisedLeftKneePose), true, id, quarter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.controller->ResetCalibration();  // no leg reference from the previous case: the mirrored
                                             // legs would read as a left/right swap and be held
        rig.Frame(c.pose, c.mirror);
        ExpectRotation(rig.Rotation(HumanBodyBones::LeftUpperLeg), c.upperL, 1e-4f, "left upper leg");
        ExpectRotation(rig.Rotation(HumanBodyBones::RightUpperLeg), c.upperR, 1e-4f, "right upper leg");
        for (HumanBodyBones b : {HumanBodyBones::LeftLowerLeg, HumanBodyBones::RightLowerLeg, HumanBodyBones::LeftFoot,
                                 HumanBodyBones::RightFoot})
            ExpectRotation(rig.Rotation(b), id, 1e-4f, engine::HumanBodyBonesName(b).data());
        // Knee ahead of the hip (towards the camera, +Z) on the raised side.
        const HumanBodyBones raised = c.upperL.w < 0.9f ? HumanBodyBones::LeftLowerLeg : HumanBodyBones::RightLowerLeg;
        const HumanBodyBones hip = raised == HumanBodyBones::LeftLowerLeg ? HumanBodyBones::LeftUpperLeg
                                                                          : HumanBodyBones::RightUpperLeg;
        EXPECT_NEAR(rig.Position(raised).z - rig.Position(hip).z, 0.37f, 1e-4f);
    }
}

// In the T-pose every driven bone takes its rest rotation (identity on the default avatar): the puppet
// faces +Z with the performer's right side on +X. The lower arms and hands keep their directions along
// the arm; their roll comes from the palm, which the body model spans with the thumb and middle
// fingertips where the rest capture had the rig's knuckles, so only they are compared by direction.
TEST_F(SmplxControllerTest, TPoseReproducesTheRestRotations) {
    rig.Frame(RestPose());
    const HumanBodyBones exact[] = {
        HumanBodyBones::Hips,         HumanBodyBones::Spine,         HumanBodyBones::Chest,
        HumanBodyBones::Neck,         HumanBodyBones::LeftShoulder,  HumanBodyBones::RightShoulder,
        HumanBodyBones::LeftUpperArm, HumanBodyBones::RightUpperArm, HumanBodyBones::LeftUpperLeg,
        HumanBodyBones::RightUpperLeg, HumanBodyBones::LeftLowerLeg, HumanBodyBones::RightLowerLeg,
        HumanBodyBones::LeftFoot,     HumanBodyBones::RightFoot,
    };
    for (HumanBodyBones b : exact)
        ExpectRotation(rig.Rotation(b), Quaternion::identity(), 1e-4f, engine::HumanBodyBonesName(b).data());
    for (HumanBodyBones b : {HumanBodyBones::LeftLowerArm, HumanBodyBones::RightLowerArm}) {
        const Vector3 along = b == HumanBodyBones::LeftLowerArm ? Vector3(-1, 0, 0) : Vector3(1, 0, 0);
        ExpectVec(rig.Rotation(b) * along, along, 1e-4f, engine::HumanBodyBonesName(b).data());
    }
    EXPECT_GT(rig.Position(HumanBodyBones::RightUpperLeg).x, rig.Position(HumanBodyBones::LeftUpperLeg).x);
    EXPECT_TRUE(rig.controller->HasPose);
}

// Joints placed exactly at the rig's own rest points (thumb and middle tips at the intermediate thumb
// and proximal middle bones, as the rest capture takes them) reproduce every driven bone, the lower
// arms and hands included.
TEST_F(SmplxControllerTest, JointsAtTheRigsRestPointsReproduceEveryBone) {
    rig.Push(RestPose());
    auto set = [&](int joint, HumanBodyBones bone) {
        const Vector3 p = rig.Position(bone) - Vector3(0.0f, 1.2f, 2.0f);  // G = world - camera
        rig.controller->Joints[static_cast<std::size_t>(joint)] = Vector3(-p.x, p.y, -p.z);
    };
    set(Controller::X_LTHU, HumanBodyBones::LeftThumbIntermediate);
    set(Controller::X_RTHU, HumanBodyBones::RightThumbIntermediate);
    set(Controller::X_LMID, HumanBodyBones::LeftMiddleProximal);
    set(Controller::X_RMID, HumanBodyBones::RightMiddleProximal);
    rig.Step();
    for (int i = 0; i <= engine::ToIndex(HumanBodyBones::RightHand); ++i) {
        const HumanBodyBones b = engine::HumanBoneFromIndex(i);
        if (b == HumanBodyBones::Head) continue;  // not driven
        ExpectRotation(rig.Rotation(b), Quaternion::identity(), 1e-4f, engine::HumanBodyBonesName(b).data());
    }
}

// Round trips, mirroring off: the torso and legs take the performer's world rotations; the arm bones its
// bone directions. The hand points along the middle fingertip, the performer's hand bone along its
// knuckle: with straight fingers that is the rest angle between the two, atan(0.01 / 0.095) -
// atan(0.01 / 0.1954) = 3.08 degrees.
TEST_F(SmplxControllerTest, RoundTripsOnTheSyntheticPerformer) {
    struct Case {
        const char* what;
        android::PerformerPose pose;
    };
    android::PerformerPose wave;
    android::ScriptedPerformerPose(10.0, wave);
    const Case cases[] = {
        {"standing", RestPose()},
        {"squat", Posed(android::SquatPose)},
        {"left knee raised", Posed(android::RaisedLeftKneePose)},
        {"arms crossed", Posed(android::CrossedArmsPose)},
        {"the wave", wave},
    };
    const HumanBodyBones rotations[] = {
        HumanBodyBones::Hips,         HumanBodyBones::Chest,        HumanBodyBones::Neck,
        HumanBodyBones::LeftUpperLeg, HumanBodyBones::RightUpperLeg, HumanBodyBones::LeftLowerLeg,
        HumanBodyBones::RightLowerLeg, HumanBodyBones::LeftFoot,    HumanBodyBones::RightFoot,
    };
    struct Arm {
        HumanBodyBones bone;
        Vector3 rest;  // rest direction of the bone (to its child)
        float offset;  // expected angle, degrees
    };
    const Arm arms[] = {
        {HumanBodyBones::LeftUpperArm, {-1, 0, 0}, 0.0f},
        {HumanBodyBones::RightUpperArm, {1, 0, 0}, 0.0f},
        {HumanBodyBones::LeftLowerArm, {-1, 0, 0}, 0.0f},
        {HumanBodyBones::RightLowerArm, {1, 0, 0}, 0.0f},
        {HumanBodyBones::LeftHand, Vector3(-0.095f, 0.0f, 0.01f).normalized(), 3.08f},
        {HumanBodyBones::RightHand, Vector3(0.095f, 0.0f, 0.01f).normalized(), 3.08f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.Frame(c.pose);
        android::PerformerSkeleton skeleton;
        rig.performer.SkeletonAt(0.0, skeleton);
        for (HumanBodyBones b : rotations)
            EXPECT_LT(AngleBetween(rig.Rotation(b), skeleton.rotation[engine::ToIndex(b)]), 3.0f)
                << engine::HumanBodyBonesName(b);
        for (const Arm& a : arms) {
            const float angle =
                Vector3::Angle(rig.Rotation(a.bone) * a.rest, skeleton.rotation[engine::ToIndex(a.bone)] * a.rest);
            EXPECT_NEAR(angle, a.offset, a.offset > 0.0f ? 0.05f : 3.0f) << engine::HumanBodyBonesName(a.bone);
        }
    }
}

TEST_F(SmplxControllerTest, NoPoseWritesNothingAndAHeldPoseIsSolvedAgainUnchanged) {
    const Quaternion restArm = rig.Bone(HumanBodyBones::LeftUpperArm)->localRotation();
    rig.Bone(HumanBodyBones::LeftUpperArm)->SetLocalRotation(Quaternion::Euler(0, 0, 30));
    rig.Step();
    rig.Step();
    EXPECT_FALSE(rig.controller->HasPose) << "all joints zero";
    ExpectRotation(rig.Bone(HumanBodyBones::LeftUpperArm)->localRotation(), Quaternion::Euler(0, 0, 30), 0.0f,
                   "left alone");
    rig.Bone(HumanBodyBones::LeftUpperArm)->SetLocalRotation(restArm);

    rig.Frame(Posed(android::SquatPose));
    const Quaternion thigh = rig.Rotation(HumanBodyBones::LeftUpperLeg);
    const Vector3 hips = rig.Position(HumanBodyBones::Hips);
    for (int i = 0; i < 3; ++i) rig.Step();  // no new pose: the same pose is solved again
    ExpectRotation(rig.Rotation(HumanBodyBones::LeftUpperLeg), thigh, 0.0f, "held pose");
    ExpectVec(rig.Position(HumanBodyBones::Hips), hips, 0.0f, "held hips");

    rig.controller->Joints.fill(Vector3::zero());  // cleared by the body-mode switch
    rig.Bone(HumanBodyBones::LeftUpperLeg)->SetLocalRotation(Quaternion::identity());
    rig.Step();
    ExpectRotation(rig.Bone(HumanBodyBones::LeftUpperLeg)->localRotation(), Quaternion::identity(), 0.0f,
                   "cleared joints: idle");
    EXPECT_TRUE(rig.controller->HasPose) << "kept until the switch or a calibration reset clears it";
    rig.controller->ResetCalibration();
    EXPECT_FALSE(rig.controller->HasPose);
    EXPECT_FALSE(rig.controller->PelvAnchorReady());
}

// The drive switches, in the T-pose: a bone turned by hand before the frame shows what the controller
// rewrites. Shoulders off: back to their bind rotations; hands off: the wrists keep their local
// rotations; head on: the head faces from the ears to the eyes, off: it keeps its local rotation.
TEST_F(SmplxControllerTest, DriveSwitches) {
    const Quaternion turn = Quaternion::Euler(0.0f, 0.0f, 25.0f);
    struct Case {
        const char* what;
        std::function<void(Controller&)> set;
        HumanBodyBones bone;
        bool rewritten;
    };
    const Case cases[] = {
        {"shoulders on", [](Controller&) {}, HumanBodyBones::LeftShoulder, true},
        {"shoulders off", [](Controller& c) { c.driveShoulders = false; }, HumanBodyBones::LeftShoulder, true},
        {"hands on", [](Controller&) {}, HumanBodyBones::RightHand, true},
        {"hands off", [](Controller& c) { c.driveHands = false; }, HumanBodyBones::RightHand, false},
        {"head off", [](Controller&) {}, HumanBodyBones::Head, false},
        {"head on", [](Controller& c) { c.driveHead = true; }, HumanBodyBones::Head, true},
    };
    rig.Frame(RestPose());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.controller->driveShoulders = rig.controller->driveHands = true;
        rig.controller->driveHead = false;
        c.set(*rig.controller);
        rig.Bone(c.bone)->SetLocalRotation(turn);
        rig.Step();
        const Quaternion local = rig.Bone(c.bone)->localRotation();
        if (c.rewritten) EXPECT_GT(AngleBetween(local, turn), 20.0f);
        else ExpectRotation(local, turn, 0.0f, "kept");
        if (c.bone == HumanBodyBones::LeftShoulder) ExpectRotation(local, Quaternion::identity(), 1e-4f, "rest");
        rig.Bone(c.bone)->SetLocalRotation(Quaternion::identity());
    }
    // The body model puts the ears 0.07 behind the eyes along a forward that leans with eyes - neck:
    // ears 0.0292 above and 0.0636 behind the eyes, so the driven head pitches down by
    // atan(0.0292 / 0.0636) = 24.66 degrees.
    rig.Step();
    const Vector3 fwd = rig.Rotation(HumanBodyBones::Head) * Vector3::forward();
    EXPECT_NEAR(Vector3::Angle(fwd, Vector3::forward()), 24.66f, 0.05f);
    EXPECT_NEAR(fwd.x, 0.0f, 1e-5f);
    EXPECT_LT(fwd.y, 0.0f);
}

// Bend rules of the frame helpers, each with its hand-computed result.
TEST(SmplxFrameHelpersTest, ShinForwardTurnsToTheKneeBetween20And40Degrees) {
    // Hip line along +X; the knee points 45 degrees out between +Z and +X, the shin hangs straight down,
    // so the knee bend equals the thigh's lift. Base forward +Z, knee direction (0.7071, 0, 0.7071).
    const Vector3 hip(0.0f, 1.0f, 0.0f), out = Vector3(1.0f, 0.0f, 1.0f).normalized();
    struct Case {
        float bend;
        Vector3 expected;
    };
    const Case cases[] = {
        {10.0f, {0.0f, 0.0f, 1.0f}},
        {30.0f, {0.38268343f, 0.0f, 0.92387953f}},  // half-way: 22.5 degrees from +Z
        {45.0f, {0.70710678f, 0.0f, 0.70710678f}},
    };
    for (const Case& c : cases) {
        const float r = c.bend * engine::Mathf::Deg2Rad;
        const Vector3 knee = hip + 0.4f * (std::sin(r) * out + Vector3(0.0f, -std::cos(r), 0.0f));
        const Vector3 ankle = knee - Vector3(0.0f, 0.4f, 0.0f);
        const Vector3 fwd = Controller::ShinFwd(hip, knee, ankle, Vector3::right(), Vector3::up());
        ExpectVec(fwd, c.expected, 1e-4f, "shin forward");
    }
}

TEST(SmplxFrameHelpersTest, ForearmUpAndShoulderPlane) {
    // Upper arm along +X, the forearm bent up in the XY plane by the elbow angle; palm normal +Y, elbow
    // plane normal cross(elb - wri, elb - sho) = +Z.
    const Vector3 sho(0, 0, 0), elb(0.3f, 0, 0), palm(0, 1, 0);
    auto wristAt = [&](float deg) {
        const float r = deg * engine::Mathf::Deg2Rad;
        return elb + 0.25f * Vector3(std::cos(r), std::sin(r), 0.0f);
    };
    Vector3 cache(1, 0, 0);
    ExpectVec(Controller::ForearmBendUp(cache, sho, elb, wristAt(3.0f), palm), palm, 1e-6f, "straight: the palm");
    ExpectVec(cache, {1, 0, 0}, 0.0f, "under 5 degrees the elbow plane is kept");
    ExpectVec(Controller::ForearmBendUp(cache, sho, elb, wristAt(55.0f), palm), {0.0f, 0.70710678f, 0.70710678f},
              1e-4f, "55 degrees: half-way");
    ExpectVec(cache, {0, 0, 1}, 1e-6f, "elbow plane taken");
    ExpectVec(Controller::ForearmBendUp(cache, sho, elb, wristAt(100.0f), palm), {0, 0, 1}, 1e-6f, "90 and over");

    // Shoulder plane: the upper arm along the lower-spine-to-shoulder line keeps the last plane.
    const Vector3 spine(0.0f, 1.0f, 0.0f), shoulder(0.2f, 1.4f, 0.0f);
    Vector3 plane(0, 1, 0);
    Controller::UpdateBendRef(plane, shoulder, shoulder + (shoulder - spine) * 0.5f, spine);
    ExpectVec(plane, {0, 1, 0}, 0.0f, "collinear: kept");
    Controller::UpdateBendRef(plane, shoulder, shoulder + Vector3(0.3f, 0, 0), spine);
    ExpectVec(plane, {0, 0, -1}, 1e-6f, "cross((-0.3, 0, 0), (0.2, 0.4, 0))");

    ExpectVec(Controller::TriangleNormal({1, 1, 1}, {1, 1, 1}, {2, 0, 0}), {0, 0, 1}, 0.0f, "degenerate");
    ExpectVec(Controller::TriangleNormal({0, 0, 0}, {-1, 0, 0}, {0, -1, 0}), {0, 0, 1}, 1e-6f, "cross(X, Y)");
}

// The first driven frame: the hips at their start position plus the offset, moved sideways by the
// performer's offset from the camera axis. Depth stays at the start depth until the pelvis depth has
// changed by no more than 10 % per frame for 1 s (30 frames of 1/30 s), then follows the pelvis.
TEST_F(SmplxControllerTest, FirstHipsFrameAndTheDepthWindow) {
    Controller& c = *rig.controller;
    c.mocapMode = Controller::MocapMode::Raw;  // no floor: the hips drive alone
    c.hipsOffset = Vector3(0.01f, 0.02f, 0.03f);
    const Vector3 H(0.0f, 0.8787938f, 0.002470553f);
    android::PerformerPose pose = RestPose();
    pose.hipsTranslation = Vector3(0.2f, 0.0f, 0.0f);
    rig.Frame(pose);
    ExpectVec(rig.Position(HumanBodyBones::Hips), H + Vector3(0.2f + 0.01f, 0.02f, 0.03f), 1e-5f, "first frame");
    EXPECT_TRUE(c.PelvAnchorReady());

    // 1 cm closer every pose (0.5 % of the 2 m depth); a 30 % jump at pose 10 restarts the window.
    auto stepTo = [&](int n, float z) {
        pose.hipsTranslation.z = z;
        rig.Frame(pose);
        return rig.Position(HumanBodyBones::Hips).z;
    };
    float z = 0.0f;
    for (int n = 1; n <= 20; ++n) {
        z += n == 10 ? 0.6f : 0.01f;
        EXPECT_NEAR(stepTo(n, z), H.z + 0.03f, 1e-6f) << "pose " << n << ": start depth";
    }
    EXPECT_FALSE(c.DepthBaselineReady());
    for (int n = 21; n <= 35; ++n) stepTo(n, z += 0.01f);
    EXPECT_FALSE(c.DepthBaselineReady()) << "26 stable poses since the jump";
    for (int n = 36; n <= 45; ++n) stepTo(n, z += 0.01f);
    ASSERT_TRUE(c.DepthBaselineReady());
    const float base = rig.Position(HumanBodyBones::Hips).z;
    EXPECT_NEAR(stepTo(46, z + 0.05f), base + 0.05f, 1e-4f) << "then the depth follows the pelvis";
}

// The status line's puppet part: the squat's knees bent 90 degrees, the hips one thigh and one upper-leg
// offset above the floor (0.1 + 0.37 + 0.06).
TEST_F(SmplxControllerTest, StatusLineShowsTheKneesAndTheHipsHeight) {
    engine::GameObject* line = engine::GameObject::Create("Orvat");
    auto* solution = line->AddComponent<HolisticTrackingSolution>();
    solution->multiPoseFeed = line->AddComponent<LandmarkWebcamTestMulti>();
    FullBodyStatus status;
    std::string out;
    status.Report(1.0, out);
    EXPECT_EQ(out.find("knees"), std::string::npos) << "no pose yet: " << out;
    rig.Frame(Posed(android::SquatPose));
    status.Report(2.0, out);
    EXPECT_NE(out.find(" pelvis - knees 90/90 hips 0.53"), std::string::npos) << out;
}

}  // namespace
}  // namespace Orvat
