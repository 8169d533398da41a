// The full-body landmark hand solver on the default avatar: the twist limit, the two palm branches, the
// spike hold, the joint-angle shortcut of the long fingers and the short-input guard. Landmarks are made
// by forward kinematics over the rig's own finger offsets, so the rotations that produced them are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "fullbody/orvat_avatar_fingers.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/math_test_support.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using Landmarks = std::array<Vector3, 21>;
// Local rotation of each finger joint, thumb to little, proximal to distal.
using JointRotations = std::array<std::array<Quaternion, 3>, 5>;

JointRotations Straight() {
    JointRotations r;
    for (auto& finger : r) finger.fill(Quaternion::identity());
    return r;
}

// The 21 landmarks of a hand whose bone sits at the origin with world rotation `hand`, its fingers bent
// by `joints`; the fingertip continues the distal bone by the distal offset again.
Landmarks Pose(const std::array<Vector3, 21>& T, Quaternion hand, const JointRotations& joints) {
    Landmarks P{};
    P[0] = Vector3::zero();
    for (int f = 0; f < 5; ++f) {
        Vector3 at = hand * T[1 + 4 * f];
        Quaternion frame = hand;
        P[1 + 4 * f] = at;
        for (int j = 0; j < 3; ++j) {
            frame = frame * joints[f][j];
            at = at + frame * T[2 + 4 * f + j];
            P[2 + 4 * f + j] = at;
        }
    }
    return P;
}

class LandmarkHandSolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto prefab = engine::AvatarPrefab::Default();
        ASSERT_NE(prefab, nullptr);
        puppet = prefab->Instantiate("TolvaneAvatarAMode");
        solver = Fresh();
    }
    AvatarFingers* Fresh() {
        auto* s = puppet->AddComponent<AvatarFingers>();
        s->SetFingers(puppet, names, positions);
        return s;
    }
    const std::array<Vector3, 21>& T(bool left) const { return solver->FingerLocalCoord(left); }

    engine::World world;
    engine::GameObject* puppet = nullptr;
    AvatarFingers* solver = nullptr;
    ::Tolvane::BoneNameTable names;
    ::Tolvane::BonePositionTable positions;
    ::Tolvane::BoneRotationTable table;
};

TEST_F(LandmarkHandSolverTest, BindingReadsTheRigsFingerOffsets) {
    ASSERT_TRUE(solver->FingersReady());
    // Default avatar: left index knuckle at (-0.09, 0, 0.03) from the hand, its middle bone 0.045 further.
    EXPECT_VEC3_EQ(T(true)[5], Vector3(-0.09f, 0.0f, 0.03f), 1e-6);
    EXPECT_VEC3_EQ(T(true)[6], Vector3(-0.045f, 0.0f, 0.0f), 1e-6);
    EXPECT_VEC3_EQ(T(true)[8], T(true)[7], 0.0);  // the tip slot repeats the distal bone
    EXPECT_VEC3_EQ(T(false)[17], Vector3(0.082f, 0.0f, -0.03f), 1e-6);
    EXPECT_VEC3_EQ(T(true)[0], Vector3::zero(), 0.0);
    EXPECT_TRUE(names.Contains("LeftIndexProximal"));
    EXPECT_TRUE(positions.Contains(HumanBodyBones::RightHand));
    EXPECT_EQ(solver->HumanBodyBonesLookup("NotABone"), HumanBodyBones::LastBone);
}

TEST(LandmarkHandSolverTwist, ClampKeepsTheSwingAndLimitsTheTwist) {
    const Vector3 axis(-1.0f, 0.0f, 0.0f);
    const Quaternion swing = Quaternion::AngleAxis(30.0f, Vector3(0.0f, 0.6f, 0.8f));  // perpendicular to the axis
    struct Row {
        float twist, expected;
    } rows[] = {{170.0f, 135.0f}, {100.0f, 100.0f}, {-170.0f, -135.0f}, {0.0f, 0.0f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.twist);
        const Quaternion q = swing * Quaternion::AngleAxis(row.twist, axis);
        EXPECT_NEAR(AvatarFingers::SignedTwistDeg(q, axis), row.twist, 1e-3);
        const Quaternion clamped = AvatarFingers::ClampTwist(q, axis, 135.0f);
        EXPECT_QUAT_EQ(clamped, swing * Quaternion::AngleAxis(row.expected, axis), 1e-5);
    }
}

