#pragma once
// Pure runtime retargeting: the humanoid on this object follows a source humanoid through rotation
// offsets captured once. Scene-placed only; the loader points instances at a new source through
// RebindSource.
//
// Binding (RebindSource) captures, for each of the 52 listed bones both avatars map (eyes and jaw are
// not copied), the source bone's world rotation relative to the source object and this avatar's bone
// rotation relative to this object, plus both hips' world positions. scale = own hips height above
// their parent / source hips height above theirs; when the source hips stand less than 1e-4 m above
// their parent it is 1 instead, with one warning.
//
// Late pass (execution order 0, while `go` and bound), bones in list order, each written as a world
// rotation:
//   goal = selfInitRotation * Inverse(srcJointsInitRotation[i]) * source bone * selfJointsInitRotation[i]
//   bone = Slerp(currentJointsRotation[i], goal, rotationFilter); currentJointsRotation[i] = bone read back
// (the first frame after a binding starts from the root-relative rest rotation; the goal is right only
// for an unrotated source object), then own hips = own hips at binding + the source hips' displacement
// * scale, unsmoothed. positionFilter and scaleSet have no effect.
//
// Main thread only; the per-frame pass allocates nothing.
#include <array>

#include "platform/engine/humanoid.hpp"
#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

class PureRuntimeRetargeting : public engine::Component {
public:
    static constexpr int kBoneCount = 52;
    static const std::array<engine::HumanBodyBones, kBoneCount> bonesToUse;

    // Settings.
    engine::Ref<engine::GameObject> srcModel;
    float rotationFilter = 0.5f;
    bool go = true;
    float positionFilter = 0.0f;
    bool scaleSet = false;

    engine::Animator* SourceAnimator() const { return srcAnimator.get(); }
    engine::Ref<engine::Animator> srcAnimator;

    // Validates both sides and binds to `source` (true). Invalid: unbinds and returns false.
    bool RebindSource(engine::Animator* source);
    bool inited() const { return _inited; }
    float scale() const { return _scale; }

    void Start() override;
    void LateUpdate() override;

private:
    void InitBones();
    void SetJointsInitRotation();
    void SetInitPosition();
    void SetJointsRotation();
    void SetPosition();

    engine::Ref<engine::Animator> selfAnimator;
    std::array<engine::Ref<engine::Transform>, kBoneCount> srcJoints{}, selfJoints{};
    engine::Quaternion srcInitRotation, selfInitRotation;
    std::array<engine::Quaternion, kBoneCount> srcJointsInitRotation{}, selfJointsInitRotation{},
        currentJointsRotation{};
    engine::Ref<engine::Transform> srcRoot, selfRoot;
    engine::Vector3 srcInitPosition, selfInitPosition;
    float _scale = 1.0f;
    bool _inited = false;
};
