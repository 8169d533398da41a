#pragma once
// The pose feed of the full-body line: receives every new body-model pose from the tracking solution,
// keeps person identities across poses, locks onto one primary person, guards, filters and levels that
// person's joints and pushes them to every SMPL-X avatar controller.
//
// One cycle (FeedExternalPose), in order:
//   1. Drop the pose (nothing changes) while the component is not active and enabled, the frame is 16 px
//      or less in either direction, or the companion manager is not in enhanced mode.
//   2. Cycle context: source size, frame, time, the pinhole camera of the frame (f = max(w, h) /
//      (2 tan(fovDegrees / 2)), principal point at the centre).
//   3. Person list: one person from the box when tracked, with more than 220 joints. A pose with a
//      non-finite value among its processed joints runs as untracked instead (counted in
//      nonFinitePoses(); logged once), so no NaN reaches the filters' state.
//   4. Tracking and primary choice (PersonTracker); per-track state of tracks that left the live list is
//      dropped. After an empty cycle the next person re-synchronises the controllers' depth once.
//   5. The primary (list index 0) is processed: forearm guards on the raw joints, hand-axis rate, 2 mm
//      dead-band, One Euro per joint on the sensitivity preset (in metres, float source time),
//      pelvis depth by a time-scaled Kalman gain, level measurement and correction about +X,
//      projection snapshot, re-anchor after a calibration, push (metres, y negated), adaptive smoothing
//      of the blender.
// Per-track state (filters, dead-band holds, source times, pelvis measurement, guard states) is created
// at a track's first processed cycle with filtering on, reset when its source time goes backwards, and
// dropped when the track leaves the live list or by ClearCalibrationAndRecapturePelv. Its storage is
// pooled: a cycle allocates nothing unless the number of tracks with state exceeds every earlier count.
//
// Units: joints arrive in camera millimetres (x right, y down, z away); controllers receive
// worldScale units (metres) with y multiplied by -1 when flipY. Times: source seconds for the filters,
// engine unscaled time for the switch hold, the guard and the smoothing, real time for the hand-axis
// rate. Main thread only.
//
// Developer views: a guard-off comparison avatar (guardOffPreviewController) is kept hidden at Start and
// every frame, the debug skeletons are hidden outside enhanced mode (none is ever built), and while the
// hand-stability recorder runs each processed primary hands it its joints 179..220 as taken, filtered and
// corrected. No skeleton, overlay texture, log or snapshot is ever made.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "filters/kalman_filter.hpp"
#include "filters/one_euro_filter.hpp"
#include "fullbody/forearm_geometry_guard_state.hpp"
#include "fullbody/person_bbox.hpp"
#include "platform/engine/color.hpp"
#include "platform/engine/matrix.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/vector.hpp"

namespace Orvat {

class AvatarControllerSmplx;
class TolvaneManager;

class LandmarkWebcamTestMulti : public engine::Component {
public:
    static constexpr int FilterJointCount = 1024;
    static constexpr int SmplxBodyFirst = 179;
    static constexpr int SmplxBodyLast = 220;
    static constexpr float SmplxRateWindowSeconds = 0.6f;
    static constexpr bool pelvSeparatePos = true;
    static constexpr std::array<Tolvane::OneEuroPreset, 5> DefaultBodyOneEuroPresets = {
        Tolvane::OneEuroPreset{0.25f, 4.5f}, Tolvane::OneEuroPreset{0.25f, 9.0f}, Tolvane::OneEuroPreset{0.25f, 18.0f},
        Tolvane::OneEuroPreset{0.25f, 38.0f}, Tolvane::OneEuroPreset{0.25f, 55.0f}};

    // ---- tracking settings ----
    int trackCoastFrames = 8;
    float velSmoothing = 0.5f;
    int maxPredictFrames = 3;
    bool stickyPrimary = true;
    float primarySwitchAreaRatio = 1.3f;
    float primarySwitchHoldSeconds = 1.0f;  // unscaled time
    float fovDegrees = 55.0f;
    bool autoFindAvatarControllers = true;  // collect the scene's controllers once, at Start
    // Settings nothing reads.
    int maxPersons = 3;
    int programFps = 60;
    float bboxStillPosFrac = 0.012f;
    float bboxStillSizeFrac = 0.012f;
    float bboxStillLeak = 0.15f;

    // ---- developer views ----
    // A second avatar showing the pose without the forearm guard; kept hidden.
    engine::Ref<AvatarControllerSmplx> guardOffPreviewController;
    engine::Vector3 guardOffPreviewOffset{-1.84f, 0.0f, 0.0f};
    static constexpr bool armGuardComparisonEnabled = false;
    static constexpr int GuardOffComparisonSlotId = -2;
    static constexpr int PersonPaletteSize = 8;

