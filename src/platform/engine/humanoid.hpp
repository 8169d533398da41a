#pragma once
// The humanoid rig component (Animator): bone lookup through an Avatar, and a clip player.
//
// Binding: each mapped bone's node is the first object with its exact node name below the Animator's
// object (pre-order, inactive included, the Animator's object itself excluded). Binding happens at the
// first use (bone lookup or evaluation; Awake does it too), on SetAvatar and on Rebind; bones destroyed
// later read as absent, bones created later are not seen until Rebind.
//
// Playback: with a controller set, the current state's clip is sampled into the local rotations of the
// bones that have a curve (other bones are left alone) in the World's animation step, between Update
// and LateUpdate, advancing by Time::deltaTime() (scaled game time). Update(dt) evaluates once by hand
// (also while disabled or with dt = 0). Setting a controller starts its first state at time 0.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "platform/engine/animation.hpp"
#include "platform/engine/humanoid_avatar.hpp"
#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/object.hpp"

namespace engine {

enum class AnimatorCullingMode { AlwaysAnimate, CullUpdateTransforms, CullCompletely };

class Animator : public Component {
public:
    Animator() = default;
    explicit Animator(std::shared_ptr<const Avatar> avatar) : avatar_(std::move(avatar)) {}

    const std::shared_ptr<const Avatar>& avatar() const { return avatar_; }
    // Sets the description and binds the bones at once (when the component is awake).
    void SetAvatar(std::shared_ptr<const Avatar> avatar);
    // A valid humanoid avatar is set.
    bool isHuman() const { return avatar_ != nullptr && avatar_->isHuman(); }
    // The avatar's humanScale, 1 without a humanoid avatar.
    float humanScale() const { return isHuman() ? avatar_->humanScale() : 1.0f; }
    // The bound bone's transform; null for an unmapped, missing or destroyed bone, for LastBone, or
    // without a humanoid avatar.
    Transform* GetBoneTransform(HumanBodyBones bone) const {
        if (!IsHumanBone(bone) || !isHuman()) return nullptr;
        if (!bound_) Bind();
        return bones_[ToIndex(bone)].get();
    }

    const std::shared_ptr<const AnimatorController>& runtimeAnimatorController() const { return controller_; }
    // Null removes the controller: bones keep their current pose. Otherwise its first state plays from 0.
    void SetRuntimeAnimatorController(std::shared_ptr<const AnimatorController> controller);
    // Switches to the named state at normalizedTime * clip length (a non-finite normalizedTime keeps the
    // current time). No controller or an unknown state: logs a warning, no change. Only layer 0 exists.
    void Play(std::string_view stateName, int layer = 0, float normalizedTime = 0.0f);
    // Name of the playing state; empty without a controller.
    std::string_view currentStateName() const;
    // Seconds since the state started (not wrapped).
    double stateTime() const { return stateTime_; }

    AnimatorCullingMode cullingMode() const { return cullingMode_; }
    void SetCullingMode(AnimatorCullingMode mode) { cullingMode_ = mode; }
    bool applyRootMotion() const { return applyRootMotion_; }
    void SetApplyRootMotion(bool value) { applyRootMotion_ = value; }

    // Binds the bones again, puts every bound bone back to its bind local position and rotation, and
    // restarts the controller's first state at time 0 (not evaluated until the next step or Update).
    void Rebind();
    // Advances the state time by deltaSeconds (negative or non-finite counts as 0) and writes the
    // sampled pose now.
    void Update(float deltaSeconds);

    using Component::Update;  // the frame callback (unused) beside the manual Update(float)
    void Awake() override;
    void AnimationUpdate() override;

private:
    void Bind() const;
    void Evaluate(double deltaSeconds);

    std::shared_ptr<const Avatar> avatar_;
    std::shared_ptr<const AnimatorController> controller_;
    mutable std::array<Ref<Transform>, kHumanBoneCount> bones_{};
    mutable bool bound_ = false;
    int state_ = -1;
    double stateTime_ = 0.0;
    AnimatorCullingMode cullingMode_ = AnimatorCullingMode::AlwaysAnimate;
    bool applyRootMotion_ = false;
};

// The first node below `root` with this exact name (pre-order, inactive included, root excluded);
// null when none or when root is null.
Transform* FindAvatarNode(Transform* root, std::string_view name);

}  // namespace engine
