#pragma once
// Finger driver of the full-body puppet (fingers from the hand late pass onto the SMPL-X rig).
// Stand-in: the full driver comes with its own subsystem; this one never binds, so it is never Ready
// and the tracking solution builds no finger chain.
#include "platform/engine/object.hpp"

namespace Orvat {

class SmplxFingerDriver {
public:
    explicit SmplxFingerDriver(engine::GameObject* puppet) {}
    bool Ready() const { return false; }
};

}  // namespace Orvat
