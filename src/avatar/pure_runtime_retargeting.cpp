/*
 * Drives one humanoid's bones from another's through rotations captured at binding, smoothing the
 * turn over frames and scaling the hips' travel by body height. RebindSource pairs the bones,
 * captures their rotations and then the hips, in that order, and sets _inited last. The late pass
 * works purely from these captures and the live source, and currentJointsRotation carries the
 * smoothed state from one frame to the next.
 */
#include "avatar/pure_runtime_retargeting.hpp"

#include "avatar/humanoid_motion_copy.hpp"
#include "platform/engine/log.hpp"

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Transform;

namespace {
using B = HumanBodyBones;

// A hips height above the parent below this cannot be divided by.
constexpr float kMinSourceHipsHeight = 1e-4f;

// Without a parent the height is taken above world y = 0.
float HeightAboveParent(const Transform& t) {
    const Transform* parent = t.parent();
    return t.position().y - (parent != nullptr ? parent->position().y : 0.0f);
}
}  // namespace

// The list holds 6 trunk and head bones, 19 for each arm with its hand, and 4 for each leg: 6 + 38
// + 8 = 52. The joint and rotation arrays share its index, and a list shorter than kBoneCount
// would leave default entries at its end.
const std::array<HumanBodyBones, PureRuntimeRetargeting::kBoneCount> PureRuntimeRetargeting::bonesToUse = {
    B::Neck, B::Head, B::Hips, B::Spine, B::Chest, B::UpperChest,
    B::LeftShoulder, B::LeftUpperArm, B::LeftLowerArm, B::LeftHand,
    B::LeftThumbProximal, B::LeftThumbIntermediate, B::LeftThumbDistal,
    B::LeftIndexProximal, B::LeftIndexIntermediate, B::LeftIndexDistal,
    B::LeftMiddleProximal, B::LeftMiddleIntermediate, B::LeftMiddleDistal,
    B::LeftRingProximal, B::LeftRingIntermediate, B::LeftRingDistal,
    B::LeftLittleProximal, B::LeftLittleIntermediate, B::LeftLittleDistal,
    B::RightShoulder, B::RightUpperArm, B::RightLowerArm, B::RightHand,
    B::RightThumbProximal, B::RightThumbIntermediate, B::RightThumbDistal,
    B::RightIndexProximal, B::RightIndexIntermediate, B::RightIndexDistal,
    B::RightMiddleProximal, B::RightMiddleIntermediate, B::RightMiddleDistal,
    B::RightRingProximal, B::RightRingIntermediate, B::RightRingDistal,
    B::RightLittleProximal, B::RightLittleIntermediate, B::RightLittleDistal,
    B::LeftUpperLeg, B::LeftLowerLeg, B::LeftFoot, B::LeftToes,
    B::RightUpperLeg, B::RightLowerLeg, B::RightFoot, B::RightToes,
};

bool PureRuntimeRetargeting::RebindSource(engine::Animator* source) {
    selfAnimator = GetComponent<engine::Animator>();
    if (!HumanoidMotionCopy::IsValidHumanoid(source) || !HumanoidMotionCopy::IsValidHumanoid(selfAnimator.get())) {
        // A refusal stops the late pass even if an earlier binding worked, though srcAnimator and
        // srcModel keep their old values.
        _inited = false;
        return false;
    }
    srcAnimator = source;
    srcModel = source->gameObject();
    InitBones();
    SetJointsInitRotation();
    SetInitPosition();
    _inited = true;
    return true;
}

// Goes through the object in srcModel. If that is empty, or has no animator, source is null and
// RebindSource refuses it.
void PureRuntimeRetargeting::Start() {
    engine::GameObject* model = srcModel.get();
    engine::Animator* source = model != nullptr ? model->GetComponent<engine::Animator>() : nullptr;
    if (!RebindSource(source)) {
        engine::Log::Error("PureRuntimeRetargeting requires valid source and target Humanoid Animators.", this);
    }
}

