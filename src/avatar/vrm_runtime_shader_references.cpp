/*
 * Supplies the shaders for imported materials and refuses to hand out a set that is incomplete or
 * wrongly named. LoadOrThrow reads the resource through ParseSlots, keeps the result in a
 * function-local cache, and then checks the three slots through the same accessors its callers
 * use. Parsing tolerates an empty slot; the check afterwards turns it into an exception that names
 * the shader.
 */
#include "avatar/vrm_runtime_shader_references.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/engine/log.hpp"
#include "platform/engine/resources.hpp"

namespace Pelm::NativeHolistic {

namespace {

using Slots = std::array<std::shared_ptr<const engine::Shader>, 3>;

// The three slots from the resource text; none (with a log line when the text is malformed) when there
// is no usable resource.
std::optional<Slots> ParseSlots(const std::optional<std::string>& text) {
    // No log line here, because LoadOrThrow's exception already reports a missing resource.
    if (!text) return std::nullopt;
    // With exceptions switched off, bad JSON gives a discarded value, which is not an object, so
    // it ends in the shape error below.
    const nlohmann::json root = nlohmann::json::parse(*text, nullptr, false);
    const nlohmann::json* shaders = nullptr;
    if (root.is_object()) {
        auto it = root.find("shaders");
        if (it != root.end()) shaders = &*it;
    }
    if (shaders == nullptr || !shaders->is_array() || shaders->size() != std::tuple_size_v<Slots>) {
        engine::Log::Error("[VrmRuntimeShaderReferences] the resource is not an object with a \"shaders\" array of 3 entries");
        return std::nullopt;
    }
    Slots slots{};
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const nlohmann::json& entry = (*shaders)[i];
        if (entry.is_null()) continue;
        // One entry of the wrong type rejects the whole resource, including slots already found.
        if (!entry.is_string()) {
            engine::Log::Error("[VrmRuntimeShaderReferences] shader entry " + std::to_string(i) + " is neither a name nor null");
            return std::nullopt;
        }
        slots[i] = engine::Shader::Find(entry.get<std::string>());
    }
    return slots;
}

}  // namespace

const VrmRuntimeShaderReferences& VrmRuntimeShaderReferences::LoadOrThrow() {
    static std::shared_ptr<VrmRuntimeShaderReferences> cached;
    static std::uint64_t cachedGeneration = 0;
    // A failed read leaves the cache null, so the next call reads the resource again. An asset
    // with an empty slot is cached, however, and keeps failing its check until the generation
    // changes.
    if (cached == nullptr || cachedGeneration != engine::Resources::generation()) {
        // Dropped before the read, so a failed reload cannot fall back on the old shaders. A
        // reference returned earlier ends here too and must not be kept across a reload.
        cached.reset();
        if (const std::optional<Slots> slots = ParseSlots(engine::Resources::LoadText(ResourceName))) {
            cached = std::make_shared<VrmRuntimeShaderReferences>();
            cached->mToon10_ = (*slots)[0];
            cached->gltfUnlit_ = (*slots)[1];
            cached->pipelineLit_ = (*slots)[2];
        }
        cachedGeneration = engine::Resources::generation();
    }
    if (cached == nullptr) {
        throw std::runtime_error("The runtime VRM shader reference resource '" + std::string(ResourceName) +
                                 "' is missing; runtime VRM shaders cannot be initialised.");
    }
    // Called for their exceptions; the results are discarded. This runs on cached assets as well.
    cached->MToon10();
    cached->GltfUnlit();
    cached->PipelineLit();
    return *cached;
}

std::shared_ptr<const engine::Shader> VrmRuntimeShaderReferences::MToon10() const {
    return RequireShader(mToon10_, kMToon10Name);
}
std::shared_ptr<const engine::Shader> VrmRuntimeShaderReferences::GltfUnlit() const {
    return RequireShader(gltfUnlit_, kGltfUnlitName);
}
std::shared_ptr<const engine::Shader> VrmRuntimeShaderReferences::PipelineLit() const {
    return RequireShader(pipelineLit_, kPipelineLitName);
}

std::shared_ptr<const engine::Shader> VrmRuntimeShaderReferences::RequireShader(std::shared_ptr<const engine::Shader> shader,
                                                                                std::string_view expectedName) {
    const std::string expected(expectedName);
    if (shader == nullptr) throw std::runtime_error("Runtime VRM shader reference '" + expected + "' is missing.");
    // Catches entries in the wrong order: a resource listing "Standard" first puts it in the toon
    // slot, and the error names both shaders.
    if (shader->name() != expectedName) {
        throw std::runtime_error("Runtime VRM shader reference must be '" + expected + "', but the asset contains '" +
                                 shader->name() + "'.");
    }
    return shader;
}

}  // namespace Pelm::NativeHolistic
