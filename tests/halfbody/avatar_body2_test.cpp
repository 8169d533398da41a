// Tracked-rig solver core: pose intake and its moving average, body yaw and its calibration, the
// body-bone choice, binding (success, the logged refusals, roll-back after a failure part-way), the
// per-frame copy onto the rig, the reset to the bind pose, the unbound component and the debug lines.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "avatar_body2_fixture.hpp"
#include "platform/engine/debug.hpp"
#include "platform/engine/log.hpp"

namespace tracked_rig_test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Shoulders of a performer whose torso is turned by `yawDegrees` about the vertical: landmark-space
// shoulder line (s2 - s3) = 0.2 * (-cos, 0, 10 sin) before the solver weights depth by 0.1, so the
// solved line is 0.2 * (-cos, 0, sin) = 0.2 * (rotation of (-1, 0, 0) by yaw about +y).
std::array<Vector3, 6> TurnedShoulders(float yawDegrees) {
    const float a = yawDegrees * engine::Mathf::Deg2Rad;
    std::array<Vector3, 6> pose = FrontalPose();
    pose[0] = {0.5f + 0.1f * std::cos(a), 0.4f, -std::sin(a)};  // 11; depth stored as -z
    pose[1] = {0.5f - 0.1f * std::cos(a), 0.4f, std::sin(a)};   // 12
    return pose;
}

TEST_F(TrackedRigTest, PoseIntakeTakesOnlyTwentyFourFiniteValues) {
    ASSERT_TRUE(SetPose(FrontalPose()));
    const auto kept = body->poseLandmarks;

    // Every refused variant carries a different pose, so processing it would show in the slots.
    std::array<Vector3, 6> moved = FrontalPose();
    for (auto& p : moved) p.x += 0.05f;
    const auto values = PoseValues(moved);
    const std::vector<float> full(values.begin(), values.end());
    auto with = [&](std::size_t i, float v) {
        std::vector<float> d = full;
        d[i] = v;
        return d;
    };
    struct Case {
        const char* name;
        std::vector<float> data;
    };
    const Case refused[] = {
        {"none", {}},
        {"23 values", std::vector<float>(full.begin(), full.end() - 1)},
        {"NaN wrist x", with(18, kNaN)},
        {"infinite shoulder depth", with(8, kInf)},
        {"NaN in the zero slots", with(0, kNaN)},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        body->_hasPoseForHandFallback = true;
        EXPECT_FALSE(body->SetPoseData(c.data));
        EXPECT_FALSE(body->_hasPoseForHandFallback);
        for (int i = 0; i < AvatarBody2::kPoseSlotCount; ++i) EXPECT_EQ(body->poseLandmarks[i], kept[i]) << i;
    }

    // Values past the 24th are not read.
    std::vector<float> longer = full;
    longer.push_back(kNaN);
    EXPECT_TRUE(body->SetPoseData(longer));
    EXPECT_TRUE(body->_hasPoseForHandFallback);
    for (int i = 0; i < AvatarBody2::kPoseSlotCount; ++i) EXPECT_TRUE(body->poseLandmarks[i].isFinite()) << i;
}

TEST_F(TrackedRigTest, PoseSlotsAreTheMeanOfFiveThenSlideAndCarryTheMessageGap) {
    body->SetVerticalScale(0.75f);
    // Landmark 11 (slot 2) at x = 0.1 k, y = 0.4, depth 0.02 k in frame k; stored as (1 - x, -0.75 y, -z).
    for (int k = 1; k <= 6; ++k) {
        SCOPED_TRACE(k);
        std::array<Vector3, 6> pose = FrontalPose();
        pose[0] = {0.1f * static_cast<float>(k), 0.4f, 0.02f * static_cast<float>(k)};
        world.Step(1.0 / 30.0);
        ASSERT_TRUE(SetPose(pose));
        // Mean of frames max(1, k - 4) .. k.
        const int first = k <= 5 ? 1 : k - 4;
        const float meanK = 0.5f * static_cast<float>(first + k);
        EXPECT_NEAR(body->poseLandmarks[2].x, 1.0f - 0.1f * meanK, 1e-5f);
        EXPECT_NEAR(body->poseLandmarks[2].y, -0.3f, 1e-6f);
        EXPECT_NEAR(body->poseLandmarks[2].z, -0.02f * meanK, 1e-6f);
        EXPECT_NEAR(body->poseLandmarks[3].x, 0.6f, 1e-6f);  // landmark 12 stays at x 0.4
        EXPECT_NEAR(body->timeDeltaBetweenMessages, 1.0f / 30.0f, 1e-5f);
    }
    // Refused poses leave the message clock alone.
    const float last = body->timeLastMessageReceived;
    world.Step(1.0 / 30.0);
    EXPECT_FALSE(body->SetPoseData({}));
    EXPECT_EQ(body->timeLastMessageReceived, last);
}

