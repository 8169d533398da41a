/*
 * Turns a bone-to-node mapping into a checked humanoid bind pose. The builder resolves node names
 * under a live root, samples each node's pose in root space and hands the result to the factory,
 * which derives parents, relative rotations and a traversal order before it validates anything.
 * Validation stops at the first problem and stores it as text, so callers get an object either way
 * and must look at its validity. The accessors then only read those tables.
 */
#include "platform/engine/humanoid_avatar.hpp"

#include <algorithm>

#include "platform/engine/object.hpp"

namespace engine {
namespace {

bool Finite(Vector3 v) { return v.isFinite(); }
bool Finite(Quaternion q) { return q.isFinite(); }

// Text for error messages, such as "LeftHand ('hand_l')": the humanoid name first, then the rig's
// own node name.
std::string BoneLabel(HumanBodyBones bone, const HumanBoneRest& rest) {
    return std::string(HumanBodyBonesName(bone)) + " ('" + rest.node + "')";
}

}  // namespace

std::shared_ptr<Avatar> Avatar::Create(std::string name,
                                       const std::array<std::optional<HumanBoneRest>, kHumanBoneCount>& bones,
                                       const IsBelow& isBelow) {
    // The constructor is private, so std::make_shared can't reach it; a member function can call
    // new directly.
    std::shared_ptr<Avatar> a(new Avatar());
    a->name_ = std::move(name);
    a->bones_ = bones;

    // Nearest mapped ancestors and the bind rotations relative to them.
    for (int i = 0; i < kHumanBoneCount; ++i) {
        const HumanBodyBones b = static_cast<HumanBodyBones>(i);
        // Climbs the full skeleton until it meets a mapped bone. With UpperChest unmapped and
        // Chest mapped, Neck goes UpperChest, then Chest, and stops there. Reaching LastBone ends
        // the climb and means the root is the parent.
        HumanBodyBones p = HumanTrait::GetParentBone(b);
        while (p != HumanBodyBones::LastBone && !a->bones_[ToIndex(p)]) p = HumanTrait::GetParentBone(p);
        a->parents_[i] = a->bones_[i] ? p : HumanBodyBones::LastBone;
        a->restRelative_[i] = Quaternion::identity();
        if (a->bones_[i]) {
            const Quaternion parentRoot =
                p != HumanBodyBones::LastBone ? a->bones_[ToIndex(p)]->rootRotation : Quaternion::identity();
            // Chosen so that parentRoot * restRelative gives back rootRotation. Because the parent
            // is the nearest mapped one, the rotation of skipped bones is folded into this value.
            a->restRelative_[i] = Quaternion::Inverse(parentRoot) * a->bones_[i]->rootRotation;
        }
    }
    // Parent-before-child order: by depth in the humanoid chain, ties by bone number.
    std::array<int, kHumanBoneCount> depth{};
    // Depth counts steps through the full skeleton, unmapped bones included, so an ancestor's
    // depth is smaller than its descendant's on any rig. Bone numbers alone won't do: UpperChest
    // is 54 but has depth 3, and its child Neck is 9 with depth 4.
    for (int i = 0; i < kHumanBoneCount; ++i) {
        for (HumanBodyBones p = HumanTrait::GetParentBone(static_cast<HumanBodyBones>(i)); p != HumanBodyBones::LastBone;
             p = HumanTrait::GetParentBone(p)) {
            ++depth[i];
        }
        if (a->bones_[i]) a->order_.push_back(static_cast<HumanBodyBones>(i));
    }
    // order_ was filled in ascending bone number, and the stable sort keeps that order among bones
    // of equal depth.
    std::stable_sort(a->order_.begin(), a->order_.end(),
                     [&](HumanBodyBones x, HumanBodyBones y) { return depth[ToIndex(x)] < depth[ToIndex(y)]; });

    std::string error;
    // Each check loop also tests error.empty(), so the first failure is the one reported and later
    // checks don't run.
    for (int i = 0; i < kHumanBoneCount && error.empty(); ++i) {
        const HumanBodyBones b = static_cast<HumanBodyBones>(i);
        const auto& r = a->bones_[i];
        if (!r) {
            if (HumanTrait::RequiredBone(b)) error = "required bone " + std::string(HumanBodyBonesName(b)) + " is not mapped";
            continue;
        }
        if (!Finite(r->localPosition) || !Finite(r->localRotation) || !Finite(r->localScale) ||
            !Finite(r->rootPosition) || !Finite(r->rootRotation)) {
            error = BoneLabel(b, *r) + " has a non-finite bind pose";
        }
    }
    for (int i = 0; i < kHumanBoneCount && error.empty(); ++i) {
        if (!a->bones_[i]) continue;
        // Compares node names, not node identities, and starts at i + 1 so that each pair is seen
        // once.
        for (int j = i + 1; j < kHumanBoneCount && error.empty(); ++j) {
            if (a->bones_[j] && a->bones_[j]->node == a->bones_[i]->node) {
                error = "node '" + a->bones_[i]->node + "' is mapped to both " +
                        std::string(HumanBodyBonesName(static_cast<HumanBodyBones>(i))) + " and " +
                        std::string(HumanBodyBonesName(static_cast<HumanBodyBones>(j)));
            }
        }
    }
    for (int i = 0; i < kHumanBoneCount && error.empty(); ++i) {
        const HumanBodyBones b = static_cast<HumanBodyBones>(i);
        const HumanBodyBones p = a->parents_[i];
        if (!a->bones_[i] || p == HumanBodyBones::LastBone) continue;
        // An empty isBelow counts as a failed test, so any bone with a mapped ancestor then makes
        // the avatar invalid.
        if (!isBelow || !isBelow(b, p)) {
            error = BoneLabel(b, *a->bones_[i]) + " is not below " + BoneLabel(p, *a->bones_[ToIndex(p)]);
        }
    }

    a->valid_ = error.empty();
    a->error_ = std::move(error);
    const auto& hips = a->bones_[ToIndex(HumanBodyBones::Hips)];
    // Falls back to 1 when Hips is unmapped or sits at or below 1e-3, which keeps the unit from
    // being zero or negative.
    a->humanScale_ = hips && hips->rootPosition.y > 1e-3f ? hips->rootPosition.y : 1.0f;
    return a;
}

// The pointer refers into bones_, so it must not outlive the avatar.
const HumanBoneRest* Avatar::rest(HumanBodyBones bone) const {
    if (!IsHumanBone(bone)) return nullptr;
    const auto& r = bones_[ToIndex(bone)];
    return r ? &*r : nullptr;
}

HumanBodyBones Avatar::parentBone(HumanBodyBones bone) const {
    return IsHumanBone(bone) ? parents_[ToIndex(bone)] : HumanBodyBones::LastBone;
}

Quaternion Avatar::restRelativeRotation(HumanBodyBones bone) const {
    return IsHumanBone(bone) ? restRelative_[ToIndex(bone)] : Quaternion::identity();
}

std::shared_ptr<Avatar> AvatarBuilder::BuildHumanAvatar(Transform* root, const HumanDescription& description,
                                                        std::string name) {
    std::array<std::optional<HumanBoneRest>, kHumanBoneCount> bones{};
    std::array<Transform*, kHumanBoneCount> nodes{};
    std::string error;
    if (root == nullptr || !root->alive()) error = "no root";

    for (const HumanBone& hb : description.human) {
        // Leaves the loop before root is dereferenced when the root check above failed.
        if (!error.empty()) break;
        HumanBodyBones bone;
        if (!TryParseHumanBodyBones(hb.humanName, bone)) {
            error = "'" + hb.humanName + "' is not a humanoid bone name";
            break;
        }
        if (bones[ToIndex(bone)]) {
            error = std::string(HumanBodyBonesName(bone)) + " is mapped twice";
            break;
        }
        Transform* node = nullptr;
        // Searches from each child in turn, which keeps the root itself from matching; the first
        // subtree with a hit wins.
        for (Transform* child : root->children()) {
            node = FindFirstInHierarchy(child, [&](Transform* t) { return t->gameObject()->name() == hb.boneName; });
            if (node != nullptr) break;
        }
        if (node == nullptr) {
            error = std::string(HumanBodyBonesName(bone)) + ": no node named '" + hb.boneName + "' below the root";
            break;
        }
        HumanBoneRest r;
        r.node = hb.boneName;
        r.localPosition = node->localPosition();
        r.localRotation = node->localRotation();
        r.localScale = node->localScale();
        // Removes the root's position and rotation but not its scale. With an unrotated root at
        // (5, 0, 0) and hips at (5, 0.9, 0), rootPosition is (0, 0.9, 0) and the humanoid scale
        // becomes 0.9.
        const Quaternion inv = Quaternion::Inverse(root->rotation());
        r.rootPosition = inv * (node->position() - root->position());
        r.rootRotation = inv * node->rotation();
        bones[ToIndex(bone)] = std::move(r);
        nodes[ToIndex(bone)] = node;
    }

    // Runs even after a mapping error, with the bones gathered so far, so the caller still gets a
    // non-null avatar. The lambda borrows nodes by reference, which is fine because Create uses it
    // only during the call.
    std::shared_ptr<Avatar> avatar = Avatar::Create(std::move(name), bones, [&](HumanBodyBones c, HumanBodyBones a) {
        Transform* ct = nodes[ToIndex(c)];
        Transform* at = nodes[ToIndex(a)];
        // The ct != at test keeps the relation strict, whatever IsChildOf answers for a node and
        // itself.
        return ct != nullptr && at != nullptr && ct != at && ct->IsChildOf(at);
    });
    // Replaces whatever Create reported. Stopping early leaves bones unmapped, so Create may
    // complain of a missing required bone when the real cause is the mapping error found here.
    if (!error.empty()) {
        avatar->valid_ = false;
        avatar->error_ = std::move(error);
    }
    return avatar;
}

}  // namespace engine
