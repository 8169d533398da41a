// Arm and wrist solve on hand-computed frames: where the wrist lands, the wrist mapping, the frames
// whose geometry has no defined value, and the twist and rest helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "halfbody/avatar_fingers_test_support.hpp"

namespace fingers_test {
namespace {

constexpr float kShoulderY = -0.5f;
constexpr float kLeftShoulderX = 0.4f;   // slot 2 (A while mirrored)
constexpr float kRightShoulderX = 0.6f;  // slot 3 (B)
constexpr float kImageEyeHeight = 0.1f;  // eye points above the shoulder line

class ArmSolveTest : public FingersTest {
protected:
    void SetUp() override {
        FingersTest::SetUp();
        leftShoulder = WorldPosition(HumanBodyBones::LeftUpperArm);
        rightShoulder = WorldPosition(HumanBodyBones::RightUpperArm);
        const Vector3 eyes = (WorldPosition(HumanBodyBones::LeftEye) + WorldPosition(HumanBodyBones::RightEye)) * 0.5f;
        faceHeight = eyes.y - leftShoulder.y;
        span = rightShoulder.x - leftShoulder.x;
        upperArmLength = Node(HumanBodyBones::LeftLowerArm)->localPosition().magnitude();
        forearmLength = Node(HumanBodyBones::LeftHand)->localPosition().magnitude();
    }

    // Shoulders level, eyes above them, both hands hanging at `leftWrist` / `rightWrist` (x-y) with the
    // image forearm `elbowOffset` (elbow - wrist).
    Frame MakeFrame(Vector2 leftWrist, Vector2 rightWrist, Vector2 elbowOffset) const {
        Frame f;
        f.pose[0] = {kLeftShoulderX, kShoulderY, 0.0f};
        f.pose[1] = {kRightShoulderX, kShoulderY, 0.0f};
        f.pose[2] = {leftWrist.x + elbowOffset.x, leftWrist.y + elbowOffset.y, 0.0f};
        f.pose[3] = {rightWrist.x + elbowOffset.x, rightWrist.y + elbowOffset.y, 0.0f};
        f.pose[4] = {leftWrist.x, leftWrist.y, 0.0f};
        f.pose[5] = {rightWrist.x, rightWrist.y, 0.0f};
        f.eyeLeft = {0.48f, kShoulderY + kImageEyeHeight, 0.0f};
        f.eyeRight = {0.52f, kShoulderY + kImageEyeHeight, 0.0f};
        // Flat hands along the forearm's image direction, palms edge-on to the camera.
        const Vector3 down{elbowOffset.x, elbowOffset.y, 0.0f};
        f.left = Place(BindHand(*fingers, true), Quaternion::FromToRotation(Vector3::left(), -down),
                       {leftWrist.x, leftWrist.y, 0.0f});
        f.right = Place(BindHand(*fingers, false), Quaternion::FromToRotation(Vector3::right(), -down),
                        {rightWrist.x, rightWrist.y, 0.0f});
        f.hasLeft = f.hasRight = true;
        return f;
    }

