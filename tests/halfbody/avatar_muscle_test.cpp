// Muscle clamps on the default avatar (identity bind rotations, so a bone's local rotation is its
// muscle-space delta): body muscles on request, the sixteen finger muscles every late frame, the rig's
// own placement untouched, and no humanoid meaning no clamp.
#include <gtest/gtest.h>

#include <cmath>

#include "halfbody/avatar_muscle.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

// Both inputs are normalised first, so a rounding error in a quaternion's length doesn't count as
// an angle. Spine rotations of 52 and 40 degrees about one axis leave a relative turn of 12: the
// vector part is sin 6 = 0.1045, the scalar part cos 6 = 0.9945, and twice their arc tangent is 12
// again.
float DegreesBetween(Quaternion a, Quaternion b) {
    // Angle of the relative rotation from its vector and scalar parts: exact near zero, where the
    // arc cosine of a float dot product bottoms out at about 0.04 degrees.
    const Quaternion r = Quaternion::Inverse(a.normalized()) * b.normalized();
    // Squares are summed in double because the tests go down to 1e-3 degrees. There the half angle
    // is about 8.7e-6 radians, which the vector part still shows, while the cosine differs from 1
    // by only about 4e-11, too little for a float.
    const double v = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
    // The absolute value makes q and -q, which are the same rotation, give the same angle and
    // keeps the result within 0 to 180 degrees.
    return static_cast<float>(2.0 * std::atan2(v, std::fabs(double(r.w))) * 57.29577951308232);
}

// Each test gets its own world and rig, so a clamp added in one test can't act in another. The
// world is a member and is therefore built before SetUp instantiates the rig.
class MuscleClampTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto prefab = engine::AvatarPrefab::Default();
        ASSERT_NE(prefab, nullptr);
        rig = prefab->Instantiate("robotER");
        // A fatal failure in SetUp makes the test framework skip the test body, so no test goes on
        // to use a null rig.
        ASSERT_NE(rig, nullptr);
    }
    // The chain has no null checks: the rig must carry an Animator, and callers must ask for bones
    // that the avatar maps.
    engine::Transform* Node(HumanBodyBones bone) const {
        return rig->GetComponent<engine::Animator>()->GetBoneTransform(bone);
    }

    // One bone per case: `in` is written as its local rotation before the clamp runs and `out` is
    // what must be read back. In cases where the bone stays, the two are equal.
    struct Case {
        const char* name;
        HumanBodyBones bone;
        Quaternion in;
        Quaternion out;
    };

    engine::World world;
    engine::GameObject* rig = nullptr;
};

