// The legacy solver rig driven by the synthetic performer: a held pose is imaged by the performer's
// camera, the router's legacy writes are copied out of each frame image, and the body, right-hand and
// left-hand solvers run in the router's order. Expectations come from the pose that was held (pelvis
// yaw, finger joint angles) and from the hand confidence's fade (0.1 a call after a loss).
//
// The hand rows use a square image: a finger bent in a plane facing the camera is then imaged without
// distortion (all its points share one depth and x and y share one scale), so the joint angle the
// solver measures is the one posed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "filters/filter_manager.hpp"
#include "halfbody/avatar_body.hpp"
#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using FI = android::FrameImage;

constexpr float kNotChecked = std::numeric_limits<float>::quiet_NaN();

// Heading of a rotation's forward axis about world up, degrees (+ turns +z towards +x).
float Yaw(Quaternion q) {
    const Vector3 f = q * Vector3::forward();
    return std::atan2(f.x, f.z) * 57.29578f;
}

HumanBodyBones Offset(HumanBodyBones first, int k) { return static_cast<HumanBodyBones>(static_cast<int>(first) + k); }

// What one row holds and what it expects of the side it poses.
struct Row {
    const char* name;
    bool mirror;          // pre-mirrored (selfie) frames
    float pelvisYaw;      // degrees about up, positive turns the performer's face towards +x
    bool leftSide;        // the hand whose fingers are posed and checked
    bool closeUp;         // camera 0.6 m in front of that wrist instead of 2 m in front of the body
    float knuckle, middleJoint, tipJoint;  // flex of every long finger's three joints, degrees
    int trackedFrames;    // frames with the pose held
    int lostFrames;       // then frames with that arm hanging, out of the close-up view
    // Expectations at the end of the row (kNotChecked: not checked).
    float hipsYaw;  // legacy hips world yaw from rest, degrees, within 3
    float lerp;     // the side's confidence: exact while tracked, within kFadeLag after a loss
    float curl;     // each long finger's curl, within 0.005
};

// Confidence by hand: 1 on every tracked frame; after a loss the fade's target (the fade factor, down
// 0.1 a call, times a full-size palm's 1) is 1 - 0.1 n at the n-th lost call, and the confidence filter
// trails it by less than this.
constexpr float kFadeLag = 0.02f;
float FadeTarget(int lostCalls) { return std::max(0.0f, 1.0f - 0.1f * static_cast<float>(lostCalls)); }

// Curls by hand: the angle between a finger's first two segments (the middle joint's flex; the knuckle
// turns both segments alike and the tip joint lies beyond them) over 100 degrees, clamped to 1.
const Row kRows[] = {
    {"pelvis turned 30", false, 30.0f, true, false, 0, 0, 0, 30, 0, 30.0f, 1.0f, kNotChecked},
    {"pelvis turned 30, selfie view", true, 30.0f, true, false, 0, 0, 0, 30, 0, -30.0f, 1.0f, kNotChecked},
    {"left fingers straight", false, 0.0f, true, true, 0, 0, 0, 30, 0, kNotChecked, 1.0f, 0.0f},
    {"left fingers curled", false, 0.0f, true, true, 30, 60, 40, 30, 0, kNotChecked, 1.0f, 0.6f},
    {"right fingers curled", false, 0.0f, false, true, 20, 45, 30, 30, 0, kNotChecked, 1.0f, 0.45f},
    {"left middle joints bent past the range", false, 0.0f, true, true, 0, 110, 0, 30, 0, kNotChecked, 1.0f, 1.0f},
    // After a loss the last curls stay.
    {"left hand out of view for 5 frames", false, 0.0f, true, true, 30, 60, 40, 30, 5, kNotChecked, 0.5f, 0.6f},
    {"left hand out of view for 10 frames", false, 0.0f, true, true, 30, 60, 40, 30, 10, kNotChecked, 0.0f, 0.6f},
    {"right hand out of view for 10 frames", false, 0.0f, false, true, 20, 45, 30, 30, 10, kNotChecked, 0.0f, 0.45f},
};

class LegacyPerformerTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefab = engine::AvatarPrefab::Default();
        ASSERT_NE(prefab, nullptr);
        performer = std::make_unique<android::SyntheticPerformer>(prefab->data());
        ASSERT_TRUE(performer->ok());
        image.resize(FI::Size);
    }
    // A fresh legacy solver rig (and filter bank) for each row.
    void MakeRig() {
        if (rig != nullptr) engine::Object::Destroy(rig);
        rig = prefab->Instantiate("robotKRB");
        ASSERT_NE(rig, nullptr);
        rig->AddComponent<Tolvane::FilterManager>()->init(3);
        body = rig->AddComponent<Tolvane::AvatarBody>();
        left = rig->AddComponent<Tolvane::AvatarHandLeft>();
        right = rig->AddComponent<Tolvane::AvatarHandRight>();
        world.Step(0.0);
        ASSERT_TRUE(body->bound()) << body->ErrorMessage;
        ASSERT_TRUE(left->bound());
        ASSERT_TRUE(right->bound());
        restHips = Node(HumanBodyBones::Hips)->rotation();
    }
    engine::Transform* Node(HumanBodyBones b) const { return rig->GetComponent<engine::Animator>()->GetBoneTransform(b); }

    float At(std::size_t block, int i, int k) const {
        return FI::Get<float>(image, block + static_cast<std::size_t>(i) * FI::LandmarkSize + 4u * static_cast<std::size_t>(k));
    }
    Vector3 Point(std::size_t block, int i) const { return Vector3(At(block, i, 0), At(block, i, 1), At(block, i, 2)); }

    // Images the held pose and routes the frame to the legacy solvers: pose, face points and hands are
    // written as the router writes them, then the body, the right hand and the left hand solve.
    std::uint32_t RouteFrame(const android::FeedRequest& request) {
        std::fill(image.begin(), image.end(), std::byte{0});
        android::PreviewImage preview;
        EXPECT_TRUE(performer->FillFrame(request, image, preview));
        const auto flags = FI::Get<std::uint32_t>(image, FI::Flags);
        const bool pose = (flags & FI::FlagPoseTracked) != 0;
        body->received = true;
        body->validInput = pose;
        if (pose) {
            for (int i = 0; i < 33; ++i) {
                body->WorldPoseLandmarks[i] = Point(FI::PoseWorld, i);
                body->WorldPoseVisibilities[i] = At(FI::PoseWorld, i, 3);
                body->PoseLandmarks[i] = Point(FI::PoseImage, i);
                body->PoseVisibilities[i] = At(FI::PoseImage, i, 3);
            }
        }
        body->validFaceInput = (flags & FI::FlagFaceTracked) != 0;
        if (body->validFaceInput) {
            const int facePoints[] = {13, 14, 133, 362};
            for (int k = 0; k < 4; ++k) body->faceLandmarks[facePoints[k]] = Point(FI::FacePoints, k);
        }
        auto hand = [&](Tolvane::LegacyHandSolver& solver, std::uint32_t bit, std::size_t block) {
            solver.received = true;
            solver.validInput = (flags & bit) != 0;
            if (solver.validInput)
                for (int i = 0; i < 21; ++i) solver.landmarks[i] = Point(block, i);
        };
        hand(*left, FI::FlagLeftHandTracked, FI::LeftHandImage);
        hand(*right, FI::FlagRightHandTracked, FI::RightHandImage);
        body->FixeUpdate();
        right->FixeUpdate();
        left->FixeUpdate();
        return flags;
    }

    engine::World world;
    std::shared_ptr<const engine::AvatarPrefab> prefab;
    engine::GameObject* rig = nullptr;
    Tolvane::AvatarBody* body = nullptr;
    Tolvane::AvatarHandLeft* left = nullptr;
    Tolvane::AvatarHandRight* right = nullptr;
    Quaternion restHips;
    std::unique_ptr<android::SyntheticPerformer> performer;
    std::vector<std::byte> image;
};

