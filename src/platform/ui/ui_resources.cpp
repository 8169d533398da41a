// The one translation unit of the UI layer that compiles stb_image (PNG only, static, so it does not
// clash with the VRM importer's copy).
#include "platform/ui/ui_resources.hpp"

#include <cstring>
#include <fstream>
#include <map>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"

namespace ui {
inline namespace model {

namespace {

// 16 MiB. This also fits the int length that stb_image takes, so the casts in DecodePng cannot
// overflow.
constexpr std::size_t kMaxResourceBytes = std::size_t{16} << 20;

// A relative '/'-separated path whose parts are non-empty, do not start with '.', and hold no '\\' or
// control characters.
bool ValidPath(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.back() == '/') return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // The empty check catches "a//b". The leading dot check refuses "." and ".." along with
        // hidden names, so "a/../b" fails at its second part while "a.b/c" passes.
        if (part.empty() || part.front() == '.') return false;
        for (char c : part)
            if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return true;
}

std::optional<std::string> ReadFile(const std::string& file) {
    // Opened at the end so that tellg gives the size, which is why the read below has to seek back
    // to 0 first.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > kMaxResourceBytes) {
        engine::Log::Error("[ui] resource too large: " + file);
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    // A short read gives nothing rather than a string padded with zero bytes.
    if (!in.read(bytes.data(), size)) return std::nullopt;
    return bytes;
}

std::string ResourceFile(std::string_view path, std::string_view extension) {
    return engine::Application::streamingAssetsPath() + "/resources/" + std::string(path) + std::string(extension);
}

// The map is created at first use. std::less<> lets find take a string_view without building a
// string.
std::map<std::string, std::shared_ptr<engine::Texture2D>, std::less<>>& SpriteCache() {
    static std::map<std::string, std::shared_ptr<engine::Texture2D>, std::less<>> cache;
    return cache;
}

}  // namespace

std::optional<std::string> UiResources::LoadText(std::string_view path) {
    if (!ValidPath(path)) return std::nullopt;
    return ReadFile(ResourceFile(path, ".txt"));
}

std::shared_ptr<engine::Texture2D> UiResources::DecodePng(const unsigned char* bytes, std::size_t size) {
    if (bytes == nullptr || size == 0 || size > kMaxResourceBytes) return nullptr;
    int w = 0, h = 0, channels = 0;
    // The header is read before any pixels are decoded, so an image with an oversized width or
    // height is refused without allocating memory for it.
    if (!stbi_info_from_memory(bytes, static_cast<int>(size), &w, &h, &channels)) return nullptr;
    if (w < 1 || h < 1 || w > engine::Texture::kMaxSize || h > engine::Texture::kMaxSize) return nullptr;
    // The last argument asks for 4 channels whatever the file holds, so a row is w * 4 bytes;
    // channels only receives the file's own count.
    stbi_uc* pixels = stbi_load_from_memory(bytes, static_cast<int>(size), &w, &h, &channels, 4);
    if (pixels == nullptr) return nullptr;
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    std::vector<std::uint8_t> flipped(row * static_cast<std::size_t>(h));
    // stb gives rows top to bottom; engine textures keep them bottom to top.
    for (int y = 0; y < h; ++y)
        std::memcpy(flipped.data() + static_cast<std::size_t>(h - 1 - y) * row,
                    pixels + static_cast<std::size_t>(y) * row, row);
    // The pixels belong to stb_image and are freed as soon as the flipped copy is complete. With h
    // = 3, source row 0 has gone to row 2 and row 1 has stayed in place.
    stbi_image_free(pixels);
    auto texture = std::make_shared<engine::Texture2D>(w, h, engine::TextureFormat::RGBA32);
    if (!texture->SwapPixels(w, h, flipped)) return nullptr;
    texture->Apply(false);
    return texture;
}

std::shared_ptr<engine::Texture2D> UiResources::LoadSprite(std::string_view path) {
    if (!ValidPath(path)) return nullptr;
    auto& cache = SpriteCache();
    // A hit shares the cached texture with earlier callers, so a change made through one pointer
    // shows for all of them.
    if (auto it = cache.find(path); it != cache.end()) return it->second;
    const auto bytes = ReadFile(ResourceFile(path, ".png"));
    // Failures are not cached: a missing or undecodable sprite is tried again at the next call.
    if (!bytes) return nullptr;
    auto texture = DecodePng(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
    if (!texture) {
        engine::Log::Error("[ui] cannot decode sprite " + std::string(path));
        return nullptr;
    }
    texture->name = std::string(path);
    cache.emplace(std::string(path), texture);
    return texture;
}

// Drops only the cache's references; textures that callers still hold stay alive.
void UiResources::ClearCacheForTests() { SpriteCache().clear(); }

}  // namespace model
}  // namespace ui
