#pragma once
// Capture mode shared by the legacy body solver and the spine solver.
namespace Tolvane {
// jump: root follows the hips freely; flat: root kept on the floor; upperbody: legs held still.
enum class MoCapMode : int { jump = 0, flat = 1, upperbody = 2 };
}  // namespace Tolvane