    Vector3 leftShoulder, rightShoulder;
    float faceHeight = 0.0f, span = 0.0f, upperArmLength = 0.0f, forearmLength = 0.0f;
};

// A frame built so that the elbow point lies one upper-arm length from the shoulder: the image forearm
// is vertical with length d = sqrt(forearm^2 - kHandZ^2), so k = 1 and the forearm reaches kHandZ
// towards the camera; the elbow point hangs delta = sqrt(upperArm^2 - kHandZ^2) below the shoulder,
// kHandZ in front. Then the solved wrist sits exactly on the mapped target in x-y, 2 kHandZ in front.
TEST_F(ArmSolveTest, SolvedWristLandsOnTheMappedTarget) {
    const float z = fingers->kHandZ;
    const float d = std::sqrt(forearmLength * forearmLength - z * z);
    const float delta = std::sqrt(upperArmLength * upperArmLength - z * z);
    // Image height ratio v such that the target drops delta + d below the shoulder.
    const float v = -(delta + d) / faceHeight;
    const float wristY = kShoulderY + v * kImageEyeHeight;
    const Frame frame = MakeFrame({kLeftShoulderX, wristY}, {kRightShoulderX, wristY}, {0.0f, d});
    const Result r = Feed(frame);
    ASSERT_TRUE(r.left);
    ASSERT_TRUE(r.right);

    for (const bool left : {true, false}) {
        SCOPED_TRACE(left ? "left" : "right");
        const Vector3 shoulder = left ? leftShoulder : rightShoulder;
        Vector2 target;
        ASSERT_TRUE(fingers->TryGetLastWristTarget(left, target));
        EXPECT_NEAR(target.x, shoulder.x, 1e-5f);
        EXPECT_NEAR(target.y, shoulder.y - delta - d, 1e-4f);
        const Vector3 elbow = WorldPosition(left ? HumanBodyBones::LeftLowerArm : HumanBodyBones::RightLowerArm);
        const Vector3 wrist = WorldPosition(left ? HumanBodyBones::LeftHand : HumanBodyBones::RightHand);
        EXPECT_VEC3_EQ(elbow, (Vector3{shoulder.x, shoulder.y - delta, shoulder.z + z}), 1e-4f);
        EXPECT_VEC3_EQ(wrist, (Vector3{target.x, target.y, shoulder.z + 2.0f * z}), 1e-4f);
    }
}

// The wrist target in shoulder spans along the shoulder line and face heights across it; hands
// between the shoulders are spread apart from the midline (0.2 spans by default).
TEST_F(ArmSolveTest, WristTargetInShoulderSpansAndFaceHeights) {
    struct Case {
        const char* name;
        float wristX, wristY;     // both hands at this image point
        bool remap;
        float leftSpans, rightSpans;  // expected position along the avatar span, from the left shoulder
        float faceHeights;            // expected height over the shoulders
    };
    const Case cases[] = {
        {"at the left shoulder", kLeftShoulderX, kShoulderY, true, 0.0f, 0.0f, 0.0f},
        {"midline", 0.5f, kShoulderY, true, 0.3f, 0.7f, 0.0f},
        {"quarter span", 0.45f, kShoulderY, true, 0.15f, 0.35f, 0.0f},
        {"outside the left shoulder", 0.36f, kShoulderY, true, -0.2f, -0.2f, 0.0f},
        {"outside the right shoulder", 0.64f, kShoulderY, true, 1.2f, 1.2f, 0.0f},
        {"half a face height up", kLeftShoulderX, kShoulderY + 0.05f, true, 0.0f, 0.0f, 0.5f},
        {"two face heights down at the midline", 0.5f, kShoulderY - 0.2f, true, 0.3f, 0.7f, -2.0f},
        {"midline without the spread", 0.5f, kShoulderY, false, 0.5f, 0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fingers->enableHorizontalRatioRemap = c.remap;
        body->ResetAvatar();
        const Frame frame = MakeFrame({c.wristX, c.wristY}, {c.wristX, c.wristY}, {0.0f, 0.15f});
        Feed(frame);
        Vector2 left, right;
        ASSERT_TRUE(fingers->TryGetLastWristTarget(true, left));
        ASSERT_TRUE(fingers->TryGetLastWristTarget(false, right));
        EXPECT_NEAR(left.x, leftShoulder.x + c.leftSpans * span, 1e-4f);
        EXPECT_NEAR(right.x, leftShoulder.x + c.rightSpans * span, 1e-4f);
        EXPECT_NEAR(left.y, leftShoulder.y + c.faceHeights * faceHeight, 1e-4f);
        EXPECT_NEAR(right.y, leftShoulder.y + c.faceHeights * faceHeight, 1e-4f);
        EXPECT_NEAR(fingers->LastLeftHorizontalRatioRemapped(), c.leftSpans, 1e-4f);
        EXPECT_NEAR(fingers->LastRightHorizontalRatioRemapped(), c.rightSpans, 1e-4f);
    }
}

// Frames whose mapping has no value skip the side: the arm keeps its rest pose and nothing non-finite
// reaches the table.
TEST_F(ArmSolveTest, DegenerateFramesSkipTheSide) {
    struct Case {
        const char* name;
        void (*edit)(Frame&, AvatarFingers&);
    };
    const Case cases[] = {
        {"coincident image shoulders", [](Frame& f, AvatarFingers&) { f.pose[1] = f.pose[0]; }},
        {"eye points on the shoulder line",
         [](Frame& f, AvatarFingers&) { f.eyeLeft.y = f.eyeRight.y = kShoulderY; }},
        {"forearm end-on without a depth",
         [](Frame& f, AvatarFingers& fingers) {
             fingers.kHandZ = 0.0f;
             f.pose[2] = f.pose[4];  // elbows on the wrists
             f.pose[3] = f.pose[5];
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        body->ResetAvatar();
        fingers->kHandZ = 0.2f;
        const Quaternion restUpper = Entry(HumanBodyBones::LeftUpperArm);
        const Quaternion restLower = Entry(HumanBodyBones::LeftLowerArm);
        const Quaternion restHand = Entry(HumanBodyBones::LeftHand);
        Frame frame = MakeFrame({0.38f, -0.7f}, {0.62f, -0.7f}, {0.0f, 0.15f});
        c.edit(frame, *fingers);
        Feed(frame);
        EXPECT_QUAT_EQ_SIGNED(Entry(HumanBodyBones::LeftUpperArm), restUpper, 0.0f);
        EXPECT_QUAT_EQ_SIGNED(Entry(HumanBodyBones::LeftLowerArm), restLower, 0.0f);
        EXPECT_QUAT_EQ_SIGNED(Entry(HumanBodyBones::LeftHand), restHand, 0.0f);
        Vector2 target;
        EXPECT_FALSE(fingers->TryGetLastWristTarget(true, target));
        body->HumanBodyBonesRotationTable.ForEach([](HumanBodyBones bone, Quaternion q) {
            EXPECT_TRUE(q.isFinite()) << engine::HumanBodyBonesName(bone);
        });
    }
    fingers->kHandZ = 0.2f;
}

// Twist limit about an axis: the swing part stays, the twist is cut to the limit with its sign.
TEST(ArmHelpers, ClampTwistKeepsTheSwingAndLimitsTheTwist) {
    const Vector3 axis = Vector3::left();
    const Quaternion swing = Quaternion::AngleAxis(30.0f, Vector3::forward());  // perpendicular to the axis
    struct Case {
        float twist, limit, expected;
    };
    const Case cases[] = {{120.0f, 90.0f, 90.0f}, {-100.0f, 90.0f, -90.0f}, {40.0f, 45.0f, 40.0f}, {-45.0f, 45.0f, -45.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.twist);
        const Quaternion q = swing * Quaternion::AngleAxis(c.twist, axis);
        const Quaternion expected = swing * Quaternion::AngleAxis(c.expected, axis);
        EXPECT_QUAT_EQ(AvatarFingers::ClampTwist(q, axis, c.limit), expected, 1e-5f);
    }
    // No twist at all (a pure half-turn swing): returned as it is.
    const Quaternion halfTurn = Quaternion::AngleAxis(180.0f, Vector3::up());
    EXPECT_QUAT_EQ(AvatarFingers::ClampTwist(halfTurn, axis, 10.0f), halfTurn, 1e-6f);
}

TEST(ArmHelpers, MidlineSpreadOfTheHorizontalRatio) {
    AvatarFingers fingers;
    struct Case {
        float num, left, right;
    };
    const Case cases[] = {{0.5f, 0.3f, 0.7f}, {0.25f, 0.15f, 0.35f}, {0.75f, 0.65f, 0.85f},
                          {1.2f, 1.2f, 1.2f}, {-0.1f, -0.1f, -0.1f}, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.num);
        EXPECT_NEAR(fingers.RemapHorizontalRatio(c.num, true), c.left, 1e-6f);
        EXPECT_NEAR(fingers.RemapHorizontalRatio(c.num, false), c.right, 1e-6f);
    }
    fingers.midlineSpreadRatio = 0.0f;
    EXPECT_FLOAT_EQ(fingers.RemapHorizontalRatio(0.25f, true), 0.25f);
    fingers.midlineSpreadRatio = 0.2f;
    fingers.enableHorizontalRatioRemap = false;
    EXPECT_FLOAT_EQ(fingers.RemapHorizontalRatio(0.25f, false), 0.25f);
}

// Rest: upper arms 10 degrees out from hanging straight down; forearms pronated about their own axis.
TEST_F(ArmSolveTest, RestRotations) {
    const Vector3 leftUpper = fingers->ShoulderRestRotation(true) * Node(HumanBodyBones::LeftLowerArm)->localPosition();
    const Vector3 rightUpper = fingers->ShoulderRestRotation(false) * Node(HumanBodyBones::RightLowerArm)->localPosition();
    const float s = std::sin(10.0f * 3.14159265f / 180.0f), c = std::cos(10.0f * 3.14159265f / 180.0f);
    EXPECT_VEC3_EQ(leftUpper.normalized(), (Vector3{-s, -c, 0.0f}), 1e-5f);
    EXPECT_VEC3_EQ(rightUpper.normalized(), (Vector3{s, -c, 0.0f}), 1e-5f);

    // The left forearm points along -x: +75 degrees about it is -75 about +x.
    EXPECT_QUAT_EQ(fingers->ForearmRestRotation(true), Quaternion::AngleAxis(-75.0f, Vector3::right()), 1e-5f);
    EXPECT_QUAT_EQ(fingers->ForearmRestRotation(false), Quaternion::AngleAxis(-75.0f, Vector3::right()), 1e-5f);
    fingers->restForearmPronationDegrees = 0.0f;
    EXPECT_QUAT_EQ_SIGNED(fingers->ForearmRestRotation(true), Quaternion::identity(), 0.0f);
    EXPECT_QUAT_EQ_SIGNED(fingers->ForearmRestRotation(false), Quaternion::identity(), 0.0f);

    // Binding wrote the rest pose into the table.
    fingers->restForearmPronationDegrees = 75.0f;
    EXPECT_QUAT_EQ(Entry(HumanBodyBones::LeftUpperArm), fingers->ShoulderRestRotation(true), 1e-6f);
    EXPECT_QUAT_EQ(Entry(HumanBodyBones::RightLowerArm), fingers->ForearmRestRotation(false), 1e-6f);
    EXPECT_QUAT_EQ(Entry(HumanBodyBones::LeftIndexIntermediate), Quaternion::identity(), 0.0f);
}

// Where the avatar's face point comes from, first match wins: a node named "FaceHeightAnchor" (any
// case) below the model, both eye bones, a head-end node below the head (midway between head and head
// end), else the head itself.
TEST(ArmFaceReference, FirstAvailableReferenceWins) {
    using Ref = AvatarFingers::ModelFaceHeightReference;
    enum class Extra { None, Anchor, HeadEnd };
    struct Case {
        const char* name;
        bool eyes;
        Extra extra;
        Ref expected;
    };
    const Case cases[] = {
        {"eye bones", true, Extra::None, Ref::HumanoidEyes},
        {"anchor before eye bones", true, Extra::Anchor, Ref::NamedAnchor},
        {"head end without eye bones", false, Extra::HeadEnd, Ref::HeadEndEstimate},
        {"nothing but the head", false, Extra::None, Ref::HeadFallback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::World world;
        engine::AvatarAssetData data = engine::AvatarPrefab::Default()->data();
        if (!c.eyes) {
            data.humanoid[static_cast<std::size_t>(engine::ToIndex(HumanBodyBones::LeftEye))] = -1;
            data.humanoid[static_cast<std::size_t>(engine::ToIndex(HumanBodyBones::RightEye))] = -1;
        }
        const auto prefab = engine::AvatarPrefab::Create(data);
        ASSERT_NE(prefab, nullptr);
        engine::GameObject* rig = prefab->Instantiate("robotER");
        auto* animator = rig->GetComponent<engine::Animator>();
        engine::Transform* head = animator->GetBoneTransform(HumanBodyBones::Head);
        Vector3 expectedPoint = head->position();
        if (c.eyes) {
            expectedPoint = (animator->GetBoneTransform(HumanBodyBones::LeftEye)->position() +
                             animator->GetBoneTransform(HumanBodyBones::RightEye)->position()) * 0.5f;
        }
        if (c.extra == Extra::Anchor) {
            engine::GameObject* anchor = engine::GameObject::Create("faceHEIGHTanchor", rig->transform());
            anchor->transform()->SetLocalPosition({0.0f, 1.7f, 0.05f});
            expectedPoint = {0.0f, 1.7f, 0.05f};
        }
        if (c.extra == Extra::HeadEnd) {
            engine::GameObject* end = engine::GameObject::Create("Head_End", head);
            end->transform()->SetLocalPosition({0.0f, 0.2f, 0.0f});
            expectedPoint = head->position() + Vector3{0.0f, 0.1f, 0.0f};
        }
        auto* fingers = rig->AddComponent<AvatarFingers>();
        auto* body = rig->AddComponent<AvatarBody2>();
        world.Step(0.0);
        ASSERT_NE(body->BoundAnimator(), nullptr);
        EXPECT_EQ(fingers->faceHeightReference(), c.expected);
        Vector3 point;
        ASSERT_TRUE(fingers->TryGetModelFacePoint(point));
        EXPECT_VEC3_EQ(point, expectedPoint, 1e-5f);
    }
}

// Automatic vertical mapping: with a face in the frame the wrist's height is measured against the
// input eye points and laid onto the avatar's face point (here an anchor 0.3 above the shoulders);
// without an accepted face the base mapping (the eye bones' 0.235) stays.
TEST_F(ArmSolveTest, AutomaticVerticalMappingFollowsTheAvatarFacePoint) {
    engine::GameObject* anchor = engine::GameObject::Create("FaceHeightAnchor", rig->transform());
    anchor->transform()->SetLocalPosition({0.0f, leftShoulder.y + 0.3f, 0.0f});
    ASSERT_TRUE(body->RebindModel(rig));
    ASSERT_EQ(fingers->faceHeightReference(), AvatarFingers::ModelFaceHeightReference::NamedAnchor);
    fingers->enableAutomaticVerticalMapping = true;

    // Wrists half an image eye height below the shoulders.
    const float wristY = kShoulderY - 0.5f * kImageEyeHeight;
    const Frame frame = MakeFrame({kLeftShoulderX, wristY}, {kRightShoulderX, wristY}, {0.0f, 0.15f});
    Feed(frame);
    Vector2 target;
    ASSERT_TRUE(fingers->TryGetLastWristTarget(true, target));
    EXPECT_NEAR(target.x, leftShoulder.x, 1e-5f);
    EXPECT_NEAR(target.y, leftShoulder.y - 0.5f * 0.3f, 1e-4f);

    // The same frame with a face the solver refuses (a non-finite inner eye corner).
    body->SetPoseData(PoseValues(frame, kAspect));
    std::vector<float> face = FaceValues(frame);
    face[133 * 3] = std::nanf("");
    EXPECT_FALSE(body->SetFaceLandmarkData(face));
    ASSERT_TRUE(body->SetHandData(HandValues(frame.left, kAspect), true));
    ASSERT_TRUE(fingers->TryGetLastWristTarget(true, target));
    EXPECT_NEAR(target.y, leftShoulder.y - 0.5f * faceHeight, 1e-4f);
}

}  // namespace
}  // namespace fingers_test