    // ---- filtering settings ----
    bool enableFiltering = true;  // guards, dead-band, One Euro and pelvis depth
    // Presets of sensitivity 1..5; a missing row or one with minCutoff <= 0 reads the default row.
    std::vector<Tolvane::OneEuroPreset> bodyOneEuroPresets{DefaultBodyOneEuroPresets.begin(),
                                                           DefaultBodyOneEuroPresets.end()};
    float bodyOneEuroDCutoff = 30.0f;
    float bodyOneEuroFallbackFreq = 30.0f;
    float bodyDeadbandMm = 2.0f;  // 0 disables
    float bodyFilterReferenceDeltaTime = 0.12f;
    float pelvPosZSmoothMul = 3.0f;
    float pelvPosZDivisor = 2.0f;
    float worldScale = 0.001f;
    bool flipY = true;
    float levelCorrectionDeg = 0.0f;  // camera tilt correction about +X
    bool adaptiveSmoothing = true;
    float adaptiveSmoothFactor = 0.8f;
    float adaptiveSmoothMin = 0.05f;
    float adaptiveSmoothMax = 0.3f;

    // ---- forearm guard settings (both sides) ----
    bool guardCollapsedRightForearm = true;
    bool guardCollapsedLeftForearm = true;
    int rightForearmGuardWarmupPackets = 8;
    float rightForearmCollapseEnterRatio = 0.65f;
    float rightForearmCollapseExitRatio = 0.8f;
    int rightForearmRecoveryPackets = 3;
    float rightForearmBaselineAlpha = 0.05f;

    LandmarkWebcamTestMulti();
    ~LandmarkWebcamTestMulti() override;

    void Start() override;
    void Update() override;
    void OnDisable() override;
    // Destroys an auto-created comparison avatar.
    void OnDestroy() override;

    // One new body pose: joints3dMm holds joints x (x, y, z) in camera millimetres (jointCount is cut to
    // what it holds; negative counts as 0), box corners (x1, y1)-(x2, y2) in source pixels, sourceTime in
    // source seconds (non-finite: the engine's unscaled time is used for the filter intervals).
    void FeedExternalPose(std::span<const float> joints3dMm, int jointCount, bool tracked, float x1, float y1,
                          float x2, float y2, float conf, int srcW, int srcH, std::int64_t sourceFrame,
                          double sourceTime);

    // ---- calibration ----
    // The level is measured on the next processed pose (at least 195 joints), then the manager's
    // FinishCalibrationSampling runs inside that cycle.
    void RequestCalibrationReanchor() { _captureLevelRequested = true; }
    // Applies a pending level; the next push re-anchors the avatars.
    void ApplyPendingCalibration();
    // Level 0, one re-anchor scheduled, calibration requests and the lost flag cleared, all per-track
    // state and the live tracks dropped (the id counter and the lock stay).
    void ClearCalibrationAndRecapturePelv();
    void ReanchorOnSceneChange() { ResetAllAvatarCalibration(); }
    void ResetAllAvatarCalibration();
    int ReanchorVersion() const { return _reanchorVersion; }

