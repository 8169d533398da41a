#pragma once
// A full-body puppet for the SMPL-X controller's tests: the default avatar with the controller (and the
// components a test adds after it), fed the synthetic performer's body-model joints the way the pose
// feed pushes them (millimetres to metres, y negated, no filters), one engine frame per pose.
//
// The default avatar's bind pose (every bind rotation identity, world-aligned axes): hips at
// (0, 0.8787938, 0.002470553); upper legs 0.06 below and 0.09 to the side, thigh and shin 0.37 each, so
// the feet stand at y 0.0787938 and the toes 0.06 lower, 0.12 ahead; upper arms at y 1.3887938, 0.175 to
// the side, forearm 0.28, hand 0.25.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "fullbody/avatar_controller_smplx.hpp"
#include "platform/android/synthetic_body_fixture.hpp"
#include "platform/android/synthetic_body_model.hpp"
#include "platform/android/synthetic_motion.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"

namespace Orvat::testing {

inline constexpr double kPoseInterval = 1.0 / 30.0;

// 2 m in front of the performer at 1.2 m, looking along -z: G(i) is then the performer's world
// position minus (0, 1.2, 2) when unmirrored.
inline android::PerformerCamera FarCamera() {
    android::PerformerCamera camera;
    camera.position = {0.0f, 1.2f, 2.0f};
    return camera;
}

class SmplxPuppet {
public:
    SmplxPuppet() {
        performer.SetCamera(FarCamera());
        if (prefab == nullptr || !performer.ok()) return;
        puppet = prefab->Instantiate("TolvaneAvatarAMode", nullptr);
        controller = puppet->AddComponent<AvatarControllerSmplx>();
    }
    bool ok() const { return controller != nullptr; }

    // The joints of `pose` as the body model reports them (optionally through a fault), pushed as a new
    // pose; no frame is run.
    void Push(const android::PerformerPose& pose, bool mirror = false,
              android::BodyResultVariant fault = android::BodyResultVariant::None) {
        performer.SetFixedPose(pose);
        android::BodyModelRequest request;
        request.mirror = mirror;
        request.frameWidth = 480;
        request.frameHeight = 640;
        model.FillResult(request, *result);
        if (fault != android::BodyResultVariant::None)
            android::SyntheticBodyFixture::Apply(fault, model.lastBody(), performer.camera(), request, *result);
        PushResult(*result);
    }
    void PushResult(const android::BodyModelResult& r) {
        for (int i = 0; i < AvatarControllerSmplx::JointCapacity; ++i) {
            const auto at = static_cast<std::size_t>(i) * 3;
            controller->Joints[static_cast<std::size_t>(i)] =
                engine::Vector3(r.joints3D[at] * 0.001f, -r.joints3D[at + 1] * 0.001f, r.joints3D[at + 2] * 0.001f);
        }
        ++sourceFrame;
        controller->MarkPoseUpdated(sourceFrame, static_cast<double>(sourceFrame) * kPoseInterval, 0, 0);
    }
    // Pushes `pose` and runs one engine frame.
    void Frame(const android::PerformerPose& pose, bool mirror = false,
               android::BodyResultVariant fault = android::BodyResultVariant::None) {
        Push(pose, mirror, fault);
        Step();
    }
    void Step() { world.Step(kPoseInterval); }

    engine::Transform* Bone(engine::HumanBodyBones b) const {
        return puppet->GetComponent<engine::Animator>()->GetBoneTransform(b);
    }
    engine::Quaternion Rotation(engine::HumanBodyBones b) const { return Bone(b)->rotation(); }
    engine::Vector3 Position(engine::HumanBodyBones b) const { return Bone(b)->position(); }

    engine::World world;
    std::shared_ptr<const engine::AvatarPrefab> prefab = engine::AvatarPrefab::Default();
    android::SyntheticPerformer performer;
    android::SyntheticBodyModelFeed model{performer};
    std::unique_ptr<android::BodyModelResult> result = std::make_unique<android::BodyModelResult>();
    engine::GameObject* puppet = nullptr;
    AvatarControllerSmplx* controller = nullptr;
    std::int64_t sourceFrame = 0;
};

inline android::PerformerPose RestPose() {
    android::PerformerPose p;
    p.SetRest();
    return p;
}
inline android::PerformerPose Posed(void (*piece)(android::PerformerPose&)) {
    android::PerformerPose p = RestPose();
    piece(p);
    return p;
}

// Angle in degrees between two rotations (0 for q and -q).
inline float AngleBetween(engine::Quaternion a, engine::Quaternion b) {
    const float d = std::fabs(engine::Quaternion::Dot(a.normalized(), b.normalized()));
    return 2.0f * std::acos(std::min(d, 1.0f)) * 57.29578f;
}

}  // namespace Orvat::testing
