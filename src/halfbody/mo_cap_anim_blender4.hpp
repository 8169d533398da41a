#pragma once
// Half-body blender on the output avatar ("robot"). Every late pass it writes the local rotation of up
// to 43 humanoid bones of the output rig as a per-bone blend of the tracked rig ("robotER") and the idle
// rig ("robotAnim"), weighted by the legacy solver rig ("robotKRB"): its smoothed pose visibilities, its
// two hand confidences (`lerp`) and the world rotation of its hips bone. Where tracking is confident the
// output follows the tracked rig, elsewhere it falls back bone by bone to the idle animation; each
// blended rotation is smoothed per bone before it is written. No position is written, the hips bone is
// never touched, and legs, feet, toes, eyes and jaw are not in the bone list.
//
// Binding: Start binds by the scene names above unless something (the avatar loader) already called
// Configure; Configure validates, binds and seeds, and a refused call changes nothing. Errors are logged
// with the blender as context, never thrown. A rig destroyed while bound makes the blender unbound
// (silently) until the next successful Configure. Missing bones are skipped per position.
//
// Weights: visibility v in the range (min, max) maps onto 0..1 (clamped; 1 when min == max). The hip-
// rotation weight maps the larger of the legacy hips' world yaw and roll deviation from 0 over 0..20
// degrees. Smoothing: a per-quaternion-component smooth-damp on the frame's delta time (at a zero delta
// the rotation holds and the velocity is zeroed), or with `useLegacySlerp` a fixed-fraction slerp once
// per frame.
//
// Runs in the late pass at order 0, before the spine solver (7090), so it reads the tracked rig's Spine
// and Chest as they were before that solver's turn. Main thread only. No allocation per frame.
#include <array>

#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "filters/visibility_manager.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/mathf.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

class MoCapAnimBlender4 : public engine::Component {
public:
    static constexpr int kBoneCount = 44;
    static constexpr int kHipsPosition = 2;
    enum class BoneClass { Body, LeftLimb, LeftFinger, RightLimb, RightFinger };

    // The blended bones in list order; every per-bone array is indexed by this position. Position 2
    // (Hips) is listed but never blended.
    static const std::array<engine::HumanBodyBones, kBoneCount> bonesToUse;
    // Bones each of the three rigs must have for Configure to accept it.
    static const std::array<engine::HumanBodyBones, 9> coreBones;
    static BoneClass ClassOf(int position);

    // The live blender: the one on the application manager's `robot` object when that lookup is
    // installed and finds one, else the first blender on an object active in hierarchy (enabled or
    // not), else null.
    static MoCapAnimBlender4* FindPrimary();
    // Returns the manager's `robot` object (or null). The application layer installs it; this library
    // does not depend on the manager. Null: FindPrimary uses only its fallback.
    static inline engine::GameObject* (*ManagerRobotLookup)() = nullptr;

    // Validates (humanoid rigs, three distinct rigs, the core bones on each, all three sources present),
    // then binds, rebuilds the bone lists and all per-bone state, and seeds the filters from the output
    // rig's current pose. False (with the logged reason) leaves the previous binding untouched.
    bool Configure(engine::Animator* tracked, engine::Animator* idle, engine::Animator* output,
                   Tolvane::VisibilityManager* visibility, Tolvane::AvatarHandLeft* leftHand,
                   Tolvane::AvatarHandRight* rightHand);
    // Recomputes every visibility and weight from the visibility source; nothing without one. Virtual so
    // a sender test can record the call.
    virtual void RefreshVisibilityWeights();
    // Filter rotation := the output bone's current local rotation and velocity := 0 wherever the
    // tracked and output bones both exist.
    void Calibrate();

    engine::Animator* TrackedAnimator() const { return srcAnimator.get(); }
    engine::Animator* IdleAnimator() const { return srcAnimAnimator.get(); }
    engine::Animator* OutputAnimator() const { return selfAnimator.get(); }
    Tolvane::VisibilityManager* VisibilitySource() const { return vm.get(); }
    Tolvane::AvatarHandLeft* LeftHandSource() const { return lh.get(); }
    Tolvane::AvatarHandRight* RightHandSource() const { return rh.get(); }
    bool IsBound() const { return inited; }