    // ---- queries ----
    int DetectedPersonCount() const { return static_cast<int>(_personsThisFrame.size()); }
    bool PrimaryPresent() const { return _tracker.primaryTrackId() != -1; }
    bool IsTrackAlive(int trackId) const { return _tracker.IsTrackAlive(trackId); }
    const PersonTracker& tracker() const { return _tracker; }
    std::span<const PersonBbox> personsThisFrame() const { return _personsThisFrame; }
    // Mean hand-axis turn rate of a side over the last 0.6 s (degrees per second), 0 without samples.
    float SmplxHandAxisRate(bool isLeft) const;
    // Image position of a joint of the last processed primary, normalised to the source frame
    // (u right, v down). False before the first processed pose, for an index outside its joints and for
    // a joint closer than 0.001 mm to the camera plane.
    bool TryGetPrimaryJointFrameUV(int jointIdx, engine::Vector2& uv01) const;
    float LevelCorrectionDeg() const { return levelCorrectionDeg; }
    bool PrimaryValid() const { return _primaryValid; }
    engine::Vector3 RawSmplxWrist(bool isLeft) const { return _rawWrist[isLeft ? 0 : 1]; }
    engine::Vector3 RawSmplxMiddle(bool isLeft) const { return _rawMiddle[isLeft ? 0 : 1]; }
    engine::Vector3 RawSmplxElbow(bool isLeft) const { return _rawElbow[isLeft ? 0 : 1]; }
    // The preset of the current body sensitivity, and of a given one (clamped to 1..5).
    Tolvane::OneEuroPreset BodyOneEuroPreset() const { return BodyOneEuroPresetFor(CurrentBodySensitivity()); }
    Tolvane::OneEuroPreset BodyOneEuroPresetFor(int sensitivity) const;
    float BodyOneEuroDCutoff() const { return bodyOneEuroDCutoff; }
    float BodyOneEuroFallbackFreq() const { return bodyOneEuroFallbackFreq; }
    float EffectiveBodyFilterReferenceDeltaTime() const {
        return bodyFilterReferenceDeltaTime >= 0.01f ? bodyFilterReferenceDeltaTime : 0.12f;
    }
    // The companion manager's sensitivity setting, 5 without a manager.
    int CurrentBodySensitivity() const;
    // The raw pelvis of the last processed pose, world units ((-x, y, -z) x worldScale).
    engine::Vector3 RawPrimaryPelv() const { return _rawPrimaryPelv; }
    bool pendingLevel(float& degrees) const {
        degrees = _pendingLevelDeg;
        return _hasPendingLevel;
    }
    bool primaryRightForearmGuardHolding() const { return _primaryRightForearmGuardHolding; }
    bool primaryLeftForearmGuardHolding() const { return _primaryLeftForearmGuardHolding; }
    // ---- developer views ----
    // Comparison off; the comparison avatar's object deactivated when it is active.
    void HideGuardOffPreview();
    bool guardOffComparisonActive() const { return _guardOffComparisonActive; }
    // Deactivates the debug skeleton roots when they exist.
    void HideAllSkeletons();
    // Colour slot of a track: its mapped slot, else the id itself, 0 for a negative id.
    int ColorIndexFor(int trackId) const;
    // The palette colour of the track's slot (slot modulo 8).
    engine::Color PersonColor(int trackId) const;
    // The first controller of the feed that is not the comparison avatar (null when none).
    AvatarControllerSmplx* OfflineRawAvatarPreviewController() const;

    // Poses turned into untracked cycles because of a non-finite joint.
    std::int64_t nonFinitePoses() const { return _nonFinitePoses; }

    // Sizes of the per-track stores; none ever holds a track that is not live.
    struct StoreSizes {
        int filters = 0, deadbandHolds = 0, sourceTimes = 0, pelvis = 0, rightGuards = 0, leftGuards = 0, colors = 0;
    };
    StoreSizes storeSizes() const;
    // The guard state of a track and side, null when there is none.
    const ForearmGeometryGuardState* guardState(int trackId, bool left) const;

    // Constant-position Kalman step on source time: the steady-state gain Kss of (q, r) for one
    // reference interval T, raised to the interval dt (K = 1 - (1 - Kss)^(dt / T)), so the response per
    // second does not depend on the pose rate. dt <= 0 gives K 0 and leaves the measurement unchanged;
    // r <= 1e-12 gives K 1, q <= 1e-12 K 0. Writes K (and P from the steady state) into m.
    static void UpdateKalmanBySourceTime(const Tolvane::KalmanFilter& kalman,
                                         Tolvane::KalmanFilter::Measurement<engine::Vector3>& m, float dt, float T);
    // Pinhole intrinsics of a w x h frame with the given horizontal-or-vertical field of view.
    static engine::Matrix4x4 IntrinsicMatrix(int w, int h, float fovDegrees);

    // Forearm guards of one track (the feed's working joints, changed in place).
    void GuardRightForearmMeasurements(int trackId, std::span<engine::Vector3> joints, int jointCount, bool resetTrack);
    void GuardLeftForearmMeasurements(int trackId, std::span<engine::Vector3> joints, int jointCount, bool resetTrack);
    // Closes the hold record of every holding guard state.
    void ArmLockLogDropAll(const char* reason);

private:
    struct TrackState;

    TolvaneManager* Manager();
    TrackState* FindTrackState(int trackId) const;
    TrackState& AcquireTrackState(int trackId);
    void ReleaseTrackState(std::size_t index);
    void ReleaseAllTrackStates();
    bool JointsFinite(std::span<const float> joints, int n) const;

