#pragma once
// Earlier per-bone blenders (scene components; nothing in the application creates or calls them). Placed
// on a humanoid, each writes, every late pass, the local rotations of up to 52 bones of its own rig as a
// blend of the legacy solver rig ("robotKRB") and the idle rig ("robotAnim"), weighted by the legacy
// rig's smoothed visibilities, hand confidences (`lerp`) and hips world rotation. Unlike the output
// avatar's blender (MoCapAnimBlender4) the source is the legacy rig, the hips and the leg bones are
// blended (with the nose weight), and nothing is validated or logged.
//
// Binding (Start, once; never rebound): the active scene objects "robotKRB" and "robotAnim" and the
// humanoid rig on each and on the own object; the visibility smoother and both hand solvers of
// "robotKRB"; `hip` := the first object named exactly "hips" (case-sensitive) in the "robotKRB" hierarchy,
// inactive ones included. Any of the objects, rigs or "hips" missing: unbound for good, silently.
// A position is bound when the own, legacy and idle rigs all have its bone. While the visibility smoother
// or a hand solver is missing or destroyed, the late pass does nothing.
//
// Weights (each 0..1): a visibility v maps over (min, max) onto 0..1, clamped (1 when min == max). The
// hips weight maps the larger of the legacy hips' world yaw and roll deviation from 0 over 0..20 degrees.
// Per position: arms max(hand weight, hips weight), fingers additionally capped by that side's `lerp`,
// everything else (body, hips, legs) max(nose weight, hips weight). Blended := slerp(idle local,
// source local, w). The generations differ only in how the blended rotation is smoothed.
//
// Late pass, order 0. Main thread only. No allocation per frame. Positions are never written.
#include <array>

#include "filters/visibility_manager.hpp"
#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

// Binding, weights and the common blend step of the three earlier generations.
class MoCapAnimBlenderBase : public engine::Component {
public:
    static constexpr int kBoneCount = 52;
    // The output blender's 44 positions (0 Neck, 1 Head, 2 Hips, 3-5 spine, 6-9 left arm, 10-24 left
    // fingers, 25-28 right arm, 29-43 right fingers), then 44-47 left leg to toes, 48-51 right.
    static const std::array<engine::HumanBodyBones, kBoneCount> bonesToUse;

    void Start() override;
    void LateUpdate() override;

    // Generation-specific re-seeding; nothing calls it in the application.
    virtual void Calibrate() = 0;
    // Kept for scenes that call it: no effect.
    void SetInitPosition() {}
    bool IsBound() const { return inited; }

    // Blend weight (0..1) of list position i from the current weights and hand confidences.
    float WeightAt(int position) const;

    // Settings (the scene may override them): (min, max) visibility ranges.
    engine::Vector2 NoseVisibilityWeight{0.4f, 0.7f};
    engine::Vector2 HandVisibilityWeight{0.4f, 0.7f};
    engine::Vector2 HipVisibilityWeight{0.4f, 0.7f};
    engine::Vector2 LegVisibilityWeight{0.4f, 0.7f};

    // Last visibilities read and the weights made of them.
    float NoseVisibility = 0.0f, LeftHandVisibility = 0.0f, RightHandVisibility = 0.0f;
    float HipVisibility = 0.0f, LeftFootVisibility = 0.0f, RightFootVisibility = 0.0f;
    float LeftHandWeight = 0.0f, RightHandWeight = 0.0f, HipWeight = 0.0f, NoseWeight = 0.0f, LegWeight = 0.0f;
    float hipRotationWeight = 0.0f;

    // Binding (references only).
    engine::Ref<engine::Animator> srcAnimator;      // legacy solver rig
    engine::Ref<engine::Animator> srcAnimAnimator;  // idle rig
    engine::Ref<engine::Animator> selfAnimator;     // own rig
    engine::Ref<Tolvane::VisibilityManager> vm;
    engine::Ref<Tolvane::AvatarHandLeft> lh;
    engine::Ref<Tolvane::AvatarHandRight> rh;
    engine::Ref<engine::Transform> hip;
    std::array<engine::Ref<engine::Transform>, kBoneCount> srcJoints{}, srcAnimJoints{}, selfJoints{};
    // Last output rotation per position (the own bone's local rotation at binding, identity if empty).
    std::array<engine::Quaternion, kBoneCount> currentJointsRotation{};
    bool inited = false;

protected:
    bool Bound(int position) const;
    // slerp(idle local rotation, source, WeightAt(position)); the position must be bound.
    engine::Quaternion Blend(int position, engine::Quaternion source) const;
    // Generation state at binding, after the bone lists and currentJointsRotation are set.
    virtual void OnBound() = 0;
    // The per-bone pass of the generation, after the weights; dt is the frame's delta time (>= 0).
    virtual void BlendBones(float dt) = 0;

private:
    void UpdateWeights(const Tolvane::VisibilityManager& visibility);
    void UpdateHipRotationWeight();
    float leftLerp_ = 0.0f, rightLerp_ = 0.0f;
};

// Generation 1: one smooth-damp per quaternion component towards the blended rotation, renormalised.
class MoCapAnimBlender : public MoCapAnimBlenderBase {
public:
    void Calibrate() override;  // records the legacy rig's world position; rotations unchanged

    float smoothTime = 0.05f;      // seconds
    float maxAngularSpeed = 10.0f;  // per component, units per second
    engine::Vector3 initPosition{};
    std::array<engine::Vector4, kBoneCount> angularVelocities{};

protected:
    void OnBound() override;
    void BlendBones(float dt) override;
};

// Shared smoothing step of the earlier generations: component-wise smooth-damp from `current` towards
// the nearer sign of `target`, then divided by its length (returns `current` when the result has length
// 0). At dt <= 0 (or NaN) it returns `current` and sets the velocity to 0; an overshoot also sets it to 0.
engine::Quaternion SmoothDampRenormalized(engine::Quaternion current, engine::Quaternion target,
                                          engine::Vector4& velocity, float smoothTime, float maxSpeed, float dt);
