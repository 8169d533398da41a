// The World's render step: cameras with a target texture draw the enabled renderers of active objects
// whose layer is in their culling mask. Renderers are baked to world space on the CPU (skinned ones
// through SkinnedMeshRenderer::BakeWorldVertices, the code their bounds use) into vertex buffers kept
// per renderer and reused frame to frame, then drawn with one of three programs chosen by the
// material's shader name. One fixed directional light; opaque materials first, then blended ones,
// farthest first.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/engine/log.hpp"
#include "platform/engine/mesh.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/render/bone_boxes.hpp"
#include "platform/engine/render/camera.hpp"
#include "platform/engine/render/render_internal.hpp"
#include "platform/engine/render/render_texture.hpp"
#include "platform/engine/world.hpp"

namespace engine {
namespace render_detail {

namespace {

// Direction the fixed light travels, world space.
const Vector3 kLightDirection = Vector3(0.3f, -0.8f, -0.5f).normalized();
// The lit program adds this to N.L and caps the sum at 1: a face turned away keeps 0.3 of its
// colour, N.L of 0.5 gives 0.8, and anything from 0.7 up is full colour.
constexpr float kAmbient = 0.3f;
// Scales the base colour's red, green and blue into the toon dark band when the material has no
// _ShadeColor: a base of 0.5 shades to 0.3.
constexpr float kDefaultShade = 0.6f;

// The values index kFragmentBodies, kKindNames and StepState::programs, so a new kind needs an
// entry in both tables at the same position, before Count.
enum class ProgramKind { Toon, Unlit, Lit, Count };

// "…MToon…" (the VRM 0.x name "VRM/MToon", the 1.0 and imported toon shaders) draws toon; "Unlit/…"
// and "…Unlit" unlit; "Standard", any other name and no shader lit.
ProgramKind KindOf(const Material& material) {
    const Shader* shader = material.shader().get();
    // The order of the tests decides mixed names: "Unlit/MToon" is toon because MToon is looked
    // for first.
    if (shader == nullptr) return ProgramKind::Lit;
    const std::string& n = shader->name();
    if (n.find("MToon") != std::string::npos) return ProgramKind::Toon;
    // rfind from position 0 is a prefix test. The length check must come before compare, since
    // size() - 5 wraps on a shorter name and compare would then throw.
    if (n.rfind("Unlit/", 0) == 0 || (n.size() >= 5 && n.compare(n.size() - 5, 5, "Unlit") == 0)) return ProgramKind::Unlit;
    return ProgramKind::Lit;
}

// Positions and normals arrive in world space from Bake, so there is no model matrix. The three
// locations must match the attribute numbers Prepare sets up.
const char* kVertexSource = R"(#version 330 core
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aUv;
uniform mat4 uViewProjection;
out vec3 vNormal;
out vec2 vUv;
void main() {
    vNormal = aNormal;
    vUv = aUv;
    gl_Position = uViewProjection * vec4(aPosition, 1.0);
}
)";

// Goes before each fragment body, and must come first because it holds the #version line. Out
// writes alpha 1 for opaque draws, so a texture's alpha does not leak into the target.
const char* kFragmentPrelude = R"(#version 330 core
in vec3 vNormal;
in vec2 vUv;
uniform vec4 uBaseColor;
uniform vec4 uShadeColor;
uniform sampler2D uTexture;
uniform int uHasTexture;
uniform float uCutoff;
uniform int uBlended;
uniform vec3 uToLight;
out vec4 fragColor;
vec4 Base() {
    vec4 c = uBaseColor;
    if (uHasTexture != 0) c *= texture(uTexture, vUv);
    if (c.a < uCutoff) discard;
    return c;
}
float NdotL() {
    vec3 n = normalize(vNormal);
    return dot(n, uToLight);
}
vec4 Out(vec3 rgb, float a) { return vec4(rgb, uBlended != 0 ? a : 1.0); }
)";

// Indexed by ProgramKind. Each body is joined to the prelude and may declare uniforms of its own,
// as the lit one does with uAmbient.
const char* kFragmentBodies[] = {
    // Toon: two bands of N.L, the dark one the shade colour (times the texture).
    R"(void main() {
    vec4 c = Base();
    vec3 shade = uShadeColor.rgb;
    if (uHasTexture != 0) shade *= texture(uTexture, vUv).rgb;
    fragColor = Out(NdotL() > 0.0 ? c.rgb : shade, c.a);
}
)",
    // Unlit.
    R"(void main() {
    vec4 c = Base();
    fragColor = Out(c.rgb, c.a);
}
)",
    // Lit: Lambert plus ambient.
    R"(uniform float uAmbient;