    void ProcessPerson(const PersonBbox& person, std::span<const float> joints, int jointCount);
    float GetBodyFilterSourceDeltaTime(TrackState& ts, bool isNew, bool& timeReset);
    void GuardSide(int trackId, std::span<engine::Vector3> joints, int jointCount, bool resetTrack, bool left);
    void CaptureRawSmplxHandAxisRate(int n);
    void PushJointsToAll(int copyCount, float yMul, int trackId, int slotId);
    void UpdateAdaptiveSmoothing();
    void FinishCycle();
    // Joints 179..220 of the working frame (zero past its n joints) into one of the hand-stability copies.
    void CopyHandDiagnosticSmplx(int n, std::span<engine::Vector3> out) const;
    // The processed primary's record and the three copies to the hand-stability recorder.
    void CaptureHandDiagnosticSmplx(const PersonBbox& person, int n, int sensitivity, bool filterSeed,
                                    bool filterReset, float filterDt, bool pelvisThisCycle);
    PersonTrackingSettings TrackingSettings() const;

    PersonTracker _tracker;
    std::vector<PersonBbox> _personsThisFrame;
    bool _primaryWasLost = false;

    std::vector<std::unique_ptr<TrackState>> _trackStates;  // live tracks with state
    std::vector<std::unique_ptr<TrackState>> _trackStatePool;  // released, kept for reuse

    std::vector<engine::Ref<AvatarControllerSmplx>> _avatarControllersSmplx;
    std::vector<AvatarControllerSmplx*> _controllerScratch;
    engine::Ref<TolvaneManager> _manager;

    // Cycle context.
    int _srcW = 0, _srcH = 0, _cCamW = 0, _cCamH = 0, _cWcW = 0, _cWcH = 0, _cQUn = 0;
    std::int64_t _cSourceFrame = 0;
    double _cSourceTime = 0.0;
    engine::Matrix4x4 _cK = engine::Matrix4x4::identity(), _cKinv = engine::Matrix4x4::identity(),
                      _cOut0 = engine::Matrix4x4::identity(), _cOut1 = engine::Matrix4x4::identity(),
                      _cH = engine::Matrix4x4::identity();
    int _projW = 640, _projH = 480;
    float _cSx = 1.0f, _cSy = 1.0f, _cOffWX = 0.0f, _cOffWY = 0.0f;

    // Processing.
    std::vector<engine::Vector3> _frameJoints;
    Tolvane::KalmanFilter _kalman{0.001f, 0.0015f};
    engine::Vector3 _posPelvMm{};
    bool _posPelvValid = false;
    engine::Vector3 _rawPrimaryPelv{};
    bool _captureLevelRequested = false;
    float _pendingLevelDeg = 0.0f;
    bool _hasPendingLevel = false;
    bool _resetAvatarPelvAfterShift = false;
    int _reanchorVersion = 0;
    bool _primaryRightForearmGuardHolding = false;
    bool _primaryLeftForearmGuardHolding = false;
    std::int64_t _nonFinitePoses = 0;

    // Hand-axis rate per side (0 left, 1 right).
    std::array<std::vector<float>, 2> _sxRateHist, _sxRateTime;
    std::array<engine::Vector3, 2> _sxPrevAxis{};
    std::array<bool, 2> _sxHasPrevAxis{};
    std::array<engine::Vector3, 2> _rawWrist{}, _rawMiddle{}, _rawElbow{};

    // Hand-stability copies of the SMPL-X block as taken, filtered and corrected (only while it records).
    static constexpr int kSmplxBlock = SmplxBodyLast - SmplxBodyFirst + 1;
    std::array<engine::Vector3, kSmplxBlock> _handDiagnosticRaw{}, _handDiagnosticFiltered{},
        _handDiagnosticCorrected{};

    // Developer views (never built: the roots stay null).
    bool _guardOffComparisonActive = false;
    engine::Ref<engine::GameObject> _autoCreatedGuardOffPreview;
    engine::Ref<engine::GameObject> _skeletonRoot, _rawSkeletonRoot;

    // Projection snapshot of the last processed primary.
    std::vector<engine::Vector3> _primaryJoints;
    engine::Matrix4x4 _primaryOut0 = engine::Matrix4x4::identity(), _primaryOut1 = engine::Matrix4x4::identity(),
                      _primaryH = engine::Matrix4x4::identity();
    bool _primaryValid = false;

    // Adaptive smoothing.
    float _lastPushTime = 0.0f;
    float _pushIntervalEma = 0.0f;

    // Throughput window (not reported anywhere).
    float _tpNext = 0.0f;
    std::int64_t _tpCycles = 0, _tpFreshFrames = 0, _tpFrame0 = 0, _tpMainTicks = 0, _tpMainTicksMaxFrame = 0,
                 _tpMainTicksThisFrame = 0, _tpMainFrame = -1;
};

}  // namespace Orvat
