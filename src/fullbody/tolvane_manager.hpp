#pragma once
// The full-body companion manager (hub of the full-body line, under the full-body root, so inactive in
// half body). Not the application manager ::TolvaneManager but its companion: it keeps an
// in-memory copy of the few settings the full-body line needs (never saved) and mirrors them from the
// application manager every frame, forces the line's one operating mode (enhancedmode 1, capture mode
// jump), applies the face-capture option, shows or hides the model's separate head, relays the
// application manager's calibration and shares the main blender's smoothing times.
//
// Start, in order: find the application manager; copy its settings; ApplyFaceCap(facecap, false);
// krb.InitFilter(sensitivity) (the only builder of the bank the hand solvers use), krf.SetSensitivity,
// krb.SetMoCapMode(jump); flat := jump, enhancedmode := 1, isHorizontallyFlipped := flipped; LoadARkitCoef;
// krf.dominantEye; one subscription to the application manager's CalibrationChanged.
// Update: each mirrored setting that changed is copied and applied. LateUpdate: mcab's smoothing times
// go to every other entry of mirrorBlenders.
//
// LoadARkitCoef: the solver's arkitcoef from `ipSettings.arkitcoef`: comma-separated floats, each trimmed
//   and parsed in the invariant format (sign, decimal point, exponent; also "nan" and "inf", which the
//   solver then treats as 1); 1 for a part that does not parse and for every entry beyond the parts; all
//   1 for an empty or blank text.
// ApplyFaceCap(cap, restart): the option with qesh written as ebrin (and any value other than ebrin or
//   qesh as none) goes to `facecap` and the solver's cap; the solution feeds face weights exactly when it
//   is not none; switching from on to none zeroes the solver's store (Reset). Without a solution the
//   solution's flag and the restart are skipped, the rest goes on.
// Calibration: a Done phase (once per countdown, while active and enabled) runs CalibrateNow: the face
//   neutral := the solver's current bsv, then a body sample is requested from the pose feed, which
//   measures the level on its next processed pose and calls FinishCalibrationSampling inside that cycle.
//   A sample finished more than 2 s (unscaled) after the request is void: it logs a warning and calibrates
//   nothing more. Otherwise the feed's pending level is applied, krb.Calibrate(0), and the blenders are
//   calibrated one frame after the feed's ReanchorVersion changes (or after 2 s of frame time). A new
//   countdown drops a pending sample.
// InputError(i, port): i != 0 logs "[ORVAT] 数据源错误 <i> <port>".
// Missing references make the step that needs them do nothing. Main thread only.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "face/face_capture_options.hpp"
#include "fullbody/orvat_avatar_body.hpp"
#include "platform/engine/event.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/vector.hpp"

class TolvaneManager;  // the application manager

namespace Orvat {

namespace Tolvane {
class AvatarFace;
}
class HolisticTrackingSolution;
class MoCapAnimBlender;

class TolvaneManager : public engine::Component {
public:
    static constexpr float CalibrationMeasureTimeoutSec = 2.0f;
    static constexpr int ArkitCoefCount = 55;

    // The settings copy; never saved.
    struct IPSettings {
        std::int32_t sensitivity = 5;      // body filter sensitivity 1..5
        std::int32_t facesensitivity = 3;  // face anti-jitter sensitivity
        std::int32_t facecap = 1;          // none 0, ebrin 1, qesh 2
        std::int32_t flipped = 1;          // mirrored 1, else 0
        std::int32_t tolerance = 4;        // mirrored only
        std::int32_t dominanteye = 0;      // none 0, left 1, right 2
        std::string arkitcoef = DefaultArkitCoef();  // comma-separated per-channel face gains
        static std::string DefaultArkitCoef();
    };

    // ---- scene references ----
    engine::Ref<engine::GameObject> model;  // the output avatar
    bool manageModelHead = true;
    std::vector<engine::Ref<MoCapAnimBlender>> mirrorBlenders;
    engine::Ref<HolisticTrackingSolution> solution;
    engine::Ref<Tolvane::AvatarBody> krb;
    engine::Ref<Tolvane::AvatarFace> krf;
    engine::Ref<MoCapAnimBlender> mcab;

    IPSettings ipSettings;
    bool isHorizontallyFlipped = true;
    Tolvane::FaceCap facecap = Tolvane::FaceCap::none;  // the option in force (qesh stored as ebrin)
    int enhancedmode = 1;
    Tolvane::MoCapMode flat = Tolvane::MoCapMode::jump;

    // The application's normal frame rate.
    static int TargetFrameRate();

    void Start() override;
    void Update() override;
    void LateUpdate() override;
    void OnDestroy() override;

    void PullSettingsFromPelm();
    void LoadARkitCoef();
    void ApplyFaceCap(int cap, bool restartSolution);
    void InputError(int i, const std::string& port);

    // ---- calibration relay ----
    void OnPelmCalibrationChanged();
    void CalibrateNow();
    void calibrate();
    void FinishCalibrationSampling();
    void ApplyBodyCalibrationResult();
    void CalibrateBlenders();
    bool BodySamplePending() const { return _bodySamplePending; }

    // ---- head presentation ----
    bool PrimaryUsesBodyHead() const { return facecap == Tolvane::FaceCap::none; }
    void ApplyPrimaryHeadPresentation();
    bool PrimaryBodyShown() const;

    // ---- operations nothing calls ----
    void SetSensitivity(int s);
    void SetSensitivityFace(int s);
    void SetDominantEye(int e);
    void SetMirrored(bool m);
    void UpdateTolerance(int t) {}
    void SetModelVisible(bool visible);

private:
    engine::Routine CalibrateMcabAfterReanchor();
    void ResolvePrimaryAvatarComponents();
    void EnforcePrimaryMultiHeadPresentation();
    void RestorePrimaryHeadPresentation();

    engine::Ref<::TolvaneManager> _pelm;
    engine::EventToken _calibrationToken;
    int _lastPelmPhase = 0;  // CalibrationPhase: Idle 0, CountingDown 1, Done 2
    bool _bodySamplePending = false;
    float _bodySampleRequestedAt = 0.0f;
    std::array<float, 55> _faceNeutral{};

    engine::Ref<engine::Component> _primaryAnimator;
    engine::Ref<engine::GameObject> _primaryResolvedModel;
    engine::Ref<engine::Transform> _primaryHeadBone;
    std::vector<engine::Ref<engine::Component>> _primaryTolvaneHeadRenderers;
    engine::Vector3 _primaryHeadSingleScale{1.0f, 1.0f, 1.0f};
};

}  // namespace Orvat
