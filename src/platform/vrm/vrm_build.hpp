#pragma once
// Validation and build: every reference of the parsed glTF checked in one pass, then the plain model
// in engine axes with a normalised skeleton.
#include <memory>

#include "platform/engine/task.hpp"
#include "platform/vrm/vrm_gltf.hpp"

namespace vrm::detail {

// Every index between the parsed parts (nodes, children, meshes, skins, accessors, materials, textures,
// images) in range, counts within the caps, the node tree acyclic. Refuses the first fault.
void ValidateReferences(const tinygltf::Model& model, const ImportLimits& limits);

// The model from a validated parse; reads every accessor through ReadAccessor. Moves the decoded
// images out of `model`. Checks `token` between its steps.
std::shared_ptr<VrmModel> BuildModel(const Glb& glb, tinygltf::Model& model, const ImportLimits& limits,
                                     std::vector<std::string> warnings, const engine::CancellationToken& token);

}  // namespace vrm::detail
