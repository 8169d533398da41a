#pragma once
// Shared pieces of the late-pass tests of the full-body puppet: the default avatar as the puppet with
// its SMPL-X controller, performer poses written into the controller's joints as the pose feed writes
// them (unmirrored), and a probe that runs a callback at a chosen late-pass order.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "fullbody/avatar_controller_smplx.hpp"
#include "platform/android/synthetic_body_model.hpp"
#include "platform/android/synthetic_motion.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"

namespace latepass {

// Runs `fn` in the late pass at `order`.
class Probe : public engine::Component {
public:
    Probe(int order, std::function<void()> fn) : order_(order), fn_(std::move(fn)) {}
    int executionOrder() const override { return order_; }
    void LateUpdate() override { fn_(); }

private:
    int order_;
    std::function<void()> fn_;
};

// The default avatar at the origin, unrotated, with the controller (defaults) on its root.
struct Puppet {
    engine::GameObject* object = nullptr;
    engine::Animator* rig = nullptr;
    Orvat::AvatarControllerSmplx* controller = nullptr;

    explicit Puppet(const char* name = "TolvaneAvatarAMode", bool withController = true) {
        auto prefab = engine::AvatarPrefab::Default();
        EXPECT_NE(prefab, nullptr);
        if (prefab == nullptr) return;
        object = prefab->Instantiate(name);
        rig = object->GetComponent<engine::Animator>();
        if (withController) controller = object->AddComponent<Orvat::AvatarControllerSmplx>();
    }
    engine::Transform* Bone(engine::HumanBodyBones b) const { return rig->GetBoneTransform(b); }
};

// Writes `pose` of the performer into the controller as one new pose: Joints[179 + j] holds the
// camera-space form of SMPL-X joint j, so that G reads back the performer's own world position (the
// puppet mirrors nothing), and the pelvis for position is the pelvis joint.
inline void PushPose(android::SyntheticPerformer& performer, const android::PerformerPose& pose,
                     Orvat::AvatarControllerSmplx& controller) {
    performer.SetFixedPose(pose);
    android::PerformerSkeleton skeleton;
    performer.SkeletonAt(0.0, skeleton);
    android::SmplxBody body;
    android::MapSkeletonToSmplx(skeleton, body);
    for (int j = 0; j < android::SmplxJoints::Count; ++j) {
        const engine::Vector3 p = body.joints[static_cast<std::size_t>(j)];
        controller.Joints[static_cast<std::size_t>(android::SmplxJoints::FirstJoint + j)] = {-p.x, p.y, -p.z};
    }
    controller.pelvisForPosition = controller.Joints[static_cast<std::size_t>(android::SmplxJoints::FirstJoint)];
    controller.hasPelvisForPosition = true;
    controller.MarkPoseUpdated();
}

inline android::PerformerPose RestPose() {
    android::PerformerPose pose;
    pose.SetRest();
    return pose;
}

inline android::PerformerPose CrossedArms() {
    android::PerformerPose pose;
    pose.SetRest();
    android::CrossedArmsPose(pose);
    return pose;
}

}  // namespace latepass