TEST_F(TrackedRigTest, VerticalScaleIgnoresValuesThatAreNotFiniteAndPositive) {
    body->SetVerticalScale(0.75f);
    for (float v : {0.0f, -1.0f, kNaN, kInf}) {
        body->SetVerticalScale(v);
        EXPECT_EQ(body->yScale, 0.75f) << v;
    }
}

TEST_F(TrackedRigTest, BodyYawTurnsTheSpineAndCalibrationTakesItOut) {
    for (float yaw : {0.0f, 20.0f, -35.0f}) {
        SCOPED_TRACE(yaw);
        body->ResetAllCalibration();
        body->ResetTrackingState();
        ASSERT_TRUE(SetPose(TurnedShoulders(yaw)));
        EXPECT_NEAR(body->currentBodyYaw(), yaw, 0.05f);
        EXPECT_LT(DegreesBetween(Entry(HumanBodyBones::Spine), Quaternion::AngleAxis(yaw, Vector3::up())), 0.1f);
        EXPECT_LT(DegreesBetween(body->bodyRotation, Quaternion::AngleAxis(yaw, Vector3::up())), 0.1f);

        body->CalibrateBodyYaw();
        EXPECT_NEAR(body->bodyYawOffset, yaw, 0.05f);
        ASSERT_TRUE(SetPose(TurnedShoulders(yaw)));
        EXPECT_LT(DegreesBetween(Entry(HumanBodyBones::Spine), Quaternion::identity()), 0.1f);
        EXPECT_LT(DegreesBetween(Entry(HumanBodyBones::Chest), Quaternion::identity()), 1e-3f);
    }
}

TEST_F(TrackedRigTest, CoincidentShouldersLeaveOnlyTheCalibrationOnTheBodyBone) {
    body->bodyYawOffset = 20.0f;
    std::array<Vector3, 6> pose = FrontalPose();
    pose[1] = pose[0];
    ASSERT_TRUE(SetPose(pose));
    EXPECT_LT(DegreesBetween(Entry(HumanBodyBones::Spine), Quaternion::AngleAxis(-20.0f, Vector3::up())), 0.01f);
}

TEST_F(TrackedRigTest, TheBodyBoneCanMoveToTheChestOrBeSwitchedOff) {
    // The default avatar has no upper chest: the list is Spine, Chest.
    EXPECT_FALSE(body->isUppperChestBoneExist);
    EXPECT_EQ(body->GetCurrentBodyRotationBone().index, 0);
    EXPECT_EQ(body->GetCurrentBodyRotationBone().count, 2);
    ASSERT_TRUE(SetPose(TurnedShoulders(20.0f)));

    body->SetBodyRotationBone(5);
    EXPECT_EQ(body->GetCurrentBodyRotationBone().index, 1);
    EXPECT_EQ(body->BodyRotationBoneName(1), "Chest");
    EXPECT_LT(DegreesBetween(Entry(HumanBodyBones::Spine), Quaternion::identity()), 1e-3f);
    ASSERT_TRUE(SetPose(TurnedShoulders(20.0f)));
    EXPECT_LT(DegreesBetween(Entry(HumanBodyBones::Chest), Quaternion::AngleAxis(20.0f, Vector3::up())), 0.1f);
    EXPECT_LT(DegreesBetween(Entry(HumanBodyBones::Spine), Quaternion::identity()), 1e-3f);

    body->SetBodyRotationBone(-1);
    EXPECT_LT(DegreesBetween(Entry(HumanBodyBones::Chest), Quaternion::identity()), 1e-3f);
    ASSERT_TRUE(SetPose(TurnedShoulders(-35.0f)));
    EXPECT_LT(DegreesBetween(Entry(HumanBodyBones::Spine), Quaternion::identity()), 1e-3f);
    EXPECT_LT(DegreesBetween(Entry(HumanBodyBones::Chest), Quaternion::identity()), 1e-3f);
}

