#pragma once
// Visibility smoother of the half-body line, on the legacy solver rig beside the half-body filter bank and
// the legacy hand solvers. The input router writes WorldPoseVisibilities (the fourth value of each world
// pose landmark), sets `valid` to whether the frame had a tracked pose and sets `received`; the blenders
// read FilteredWorldPoseVisibilities, the hand confidences and the named outputs, and the motion senders
// stream six of them. The processing step is described in visibility_smoother.hpp; this manager also
// publishes the two shoulder outputs (landmarks 11 and 12).
#include "filters/filter_manager.hpp"
#include "filters/visibility_smoother.hpp"
#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"

namespace Tolvane {

class VisibilityManager : public VisibilitySmoother<FilterManager, AvatarHandLeft, AvatarHandRight, true> {};

}  // namespace Tolvane
