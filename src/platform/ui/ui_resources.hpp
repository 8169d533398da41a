#pragma once
// Shipped resources the screens use by path: text assets and sprites under <asset folder>/resources/.
// A path is relative, uses '/' between folders and has no "." or ".." parts and no extension; a text
// asset is the file <path>.txt, a sprite <path>.png (read with stb_image, RGBA). A path that is not of
// that form, a missing file or an image that does not decode gives none (a decode failure is logged
// as "[ui] cannot decode sprite <path>"). Sprites are cached by path for the process. Main thread.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/engine/texture.hpp"

namespace ui {
inline namespace model {

class UiResources {
public:
    static std::optional<std::string> LoadText(std::string_view path);
    static std::shared_ptr<engine::Texture2D> LoadSprite(std::string_view path);
    // Decodes PNG bytes into an RGBA texture (rows bottom to top, as engine textures keep them); null
    // when they do not decode. For callers that have the bytes already.
    static std::shared_ptr<engine::Texture2D> DecodePng(const unsigned char* bytes, std::size_t size);
    static void ClearCacheForTests();
};

}  // namespace model
}  // namespace ui
