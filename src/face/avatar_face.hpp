#pragma once
// Legacy face solver of the half-body line, a component on the legacy solver rig (the manager's `krf`).
//
// It holds raw face weights (`bsv`: the 52 schema channels, then head yaw, pitch and roll) and their
// calibrated neutral (`init_bs`). The face channel store reads both on its fallback path, when no
// outside face input is active. Nothing in this system writes `bsv` or the flags, so that path
// publishes zeros; the arrays always exist (fixed length 55).
//
// Late pass, execution order 0: `received` and `validInput` are cleared every late frame (whether the
// store's fallback, also at order 0, sees them set depends on creation order). Main thread only.
#include <array>

#include "face/face_capture_options.hpp"
#include "platform/engine/object.hpp"

namespace Tolvane {

class FilterManager;

class AvatarFace : public engine::Component {
public:
    static constexpr int ChannelCount = 55;

    bool received = false;    // a frame was delivered since the last late frame
    bool validInput = false;  // that frame carried face weights
    bool validHead = false;   // head angles are valid
    // Half-body filter bank; looked up on the own object when the component starts (or on the first
    // SetSensitivity) when not set.
    engine::Ref<FilterManager> fm;
    DominantEye dominantEye = DominantEye::none;
    FaceCap cap = FaceCap::none;
    std::array<float, ChannelCount> bsv{};      // raw weights, 0..1 (head angles as given)
    std::array<float, ChannelCount> init_bs{};  // neutral
    float strength = 1.0f;                      // gain applied by the store's fallback path

    // init_bs := bsv.
    virtual void Calibrate() { init_bs = bsv; }
    // init_bs := 0.
    void ResetCalibration() { init_bs.fill(0.0f); }
    void SetStrength(float s) { strength = s; }
    void SetDominantEye(DominantEye de) { dominantEye = de; }
    // Face sensitivity: looks the filter bank up on the own object when it is missing, then hands the
    // level on unchanged to its UpdateFacialParams (which clamps it). Without a bank: nothing.
    void SetSensitivity(int sensitivity);

    void Start() override;
    void LateUpdate() override;

private:
    void ResolveFilterBank();
};

}  // namespace Tolvane
