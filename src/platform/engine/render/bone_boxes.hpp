#pragma once
// A drawable stand-in for a skinned mesh that has points but no triangles (the default avatar's data):
// with points on two or more bones, a box along each bone to each child bone among the renderer's bones
// (a fifth as wide as long, at least 2 cm) and a 4 cm cube on each bone without one (turned along the
// bone from its parent); with points on one bone, the box the points span. The stand-in has the mesh's
// bone layout (its bind poses, each box bound wholly to its bone), so it is skinned like the mesh.
// Built from the bind poses and the bones' parent links; null when the mesh is not skinned or the
// renderer has no bones.
#include <memory>

#include "platform/engine/mesh.hpp"
#include "platform/engine/mesh_renderer.hpp"

namespace engine::render_detail {

inline constexpr float kBoneBoxMinWidth = 0.02f;
inline constexpr float kEndBoneCube = 0.04f;

std::shared_ptr<Mesh> BuildBoneBoxes(const SkinnedMeshRenderer& renderer, const Mesh& mesh);

}  // namespace engine::render_detail
