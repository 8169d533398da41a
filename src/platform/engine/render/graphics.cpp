/*
 * Copies one render texture over another by the cheapest route that gives the wanted picture. Blit
 * first refuses a self-copy and makes sure the context, both textures and the program exist. It
 * then maps the uv range to source pixels: a range inside the source is copied by GL directly, and
 * one that leaves it is drawn with the program, so that the wrap mode applies. Only the drawn
 * route changes the framebuffer binding, viewport and tests, and it puts those back.
 */
#include "platform/engine/render/graphics.hpp"

#include <cmath>
#include <string>

#include "platform/engine/render/render_internal.hpp"

namespace engine {

namespace {

// One triangle covering the viewport; uv 0..1 across it.
const char* kBlitVertex = R"(#version 330 core
out vec2 vUv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    vUv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";
const char* kBlitFragment = R"(#version 330 core
in vec2 vUv;
uniform sampler2D uSource;
uniform vec2 uScale;
uniform vec2 uOffset;
out vec4 fragColor;
void main() { fragColor = texture(uSource, vUv * uScale + uOffset); }
)";

struct BlitProgram {
    bool tried = false;
    GLuint id = 0, vao = 0;
    GLint scale = -1, offset = -1, source = -1;
};

BlitProgram& Program() {
    static BlitProgram p;
    if (p.tried) return p;
    // Set before linking, so a failure is not retried: later calls return id 0 at once and Blit
    // gives false.
    p.tried = true;
    p.id = render_detail::LinkProgram("blit", kBlitVertex, {kBlitFragment});
    if (p.id == 0) return p;
    p.scale = glGetUniformLocation(p.id, "uScale");
    p.offset = glGetUniformLocation(p.id, "uOffset");
    p.source = glGetUniformLocation(p.id, "uSource");
    // The triangle has no vertex attributes, but a core profile still needs a vertex array bound
    // to draw.
    glCreateVertexArrays(1, &p.vao);
    return p;
}

}  // namespace

bool Graphics::Blit(RenderTexture& source, RenderTexture& destination, Vector2 scale, Vector2 offset) {
    if (&source == &destination) {
        render_detail::LogOnce("Blit from a render texture into itself refused");
        return false;
    }
    if (!render_detail::EnsureContext() || !source.Create() || !destination.Create()) return false;
    // Needs the current context, so it follows EnsureContext.
    const BlitProgram& p = Program();
    if (p.id == 0) return false;

    // The source region uv * scale + offset covers, in source pixels. Inside the texture no wrapping is
    // involved and copies do the work at a fraction of a drawn pass's cost on llvmpipe: pixel for pixel
    // (bilinear sampling then hits texel centres) as one image copy, or row by row for a vertical flip;
    // otherwise a framebuffer blit, which flips for a negative scale and filters as the program would.
    const float u0 = offset.x, u1 = offset.x + scale.x, v0 = offset.y, v1 = offset.y + scale.y;
    // The ends count as inside, so the whole texture qualifies, also flipped: scale (1, -1) with
    // offset (0, 1) gives v0 = 1 and v1 = 0.
    const auto inside = [](float a) { return a >= 0.0f && a <= 1.0f; };
    if (inside(u0) && inside(u1) && inside(v0) && inside(v1)) {
        const auto px = [](float t, int size) { return static_cast<GLint>(std::lround(t * static_cast<float>(size))); };
        const GLint x0 = px(u0, source.width()), x1 = px(u1, source.width());
        const GLint y0 = px(v0, source.height()), y1 = px(v1, source.height());
        const int w = destination.width(), h = destination.height();
        // Only y may run backwards here. A horizontal mirror makes x1 - x0 negative, which cannot
        // equal w, and goes to the framebuffer blit.
        if (x1 - x0 == w && std::abs(y1 - y0) == h) {
            if (y1 > y0) {
                glCopyImageSubData(source.glTexture(), GL_TEXTURE_2D, 0, x0, y0, 0, destination.glTexture(), GL_TEXTURE_2D,
                                   0, 0, 0, 0, w, h, 1);
            } else {
                for (int y = 0; y < h; ++y) {
                    // Image copies cannot flip, so each row goes separately. With a height of 4,
                    // y0 is 4: destination row 0 takes source row 3, and row 3 takes row 0.
                    glCopyImageSubData(source.glTexture(), GL_TEXTURE_2D, 0, x0, y0 - 1 - y, 0, destination.glTexture(),
                                       GL_TEXTURE_2D, 0, 0, y, 0, w, 1, 1);
                }
            }
        } else {
            // The corners are passed unsorted, as their order is what makes the blit mirror.
            glBlitNamedFramebuffer(source.glFramebuffer(), destination.glFramebuffer(), x0, y0, x1, y1, 0, 0, w, h,
                                   GL_COLOR_BUFFER_BIT, source.filterMode == FilterMode::Point ? GL_NEAREST : GL_LINEAR);
        }
        const std::string error = render_detail::TakeGlError();
        if (error.empty()) return true;
        render_detail::LogOnce("Blit raised " + error);
        return false;
    }

    GLint previousFramebuffer = 0;
    GLint viewport[4] = {};
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousFramebuffer);
    glGetIntegerv(GL_VIEWPORT, viewport);
    const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST), blend = glIsEnabled(GL_BLEND),
                    scissor = glIsEnabled(GL_SCISSOR_TEST);

    glBindFramebuffer(GL_FRAMEBUFFER, destination.glFramebuffer());
    glViewport(0, 0, destination.width(), destination.height());
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    const GLuint tex = source.glTexture();
    // Set at each draw, so a changed filter or wrap mode of the source takes effect at the next
    // Blit by this route.
    render_detail::ApplySampling(tex, source);
    glUseProgram(p.id);
    glUniform2f(p.scale, scale.x, scale.y);
    glUniform2f(p.offset, offset.x, offset.y);
    glUniform1i(p.source, 0);
    glBindTextureUnit(0, tex);
    glBindVertexArray(p.vao);
    // Vertices 0, 1 and 2 get uv (0, 0), (2, 0) and (0, 2), at (-1, -1), (3, -1) and (-1, 3).
    // Clipping leaves the viewport square, with uv 0..1 across it.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);

    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    // All three were switched off above, so only those that had been on need a call.
    if (depthTest) glEnable(GL_DEPTH_TEST);
    if (blend) glEnable(GL_BLEND);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    const std::string error = render_detail::TakeGlError();
    if (!error.empty()) {
        render_detail::LogOnce("Blit raised " + error);
        return false;
    }
    return true;
}

}  // namespace engine
