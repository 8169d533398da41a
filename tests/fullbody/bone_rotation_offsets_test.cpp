// The baked bone offsets after the controller: the order in which entries on one bone compose, local
// and world entries, the first-pose gate, and that a re-solved pose takes the same offsets every frame
// instead of piling them up.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "fullbody/bone_rotation_offsets.hpp"
#include "late_pass_fixture.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using Axis = BoneRotationOffsets::Axis;

constexpr double kFrame = 1.0 / 30.0;

// Right-handed turns about the basis axes, written out as matrices applied to v.
Vector3 TurnX(double deg, Vector3 v) {
    const double a = deg * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
    return {v.x, (float)(v.y * c - v.z * s), (float)(v.y * s + v.z * c)};
}
Vector3 TurnY(double deg, Vector3 v) {
    const double a = deg * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
    return {(float)(v.x * c + v.z * s), v.y, (float)(-v.x * s + v.z * c)};
}
Vector3 TurnZ(double deg, Vector3 v) {
    const double a = deg * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
    return {(float)(v.x * c - v.y * s), (float)(v.x * s + v.y * c), v.z};
}

void ExpectSameTurn(Quaternion got, Quaternion before, Vector3 (*after)(Vector3), const char* what) {
    for (Vector3 v : {Vector3::right(), Vector3::up(), Vector3::forward()}) {
        const Vector3 g = got * v, w = before * after(v);
        EXPECT_NEAR(g.x, w.x, 1e-5f) << what;
        EXPECT_NEAR(g.y, w.y, 1e-5f) << what;
        EXPECT_NEAR(g.z, w.z, 1e-5f) << what;
    }
}

bool SameBits(Quaternion a, Quaternion b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

// The fifteen default bones that the rig has (the default avatar has no upper chest).
const HumanBodyBones kOffsetBones[] = {
    HumanBodyBones::Neck,          HumanBodyBones::Chest,        HumanBodyBones::Spine,
    HumanBodyBones::Hips,          HumanBodyBones::RightLowerLeg, HumanBodyBones::LeftLowerLeg,
    HumanBodyBones::RightShoulder, HumanBodyBones::LeftShoulder, HumanBodyBones::RightUpperLeg,
    HumanBodyBones::LeftUpperLeg,
};
constexpr int kBoneCount = static_cast<int>(std::size(kOffsetBones));
using Snapshot = std::array<Quaternion, kBoneCount>;

// The puppet with its controller and the offsets, and the local rotations of the offset bones taken
// in the late pass between the two (order 500) and after the offsets (order 1500).
class OffsetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(puppet.object, nullptr);
        offsets = puppet.object->AddComponent<BoneRotationOffsets>();
        puppet.object->AddComponent<latepass::Probe>(500, [this] { Take(before); });
        puppet.object->AddComponent<latepass::Probe>(1500, [this] { Take(after); });
    }
    void Take(Snapshot& s) {
        for (int i = 0; i < kBoneCount; ++i) s[i] = puppet.Bone(kOffsetBones[i])->localRotation();
    }
    int IndexOf(HumanBodyBones b) const {
        for (int i = 0; i < kBoneCount; ++i)
            if (kOffsetBones[i] == b) return i;
        return -1;
    }

    engine::World world;
    latepass::Puppet puppet;
    android::SyntheticPerformer performer;
    BoneRotationOffsets* offsets = nullptr;
    Snapshot before{}, after{};
};

TEST_F(OffsetsTest, TheBakedTableAndItsOrderOnTheRightShoulder) {
    EXPECT_EQ(offsets->executionOrder(), 1000);
    offsets->offsets.clear();
    offsets->ResetToDefaults();
    ASSERT_EQ(offsets->offsets.size(), 15u);
    latepass::PushPose(performer, latepass::CrossedArms(), *puppet.controller);
    world.Step(kFrame);
    ASSERT_TRUE(puppet.controller->HasPose);
    EXPECT_EQ(offsets->driver.get(), puppet.controller) << "taken from the object at start";

    const int rs = IndexOf(HumanBodyBones::RightShoulder);
    ExpectSameTurn(after[rs], before[rs], [](Vector3 v) { return TurnZ(-30, TurnY(-5, TurnX(-15, v))); },
                   "right shoulder: Z -30, then Y -5, then X -15 (local, so X acts first on a vector)");
    const int ls = IndexOf(HumanBodyBones::LeftShoulder);
    ExpectSameTurn(after[ls], before[ls], [](Vector3 v) { return TurnZ(30, TurnY(5, TurnX(-15, v))); },
                   "left shoulder");
    ExpectSameTurn(after[IndexOf(HumanBodyBones::Neck)], before[IndexOf(HumanBodyBones::Neck)],
                   [](Vector3 v) { return TurnX(-3, v); }, "neck");
    ExpectSameTurn(after[IndexOf(HumanBodyBones::Hips)], before[IndexOf(HumanBodyBones::Hips)],
                   [](Vector3 v) { return TurnX(-8, v); }, "hips");
    ExpectSameTurn(after[IndexOf(HumanBodyBones::LeftLowerLeg)], before[IndexOf(HumanBodyBones::LeftLowerLeg)],
                   [](Vector3 v) { return TurnZ(-8, v); }, "left lower leg");
    ExpectSameTurn(after[IndexOf(HumanBodyBones::RightUpperLeg)], before[IndexOf(HumanBodyBones::RightUpperLeg)],
                   [](Vector3 v) { return TurnZ(-3, v); }, "right upper leg");
}

