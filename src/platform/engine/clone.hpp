#pragma once
// Copies of scene subtrees for display (a second head showing other weights beside the first).
#include <string>

#include "platform/engine/object.hpp"

namespace engine {

// Copies `original` and all its descendants (inactive ones included) under the original's parent, as
// the last sibling, named `name`. Each copy has the original's local pose, active flag, layer and tag.
// Renderers come along: skinned mesh renderers with their mesh, materials, blendshape weights, shadow
// flags and enabled flag, their bones and root bone mapped to the copies when they lie inside the
// subtree (bones outside stay the original ones); mesh filters and mesh renderers likewise. Nothing else
// is copied: no behaviour (scripts, animators) runs on the copy. Null with an error for a null or
// destroyed original or without a World.
GameObject* CloneSubtree(GameObject* original, std::string name);

}  // namespace engine
