#pragma once
// The shaders imported VRM materials must use, read from the built-in resource "VrmRuntimeShaderReferences"
// (three shader names in this order: toon, glTF unlit, standard lit; an entry that is null, empty or
// names no registered shader is an empty slot). The loaded asset is cached for the process and read
// again when the resource lookup was replaced (engine::Resources::generation). Main thread only.
#include <memory>
#include <string_view>

#include "platform/engine/mesh.hpp"

namespace Pelm::NativeHolistic {

class VrmRuntimeShaderReferences {
public:
    static constexpr std::string_view ResourceName = "VrmRuntimeShaderReferences";
    static constexpr std::string_view kMToon10Name = "Tolvane/MToon10";
    static constexpr std::string_view kGltfUnlitName = "Tolvane/GltfUnlit";
    static constexpr std::string_view kPipelineLitName = "Standard";

    // The asset after its three shaders passed RequireShader (read in the order MToon10, GltfUnlit,
    // PipelineLit). Throws std::runtime_error when the resource is missing (a malformed one is logged
    // and counts as missing) or a shader fails its check.
    static const VrmRuntimeShaderReferences& LoadOrThrow();

    // Each slot's shader after RequireShader with its expected name.
    std::shared_ptr<const engine::Shader> MToon10() const;
    std::shared_ptr<const engine::Shader> GltfUnlit() const;
    std::shared_ptr<const engine::Shader> PipelineLit() const;

    // The shader when its own name is exactly `expectedName`; else throws std::runtime_error
    // ("... is missing." for a null shader, "... must be ..." for another name).
    static std::shared_ptr<const engine::Shader> RequireShader(std::shared_ptr<const engine::Shader> shader,
                                                               std::string_view expectedName);

private:
    std::shared_ptr<const engine::Shader> mToon10_, gltfUnlit_, pipelineLit_;
};

}  // namespace Pelm::NativeHolistic
