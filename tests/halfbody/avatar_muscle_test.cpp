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

float DegreesBetween(Quaternion a, Quaternion b) {
    // Angle of the relative rotation from its vector and scalar parts: exact near zero, where the
    // arc cosine of a float dot product bottoms out at about 0.04 degrees.
    const Quaternion r = Quaternion::Inverse(a.normalized()) * b.normalized();
    const double v = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
    return static_cast<float>(2.0 * std::atan2(v, std::fabs(double(r.w))) * 57.29577951308232);
}

class MuscleClampTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto prefab = engine::AvatarPrefab::Default();
        ASSERT_NE(prefab, nullptr);
        rig = prefab->Instantiate("robotER");
        ASSERT_NE(rig, nullptr);
    }
    engine::Transform* Node(HumanBodyBones bone) const {
        return rig->GetComponent<engine::Animator>()->GetBoneTransform(bone);
    }

    struct Case {
        const char* name;
        HumanBodyBones bone;
        Quaternion in;
        Quaternion out;
    };

    engine::World world;
    engine::GameObject* rig = nullptr;
};

// Limits (degrees from the bind pose): spine front-back, neck tilt and head turn +-40 about their axes.
TEST_F(MuscleClampTest, BodyClampBringsSpineNeckAndHeadBackToTheirLimits) {
    auto* clamp = rig->AddComponent<Tolvane::AvatarMuscle>();
    world.Step(0.0);
    ASSERT_NE(clamp->poseHandler(), nullptr);
    const Vector3 forward{-1.0f, 0.0f, 0.0f};  // axis of "Spine Front-Back" > 0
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node(c.bone)->SetLocalRotation(c.in);
        clamp->Apply();
        EXPECT_LT(DegreesBetween(Node(c.bone)->localRotation(), c.out), 0.01f);
        Node(c.bone)->SetLocalRotation(Quaternion::identity());
    }
}

TEST_F(MuscleClampTest, BodyClampLeavesTheRigWhereItStands) {
    auto* clamp = rig->AddComponent<Tolvane::AvatarMuscle>();
    world.Step(0.0);
    const Vector3 place{1.0f, 2.0f, 3.0f};
    const Quaternion facing = Quaternion::AngleAxis(90.0f, Vector3::up());
    rig->transform()->SetLocalPosition(place);
    rig->transform()->SetLocalRotation(facing);
    const Vector3 hips = Node(HumanBodyBones::Hips)->localPosition();
    Node(HumanBodyBones::Spine)->SetLocalRotation(Quaternion::AngleAxis(52.0f, Vector3::left()));

    clamp->Apply();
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
    const Quaternion spine = Node(HumanBodyBones::Spine)->localRotation();
    const Quaternion forearm = Node(HumanBodyBones::LeftLowerArm)->localRotation();

    Node(HumanBodyBones::Head)->SetLocalRotation(Quaternion::AngleAxis(50.0f, Vector3::up()));
    clamp->Apply();
    const auto same = [](Quaternion a, Quaternion b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; };
    EXPECT_TRUE(same(Node(HumanBodyBones::Spine)->localRotation(), spine));
    EXPECT_TRUE(same(Node(HumanBodyBones::LeftLowerArm)->localRotation(), forearm));
    EXPECT_LT(DegreesBetween(Node(HumanBodyBones::Head)->localRotation(), Quaternion::AngleAxis(40.0f, Vector3::up())), 0.01f);
}

// Index and middle first joints open to at most 10 degrees past straight (about -z on the left hand,
// +z on the right), the index spreads at most 20; thumbs and second joints are not the clamp's.
TEST_F(MuscleClampTest, FingerClampRunsEveryLateFrameOnItsSixteenMuscles) {
    rig->AddComponent<Tolvane::AvatarMuscleFinger>();
    world.Step(0.0);
    const float k = 0.70710678f;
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Node(c.bone)->SetLocalRotation(c.in);
        world.Step(1.0 / 30.0);
        EXPECT_LT(DegreesBetween(Node(c.bone)->localRotation(), c.out), 0.01f);
        Node(c.bone)->SetLocalRotation(Quaternion::identity());
    }
}

TEST_F(MuscleClampTest, WithoutAHumanoidOrBeforeStartNothingIsClamped) {
    auto* early = rig->AddComponent<Tolvane::AvatarMuscle>();
    Node(HumanBodyBones::Spine)->SetLocalRotation(Quaternion::AngleAxis(52.0f, Vector3::left()));
    early->Apply();  // not started: no handler yet
    EXPECT_LT(DegreesBetween(Node(HumanBodyBones::Spine)->localRotation(), Quaternion::AngleAxis(52.0f, Vector3::left())),
              0.01f);

    engine::GameObject* plain = engine::GameObject::Create("plain");
    auto* clamp = plain->AddComponent<Tolvane::AvatarMuscle>();
    plain->AddComponent<Tolvane::AvatarMuscleFinger>();
    engine::LogCapture log;
    world.Step(0.0);
    EXPECT_EQ(log.Count(engine::LogLevel::Warning), 2u);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "'plain' has no valid Humanoid Animator/Avatar"));
    EXPECT_EQ(clamp->poseHandler(), nullptr);
    clamp->Apply();
    world.Step(1.0 / 30.0);
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 0u);
}

}  // namespace
