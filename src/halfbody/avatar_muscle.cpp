/*
 * Limits chosen humanoid muscles through one read, clamp and write-back pass that two components
 * share. Start has to come first, because it creates the handler without which the pass returns at
 * once. The body component then runs the pass when Apply is called, the finger component in
 * LateUpdate, each with its own handler and pose buffer.
 */
#include "halfbody/avatar_muscle.hpp"

#include <span>
#include <string>

#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"

namespace Tolvane {
namespace {

// The pose handler of the humanoid on `self`'s object, or null (with a warning) when there is none.
std::unique_ptr<engine::HumanPoseHandler> MakeHandler(engine::Component& self, std::string_view prefix) {
    engine::Animator* rig = self.GetComponent<engine::Animator>();
    if (rig == nullptr || !rig->isHuman()) {
        engine::Log::Warning(std::string(prefix) + "'" + self.name() +
                                 "' has no valid Humanoid Animator/Avatar; the muscle clamp does nothing.",
                             &self);
        return nullptr;
    }
    return std::make_unique<engine::HumanPoseHandler>(rig->avatar(), self.transform());
}

// The clamp pass of the file comment over the muscles in `muscles` (numbers outside 0..94 skipped).
void ClampPass(engine::HumanPoseHandler* handler, engine::Transform* root, engine::HumanPose& pose,
               std::span<const int> muscles) {
    if (handler == nullptr || root == nullptr || !handler->valid()) return;
    const engine::Vector3 localPosition = root->localPosition();
    const engine::Quaternion localRotation = root->localRotation();
    root->SetPosition(engine::Vector3::zero());
    root->SetRotation(engine::Quaternion::identity());
    // One mask serves both the read and the write, so a bone left out of the read is not written
    // from stale pose values.
    const engine::HumanBoneMask bones = handler->BonesChangedSinceWrite();
    handler->GetHumanPose(pose, bones);
    root->SetLocalPosition(localPosition);
    root->SetLocalRotation(localRotation);
    for (int m : muscles) {
        // The finger list is public and can be changed, so this check keeps the array index in
        // bounds.
        if (m < 0 || m >= engine::kMuscleCount) continue;
        float& value = pose.muscles[static_cast<std::size_t>(m)];
        if (value > 1.0f) value = 1.0f;
        if (value < -1.0f) value = -1.0f;
    }
    handler->SetHumanPose(pose, bones);
}

// Filled at compile time: 20 - 0 + 1 gives 21 entries, and entry i holds 0 + i.
constexpr std::array<int, AvatarMuscle::kLastMuscle - AvatarMuscle::kFirstMuscle + 1> kBodyMuscles = [] {
    std::array<int, AvatarMuscle::kLastMuscle - AvatarMuscle::kFirstMuscle + 1> list{};
    for (int i = 0; i < static_cast<int>(list.size()); ++i) list[static_cast<std::size_t>(i)] = AvatarMuscle::kFirstMuscle + i;
    return list;
}();

}  // namespace

void AvatarMuscle::Start() { poseHandler_ = MakeHandler(*this, "[AvatarMuscle] "); }

// A component without an object passes a null root, which ends the pass early.
void AvatarMuscle::Apply() { ClampPass(poseHandler_.get(), gameObject() != nullptr ? transform() : nullptr, pose_, kBodyMuscles); }

void AvatarMuscleFinger::Start() { poseHandler_ = MakeHandler(*this, "[AvatarMuscleFinger] "); }

void AvatarMuscleFinger::LateUpdate() {
    ClampPass(poseHandler_.get(), gameObject() != nullptr ? transform() : nullptr, pose_, fingerMuscleIndices);
}

}  // namespace Tolvane