TEST_F(TrackedRigTest, BindingFillsTheTablesFromTheRig) {
    engine::Animator* animator = rig->GetComponent<engine::Animator>();
    EXPECT_EQ(body->Model.get(), rig);
    EXPECT_EQ(body->BoundAnimator(), animator);
    EXPECT_EQ(body->alignFingers.get(), fingers);
    EXPECT_TRUE(body->isEyeBonesExist);
    for (int i = 0; i < engine::kHumanBoneCount; ++i) {
        const auto bone = static_cast<HumanBodyBones>(i);
        engine::Transform* node = animator->GetBoneTransform(bone);
        SCOPED_TRACE(std::string(engine::HumanBodyBonesName(bone)));
        EXPECT_EQ(body->BoneNode(bone), node);
        EXPECT_EQ(body->HumanBodyBonesPositionTable.Contains(bone), node != nullptr);
        if (node != nullptr) {
            EXPECT_EQ(*body->HumanBodyBonesPositionTable.Find(bone), node->localPosition());
            EXPECT_EQ(body->HumanBodyBonesTable.Find(engine::HumanBodyBonesName(bone)), bone);
        }
    }
    EXPECT_EQ(Entry(HumanBodyBones::Spine), Quaternion::identity());
    EXPECT_EQ(Entry(HumanBodyBones::Chest), Quaternion::identity());
    // The companion's rest pose is in the table: both arms hang.
    EXPECT_TRUE(body->HumanBodyBonesRotationTable.Contains(HumanBodyBones::LeftUpperArm));
    EXPECT_TRUE(body->HumanBodyBonesRotationTable.Contains(HumanBodyBones::RightHand));
    // Head and neck stay with their own driver until a full face arrives.
    EXPECT_FALSE(body->HumanBodyBonesRotationTable.Contains(HumanBodyBones::Head));
    EXPECT_FALSE(body->HumanBodyBonesRotationTable.Contains(HumanBodyBones::Neck));
}

TEST_F(TrackedRigTest, AModelWithItsRigOnAChildBindsTheChild) {
    engine::GameObject* holder = engine::GameObject::Create("holder");
    engine::GameObject* child = prefab->Instantiate("avatar", holder->transform());
    ASSERT_TRUE(body->RebindModel(holder));
    EXPECT_EQ(body->Model.get(), child);
    EXPECT_EQ(body->BoundAnimator(), child->GetComponent<engine::Animator>());
    EXPECT_EQ(body->BoneNode(HumanBodyBones::Hips)->root(), holder->transform());
}

