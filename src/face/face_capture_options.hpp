#pragma once
// The face-capture option and the dominant-eye setting, one definition for both lines and the settings
// record (whose integer fields `facecap` and `dominanteye` hold these values). Values outside the
// enumerators can be stored by a cast; readers treat them as none.
namespace Tolvane {

// Where the face weights come from: none (face capture off), ebrin (MediaPipe-style weights, smoothed
// by the anti-jitter) or qesh (weights of the tracker's face rig, used as they come).
enum class FaceCap : int { none = 0, ebrin = 1, qesh = 2 };

// The eye whose weights are copied onto the other one (none: each eye keeps its own).
enum class DominantEye : int { none = 0, left = 1, right = 2 };

}  // namespace Tolvane

namespace Orvat::Tolvane {
using FaceCap = ::Tolvane::FaceCap;
using DominantEye = ::Tolvane::DominantEye;
}  // namespace Orvat::Tolvane