void main() {
    vec4 c = Base();
    fragColor = Out(c.rgb * min(1.0, uAmbient + max(NdotL(), 0.0)), c.a);
}
)",
};

const char* kKindNames[] = {"toon", "unlit", "lit"};

struct Program {
    GLuint id = 0;
    // A uniform that a program does not use keeps location -1, which GL ignores when set. That
    // lets Draw set shadeColor or toLight without asking which program is bound.
    GLint viewProjection = -1, baseColor = -1, shadeColor = -1, texture = -1, hasTexture = -1, cutoff = -1,
          blended = -1, toLight = -1, ambient = -1;
};

Program MakeProgram(ProgramKind kind) {
    Program p;
    p.id = LinkProgram(kKindNames[static_cast<int>(kind)], kVertexSource,
                       {kFragmentPrelude, kFragmentBodies[static_cast<int>(kind)]});
    if (p.id == 0) return p;
    p.viewProjection = glGetUniformLocation(p.id, "uViewProjection");
    p.baseColor = glGetUniformLocation(p.id, "uBaseColor");
    p.shadeColor = glGetUniformLocation(p.id, "uShadeColor");
    p.texture = glGetUniformLocation(p.id, "uTexture");
    p.hasTexture = glGetUniformLocation(p.id, "uHasTexture");
    p.cutoff = glGetUniformLocation(p.id, "uCutoff");
    p.blended = glGetUniformLocation(p.id, "uBlended");
    p.toLight = glGetUniformLocation(p.id, "uToLight");
    p.ambient = glGetUniformLocation(p.id, "uAmbient");
    return p;
}

// What one renderer keeps between frames.
struct RendererBuffers {
    // The map is keyed by the renderer's address, which a later renderer can reuse; DrawCamera
    // compares this id to tell the two apart.
    int instanceId = 0;
    long long lastStep = -1;   // render step it was last used in
    long long bakedStep = -1;  // render step its vertices were last baked in
    const Mesh* mesh = nullptr;  // the mesh the buffers were made for
    std::shared_ptr<const Mesh> keep;  // keeps `mesh` alive so the pointer stays unique
    std::shared_ptr<Mesh> standIn;     // drawn instead of a skinned mesh of points (bone_boxes.hpp)
    std::vector<Vector3> bindNormals;  // computed when the mesh has none
    std::vector<Vector3> positions, normals;
    // Eight floats per vertex. Prepare writes the uv pair once per mesh and Bake rewrites only the
    // first six, so the uv must be left in place between frames.
    std::vector<float> interleaved;  // position, normal, uv per vertex
    struct Range {
        // Both are counted in indices, not bytes or triangles; Draw turns first into a byte
        // offset.
        GLsizei first = 0, count = 0;
    };
    std::vector<Range> submeshes;
    Vector3 center{};  // of the baked vertices, for the blended order
    GLuint vao = 0, vbo = 0, ebo = 0;
};

struct TextureEntry {
    // Weak, so the cache does not keep a texture alive. Expiry tells Prune to delete the upload,
    // and a mismatch tells TextureOf that the address now belongs to another texture.
    std::weak_ptr<Texture> owner;
    std::uint64_t updateCount = 0;
    GLuint id = 0;
};

struct DrawItem {
    // Points into StepState::buffers. Unordered map elements stay put when others are inserted, so
    // the pointer holds while the camera's lists are built and drawn; entries are erased only in
    // Prune, after all cameras.
    RendererBuffers* buffers;
    const Material* material;
    int submesh;
    // Squared distance from the camera to the renderer's centre, shared by all its submeshes.
    float distance;
};

struct StepState {
    bool programsTried = false;
    bool programsOk = false;
    Program programs[static_cast<int>(ProgramKind::Count)];
    long long step = 0;
    // This list and the others are cleared and refilled rather than rebuilt, so their storage is
    // reused from step to step.
    std::vector<Camera*> cameras;
    std::vector<Renderer*> renderers;
    std::unordered_map<const Renderer*, RendererBuffers> buffers;
    std::unordered_map<const Texture*, TextureEntry> textures;
    std::vector<DrawItem> opaque, blended;
};

