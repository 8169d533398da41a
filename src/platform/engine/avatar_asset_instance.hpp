#pragma once
// An avatar asset ready to be instanced: the loaded data plus the shared resources built from it once
// (the humanoid Avatar, meshes, materials, clips and a controller). Every instance shares them, as
// instances of one model do; mesh identity is therefore the same across instances.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/animation.hpp"
#include "platform/engine/avatar_asset.hpp"
#include "platform/engine/humanoid_avatar.hpp"
#include "platform/engine/mesh.hpp"
#include "platform/engine/object.hpp"

namespace engine {

class AvatarPrefab {
public:
    // Null (with the loader's log line) when the data is not a valid avatar.
    static std::shared_ptr<const AvatarPrefab> Create(AvatarAssetData data);
    static std::shared_ptr<const AvatarPrefab> Load(const std::string& path);
    // The default avatar (DefaultAvatarAssetPath()), loaded at the first call that succeeds and kept
    // for the process. Null when the file is missing or invalid (logged each time). Main thread only.
    static std::shared_ptr<const AvatarPrefab> Default();

    const AvatarAssetData& data() const { return data_; }
    const std::shared_ptr<const Avatar>& avatar() const { return avatar_; }
    // By exact name; null when there is none.
    std::shared_ptr<Mesh> mesh(std::string_view name) const;
    std::shared_ptr<const AnimationClip> clip(std::string_view name) const;
    // One state per clip, named after it, in file order (the first plays by default).
    const std::shared_ptr<const AnimatorController>& controller() const { return controller_; }

    // Builds the avatar under a new root object `name` (child of `parent`, identity local pose, or a
    // root): one object per node with its bind pose, the Animator on the root (this avatar, bones
    // bound, no controller), and per mesh a SkinnedMeshRenderer on its node (shared mesh, bones, root
    // bone, materials). Needs a live World; null without one.
    GameObject* Instantiate(std::string name, Transform* parent = nullptr) const;

private:
    AvatarPrefab() = default;
    AvatarAssetData data_;
    std::shared_ptr<const Avatar> avatar_;
    std::vector<std::shared_ptr<Mesh>> meshes_;  // parallel to data_.meshes
    std::vector<std::vector<std::shared_ptr<Material>>> materials_;
    std::vector<std::shared_ptr<const AnimationClip>> clips_;
    std::shared_ptr<const AnimatorController> controller_;
};

}  // namespace engine