TEST_F(LandmarkHandSolverTest, WristTwistAboutTheForearmStopsAt135Degrees) {
    // Left forearm axis: the hand bone's offset, -x. Forearm world rotation identity.
    for (float twist : {170.0f, 100.0f}) {
        SCOPED_TRACE(twist);
        AvatarFingers* fresh = Fresh();
        const Quaternion hand = Quaternion::AngleAxis(twist, Vector3(-1.0f, 0.0f, 0.0f));
        Quaternion target;
        ASSERT_TRUE(fresh->CalculateHandAndFingerCandidate(true, Pose(T(true), hand, Straight()),
                                                           Quaternion::identity(), false, table, target));
        EXPECT_QUAT_EQ(target, Quaternion::AngleAxis(std::min(twist, 135.0f), Vector3(-1.0f, 0.0f, 0.0f)), 1e-4);
        EXPECT_QUAT_EQ(*table.Find(HumanBodyBones::LeftHand), target, 0.0);
    }
}

TEST_F(LandmarkHandSolverTest, ReversedPalmNormalIsAHalfTurnAboutTheIndexDirection) {
    const Quaternion forearm = Quaternion::AngleAxis(20.0f, Vector3(0.0f, 0.0f, 1.0f));
    const Quaternion handLocal = Quaternion::Euler(10.0f, 25.0f, -15.0f);
    const Landmarks P = Pose(T(true), forearm * handLocal, Straight());

    Quaternion measured, reversed;
    ASSERT_TRUE(solver->CalculateHandAndFingerCandidate(true, P, forearm, false, table, measured));
    EXPECT_QUAT_EQ(measured, handLocal, 1e-4);
    // A second solver without the stability step: the flip is mostly a twist about the forearm, which
    // the twist limit would cut to 135 degrees.
    AvatarFingers* other = Fresh();
    other->enableHandRotationStability = false;
    ::Tolvane::BoneRotationTable alternate;
    ASSERT_TRUE(other->CalculateHandAndFingerCandidate(true, P, forearm, true, alternate, reversed));
    // Index direction in the forearm frame: the model knuckle offset within the palm plane (model normal -y).
    const Vector3 index = handLocal * Vector3(-0.09f, 0.0f, 0.03f).normalized();
    EXPECT_QUAT_EQ(reversed, Quaternion::AngleAxis(180.0f, index) * measured, 1e-4);

    // On the instance that just solved the measured branch, the flip is a suspected jump and is held.
    Quaternion shared;
    ASSERT_TRUE(solver->CalculateHandAndFingerCandidate(true, P, forearm, true, alternate, shared));
    EXPECT_TRUE(solver->WasHandRotationHeld(true));
    EXPECT_QUAT_EQ(shared, measured, 1e-6);
}

TEST_F(LandmarkHandSolverTest, SpikeIsHeldThenConfirmed) {
    // B tilts the palm normal by 30 degrees (dot 0.866) and turns the wrist by about 49.6 degrees.
    const Quaternion A = Quaternion::identity();
    const Quaternion B = Quaternion::AngleAxis(30.0f, Vector3(-1.0f, 0.0f, 0.0f)) *
                         Quaternion::AngleAxis(40.0f, Vector3(0.0f, -1.0f, 0.0f));
    const Quaternion C = Quaternion::AngleAxis(-35.0f, Vector3(-1.0f, 0.0f, 0.0f)) *
                         Quaternion::AngleAxis(-40.0f, Vector3(0.0f, -1.0f, 0.0f));
    struct Step {
        Quaternion pose;
        Quaternion expected;
        bool held;
    } steps[] = {
        {A, A, false},  // first solve: nothing to compare with
        {B, A, true},   // jump: the baseline comes back
        {B, B, false},  // the same normal again: a real fast move
        {C, B, true},   // another jump, far from the confirmed one
        {A, B, true},   // and one far from C's normal: still held
    };
    int i = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(i++);
        solver->SetHandInput(true, Pose(T(true), step.pose, Straight()), Quaternion::identity(), table);
        EXPECT_EQ(solver->WasHandRotationHeld(true), step.held);
        EXPECT_QUAT_EQ(*table.Find(HumanBodyBones::LeftHand), step.expected, 1e-4);
    }
    // The right hand's state is its own.
    solver->SetHandInput(false, Pose(T(false), B, Straight()), Quaternion::identity(), table);
    EXPECT_FALSE(solver->WasHandRotationHeld(false));
}

