/*
 * Geometry and material data kept on the CPU: boxes stored as centre and half-size, meshes that
 * check triangles and blendshape names as they arrive, and a process-wide table of shaders by
 * name. Vertices go in before triangles, because indices are checked against the current vertex
 * count, and setting vertices also refreshes the bounds. Failed lookups return null, -1 or a
 * default value instead of throwing.
 */
#include "platform/engine/mesh.hpp"

#include <cmath>
#include <mutex>

#include "platform/engine/log.hpp"

namespace engine {

// The sign of size is ignored: size (2, -4, 6) gives extents (1, 2, 3).
Bounds::Bounds(Vector3 center_, Vector3 size)
    : center(center_), extents(std::fabs(size.x) * 0.5f, std::fabs(size.y) * 0.5f, std::fabs(size.z) * 0.5f) {}

// Expects lo <= hi on each axis, otherwise extents turn negative. The centre is built from the new
// extents, so the order matters: x from 2 to 6 gives extent 2, then centre 4.
void Bounds::SetMinMax(Vector3 lo, Vector3 hi) {
    extents = (hi - lo) * 0.5f;
    center = lo + extents;
}

// The existing box always takes part, so the result also covers whatever the box held before.
void Bounds::Encapsulate(Vector3 p) { SetMinMax(Vector3::Min(min(), p), Vector3::Max(max(), p)); }

void Bounds::Encapsulate(const Bounds& other) {
    SetMinMax(Vector3::Min(min(), other.min()), Vector3::Max(max(), other.max()));
}

// The amount is added to the full size, half on each side: Expand(2) moves every face out by 1. A
// negative amount shrinks the box, with no stop at zero.
void Bounds::Expand(float amount) { extents += Vector3(amount, amount, amount) * 0.5f; }

// Points on a face count as inside; a NaN coordinate gives false.
bool Bounds::Contains(Vector3 p) const {
    const Vector3 lo = min(), hi = max();
    return p.x >= lo.x && p.x <= hi.x && p.y >= lo.y && p.y <= hi.y && p.z >= lo.z && p.z <= hi.z;
}

bool operator==(const Bounds& a, const Bounds& b) { return a.center == b.center && a.extents == b.extents; }

void Mesh::SetVertices(std::vector<Vector3> vertices) {
    vertices_ = std::move(vertices);
    RecalculateBounds();
}

bool Mesh::SetTriangles(std::vector<int> triangles, int submesh) {
    // Everything is checked before anything is stored, so a refused call leaves the mesh as it
    // was. An empty list passes.
    bool ok = submesh >= 0 && triangles.size() % 3 == 0;
    for (int i : triangles) ok = ok && i >= 0 && i < vertexCount();
    if (!ok) {
        Log::Error("Mesh '" + name_ + "': triangles refused (count not a multiple of 3, an index outside the " +
                   std::to_string(vertexCount()) + " vertices, or a negative submesh)");
        return false;
    }
    // The cast relies on the negative check above. Skipped submeshes become empty lists: setting
    // submesh 2 on a mesh with one submesh leaves submesh 1 empty.
    if (static_cast<std::size_t>(submesh) >= submeshes_.size()) submeshes_.resize(static_cast<std::size_t>(submesh) + 1);
    submeshes_[submesh] = std::move(triangles);
    return true;
}

const std::vector<int>& Mesh::GetTriangles(int submesh) const {
    // Static, so the returned reference outlives the call.
    static const std::vector<int> kNone;
    return submesh >= 0 && submesh < subMeshCount() ? submeshes_[submesh] : kNone;
}

bool Mesh::isSkinned() const {
    // Needs one weight entry per vertex, so changing the vertex count alone can turn this false.
    return !vertices_.empty() && boneWeights_.size() == vertices_.size() && !bindposes_.empty();
}

void Mesh::RecalculateBounds() {
    if (vertices_.empty()) {
        bounds_ = Bounds{};
        return;
    }
    // Seeded from a real vertex, not from zero, so a mesh far from the origin does not get a box
    // stretched to it.
    Vector3 lo = vertices_.front(), hi = vertices_.front();
    for (const Vector3& v : vertices_) {
        lo = Vector3::Min(lo, v);
        hi = Vector3::Max(hi, v);
    }
    bounds_.SetMinMax(lo, hi);
}

int Mesh::AddBlendShape(std::string name, std::vector<Vector3> deltaVertices) {
    // Names stay unique, so GetBlendShapeIndex has at most one match. Indices follow the order of
    // adding, from 0.
    if (name.empty() || GetBlendShapeIndex(name) >= 0) {
        Log::Error("Mesh '" + name_ + "': blendshape name '" + name + "' is empty or already used");
        return -1;
    }
    blendShapes_.push_back({std::move(name), std::move(deltaVertices)});
    return static_cast<int>(blendShapes_.size()) - 1;
}

// A bad index is logged here, while GetBlendShapeDeltas returns an empty list quietly.
const std::string& Mesh::GetBlendShapeName(int index) const {
    static const std::string empty;
    if (index < 0 || index >= blendShapeCount()) {
        Log::Error("Mesh '" + name_ + "': blendshape index " + std::to_string(index) + " out of range");
        return empty;
    }
    return blendShapes_[index].name;
}

int Mesh::GetBlendShapeIndex(std::string_view name) const {
    for (std::size_t i = 0; i < blendShapes_.size(); ++i) {
        if (blendShapes_[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

const std::vector<Vector3>& Mesh::GetBlendShapeDeltas(int index) const {
    static const std::vector<Vector3> none;
    return index >= 0 && index < blendShapeCount() ? blendShapes_[index].deltas : none;
}

namespace {

struct ShaderRegistry {
    std::mutex mutex;
    // The transparent comparator lets find take a string_view without building a std::string.
    std::map<std::string, std::shared_ptr<const Shader>, std::less<>> shaders;
    ShaderRegistry() {
        for (const char* n : {"Standard", "Unlit/Color", "Unlit/Texture", "Unlit/Transparent", "Sprites/Default",
                              "UI/Default", "VRM/MToon", "VRM10/MToon10", "UniGLTF/UniUnlit", "Tolvane/MToon10",
                              "Tolvane/GltfUnlit", "Tolvane/ContactShadow"}) {
            shaders.emplace(n, std::make_shared<const Shader>(n));
        }
    }
};

ShaderRegistry& Registry() {
    static ShaderRegistry registry;
    return registry;
}

}  // namespace

std::shared_ptr<const Shader> Shader::Find(std::string_view name) {
    ShaderRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.shaders.find(name);
    return it != r.shaders.end() ? it->second : nullptr;
}

// Search and insert happen under one lock, so threads registering the same name at once get the
// same shader. An empty name gives null.
std::shared_ptr<const Shader> Shader::Register(std::string name) {
    if (name.empty()) return nullptr;
    ShaderRegistry& r = Registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.shaders.find(name);
    if (it != r.shaders.end()) return it->second;
    auto shader = std::make_shared<const Shader>(name);
    // The name is moved only now, after the shader has been built from it.
    r.shaders.emplace(std::move(name), shader);
    return shader;
}

// Tells a stored value from the getters' defaults, such as a float stored as 0 from a missing one.
// A texture entry holding null still counts.
bool Material::HasProperty(std::string_view name) const {
    return floats_.find(name) != floats_.end() || colors_.find(name) != colors_.end() ||
           textures_.find(name) != textures_.end();
}

std::shared_ptr<Texture> Material::GetTexture(std::string_view name) const {
    auto it = textures_.find(name);
    return it != textures_.end() ? it->second : nullptr;
}

float Material::GetFloat(std::string_view name) const {
    auto it = floats_.find(name);
    return it != floats_.end() ? it->second : 0.0f;
}

// A missing colour reads as white, which leaves a colour multiplied by it unchanged.
Color Material::GetColor(std::string_view name) const {
    auto it = colors_.find(name);
    return it != colors_.end() ? it->second : Color::white();
}

}  // namespace engine
