#pragma once
// The full-body companion manager of the main scene.
// Stand-in: the full component comes with its own subsystem. Only the calls that feed and steer the
// full-body face solver are here; each does nothing where the reference it needs is missing.
//
// LoadARkitCoef: the solver's arkitcoef from the settings text `ipSettings.arkitcoef`: comma-separated
//   floats, each trimmed and parsed in the invariant format (sign, decimal point, exponent; also "nan"
//   and "inf", which the solver then treats as 1); 1 for a part that does not parse and for every entry
//   beyond the parts; all 1 for an empty or blank text.
// ApplyFaceCap(cap, restart): the option with qesh written as ebrin (and any value other than ebrin or
//   qesh as none) goes to `facecap` and the solver's cap; the solution feeds face weights exactly when it
//   is not none; switching from on to none zeroes the solver's store (Reset). Restarting the solution is
//   not part of this stand-in.
// CalibrateNow: the solver's Calibrate with a copy of its current bsv.
// Main thread only.
#include <array>
#include <cstdint>
#include <string>

#include "platform/engine/object.hpp"

namespace Orvat {

namespace Tolvane {
class AvatarFace;
}
class HolisticTrackingSolution;

class TolvaneManager : public engine::Component {
public:
    struct Settings {
        std::string arkitcoef;     // comma-separated per-channel face gains
        std::int32_t facecap = 1;  // none 0, ebrin 1, qesh 2
    };

    Settings ipSettings;
    engine::Ref<Tolvane::AvatarFace> krf;
    engine::Ref<HolisticTrackingSolution> solution;
    std::int32_t facecap = 0;  // the option in force (qesh stored as ebrin)

    void LoadARkitCoef();
    void ApplyFaceCap(int cap, bool restartSolution);
    void CalibrateNow();

private:
    std::array<float, 55> _faceNeutral{};
};

}  // namespace Orvat