StepState& Step() {
    static StepState state;
    return state;
}

bool EnsurePrograms(StepState& s) {
    if (!s.programsTried) {
        // Set before trying, so a failed build is not repeated every frame. One failed program is
        // enough to stop all camera drawing for the rest of the process.
        s.programsTried = true;
        s.programsOk = true;
        for (int k = 0; k < static_cast<int>(ProgramKind::Count); ++k) {
            s.programs[k] = MakeProgram(static_cast<ProgramKind>(k));
            s.programsOk = s.programsOk && s.programs[k].id != 0;
        }
    }
    return s.programsOk;
}

// Area-weighted vertex normals from the triangles (for meshes without normals).
void ComputeNormals(const Mesh& mesh, std::vector<Vector3>& out) {
    const std::vector<Vector3>& v = mesh.vertices();
    out.assign(v.size(), Vector3::zero());
    for (int s = 0; s < mesh.subMeshCount(); ++s) {
        const std::vector<int>& t = mesh.GetTriangles(s);
        for (std::size_t i = 0; i + 2 < t.size(); i += 3) {
            // The cross product's length is twice the triangle's area, so adding it unnormalised
            // weights each face by size: legs of 2 and 3 at a right angle add a vector of length
            // 6. The indices must be in range, which Prepare checks first.
            const Vector3 n = Vector3::Cross(v[t[i + 1]] - v[t[i]], v[t[i + 2]] - v[t[i]]);
            out[t[i]] += n;
            out[t[i + 1]] += n;
            out[t[i + 2]] += n;
        }
    }
    for (Vector3& n : out) n = n.normalized();
}

void FreeBuffers(RendererBuffers& b) {
    // GL ignores the name 0 in deletes, so this also works on an entry whose buffers were never
    // made. Erasing or overwriting an entry frees no GL objects by itself; call this first.
    glDeleteVertexArrays(1, &b.vao);
    glDeleteBuffers(1, &b.vbo);
    glDeleteBuffers(1, &b.ebo);
    b.vao = b.vbo = b.ebo = 0;
}

// The mesh a renderer draws, or null.
std::shared_ptr<const Mesh> MeshOf(const Renderer& r) {
    // A skinned renderer holds its own mesh; other renderers take theirs from the MeshFilter found
    // through the renderer.
    if (auto* skinned = dynamic_cast<const SkinnedMeshRenderer*>(&r)) return skinned->sharedMesh();
    if (auto* filter = r.GetComponent<MeshFilter>()) return filter->sharedMesh();
    return nullptr;
}

