/*
 * Finds an avatar's bones by node name below the Animator's object and plays the current state's
 * clip onto them. Bind fills the bones_ table that Evaluate and Rebind index by bone, while state_
 * and stateTime_ tell Evaluate which clip to sample and where. Update and AnimationUpdate both end
 * in Evaluate; Play and the controller setter merely move the state, so their effect shows at the
 * next evaluation.
 */
#include "platform/engine/humanoid.hpp"

#include <cmath>

#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"

namespace engine {

Transform* FindAvatarNode(Transform* root, std::string_view name) {
    if (root == nullptr) return nullptr;
    for (Transform* child : root->children()) {
        // Searching child by child keeps root itself out of the match; the first hit wins when
        // names repeat.
        Transform* found = FindFirstInHierarchy(child, [&](Transform* t) { return t->gameObject()->name() == name; });
        if (found != nullptr) return found;
    }
    return nullptr;
}

void Animator::Bind() const {
    // Set even without an avatar, so lookups do not retry; SetAvatar and Rebind bind again
    // regardless.
    bound_ = true;
    for (auto& b : bones_) b.reset();
    if (avatar_ == nullptr) return;
    for (int i = 0; i < kHumanBoneCount; ++i) {
        const HumanBoneRest* r = avatar_->rest(static_cast<HumanBodyBones>(i));
        if (r != nullptr) bones_[i] = FindAvatarNode(transform(), r->node);
    }
}

void Animator::SetAvatar(std::shared_ptr<const Avatar> avatar) {
    avatar_ = std::move(avatar);
    Bind();
}

void Animator::SetRuntimeAnimatorController(std::shared_ptr<const AnimatorController> controller) {
    controller_ = std::move(controller);
    // -1 means there is no state to play, which makes Evaluate return early.
    state_ = controller_ != nullptr && !controller_->states().empty() ? 0 : -1;
    stateTime_ = 0.0;
}

void Animator::Play(std::string_view stateName, int layer, float normalizedTime) {
    if (controller_ == nullptr) {
        Log::Warning("Animator.Play: no controller", this);
        return;
    }
    const int s = controller_->FindState(stateName);
    if (s < 0 || layer != 0) {
        Log::Warning("Animator.Play: no state '" + std::string(stateName) + "' on layer " + std::to_string(layer), this);
        return;
    }
    state_ = s;
    if (std::isfinite(normalizedTime)) {
        const auto& clip = controller_->states()[s].clip;
        // A normalizedTime of 0.25 on a 4 second clip starts at 1 second.
        stateTime_ = clip != nullptr ? double(normalizedTime) * clip->length() : 0.0;
    }
}

std::string_view Animator::currentStateName() const {
    if (controller_ == nullptr || state_ < 0) return {};
    return controller_->states()[state_].name;
}

void Animator::Rebind() {
    Bind();
    if (avatar_ != nullptr) {
        for (int i = 0; i < kHumanBoneCount; ++i) {
            Transform* t = bones_[i].get();
            const HumanBoneRest* r = avatar_->rest(static_cast<HumanBodyBones>(i));
            if (t == nullptr || r == nullptr) continue;
            t->SetLocalPosition(r->localPosition);
            t->SetLocalRotation(r->localRotation);
        }
    }
    state_ = controller_ != nullptr && !controller_->states().empty() ? 0 : -1;
    stateTime_ = 0.0;
}

void Animator::Update(float deltaSeconds) {
    // A step of 0 still samples, so Update(0) applies the pose at the current time.
    Evaluate(std::isfinite(deltaSeconds) && deltaSeconds > 0.0f ? deltaSeconds : 0.0);
}

void Animator::Awake() { Bind(); }

void Animator::AnimationUpdate() {
    const float dt = Time::deltaTime();
    Evaluate(std::isfinite(dt) && dt > 0.0f ? dt : 0.0);
}

void Animator::Evaluate(double deltaSeconds) {
    if (controller_ == nullptr || state_ < 0) return;
    // Time advances before the clip and avatar checks, so a state without a clip still ages.
    stateTime_ += deltaSeconds;
    const auto& clip = controller_->states()[state_].clip;
    if (clip == nullptr || !isHuman()) return;
    if (!bound_) Bind();
    const float t = clip->LocalTime(stateTime_);
    for (const BoneRotationCurve& curve : clip->curves()) {
        // Keeps a curve with an out-of-range bone from indexing past bones_.
        if (!IsHumanBone(curve.bone)) continue;
        Transform* bone = bones_[ToIndex(curve.bone)].get();
        if (bone != nullptr) bone->SetLocalRotation(AnimationClip::Sample(curve, t));
    }
}

}  // namespace engine
