#pragma once
// Built-in resources: small files shipped with the application, looked up by name. A resource `name`
// is the file <Application::streamingAssetsPath()>/resources/<name>.json. Tests replace the lookup to
// supply, change or remove a resource without touching the shipped files.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

class Texture2D;

class Resources {
public:
    static constexpr std::size_t kMaxResourceBytes = std::size_t{1} << 20;

    // The resource's text, or nullopt when there is none. A name that is not a plain file name (empty,
    // with '/' or '\\', or starting with '.') is never looked up; an unreadable file or one over
    // kMaxResourceBytes is logged as an error and reads as absent.
    static std::optional<std::string> LoadText(std::string_view name);

    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
    // Replaces the lookup (empty: the shipped files again) and returns the previous one. Main thread.
    static Lookup SetLookupForTesting(Lookup lookup);
    // Advanced by every SetLookupForTesting: a cache of a loaded resource is stale once it differs.
    static std::uint64_t generation();

    // Texture resources, by name: a name is a key, not a path ('/' groups names). Every lookup of a
    // name returns the same texture. Built in, made on first use:
    //   kContactShadowTexture: 64 x 64 RGBA, black; alpha 1 - SmoothStep(0, 1, r), r the distance from
    //   the centre over half the side (0 from the inscribed circle outwards).
    // Null for an unknown name. Main thread only.
    static constexpr std::string_view kContactShadowTexture = "Floor/contact-shadow-black";
    static std::shared_ptr<Texture2D> LoadTexture(std::string_view name);
    // Registers (or replaces) the texture of `name`; null removes it (a built-in one too). Main thread.
    static void RegisterTexture(std::string name, std::shared_ptr<Texture2D> texture);
};

}  // namespace engine