// Makes the GL buffers and the index list for the renderer's current mesh (again when it changed).
bool Prepare(RendererBuffers& b, const Renderer& r) {
    std::shared_ptr<const Mesh> mesh = MeshOf(r);
    if (mesh == nullptr || mesh->vertexCount() == 0) return false;
    // Same mesh and buffers already made: nothing to rebuild. A mesh that was refused below leaves
    // vao at 0, so it is examined again on the next draw.
    if (b.mesh == mesh.get() && b.vao != 0) return !b.submeshes.empty();
    FreeBuffers(b);
    b.mesh = mesh.get();
    b.keep = mesh;
    b.standIn.reset();
    b.submeshes.clear();
    const Mesh* drawn = mesh.get();
    bool anyTriangles = false;
    for (int s = 0; s < mesh->subMeshCount(); ++s) anyTriangles = anyTriangles || !mesh->GetTriangles(s).empty();
    if (!anyTriangles) {
        auto* skinned = dynamic_cast<const SkinnedMeshRenderer*>(&r);
        if (skinned == nullptr || !mesh->isSkinned()) return false;
        b.standIn = BuildBoneBoxes(*skinned, *mesh);
        if (b.standIn == nullptr) return false;
        drawn = b.standIn.get();
    }
    // SetTriangles checked the indices against the vertices then; fewer vertices set since make them stale.
    for (int s = 0; s < drawn->subMeshCount(); ++s) {
        for (int i : drawn->GetTriangles(s)) {
            if (i >= drawn->vertexCount()) {
                LogOnce("mesh '" + drawn->name() + "' is not drawn: a triangle index is past its vertices");
                // Returning here, before any GL object exists, keeps GL from reading past the
                // vertex buffer. With 24 vertices the last valid index is 23.
                return false;
            }
        }
    }
    if (drawn->normals().size() != static_cast<std::size_t>(drawn->vertexCount())) {
        // Used when the mesh does not have exactly one normal per vertex. An empty bindNormals is
        // Bake's sign to take the mesh's own, hence the clear in the other branch.
        ComputeNormals(*drawn, b.bindNormals);
    } else {
        b.bindNormals.clear();
    }
    std::vector<std::uint32_t> indices;
    for (int s = 0; s < drawn->subMeshCount(); ++s) {
        const std::vector<int>& t = drawn->GetTriangles(s);
        // All submeshes share one index buffer, so the range is noted before the indices are
        // appended. Submeshes of 36 and 12 indices give {0, 36} and {36, 12}. Empty ones get a
        // range too, which keeps submesh and material numbers aligned.
        b.submeshes.push_back({static_cast<GLsizei>(indices.size()), static_cast<GLsizei>(t.size())});
        indices.insert(indices.end(), t.begin(), t.end());
    }
    const std::size_t n = static_cast<std::size_t>(drawn->vertexCount());
    // Zeros stand for the texture coordinates when the uv count does not match the vertex count.
    b.interleaved.assign(n * 8, 0.0f);
    const std::vector<Vector2>& uv = drawn->uv();
    if (uv.size() == n) {
        for (std::size_t i = 0; i < n; ++i) {
            b.interleaved[i * 8 + 6] = uv[i].x;
            b.interleaved[i * 8 + 7] = uv[i].y;
        }
    }
    glCreateVertexArrays(1, &b.vao);
    glCreateBuffers(1, &b.vbo);
    glCreateBuffers(1, &b.ebo);
    // Only reserves the space; Bake fills it before the first draw. Vertices are rewritten in each
    // step that draws them, while the indices stay until the mesh changes, hence the two usage
    // hints.
    glNamedBufferData(b.vbo, static_cast<GLsizeiptr>(b.interleaved.size() * sizeof(float)), nullptr, GL_STREAM_DRAW);
    glNamedBufferData(b.ebo, static_cast<GLsizeiptr>(indices.size() * sizeof(std::uint32_t)), indices.data(),
                      GL_STATIC_DRAW);
    glVertexArrayVertexBuffer(b.vao, 0, b.vbo, 0, 8 * sizeof(float));
    glVertexArrayElementBuffer(b.vao, b.ebo);
    for (GLuint a = 0; a < 3; ++a) {
        glEnableVertexArrayAttrib(b.vao, a);
        // Byte offsets are 0, 12 and 24 within a 32-byte vertex: three floats of position, three
        // of normal, two of uv.
        glVertexArrayAttribFormat(b.vao, a, a == 2 ? 2 : 3, GL_FLOAT, GL_FALSE, a * 3 * sizeof(float));
        glVertexArrayAttribBinding(b.vao, a, 0);
    }
    return !b.submeshes.empty();
}

// World-space vertices of the current pose into the vertex buffer.
void Bake(RendererBuffers& b, const Renderer& r) {
    const Mesh& drawn = b.standIn != nullptr ? *b.standIn : *b.mesh;
    const std::span<const Vector3> bindNormals =
        b.bindNormals.empty() ? std::span<const Vector3>(drawn.normals()) : std::span<const Vector3>(b.bindNormals);
    if (auto* skinned = dynamic_cast<const SkinnedMeshRenderer*>(&r)) {
        skinned->BakeWorldVertices(drawn, bindNormals, b.positions, &b.normals);
    } else {
        const Matrix4x4 m = r.transform()->localToWorldMatrix();
        const std::vector<Vector3>& v = drawn.vertices();
        b.positions.resize(v.size());
        b.normals.resize(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            b.positions[i] = m.MultiplyPoint3x4(v[i]);
            // Normalised again because a scale in the matrix changes the length.
            b.normals[i] = m.MultiplyVector(bindNormals[i]).normalized();
        }
    }
    const std::size_t n = b.positions.size();
    // Tracks the bounding box, whose middle becomes the sorting centre. Unlike an average of the
    // vertices, it is not pulled towards densely modelled parts.
    Vector3 lo = n > 0 ? b.positions[0] : Vector3::zero(), hi = lo;
    for (std::size_t i = 0; i < n; ++i) {
        float* f = &b.interleaved[i * 8];
        const Vector3 p = b.positions[i];
        // Covers a bake that returns fewer normals than positions.
        const Vector3 nn = i < b.normals.size() ? b.normals[i] : Vector3::up();
        f[0] = p.x, f[1] = p.y, f[2] = p.z;
        f[3] = nn.x, f[4] = nn.y, f[5] = nn.z;
        lo = Vector3::Min(lo, p);
        hi = Vector3::Max(hi, p);
    }
    b.center = (lo + hi) * 0.5f;
    glNamedBufferSubData(b.vbo, 0, static_cast<GLsizeiptr>(b.interleaved.size() * sizeof(float)), b.interleaved.data());
}

