/*
 * Owns the GL colour texture, optional depth renderbuffer and framebuffer behind a render target.
 * A non-zero framebuffer name is what counts as created: Create builds the three together, Release
 * drops them together, and the setters refuse while it is set. ReadPixels and SetActive call
 * Create themselves, so callers need no separate step. One process-wide pointer holds the active
 * target, and it is cleared when that texture is destroyed.
 */
#include "platform/engine/render/render_texture.hpp"

#include "platform/engine/log.hpp"
#include "platform/engine/render/render_internal.hpp"

namespace engine {

namespace {
// Not owning. The render step dereferences it after drawing, so it must not outlive its texture.
RenderTexture* activeTexture = nullptr;

bool ValidSize(int w, int h) { return w >= 1 && h >= 1 && w <= Texture::kMaxSize && h <= Texture::kMaxSize; }
}  // namespace

RenderTexture::RenderTexture(int width, int height, int depthBits)
    : width_(width), height_(height), depthBits_(depthBits) {
    render_detail::InstallRenderStep();
}

RenderTexture::~RenderTexture() {
    Release();
    if (activeTexture == this) activeTexture = nullptr;
}

bool RenderTexture::SetSize(int width, int height) {
    // The storage made by Create has a fixed size, so a new size needs new GL objects.
    if (IsCreated()) {
        Log::Error("[Render] RenderTexture '" + name + "': size changed while created; Release it first");
        return false;
    }
    width_ = width;
    height_ = height;
    return true;
}

bool RenderTexture::SetDepth(int depthBits) {
    if (IsCreated()) {
        Log::Error("[Render] RenderTexture '" + name + "': depth changed while created; Release it first");
        return false;
    }
    depthBits_ = depthBits;
    return true;
}

bool RenderTexture::Create() {
    if (IsCreated()) return true;
    // Destroy is final; Release can be followed by another Create.
    if (destroyed_) return false;
    if (!ValidSize(width_, height_) || (depthBits_ != 0 && depthBits_ != 24)) {
        Log::Error("[Render] RenderTexture '" + name + "': refused " + std::to_string(width_) + " x " +
                   std::to_string(height_) + " with " + std::to_string(depthBits_) + " depth bits");
        return false;
    }
    if (!render_detail::EnsureContext()) return false;
    // Drops an error left by earlier GL calls, so the check below blames only this creation.
    render_detail::TakeGlError();
    glCreateTextures(GL_TEXTURE_2D, 1, &texture_);
    glTextureStorage2D(texture_, 1, GL_RGBA8, width_, height_);
    glTextureParameteri(texture_, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(texture_, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glCreateFramebuffers(1, &framebuffer_);
    glNamedFramebufferTexture(framebuffer_, GL_COLOR_ATTACHMENT0, texture_, 0);
    if (depthBits_ == 24) {
        glCreateRenderbuffers(1, &depthBuffer_);
        glNamedRenderbufferStorage(depthBuffer_, GL_DEPTH_COMPONENT24, width_, height_);
        glNamedFramebufferRenderbuffer(framebuffer_, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer_);
    }
    const GLenum status = glCheckNamedFramebufferStatus(framebuffer_, GL_FRAMEBUFFER);
    const std::string error = render_detail::TakeGlError();
    if (status != GL_FRAMEBUFFER_COMPLETE || !error.empty()) {
        render_detail::LogOnce("framebuffer " + std::to_string(width_) + " x " + std::to_string(height_) +
                               " cannot be made: status 0x" + std::to_string(status) +
                               (error.empty() ? "" : ", " + error));
        // Frees whatever was made. Without it the framebuffer name would stay non-zero and the
        // next Create would report success.
        Release();
        return false;
    }
    return true;
}

void RenderTexture::Release() {
    // Keeps a texture that was never created from making a context just to free nothing.
    if (framebuffer_ == 0 && texture_ == 0 && depthBuffer_ == 0) return;
    if (render_detail::EnsureContext()) {
        glDeleteFramebuffers(1, &framebuffer_);
        glDeleteRenderbuffers(1, &depthBuffer_);
        glDeleteTextures(1, &texture_);
    }
    framebuffer_ = depthBuffer_ = texture_ = 0;
}

void RenderTexture::Destroy() {
    Release();
    destroyed_ = true;
    width_ = height_ = 0;
    if (activeTexture == this) activeTexture = nullptr;
}

bool RenderTexture::ReadPixels(Texture2D& out) {
    if (!Create()) return false;
    // A matching texture is reused as it is; otherwise it is resized, keeping its choice of having
    // mipmaps or not.
    if (out.width() != width_ || out.height() != height_ || out.format() != TextureFormat::RGBA32) {
        if (!out.Reinitialize(width_, height_, TextureFormat::RGBA32, out.mipmapCount() > 1)) return false;
    }
    std::span<std::uint8_t> pixels = out.GetRawTextureData();
    // Four bytes per pixel, so 256 x 256 needs 262144. The cast makes the whole product size_t
    // rather than int.
    if (pixels.size() < static_cast<std::size_t>(width_) * height_ * 4) return false;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // With a pack buffer bound, GL would take the pointer as an offset into that buffer.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glGetTextureImage(texture_, 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(pixels.size()), pixels.data());
    out.Apply(out.mipmapCount() > 1);
    return true;
}

RenderTexture* RenderTexture::active() { return activeTexture; }

void RenderTexture::SetActive(RenderTexture* texture) {
    // A texture that cannot be created leaves no active target, rather than the previous one.
    if (texture != nullptr && !texture->Create()) texture = nullptr;
    activeTexture = texture;
    // Clearing the target before any drawing makes no context.
    if (render_detail::HasContext()) glBindFramebuffer(GL_FRAMEBUFFER, texture != nullptr ? texture->glFramebuffer() : 0);
}

}  // namespace engine
