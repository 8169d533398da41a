#pragma once
// The humanoid avatar description: which node each humanoid bone is, the bind (rest) pose of those
// bones, and the humanoid scale. Shared, immutable once built (std::shared_ptr<const Avatar>); an
// Animator and a HumanPoseHandler resolve the node names under their own root.
//
// Valid humanoid: Hips and the other required bones (HumanTrait::RequiredBone) are mapped, no node is
// mapped twice, the root itself is not a bone, every bind value is finite, and every mapped bone lies
// strictly below its nearest mapped humanoid ancestor (HumanTrait::GetParentBone, skipping unmapped
// optional bones), so a hand hangs under its lower arm and a neck under the chest.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace engine {

class Transform;

// Bind data of one mapped bone.
struct HumanBoneRest {
    std::string node;  // node (object) name under the avatar root
    Vector3 localPosition{};
    Quaternion localRotation = Quaternion::identity();
    Vector3 localScale{1.0f, 1.0f, 1.0f};
    Vector3 rootPosition{};                          // relative to the avatar root
    Quaternion rootRotation = Quaternion::identity();  // relative to the avatar root
};

class Avatar {
public:
    // Strict ancestry of the nodes of two mapped bones: is `child`'s node below `ancestor`'s?
    using IsBelow = std::function<bool(HumanBodyBones child, HumanBodyBones ancestor)>;

    // Builds and validates. An empty bones[i] = bone i not mapped. Never null; check isValid().
    static std::shared_ptr<Avatar> Create(std::string name, const std::array<std::optional<HumanBoneRest>, kHumanBoneCount>& bones,
                                          const IsBelow& isBelow);

    const std::string& name() const { return name_; }
    bool isValid() const { return valid_; }
    // A valid humanoid description (every Avatar here describes a humanoid).
    bool isHuman() const { return valid_; }
    // Why the avatar is not valid (empty when valid).
    const std::string& validationError() const { return error_; }
    // Height of the hips above the root at bind (root-frame y), or 1 when that is below 1e-3.
    // Body positions in muscle space are in these units.
    float humanScale() const { return humanScale_; }

    bool HasBone(HumanBodyBones bone) const { return rest(bone) != nullptr; }
    // Bind data, null for an unmapped bone or LastBone.
    const HumanBoneRest* rest(HumanBodyBones bone) const;
    // Nearest mapped humanoid ancestor; LastBone for Hips (its parent is the root) or an unmapped bone.
    HumanBodyBones parentBone(HumanBodyBones bone) const;
    // Bind rotation relative to the nearest mapped ancestor (the root for Hips); identity if unmapped.
    Quaternion restRelativeRotation(HumanBodyBones bone) const;
    // Mapped bones in parent-before-child order.
    const std::vector<HumanBodyBones>& bonesInHierarchyOrder() const { return order_; }

private:
    friend struct AvatarBuilder;
    Avatar() = default;
    std::string name_;
    bool valid_ = false;
    std::string error_;
    float humanScale_ = 1.0f;
    std::array<std::optional<HumanBoneRest>, kHumanBoneCount> bones_{};
    std::array<HumanBodyBones, kHumanBoneCount> parents_{};
    std::array<Quaternion, kHumanBoneCount> restRelative_{};
    std::vector<HumanBodyBones> order_;
};

// Engine-style description of a humanoid: which node (boneName) each humanoid bone (humanName, the
// HumanBodyBones enumerator name) is.
struct HumanBone {
    std::string boneName;   // node name
    std::string humanName;  // "LeftUpperArm"
};
struct HumanDescription {
    std::vector<HumanBone> human;
};

struct AvatarBuilder {
    // Builds an avatar from a live hierarchy: each bone's node is the first object with that exact
    // name below `root` (pre-order, inactive included, the root itself excluded), and the current local
    // pose is taken as the bind pose. An unknown humanName, a duplicate bone or a node that is not found
    // makes the avatar invalid (validationError says which). Null root: an invalid avatar.
    static std::shared_ptr<Avatar> BuildHumanAvatar(Transform* root, const HumanDescription& description,
                                                    std::string name = "Avatar");
};

}  // namespace engine
