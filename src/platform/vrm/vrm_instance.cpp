/*
 * Turns a VrmModel into scene objects and the components that own and describe them. Building runs
 * in one fixed order: nodes, avatar, components, then textures, materials and meshes, because
 * later steps look things up by model index in lists that earlier ones filled. The resource owner
 * is handed what is made along the way, so destroying the root after a failure releases that too.
 * Expressions are only copied during the build; the runtime component resolves them to renderers
 * on first use.
 */
#include "platform/vrm/vrm_instance.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "platform/engine/humanoid_avatar.hpp"

namespace vrm {

const std::shared_ptr<const engine::Shader>& MaterialShaders::For(ShaderSlot slot) const {
    switch (slot) {
        case ShaderSlot::Toon: return toon;
        case ShaderSlot::Unlit: return unlit;
        case ShaderSlot::Lit: break;
    }
    return lit;
}

void VrmResourceOwner::EnableUpdateWhenOffscreen() {
    for (const auto& r : renderers_) {
        // The cast gives null both for a destroyed renderer and for a plain MeshRenderer, so both
        // are skipped.
        if (auto* skinned = dynamic_cast<engine::SkinnedMeshRenderer*>(r.get())) skinned->SetUpdateWhenOffscreen(true);
    }
}

void VrmResourceOwner::ShowMeshes() {
    for (const auto& r : renderers_) {
        if (engine::Renderer* renderer = r.get()) renderer->SetEnabled(true);
    }
}

// Runs directly from Dispose and again through OnDestroy; the second pass finds empty lists.
// Textures are destroyed explicitly, since dropping this pointer alone would keep one alive while
// something else shares it.
void VrmResourceOwner::Release() {
    for (const auto& texture : textures_) texture->Destroy();
    textures_.clear();
    // The renderers hold the meshes and materials too; they go with the object.
    meshes_.clear();
    materials_.clear();
    renderers_.clear();
}

void VrmResourceOwner::Dispose() {
    if (disposed_) return;
    // Set before anything is torn down, so a call back into Dispose returns at once. Destroying
    // the object another way runs Release but leaves this flag false.
    disposed_ = true;
    Release();
    if (alive()) engine::Object::Destroy(gameObject());
}

void VrmRuntime::SetUp() {
    if (setUp_) return;
    // Collects into a local list and commits only after the last bind resolves, so a throw leaves
    // source_ and expressions_ as they were for a retry.
    std::vector<RuntimeExpression> resolved;
    resolved.reserve(source_.size());
    for (const VrmExpression& e : source_) {
        // Positional initialisation: the order must follow the fields of RuntimeExpression. The
        // three override strings share one type, so swapping them would still compile.
        RuntimeExpression r{e.name, e.preset, e.isBinary, e.overrideBlink, e.overrideLookAt, e.overrideMouth, {}};
        for (const VrmExpressionBind& b : e.binds) {
            // meshRenderers_ has one entry per model mesh, so b.mesh indexes it directly. One
            // error covers a bad mesh index, a null renderer and a shape out of range; with 5
            // shapes, 0 to 4 pass.
            const bool known = b.mesh >= 0 && b.mesh < static_cast<int>(meshRenderers_.size());
            engine::SkinnedMeshRenderer* renderer = known ? meshRenderers_[b.mesh].get() : nullptr;
            if (renderer == nullptr || b.blendShape < 0 || b.blendShape >= renderer->blendShapeCount()) {
                throw std::runtime_error("expression '" + e.name + "' binds a blend shape whose renderer no longer exists");
            }
            r.binds.push_back({renderer, b.blendShape, b.weight});
        }
        resolved.push_back(std::move(r));
    }
    expressions_ = std::move(resolved);
    source_.clear();
    setUp_ = true;
}

// Linear search: the first of two equal names wins, and before SetUp there is nothing to find.
const RuntimeExpression* VrmRuntime::FindExpression(std::string_view name) const {
    for (const RuntimeExpression& e : expressions_) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

VrmRuntime& VrmInstance::runtime() {
    auto* runtime = GetComponent<VrmRuntime>();
    if (runtime == nullptr) throw std::runtime_error("the VRM instance has no runtime object");
    runtime->SetUp();
    return *runtime;
}

class InstanceBuilder {
public:
    InstanceBuilder(const VrmModel& model, const MaterialShaders& shaders) : model_(model), shaders_(shaders) {}

    VrmInstance* Build(std::string name, engine::Transform* parent) {
        // Built as a root with an identity pose, so node world values are root-relative; parented last.
        engine::GameObject* root = engine::GameObject::Create(std::move(name));
        if (root == nullptr) throw std::runtime_error("no World to instance the VRM in");
        try {
            BuildNodes(root);
            auto avatar = BuildAvatar(root->name());
            if (!avatar->isValid()) throw std::runtime_error("not a valid humanoid: " + avatar->validationError());
            root->AddComponent<engine::Animator>(std::move(avatar));
            auto* instance = root->AddComponent<VrmInstance>();
            instance->version_ = model_.version;
            instance->title_ = model_.title;
            instance->warnings_ = model_.warnings;
            auto* owner = root->AddComponent<VrmResourceOwner>();
            auto* runtime = root->AddComponent<VrmRuntime>();
            // This order matters: materials look up texturesByIndex_, and meshes look up
            // owner.materials_.
            BuildTextures(*owner);
            BuildMaterials(*owner);
            BuildMeshes(*owner, *runtime);
            runtime->source_ = model_.expressions;
            // Passing false keeps the local pose, so the root sits at identity under its parent
            // instead of holding its world pose.
            if (parent != nullptr) root->transform()->SetParent(parent, false);
            return instance;
        } catch (...) {
            engine::Object::Destroy(root);
            throw;
        }
    }

private:
    void BuildNodes(engine::GameObject* root) {
        std::unordered_set<std::string> taken;
        nodes_.reserve(model_.nodes.size());
        for (std::size_t i = 0; i < model_.nodes.size(); ++i) {
            const VrmNode& n = model_.nodes[i];
            // A parent must have a lower index, since its Transform is looked up in nodes_ below:
            // node 3 may name 2, but 3 or 5 throws. This also rules out cycles.
            if (n.parent >= static_cast<int>(i)) throw std::runtime_error("node " + std::to_string(i) + " comes before its parent");
            // Avatar bones are found by name, so duplicates get the index appended: a second
            // "hair" at node 7 becomes "hair_7", or "hair_7_7" if that is taken too.
            std::string name = n.name;
            while (!taken.insert(name).second) name += "_" + std::to_string(i);
            engine::Transform* under = n.parent >= 0 ? nodes_[n.parent] : root->transform();
            engine::Transform* t = engine::GameObject::Create(std::move(name), under)->transform();
            t->SetLocalPosition(n.localPosition);
            t->SetLocalRotation(n.localRotation);
            t->SetLocalScale(n.localScale);
            nodes_.push_back(t);
        }
    }

    engine::Transform* Node(int index) const {
        if (index < 0 || index >= static_cast<int>(nodes_.size())) {
            throw std::runtime_error("node index " + std::to_string(index) + " out of range");
        }
        return nodes_[index];
    }

    std::shared_ptr<engine::Avatar> BuildAvatar(const std::string& name) const {
        std::array<std::optional<engine::HumanBoneRest>, engine::kHumanBoneCount> bones{};
        for (int b = 0; b < engine::kHumanBoneCount; ++b) {
            const int n = model_.humanoid[b];
            if (n < 0) continue;
            const engine::Transform* t = Node(n);
            engine::HumanBoneRest r;
            // The object's name, not the model's: BuildNodes may have added a suffix.
            r.node = t->name();
            r.localPosition = t->localPosition();
            r.localRotation = t->localRotation();
            r.localScale = t->localScale();
            r.rootPosition = t->position();
            r.rootRotation = t->rotation();
            bones[b] = std::move(r);
        }
        // The indices are not checked here: the loop above has passed every mapped one through
        // Node, and the callback must not be asked about an unmapped bone (-1). The c != a test
        // keeps a bone from counting as its own ancestor.
        return engine::Avatar::Create(name, bones, [this](engine::HumanBodyBones child, engine::HumanBodyBones ancestor) {
            const engine::Transform* a = nodes_[model_.humanoid[engine::ToIndex(ancestor)]];
            const engine::Transform* c = nodes_[model_.humanoid[engine::ToIndex(child)]];
            return c != a && c->IsChildOf(a);
        });
    }

    void BuildTextures(VrmResourceOwner& owner) {
        // Stays as long as model_.textures, with null for a skipped image, while owner.textures_
        // holds only those made; material indices must therefore go through this list.
        texturesByIndex_.assign(model_.textures.size(), nullptr);
        for (std::size_t i = 0; i < model_.textures.size(); ++i) {
            const VrmTexture& t = model_.textures[i];
            // Images left empty by the importer (over the caps, by URI) get no texture.
            const std::size_t row = t.width > 0 ? static_cast<std::size_t>(t.width) * 4 : 0;
            // Demands exactly four bytes a pixel, so the row copies below stay in bounds: 2 x 3
            // pixels need 24 bytes. Widening to size_t before multiplying avoids int overflow.
            if (t.rgba.empty() || t.height <= 0 || t.rgba.size() != row * static_cast<std::size_t>(t.height)) continue;
            // Decoded images run top to bottom; textures bottom to top.
            std::vector<std::uint8_t> pixels(t.rgba.size());
            // Row y lands at height - 1 - y: of three rows, 0 goes to 2, 1 stays and 2 goes to 0.
            for (int y = 0; y < t.height; ++y) {
                std::copy_n(t.rgba.begin() + static_cast<std::ptrdiff_t>(row * y), row,
                            pixels.begin() + static_cast<std::ptrdiff_t>(row * (t.height - 1 - y)));
            }
            auto texture = std::make_shared<engine::Texture2D>(t.width, t.height, engine::TextureFormat::RGBA32);
            if (!texture->SwapPixels(t.width, t.height, pixels)) continue;
            texture->name = t.name;
            texturesByIndex_[i] = texture;
            owner.textures_.push_back(std::move(texture));
        }
    }

    void BuildMaterials(VrmResourceOwner& owner) {
        // One material is pushed per model material, so owner.materials_[i] matches model index i;
        // BuildMeshes depends on it.
        for (const VrmMaterial& m : model_.materials) {
            auto material = std::make_shared<engine::Material>(m.name, shaders_.For(m.slot));
            material->SetColor("_Color", m.baseColor);
            if (m.baseColorTexture >= 0 && m.baseColorTexture < static_cast<int>(texturesByIndex_.size()) &&
                texturesByIndex_[m.baseColorTexture] != nullptr)
                material->SetTexture("_MainTex", texturesByIndex_[m.baseColorTexture]);
            owner.materials_.push_back(std::move(material));
        }
    }

    // The lit material of primitives without one; made once, when first needed.
    const std::shared_ptr<engine::Material>& DefaultMaterial(VrmResourceOwner& owner) {
        if (defaultMaterial_ == nullptr) {
            defaultMaterial_ = std::make_shared<engine::Material>("Default", shaders_.lit);
            // Appended behind the model's materials, so their indices do not shift. With 3 of them
            // it sits at 3, which the range check in BuildMeshes refuses as a model index.
            owner.materials_.push_back(defaultMaterial_);
        }
        return defaultMaterial_;
    }

    void BuildMeshes(VrmResourceOwner& owner, VrmRuntime& runtime) {
        for (const VrmMesh& m : model_.meshes) {
            auto mesh = std::make_shared<engine::Mesh>(m.name);
            mesh->SetVertices(m.vertices);
            mesh->SetNormals(m.normals);
            mesh->SetUVs(m.uv);
            for (std::size_t sub = 0; sub < m.submeshes.size(); ++sub) {
                if (!mesh->SetTriangles(m.submeshes[sub], static_cast<int>(sub)))
                    throw std::runtime_error("mesh '" + m.name + "': triangles refused");
            }
            if (m.skinned) {
                mesh->SetBoneWeights(m.weights);
                mesh->SetBindposes(m.bindposes);
            }
            // Added in model order: default weights and expression binds address shapes by this
            // index.
            for (const VrmBlendShape& shape : m.blendShapes) mesh->AddBlendShape(shape.name, shape.deltas);

            std::vector<std::shared_ptr<engine::Material>> slots;
            slots.reserve(m.materials.size());
            for (int index : m.materials) {
                if (index < 0) {
                    slots.push_back(DefaultMaterial(owner));
                } else if (index < static_cast<int>(model_.materials.size())) {
                    slots.push_back(owner.materials_[index]);
                } else {
                    throw std::runtime_error("material index " + std::to_string(index) + " out of range");
                }
            }

            engine::GameObject* go = Node(m.node)->gameObject();
            engine::Renderer* renderer = nullptr;
            engine::SkinnedMeshRenderer* skinned = nullptr;
            if (m.skinned || !m.blendShapes.empty()) {
                skinned = go->AddComponent<engine::SkinnedMeshRenderer>(mesh);
                if (m.skinned) {
                    std::vector<engine::Transform*> bones;
                    bones.reserve(m.bones.size());
                    // The order must match m.bones, because bone weights and bindposes refer to
                    // bones by their position in it.
                    for (int b : m.bones) bones.push_back(Node(b));
                    skinned->SetBones(bones);
                }
                for (std::size_t s = 0; s < m.blendShapes.size(); ++s) {
                    skinned->SetBlendShapeWeight(static_cast<int>(s), m.blendShapes[s].defaultWeight);
                }
                renderer = skinned;
            } else {
                go->AddComponent<engine::MeshFilter>(mesh);
                renderer = go->AddComponent<engine::MeshRenderer>();
            }
            renderer->SetSharedMaterials(std::move(slots));
            renderer->SetEnabled(false);
            owner.meshes_.push_back(std::move(mesh));
            owner.renderers_.emplace_back(renderer);
            // Pushed for rigid meshes too, as null, so that the position equals the mesh index
            // used by expression binds.
            runtime.meshRenderers_.emplace_back(skinned);
        }
    }

    const VrmModel& model_;
    const MaterialShaders& shaders_;
    std::vector<engine::Transform*> nodes_;
    std::shared_ptr<engine::Material> defaultMaterial_;
    std::vector<std::shared_ptr<engine::Texture2D>> texturesByIndex_;  // per model texture; null when empty
};

VrmInstance* Instantiate(const VrmModel& model, const MaterialShaders& shaders, std::string name,
                         engine::Transform* parent) {
    return InstanceBuilder(model, shaders).Build(std::move(name), parent);
}

}  // namespace vrm
