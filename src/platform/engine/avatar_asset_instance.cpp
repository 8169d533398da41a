/*
 * Builds the meshes, material slots, clips and animator controller of an avatar once, then creates
 * scene hierarchies from them on request. Create checks the mesh indices up front, which is why
 * Instantiate can use them unchecked. The mesh and material lists run parallel to the meshes in
 * the data, and position i must mean the same mesh in all three. Instances are handed the prefab's
 * own avatar and mesh pointers rather than new ones.
 */
#include "platform/engine/avatar_asset_instance.hpp"

#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mesh_renderer.hpp"

namespace engine {

// Takes the data by value, reads it throughout and stores it at the end. It returns null after
// logging when the humanoid or a mesh reference is wrong. The checks do not rely on the parser,
// since the data may have been put together in code; parents must still precede their children in
// the node list.
std::shared_ptr<const AvatarPrefab> AvatarPrefab::Create(AvatarAssetData data) {
    std::shared_ptr<Avatar> avatar = data.BuildAvatar();
    if (!avatar->isValid()) {
        Log::Error("[AvatarAsset] " + data.name + ": not a valid humanoid: " + avatar->validationError());
        return nullptr;
    }
    const int nodeCount = static_cast<int>(data.nodes.size());
    const auto inRange = [](int i, int n) { return i >= 0 && i < n; };
    for (const AvatarMeshData& md : data.meshes) {
        // The two vertex arrays must match in length because weights are counted from vertexBones
        // and positions from vertices.
        bool ok = inRange(md.node, nodeCount) && (md.rootBone == -1 || inRange(md.rootBone, nodeCount)) &&
                  md.vertexBones.size() == md.vertices.size();
        for (int b : md.bones) ok = ok && inRange(b, nodeCount);
        for (int b : md.vertexBones) ok = ok && inRange(b, static_cast<int>(md.bones.size()));
        if (!ok) {
            Log::Error("[AvatarAsset] " + data.name + ": mesh '" + md.name + "' refers to missing nodes or bones");
            return nullptr;
        }
    }
    std::shared_ptr<AvatarPrefab> p(new AvatarPrefab());
    p->avatar_ = std::move(avatar);

    for (const AvatarMeshData& md : data.meshes) {
        auto mesh = std::make_shared<Mesh>(md.name);
        // Mesh space is the renderer node's space at bind; the file gives avatar-root space.
        const Matrix4x4 rendererModel =
            Matrix4x4::TRS(data.RootPosition(md.node), data.RootRotation(md.node), Vector3::one());
        // For a renderer node at (0, 1, 0) without rotation, a file vertex at (0, 1.5, 0) is
        // stored as (0, 0.5, 0).
        const Matrix4x4 toMesh = rendererModel.inverse();
        std::vector<Vector3> vertices;
        vertices.reserve(md.vertices.size());
        for (const Vector3& v : md.vertices) vertices.push_back(toMesh.MultiplyPoint3x4(v));
        mesh->SetVertices(std::move(vertices));
        std::vector<BoneWeight> weights(md.vertexBones.size());
        for (std::size_t i = 0; i < weights.size(); ++i) {
            weights[i].boneIndex0 = md.vertexBones[i];
            weights[i].weight0 = 1.0f;
        }
        mesh->SetBoneWeights(std::move(weights));
        std::vector<Matrix4x4> bindposes;
        for (int b : md.bones) {
            const Matrix4x4 boneModel = Matrix4x4::TRS(data.RootPosition(b), data.RootRotation(b), Vector3::one());
            // Takes a mesh-space point to the avatar root and from there into the bone's space at
            // bind. With that renderer node and an unrotated bone at (0, 1.2, 0), the stored (0,
            // 0.5, 0) goes to (0, 1.5, 0), then to (0, 0.3, 0).
            bindposes.push_back(boneModel.inverse() * rendererModel);
        }
        mesh->SetBindposes(std::move(bindposes));
        for (const std::string& shape : md.blendShapes) mesh->AddBlendShape(shape);
        p->meshes_.push_back(std::move(mesh));

        std::vector<std::shared_ptr<Material>> slots;
        for (const auto& mat : md.materials) {
            if (!mat) {
                slots.push_back(nullptr);
                continue;
            }
            std::shared_ptr<const Shader> shader = mat->shader.empty() ? nullptr : Shader::Find(mat->shader);
            // A shader name that Find does not know is registered here, and an empty name leaves
            // the material without a shader.
            if (!mat->shader.empty() && shader == nullptr) shader = Shader::Register(mat->shader);
            slots.push_back(std::make_shared<Material>(mat->name, std::move(shader)));
        }
        p->materials_.push_back(std::move(slots));
    }

    auto controller = std::make_shared<AnimatorController>(data.name);
    for (const AnimationClip& c : data.clips) {
        auto clip = std::make_shared<const AnimationClip>(c);
        // The state takes the clip's name, and the controller and clips_ get the same clip object.
        controller->AddState(c.name(), clip);
        p->clips_.push_back(std::move(clip));
    }
    p->controller_ = std::move(controller);
    // Must stay last, because the loops above still read data by reference.
    p->data_ = std::move(data);
    return p;
}

// Null when loading or building fails; the reason has already been logged by then.
std::shared_ptr<const AvatarPrefab> AvatarPrefab::Load(const std::string& path) {
    AvatarAssetData data;
    if (!LoadAvatarAsset(path, data)) return nullptr;
    return Create(std::move(data));
}

// Keeps the first prefab that loads, so a later change of the assets path has no effect on it. A
// failure is not remembered, and the next call tries the file again.
std::shared_ptr<const AvatarPrefab> AvatarPrefab::Default() {
    static std::shared_ptr<const AvatarPrefab> cached;
    if (cached == nullptr) cached = Load(DefaultAvatarAssetPath());
    return cached;
}

// Returns the first mesh with this name, or null. The parser does not require mesh names to be
// unique.
std::shared_ptr<Mesh> AvatarPrefab::mesh(std::string_view name) const {
    for (const auto& m : meshes_) {
        if (m->name() == name) return m;
    }
    return nullptr;
}

// Like mesh(): the first match wins, and null means no such clip.
std::shared_ptr<const AnimationClip> AvatarPrefab::clip(std::string_view name) const {
    for (const auto& c : clips_) {
        if (c->name() == name) return c;
    }
    return nullptr;
}

// Creates a root object, the node tree below it and one skinned renderer per mesh. Returns null
// when the root cannot be created.
GameObject* AvatarPrefab::Instantiate(std::string name, Transform* parent) const {
    GameObject* root = GameObject::Create(std::move(name), parent);
    if (root == nullptr) return nullptr;
    std::vector<Transform*> nodes;
    nodes.reserve(data_.nodes.size());
    for (const AvatarNodeData& n : data_.nodes) {
        // Transforms are collected in data order, so a parent that comes earlier in the list
        // already has its entry here.
        Transform* under = n.parent >= 0 ? nodes[n.parent] : root->transform();
        GameObject* go = GameObject::Create(n.name, under);
        Transform* t = go->transform();
        t->SetLocalPosition(n.localPosition);
        t->SetLocalRotation(n.localRotation);
        t->SetLocalScale(n.localScale);
        nodes.push_back(t);
    }
    // Only the avatar is passed on here; the prefab's controller is not attached to the Animator.
    root->AddComponent<Animator>(avatar_);
    for (std::size_t i = 0; i < data_.meshes.size(); ++i) {
        const AvatarMeshData& md = data_.meshes[i];
        auto* renderer = nodes[md.node]->gameObject()->AddComponent<SkinnedMeshRenderer>(meshes_[i]);
        std::vector<Transform*> bones;
        bones.reserve(md.bones.size());
        // The order must follow md.bones, since a vertex's bone index selects both the bindpose
        // and the transform at that position.
        for (int b : md.bones) bones.push_back(nodes[b]);
        renderer->SetBones(bones);
        renderer->SetRootBone(md.rootBone >= 0 ? nodes[md.rootBone] : nullptr);
        renderer->SetSharedMaterials(materials_[i]);
    }
    return root;
}

}  // namespace engine
