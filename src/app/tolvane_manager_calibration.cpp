// The calibration countdown and the mode switches of the application manager.
//
// Countdown: 6 s of scaled frame time; in its last 2 s, 0.5 s of unscaled time without a person (each
// frame counting at most 0.1 s, so one long frame cannot cancel alone) cancels it with a toast. At zero,
// with a person in view, every half-body solver and the face are calibrated in one frame; the phase is
// Done for 2 s of scene time, then Idle. Every (phase, seconds) change raises CalibrationChanged once.
#include <algorithm>
#include <exception>

#include "app/tolvane_manager.hpp"
#include "app/ui/main_hud_controller.hpp"
#include "face/avatar_face.hpp"
#include "face/face_cap_result.hpp"
#include "filters/filter_manager.hpp"
#include "halfbody/avatar_body.hpp"
#include "halfbody/avatar_body2.hpp"
#include "halfbody/native_face_pose_driver.hpp"
#include "halfbody/spine_combiner.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mathf.hpp"
#include "platform/engine/time.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"
#include "tracking/native_holistic_android.hpp"

namespace {
constexpr const char* kHideText = "HideText";
constexpr float kMaxNoPersonStep = 0.1f;  // seconds of absence one frame may add
constexpr float kHideTextDelay = 2.0f;
constexpr float kDebounceSeconds = 0.5f;
}  // namespace

void TolvaneManager::ChangeCalibration(CalibrationPhase phase, int seconds) {
    if (phase == calibrationState_ && seconds == calibrationSecondsLeft_) return;
    calibrationState_ = phase;
    calibrationSecondsLeft_ = seconds;
    CalibrationChanged.Raise();
}

void TolvaneManager::SetCalibration(CalibrationPhase phase, int seconds) { ChangeCalibration(phase, seconds); }

bool TolvaneManager::CalibrationPersonPresent() {
    if (!_calibrationInput) _calibrationInput = FindObjectOfType<Tolvane::MediaPipeInputSourceController>();
    return !_calibrationInput || _calibrationInput->PersonPresent();
}

void TolvaneManager::calibrate() {
    if (updateTime) {
        updateTime = false;
        currentTime = 0.0f;
        ChangeCalibration(CalibrationPhase::Idle, 0);  // a pending HideText stays scheduled
        return;
    }
    currentTime = startTime;
    updateTime = true;
    _calibrationNoPersonSec = 0.0f;
    CancelInvoke(kHideText);
    lastCalibrationSecond = static_cast<int>(currentTime);
    ChangeCalibration(CalibrationPhase::CountingDown, lastCalibrationSecond);
}

void TolvaneManager::CancelCalibrationNoPerson() {
    updateTime = false;
    currentTime = 0.0f;
    lastCalibrationSecond = -1;
    _calibrationNoPersonSec = 0.0f;
    CancelInvoke(kHideText);
    ChangeCalibration(CalibrationPhase::Idle, 0);
    if (auto* hud = FindObjectOfType<Pelm::UIToolkitUI::MainHudController>())
        hud->ShowErrorToast(NoPersonToastKey, NoPersonToastFallback);
}

void TolvaneManager::HideText() { ChangeCalibration(CalibrationPhase::Idle, 0); }

void TolvaneManager::Update() {
    if (!updateTime) return;
    if (currentTime > CalibrationPersonCheckSec || CalibrationPersonPresent()) {
        _calibrationNoPersonSec = 0.0f;
    } else {
        _calibrationNoPersonSec += std::min(engine::Time::unscaledDeltaTime(), kMaxNoPersonStep);
        if (_calibrationNoPersonSec >= CalibrationNoPersonGraceSec) {
            CancelCalibrationNoPerson();
            return;
        }
    }
    currentTime -= engine::Time::deltaTime();
    const int s = static_cast<int>(currentTime);  // truncation toward zero
    if (s != lastCalibrationSecond) {
        lastCalibrationSecond = s;
        ChangeCalibration(CalibrationPhase::CountingDown, s);
    }
    if (currentTime > 0.0f) return;
    if (!CalibrationPersonPresent()) {
        CancelCalibrationNoPerson();
        return;
    }
    updateTime = false;
    currentTime = 0.0f;
    lastCalibrationSecond = -1;
    CalibrateAllSolvers();
    ChangeCalibration(CalibrationPhase::Done, 0);
    CancelInvoke(kHideText);
    Invoke(kHideText, kHideTextDelay, [this] { HideText(); });
}

// Legacy body, spine, legacy face, face store, head driver, tracked rig: in this order, one frame.
void TolvaneManager::CalibrateAllSolvers() {
    if (krb) krb->Calibrate(0);
    if (SpineCombiner* spine = SpineCombiner::ActiveInstance()) spine->calibrateNextPose = true;
    if (Required(static_cast<bool>(krf), "krf")) krf->Calibrate();
    if (Tolvane::FaceCapResult* store = Tolvane::FaceCapResult::ActiveInstance()) store->CalibrateExternalNeutral();
    if (auto* head = FindObjectOfType<Tolvane::NativeFacePoseDriver>()) head->Calibrate();
    if (Required(static_cast<bool>(ar), "ar")) {
        ar->CalibrateHead();
        ar->CalibrateBodyYaw();
    }
}

// ---- mode switches ----

void TolvaneManager::SetFullBody(bool value) {
    if (ipSettings) ipSettings->fullbody = value ? 1 : 0;
    if (!BodyModeChanged.empty()) BodyModeChanged.Raise(FullBody());
}

void TolvaneManager::SetQeshFaceCap(bool value) {
    if (ipSettings) ipSettings->qeshFaceCap = value ? 1 : 0;
    try {
        Pelm::NativeHolistic::NativeHolisticAndroid::SetFaceRigEnabled(value);
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("[TolvaneManager] face-rig switch failed: ") + e.what(), this);
    }
}

void TolvaneManager::PushQeshFaceCapToNative() {
    try {
        Pelm::NativeHolistic::NativeHolisticAndroid::SetFaceRigEnabled(ipSettings && ipSettings->qeshFaceCap == 1);
    } catch (const std::exception& e) {
        engine::Log::Error(std::string("[TolvaneManager] face-rig switch failed: ") + e.what(), this);
    }
}

void TolvaneManager::SetSensitivity(int sensitivity) {
    if (Tolvane::FilterManager* bank = Filters()) {
        bank->UpdateParams(sensitivity);
        if (ipSettings && ipSettings->mode == 2) bank->UpdateUpperbodyParams();
    }
    if (SpineCombiner* spine = SpineCombiner::ActiveInstance()) spine->SetSensitivity(sensitivity);
}

void TolvaneManager::SetSensitivityFace(int sensitivity) {
    if (Required(static_cast<bool>(krf), "krf")) krf->SetSensitivity(sensitivity);
    if (Tolvane::FaceCapResult* store = Tolvane::FaceCapResult::ActiveInstance()) store->SetSensitivity(sensitivity);
}

engine::Routine TolvaneManager::DebouncedSave(float value) {
    co_await engine::WaitForSeconds{kDebounceSeconds};
    if (!ipSettings) co_return;
    IPSettings record = *ipSettings;
    record.strength = engine::Mathf::Round(value * 100.0f) / 100.0f;
    SaveSettings(record);
}
