/*
 * Makes the one OpenGL context that drawing uses, without a window or surface, and holds the GL
 * helpers the render code shares. EnsureContext is the way in: its first call runs MakeContext,
 * and the outcome stays in ContextState, where an empty failure text after a try means success.
 * Later calls repeat that answer and make the context current if it is not. The shader, sampling
 * and error helpers call GL directly, so they need EnsureContext to have succeeded first.
 */
#include "platform/engine/render/render.hpp"

// Read by the EGL headers, so it has to stand before them.
#define EGL_EGLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <set>

#include "platform/engine/log.hpp"
#include "platform/engine/texture.hpp"
#include "platform/engine/render/render_internal.hpp"

namespace engine {

namespace {

struct ContextState {
    bool tried = false;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    std::string failure;  // empty when the context exists
};

ContextState& State() {
    static ContextState state;
    return state;
}

std::string EglErrorName(EGLint code) {
    switch (code) {
        case EGL_SUCCESS: return "EGL_SUCCESS";
        case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
        case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
        case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
        case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
        case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
        case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
        case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
        case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
        case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
        case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
        case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
        case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
        case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
        case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
        default: {
            char buf[32];
            std::snprintf(buf, sizeof buf, "EGL error 0x%04x", static_cast<unsigned>(code));
            return buf;
        }
    }
}

// eglGetError reports on the latest EGL call, so this must run before any other EGL call. The text
// it stores is also what marks the context as failed. When a check fails though the EGL call
// itself went well, such as an extension missing from the list, the message can end in
// EGL_SUCCESS.
bool Fail(ContextState& s, const std::string& what) {
    s.failure = what + ": " + EglErrorName(eglGetError());
    Log::Error("[Render] " + s.failure);
    return false;
}

bool MakeContext(ContextState& s) {
    // Asked without a display, this lists client extensions; EGL returns null where it does not
    // support that, hence the null test before the string_view is built.
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (extensions == nullptr || std::string_view(extensions).find("EGL_MESA_platform_surfaceless") == std::string_view::npos) {
        return Fail(s, "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)");
    }
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr) return Fail(s, "eglGetPlatformDisplayEXT is missing");
    s.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (s.display == EGL_NO_DISPLAY) return Fail(s, "no EGL surfaceless display");
    EGLint major = 0, minor = 0;
    if (eglInitialize(s.display, &major, &minor) != EGL_TRUE) {
        s.display = EGL_NO_DISPLAY;
        return Fail(s, "EGL surfaceless display cannot be initialised");
    }
    // Has to precede eglCreateContext, which makes a context for the bound API; EGL's default is
    // OpenGL ES.
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) return Fail(s, "EGL cannot bind the OpenGL API");
    // Version 4.5 brings the direct state access calls into core, such as glCreateBuffers,
    // glNamedBufferData and glBindTextureUnit.
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    // No config is chosen because no EGL surface is made; drawing goes to framebuffer objects.
    s.context = eglCreateContext(s.display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (s.context == EGL_NO_CONTEXT) return Fail(s, "no OpenGL 4.5 core context");
    if (eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, s.context) != EGL_TRUE) {
        return Fail(s, "the OpenGL context cannot be made current");
    }
    return true;
}

}  // namespace

bool Render::Available(std::string* reason) {
    const bool ok = render_detail::EnsureContext();
    // Read after EnsureContext, which may have just filled it; it comes out empty on success.
    if (reason != nullptr) *reason = State().failure;
    return ok;
}

bool Render::contextMade() { return render_detail::HasContext(); }

namespace render_detail {

bool EnsureContext() {
    ContextState& s = State();
    if (!s.tried) {
        // Set before the attempt, so a failed setup is neither repeated nor logged again.
        s.tried = true;
        MakeContext(s);
    }
    if (!s.failure.empty()) return false;
    // Other code on the thread may have made another context current, or none; GL calls would then
    // miss this one.
    if (eglGetCurrentContext() != s.context) eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, s.context);
    return true;
}

namespace {

GLuint CompileStage(GLenum stage, const char* const* sources, GLsizei count, std::string& log) {
    GLuint s = glCreateShader(stage);
    glShaderSource(s, count, sources, nullptr);
    glCompileShader(s);
    GLint ok = GL_FALSE;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return s;
    char buf[1024] = {};
    glGetShaderInfoLog(s, sizeof buf, nullptr, buf);
    // At most 1023 characters of the compiler's message; the caller gets 0 and reports it.
    log = buf;
    glDeleteShader(s);
    return 0;
}

}  // namespace

