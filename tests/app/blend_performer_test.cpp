// The half-body blend in the real main scene, fed by the synthetic performer through the tracker
// stand-in. Every frame and every blended bone, the output avatar's rotation is checked against a blend
// computed here from what the blender saw just before it ran (tracked and idle rig rotations, the legacy
// rig's smoothed visibilities, hand confidences and hips world rotation): weights by the visibility
// ramp 0.4..0.7, the hips weight by the hips' yaw or roll over 0..20 degrees, and the rotation turned from
// the idle one towards the tracked one by that share of the angle between them. The camera and a fixed
// pose move parts out of view or turn the hips, so high and low weights both occur. Smoothing is
// switched off (legacy slerp keeping nothing of the previous frame) so each frame's blend shows exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "app/main_scene.hpp"
#include "app/performer_scene_fixture.hpp"
#include "filters/visibility_manager.hpp"
#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "halfbody/mo_cap_anim_blender4.hpp"
#include "platform/android/synthetic_motion.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/android/tracker_setup.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"

namespace Tolvane {
namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using B = HumanBodyBones;

constexpr double kFrame = 1.0 / 30.0;
constexpr float kRadToDeg = 57.29577951308232f;

enum class Class { Body, LeftArm, LeftFinger, RightArm, RightFinger };

struct BlendedBone {
    B bone;
    Class cls;
};

// The bones the output blender writes, with their weight class (the hips are never written).
std::vector<BlendedBone> BlendedBones() {
    std::vector<BlendedBone> list = {{B::Neck, Class::Body},          {B::Head, Class::Body},
                                     {B::Spine, Class::Body},         {B::Chest, Class::Body},
                                     {B::UpperChest, Class::Body},    {B::LeftShoulder, Class::LeftArm},
                                     {B::LeftUpperArm, Class::LeftArm}, {B::LeftLowerArm, Class::LeftArm},
                                     {B::LeftHand, Class::LeftArm},   {B::RightShoulder, Class::RightArm},
                                     {B::RightUpperArm, Class::RightArm}, {B::RightLowerArm, Class::RightArm},
                                     {B::RightHand, Class::RightArm}};
    for (int id = static_cast<int>(B::LeftThumbProximal); id <= static_cast<int>(B::LeftLittleDistal); ++id)
        list.push_back({static_cast<B>(id), Class::LeftFinger});
    for (int id = static_cast<int>(B::RightThumbProximal); id <= static_cast<int>(B::RightLittleDistal); ++id)
        list.push_back({static_cast<B>(id), Class::RightFinger});
    return list;
}

float Ramp(float v) { return std::clamp((v - 0.4f) / 0.3f, 0.0f, 1.0f); }

// Degrees between two rotations, sign-insensitive.
float DegreesBetween(Quaternion a, Quaternion b) {
    const Quaternion r = Quaternion::Inverse(a.normalized()) * b.normalized();
    const double v = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
    return static_cast<float>(2.0 * std::atan2(v, std::fabs(double(r.w))) * 57.29577951308232);
}

// `from` turned towards `to` by the share w of the shorter arc between them, built from the relative
// rotation's axis and angle.
Quaternion TurnTowards(Quaternion from, Quaternion to, float w) {
    Quaternion rel = Quaternion::Inverse(from.normalized()) * to.normalized();
    if (rel.w < 0.0f) rel = -rel;
    const double s = std::sqrt(double(rel.x) * rel.x + double(rel.y) * rel.y + double(rel.z) * rel.z);
    if (s < 1e-9) return from;
    const double half = std::atan2(s, double(rel.w)) * w;
    const double k = std::sin(half) / s;
    const Quaternion step(float(rel.x * k), float(rel.y * k), float(rel.z * k), float(std::cos(half)));
    return from * step;
}

// Hips weight from a world rotation: yaw is the heading of the turned forward axis, roll the tilt of the
// turned right axis out of the horizontal, seen against the turned up axis (yaw, pitch, roll composed
// yaw first, then pitch, then roll).
float HipsWeight(Quaternion hips) {
    const Vector3 f = hips * Vector3(0.0f, 0.0f, 1.0f);
    const Vector3 r = hips * Vector3(1.0f, 0.0f, 0.0f);
    const Vector3 u = hips * Vector3(0.0f, 1.0f, 0.0f);
    const float yaw = std::fabs(std::atan2(f.x, f.z)) * kRadToDeg;
    const float roll = std::fabs(std::atan2(r.y, u.y)) * kRadToDeg;
    return std::clamp(std::max(yaw, roll) / 20.0f, 0.0f, 1.0f);
}

// Runs just before the late pass's order-0 components and keeps what the blender is about to read
// (except the tracked Head and Neck, which the head driver turns at order 0 just before the blender).
struct Snapshot {
    std::array<Quaternion, engine::kHumanBoneCount> tracked{}, idle{};
    Quaternion legacyHips;
    std::array<float, 33> visibility{};
    float lerpLeftHand = 0.0f, lerpRightHand = 0.0f, leftConfidence = 0.0f, rightConfidence = 0.0f;
};

class BeforeBlend : public engine::Component {
public:
    int executionOrder() const override { return -1; }
    void LateUpdate() override {
        for (int b = 0; b < engine::kHumanBoneCount; ++b) {
            const auto bone = static_cast<B>(b);
            const auto i = static_cast<std::size_t>(b);
            if (const engine::Transform* t = tracked->GetBoneTransform(bone)) shot.tracked[i] = t->localRotation();
            if (const engine::Transform* t = idle->GetBoneTransform(bone)) shot.idle[i] = t->localRotation();
        }
        shot.legacyHips = legacy->GetBoneTransform(B::Hips)->rotation();
        std::copy_n(vm->FilteredWorldPoseVisibilities.begin(), 33, shot.visibility.begin());
        shot.lerpLeftHand = vm->LerpLeftHand;
        shot.lerpRightHand = vm->LerpRightHand;
        shot.leftConfidence = left->lerp;
        shot.rightConfidence = right->lerp;
    }
    engine::Animator *tracked = nullptr, *idle = nullptr, *legacy = nullptr;
    VisibilityManager* vm = nullptr;
    AvatarHandLeft* left = nullptr;
    AvatarHandRight* right = nullptr;
    Snapshot shot;
};

engine::Animator* Rig(const char* name) { return engine::GameObject::Find(name)->GetComponent<engine::Animator>(); }

TEST(BlendPerformer, OutputFollowsTrackedOrIdleRigBoneByBoneAsTheWeightsSay) {
    apptest::PerformerScene scene;
    ASSERT_TRUE(scene.Load());  // the scene is built at the end of the first frame
    android::SyntheticPerformer& performer = scene.performer;
    android::TrackerSetup& setup = scene.setup;
    engine::World& world = scene.world;
    auto* blender = engine::GameObject::Find("robot")->GetComponent<MoCapAnimBlender4>();
    ASSERT_NE(blender, nullptr);
    world.Step(kFrame);
    ASSERT_TRUE(blender->IsBound());
    blender->useLegacySlerp = true;
    blender->bodyFilter = 0.0f;
    blender->handFilter = 0.0f;

    engine::GameObject* legacyObject = engine::GameObject::Find("robotKRB");
    auto* before = engine::GameObject::Find("MediaPipeInput")->AddComponent<BeforeBlend>();
    before->tracked = Rig("robotER");
    before->idle = Rig("robotAnim");
    before->legacy = Rig("robotKRB");
    before->vm = legacyObject->GetComponent<VisibilityManager>();
    before->left = legacyObject->GetComponent<AvatarHandLeft>();
    before->right = legacyObject->GetComponent<AvatarHandRight>();
    engine::Animator* output = Rig("robot");
    const Quaternion outputHipsAtStart = output->GetBoneTransform(B::Hips)->localRotation();
    std::vector<BlendedBone> bones;  // those the default avatar has (it has no UpperChest)
    for (const BlendedBone& b : BlendedBones())
        if (output->GetBoneTransform(b.bone) != nullptr) bones.push_back(b);
    ASSERT_GE(bones.size(), 42u);

    // Phases, 30 frames per second: the script in full view; arms held out sideways with the camera 1 m
    // to the side so that one arm and hand leave the image; the same with the hips turned 35 degrees;
    // the script with the camera lowered so the head leaves the image while the shoulders stay in it.
    struct Phase {
        int frames;
        Vector3 camera;
        bool held;  // arms held out sideways instead of the script
        float hipsYaw;
    } phases[] = {{120, {0.0f, 1.2f, 2.0f}, false, 0.0f},
                  {90, {-1.0f, 1.2f, 2.0f}, true, 0.0f},
                  {60, {-1.0f, 1.2f, 2.0f}, true, -35.0f},
                  {90, {0.0f, 0.45f, 2.0f}, false, 0.0f}};
    int checked = 0, followedTracked = 0, followedIdle = 0, hipsForced = 0, frame = 0;
    for (const Phase& phase : phases) {
        android::PerformerCamera camera;
        camera.position = phase.camera;
        performer.SetCamera(camera);
        if (phase.held) {
            android::PerformerPose pose;
            pose.SetRest();
            pose[B::LeftUpperArm] = android::ArmElevation(true, 80.0f);
            pose[B::RightUpperArm] = android::ArmElevation(false, 80.0f);
            pose[B::LeftLowerArm] = android::ElbowFlex(true, 20.0f);
            pose[B::Hips] = Quaternion::AngleAxis(phase.hipsYaw, Vector3(0.0f, 1.0f, 0.0f));
            performer.SetFixedPose(pose);
        } else {
            performer.ClearFixedPose();
        }
        for (int f = 0; f < phase.frames; ++f, ++frame) {
            world.Step(kFrame);
            const Snapshot& s = before->shot;
            const float nose = Ramp(s.visibility[0]);
            const float leftHand = std::max(Ramp(s.visibility[15]), s.lerpLeftHand);
            const float rightHand = std::max(Ramp(s.visibility[16]), s.lerpRightHand);
            const float hipVisible = Ramp((s.visibility[23] + s.visibility[24]) * 0.5f);
            const float hips = (hipVisible > 0.0f || nose > 0.0f) ? HipsWeight(s.legacyHips) : 0.0f;
            ASSERT_NEAR(blender->hipRotationWeight, hips, 2e-3f) << "frame " << frame;
            hipsForced += hips >= 1.0f && Ramp(s.visibility[15]) <= 0.0f;

            for (const BlendedBone& b : bones) {
                float w = 0.0f;
                switch (b.cls) {
                    case Class::Body: w = std::max(nose, hips); break;
                    case Class::LeftArm: w = std::max(leftHand, hips); break;
                    case Class::RightArm: w = std::max(rightHand, hips); break;
                    case Class::LeftFinger: w = std::min(s.leftConfidence, std::max(leftHand, hips)); break;
                    case Class::RightFinger: w = std::min(s.rightConfidence, std::max(rightHand, hips)); break;
                }
                // The head driver's Head and Neck stand unchanged on the tracked rig after the frame.
                const bool driven = b.bone == B::Head || b.bone == B::Neck;
                const Quaternion tracked = driven ? Rig("robotER")->GetBoneTransform(b.bone)->localRotation()
                                                  : s.tracked[engine::ToIndex(b.bone)];
                const Quaternion idle = s.idle[engine::ToIndex(b.bone)];
                const Quaternion out = output->GetBoneTransform(b.bone)->localRotation();
                ASSERT_LT(DegreesBetween(out, TurnTowards(idle, tracked, w)), 0.05f)
                    << "frame " << frame << " bone " << static_cast<int>(b.bone) << " weight " << w;
                ++checked;
                // "Follows": within a fiftieth of the gap between the two rigs, where that gap is clear.
                const float gap = DegreesBetween(tracked, idle);
                if (gap > 3.0f) {
                    followedTracked += w >= 0.99f && DegreesBetween(out, tracked) <= 0.02f * gap;
                    followedIdle += w <= 0.01f && DegreesBetween(out, idle) <= 0.02f * gap;
                }
            }
        }
    }
    EXPECT_EQ(checked, frame * static_cast<int>(bones.size()));
    // Both sides of the blend must have been seen often for the check above to mean anything.
    EXPECT_GT(followedTracked, 2000) << "bones fully on a visibly different tracked pose";
    EXPECT_GT(followedIdle, 200) << "bones fully on a visibly different idle pose";
    EXPECT_GT(hipsForced, 40) << "frames where the turned hips alone kept a hidden arm tracked";
    EXPECT_EQ(output->GetBoneTransform(B::Hips)->localRotation(), outputHipsAtStart) << "hips are never written";
    EXPECT_TRUE(setup.Finish());
}

}  // namespace
}  // namespace Tolvane
