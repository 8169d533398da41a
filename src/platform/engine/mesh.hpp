#pragma once
// Mesh data, shaders and materials. Nothing is drawn: these carry what the app reads (bounds, blendshape
// names, material and shader names). Scene-free; renderers are in mesh_renderer.hpp.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/color.hpp"
#include "platform/engine/matrix.hpp"
#include "platform/engine/vector.hpp"

namespace engine {

// Axis-aligned box: center and extents (half sizes, >= 0).
struct Bounds {
    Vector3 center{};
    Vector3 extents{};

    Bounds() = default;
    // `size` is the full size; negative components are taken as their absolute value.
    Bounds(Vector3 center_, Vector3 size);

    Vector3 size() const { return extents * 2.0f; }
    Vector3 min() const { return center - extents; }
    Vector3 max() const { return center + extents; }
    void SetMinMax(Vector3 min, Vector3 max);
    // Grows to contain the point / the other box.
    void Encapsulate(Vector3 point);
    void Encapsulate(const Bounds& other);
    // Grows every side by amount / 2.
    void Expand(float amount);
    // Inclusive of the faces.
    bool Contains(Vector3 point) const;
};
bool operator==(const Bounds& a, const Bounds& b);

// Up to four skinning influences of a vertex; weights sum to 1 (not enforced).
struct BoneWeight {
    int boneIndex0 = 0, boneIndex1 = 0, boneIndex2 = 0, boneIndex3 = 0;
    float weight0 = 0.0f, weight1 = 0.0f, weight2 = 0.0f, weight3 = 0.0f;
};

// A mesh: vertices in model space (the renderer's local space at bind), optional skinning (one
// BoneWeight per vertex and one bind pose per bone: the bone's world-to-local matrix times the
// renderer's local-to-world matrix, both at bind), local bounds and blendshapes. A
// blendshape has a name (unique within the mesh) and optional per-vertex position deltas reached at
// weight 100. Meshes are shared between renderers by std::shared_ptr; identity is the pointer.
class Mesh {
public:
    Mesh() = default;
    explicit Mesh(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    const std::vector<Vector3>& vertices() const { return vertices_; }
    int vertexCount() const { return static_cast<int>(vertices_.size()); }
    // Replaces the vertices and recalculates the bounds. Bone weights and blendshape deltas of another
    // length become invalid (skinning then ignores them).
    void SetVertices(std::vector<Vector3> vertices);
    const std::vector<BoneWeight>& boneWeights() const { return boneWeights_; }
    void SetBoneWeights(std::vector<BoneWeight> weights) { boneWeights_ = std::move(weights); }
    const std::vector<Matrix4x4>& bindposes() const { return bindposes_; }
    void SetBindposes(std::vector<Matrix4x4> bindposes) { bindposes_ = std::move(bindposes); }
    // True when every vertex has a BoneWeight and there is at least one bind pose.
    bool isSkinned() const;

    // Model-space box around the vertices (empty box at the origin without vertices).
    const Bounds& bounds() const { return bounds_; }
    void SetBounds(const Bounds& b) { bounds_ = b; }
    void RecalculateBounds();

    int blendShapeCount() const { return static_cast<int>(blendShapes_.size()); }
    // Adds a blendshape; deltas empty or one per vertex. A duplicate or empty name is refused (logs an
    // error, returns -1); otherwise returns the new index.
    int AddBlendShape(std::string name, std::vector<Vector3> deltaVertices = {});
    // Name at an index; empty (and an error) out of range.
    const std::string& GetBlendShapeName(int index) const;
    // Index of the exact name, or -1.
    int GetBlendShapeIndex(std::string_view name) const;
    // Deltas of a blendshape (empty when it has none or the index is out of range).
    const std::vector<Vector3>& GetBlendShapeDeltas(int index) const;

private:
    struct BlendShape {
        std::string name;
        std::vector<Vector3> deltas;
    };
    std::string name_;
    std::vector<Vector3> vertices_;
    std::vector<BoneWeight> boneWeights_;
    std::vector<Matrix4x4> bindposes_;
    Bounds bounds_;
    std::vector<BlendShape> blendShapes_;
};

// A shader is only a name here. Find looks it up among the registered ones; a few built-ins are
// registered from the start ("Standard", "Unlit/Color", "Unlit/Texture", "Unlit/Transparent",
// "Sprites/Default", "UI/Default", "VRM/MToon", "VRM10/MToon10", "UniGLTF/UniUnlit").
class Shader {
public:
    explicit Shader(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    // Null for an unknown name.
    static std::shared_ptr<const Shader> Find(std::string_view name);
    // Registers (or returns the existing) shader of that name; empty name: null.
    static std::shared_ptr<const Shader> Register(std::string name);

private:
    std::string name_;
};

// A material: a name, a shader (may be null: "missing shader") and named float and colour properties.
class Material {
public:
    Material() = default;
    Material(std::string name, std::shared_ptr<const Shader> shader)
        : name_(std::move(name)), shader_(std::move(shader)) {}

    const std::string& name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    const std::shared_ptr<const Shader>& shader() const { return shader_; }
    void SetShader(std::shared_ptr<const Shader> shader) { shader_ = std::move(shader); }

    bool HasProperty(std::string_view name) const;
    // 0 / white when the property was never set.
    float GetFloat(std::string_view name) const;
    void SetFloat(std::string name, float value) { floats_[std::move(name)] = value; }
    Color GetColor(std::string_view name) const;
    void SetColor(std::string name, Color value) { colors_[std::move(name)] = value; }

private:
    std::string name_;
    std::shared_ptr<const Shader> shader_;
    std::map<std::string, float, std::less<>> floats_;
    std::map<std::string, Color, std::less<>> colors_;
};

}  // namespace engine