// Limits (degrees from the bind pose): spine front-back and twist, neck tilt and head turn +-40 about
// their axes. Bones past their range outside muscles 0..20 (arms, fingers, legs) keep their rotation.
TEST_F(MuscleClampTest, BodyClampBringsSpineNeckAndHeadBackToTheirLimits) {
    auto* clamp = rig->AddComponent<Tolvane::AvatarMuscle>();
    // Stepping by zero time starts the component, which creates the pose handler that Apply needs.
    world.Step(0.0);
    ASSERT_NE(clamp->poseHandler(), nullptr);
    const Vector3 forward{-1.0f, 0.0f, 0.0f};  // axis of "Spine Front-Back" > 0
    // Angles are signed about the given axis, so both ends of a range are covered. The combined
    // spine case goes past two limits at once, and each part must come back separately: -60 to -40
    // in the bend and 60 to 40 in the twist.
    const Case cases[] = {
        {"spine at 1.3 (52 degrees)", HumanBodyBones::Spine, Quaternion::AngleAxis(52.0f, forward),
         Quaternion::AngleAxis(40.0f, forward)},
        {"spine at -1.0 stays", HumanBodyBones::Spine, Quaternion::AngleAxis(-40.0f, forward),
         Quaternion::AngleAxis(-40.0f, forward)},
        {"spine inside stays", HumanBodyBones::Spine, Quaternion::AngleAxis(20.0f, forward),
         Quaternion::AngleAxis(20.0f, forward)},
        {"head turned 50", HumanBodyBones::Head, Quaternion::AngleAxis(50.0f, Vector3::up()),
         Quaternion::AngleAxis(40.0f, Vector3::up())},
        {"neck tilted -60", HumanBodyBones::Neck, Quaternion::AngleAxis(-60.0f, Vector3::back()),
         Quaternion::AngleAxis(-40.0f, Vector3::back())},
        {"spine forward 60 and twisted 60", HumanBodyBones::Spine,
         Quaternion::AngleAxis(-60.0f, forward) * Quaternion::AngleAxis(60.0f, Vector3::up()),
         Quaternion::AngleAxis(-40.0f, forward) * Quaternion::AngleAxis(40.0f, Vector3::up())},
        {"left upper arm raised 100 stays", HumanBodyBones::LeftUpperArm, Quaternion::AngleAxis(100.0f, Vector3::back()),
         Quaternion::AngleAxis(100.0f, Vector3::back())},
        {"right upper arm lowered 120 stays", HumanBodyBones::RightUpperArm, Quaternion::AngleAxis(120.0f, Vector3::back()),
         Quaternion::AngleAxis(120.0f, Vector3::back())},
        {"left index second joint curled 120 stays", HumanBodyBones::LeftIndexIntermediate,
         Quaternion::AngleAxis(-120.0f, Vector3::back()), Quaternion::AngleAxis(-120.0f, Vector3::back())},
        {"left upper leg 110 forward stays", HumanBodyBones::LeftUpperLeg, Quaternion::AngleAxis(-110.0f, Vector3::right()),
         Quaternion::AngleAxis(-110.0f, Vector3::right())},
        {"right knee bent 165 stays", HumanBodyBones::RightLowerLeg, Quaternion::AngleAxis(165.0f, Vector3::right()),
         Quaternion::AngleAxis(165.0f, Vector3::right())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node(c.bone)->SetLocalRotation(c.in);
        // The world isn't stepped inside the loop, so the rotation read next is the result of this
        // call alone.
        clamp->Apply();
        EXPECT_LT(DegreesBetween(Node(c.bone)->localRotation(), c.out), 1e-3f);
        // Back to the bind pose, so that only the bone of the current case is ever off it.
        Node(c.bone)->SetLocalRotation(Quaternion::identity());
    }
}

TEST_F(MuscleClampTest, BodyClampLeavesTheRigWhereItStands) {
    auto* clamp = rig->AddComponent<Tolvane::AvatarMuscle>();
    world.Step(0.0);
    // A position and facing away from the defaults, so a pass that put the rig back at the origin
    // or turned it to identity would be noticed.
    const Vector3 place{1.0f, 2.0f, 3.0f};
    const Quaternion facing = Quaternion::AngleAxis(90.0f, Vector3::up());
    rig->transform()->SetLocalPosition(place);
    rig->transform()->SetLocalRotation(facing);
    const Vector3 hips = Node(HumanBodyBones::Hips)->localPosition();
    // The spine starts 12 degrees past its limit, which gives the pass something to write; the
    // rig's placement has to survive a real correction.
    Node(HumanBodyBones::Spine)->SetLocalRotation(Quaternion::AngleAxis(52.0f, Vector3::left()));

    clamp->Apply();
    // The root must match exactly, while the hips are allowed a small rounding difference.
    EXPECT_EQ(rig->transform()->localPosition(), place);
    EXPECT_EQ(rig->transform()->localRotation(), facing);
    EXPECT_LT(Vector3::Distance(Node(HumanBodyBones::Hips)->localPosition(), hips), 1e-5f);
    EXPECT_LT(DegreesBetween(Node(HumanBodyBones::Spine)->localRotation(), Quaternion::AngleAxis(40.0f, Vector3::left())),
              0.01f);
}

// A second pass leaves what the first wrote exactly as it is and clamps only what moved in between.
TEST_F(MuscleClampTest, ASecondPassRewritesOnlyWhatMovedSinceTheFirst) {
    auto* clamp = rig->AddComponent<Tolvane::AvatarMuscle>();
    world.Step(0.0);
    const Vector3 forward{-1.0f, 0.0f, 0.0f};
    Node(HumanBodyBones::Spine)->SetLocalRotation(Quaternion::AngleAxis(52.0f, forward));
    Node(HumanBodyBones::LeftLowerArm)->SetLocalRotation(Quaternion::AngleAxis(30.0f, Vector3::up()));
    clamp->Apply();
    // Snapshots are taken after the first pass, so the comparison covers only what the second pass
    // does.
    const Quaternion spine = Node(HumanBodyBones::Spine)->localRotation();
    const Quaternion forearm = Node(HumanBodyBones::LeftLowerArm)->localRotation();

    Node(HumanBodyBones::Head)->SetLocalRotation(Quaternion::AngleAxis(50.0f, Vector3::up()));
    clamp->Apply();
    // Compares components exactly, since an angle tolerance would hide tiny changes that could add
    // up when the clamp runs repeatedly.
    const auto same = [](Quaternion a, Quaternion b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; };
    EXPECT_TRUE(same(Node(HumanBodyBones::Spine)->localRotation(), spine));
    EXPECT_TRUE(same(Node(HumanBodyBones::LeftLowerArm)->localRotation(), forearm));
    EXPECT_LT(DegreesBetween(Node(HumanBodyBones::Head)->localRotation(), Quaternion::AngleAxis(40.0f, Vector3::up())), 0.01f);
}

// Index and middle first joints open to at most 10 degrees past straight (about -z on the left hand,
// +z on the right) and curl to at most 90, the index spreads at most 20; thumbs, second and third joints
// and every other bone are not the clamp's and keep rotations past their range.
TEST_F(MuscleClampTest, FingerClampRunsEveryLateFrameOnItsSixteenMuscles) {
    // The pointer isn't kept because this test never calls the clamp directly; stepping the world
    // has to run it.
    rig->AddComponent<Tolvane::AvatarMuscleFinger>();
    world.Step(0.0);
    // Half the square root of 2, which gives the thumb axis (-k, 0, -k) unit length.
    const float k = 0.70710678f;
    // The sign of a curl depends on the side: about the back axis a left finger closes with
    // negative angles and a right one with positive. Left index -120 therefore stops at -90 and
    // right ring 110 at 90.
    const Case cases[] = {
        {"left index opened 30", HumanBodyBones::LeftIndexProximal, Quaternion::AngleAxis(30.0f, Vector3::back()),
         Quaternion::AngleAxis(10.0f, Vector3::back())},
        {"right middle opened 30", HumanBodyBones::RightMiddleProximal, Quaternion::AngleAxis(30.0f, Vector3::forward()),
         Quaternion::AngleAxis(10.0f, Vector3::forward())},
        {"left index spread 30", HumanBodyBones::LeftIndexProximal, Quaternion::AngleAxis(30.0f, Vector3::up()),
         Quaternion::AngleAxis(20.0f, Vector3::up())},
        {"left thumb inside its range", HumanBodyBones::LeftThumbProximal, Quaternion::AngleAxis(15.0f, {-k, 0.0f, -k}),
         Quaternion::AngleAxis(15.0f, {-k, 0.0f, -k})},
        {"left index second joint curled 30", HumanBodyBones::LeftIndexIntermediate,
         Quaternion::AngleAxis(-30.0f, Vector3::back()), Quaternion::AngleAxis(-30.0f, Vector3::back())},
        {"left index first joint curled 120", HumanBodyBones::LeftIndexProximal,
         Quaternion::AngleAxis(-120.0f, Vector3::back()), Quaternion::AngleAxis(-90.0f, Vector3::back())},
        {"right ring first joint curled 110", HumanBodyBones::RightRingProximal,
         Quaternion::AngleAxis(110.0f, Vector3::back()), Quaternion::AngleAxis(90.0f, Vector3::back())},
        {"left index second joint curled 120 stays", HumanBodyBones::LeftIndexIntermediate,
         Quaternion::AngleAxis(-120.0f, Vector3::back()), Quaternion::AngleAxis(-120.0f, Vector3::back())},
        {"right middle second joint curled 120 stays", HumanBodyBones::RightMiddleIntermediate,
         Quaternion::AngleAxis(120.0f, Vector3::back()), Quaternion::AngleAxis(120.0f, Vector3::back())},
        {"right little distal curled 100 stays", HumanBodyBones::RightLittleDistal,
         Quaternion::AngleAxis(100.0f, Vector3::back()), Quaternion::AngleAxis(100.0f, Vector3::back())},
        {"left thumb past its range stays", HumanBodyBones::LeftThumbProximal, Quaternion::AngleAxis(45.0f, {-k, 0.0f, -k}),
         Quaternion::AngleAxis(45.0f, {-k, 0.0f, -k})},
        {"left upper arm raised 100 stays", HumanBodyBones::LeftUpperArm, Quaternion::AngleAxis(100.0f, Vector3::back()),
         Quaternion::AngleAxis(100.0f, Vector3::back())},
        {"spine bent back 60 stays", HumanBodyBones::Spine, Quaternion::AngleAxis(60.0f, Vector3::left()),
         Quaternion::AngleAxis(60.0f, Vector3::left())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node(c.bone)->SetLocalRotation(c.in);
        // The rotation is written before the step, so the late part of this same frame must
        // already have clamped it when it is read.
        world.Step(1.0 / 30.0);
        EXPECT_LT(DegreesBetween(Node(c.bone)->localRotation(), c.out), 1e-3f);
        Node(c.bone)->SetLocalRotation(Quaternion::identity());
    }
}

TEST_F(MuscleClampTest, WithoutAHumanoidOrBeforeStartNothingIsClamped) {
    auto* early = rig->AddComponent<Tolvane::AvatarMuscle>();
    // 52 degrees is past the spine's limit of 40, so any clamping by the early call would show as
    // a 12 degree change.
    Node(HumanBodyBones::Spine)->SetLocalRotation(Quaternion::AngleAxis(52.0f, Vector3::left()));
    early->Apply();  // not started: no handler yet
    EXPECT_LT(DegreesBetween(Node(HumanBodyBones::Spine)->localRotation(), Quaternion::AngleAxis(52.0f, Vector3::left())),
              0.01f);

    engine::GameObject* plain = engine::GameObject::Create("plain");
    auto* clamp = plain->AddComponent<Tolvane::AvatarMuscle>();
    plain->AddComponent<Tolvane::AvatarMuscleFinger>();
    // Capturing begins before the step that starts the components, because their warnings come
    // during that step.
    engine::LogCapture log;
    world.Step(0.0);
    // The two components on the plain object account for both warnings. The early clamp starts in
    // the same step but its rig has a humanoid, so it must add none.
    EXPECT_EQ(log.Count(engine::LogLevel::Warning), 2u);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "'plain' has no valid Humanoid Animator/Avatar"));
    EXPECT_EQ(clamp->poseHandler(), nullptr);
    // With no handler, both the direct call and the following late frame must do nothing and log
    // no error.
    clamp->Apply();
    world.Step(1.0 / 30.0);
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 0u);
}

}  // namespace
