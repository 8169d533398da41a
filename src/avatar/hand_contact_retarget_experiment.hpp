#pragma once
// Makes a display-only avatar (a loaded VRM, the target) show the output rig's motion (the source).
// Sits on the target's object (or below the object of its Animator); late pass at order 11150, every
// frame while bound:
//   1. pose copy in muscle space: the source's muscle pose (body position and rotation relative to its
//      root, muscle values; engine::HumanPoseHandler) is written to the target, so joint angles match and
//      the hips height scales with the ratio of the two avatars' hips heights. A pose whose body
//      position is NaN is not written (the target keeps its previous pose; steps 2 and 3 still run);
//   2. hand contacts (hand_contact_proxy.hpp): the proxy is built, then the left arm and the right arm
//      are solved; lastLeftWeight / lastRightWeight hold the weights used (0 without a proxy);
//   3. finger copy: each of the 30 finger bones present on both avatars gets the world rotation
//          rebase * R0 * Inverse(sourceRest) * (source finger world rotation) * targetRest
//      where R0 is the target root's rotation at the rest capture, targetRest the finger's rest rotation
//      relative to the root then, sourceRest identity (the source must rest with its hand and finger
//      bones at identity relative to its root, as a normalised rig does) and rebase carries the hand's
//      residual: (target hand world rotation after step 2) * Inverse(R0 * (source hand world rotation) *
//      targetHandRest). So every target finger relative to its hand is the source finger relative to its
//      hand, re-based onto the corrected hand. Fingers are written in table order (left thumb, index,
//      middle, ring, little, each proximal, intermediate, distal; then the right hand), parents first.
//
// Binding (on enable, and from the late pass while not bound): target = the Animator on this object or
// its nearest ancestor; source = the primary half-body blender's output rig (MoCapAnimBlender4::
// FindPrimary) when there is a blender, else the `source` field. Fails silently (retried every late
// pass) when either is missing, not a valid humanoid, or both are the same Animator. On success the
// target's animation controller is removed, both pose handlers are made again, and the finger rests are
// captured once, from the target's pose at the first binding that finds all four hand bones; they are
// never recaptured. A binding to another source than the one the finger table was captured on takes
// the table's source bones and the source hands again from the new source. A source destroyed while
// bound unbinds the component for that frame. Bones that are gone are skipped.
//
// Disable disposes both pose handlers; the finger table and rests stay. Main thread only. The
// per-frame road allocates nothing.
#include <array>
#include <optional>

#include "avatar/hand_contact_proxy.hpp"
#include "platform/engine/human_pose.hpp"
#include "platform/engine/human_pose_handler.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"

class HandContactRetargetExperiment : public engine::Component {
public:
    static constexpr int kExecutionOrder = 11150;
    static constexpr int kFingerBoneCount = 30;

    int executionOrder() const override { return kExecutionOrder; }
    void OnEnable() override;
    void OnDisable() override;
    void LateUpdate() override;

    // Used as the source only when no half-body blender exists; the loader sets neither.
    engine::Ref<engine::Animator> source;
    // Overwritten at every binding.
    engine::Ref<engine::Animator> target;

    // Arm-solve weights of the current frame; 0 when no proxy was built.
    float lastLeftWeight = 0.0f;
    float lastRightWeight = 0.0f;

    bool IsBound() const { return ready_; }
    // A binding has failed since the last successful one.
    bool BindFailed() const { return bindWarned_; }
    // Joints in the finger table; -1 before the rest capture.
    int FingerCount() const { return fingersCaptured_ ? fingerCount_ : -1; }
    // Table positions of the left and right thumb proximal joints, -1 when absent.
    int LeftThumbIndex() const { return thumbIdxL_; }
    int RightThumbIndex() const { return thumbIdxR_; }
    const hand_contact::HandContactProxy& proxy() const { return proxy_; }

private:
    struct FingerJoint {
        engine::HumanBodyBones bone = engine::HumanBodyBones::LastBone;
        engine::Ref<engine::Transform> s, t;  // source and target bone
        bool leftSide = false;
        engine::Quaternion srcInit{};   // assumed source rest rotation
        engine::Quaternion selfInit{};  // target rest rotation relative to the target root
    };

    void Bind();
    void CaptureFingerRest(engine::Animator& src, engine::Animator& tgt);
    void RetakeSourceBones(engine::Animator& src);
    void CopyFingers();

    std::optional<engine::HumanPoseHandler> sourceHandler_, targetHandler_;
    engine::HumanPose pose_;
    bool ready_ = false;
    bool bindWarned_ = false;
    hand_contact::HandContactProxy proxy_;

    std::array<FingerJoint, kFingerBoneCount> fingers_{};
    int fingerCount_ = 0;
    bool fingersCaptured_ = false;
    int fingerSourceId_ = 0;  // instance id of the source the table's source bones belong to
    engine::Quaternion tgtRootRot0_ = engine::Quaternion::identity();
    engine::Ref<engine::Transform> sHandL_, sHandR_, tHandL_, tHandR_;
    engine::Quaternion selfInitHandL_{}, selfInitHandR_{};
    int thumbIdxL_ = -1, thumbIdxR_ = -1;
};
