#pragma once
// Copies between render textures on the GPU.
#include "platform/engine/render/render_texture.hpp"
#include "platform/engine/vector.hpp"

namespace engine {

class Graphics {
public:
    // Draws `source` over the whole of `destination`, sampling bilinearly (the source's filter and wrap
    // modes) at uv * scale + offset, where uv runs 0..1 across the destination from its bottom left: scale
    // (1, -1) with offset (0, 1) flips vertically, and the sizes may differ. RenderTexture::active() and
    // GL's framebuffer binding are as they were afterwards. False (logged once) when either texture
    // cannot be created, they are the same texture, or the context or program cannot be made.
    static bool Blit(RenderTexture& source, RenderTexture& destination, Vector2 scale = Vector2::one(),
                     Vector2 offset = Vector2::zero());
};

}  // namespace engine
