#pragma once
// Humanoid motion copy: the humanoid on this object (the target) follows another humanoid (the source)
// bone by bone, without muscle space. Scene-placed only; the loader points instances at a new source
// through RebindSource.
//
// Binding (RebindSource, Recalibrate) measures, for every bone both avatars map, a bone frame on each
// side: the local axis towards the bone's child (its humanoid child, else its first child object, else
// local +z) and a local up towards a reference bone (spine for the arms, hips for the legs, else world
// up; made perpendicular to the axis, falling back to axis x (1,0,0), then axis x (0,0,1)), and their
// world directions at that moment. Both avatars should stand in matching poses then: all later motion is
// relative to it. When both hips and heads exist it also measures a body frame per avatar: hips
// position, up (0,1,0), right (right upper leg - left upper leg, or up x the object's forward without
// both upper legs, so either way +x on an unrotated avatar), forward up x right.
//
// Late pass (execution order 0, while bound and the source lives):
//   1. hips: target hips = target hips at binding + the source hips' displacement since binding,
//      taken apart along the source body frame and put together along the target's, times heightScale;
//   2. every bound bone, parents before children (the upper chest right after the chest): its world
//      rotation turns the target's bone frame exactly as the source's frame turned since binding.
// A bone only one avatar has is never written; a bone destroyed after binding is skipped.
//
// Main thread only; the per-frame pass allocates nothing.
#include <array>

#include "platform/engine/humanoid.hpp"
#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

class HumanoidMotionCopy : public engine::Component {
public:
    // Settings.
    engine::Ref<engine::Animator> sourceAnimator;
    float heightScale = 1.0f;

    engine::Animator* TargetAnimator() const { return targetAnimator.get(); }

    // Validates both sides; on success binds to `source` and measures the frames (true). An invalid
    // source or target: false, the previous binding stays.
    bool RebindSource(engine::Animator* source);
    // Measures again with the current poses as the reference. Nothing without a source.
    void Recalibrate();
    bool bound() const { return _bound; }

    // An animator that exists with a valid humanoid description.
    static bool IsValidHumanoid(const engine::Animator* animator);
    // Local-space axis and up of a bone frame (see the file comment).
    static engine::Vector3 GetBoneLocalAxis(const engine::Animator& animator, engine::HumanBodyBones bone,
                                            const engine::Transform& boneObject);
    static engine::Vector3 GetBoneLocalUp(const engine::Animator& animator, engine::HumanBodyBones bone,
                                          const engine::Transform& boneObject, engine::Vector3 localAxis);

    void Start() override;
    void LateUpdate() override;
    void SyncHipsPosition();

    // Body frames measured at binding (zero before the first measurement).
    struct BodyFrame {
        engine::Vector3 hipsInitialWorldPos, initialForward, initialUp, initialRight;
    };
    const BodyFrame& sourceBody() const { return _source; }
    const BodyFrame& targetBody() const { return _target; }

private:
    struct BoneBinding {
        engine::Ref<engine::Transform> source, target;
        engine::Vector3 sourceLocalAxis, sourceLocalUp, targetLocalAxis, targetLocalUp;
        engine::Vector3 targetInitialAxisWorld, targetInitialUpWorld;
        // Inverse(LookRotation(source initial axis, up)) and Inverse(LookRotation(target local axis, up)).
        engine::Quaternion sourceInitialFrameInverse, targetLocalFrameInverse;
    };

    void ClearBindingCaches() { _boneCount = 0; }
    void Initialize();
    static BodyFrame MeasureBody(const engine::Animator& animator);

    engine::Ref<engine::Animator> targetAnimator;
    std::array<BoneBinding, engine::kHumanBoneCount> _bones{};  // write order, _boneCount used
    int _boneCount = 0;
    BodyFrame _source{}, _target{};
    bool _bound = false;
};
