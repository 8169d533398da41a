#pragma once
// The per-run analytics event (static state).
// Stand-in: the full component comes with its own subsystem.
//
// SampleTracking is what the tracking controller calls at the end of every frame in which it is started.
// Here it only counts the calls and keeps the controller it was given. It is defined in the header
// because the tracking library calls it and does not link the application library.
namespace Pelm::NativeHolistic {
class NativeHolisticController;
}

class PelmAnalytics {
public:
    // Arms the event once per process (the manager's start).
    static void Arm() { armed_ = true; }
    static bool armed() { return armed_; }
    static void SampleTracking(const Pelm::NativeHolistic::NativeHolisticController& controller) {
        ++sampleCount_;
        lastController_ = &controller;
    }

    static int sampleCount() { return sampleCount_; }
    static const Pelm::NativeHolistic::NativeHolisticController* lastController() { return lastController_; }
    static void ResetForTests() {
        sampleCount_ = 0;
        lastController_ = nullptr;
        armed_ = false;
    }

private:
    static inline bool armed_ = false;
    static inline int sampleCount_ = 0;
    static inline const Pelm::NativeHolistic::NativeHolisticController* lastController_ = nullptr;
};
