#pragma once
// A texture cameras draw into and Blit and read-backs read: RGBA8 colour, no multisampling, with an
// optional 24-bit depth buffer, on the GPU. Rows run bottom to top, as in Texture2D.
//
// The GL objects are made by Create (or on first use) and freed by Release, which keeps the settings;
// size and depth may be changed only while released (changing them on a created texture logs an error
// and changes nothing). Create refuses (logged, false) a size outside [1, Texture::kMaxSize] or a depth
// other than 0 or 24. The filter and wrap modes apply when the texture is sampled (Blit, materials).
// Main thread only.
#include <cstdint>

#include "platform/engine/texture.hpp"

namespace engine {

class RenderTexture final : public Texture {
public:
    // depthBits: 0 (colour only) or 24.
    RenderTexture(int width, int height, int depthBits = 24);
    ~RenderTexture() override;

    int width() const override { return width_; }
    int height() const override { return height_; }
    int depth() const { return depthBits_; }
    bool SetSize(int width, int height);
    bool SetDepth(int depthBits);

    // Makes the GL texture, depth buffer and framebuffer; true when they exist (also when already made).
    // False, logging GL's message once, when the context or the framebuffer cannot be made.
    bool Create();
    bool IsCreated() const { return framebuffer_ != 0; }
    // Frees the GL objects; the settings stay. Idempotent.
    void Release();
    // Release, and the texture reads as destroyed (0 x 0).
    void Destroy() override;

    // Copies the whole image into `texture` (resized to this size, RGBA32, rows bottom to top, then
    // applied). False (logged) when this texture cannot be created or `texture` refuses the size.
    bool ReadPixels(Texture2D& texture);

    // The current target outside camera drawing (Blit restores it when done). Null: none. Setting a
    // texture creates it and binds its framebuffer.
    static RenderTexture* active();
    static void SetActive(RenderTexture* texture);

    // GL names, 0 when not created (for the render library).
    unsigned glTexture() const { return texture_; }
    unsigned glFramebuffer() const { return framebuffer_; }

private:
    int width_;
    int height_;
    int depthBits_;
    unsigned texture_ = 0;
    unsigned depthBuffer_ = 0;
    unsigned framebuffer_ = 0;
};

}  // namespace engine