TEST_F(TrackedRigTest, RefusedBindingsAreLoggedAndKeepTheBinding) {
    engine::GameObject* plain = engine::GameObject::Create("plain");
    engine::GameObject* alone = prefab->Instantiate("alone");
    AvatarBody2* lonely = alone->AddComponent<AvatarBody2>();  // no companion on its object
    struct Case {
        AvatarBody2* solver;
        engine::GameObject* model;
        const char* text;
    };
    const Case cases[] = {
        {body, nullptr, "[AvatarBody2] Cannot bind model: the model is null."},
        {body, plain, "[AvatarBody2] Cannot bind model: 'plain' has no valid Humanoid Animator/Avatar."},
        {lonely, alone, "[AvatarBody2] Cannot bind model without AvatarFingers."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        engine::LogCapture log;
        EXPECT_FALSE(c.solver->RebindModel(c.model));
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_EQ(log.entries()[0].level, engine::LogLevel::Error);
        EXPECT_EQ(log.entries()[0].message, c.text);
    }
    EXPECT_EQ(body->Model.get(), rig);
    EXPECT_EQ(body->BoundAnimator(), rig->GetComponent<engine::Animator>());
    EXPECT_EQ(lonely->BoundAnimator(), nullptr);
}

// Fails the binding's tracking reset on a chosen call (the first one of a rebinding resets the old
// binding, the second ends the new one).
class FailingBody : public AvatarBody2 {
public:
    void ResetTrackingState() override {
        if (++calls == failOnCall) throw std::runtime_error("reset failed");
        AvatarBody2::ResetTrackingState();
    }
    int calls = 0;
    int failOnCall = -1;
};

TEST_F(TrackedRigTest, AFailureWhileBindingRestoresThePreviousBinding) {
    engine::GameObject* first = prefab->Instantiate("first");
    first->AddComponent<AvatarFingers>();
    FailingBody* solver = first->AddComponent<FailingBody>();
    ASSERT_TRUE(solver->RebindModel(first));
    ASSERT_TRUE(solver->SetPoseData(PoseValues(TurnedShoulders(20.0f))));
    const Quaternion spine = *solver->HumanBodyBonesRotationTable.Find(HumanBodyBones::Spine);
    const int names = solver->HumanBodyBonesTable.Count();

    engine::GameObject* second = prefab->Instantiate("second");
    solver->calls = 0;
    solver->failOnCall = 2;
    engine::LogCapture log;
    EXPECT_FALSE(solver->RebindModel(second));
    EXPECT_TRUE(log.Contains(engine::LogLevel::Exception, "reset failed"));
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[AvatarBody2] Model binding failed; the previous binding was restored."));

    EXPECT_EQ(solver->Model.get(), first);
    EXPECT_EQ(solver->BoundAnimator(), first->GetComponent<engine::Animator>());
    EXPECT_EQ(solver->HumanBodyBonesTable.Count(), names);
    EXPECT_EQ(*solver->HumanBodyBonesRotationTable.Find(HumanBodyBones::Spine), spine);
    // The copy still drives the first rig, and the second one was never touched.
    solver->Update();
    engine::Transform* firstSpine = first->GetComponent<engine::Animator>()->GetBoneTransform(HumanBodyBones::Spine);
    engine::Transform* secondSpine = second->GetComponent<engine::Animator>()->GetBoneTransform(HumanBodyBones::Spine);
    EXPECT_EQ(solver->BoneNode(HumanBodyBones::Spine), firstSpine);
    EXPECT_LT(DegreesBetween(firstSpine->localRotation(), spine), 1e-3f);
    EXPECT_EQ(secondSpine->localRotation(), Quaternion::identity());
}

TEST_F(TrackedRigTest, TheCopyWritesOnlyBonesTheTableHolds) {
    ASSERT_TRUE(SetPose(TurnedShoulders(20.0f)));
    // Another writer's head pose, and a spine moved out of its bind position.
    const Quaternion headByDriver = Quaternion::AngleAxis(15.0f, Vector3::up());
    Node(HumanBodyBones::Head)->SetLocalRotation(headByDriver);
    const Vector3 spineBind = Node(HumanBodyBones::Spine)->localPosition();
    Node(HumanBodyBones::Spine)->SetLocalPosition(spineBind + Vector3(0.0f, 0.05f, 0.0f));
    // A bad entry must not reach the rig.
    body->HumanBodyBonesRotationTable.Set(HumanBodyBones::Chest, Quaternion(kNaN, 0.0f, 0.0f, 1.0f));

    world.Step(1.0 / 30.0);
    EXPECT_EQ(Node(HumanBodyBones::Head)->localRotation(), headByDriver);
    EXPECT_LT(DegreesBetween(Node(HumanBodyBones::Spine)->localRotation(), Quaternion::AngleAxis(20.0f, Vector3::up())), 0.1f);
    EXPECT_EQ(Node(HumanBodyBones::Spine)->localPosition(), spineBind);
    EXPECT_EQ(Node(HumanBodyBones::Chest)->localRotation(), Quaternion::identity());
}

TEST_F(TrackedRigTest, ResetAvatarPutsTheRigAndItsEntriesBackToTheBindPose) {
    ASSERT_TRUE(SetPose(TurnedShoulders(20.0f)));
    world.Step(1.0 / 30.0);
    ASSERT_GT(DegreesBetween(Node(HumanBodyBones::Spine)->localRotation(), Quaternion::identity()), 19.0f);
    body->ResetAvatar();
    EXPECT_EQ(Node(HumanBodyBones::Spine)->localRotation(), Quaternion::identity());
    EXPECT_EQ(Entry(HumanBodyBones::Spine), Quaternion::identity());
    EXPECT_EQ(Node(HumanBodyBones::LeftUpperArm)->localRotation(), Quaternion::identity());
    // The tracking state went with it.
    EXPECT_FALSE(body->_hasPoseForHandFallback);
    EXPECT_EQ(body->poseLandmarks[2], Vector3::zero());
    EXPECT_EQ(body->lipPos, AvatarBody2::kDefaultLipPos);
    EXPECT_EQ(body->hands[0].fallbackState, AvatarBody2::HandFallbackState::NoHistory);
}

TEST(AvatarBody2Unbound, InputsRunButNothingReachesARig) {
    engine::World world;
    engine::GameObject* plain = engine::GameObject::Create("plain");
    AvatarBody2* body = plain->AddComponent<AvatarBody2>();
    {
        // No model was set and the object is no humanoid: it stays unbound without an error.
        engine::LogCapture log;
        world.Step(0.0);
        EXPECT_EQ(log.Count(engine::LogLevel::Error), 0u);
    }
    EXPECT_EQ(body->BoundAnimator(), nullptr);
    EXPECT_TRUE(body->SetPoseData(PoseValues(TurnedShoulders(20.0f))));
    EXPECT_NEAR(body->currentBodyYaw(), 20.0f, 0.05f);
    EXPECT_EQ(body->BoneNode(HumanBodyBones::Spine), nullptr);
    world.Step(1.0 / 30.0);  // the copy finds no nodes

    // A model that is set but unusable is an error at start.
    engine::GameObject* other = engine::GameObject::Create("other");
    AvatarBody2* configured = other->AddComponent<AvatarBody2>();
    configured->Model = plain;
    engine::LogCapture log;
    world.Step(1.0 / 30.0);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[AvatarBody2] Cannot bind model: 'plain' has no valid Humanoid Animator/Avatar."));
    EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[AvatarBody2] Initial model binding failed."));
}

TEST_F(TrackedRigTest, RawPoseDebugLinesFollowOffsetAndScale) {
    ASSERT_TRUE(SetPose(FrontalPose()));
    body->drawRawPose = true;
    body->debugDrawScale = 2.0f;
    body->debugDrawOffset = {1.0f, 0.0f, 0.0f};
    engine::DebugLineCapture lines;
    world.Step(1.0 / 30.0);
    // Three limb lines and a two-line cross at each shoulder and elbow.
    ASSERT_EQ(lines.lines().size(), 11u);
    const engine::DebugLine& shoulders = lines.lines()[0];
    // Landmark 11 at image (0.6, 0.4) is slot 2 at (0.4, -0.4 * 0.5625), drawn at 1 + 2 * x.
    EXPECT_EQ(shoulders.start, Vector3(1.8f, -0.45f, 0.0f));
    EXPECT_EQ(shoulders.end, Vector3(2.2f, -0.45f, 0.0f));
    EXPECT_EQ(shoulders.color, engine::Color::yellow());
    body->drawRawPose = false;
    lines.Clear();
    world.Step(1.0 / 30.0);
    EXPECT_TRUE(lines.lines().empty());
}

}  // namespace
}  // namespace tracked_rig_test
