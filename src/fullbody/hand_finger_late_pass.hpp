#pragma once
// Hand late pass of the full-body puppet (wrists and fingers from the submitted hand landmarks) and the
// finger clamp after it.
// Stand-in: the full components come with their own subsystem. Nothing creates them while the finger
// driver is never ready; the calls the tracking solution makes are accepted and do nothing.
#include <cstdint>
#include <span>

#include "platform/engine/object.hpp"
#include "platform/engine/vector.hpp"

namespace Orvat {

class MoCapAnimBlender;
class SmplxFingerDriver;

// One side's hand packet: landmarks in width units, y up (always given, also when not valid); raw
// landmarks empty when none are submitted.
struct HandInput {
    bool valid = false;
    std::span<const engine::Vector3> landmarks;
    std::span<const engine::Vector3> rawLandmarks;
    std::uint64_t packetTimestamp = 0;
    std::int64_t lossGeneration = 0;
    bool metricDepth = false;
};

class HandFingerLatePass : public engine::Component {
public:
    int executionOrder() const override { return 2100; }
    bool trustInputFully = true;

    void Init(SmplxFingerDriver* driver, MoCapAnimBlender* transitionSettings) {}
    void Submit(bool isLeft, const HandInput& input) {}
    void ResetInputTrust() {}
};

class FingerFix : public engine::Component {
public:
    int executionOrder() const override { return 2200; }
};

}  // namespace Orvat