// GL name of a material texture (uploaded again when its pixels changed); 0 when there is none.
GLuint TextureOf(StepState& s, const Material& material) {
    std::shared_ptr<Texture> tex = material.GetTexture("_MainTex");
    if (tex == nullptr || tex->destroyed()) return 0;
    // A render texture already lives on the GPU, so its own GL name is used and nothing is cached.
    // Create makes it on first use; one that no camera has drawn yet can still be bound.
    if (auto* rt = dynamic_cast<RenderTexture*>(tex.get())) return rt->Create() ? rt->glTexture() : 0;
    auto* t2d = dynamic_cast<Texture2D*>(tex.get());
    if (t2d == nullptr) return 0;
    TextureEntry& e = s.textures[tex.get()];
    // The key is only an address. A new texture at a freed one's address finds the old entry, and
    // this comparison keeps it from being drawn with the old picture.
    const bool same = !e.owner.expired() && e.owner.lock() == tex;
    if (same && e.id != 0 && e.updateCount == t2d->updateCount()) return e.id;
    // Without readable pixels a new upload is impossible, so the last one for this same texture
    // stays in use; a texture never uploaded counts as none.
    if (!t2d->isReadable()) return same ? e.id : 0;
    std::span<const std::uint8_t> pixels = static_cast<const Texture2D&>(*t2d).GetRawTextureData();
    if (pixels.empty()) return 0;
    // A changed texture keeps its GL name and gets new storage below, even at another size. Only a
    // different owner needs the old name deleted.
    if (e.id == 0 || !same) {
        if (e.id != 0) glDeleteTextures(1, &e.id);
        glCreateTextures(GL_TEXTURE_2D, 1, &e.id);
    }
    const bool rgba = t2d->format() == TextureFormat::RGBA32;
    glBindTexture(GL_TEXTURE_2D, e.id);
    // Rows are tightly packed. An RGB row 3 pixels wide has 9 bytes, and GL's default alignment of
    // 4 would step 12 and skew the picture.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, rgba ? GL_RGBA8 : GL_RGB8, t2d->width(), t2d->height(), 0, rgba ? GL_RGBA : GL_RGB,
                 GL_UNSIGNED_BYTE, pixels.data());
    e.owner = tex;
    // Noted after the upload, so the next draw uploads again only if the count has moved on.
    e.updateCount = t2d->updateCount();
    return e.id;
}

