/*
 * Bends an avatar's finger bones in proportion to how far the hand solvers report each finger
 * curled. The late pass binds first if needed, then walks the entry table: curl from the solver,
 * base rotation from the entry's record, product written to the bone. The record links one frame
 * to the next, so the base has to be chosen before the new value is recorded.
 */
#include "avatar/finger_pose_offsets.hpp"

#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "platform/engine/mathf.hpp"

using engine::HumanBodyBones;
using engine::Quaternion;

// The match is exact to the bit, so even a tiny change by another writer counts as a new pose. The
// flag stops a forgotten record from matching an old value.
bool RecordedOffsetBase::Unchanged(Quaternion current) const {
    return hasWritten && engine::detail::SameBits(current, written);
}

FingerPoseOffsets::Entry FingerPoseOffsets::Entry::Make(HumanBodyBones bone, bool leftHand, Finger finger, float x,
                                                        float y) {
    Entry e;
    e.bone = bone;
    e.leftHand = leftHand;
    e.finger = finger;
    e.eulerPerUnit = {x, y, 0.0f};
    return e;
}

std::vector<FingerPoseOffsets::Entry> FingerPoseOffsets::DefaultEntries() {
    using B = HumanBodyBones;
    return {
        Entry::Make(B::LeftIndexProximal, true, Finger::Index, -30, 0),
        Entry::Make(B::LeftIndexIntermediate, true, Finger::Index, 0, 0),
        Entry::Make(B::LeftMiddleProximal, true, Finger::Middle, -30, 0),
        Entry::Make(B::LeftMiddleIntermediate, true, Finger::Middle, -20, 0),
        Entry::Make(B::LeftRingProximal, true, Finger::Ring, -30, 0),
        Entry::Make(B::LeftRingIntermediate, true, Finger::Ring, -30, -15),
        Entry::Make(B::LeftLittleProximal, true, Finger::Pinky, -30, 0),
        Entry::Make(B::LeftLittleIntermediate, true, Finger::Pinky, -30, -10),
        Entry::Make(B::RightIndexProximal, false, Finger::Index, -5, 5),
        Entry::Make(B::RightIndexIntermediate, false, Finger::Index, -10, 5),
        Entry::Make(B::RightMiddleProximal, false, Finger::Middle, -5, 5),
        Entry::Make(B::RightMiddleIntermediate, false, Finger::Middle, -10, 5),
        Entry::Make(B::RightRingProximal, false, Finger::Ring, -5, 5),
        Entry::Make(B::RightRingIntermediate, false, Finger::Ring, -10, 5),
        Entry::Make(B::RightLittleProximal, false, Finger::Pinky, -10, 5),
        Entry::Make(B::RightLittleIntermediate, false, Finger::Pinky, -10, 5),
    };
}

FingerPoseOffsets::FingerPoseOffsets() : entries(DefaultEntries()) {}

void FingerPoseOffsets::ResolveBindings() {
    targetAnimator = GetComponentInParent<engine::Animator>();
    if (!leftSource) leftSource = engine::Object::FindObjectOfType<Tolvane::AvatarHandLeft>();
    if (!rightSource) rightSource = engine::Object::FindObjectOfType<Tolvane::AvatarHandRight>();
    engine::Animator* rig = targetAnimator.get();
    for (Entry& e : entries) {
        e.Resolved = rig != nullptr && rig->isHuman() ? rig->GetBoneTransform(e.bone) : nullptr;
        // The record may describe a bone of the previous rig, so it must not supply a base for the
        // one just bound.
        e.recorded.Forget();
    }
    // Set even when no rig or solver was found, so the searches are not repeated each frame; a
    // later arrival is picked up at the next binding.
    _resolved = true;
}

float FingerPoseOffsets::LerpOf(const Entry& entry) const {
    const Tolvane::LegacyHandSolver* hand = nullptr;
    if (entry.leftHand) {
        hand = leftSource.get();
    } else {
        hand = rightSource.get();
    }
    // A missing solver reads as an open finger, which sends LateUpdate down its restore branch.
    if (hand == nullptr) return 0.0f;
    switch (entry.finger) {
        case Finger::Index: return hand->lindex;
        case Finger::Middle: return hand->lmiddle;
        case Finger::Ring: return hand->lring;
        case Finger::Pinky: return hand->lpinky;
    }
    return 0.0f;
}

void FingerPoseOffsets::LateUpdate() {
    if (!_resolved) ResolveBindings();
    constexpr float kZeroEuler = 1e-5f * 1e-5f;
    for (Entry& e : entries) {
        engine::Transform* bone = e.Resolved.get();
        if (bone == nullptr) continue;
        const engine::Vector3 k = e.eulerPerUnit;
        // The limit is 1e-10 on the squared length, so rows shorter than 1e-5 degrees per unit are
        // skipped. The default left index intermediate row (0, 0) is one, and its LastLerp is not
        // updated.
        if (k.sqrMagnitude() < kZeroEuler) continue;
        const float c = LerpOf(e);
        e.LastLerp = c;
        const Quaternion current = bone->localRotation();
        if (engine::Mathf::Approximately(c, 0.0f)) {
            // No offset this frame: a bone nobody rewrote still carries the last one.
            if (e.recorded.Unchanged(current)) bone->SetLocalRotation(e.recorded.base);
            e.recorded.Forget();
            continue;
        }
        // The offset is multiplied on the right, so it turns about the bone's axes as the base
        // leaves them. The left ring intermediate row (-30, -15) at curl 0.5 gives Euler(-15,
        // -7.5, 0).
        const Quaternion value = e.recorded.BaseFor(current) * Quaternion::Euler(c * k.x, c * k.y, c * k.z);
        bone->SetLocalRotation(value);
        e.recorded.Wrote(value);
    }
}