// GL joins the fragment strings in order into one source, so shared pieces can come before a main
// part. The fragment stage is skipped once the vertex stage has failed, which keeps the first
// failure's log. The result is 0 on any failure, and the caller owns a program it gets.
GLuint LinkProgram(std::string_view name, const char* vertex, std::initializer_list<const char*> fragment) {
    std::string log;
    GLuint program = 0;
    const GLuint v = CompileStage(GL_VERTEX_SHADER, &vertex, 1, log);
    const GLuint f = v != 0 ? CompileStage(GL_FRAGMENT_SHADER, fragment.begin(), static_cast<GLsizei>(fragment.size()), log) : 0;
    if (v != 0 && f != 0) {
        program = glCreateProgram();
        glAttachShader(program, v);
        glAttachShader(program, f);
        glLinkProgram(program);
        GLint ok = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &ok);
        if (ok != GL_TRUE) {
            char buf[1024] = {};
            glGetProgramInfoLog(program, sizeof buf, nullptr, buf);
            log = buf;
            glDeleteProgram(program);
            program = 0;
        }
    }
    // The linked program no longer needs these; GL frees an attached shader only when the program
    // goes.
    if (v != 0) glDeleteShader(v);
    if (f != 0) glDeleteShader(f);
    if (program == 0) LogOnce("the " + std::string(name) + " program cannot be made: " + log);
    return program;
}

void ApplySampling(GLuint id, const Texture& t) {
    const bool point = t.filterMode == FilterMode::Point;
    glTextureParameteri(id, GL_TEXTURE_MAG_FILTER, point ? GL_NEAREST : GL_LINEAR);
    // Neither filter uses mipmaps, so just level 0 is sampled. GL's default minifying filter does
    // use them and would leave a texture with a single level incomplete.
    glTextureParameteri(id, GL_TEXTURE_MIN_FILTER, point ? GL_NEAREST : GL_LINEAR);
    GLint wrap = GL_REPEAT;
    switch (t.wrapMode) {
        case TextureWrapMode::Clamp: wrap = GL_CLAMP_TO_EDGE; break;
        case TextureWrapMode::Mirror: wrap = GL_MIRRORED_REPEAT; break;
        case TextureWrapMode::MirrorOnce: wrap = GL_MIRROR_CLAMP_TO_EDGE; break;
        default: break;
    }
    glTextureParameteri(id, GL_TEXTURE_WRAP_S, wrap);
    glTextureParameteri(id, GL_TEXTURE_WRAP_T, wrap);
}

// Answers without trying to make a context, unlike EnsureContext.
bool HasContext() { return State().tried && State().failure.empty(); }

// The whole text is the key, so messages that differ in any detail are each logged once. The
// std::less<> comparison lets the lookup use the string_view without building a string.
void LogOnce(std::string_view what) {
    static std::set<std::string, std::less<>> logged;
    if (logged.find(what) != logged.end()) return;
    logged.emplace(what);
    Log::Error("[Render] " + std::string(what));
}

std::string TakeGlError() {
    std::string names;
    // Each glGetError call returns and clears one flag, so the loop drains them all and later
    // checks start fresh. Two flags read as "GL_INVALID_VALUE, GL_INVALID_OPERATION"; an empty
    // result means no error.
    for (GLenum e = glGetError(); e != GL_NO_ERROR; e = glGetError()) {
        const char* n = "GL error";
        switch (e) {
            case GL_INVALID_ENUM: n = "GL_INVALID_ENUM"; break;
            case GL_INVALID_VALUE: n = "GL_INVALID_VALUE"; break;
            case GL_INVALID_OPERATION: n = "GL_INVALID_OPERATION"; break;
            case GL_INVALID_FRAMEBUFFER_OPERATION: n = "GL_INVALID_FRAMEBUFFER_OPERATION"; break;
            case GL_OUT_OF_MEMORY: n = "GL_OUT_OF_MEMORY"; break;
            default: break;
        }
        if (!names.empty()) names += ", ";
        names += n;
    }
    return names;
}

}  // namespace render_detail
}  // namespace engine
