#pragma once
// The body-mode switch between the half-body and the full-body line.
// Stand-in: only its first apply. At Start it defers the tracking solution's own start; one frame later
// it plays the solution when the application manager is in full body, else it deactivates the full-body
// root. Mode changes after that come with the full component.
#include "platform/engine/object.hpp"

namespace Orvat {

class HolisticTrackingSolution;

class BodyModeSwitch : public engine::Component {
public:
    engine::Ref<engine::GameObject> orvatRoot;
    engine::Ref<HolisticTrackingSolution> solution;

    void Start() override;
    // Whether the first apply has run, and the mode it applied.
    bool applied() const { return applied_; }
    bool appliedFullBody() const { return appliedFullBody_; }

private:
    engine::Routine FirstApply();
    bool applied_ = false;
    bool appliedFullBody_ = false;
};

}  // namespace Orvat
