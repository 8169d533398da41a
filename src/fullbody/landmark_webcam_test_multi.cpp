/*
 * Turns an externally supplied 3D body pose into smoothed joints on the avatar controllers found
 * at start. FeedExternalPose checks the input, lets the tracker assign ids and select the primary,
 * and passes the front person to ProcessPerson, which guards the forearms, filters, levels and
 * pushes the joints. Filter memory is held per track id and returned to a pool when the tracker
 * drops the id. The joints of the current cycle live in one shared buffer that the steps edit in
 * place, so their order decides what each step sees. Update only hides developer views and rolls
 * the timing window.
 */
#include "fullbody/landmark_webcam_test_multi.hpp"

#include <algorithm>
#include <cmath>

#include "diagnostics/filter_tuning_probe.hpp"
#include "diagnostics/hand_stability_diagnostics.hpp"
#include "filters/orvat_filter_manager.hpp"
#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/mathf.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/time.hpp"

namespace Orvat {

namespace {

using engine::Mathf;
using engine::Matrix4x4;
using engine::Quaternion;
using engine::Vector3;

// Colours of the person slots of the developer views.
constexpr std::array<engine::Color, LandmarkWebcamTestMulti::PersonPaletteSize> kPersonPalette = {{
    {0.0f, 1.0f, 0.0f, 1.0f},
    {1.0f, 0.5f, 0.0f, 1.0f},
    {0.0f, 0.6f, 1.0f, 1.0f},
    {1.0f, 0.0f, 0.8f, 1.0f},
    {1.0f, 1.0f, 0.0f, 1.0f},
    {0.0f, 1.0f, 1.0f, 1.0f},
    {1.0f, 0.2f, 0.2f, 1.0f},
    {0.7f, 0.4f, 1.0f, 1.0f},
}};

constexpr int kRateHistoryReserve = 512;  // 0.6 s of samples at well above any pose rate

// Upper limit first, then the lower (a reversed range yields the lower limit).
float ClampUpperFirst(float v, float lo, float hi) { return Mathf::Max(Mathf::Min(v, hi), lo); }

// ---- what the feed reads of the companion manager and the blender ----
bool InEnhancedMode(const TolvaneManager& m) { return m.enhancedmode == 1; }
int SensitivitySetting(const TolvaneManager& m) { return m.ipSettings.sensitivity; }
MoCapAnimBlender* Blender(const TolvaneManager& m) { return m.mcab.get(); }

}  // namespace

// Everything the feed keeps per track id. One object per track with state; released objects are kept
// for the next track, so a new track costs no allocation once the pool has seen as many tracks.
struct LandmarkWebcamTestMulti::TrackState {
    int trackId = -1;
    // A has flag says whether the data beside it is in use. Releasing a track clears only the
    // flags and leaves old values behind, so whoever sets a flag must also initialise its data.
    bool hasFilters = false;
    std::array<Tolvane::OneEuroFilter3, FilterJointCount> euro{};
    bool hasDeadbandHold = false;
    std::array<Vector3, FilterJointCount> deadbandHold{};
    bool hasSourceTime = false;
    double lastSourceTime = 0.0;
    bool hasPelvis = false;
    Tolvane::KalmanFilter::Measurement<Vector3> pelvis{};
    bool hasRightGuard = false;
    ForearmGeometryGuardState rightGuard{};
    bool hasLeftGuard = false;
    ForearmGeometryGuardState leftGuard{};

