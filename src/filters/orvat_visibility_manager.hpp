#pragma once
// Visibility smoother of the full-body line, on the full-body source puppet beside the full-body filter
// bank and the full-body hand solvers. The full-body tracking solution writes its input (clamped
// visibilities, `valid`, `received`) and the body-mode switch clears it; the full-body blender and the
// visibility trace read it. The processing step is described in visibility_smoother.hpp; this manager has
// no shoulder outputs.
#include "filters/orvat_filter_manager.hpp"
#include "filters/visibility_smoother.hpp"
#include "hands/avatar_hand_left.hpp"
#include "hands/avatar_hand_right.hpp"

namespace Orvat::Tolvane {

class VisibilityManager
    : public ::Tolvane::VisibilitySmoother<FilterManager, AvatarHandLeft, AvatarHandRight, false> {};

}  // namespace Orvat::Tolvane