TEST_F(LegacyPerformerTest, HipsConfidenceAndCurlsFollowTheHeldPose) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        MakeRig();
        if (HasFatalFailure()) return;
        Tolvane::LegacyHandSolver& hand = row.leftSide ? static_cast<Tolvane::LegacyHandSolver&>(*left)
                                                       : static_cast<Tolvane::LegacyHandSolver&>(*right);
        const std::uint32_t handBit = row.leftSide ? FI::FlagLeftHandTracked : FI::FlagRightHandTracked;

        // Palm down in the T-pose: a curl about the fingers' z bends them down, in the plane facing the
        // camera (+z curls the left fingers down, -z the right ones).
        android::PerformerPose pose;
        pose.SetRest();
        pose[HumanBodyBones::Hips] = Quaternion::AngleAxis(row.pelvisYaw, Vector3::up());
        const float sign = row.leftSide ? 1.0f : -1.0f;
        const HumanBodyBones firstFinger = row.leftSide ? HumanBodyBones::LeftIndexProximal : HumanBodyBones::RightIndexProximal;
        const float joints[3] = {row.knuckle, row.middleJoint, row.tipJoint};
        for (int finger = 0; finger < 4; ++finger)
            for (int joint = 0; joint < 3; ++joint)
                pose[Offset(firstFinger, 3 * finger + joint)] = Quaternion::AngleAxis(sign * joints[joint], Vector3::forward());
        performer->SetFixedPose(pose);

        android::PerformerCamera camera;
        camera.longSide = camera.shortSide = 480;  // square image
        camera.position = {0.0f, 1.2f, 2.0f};      // the whole T-pose in view
        if (row.closeUp) {
            android::PerformerSkeleton skeleton;
            performer->SkeletonAt(0.0, skeleton);
            const Vector3 wrist = skeleton.Position(row.leftSide ? HumanBodyBones::LeftHand : HumanBodyBones::RightHand);
            camera.position = wrist + Vector3(0.0f, 0.0f, 0.6f);
        }
        performer->SetCamera(camera);

        android::FeedRequest request;
        request.mirror = row.mirror;
        request.orientation = 1;
        for (int frame = 0; frame < row.trackedFrames; ++frame) {
            world.Step(1.0 / 30.0);
            const std::uint32_t flags = RouteFrame(request);
            ASSERT_NE(flags & handBit, 0u) << "hand not in view at frame " << frame;
            if (!row.closeUp) {
                ASSERT_NE(flags & FI::FlagPoseTracked, 0u);
            }
            ASSERT_EQ(hand.lerp, 1.0f) << "tracked frame " << frame;
        }

        if (row.lostFrames > 0) {
            pose[row.leftSide ? HumanBodyBones::LeftUpperArm : HumanBodyBones::RightUpperArm] =
                android::ArmElevation(row.leftSide, 0.0f);
            performer->SetFixedPose(pose);
        }
        for (int frame = 1; frame <= row.lostFrames; ++frame) {
            world.Step(1.0 / 30.0);
            ASSERT_EQ(RouteFrame(request) & handBit, 0u) << "hand still in view at lost frame " << frame;
            EXPECT_NEAR(hand.lerp, FadeTarget(frame), kFadeLag) << "lost frame " << frame;
        }

        if (!std::isnan(row.hipsYaw)) {
            EXPECT_NEAR(Yaw(Node(HumanBodyBones::Hips)->rotation()) - Yaw(restHips), row.hipsYaw, 3.0f);
        }
        if (row.lostFrames > 0) {
            EXPECT_NEAR(hand.lerp, row.lerp, kFadeLag);
        } else {
            EXPECT_EQ(hand.lerp, row.lerp);
        }
        if (!std::isnan(row.curl)) {
            EXPECT_NEAR(hand.lindex, row.curl, 0.005f);
            EXPECT_NEAR(hand.lmiddle, row.curl, 0.005f);
            EXPECT_NEAR(hand.lring, row.curl, 0.005f);
            EXPECT_NEAR(hand.lpinky, row.curl, 0.005f);
        }
    }
}

}  // namespace