TEST_F(OffsetsTest, ARepeatedPoseTakesTheSameOffsetsEveryFrame) {
    latepass::PushPose(performer, latepass::CrossedArms(), *puppet.controller);
    world.Step(kFrame);
    const Snapshot first = after;
    for (int frame = 0; frame < 3; ++frame) {
        world.Step(kFrame);  // no new pose: the controller solves the same joints again
        for (int i = 0; i < kBoneCount; ++i)
            EXPECT_TRUE(SameBits(after[i], first[i])) << "frame " << frame << " bone " << i;
    }
}

TEST_F(OffsetsTest, NothingBeforeTheFirstPose) {
    Snapshot rest{};
    Take(rest);
    for (int frame = 0; frame < 3; ++frame) world.Step(kFrame);
    ASSERT_FALSE(puppet.controller->HasPose);
    for (int i = 0; i < kBoneCount; ++i) EXPECT_TRUE(SameBits(after[i], rest[i])) << i;

    // The first pose opens the gate.
    latepass::PushPose(performer, latepass::RestPose(), *puppet.controller);
    world.Step(kFrame);
    const int spine = IndexOf(HumanBodyBones::Spine);
    ExpectSameTurn(after[spine], before[spine], [](Vector3 v) { return TurnX(10, v); }, "spine");
}

TEST(BoneRotationOffsets, EntriesWithoutADriverTurnTheBonesEveryFrame) {
    struct Case {
        const char* name;
        Axis axis;
        float deg;
        bool enabled, local, enableAll;
        Vector3 (*twoFrames)(Vector3);  // the turn after two late passes; null: none
    };
    const Case cases[] = {
        {"local X", Axis::X, 10, true, true, true, [](Vector3 v) { return TurnX(20, v); }},
        {"world Y", Axis::Y, 40, true, false, true, [](Vector3 v) { return TurnY(80, v); }},
        {"angle 0", Axis::Y, 0, true, true, true, nullptr},
        {"disabled", Axis::Z, 20, false, true, true, nullptr},
        {"master switch off", Axis::X, 10, true, true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::World world;
        latepass::Puppet puppet("puppet", /*withController=*/false);
        ASSERT_NE(puppet.object, nullptr);
        // A tilted spine, so that the world axis and the bone's own differ.
        engine::Transform* spine = puppet.Bone(HumanBodyBones::Spine);
        spine->SetLocalRotation(Quaternion::AngleAxis(30.0f, Vector3::forward()) * spine->localRotation());
        const Quaternion restLocal = spine->localRotation();
        const Quaternion restWorld = spine->rotation();
        auto* offsets = puppet.object->AddComponent<BoneRotationOffsets>();
        BoneRotationOffsets::Offset o = BoneRotationOffsets::Mk(HumanBodyBones::Spine, c.axis, c.deg);
        o.enabled = c.enabled;
        o.localSpace = c.local;
        offsets->offsets = {o};
        offsets->enableAll = c.enableAll;
        world.Step(kFrame);  // starts and runs its first late pass
        world.Step(kFrame);

        if (c.twoFrames == nullptr) {
            EXPECT_TRUE(SameBits(spine->localRotation(), restLocal));
        } else if (c.local) {
            ExpectSameTurn(spine->localRotation(), restLocal, c.twoFrames, "local = local * q, twice");
        } else {
            // world = q * world: the world axis turns the bone's whole world rotation.
            const Quaternion got = spine->rotation();
            for (Vector3 v : {Vector3::right(), Vector3::up(), Vector3::forward()}) {
                const Vector3 g = got * v, w = c.twoFrames(restWorld * v);
                EXPECT_NEAR(g.x, w.x, 1e-5f);
                EXPECT_NEAR(g.y, w.y, 1e-5f);
                EXPECT_NEAR(g.z, w.z, 1e-5f);
            }
        }
    }
}

}  // namespace
}  // namespace Orvat
