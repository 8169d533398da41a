#pragma once
// Full-body left-hand solver of the source puppet: takes the hand landmarks the full-body tracking
// solution writes on every hand packet and publishes the hand confidence that the full-body visibility
// smoother copies.
// Stand-in: the full component comes with its own subsystem. Its solve step does nothing yet, so
// `filteredlandmarks` and `diagnosticConsumedLandmarks` stay zero and `lastValidTime` stays -999.
#include <array>

#include "hands/hand_spread.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/vector.hpp"

namespace Orvat::Tolvane {

class AvatarHandLeft : public engine::Component {
public:
    static constexpr int LandmarkCount = 21;

    // ---- input, written by the tracking solution before every solve step ----
    // Normalised image landmarks (x already 1 - x when the avatar is mirrored).
    std::array<engine::Vector3, LandmarkCount> landmarks{};
    bool received = false;    // set before every solve step
    bool validInput = false;  // this side's hand was in the packet

    // ---- output of the solve step ----
    // Hand confidence in [0, 1], rewritten on every hand packet by the solver.
    float lerp = 0.0f;
    float lastValidTime = -999.0f;  // motion-clock unscaled time of the last valid solve
    std::array<engine::Vector3, LandmarkCount> filteredlandmarks{};
    std::array<engine::Vector3, LandmarkCount> diagnosticConsumedLandmarks{};

    // One solve step (spelt so: its callers use this name).
    void FixeUpdate() {}
};

}  // namespace Orvat::Tolvane