    bool HasAny() const {
        return hasFilters || hasDeadbandHold || hasSourceTime || hasPelvis || hasRightGuard || hasLeftGuard;
    }
};

LandmarkWebcamTestMulti::LandmarkWebcamTestMulti() {
    _personsThisFrame.reserve(16);
    // Sized once to the full filter count; later code indexes it up to n, which is capped at that
    // same count.
    _frameJoints.assign(FilterJointCount, Vector3{});
    _primaryJoints.reserve(FilterJointCount);
    _trackStates.reserve(16);
    _trackStatePool.reserve(16);
    _controllerScratch.reserve(8);
    for (int s = 0; s < 2; ++s) {
        _sxRateHist[s].reserve(kRateHistoryReserve);
        _sxRateTime[s].reserve(kRateHistoryReserve);
    }
}

LandmarkWebcamTestMulti::~LandmarkWebcamTestMulti() = default;

// ---- lifecycle ----

void LandmarkWebcamTestMulti::Start() {
    engine::Application::SetTargetFrameRate(TolvaneManager::TargetFrameRate());
    engine::QualitySettings::SetVSyncCount(0);
    _avatarControllersSmplx.clear();
    if (autoFindAvatarControllers) {
        engine::Object::FindObjectsOfType(_controllerScratch);
        for (AvatarControllerSmplx* c : _controllerScratch) _avatarControllersSmplx.emplace_back(c);
        _controllerScratch.clear();
    }
    Manager();
    HideGuardOffPreview();
}

void LandmarkWebcamTestMulti::Update() {
    const std::int64_t t0 = engine::Stopwatch::GetTimestamp();
    const TolvaneManager* manager = Manager();
    HideGuardOffPreview();
    if (manager != nullptr && !InEnhancedMode(*manager)) HideAllSkeletons();
    _tpMainTicks += engine::Stopwatch::GetTimestamp() - t0;
    const float now = engine::Time::unscaledTime();
    // A new window starts on first use, after five seconds, or when the clock falls behind the
    // window's start. A window opened at 12 has _tpNext 17, so a time of 11 restarts it.
    if (_tpNext <= 0.0f || now < _tpNext - 5.0f || now >= _tpNext) {
        _tpCycles = _tpFreshFrames = _tpMainTicks = _tpMainTicksMaxFrame = _tpMainTicksThisFrame = 0;
        _tpFrame0 = engine::Time::frameCount();
        _tpMainFrame = -1;
        _tpNext = now + 5.0f;
    }
}

void LandmarkWebcamTestMulti::OnDisable() {
    // Runs before the guard flags are cleared, because it uses them to find the records that need
    // closing. Filters, holds and pelvis state survive a disable.
    ArmLockLogDropAll("disabled");
    for (auto& ts : _trackStates) ts->hasRightGuard = ts->hasLeftGuard = false;
    _primaryRightForearmGuardHolding = _primaryLeftForearmGuardHolding = false;
}

void LandmarkWebcamTestMulti::OnDestroy() {
    // Destroys only the preview object held in the auto-created reference; a controller assigned
    // from elsewhere is left alone.
    if (engine::GameObject* preview = _autoCreatedGuardOffPreview.get()) engine::Object::Destroy(preview);
    _autoCreatedGuardOffPreview = nullptr;
}

// ---- developer views ----

void LandmarkWebcamTestMulti::HideGuardOffPreview() {
    _guardOffComparisonActive = false;
    if (AvatarControllerSmplx* preview = guardOffPreviewController.get()) {
        engine::GameObject* object = preview->gameObject();
        if (object != nullptr && object->activeSelf()) object->SetActive(false);
    }
}

void LandmarkWebcamTestMulti::HideAllSkeletons() {
    for (engine::GameObject* root : {_skeletonRoot.get(), _rawSkeletonRoot.get()})
        if (root != nullptr && root->activeSelf()) root->SetActive(false);
}

// Falls back to the track id when the tracker has no colour slot for it. Negative ids map to 0,
// which keeps the palette index in PersonColor from going negative; slot 9 wraps to colour 1 of 8.
int LandmarkWebcamTestMulti::ColorIndexFor(int trackId) const {
    if (trackId < 0) return 0;
    const int slot = _tracker.ColorSlotOf(trackId);
    return slot >= 0 ? slot : trackId;
}

engine::Color LandmarkWebcamTestMulti::PersonColor(int trackId) const {
    return kPersonPalette[static_cast<std::size_t>(ColorIndexFor(trackId) % PersonPaletteSize)];
}

// Returns the first live controller that is not the guard-off preview, or null when there is none.
AvatarControllerSmplx* LandmarkWebcamTestMulti::OfflineRawAvatarPreviewController() const {
    const AvatarControllerSmplx* preview = guardOffPreviewController.get();
    for (const auto& c : _avatarControllersSmplx)
        if (AvatarControllerSmplx* controller = c.get(); controller != nullptr && controller != preview)
            return controller;
    return nullptr;
}

// Copies the body block out of the shared joint buffer and fills joints at or beyond n with zero.
// What the copy represents depends on when it is called: ProcessPerson takes it before and after
// filtering, and the capture below takes it after levelling.
void LandmarkWebcamTestMulti::CopyHandDiagnosticSmplx(int n, std::span<Vector3> out) const {
    for (int k = 0; k < kSmplxBlock; ++k) {
        const int j = SmplxBodyFirst + k;
        out[static_cast<std::size_t>(k)] = j < n ? _frameJoints[static_cast<std::size_t>(j)] : Vector3::zero();
    }
}

// Must run after levelling and before the push: the corrected block is read from the shared buffer
// here, while the raw and filtered blocks were stored earlier in the same cycle.
void LandmarkWebcamTestMulti::CaptureHandDiagnosticSmplx(const PersonBbox& person, int n, int sensitivity,
                                                         bool filterSeed, bool filterReset, float filterDt,
                                                         bool pelvisThisCycle) {
    CopyHandDiagnosticSmplx(n, _handDiagnosticCorrected);
    SmplxMetadata m;
    m.sourceFrame = _cSourceFrame;
    m.sourceTime = _cSourceTime;
    m.trackId = person.trackId;
    m.slotId = 0;
    m.sourceWidth = _srcW;
    m.sourceHeight = _srcH;
    // The box is tracked by its centre but reported by its corner: centre 100 with width 40 gives
    // 80.
    m.bboxX = person.cx - person.w / 2.0f;
    m.bboxY = person.cy - person.h / 2.0f;
    m.bboxW = person.w;
    m.bboxH = person.h;
    m.confidence = person.conf;
    m.filterEnabled = enableFiltering ? 1 : 0;
    m.filterSeed = filterSeed ? 1 : 0;
    m.filterReset = filterReset ? 1 : 0;
    m.sensitivity = sensitivity;
    const Tolvane::OneEuroPreset preset = BodyOneEuroPresetFor(sensitivity);
    m.minCutoff = preset.minCutoff;
    m.beta = preset.beta;
    m.dCutoff = bodyOneEuroDCutoff;
    m.filterDt = filterDt;
    m.levelEnabled = Mathf::Abs(levelCorrectionDeg) > 0.0001f ? 1 : 0;
    m.pitchDeg = levelCorrectionDeg;
    m.homographyValid = 0;  // frames are used as the body model gives them
    m.h00 = _cH(0, 0), m.h01 = _cH(0, 1), m.h02 = _cH(0, 2);
    m.h10 = _cH(1, 0), m.h11 = _cH(1, 1), m.h12 = _cH(1, 2);
    m.h20 = _cH(2, 0), m.h21 = _cH(2, 1), m.h22 = _cH(2, 2);
    m.pelvisForPositionValid = pelvisThisCycle ? 1 : 0;
    m.pelvisForPosition = _posPelvMm;
    m.reanchorVersion = _reanchorVersion;
    if (const AvatarControllerSmplx* controller = OfflineRawAvatarPreviewController()) {
        m.controllerId = controller->instanceId();
        m.poseSerial = static_cast<std::int64_t>(controller->PoseSerial());
        if (const engine::Animator* animator = controller->GetComponent<engine::Animator>())
            m.animatorId = animator->instanceId();
    }
    m.isPrimary = 1;
    if (const TolvaneManager* manager = _manager.get()) {
        m.enhancedMode = InEnhancedMode(*manager) ? 1 : 0;
        m.mocapMode = static_cast<int>(manager->flat);
    }
    HandStabilityDiagnostics::CaptureSmplx(m, _handDiagnosticRaw, _handDiagnosticFiltered, _handDiagnosticCorrected);
}

// ---- references ----

TolvaneManager* LandmarkWebcamTestMulti::Manager() {
    // Searches the scene only while the cached reference is empty, so a manager that appears late
    // is still picked up by a later call.
    if (!_manager) _manager = engine::Object::FindObjectOfType<TolvaneManager>();
    return _manager.get();
}

int LandmarkWebcamTestMulti::CurrentBodySensitivity() const {
    // Being const, this cannot fill the cache and searches each time the reference is empty.
    // Without a manager the sensitivity is 5.
    const TolvaneManager* m = _manager ? _manager.get() : engine::Object::FindObjectOfType<TolvaneManager>();
    return m != nullptr ? SensitivitySetting(*m) : 5;
}

// A custom preset counts only if the list reaches that sensitivity and its minCutoff is positive;
// otherwise the built-in one applies. Sensitivity 7 is clamped to 5, and with a custom list of
// three entries the fifth default is used.
Tolvane::OneEuroPreset LandmarkWebcamTestMulti::BodyOneEuroPresetFor(int sensitivity) const {
    const int s = Mathf::Clamp(sensitivity, 1, 5);
    if (static_cast<int>(bodyOneEuroPresets.size()) >= s && bodyOneEuroPresets[s - 1].minCutoff > 0.0f)
        return bodyOneEuroPresets[s - 1];
    return DefaultBodyOneEuroPresets[s - 1];
}

// ---- per-track state ----

LandmarkWebcamTestMulti::TrackState* LandmarkWebcamTestMulti::FindTrackState(int trackId) const {
    for (const auto& ts : _trackStates)
        if (ts->trackId == trackId) return ts.get();
    return nullptr;
}

// The returned reference stays good while other tracks come and go, since the vector holds
// pointers and growing it does not move the objects. It ends its use for this track when the state
// is released to the pool.
LandmarkWebcamTestMulti::TrackState& LandmarkWebcamTestMulti::AcquireTrackState(int trackId) {
    if (TrackState* found = FindTrackState(trackId)) return *found;
    std::unique_ptr<TrackState> ts;
    if (!_trackStatePool.empty()) {
        ts = std::move(_trackStatePool.back());
        _trackStatePool.pop_back();
    } else {
        ts = std::make_unique<TrackState>();
    }
    ts->trackId = trackId;
    _trackStates.push_back(std::move(ts));
    return *_trackStates.back();
}

// Erasing shifts the later entries down by one, so a caller walking the list by index must stop or
// adjust afterwards.
void LandmarkWebcamTestMulti::ReleaseTrackState(std::size_t index) {
    std::unique_ptr<TrackState> ts = std::move(_trackStates[index]);
    _trackStates.erase(_trackStates.begin() + static_cast<std::ptrdiff_t>(index));
    const float now = engine::Time::unscaledTime();
    // Open guard records are closed before the flags go, because the next track to take this
    // object starts with a fresh guard state.
    if (ts->hasRightGuard) ForearmGuard::CloseRecord(ts->rightGuard, now);
    if (ts->hasLeftGuard) ForearmGuard::CloseRecord(ts->leftGuard, now);
    ts->trackId = -1;
    ts->hasFilters = ts->hasDeadbandHold = ts->hasSourceTime = ts->hasPelvis = false;
    ts->hasRightGuard = ts->hasLeftGuard = false;
    _trackStatePool.push_back(std::move(ts));
}

// Releasing from the back means no remaining entry has to be shifted.
void LandmarkWebcamTestMulti::ReleaseAllTrackStates() {
    while (!_trackStates.empty()) ReleaseTrackState(_trackStates.size() - 1);
}

LandmarkWebcamTestMulti::StoreSizes LandmarkWebcamTestMulti::storeSizes() const {
    StoreSizes s;
    for (const auto& ts : _trackStates) {
        s.filters += ts->hasFilters;
        s.deadbandHolds += ts->hasDeadbandHold;
        s.sourceTimes += ts->hasSourceTime;
        s.pelvis += ts->hasPelvis;
        s.rightGuards += ts->hasRightGuard;
        s.leftGuards += ts->hasLeftGuard;
    }
    s.colors = _tracker.colorSlotCount();
    return s;
}

// The pointer refers into the live track state. It is null when the track is unknown or that
// side's guard is not in use, and should not be kept across a feed, which may release the track.
const ForearmGeometryGuardState* LandmarkWebcamTestMulti::guardState(int trackId, bool left) const {
    const TrackState* ts = FindTrackState(trackId);
    if (ts == nullptr) return nullptr;
    if (left) return ts->hasLeftGuard ? &ts->leftGuard : nullptr;
    return ts->hasRightGuard ? &ts->rightGuard : nullptr;
}

// ---- intake ----

Matrix4x4 LandmarkWebcamTestMulti::IntrinsicMatrix(int w, int h, float fovDegrees) {
    const float f = static_cast<float>(std::max(w, h)) / (2.0f * Mathf::Tan(fovDegrees * Mathf::PI / 180.0f / 2.0f));
    Matrix4x4 k = Matrix4x4::identity();
    k(0, 0) = f;
    k(1, 1) = f;
    k(0, 2) = static_cast<float>(w) / 2.0f;
    k(1, 2) = static_cast<float>(h) / 2.0f;
    return k;
}

PersonTrackingSettings LandmarkWebcamTestMulti::TrackingSettings() const {
    return {trackCoastFrames, velSmoothing, maxPredictFrames, stickyPrimary, primarySwitchAreaRatio,
            primarySwitchHoldSeconds};
}

// The caller guarantees that joints holds at least n * 3 values; there is no bounds check here.
bool LandmarkWebcamTestMulti::JointsFinite(std::span<const float> joints, int n) const {
    for (std::size_t i = 0, end = static_cast<std::size_t>(n) * 3; i < end; ++i)
        if (!std::isfinite(joints[i])) return false;
    return true;
}

// Handles one cycle, with or without a person. An untracked or rejected pose still goes through
// the tracker as an empty list, so that it can drop tracks. A disabled component, an image side of
// 16 or less, or a manager outside enhanced mode returns before any state of the cycle changes.
// With no manager at all the pose is processed.
void LandmarkWebcamTestMulti::FeedExternalPose(std::span<const float> joints3dMm, int jointCount, bool tracked,
                                               float x1, float y1, float x2, float y2, float conf, int srcW,
                                               int srcH, std::int64_t sourceFrame, double sourceTime) {
    if (!isActiveAndEnabled()) return;
    const TolvaneManager* manager = Manager();
    if (srcW <= 16 || srcH <= 16) return;
    if (manager != nullptr && !InEnhancedMode(*manager)) return;

    const std::int64_t t0 = engine::Stopwatch::GetTimestamp();
    ++_tpFreshFrames;
    // The camera and projection sizes all equal the source size, and with the two identity
    // matrices below the later projection reduces to the intrinsic matrix alone.
    _srcW = _cCamW = _cWcW = _projW = srcW;
    _srcH = _cCamH = _cWcH = _projH = srcH;
    _cQUn = 0;
    _cSourceFrame = sourceFrame;
    _cSourceTime = sourceTime;
    _cK = IntrinsicMatrix(srcW, srcH, fovDegrees);
    _cKinv = _cK.inverse();
    _cOut0 = _cK;
    _cOut1 = Matrix4x4::identity();
    _cH = Matrix4x4::identity();
    _cSx = _cSy = 1.0f;
    _cOffWX = _cOffWY = 0.0f;

    // The view is the bound: a count beyond what the array holds is cut.
    jointCount = std::clamp(jointCount, 0, static_cast<int>(joints3dMm.size() / 3));
    _personsThisFrame.clear();
    // More than 220 joints means that index 220, the highest one the hand-axis rate reads, is
    // present in the input.
    if (jointCount > 220 && !joints3dMm.empty() && tracked) {
        const int processed = std::min(jointCount, FilterJointCount);
        // Only the joints that will be processed are tested, so a bad value past the filter count
        // does not reject the pose.
        if (JointsFinite(joints3dMm, processed)) {
            PersonBbox p;
            p.cx = (x1 + x2) / 2.0f;
            p.cy = (y1 + y2) / 2.0f;
            p.w = x2 - x1;
            p.h = y2 - y1;
            p.conf = conf;
            _personsThisFrame.push_back(p);
        } else {
            // A NaN seeded into the dead-band or One Euro state would stay there for the track's life.
            if (_nonFinitePoses == 0)
                engine::Log::Warning("[ORVAT] pose with a non-finite joint handled as untracked", this);
            ++_nonFinitePoses;
        }
    }

    const PersonTrackingSettings settings = TrackingSettings();
    // Assign comes first because the dropped ids are read from the tracker right after it, and
    // their filter state is released before a person is processed.
    _tracker.Assign(_personsThisFrame, settings);
    for (int id : _tracker.droppedIds()) {
        for (std::size_t i = 0; i < _trackStates.size(); ++i) {
            if (_trackStates[i]->trackId == id) {
                ReleaseTrackState(i);
                // Stopping here is required, as the erase has shifted the indices, and it is
                // enough, as an id has at most one state.
                break;
            }
        }
    }
    _tracker.SelectPrimary(_personsThisFrame, settings, engine::Time::unscaledTime());

    if (_personsThisFrame.empty()) {
        // Remembers the gap so that the first pose after it resyncs depth once on each live
        // controller; later poses skip this until the person is lost again.
        _primaryWasLost = true;
    } else if (_primaryWasLost) {
        _primaryWasLost = false;
        for (const auto& c : _avatarControllersSmplx)
            if (AvatarControllerSmplx* controller = c.get()) controller->ResyncDepth();
    }

    // The front entry is taken as the primary, so this must follow SelectPrimary.
    if (!_personsThisFrame.empty()) ProcessPerson(_personsThisFrame.front(), joints3dMm, jointCount);
    FinishCycle();
    _tpMainTicks += engine::Stopwatch::GetTimestamp() - t0;
}

void LandmarkWebcamTestMulti::FinishCycle() {
    ++_tpCycles;
    // ProcessPerson did not run in an empty cycle, so the holding flags it normally updates would
    // keep their last value.
    if (_personsThisFrame.empty()) _primaryRightForearmGuardHolding = _primaryLeftForearmGuardHolding = false;
}

// ---- processing of the primary ----

float LandmarkWebcamTestMulti::GetBodyFilterSourceDeltaTime(TrackState& ts, bool isNew, bool& timeReset) {
    // Gives the time since this track's previous pose, measured on the source clock or on the
    // engine clock if the source time is not finite. From 10.000 to 10.033 gives 0.033, a repeated
    // time gives 0, and a step back to 9.5 gives the reference interval with timeReset set. A new
    // track also gets the reference interval, but without timeReset.
    timeReset = false;
    const double t = std::isfinite(_cSourceTime) ? _cSourceTime : engine::Time::unscaledTimeAsDouble();
    const float reference = EffectiveBodyFilterReferenceDeltaTime();
    if (isNew || !ts.hasSourceTime) {
        ts.hasSourceTime = true;
        ts.lastSourceTime = t;
        return reference;
    }
    // Subtracted in double and narrowed only afterwards, so a large clock value does not swallow a
    // small interval.
    const double d = t - ts.lastSourceTime;
    ts.lastSourceTime = t;
    if (d < -0.000001) {
        timeReset = true;
        return reference;
    }
    return d <= 0.000001 ? 0.0f : static_cast<float>(d);
}

void LandmarkWebcamTestMulti::UpdateKalmanBySourceTime(const Tolvane::KalmanFilter& kalman,
                                                       Tolvane::KalmanFilter::Measurement<Vector3>& m, float dt,
                                                       float T) {
    // No time has passed, so the estimate stays as it is and the new measurement is not blended
    // in.
    if (dt <= 0.0f) {
        m.K = 0.0f;
        return;
    }
    const float r = Mathf::Max(kalman.paramR, 0.0f);
    float k;
    // With no measurement noise the estimate jumps to the measurement. If there is noise but no
    // process noise, the gain is 0 and the estimate stays put. Taking these cases apart also
    // avoids 0 / 0 in kss.
    if (r <= 1e-12f) {
        k = 1.0f;
    } else {
        const float q = Mathf::Max(kalman.paramQ, 0.0f);
        if (q <= 1e-12f) {
            k = 0.0f;
        } else {
            const float p = (q + Mathf::Sqrt(q * q + 4.0f * q * r)) / 2.0f;
            const float kss = p / (p + r);
            k = Mathf::Clamp(1.0f - Mathf::Pow(Mathf::Clamp(1.0f - kss, 0.0f, 1.0f), dt / Mathf::Max(T, 0.0001f)),
                             0.0f, 1.0f);
            m.P = r * kss;
        }
    }
    m.K = k;
    m.x = m.predictX + (m.z - m.predictX) * k;
    // The prediction is simply the last estimate: the model assumes no motion between poses.
    m.predictX = m.x;
}

// Works on the shared joint buffer in place, in millimetres, until the push applies worldScale.
// The caller has already cut jointCount to what joints holds and checked the values for being
// finite.
void LandmarkWebcamTestMulti::ProcessPerson(const PersonBbox& person, std::span<const float> joints, int jointCount) {
    const int n = std::min(jointCount, FilterJointCount);
    for (int i = 0; i < n; ++i)
        _frameJoints[i] = Vector3(joints[3 * i], joints[3 * i + 1], joints[3 * i + 2]);

    const bool handStability = HandStabilityDiagnostics::IsActive();
    if (handStability) CopyHandDiagnosticSmplx(n, _handDiagnosticRaw);

    // Saved before the guards and filters overwrite the buffer, because the depth filter further
    // down starts from the unfiltered pelvis.
    const Vector3 rawPelvis = n > SmplxBodyFirst ? _frameJoints[SmplxBodyFirst] : Vector3::zero();
    _rawPrimaryPelv = Vector3(-rawPelvis.x, rawPelvis.y, -rawPelvis.z) * worldScale;

    const int sensitivity = enableFiltering || handStability ? CurrentBodySensitivity() : 5;
    const Tolvane::OneEuroPreset preset = BodyOneEuroPresetFor(sensitivity);
    bool pelvisThisCycle = false;
    bool diagnosticFilterSeed = false, diagnosticFilterReset = false;
    float diagnosticFilterDt = 0.0f;

    if (!enableFiltering) {
        _primaryRightForearmGuardHolding = _primaryLeftForearmGuardHolding = false;
        // Controllers are then told that no separate pelvis position exists for this pose.
        _posPelvValid = false;
    } else {
        TrackState& ts = AcquireTrackState(person.trackId);
        const bool isNew = !ts.hasFilters;
        // The filter objects may come from the pool with another track's history, so they are
        // reset before first use. The fallback frequency is also set only here, so a change to it
        // reaches tracks that start later.
        if (isNew) {
            for (Tolvane::OneEuroFilter3& f : ts.euro) {
                f.Reset();
                f.fallbackFreq = bodyOneEuroFallbackFreq;
            }
            ts.hasFilters = true;
        }
        bool timeReset = false;
        const float dt = GetBodyFilterSourceDeltaTime(ts, isNew, timeReset);
        const float timestamp = static_cast<float>(_cSourceTime);
        const bool resetTrack = isNew || timeReset;
        diagnosticFilterDt = dt;
        diagnosticFilterSeed = isNew;

        const std::span<Vector3> work(_frameJoints);
        // The probe sees the joints before the guards change them.
        FilterTuningProbe::FeedSmplx(work.first(static_cast<std::size_t>(n)), n, timestamp);
        // The guards edit the buffer before the dead-band and One Euro steps, so whatever they
        // change is what gets smoothed and remembered.
        GuardRightForearmMeasurements(person.trackId, work, n, resetTrack);
        GuardLeftForearmMeasurements(person.trackId, work, n, resetTrack);
        _primaryRightForearmGuardHolding = n >= kRightForearm.jointsNeeded && guardCollapsedRightForearm &&
                                           ts.hasRightGuard && ts.rightGuard.holding;
        _primaryLeftForearmGuardHolding = n >= kLeftForearm.jointsNeeded && guardCollapsedLeftForearm &&
                                          ts.hasLeftGuard && ts.leftGuard.holding;
        // Placed after the guards and before smoothing, so the rate shows the movement that the
        // filters have yet to damp.
        CaptureRawSmplxHandAxisRate(n);

        bool filterReset = resetTrack;
        if (bodyDeadbandMm > 0.0f) {
            // A dead-band used for the first time on this track has no hold to compare with, so it
            // is seeded from the current joints. The One Euro filters are then reset too, to
            // restart from the same values.
            const bool created = !ts.hasDeadbandHold;
            ts.hasDeadbandHold = true;
            filterReset = resetTrack || created;
            const float db = bodyDeadbandMm;
            for (int i = 0; i < n; ++i) {
                Vector3& hold = ts.deadbandHold[i];
                if (filterReset) {
                    hold = _frameJoints[i];
                } else {
                    // The hold trails a moving joint at distance db and ignores changes within db.
                    const Vector3 d = _frameJoints[i] - hold;
                    const float len = d.magnitude();
                    // With db = 2, a joint 5 away pulls the hold by 3 and stays 2 ahead of it; a
                    // joint 1.5 away leaves the hold still. A length of 0 never reaches the
                    // division unless db is 0, and then len > db is false.
                    if (len > db) hold += d * ((len - db) / len);
                }
                _frameJoints[i] = hold;
            }
        }
        const std::span<Tolvane::OneEuroFilter3> euro = std::span(ts.euro).first(static_cast<std::size_t>(n));
        const std::span<Vector3> metres = work.first(static_cast<std::size_t>(n));
        if (filterReset)
            for (Tolvane::OneEuroFilter3& f : euro) f.Reset();
        // One Euro raises its cutoff by beta times speed, so the unit matters: the presets are
        // applied to metres, and the joints go back to millimetres straight after.
        for (Vector3& j : metres) j = j * 0.001f;
        Tolvane::OneEuroFilter3::FilterEach(euro, metres, preset.minCutoff, preset.beta, bodyOneEuroDCutoff, timestamp);
        for (Vector3& j : metres) j = j * 1000.0f;
        diagnosticFilterReset = filterReset;

        if (n >= SmplxBodyFirst + 1) {
            const bool newMeasurement = !ts.hasPelvis;
            if (newMeasurement) ts.pelvis = {};
            ts.hasPelvis = true;
            _kalman.paramQ = 0.001f;
            // A higher R means a smaller gain and steadier depth. The lookup runs one step below
            // the body sensitivity, with 1 as the floor: 5 uses 4, while 2 and 1 both use 1.
            // Multipliers below 1 act as 1.
            _kalman.paramR = Tolvane::FilterManager::GetSensitivityParams(Mathf::Clamp(sensitivity - 1, 1, 5)) *
                             Mathf::Max(pelvPosZSmoothMul, 1.0f);
            const Vector3 z(rawPelvis.z * 0.001f, 0.0f, 0.0f);
            ts.pelvis.SetObservedValue(z);
            // Seeding both values with the measurement makes the following update a no-op on the
            // estimate, so depth starts at z and does not glide in from an old or zero value.
            if (newMeasurement || timeReset) ts.pelvis.x = ts.pelvis.predictX = z;
            UpdateKalmanBySourceTime(_kalman, ts.pelvis, dt, EffectiveBodyFilterReferenceDeltaTime());
            const float depth = ts.pelvis.x.x * 1000.0f / Mathf::Max(pelvPosZDivisor, 1.0f);
            // Mixes two sources: x and y come from the smoothed joint, depth from its own Kalman
            // filter. A filtered depth of 3 m with divisor 2 becomes 1500 mm.
            _posPelvMm = Vector3(_frameJoints[SmplxBodyFirst].x, _frameJoints[SmplxBodyFirst].y, depth);
            _posPelvValid = true;
            pelvisThisCycle = true;
        } else {
            _posPelvValid = false;
        }
    }

    if (handStability) CopyHandDiagnosticSmplx(n, _handDiagnosticFiltered);

    // Measures the tilt of the line from joint 194 to the midpoint of 189 and 190, before any
    // level is applied, so the result replaces the old correction and is not added to it. A z
    // difference of 150 over a y difference of 1500 gives a = 5.7 degrees and a pending level of
    // -5.7, which rotates the z difference to 0.
    if (n >= 195 && _captureLevelRequested) {
        _captureLevelRequested = false;
        const Vector3 head = _frameJoints[194];
        const float toeZ = (_frameJoints[189].z + _frameJoints[190].z) / 2.0f;
        const float toeY = (_frameJoints[189].y + _frameJoints[190].y) / 2.0f;
        const float a = Mathf::Atan2(toeZ - head.z, toeY - head.y);
        _pendingLevelDeg = -a * Mathf::Rad2Deg;
        _hasPendingLevel = true;
        // The manager applies the level at once when its request is recent, so it acts in this cycle.
        if (TolvaneManager* m = Manager()) m->FinishCalibrationSampling();
    }

    if (Mathf::Abs(levelCorrectionDeg) > 0.0001f) {
        const Quaternion r = Quaternion::AngleAxis(levelCorrectionDeg, Vector3::right());
        for (int i = 0; i < n; ++i) _frameJoints[i] = r * _frameJoints[i];
        // The pelvis position was taken before the rotation, so it has to turn with the joints or
        // the two would disagree. It is skipped if this cycle produced none.
        if (pelvisThisCycle) _posPelvMm = r * _posPelvMm;
    }

    if (handStability)
        CaptureHandDiagnosticSmplx(person, n, sensitivity, diagnosticFilterSeed, diagnosticFilterReset, diagnosticFilterDt,
                                   pelvisThisCycle);

    // Joints and matrices are stored together as one snapshot for TryGetPrimaryJointFrameUV. They
    // are levelled, but neither scaled nor flipped.
    _primaryJoints.resize(static_cast<std::size_t>(n));
    std::copy_n(_frameJoints.begin(), n, _primaryJoints.begin());
    _primaryOut0 = _cOut0;
    _primaryOut1 = _cOut1;
    _primaryH = _cH;
    _primaryValid = true;

    // A requested reset waits for a processed pose and runs just before the push, so the first
    // joints the controllers receive after it are those of this cycle.
    if (_resetAvatarPelvAfterShift) {
        _resetAvatarPelvAfterShift = false;
        ResetAllAvatarCalibration();
        ++_reanchorVersion;
    }

    PushJointsToAll(n, flipY ? -1.0f : 1.0f, person.trackId, 0);
    UpdateAdaptiveSmoothing();
}

// ---- forearm guards ----

void LandmarkWebcamTestMulti::GuardRightForearmMeasurements(int trackId, std::span<Vector3> joints, int jointCount,
                                                            bool resetTrack) {
    GuardSide(trackId, joints, jointCount, resetTrack, false);
}

void LandmarkWebcamTestMulti::GuardLeftForearmMeasurements(int trackId, std::span<Vector3> joints, int jointCount,
                                                           bool resetTrack) {
    GuardSide(trackId, joints, jointCount, resetTrack, true);
}

// Shared by both sides. Switching a guard off closes its record and stops; a track reset closes it
// too, but carries on and starts a fresh guard with the current joints. Too few joints return
// early and leave the existing guard state as it was.
void LandmarkWebcamTestMulti::GuardSide(int trackId, std::span<Vector3> joints, int jointCount, bool resetTrack,
                                        bool left) {
    const ForearmSide& side = left ? kLeftForearm : kRightForearm;
    if (joints.empty() || jointCount < side.jointsNeeded || static_cast<int>(joints.size()) < side.jointsNeeded)
        return;
    const float now = engine::Time::unscaledTime();
    TrackState* ts = FindTrackState(trackId);
    const bool on = left ? guardCollapsedLeftForearm : guardCollapsedRightForearm;
    if (!on || resetTrack) {
        if (ts != nullptr) {
            bool& has = left ? ts->hasLeftGuard : ts->hasRightGuard;
            if (has) ForearmGuard::CloseRecord(left ? ts->leftGuard : ts->rightGuard, now);
            has = false;
        }
        if (!on) return;
    }
    // ts can still be null for an unknown track, and only an active guard creates a state for it.
    TrackState& state = ts != nullptr ? *ts : AcquireTrackState(trackId);
    bool& has = left ? state.hasLeftGuard : state.hasRightGuard;
    ForearmGeometryGuardState& guard = left ? state.leftGuard : state.rightGuard;
    if (!has) {
        guard = ForearmGeometryGuardState{};
        has = true;
    }
    // The settings named after the right forearm serve the left one as well, so changing them
    // affects both sides.
    const ForearmGuardSettings settings{rightForearmGuardWarmupPackets, rightForearmCollapseEnterRatio,
                                        rightForearmCollapseExitRatio, rightForearmRecoveryPackets,
                                        rightForearmBaselineAlpha};
    ForearmGuard::Guard(guard, side, settings, joints, now);
}

// Closes the records but leaves the has flags set; clearing them is up to the caller, as OnDisable
// does.
void LandmarkWebcamTestMulti::ArmLockLogDropAll(const char*) {
    const float now = engine::Time::unscaledTime();
    for (auto& ts : _trackStates) {
        if (ts->hasRightGuard) ForearmGuard::CloseRecord(ts->rightGuard, now);
        if (ts->hasLeftGuard) ForearmGuard::CloseRecord(ts->leftGuard, now);
    }
}

// ---- hand-axis rate ----

void LandmarkWebcamTestMulti::CaptureRawSmplxHandAxisRate(int n) {
    const float now = engine::Time::realtimeSinceStartup();
    // Index 0 is the left side and 1 the right, matching SmplxHandAxisRate.
    constexpr int kWrist[2] = {199, 200}, kTip[2] = {218, 220}, kElbow[2] = {197, 198};
    for (int s = 0; s < 2; ++s) {
        // A missing joint breaks the chain: the next usable pose only stores its axis, so no rate
        // is computed across the gap.
        if (n <= std::max(kWrist[s], kTip[s])) {
            _sxHasPrevAxis[s] = false;
            continue;
        }
        const Vector3 wrist = _frameJoints[kWrist[s]], tip = _frameJoints[kTip[s]];
        _rawWrist[s] = wrist;
        _rawMiddle[s] = tip;
        if (n > kElbow[s]) _rawElbow[s] = _frameJoints[kElbow[s]];
        Vector3 axis = tip - wrist;
        // Wrist and tip coincide, so there is no direction to normalise or compare.
        if (axis.sqrMagnitude() < 1e-12f) {
            _sxHasPrevAxis[s] = false;
            continue;
        }
        axis = axis.normalized();
        std::vector<float>& hist = _sxRateHist[s];
        std::vector<float>& times = _sxRateTime[s];
        if (_sxHasPrevAxis[s]) {
            const float last = times.empty() ? now : times.back();
            // The rate is the turn in degrees over the seconds since the last sample: 3 degrees in
            // 0.02 s gives 150. Intervals of 0.1 ms or less are left out, as they would blow up
            // the quotient.
            if (now - last > 0.0001f) {
                hist.push_back(Vector3::Angle(_sxPrevAxis[s], axis) / (now - last));
                times.push_back(now);
            }
        } else {
            // The first axis after a gap records only its time, as the starting point for the next
            // rate.
            times.push_back(now);
        }
        _sxPrevAxis[s] = axis;
        _sxHasPrevAxis[s] = true;
        // Expired times leave from the front, each taking the oldest rate with it if there is one.
        while (!times.empty() && times.front() < now - SmplxRateWindowSeconds) {
            times.erase(times.begin());
            if (!hist.empty()) hist.erase(hist.begin());
        }
    }
}

// A plain mean over the stored rates, 0 when there are none. Old samples are trimmed only during
// capture, so the value stays the same while no poses arrive.
float LandmarkWebcamTestMulti::SmplxHandAxisRate(bool isLeft) const {
    const std::vector<float>& hist = _sxRateHist[isLeft ? 0 : 1];
    if (hist.empty()) return 0.0f;
    float sum = 0.0f;
    for (float r : hist) sum += r;
    return sum / static_cast<float>(hist.size());
}

// ---- hand-off ----

void LandmarkWebcamTestMulti::PushJointsToAll(int copyCount, float yMul, int trackId, int slotId) {
    const float ws = worldScale;
    for (const auto& ref : _avatarControllersSmplx) {
        AvatarControllerSmplx* c = ref.get();
        if (c == nullptr) continue;
        // The smaller of the two sizes bounds the copy; controller joints beyond it keep their
        // previous values.
        const int count = std::min(copyCount, static_cast<int>(c->Joints.size()));
        for (int i = 0; i < count; ++i) {
            const Vector3 j = _frameJoints[i];
            // With worldScale 0.001 and yMul -1, a y of 900 mm becomes -0.9.
            c->Joints[i] = Vector3(j.x * ws, j.y * ws * yMul, j.z * ws);
        }
        c->hasPelvisForPosition = _posPelvValid;
        if (_posPelvValid) c->pelvisForPosition = Vector3(_posPelvMm.x * ws, _posPelvMm.y * ws * yMul, _posPelvMm.z * ws);
        // Comes last, so that joints and pelvis are complete when the controller is told of the
        // new pose.
        c->MarkPoseUpdated(_cSourceFrame, _cSourceTime, trackId, slotId);
    }
}

// Derives the blender's smoothing times from a running average of the interval between pushes, so
// slower poses are smoothed over a longer time.
void LandmarkWebcamTestMulti::UpdateAdaptiveSmoothing() {
    if (!adaptiveSmoothing) return;
    const float now = engine::Time::unscaledTime();
    const float previous = _lastPushTime;
    _lastPushTime = now;
    if (previous <= 0.0f) return;
    const float delta = now - previous;
    // Pauses over one second and zero intervals stay out of the average, though the push time has
    // already moved on, so the next interval is measured normally.
    if (!(delta > 0.0f && delta <= 1.0f)) return;
    // The first interval is taken whole, later ones count for 30 percent: an average of 0.033 and
    // a new 0.043 give 0.036.
    _pushIntervalEma = _pushIntervalEma <= 0.0f ? delta : _pushIntervalEma + (delta - _pushIntervalEma) * 0.3f;
    const float t = adaptiveSmoothFactor * _pushIntervalEma;
    const TolvaneManager* m = Manager();
    if (m == nullptr) return;
    if (MoCapAnimBlender* blender = Blender(*m))
        blender->SetAdaptiveSmoothTimes(ClampUpperFirst(t, adaptiveSmoothMin, adaptiveSmoothMax),
                                        ClampUpperFirst(t, 0.03f, adaptiveSmoothMax));
}

// ---- calibration ----

void LandmarkWebcamTestMulti::ApplyPendingCalibration() {
    if (_hasPendingLevel) {
        levelCorrectionDeg = _pendingLevelDeg;
        _hasPendingLevel = false;
    }
    _resetAvatarPelvAfterShift = true;
}

void LandmarkWebcamTestMulti::ClearCalibrationAndRecapturePelv() {
    levelCorrectionDeg = 0.0f;
    _resetAvatarPelvAfterShift = true;
    _captureLevelRequested = false;
    _hasPendingLevel = false;
    // Keeps the next pose from triggering a depth resync on account of an earlier loss.
    _primaryWasLost = false;
    // States and tracks are cleared together, so no filter history is left for an id the tracker
    // no longer knows.
    ReleaseAllTrackStates();
    _primaryRightForearmGuardHolding = _primaryLeftForearmGuardHolding = false;
    _tracker.ClearTracks();
    _posPelvValid = false;
}

void LandmarkWebcamTestMulti::ResetAllAvatarCalibration() {
    for (const auto& ref : _avatarControllersSmplx)
        if (AvatarControllerSmplx* c = ref.get()) c->ResetCalibration();
}

// ---- projection ----

bool LandmarkWebcamTestMulti::TryGetPrimaryJointFrameUV(int jointIdx, engine::Vector2& uv01) const {
    uv01 = engine::Vector2(0.0f, 0.0f);
    if (!_primaryValid || jointIdx < 0 || jointIdx >= static_cast<int>(_primaryJoints.size())) return false;
    const Vector3 p = _primaryJoints[static_cast<std::size_t>(jointIdx)];
    const auto row = [&p](const Matrix4x4& m, int r) { return m(r, 0) * p.x + m(r, 1) * p.y + m(r, 2) * p.z; };
    // This is the depth to divide by; too close to zero the projection has no usable result.
    const float d = row(_primaryOut1, 2);
    if (Mathf::Abs(d) < 0.001f) return false;
    // For a 640 x 480 frame with f = 320, a joint at (500, 0, 2000) gives ex = 320 + 320 * 500 /
    // 2000 = 400 and ey = 240. With an identity _primaryH that ends as (0.625, 0.5).
    const float ex = _primaryOut0(0, 2) + _primaryOut0(0, 0) * row(_primaryOut1, 0) / d;
    const float ey = _primaryOut0(1, 2) + _primaryOut0(1, 1) * row(_primaryOut1, 1) / d;
    const float f = _primaryH(2, 0) * ex + _primaryH(2, 1) * ey + _primaryH(2, 2);
    if (Mathf::Abs(f) < 0.000001f) return false;
    uv01 = engine::Vector2((_primaryH(0, 0) * ex + _primaryH(0, 1) * ey + _primaryH(0, 2)) / f / static_cast<float>(_projW),
                           (_primaryH(1, 0) * ex + _primaryH(1, 1) * ey + _primaryH(1, 2)) / f / static_cast<float>(_projH));
    return true;
}

}  // namespace Orvat