void Draw(StepState& s, const DrawItem& item, const Matrix4x4& viewProjection, bool blended) {
    const Material& m = *item.material;
    const Program& p = s.programs[static_cast<int>(KindOf(m))];
    glUseProgram(p.id);
    glUniformMatrix4fv(p.viewProjection, 1, GL_FALSE, viewProjection.m);
    const Color base = m.HasProperty("_Color") ? m.GetColor("_Color") : Color::white();
    glUniform4f(p.baseColor, base.r, base.g, base.b, base.a);
    const Color shade = m.HasProperty("_ShadeColor")
                            ? m.GetColor("_ShadeColor")
                            : Color(base.r * kDefaultShade, base.g * kDefaultShade, base.b * kDefaultShade, base.a);
    glUniform4f(p.shadeColor, shade.r, shade.g, shade.b, shade.a);
    // No alpha is below -1, so a material without _Cutoff discards nothing.
    glUniform1f(p.cutoff, m.HasProperty("_Cutoff") ? m.GetFloat("_Cutoff") : -1.0f);
    glUniform1i(p.blended, blended ? 1 : 0);
    // The shaders expect the direction towards the light, the reverse of its travel.
    glUniform3f(p.toLight, -kLightDirection.x, -kLightDirection.y, -kLightDirection.z);
    if (p.ambient >= 0) glUniform1f(p.ambient, kAmbient);
    const GLuint tex = TextureOf(s, m);
    glUniform1i(p.hasTexture, tex != 0 ? 1 : 0);
    if (tex != 0) {
        // Set at every draw, so a changed filter or wrap mode takes effect without uploading the
        // pixels again.
        ApplySampling(tex, *m.GetTexture("_MainTex"));
        glBindTextureUnit(0, tex);
        glUniform1i(p.texture, 0);
    }
    const RendererBuffers::Range& range = item.buffers->submeshes[item.submesh];
    glBindVertexArray(item.buffers->vao);
    // With an element buffer in the vertex array, the pointer argument is a byte offset into it: a
    // range starting at index 36 starts at byte 144.
    glDrawElements(GL_TRIANGLES, range.count, GL_UNSIGNED_INT,
                   reinterpret_cast<const void*>(static_cast<std::uintptr_t>(range.first) * sizeof(std::uint32_t)));
}

