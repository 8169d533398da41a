#include "platform/engine/resources.hpp"

#include <fstream>
#include <utility>

#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"

namespace engine {

namespace {

struct ResourceState {
    Resources::Lookup lookup;
    std::uint64_t generation = 1;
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
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
        if (text.size() > Resources::kMaxResourceBytes) {
            Log::Error("[Resources] " + path + ": larger than 1 MiB");
            return std::nullopt;
        }
    }
    if (file.bad()) {
        Log::Error("[Resources] " + path + ": read error");
        return std::nullopt;
    }
    return text;
}

}  // namespace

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