void PureRuntimeRetargeting::InitBones() {
    const engine::Animator& src = *srcAnimator;
    const engine::Animator& self = *selfAnimator;
    for (int i = 0; i < kBoneCount; ++i) {
        Transform* s = src.GetBoneTransform(bonesToUse[i]);
        Transform* t = self.GetBoneTransform(bonesToUse[i]);
        // A joint is stored on both sides or on neither, so one index refers to a complete pair or
        // is skipped.
        const bool both = s != nullptr && t != nullptr;
        srcJoints[i] = both ? s : nullptr;
        selfJoints[i] = both ? t : nullptr;
    }
}

void PureRuntimeRetargeting::SetJointsInitRotation() {
    srcInitRotation = srcModel->transform()->rotation();
    selfInitRotation = transform()->rotation();
    for (int i = 0; i < kBoneCount; ++i) {
        const Transform* s = srcJoints[i].get();
        const Transform* t = selfJoints[i].get();
        if (s == nullptr || t == nullptr) {
            srcJointsInitRotation[i] = selfJointsInitRotation[i] = currentJointsRotation[i] = Quaternion::identity();
            continue;
        }
        srcJointsInitRotation[i] = s->rotation() * Quaternion::Inverse(srcInitRotation);
        selfJointsInitRotation[i] = Quaternion::Inverse(selfInitRotation) * t->rotation();
        currentJointsRotation[i] = selfJointsInitRotation[i];
    }
}

void PureRuntimeRetargeting::SetInitPosition() {
    // Hips are required on a valid humanoid, so both exist here.
    srcRoot = srcAnimator->GetBoneTransform(B::Hips);
    selfRoot = selfAnimator->GetBoneTransform(B::Hips);
    srcInitPosition = srcRoot->position();
    selfInitPosition = selfRoot->position();
    const float sourceHeight = HeightAboveParent(*srcRoot);
    // Written as a negated comparison so that a NaN height takes this branch too.
    if (!(sourceHeight >= kMinSourceHipsHeight)) {
        engine::Log::Warning(
            "PureRuntimeRetargeting: the source hips stand less than 1e-4 m above their parent; the hips follow "
            "unscaled.",
            this);
        _scale = 1.0f;
        return;
    }
    // Own hips 0.5 above their parent and source hips 1.0 above theirs give 0.5, so a source move
    // of 0.4 becomes 0.2 here.
    _scale = HeightAboveParent(*selfRoot) / sourceHeight;
}

void PureRuntimeRetargeting::SetJointsRotation() {
    for (int i = 0; i < kBoneCount; ++i) {
        const Transform* s = srcJoints[i].get();
        Transform* t = selfJoints[i].get();
        if (s == nullptr || t == nullptr) continue;
        // With an unrotated source still in its binding pose, the two middle factors cancel and
        // the goal is selfInitRotation * selfJointsInitRotation[i], which is this bone's own
        // rotation at binding.
        const Quaternion goal =
            selfInitRotation * Quaternion::Inverse(srcJointsInitRotation[i]) * s->rotation() * selfJointsInitRotation[i];
        // A rotationFilter of 0.5 halves the remaining angle per frame: 40 degrees away becomes
        // 20, then 10. The step takes no account of frame time, so the smoothing is faster at a
        // higher frame rate.
        t->SetRotation(Quaternion::Slerp(currentJointsRotation[i], goal, rotationFilter));
        currentJointsRotation[i] = t->rotation();
    }
}

void PureRuntimeRetargeting::SetPosition() {
    const Transform* s = srcRoot.get();
    Transform* t = selfRoot.get();
    if (s == nullptr || t == nullptr) return;
    t->SetPosition(selfInitPosition + (s->position() - srcInitPosition) * _scale);
}

void PureRuntimeRetargeting::LateUpdate() {
    if (!go || !_inited) return;
    SetJointsRotation();
    SetPosition();
}
