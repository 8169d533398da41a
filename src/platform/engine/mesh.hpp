#pragma once
// Mesh data, shaders and materials: what the app reads (bounds, blendshape names, material and shader
// names) and what the render library (platform/engine/render) draws. Scene-free; renderers are in
// mesh_renderer.hpp.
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

    // Drawing data. Triangles are vertex indices in threes, one list per submesh (submesh i is drawn
    // with material slot i). SetTriangles refuses (error logged, false, no change) a count that is not a
    // multiple of 3, an index outside the vertices, or a negative submesh; a submesh past the count adds
    // empty ones up to it. A mesh whose vertices are later cut below an index is not drawn. Normals and UVs are one per vertex or empty (another length is ignored when
    // drawing: normals are then computed from the triangles, UVs taken as 0).
    int subMeshCount() const { return static_cast<int>(submeshes_.size()); }
    bool SetTriangles(std::vector<int> triangles, int submesh = 0);
    // Empty out of range.
    const std::vector<int>& GetTriangles(int submesh) const;
    const std::vector<Vector3>& normals() const { return normals_; }
    void SetNormals(std::vector<Vector3> normals) { normals_ = std::move(normals); }
    const std::vector<Vector2>& uv() const { return uv_; }
    void SetUVs(std::vector<Vector2> uv) { uv_ = std::move(uv); }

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
    std::vector<std::vector<int>> submeshes_;
    std::vector<Vector3> normals_;
    std::vector<Vector2> uv_;
    Bounds bounds_;
    std::vector<BlendShape> blendShapes_;
};

// A shader is only a name here. Find looks it up among the registered ones; a few built-ins are
// registered from the start ("Standard", "Unlit/Color", "Unlit/Texture", "Unlit/Transparent",
// "Sprites/Default", "UI/Default", "VRM/MToon", "VRM10/MToon10", "UniGLTF/UniUnlit", and the shaders
// imported VRM materials use, "Tolvane/MToon10" and "Tolvane/GltfUnlit"; and the floor blob's
// "Tolvane/ContactShadow", a textured transparent shader with an "_Opacity" float).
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

class Texture;

// A material: a name, a shader (may be null: "missing shader"), named float, colour and texture
// properties, and a render queue. What the renderer reads: "_Color" base colour, "_MainTex" base-colour
// texture, "_ShadeColor" the toon shader's dark band (default 0.6 x base), "_Cutoff" (when set, pixels
// whose alpha is below it are cut out); a queue above kAlphaTestQueue (2500) is drawn blended, after the
// opaque ones.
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
    // Null when never set.
    std::shared_ptr<Texture> GetTexture(std::string_view name) const;
    void SetTexture(std::string name, std::shared_ptr<Texture> texture) { textures_[std::move(name)] = std::move(texture); }

    static constexpr int kGeometryQueue = 2000;
    static constexpr int kAlphaTestQueue = 2500;
    static constexpr int kTransparentQueue = 3000;
    int renderQueue() const { return renderQueue_; }
    void SetRenderQueue(int queue) { renderQueue_ = queue; }

private:
    std::string name_;
    std::shared_ptr<const Shader> shader_;
    std::map<std::string, float, std::less<>> floats_;
    std::map<std::string, Color, std::less<>> colors_;
    std::map<std::string, std::shared_ptr<Texture>, std::less<>> textures_;
    int renderQueue_ = kGeometryQueue;
};

}  // namespace engine