TEST_F(LandmarkHandSolverTest, LongFingerJointsTakeTheMeasuredAngleAboutZ) {
    for (bool left : {true, false}) {
        SCOPED_TRACE(left ? "left" : "right");
        const float curl = left ? 1.0f : -1.0f;
        JointRotations joints = Straight();
        joints[1][1] = Quaternion::AngleAxis(90.0f * curl, Vector3::forward());  // index middle joint bent 90
        joints[2][2] = Quaternion::AngleAxis(30.0f * curl, Vector3::forward());  // middle finger end joint 30
        // The thumb's middle joint bent 40 degrees about its own hinge (bind direction x up).
        const Vector3 thumbDir = T(left)[3].normalized();
        const Vector3 thumbHinge = Vector3::Cross(thumbDir, Vector3::up()).normalized();
        joints[0][1] = Quaternion::AngleAxis(40.0f, thumbHinge);
        // The solver keeps a reference to these for AlignHands.
        const Landmarks P = Pose(T(left), Quaternion::identity(), joints);
        solver->SetHandInput(left, P, Quaternion::identity(), table);
        solver->AlignHands(left, table);

        const auto bone = [&](HumanBodyBones l, HumanBodyBones r) { return *std::as_const(table).Find(left ? l : r); };
        const float sign = left ? 1.0f : -1.0f;
        EXPECT_QUAT_EQ(bone(HumanBodyBones::LeftIndexIntermediate, HumanBodyBones::RightIndexIntermediate),
                       Quaternion::AngleAxis(90.0f * sign, Vector3::forward()), 1e-4);
        EXPECT_QUAT_EQ(bone(HumanBodyBones::LeftIndexDistal, HumanBodyBones::RightIndexDistal), Quaternion::identity(),
                       1e-4);
        EXPECT_QUAT_EQ(bone(HumanBodyBones::LeftMiddleDistal, HumanBodyBones::RightMiddleDistal),
                       Quaternion::AngleAxis(30.0f * sign, Vector3::forward()), 1e-4);
        EXPECT_QUAT_EQ(bone(HumanBodyBones::LeftRingIntermediate, HumanBodyBones::RightRingIntermediate),
                       Quaternion::identity(), 1e-4);
        // The thumb is solved by direction, about its hinge, not by the shortcut about z.
        EXPECT_QUAT_EQ(bone(HumanBodyBones::LeftThumbIntermediate, HumanBodyBones::RightThumbIntermediate),
                       Quaternion::AngleAxis(40.0f, thumbHinge), 1e-4);
        EXPECT_QUAT_EQ(bone(HumanBodyBones::LeftThumbProximal, HumanBodyBones::RightThumbProximal),
                       Quaternion::identity(), 1e-4);
    }
}

TEST_F(LandmarkHandSolverTest, ShortOrMissingInputWritesNothing) {
    table.Set(HumanBodyBones::LeftHand, Quaternion::Euler(1.0f, 2.0f, 3.0f));
    table.Set(HumanBodyBones::LeftIndexProximal, Quaternion::Euler(4.0f, 5.0f, 6.0f));
    const ::Tolvane::BoneRotationTable before = table;
    const Landmarks P = Pose(T(true), Quaternion::Euler(0.0f, 40.0f, 0.0f), Straight());
    Quaternion target = Quaternion::Euler(7.0f, 8.0f, 9.0f);

    EXPECT_FALSE(solver->CalculateHandAndFingerCandidate(true, std::span(P).first(20), Quaternion::identity(), false,
                                                         table, target));
    EXPECT_QUAT_EQ_SIGNED(target, Quaternion::identity(), 0.0);
    EXPECT_FALSE(solver->CalculateFingersFromHandFrame(true, std::span(P).first(20), Quaternion::identity(), table));
    solver->SetHandInput(true, std::span(P).first(20), Quaternion::identity(), table);
    solver->AlignHands(true, table);  // nothing kept: nothing to align

    AvatarFingers* unbound = puppet->AddComponent<AvatarFingers>();
    EXPECT_FALSE(unbound->FingersReady());
    EXPECT_FALSE(unbound->CalculateHandAndFingerCandidate(true, P, Quaternion::identity(), false, table, target));

    EXPECT_EQ(table.Count(), before.Count());
    before.ForEach(
        [&](HumanBodyBones b, const Quaternion& q) { EXPECT_QUAT_EQ_SIGNED(*std::as_const(table).Find(b), q, 0.0); });
}

TEST_F(LandmarkHandSolverTest, CoincidentLandmarksGiveFiniteRotations) {
    Landmarks P{};
    P.fill(Vector3(0.1f, 0.2f, 0.3f));
    Quaternion target;
    ASSERT_TRUE(solver->CalculateHandAndFingerCandidate(false, P, Quaternion::identity(), false, table, target));
    EXPECT_TRUE(target.isFinite());
    table.ForEach([](HumanBodyBones, const Quaternion& q) { EXPECT_TRUE(q.isFinite()); });
    EXPECT_EQ(table.Count(), 16);  // the hand bone and the 15 finger bones of the right hand
}

}  // namespace
}  // namespace Orvat
