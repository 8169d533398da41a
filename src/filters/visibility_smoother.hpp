#pragma once
// The processing step shared by the two visibility managers (half-body and full-body line).
//
// A feeder writes the 33 raw pose visibilities (MediaPipe pose order, nominally 0..1) into
// WorldPoseVisibilities, sets `valid` to whether that frame had a tracked pose and then `received`.
// Once per frame (Update) the manager, when `received` is set:
//   - valid:   Filtered[i] := bank.UpdateLF(i, raw[i])            (the bank's cascade i)
//   - invalid: Filtered[i] := clamp01(bank.UpdateLF(i, Filtered[i]^2)), so a lost pose decays towards 0
//              while the stale raw input is ignored;
// then copies the two hand solvers' confidences (`lerp`), publishes the named outputs and clears both
// flags. Without `received` nothing changes, however many frames pass. Raw values are not clamped: the
// valid path passes what the feeder wrote (the feeders clamp or take the tracker's score).
//
// References (`fm`, `lh`, `rh`) are the components of those types on the same object, bound at Start.
// A missing one does not stop the manager: without the bank the step is skipped (the input stays
// pending); without a hand solver that hand's Lerp keeps its value (0 unless bound before). Each missing
// reference is logged once per manager.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "platform/engine/log.hpp"
#include "platform/engine/mathf.hpp"
#include "platform/engine/object.hpp"

namespace Tolvane {

// Shoulder outputs exist on the half-body manager only.
template <bool>
struct ShoulderVisibilities {};
template <>
struct ShoulderVisibilities<true> {
    float VisibilityLeftShoulder = 0.0f;   // filtered visibility of landmark 11
    float VisibilityRightShoulder = 0.0f;  // filtered visibility of landmark 12
};

// The hand confidence a hand solver publishes in its `lerp` field; 0 for a solver type that publishes
// none (a stand-in that only takes landmarks).
template <class Hand>
float PublishedHandConfidence(const Hand& hand) {
    if constexpr (requires { hand.lerp; }) {
        return hand.lerp;
    } else {
        return 0.0f;
    }
}

template <class Bank, class LeftHand, class RightHand, bool WithShoulders>
class VisibilitySmoother : public engine::Component, public ShoulderVisibilities<WithShoulders> {
public:
    static constexpr int LandmarkCount = 33;
    // Pose landmarks behind the named outputs.
    static constexpr int Nose = 0, LeftShoulder = 11, RightShoulder = 12, LeftWrist = 15, RightWrist = 16,
                         LeftHip = 23, RightHip = 24, LeftAnkle = 27, RightAnkle = 28;

    float VisibilityNose = 0.0f;
    float VisibilityLeftHand = 0.0f;
    float VisiblityRightHand = 0.0f;  // spelt so: readers use this name
    float VisibilityHip = 0.0f;       // mean of the two hips
    float VisibilityLeftLeg = 0.0f;
    float VisibilityRightLeg = 0.0f;
    float LerpLeftHand = 0.0f;
    float LerpRightHand = 0.0f;

    engine::Ref<Bank> fm;
    engine::Ref<RightHand> rh;
    engine::Ref<LeftHand> lh;

    // Input, written in place by the feeder; never replaced.
    std::array<float, LandmarkCount> WorldPoseVisibilities{};
    // Output, smoothed per landmark.
    std::array<float, LandmarkCount> FilteredWorldPoseVisibilities{};
    bool received = false;  // a new frame has been written since the last processing
    bool valid = false;     // that frame had a tracked pose

    void Start() override {
        fm = GetComponent<Bank>();
        rh = GetComponent<RightHand>();
        lh = GetComponent<LeftHand>();
    }
    void Update() override { Step(); }

    // One processing step (see the file comment). True when a pending frame was processed.
    bool Step() {
        if (!received) return false;
        Bank* bank = fm.get();
        if (bank == nullptr) {
            ReportOnce(bankReported_, "no filter bank on this object; visibility smoothing is skipped");
            return false;
        }
        auto& filtered = FilteredWorldPoseVisibilities;
        if constexpr (requires(std::span<const float> in, std::span<float> out) { bank->UpdateLFs(in, out); }) {
            // The bank's whole-frame form of the same calls.
            if (valid) {
                bank->UpdateLFs(WorldPoseVisibilities, filtered);
            } else {
                for (float& v : filtered) v = v * v;
                bank->UpdateLFs(filtered, filtered);
                for (float& v : filtered) v = engine::Mathf::Clamp01(v);
            }
        } else if (valid) {
            for (int i = 0; i < LandmarkCount; ++i) filtered[i] = bank->UpdateLF(i, WorldPoseVisibilities[i]);
        } else {
            for (int i = 0; i < LandmarkCount; ++i) {
                const float v = filtered[i];
                filtered[i] = engine::Mathf::Clamp01(bank->UpdateLF(i, v * v));
            }
        }
        if (const RightHand* hand = rh.get()) {
            LerpRightHand = PublishedHandConfidence(*hand);
        } else {
            ReportOnce(rightReported_, "no right hand solver on this object; its hand confidence stays as it is");
        }
        if (const LeftHand* hand = lh.get()) {
            LerpLeftHand = PublishedHandConfidence(*hand);
        } else {
            ReportOnce(leftReported_, "no left hand solver on this object; its hand confidence stays as it is");
        }
        VisibilityNose = filtered[Nose];
        VisibilityLeftHand = filtered[LeftWrist];
        VisiblityRightHand = filtered[RightWrist];
        if constexpr (WithShoulders) {
            this->VisibilityLeftShoulder = filtered[LeftShoulder];
            this->VisibilityRightShoulder = filtered[RightShoulder];
        }
        VisibilityHip = (filtered[LeftHip] + filtered[RightHip]) * 0.5f;
        VisibilityLeftLeg = filtered[LeftAnkle];
        VisibilityRightLeg = filtered[RightAnkle];
        received = false;
        valid = false;
        return true;
    }

private:
    void ReportOnce(bool& reported, std::string_view what) {
        if (reported) return;
        reported = true;
        engine::Log::Warning(std::string("[VisibilityManager] ") + std::string(what), this);
    }

    bool bankReported_ = false;
    bool leftReported_ = false;
    bool rightReported_ = false;
};

}  // namespace Tolvane
