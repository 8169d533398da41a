#pragma once
// The developer diagnostics a run switches on (the host's --diagnostics list), wired into the scenes as
// they load: the keypoint recorder on the landmark router, recording from the start; the filter-tuning
// probe, recording by itself for 10 s; a rest-pose dumper on the output rig ("robot"). Off unless
// Install is called. Main thread.
#include "platform/engine/object.hpp"

namespace Tolvane {

class DeveloperDiagnostics : public engine::Component {
public:
    struct Switches {
        bool keypoints = false;
        bool filterProbe = false;
        bool restDump = false;
    };

    // Sets the static switches now and, after the first scene load, creates "[DeveloperDiagnostics]"
    // (kept across scene loads), which attaches the instruments as their hosts appear.
    static void Install(const Switches& on);

    void Update() override;

private:
    static void Spawn();
    static Switches& switches();
    bool dumperPlaced_ = false;
};

}  // namespace Tolvane
