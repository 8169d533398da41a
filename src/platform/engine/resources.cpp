/*
 * Serves two kinds of named resource: textures held in a map in memory, and JSON text read from
 * disk or supplied by a replacement lookup. Both go through one shared state object. Textures stay
 * in the map until replaced or removed, while LoadText fetches its text anew on every call, so
 * callers that keep it compare generation() to notice a changed lookup.
 */
#include "platform/engine/resources.hpp"

#include <fstream>
#include <map>
#include <utility>

#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mathf.hpp"
#include "platform/engine/texture.hpp"

namespace engine {

namespace {

struct ResourceState {
    Resources::Lookup lookup;
    std::uint64_t generation = 1;
    // The transparent comparator lets find take a string_view without building a std::string.
    std::map<std::string, std::shared_ptr<Texture2D>, std::less<>> textures;
    bool builtInTexturesMade = false;
};

ResourceState& State() {
    static ResourceState state;
    return state;
}

std::optional<std::string> ReadShippedFile(std::string_view name) {
    const std::string path = Application::streamingAssetsPath() + "/resources/" + std::string(name) + ".json";
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text;
    char buffer[16384];
    // The last chunk is usually short, which makes read fail while gcount still reports bytes. A
    // 20000-byte file gives 16384, then a failed read with 3616, then one with 0 that ends the
    // loop.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (text.size() > Resources::kMaxResourceBytes) {
            Log::Error("[Resources] " + path + ": larger than 1 MiB");
            return std::nullopt;
        }
    }
    // Reaching the end sets only the eof and fail bits, so bad() singles out a real I/O error.
    if (file.bad()) {
        Log::Error("[Resources] " + path + ": read error");
        return std::nullopt;
    }
    return text;
}

// A soft round blob: black, opaque at the centre and fading to clear at the inscribed circle.
std::shared_ptr<Texture2D> MakeContactShadowTexture() {
    constexpr int kSide = 64;
    auto texture = std::make_shared<Texture2D>(kSide, kSide, TextureFormat::RGBA32);
    texture->name = std::string(Resources::kContactShadowTexture);
    texture->wrapMode = TextureWrapMode::Clamp;
    std::span<std::uint8_t> px = texture->GetRawTextureData();
    const float half = kSide * 0.5f;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            // Sampling at pixel centres keeps the blob symmetric: x = 0 gives -0.984375 and x = 63
            // gives +0.984375. A corner pixel has r of about 1.39 and takes the zero branch below.
            const float dx = (x + 0.5f - half) / half, dy = (y + 0.5f - half) / half;
            const float r = Mathf::Sqrt(dx * dx + dy * dy);
            const float alpha = r >= 1.0f ? 0.0f : 1.0f - Mathf::SmoothStep(0.0f, 1.0f, r);
            std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * kSide + x) * 4;
            p[0] = p[1] = p[2] = 0;
            p[3] = static_cast<std::uint8_t>(Mathf::RoundToInt(alpha * 255.0f));
        }
    }
    texture->Apply(false);
    return texture;
}

void MakeBuiltInTextures(ResourceState& s) {
    // The flag decides, not the map's content, so a built-in removed through RegisterTexture is
    // not made again.
    if (s.builtInTexturesMade) return;
    s.builtInTexturesMade = true;
    s.textures.emplace(std::string(Resources::kContactShadowTexture), MakeContactShadowTexture());
}

}  // namespace

std::shared_ptr<Texture2D> Resources::LoadTexture(std::string_view name) {
    ResourceState& s = State();
    MakeBuiltInTextures(s);
    auto it = s.textures.find(name);
    return it != s.textures.end() ? it->second : nullptr;
}

void Resources::RegisterTexture(std::string name, std::shared_ptr<Texture2D> texture) {
    ResourceState& s = State();
    // Needed here too: otherwise removing a built-in before the first LoadTexture would erase
    // nothing, and that load would then create it.
    MakeBuiltInTextures(s);
    if (texture == nullptr) {
        s.textures.erase(name);
    } else {
        s.textures[std::move(name)] = std::move(texture);
    }
}

std::optional<std::string> Resources::LoadText(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.find_first_of("/\\") != std::string_view::npos) {
        return std::nullopt;
    }
    const ResourceState& s = State();
    return s.lookup ? s.lookup(name) : ReadShippedFile(name);
}

Resources::Lookup Resources::SetLookupForTesting(Lookup lookup) {
    ResourceState& s = State();
    ++s.generation;
    return std::exchange(s.lookup, std::move(lookup));
}

std::uint64_t Resources::generation() { return State().generation; }

}  // namespace engine