void DrawCamera(StepState& s, Camera& camera, RenderTexture& target) {
    if (!target.Create()) return;
    const ViewportRect& rect = camera.rect();
    // The rectangle is in fractions of the target: x of 0.25 on a width of 1001 is 250.25, rounded
    // to 250.
    const int x = static_cast<int>(std::lround(rect.x * target.width()));
    const int y = static_cast<int>(std::lround(rect.y * target.height()));
    const int w = camera.pixelWidth(), h = camera.pixelHeight();
    glBindFramebuffer(GL_FRAMEBUFFER, target.glFramebuffer());
    glViewport(x, y, w, h);
    // glClear ignores the viewport but obeys the scissor, so this keeps a camera with a partial
    // rectangle from wiping the rest of the target.
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    // Clears obey the write masks too; with depth writes off, the depth clear would do nothing.
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (camera.clearFlags() == CameraClearFlags::SolidColor) {
        const Color c = camera.backgroundColor();
        glClearColor(c.r, c.g, c.b, c.a);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else if (camera.clearFlags() == CameraClearFlags::Depth) {
        // Keeps the colours earlier cameras left in this target and draws over them.
        glClear(GL_DEPTH_BUFFER_BIT);
    }

    const Matrix4x4 view = camera.worldToCameraMatrix();
    const Matrix4x4 viewProjection = camera.projectionMatrix() * view;
    const Vector3 eye = camera.transform()->position();
    s.opaque.clear();
    s.blended.clear();
    for (Renderer* r : s.renderers) {
        if (!r->alive() || !r->isActiveAndEnabled()) continue;
        const int layer = r->gameObject()->layer();
        // Layer n is bit n of the mask: 0x21 shows layers 0 and 5.
        if (((camera.cullingMask() >> layer) & 1u) == 0) continue;
        RendererBuffers& b = s.buffers[r];
        // A fresh entry, or one left by a renderer that had this address before. Its GL objects
        // are freed before the reset forgets their names.
        if (b.instanceId != r->instanceId()) {
            FreeBuffers(b);
            b = RendererBuffers{};
            b.instanceId = r->instanceId();
        }
        b.lastStep = s.step;
        if (!Prepare(b, *r)) continue;
        // Baked once per step, however many cameras see the renderer; later cameras reuse the same
        // vertices.
        if (b.bakedStep != s.step) {
            Bake(b, *r);
            b.bakedStep = s.step;
        }
        const auto& materials = r->sharedMaterials();
        // Submesh i is drawn with material i. With three submeshes and two materials the third is
        // not drawn, and surplus materials are ignored.
        const int count = std::min(static_cast<int>(b.submeshes.size()), static_cast<int>(materials.size()));
        const float distance = (b.center - eye).sqrMagnitude();
        for (int i = 0; i < count; ++i) {
            const Material* m = materials[i].get();
            if (m == nullptr || b.submeshes[i].count == 0) continue;
            const DrawItem item{&b, m, i, distance};
            (m->renderQueue() > Material::kAlphaTestQueue ? s.blended : s.opaque).push_back(item);
        }
    }
    glEnable(GL_DEPTH_TEST);
    // LEQUAL lets a later surface at exactly the same depth draw over an earlier one. A target
    // without a depth buffer passes every test, so there draw order alone decides.
    glDepthFunc(GL_LEQUAL);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    for (const DrawItem& item : s.opaque) Draw(s, item, viewProjection, false);
    if (!s.blended.empty()) {
        std::sort(s.blended.begin(), s.blended.end(),
                  [](const DrawItem& a, const DrawItem& b) { return a.distance > b.distance; });
        glEnable(GL_BLEND);
        // Colour is weighted by alpha, but alpha itself is added at full weight: 0.5 over an empty
        // target gives 0.5, where the colour factors would give 0.25.
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        // Blended surfaces are still hidden by opaque ones but do not hide each other, so
        // overlapping layers all contribute.
        glDepthMask(GL_FALSE);
        for (const DrawItem& item : s.blended) Draw(s, item, viewProjection, true);
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
    }
    // The scissor is GL-wide state and would also clip clears and blits made outside this
    // function.
    glDisable(GL_SCISSOR_TEST);
    glBindVertexArray(0);
    const std::string error = TakeGlError();
    if (!error.empty()) LogOnce("drawing a camera raised " + error);
}

// Buffers of renderers not drawn for a while, and uploads of textures that are gone.
void Prune(StepState& s) {
    for (auto it = s.buffers.begin(); it != s.buffers.end();) {
        // Counted in render steps: buffers last used in step 100 survive step 160 and go in step
        // 161. The delay spares a rebuild when a renderer is hidden briefly. A destroyed
        // renderer's entry ages out the same way.
        if (it->second.lastStep + 60 < s.step) {
            FreeBuffers(it->second);
            it = s.buffers.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = s.textures.begin(); it != s.textures.end();) {
        if (it->second.owner.expired()) {
            glDeleteTextures(1, &it->second.id);
            it = s.textures.erase(it);
        } else {
            ++it;
        }
    }
}

void RenderStep(World& world) {
    StepState& s = Step();
    // Advanced even when nothing draws, so unused buffers keep ageing and bakedStep is out of date
    // in each new step.
    ++s.step;
    // Runs before the cameras are looked for, so read-backs complete even in a frame that draws
    // nothing. The check keeps this from making a context.
    if (HasContext()) RunDueReadbacks(world.frameIndex());
    s.cameras.clear();
    for (Camera* c : Camera::all()) {
        if (c->alive() && c->gameObject()->world() == &world && c->isActiveAndEnabled() && c->targetTexture() != nullptr &&
            !c->targetTexture()->destroyed()) {
            s.cameras.push_back(c);
        }
    }
    if (s.cameras.empty()) {
        // Buffers and uploads are still freed after the last camera goes; without a context there
        // is nothing to free.
        if (HasContext()) Prune(s);
        return;
    }
    if (!EnsureContext() || !EnsurePrograms(s)) return;
    // Ascending depth; Camera::all() is in creation order, which this insertion sort keeps for ties (and,
    // unlike std::stable_sort, it takes no buffer from the heap).
    for (std::size_t i = 1; i < s.cameras.size(); ++i) {
        // The strict comparison stops at equal depths, which keeps ties in order: A, B, C with
        // depths 2, 0, 0 become B, C, A.
        for (std::size_t j = i; j > 0 && s.cameras[j]->depth() < s.cameras[j - 1]->depth(); --j) {
            std::swap(s.cameras[j], s.cameras[j - 1]);
        }
    }
    // Gathered once and shared by all cameras; each applies its own layer mask.
    Object::FindObjectsOfType<Renderer>(s.renderers);
    for (Camera* c : s.cameras) DrawCamera(s, *c, *c->targetTexture());
    RenderTexture* active = RenderTexture::active();
    // Drawing moved the framebuffer binding, so the target chosen with SetActive is bound again.
    glBindFramebuffer(GL_FRAMEBUFFER, active != nullptr ? active->glFramebuffer() : 0);
    Prune(s);
}

}  // namespace

// Passes the same function each time, so it does not matter how many users of the library call it.
void InstallRenderStep() { World::SetRenderStep(&RenderStep); }

}  // namespace render_detail
}  // namespace engine
