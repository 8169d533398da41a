// The full-body arm clamp on the default avatar (identity bind rotations, so a bone's local rotation is
// its muscle-space delta): defaults write nothing, a narrowed range turns only the bone its muscles
// belong to, fingers keep or take the muscle system's rotations, and a degenerate range clamps nothing;
// the plain variant limits every body muscle.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fullbody/avatar_muscle_with_preset.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"

namespace Orvat::Tolvane {
namespace {

using engine::GameObject;
using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

float DegreesBetween(Quaternion a, Quaternion b) {
    const Quaternion r = Quaternion::Inverse(a.normalized()) * b.normalized();
    const double v = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
    return static_cast<float>(2.0 * std::atan2(v, std::fabs(double(r.w))) * 57.29577951308232);
}

bool SameBits(Quaternion a, Quaternion b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
bool SameBits(Vector3 a, Vector3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

class MuscleWithPresetTest : public ::testing::Test {
protected:
    void SetUp() override { Build(); }

    // A fresh rig with the clamp (started) in the pose below; the previous one, if any, is destroyed.
    void Build() {
        if (rig != nullptr) engine::Object::Destroy(rig);
        auto prefab = engine::AvatarPrefab::Default();
        ASSERT_NE(prefab, nullptr);
        rig = prefab->Instantiate("robot");
        ASSERT_NE(rig, nullptr);
        clamp = rig->AddComponent<AvatarMuscleWithPreset>();
        world.Step(0.0);  // Start
        ASSERT_NE(clamp->poseHandler(), nullptr);
        rig->transform()->SetLocalPosition({0.5f, 0.0f, -1.0f});
        rig->transform()->SetLocalRotation(Quaternion::AngleAxis(30.0f, Vector3::up()));
        Node(HumanBodyBones::Hips)->SetLocalPosition(Node(HumanBodyBones::Hips)->localPosition() + Vector3(0.02f, -0.1f, 0.03f));
        // A pose with parts no muscle covers (finger and hand twists, a leg past its range) and the arms
        // inside their muscle ranges: left raised 50 degrees, right 40, forearms a little bent.
        Node(HumanBodyBones::Spine)->SetLocalRotation(Quaternion::AngleAxis(12.0f, Vector3::left()));
        Node(HumanBodyBones::LeftUpperLeg)->SetLocalRotation(Quaternion::AngleAxis(-130.0f, Vector3::right()));
        Node(HumanBodyBones::LeftHand)->SetLocalRotation(Quaternion::AngleAxis(25.0f, Vector3::left()));
        Node(HumanBodyBones::LeftIndexProximal)->SetLocalRotation(Quaternion::AngleAxis(30.0f, Vector3::left()));
        Node(HumanBodyBones::RightIndexProximal)->SetLocalRotation(Quaternion::AngleAxis(40.0f, Vector3::right()));
        Node(HumanBodyBones::LeftUpperArm)->SetLocalRotation(Quaternion::AngleAxis(50.0f, Vector3::back()));
        Node(HumanBodyBones::RightUpperArm)->SetLocalRotation(Quaternion::AngleAxis(40.0f, Vector3::forward()));
        Node(HumanBodyBones::LeftLowerArm)->SetLocalRotation(Quaternion::AngleAxis(-20.0f, Vector3::down()));
        Node(HumanBodyBones::RightLowerArm)->SetLocalRotation(Quaternion::AngleAxis(-20.0f, Vector3::up()));
        Remember();
    }

    engine::Transform* Node(HumanBodyBones bone) const {
        return rig->GetComponent<engine::Animator>()->GetBoneTransform(bone);
    }
    void Remember() {
        for (int id = 0; id < engine::kHumanBoneCount; ++id)
            if (engine::Transform* t = Node(static_cast<HumanBodyBones>(id))) {
                before[id] = t->localRotation();
                beforePosition[id] = t->localPosition();
            }
        rootPosition = rig->transform()->position();
        rootRotation = rig->transform()->rotation();
    }
    // Every bone but `changed` (and the root) holds exactly what it held before the late frame.
    void ExpectOnlyChanged(std::initializer_list<HumanBodyBones> changed) const {
        for (int id = 0; id < engine::kHumanBoneCount; ++id) {
            const auto bone = static_cast<HumanBodyBones>(id);
            engine::Transform* t = Node(bone);
            if (t == nullptr) continue;
            bool expectChange = false;
            for (HumanBodyBones c : changed) expectChange |= c == bone;
            EXPECT_EQ(!SameBits(t->localRotation(), before[id]), expectChange) << engine::HumanBodyBonesName(bone);
            EXPECT_TRUE(SameBits(t->localPosition(), beforePosition[id])) << engine::HumanBodyBonesName(bone);
        }
        EXPECT_TRUE(SameBits(rig->transform()->position(), rootPosition));
        EXPECT_TRUE(SameBits(rig->transform()->rotation(), rootRotation));
    }

    engine::World world;
    engine::GameObject* rig = nullptr;
    AvatarMuscleWithPreset* clamp = nullptr;
    Quaternion before[engine::kHumanBoneCount]{};
    Vector3 beforePosition[engine::kHumanBoneCount]{};
    Vector3 rootPosition{};
    Quaternion rootRotation{};
};

TEST_F(MuscleWithPresetTest, DefaultsWriteNothing) {
    for (int frame = 0; frame < 3; ++frame) world.Step(1.0 / 30.0);
    EXPECT_EQ(clamp->lastChangedMask(), 0u);
    EXPECT_FLOAT_EQ(clamp->muscleMin, -1.0f);
    EXPECT_FLOAT_EQ(clamp->muscleMax, 1.0f);
    EXPECT_FLOAT_EQ(clamp->muscleFrontBackMin, -1.0f);
    EXPECT_FLOAT_EQ(clamp->muscleFrontBackMax, 1.0f);
    EXPECT_FLOAT_EQ(clamp->muscleForearmMin, -1.0f);
    EXPECT_FLOAT_EQ(clamp->muscleForearmMax, 1.0f);
    ExpectOnlyChanged({});
}

// Arm down-up: -100 degrees from the bind pose at -1, -10 at 0, 80 at +1 (about -z on the left, +z on the
// right); (-60, 30) over (-60, 120) allows [-1, 0], so both raised arms come down to -10. Forearm stretch: -150 at -1, -70 at 0; (-80, 0) over (-80, 80)
// allows [-1, 0], so the forearms bent 20 come to 70.
TEST_F(MuscleWithPresetTest, ANarrowedRangeTurnsOnlyItsOwnBone) {
    struct Case {
        const char* name;
        engine::Vector2 upDown, forearm;
        unsigned mask;
        std::initializer_list<HumanBodyBones> changed;
    };
    const Case cases[] = {
        {"arm down-up (-60, 30)", {-60.0f, 30.0f}, {-80.0f, 80.0f}, 0b001001u,
         {HumanBodyBones::LeftUpperArm, HumanBodyBones::RightUpperArm}},
        {"forearm stretch (-80, 0)", {-60.0f, 120.0f}, {-80.0f, 0.0f}, 0b100100u,
         {HumanBodyBones::LeftLowerArm, HumanBodyBones::RightLowerArm}},
    };
    const auto expected = [](HumanBodyBones bone) {
        switch (bone) {
            case HumanBodyBones::LeftUpperArm: return Quaternion::AngleAxis(-10.0f, Vector3::back());
            case HumanBodyBones::RightUpperArm: return Quaternion::AngleAxis(-10.0f, Vector3::forward());
            case HumanBodyBones::LeftLowerArm: return Quaternion::AngleAxis(-70.0f, Vector3::down());
            default: return Quaternion::AngleAxis(-70.0f, Vector3::up());
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build();
        clamp->armUpDownRange = c.upDown;
        clamp->forearmStretchRange = c.forearm;
        world.Step(1.0 / 30.0);
        EXPECT_EQ(clamp->lastChangedMask(), c.mask);
        ExpectOnlyChanged(c.changed);
        for (HumanBodyBones bone : c.changed)
            EXPECT_LT(DegreesBetween(Node(bone)->localRotation(), expected(bone)), 0.01f) << engine::HumanBodyBonesName(bone);
        // The clamped muscles read at the range's end, 0; the next frame has nothing left to clamp.
        engine::HumanPose pose;
        engine::HumanPoseHandler(rig->GetComponent<engine::Animator>()->avatar(), rig->transform()).GetHumanPose(pose);
        for (std::size_t i = 0; i < AvatarMuscleWithPreset::kClampedMuscles.size(); ++i)
            if ((c.mask >> i) & 1u) EXPECT_NEAR(pose.muscles[AvatarMuscleWithPreset::kClampedMuscles[i]], 0.0f, 1e-4f);
        world.Step(1.0 / 30.0);
        EXPECT_EQ(clamp->lastChangedMask(), 0u);
    }
}

// With restoreFingers off the fingers take what the muscle system makes of the pose: the index
// fingers' twists, which no finger muscle covers, are gone.
TEST_F(MuscleWithPresetTest, FingersKeepTheirRotationsUnlessRestoreFingersIsOff) {
    for (bool restore : {true, false}) {
        SCOPED_TRACE(restore ? "restoreFingers on" : "restoreFingers off");
        Build();
        clamp->restoreFingers = restore;
        clamp->armUpDownRange = {-60.0f, 30.0f};
        world.Step(1.0 / 30.0);
        ASSERT_NE(clamp->lastChangedMask(), 0u);
        for (HumanBodyBones finger : {HumanBodyBones::LeftIndexProximal, HumanBodyBones::RightIndexProximal}) {
            const Quaternion now = Node(finger)->localRotation();
            if (restore)
                EXPECT_TRUE(SameBits(now, before[static_cast<int>(finger)])) << engine::HumanBodyBonesName(finger);
            else
                EXPECT_LT(DegreesBetween(now, Quaternion::identity()), 0.01f) << engine::HumanBodyBonesName(finger);
        }
        EXPECT_TRUE(SameBits(Node(HumanBodyBones::LeftHand)->localRotation(), before[static_cast<int>(HumanBodyBones::LeftHand)]));
    }
}

// A range over min == max divides by zero, and a NaN limit would write NaN muscles: such a pair is not
// clamped (the other pairs still are) and says so once.
TEST_F(MuscleWithPresetTest, ADegenerateRangeIsNotClampedAndLoggedOnce) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float minarm, maxarm;
        engine::Vector2 upDown;
    };
    const Case cases[] = {
        {"max equals min", 30.0f, 30.0f, {-60.0f, 30.0f}},
        {"NaN range", -60.0f, 120.0f, {nan, 30.0f}},
        {"infinite max", -60.0f, std::numeric_limits<float>::infinity(), {-60.0f, 30.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Build();
        clamp->minarm = c.minarm;
        clamp->maxarm = c.maxarm;
        clamp->armUpDownRange = c.upDown;
        clamp->forearmStretchRange = {-80.0f, 0.0f};
        engine::LogCapture log;
        for (int frame = 0; frame < 3; ++frame) world.Step(1.0 / 30.0);
        EXPECT_EQ(log.Count(engine::LogLevel::Warning), 1u);
        EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "arm down-up range gives no finite muscle limits"));
        EXPECT_TRUE(SameBits(Node(HumanBodyBones::LeftUpperArm)->localRotation(),
                             before[static_cast<int>(HumanBodyBones::LeftUpperArm)]));
        EXPECT_FALSE(SameBits(Node(HumanBodyBones::LeftLowerArm)->localRotation(),
                              before[static_cast<int>(HumanBodyBones::LeftLowerArm)]));
    }
}

TEST(MuscleLimitsOfRange, MapsDegreesOntoMuscleValues) {
    const MuscleRangeLimits a = MuscleLimitsOfRange({-60.0f, 30.0f}, -60.0f, 120.0f);
    EXPECT_TRUE(a.usable);
    EXPECT_FLOAT_EQ(a.lo, -1.0f);
    EXPECT_FLOAT_EQ(a.hi, 0.0f);
    const MuscleRangeLimits b = MuscleLimitsOfRange({-20.0f, 60.0f}, -100.0f, 60.0f);
    EXPECT_FLOAT_EQ(b.lo, 0.0f);
    EXPECT_FLOAT_EQ(b.hi, 1.0f);
    EXPECT_FALSE(MuscleLimitsOfRange({0.0f, 1.0f}, 5.0f, 5.0f).usable);
}

// The plain variant clamps every body muscle to [-1, 1] each late frame: the left arm raised 100 degrees
// comes down to 80 (+1), a finger curled past its range is not a body muscle and stays; the rig stays
// where it stands.
TEST(PlainAvatarMuscle, ClampsTheBodyMusclesEveryLateFrame) {
    engine::World world;
    GameObject* rig = engine::AvatarPrefab::Default()->Instantiate("figure");
    rig->AddComponent<AvatarMuscle>();
    world.Step(0.0);
    const Vector3 place{1.0f, 0.0f, 2.0f};
    const Quaternion facing = Quaternion::AngleAxis(-40.0f, Vector3::up());
    rig->transform()->SetLocalPosition(place);
    rig->transform()->SetLocalRotation(facing);
    auto* animator = rig->GetComponent<engine::Animator>();
    const Quaternion curl = Quaternion::AngleAxis(-120.0f, Vector3::back());
    animator->GetBoneTransform(HumanBodyBones::LeftUpperArm)->SetLocalRotation(Quaternion::AngleAxis(100.0f, Vector3::back()));
    animator->GetBoneTransform(HumanBodyBones::LeftIndexIntermediate)->SetLocalRotation(curl);
    world.Step(1.0 / 30.0);
    EXPECT_LT(DegreesBetween(animator->GetBoneTransform(HumanBodyBones::LeftUpperArm)->localRotation(),
                             Quaternion::AngleAxis(80.0f, Vector3::back())),
              0.01f);
    EXPECT_LT(DegreesBetween(animator->GetBoneTransform(HumanBodyBones::LeftIndexIntermediate)->localRotation(), curl), 0.01f);
    EXPECT_TRUE(SameBits(rig->transform()->localPosition(), place));
    EXPECT_TRUE(SameBits(rig->transform()->localRotation(), facing));
}

// No humanoid on the object: one warning at start, nothing written afterwards.
TEST(MuscleWithPresetWithoutHumanoid, WarnsAndDoesNothing) {
    engine::World world;
    engine::LogCapture log;
    auto* clamp = engine::GameObject::Create("plain")->AddComponent<AvatarMuscleWithPreset>();
    world.Step(0.0);
    world.Step(1.0 / 30.0);
    EXPECT_EQ(clamp->poseHandler(), nullptr);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "has no valid Humanoid Animator/Avatar"));
}

}  // namespace
}  // namespace Orvat::Tolvane