    void Start() override;
    void LateUpdate() override;

    // Settings (the scene may override them).
    bool useLegacySlerp = false;
    float bodyFilter = 0.5f;  // 0..0.99, share of the previous rotation kept per frame (legacy slerp)
    float handFilter = 0.2f;
    bool enableDeadZone = false;
    float bodyDeadZone = 0.5f;  // degrees
    float limbDeadZone = 0.8f;
    float fingerDeadZone = 1.0f;
    float bodySmoothTime = 0.08f;  // seconds
    float limbSmoothTime = 0.05f;
    float fingerSmoothTime = 0.03f;
    float bodyMaxSpeed = 600.0f;  // per quaternion component, units per second
    float limbMaxSpeed = 900.0f;
    float fingerMaxSpeed = 1200.0f;
    engine::Vector2 NoseVisibilityWeight{0.4f, 0.7f};  // (min, max)
    engine::Vector2 HandVisibilityWeight{0.4f, 0.7f};
    engine::Vector2 HipVisibilityWeight{0.4f, 0.7f};
    engine::Vector2 LegVisibilityWeight{0.4f, 0.7f};

    // Binding (references only; the scene owns these).
    engine::Ref<engine::Animator> srcAnimator;      // tracked rig
    engine::Ref<engine::Animator> srcAnimAnimator;  // idle rig
    engine::Ref<engine::Animator> selfAnimator;     // output rig
    engine::Ref<Tolvane::VisibilityManager> vm;
    engine::Ref<Tolvane::AvatarHandLeft> lh;
    engine::Ref<Tolvane::AvatarHandRight> rh;
    engine::Ref<engine::Transform> hip;  // the legacy rig's hips bone, may be empty
    std::array<engine::Ref<engine::Transform>, kBoneCount> srcJoints{}, srcAnimJoints{}, selfJoints{};

    // Per-bone state, rebuilt by every successful Configure.
    std::array<engine::Quaternion, kBoneCount> boneRotFilter{};
    std::array<engine::Vector4, kBoneCount> boneRotVelocity{};
    std::array<engine::Quaternion, kBoneCount> trackedDeadZoneHold{};
    std::array<bool, kBoneCount> trackedDeadZoneHoldValid{};
    bool inited = false;

    // Last visibilities read and the weights (0..1) made of them.
    float NoseVisibility = 0.0f, LeftHandVisibility = 0.0f, RightHandVisibility = 0.0f;
    float HipVisibility = 0.0f, LeftFootVisibility = 0.0f, RightFootVisibility = 0.0f;
    float NoseWeight = 0.0f;
    float LeftHandWeight = 0.0f;
    float RightHandWeight = 0.0f;
    float HipWeight = 0.0f, LegWeight = 0.0f;
    float hipRotationWeight = 0.0f;

    // One step of the component-wise smooth-damp towards the nearer sign of `target`; normalised when
    // its length exceeds 0.0001. At dt <= 0 (or NaN) it returns `current` (normalised by the same rule)
    // and sets the velocity to 0.
    static engine::Quaternion SmoothDampQuaternion(engine::Quaternion current, engine::Quaternion target,
                                                   engine::Vector4& velocity, float smoothTime, float maxSpeed,
                                                   float dt);
    // The same with the smooth-damp constants made once (bit for bit the call above with the step's
    // smoothTime, maxSpeed and dt).
    static engine::Quaternion SmoothDampQuaternion(engine::Quaternion current, engine::Quaternion target,
                                                   engine::Vector4& velocity, const engine::Mathf::SmoothDampStep& step);

private:
    void UpdateWeights(const Tolvane::VisibilityManager& visibility);
    void SetJointsRotation();

    // Per bone, the last blend target and the bits it was made from (idle rotation, tracked rotation,
    // weight): the same bits give the same target, so the slerp is skipped.
    struct TargetMemo {
        bool valid = false;
        engine::Quaternion idle{}, tracked{}, target{};
        float weight = 0.0f;
    };
    std::array<TargetMemo, kBoneCount> targetMemo_{};
};
