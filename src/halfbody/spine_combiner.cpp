/*
 * Turns filtered shoulder and hip landmarks into a torso orientation and spreads it over two spine
 * bones. SubmitPoseWorld calibrates on request, passes the four points through ReadPoint and
 * stores the resulting basis; LateUpdate later reads that stored basis, so pose input and bone
 * writing may run at different rates. The filters carry state between frames, and Awake sets them
 * up before use. The parity part runs beside this: it puts a legacy rotation and the stored basis
 * through the same blend, collects the differences and writes them out when recording stops, the
 * component is disabled or the application quits.
 */
#include "halfbody/spine_combiner.hpp"

#include <charconv>
#include <cmath>
#include <ctime>
#include <fstream>

#include "filters/sensitivity.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"

using engine::Quaternion;
using engine::Vector3;

namespace {
engine::Ref<SpineCombiner>& Registered() {
    static engine::Ref<SpineCombiner> instance;
    return instance;
}

float NoiseOf(int sensitivity) {
    return Tolvane::Sensitivity::MeasurementNoise(sensitivity, Tolvane::SensitivityOutOfRange::Clamp);
}

int ClampSensitivity(int value) { return value < 1 ? 1 : (value > 5 ? 5 : value); }

// Degrees in [0, 360) read back as (-180, 180].
float Wrap180(float a) {
    // fmod keeps the sign of its input, so negative remainders are lifted first: -190 becomes 170,
    // 350 becomes -10, and 180 stays 180.
    a = std::fmod(a, 360.0f);
    if (a < 0.0f) a += 360.0f;
    return a > 180.0f ? a - 360.0f : a;
}

void AppendFixed3(std::string& out, double v) {
    char buf[64];
    // to_chars ignores the locale, so the decimal sign is a point and cannot split a
    // comma-separated column. It writes no terminator, hence the append up to r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::fixed, 3);
    out.append(buf, r.ptr);
}
}  // namespace

Quaternion SpineCombiner::LegacyKrbHipBasisCorrection() {
    static const Quaternion correction = Quaternion::AngleAxis(-3.169f, Vector3::right());
    return correction;
}

Vector3 SpineCombiner::LegacyKalmanVector3::Update(Vector3 observed) {
    // The axes are filtered independently. After a reset with q 0.001 and r 0.15, pq is 0.001 and
    // the gain 0.001 / 0.151, about 0.0066, so a first observation of 1 moves the prediction to
    // only 0.0066. The gain then grows as p_ builds up to its steady value.
    for (int axis = 0; axis < 3; ++axis) {
        const float pq = p_[axis] + q_;
        const float k = pq / (pq + r_[axis]);
        prediction_[axis] = prediction_[axis] + k * (observed[axis] - prediction_[axis]);
        p_[axis] = r_[axis] * pq / (pq + r_[axis]);
    }
    return prediction_;
}

SpineCombiner* SpineCombiner::ActiveInstance() { return Registered().get(); }

void SpineCombiner::Awake() {
    Registered() = engine::Ref<SpineCombiner>(this);
    ResolveBones();
    // InitFilter must come before SetMoCapMode: it sets the same noise on all three axes, and the
    // mode call then replaces the depth value without another reset.
    InitFilter(sensitivity);
    SetMoCapMode(_mocapMode);
}

void SpineCombiner::OnDestroy() {
    // A newer instance may have taken the registration, so only the own entry is removed.
    if (Registered().get() == this) Registered().reset();
}

void SpineCombiner::OnDisable() { ExportParity(); }

void SpineCombiner::OnApplicationQuit() { ExportParity(); }

void SpineCombiner::ResolveBones() {
    // Cleared first, so a failed lookup leaves IsReady false instead of keeping bones of an
    // earlier rig.
    _spineBone.reset();
    _chestBone.reset();
    if (!_animator && gameObject() != nullptr) _animator = GetComponent<engine::Animator>();
    engine::Animator* rig = _animator.get();
    if (rig == nullptr || !rig->isHuman()) return;
    engine::Transform* spine = rig->GetBoneTransform(engine::HumanBodyBones::Spine);
    engine::Transform* chest = rig->GetBoneTransform(engine::HumanBodyBones::Chest);
    if (chest == nullptr) chest = rig->GetBoneTransform(engine::HumanBodyBones::UpperChest);
    // One transform must not serve as both bones, or the chest write in LateUpdate would overwrite
    // the spine share.
    if (chest == spine) chest = nullptr;
    _spineBone = spine;
    _chestBone = chest;
}

bool SpineCombiner::BindAnimator(engine::Animator* rig) {
    _animator = rig;
    ResolveBones();
    return IsReady();
}

void SpineCombiner::ResetFilters() {
    // Slots 0 and 1 hold the shoulders, 2 and 3 the hips. Each filter is constructed anew, which
    // drops its history and picks up the current cutoff and beta settings.
    for (std::size_t k = 0; k < _oneEuroFilters.size(); ++k) {
        const bool upper = k < 2;
        _oneEuroFilters[k].emplace(keypointFrequency, upper ? upperMinCutoff : lowerMinCutoff,
                                   upper ? upperBeta : lowerBeta, keypointDcutoff);
    }
}

void SpineCombiner::InitFilter(int value) {
    sensitivity = ClampSensitivity(value);
    const float n = NoiseOf(sensitivity);
    for (LegacyKalmanVector3& f : _hipFilters) {
        f.SetParameters(KalmanQ, {n, n, n});
        f.Reset();
    }
    ResetFilters();
}

void SpineCombiner::ApplyUpperBodyKalman() {
    const float n = NoiseOf(sensitivity);
    for (LegacyKalmanVector3& f : _hipFilters) f.SetParameters(KalmanQ, {n, n, KalmanDepthNoise});
}

// Every mode gets the depth-smoothing parameters: the mode only decides nothing more here.
void SpineCombiner::SetMoCapMode(Tolvane::MoCapMode mode) {
    _mocapMode = mode;
    ApplyUpperBodyKalman();
}

void SpineCombiner::SetSensitivity(int value) {
    sensitivity = ClampSensitivity(value);
    // In other modes the new value is only stored; the filters get it with the next SetMoCapMode
    // or InitFilter.
    if (_mocapMode == Tolvane::MoCapMode::upperbody) ApplyUpperBodyKalman();
}

void SpineCombiner::ResetCalibration() {
    _pitchUpper = _pitchLower = _yaw = 0.0f;
    calibrateNextPose = false;
}

void SpineCombiner::ClearTracking(bool clearLastRotation) {
    _poseTracked = false;
    // Without the flag the basis survives, and LateUpdate goes on writing it while
    // holdLastPoseWhenTrackingLost is set.
    if (!clearLastRotation) return;
    _hasSourceRotation = false;
    _sourceHipLocalRotation = Quaternion::identity();
    ResetFilters();
}

void SpineCombiner::CaptureCalibration(std::span<const Vector3> p, bool lowerBodyVisible) {
    const Vector3 m0 = (p[23] + p[24]) * 0.5f;
    const Vector3 u0 = (p[11] + p[12]) * 0.5f;
    // The 180 degrees offset the negation at the end of ReadPoint; the other 10 leave the
    // calibrated torso tipped by that angle about x. A torso vector along -y measures 180, giving
    // 370, which is a turn of 10 degrees.
    _pitchUpper = _pitchLower = Vector3::SignedAngle(Vector3::up(), u0 - m0, Vector3::left()) + 180.0f + 10.0f;
    const Vector3 k0 = (p[25] + p[26]) * 0.5f;
    // The caller checked only shoulders and hips, so the knees need their own finite test. If they
    // fail it, the hips keep the torso pitch, including its 10 degrees.
    if (lowerBodyVisible && k0.isFinite()) {
        _pitchLower = Vector3::SignedAngle(Vector3::up(), m0 - k0, Vector3::left()) + 180.0f;
    }
    // Turns the line from landmark 11 to 12 onto -x, which the negation in ReadPoint makes +x. A
    // line at 170 degrees gives a yaw of 10, and 170 + 10 = 180.
    _yaw = 180.0f - Vector3::SignedAngle(Vector3::right(), p[12] - p[11], Vector3::up());
    calibrateNextPose = false;
}

// The index is a filter slot from 0 to 3, not a landmark number. Call this once per slot and
// frame, because each call advances the enabled filters. Pitch goes before yaw, and the sign flips
// only after filtering, so the filters hold values of the opposite sign to the result.
Vector3 SpineCombiner::ReadPoint(int index, Vector3 p, float pitch) {
    p = Quaternion::AngleAxis(pitch, Vector3::right()) * p;
    p = Quaternion::AngleAxis(_yaw, Vector3::up()) * p;
    const auto k = static_cast<std::size_t>(index);
    if (!bypassKalman) p = _hipFilters[k].Update(p);
    if (useOneEuroOnKeypoints && _oneEuroFilters[k]) p = _oneEuroFilters[k]->Filter(p.x, p.y, p.z, -1.0f);
    return -p;
}

bool SpineCombiner::SubmitPoseWorld(std::span<const Vector3> worldLandmarks, std::span<const float> worldVisibilities,
                                    std::span<const float> imageVisibilities, bool tracked) {
    _poseTracked = tracked;
    // Counted before any check, so rejected frames get a number too and can still be compared
    // against the basis held from earlier.
    ++_submittedFrameSequence;
    if (worldLandmarks.empty() || !tracked || worldLandmarks.size() < static_cast<std::size_t>(PoseCount)) {
        // Only this early exit can drop the stored basis; the rejections further down leave it in
        // place.
        if (!holdLastPoseWhenTrackingLost) _hasSourceRotation = false;
        return false;
    }
    const auto& p = worldLandmarks;
    // Checked ahead of the filters, since a NaN would stay in a Kalman prediction until its next
    // reset.
    if (!p[11].isFinite() || !p[12].isFinite() || !p[23].isFinite() || !p[24].isFinite()) return false;

    if (calibrateNextPose) {
        const std::span<const float> vis =
            imageVisibilities.size() == static_cast<std::size_t>(PoseCount) ? imageVisibilities : worldVisibilities;
        // The sum passes only if both hips are almost fully visible: 0.96 + 0.95 passes, 1.0 +
        // 0.85 does not.
        const bool lowerBodyVisible = vis.size() == static_cast<std::size_t>(PoseCount) && vis[23] + vis[24] > 1.9f;
        CaptureCalibration(p, lowerBodyVisible);
    }

    const Vector3 sl = ReadPoint(0, p[11], _pitchUpper);
    const Vector3 sr = ReadPoint(1, p[12], _pitchUpper);
    const Vector3 hl = ReadPoint(2, p[23], _pitchLower);
    const Vector3 hr = ReadPoint(3, p[24], _pitchLower);
    if (!sl.isFinite() || !sr.isFinite() || !hl.isFinite() || !hr.isFinite()) return false;

    float score = 0.0f;
    // Too few visibilities leave the score at 0, which rejects the frame for any threshold above
    // 0.
    if (worldVisibilities.size() >= static_cast<std::size_t>(PoseCount)) {
        float sum = 0.0f;
        bool finite = true;
        for (int idx : EstimatedScoreLandmarks) {
            const float v = worldVisibilities[static_cast<std::size_t>(idx)];
            if (!std::isfinite(v)) {
                finite = false;
                break;
            }
            sum += v;
        }
        // With landmarks 25 to 32 at 0 and the other ten entries at 1 the score is 10 / 16 =
        // 0.625. One non-finite entry makes it 0.
        score = finite ? sum / static_cast<float>(EstimatedScoreLandmarks.size()) : 0.0f;
    }
    // The filters have already taken in this frame, so even a rejected one influences later
    // results.
    if (score < estimatedThreshold) return false;

    const Vector3 m = (hl + hr) * 0.5f;
    const Vector3 u = (sl + sr) * 0.5f;
    const Vector3 c = m + (u - m) * 0.4f;
    // Normal of the plane through both hips and a point 40 % up the torso. Hips at x = -0.1 (left)
    // and 0.1 with shoulders 0.5 above them put c at height 0.2 and give n = (0, 0, 0.04), so
    // forward is +z.
    const Vector3 n = Vector3::Cross(c - hl, c - hr);
    // The normal vanishes when the hips coincide or the torso runs along the hip line.
    if (n.sqrMagnitude() < MinDirectionLengthSquared) return false;
    const Vector3 up = c - m;
    if (up.sqrMagnitude() < MinDirectionLengthSquared) return false;
    Quaternion basis = Quaternion::LookRotation(n.normalized(), up);
    if (applyLegacyKrbHipBasisCorrection) basis = basis * LegacyKrbHipBasisCorrection();
    if (!basis.isFinite()) return false;
    _sourceHipLocalRotation = basis;
    _hasSourceRotation = true;
    return true;
}

Quaternion SpineCombiner::CalculateCombinedRotation(Quaternion source, Quaternion currentSpine, float pitchScale,
                                                    bool includeSourceYaw) {
    const Vector3 es = source.eulerAngles();
    const Vector3 ec = currentSpine.eulerAngles();
    // Wrapping before scaling matters: 350 degrees means -10 and becomes -5 at scale 0.5, whereas
    // the unwrapped angle would give 175.
    const float pitch = Wrap180(es.x) * pitchScale;
    const float yaw = includeSourceYaw ? Wrap180(es.y) : ec.y;
    return Quaternion::Euler(pitch, yaw, ec.z);
}

Quaternion SpineCombiner::LimitToCone(Quaternion q, float maxTiltDegrees) {
    const Vector3 u = q * Vector3::up();
    if (u.sqrMagnitude() < 1e-6f) return q;
    const float tilt = Vector3::Angle(u, Vector3::up());
    if (tilt <= maxTiltDegrees) return q;
    Vector3 axis = Vector3::Cross(Vector3::up(), u);
    // An up axis pointing straight down leaves no unique tilt axis. The right axis of q is
    // perpendicular to it and therefore level, so it can serve instead.
    if (axis.sqrMagnitude() < 1e-6f) {
        axis = q * Vector3::right();
        if (axis.sqrMagnitude() < 1e-6f) return q;
    }
    axis = axis.normalized();
    // Turns back only the excess: a tilt of 60 with a limit of 45 is rotated by -15 degrees.
    // Multiplying from the left keeps the turn in the parent's frame, where the axis was computed.
    return Quaternion::AngleAxis(-(tilt - maxTiltDegrees), axis) * q;
}

void SpineCombiner::Update() {
    if (!engine::Input::GetKeyDown(parityRecordKey)) return;
    if (_parityRecording) {
        StopParityRecording();
    } else {
        StartParityRecording();
    }
}

void SpineCombiner::LateUpdate() {
    if (!_hasSourceRotation || !(_poseTracked || holdLastPoseWhenTrackingLost)) return;
    // Retried in each such late pass until a spine bone is found, so a rig that becomes available
    // later is picked up.
    if (!IsReady()) ResolveBones();
    engine::Transform* spine = _spineBone.get();
    if (spine == nullptr) return;
    Quaternion r = CalculateCombinedRotation(_sourceHipLocalRotation, spine->localRotation(), sourcePitchScale,
                                             applySourceYaw);
    if (limitWaistToCone) r = LimitToCone(r, waistConeHalfAngle);
    engine::Transform* chest = _chestBone.get();
    // Without a chest bone the spine takes the whole rotation rather than its share.
    if (chest == nullptr) {
        spine->SetLocalRotation(r);
        return;
    }
    // Both shares turn about the same axis, so weights that sum to 1 add up along the chain: 40
    // degrees split into 12 and 28.
    spine->SetLocalRotation(Quaternion::Slerp(Quaternion::identity(), r, spineWeight));
    chest->SetLocalRotation(Quaternion::Slerp(Quaternion::identity(), r, chestWeight));
}

void SpineCombiner::StartParityRecording() {
    _paritySamples.clear();
    _paritySamples.reserve(4096);
    // Sequence numbers start at 0, so -1 lets the current frame be recorded.
    _lastComparedSequence = -1;
    _parityRecording = true;
    _parityExported = false;
}

void SpineCombiner::StopParityRecording() {
    _parityRecording = false;
    ExportParity();
}

void SpineCombiner::CompareWithLegacySource(Quaternion legacySource) {
    if (!_parityRecording || !_hasSourceRotation || _submittedFrameSequence == _lastComparedSequence) return;
    if (!IsReady()) ResolveBones();
    engine::Transform* spineBone = _spineBone.get();
    if (spineBone == nullptr) return;
    const Quaternion s = spineBone->localRotation();
    const bool hasChest = _chestBone.get() != nullptr;
    ParitySample sample;
    // Both sources are blended with the same current spine rotation and settings, so the spine and
    // chest errors stem from the source difference alone. The cone limit is not applied here.
    auto shares = [&](Quaternion source, Quaternion& combined, Quaternion& spine, Quaternion& chest) {
        combined = CalculateCombinedRotation(source, s, sourcePitchScale, applySourceYaw);
        spine = hasChest ? Quaternion::Slerp(Quaternion::identity(), combined, spineWeight) : combined;
        chest = Quaternion::Slerp(Quaternion::identity(), combined, chestWeight);
    };
    sample.legacySource = legacySource;
    sample.directSource = _sourceHipLocalRotation;
    shares(sample.legacySource, sample.legacyCombined, sample.legacySpine, sample.legacyChest);
    shares(sample.directSource, sample.directCombined, sample.directSpine, sample.directChest);
    sample.sourceError = Quaternion::Angle(sample.legacySource, sample.directSource);
    sample.spineError = Quaternion::Angle(sample.legacySpine, sample.directSpine);
    sample.chestError = Quaternion::Angle(sample.legacyChest, sample.directChest);
    sample.frame = engine::Time::frameCount();
    sample.time = engine::Time::realtimeSinceStartupAsDouble();
    _paritySamples.push_back(sample);
    _lastComparedSequence = _submittedFrameSequence;
}

void SpineCombiner::ExportParity() {
    // Several callbacks may ask for the same export; after a success the later calls do nothing
    // until a new recording starts.
    if (_parityExported || _paritySamples.empty()) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%d_%H%M%S", &local);
    const std::string path = engine::Application::persistentDataPath() + "/spine_parity_" + stamp + ".csv";

    std::string text =
        "frame,time_s,implementation,source_qx,source_qy,source_qz,source_qw,source_euler_x,source_euler_y,"
        "source_euler_z,combined_qx,combined_qy,combined_qz,combined_qw,spine_qx,spine_qy,spine_qz,spine_qw,"
        "chest_qx,chest_qy,chest_qz,chest_qw,source_error_deg,spine_error_deg,chest_error_deg\n";
    auto row = [&](const ParitySample& s, const char* name, Quaternion source, Quaternion combined, Quaternion spine,
                   Quaternion chest) {
        text += std::to_string(s.frame);
        text += ',';
        AppendFixed3(text, s.time);
        text += ',';
        text += name;
        const Vector3 e = source.eulerAngles();
        // The order must match the header line: these 22 values follow frame, time and name, 25
        // columns in all. The three errors belong to the sample, so both of its rows repeat them.
        const float values[] = {source.x,   source.y,   source.z,   source.w,   Wrap180(e.x), Wrap180(e.y),
                                Wrap180(e.z), combined.x, combined.y, combined.z, combined.w, spine.x,
                                spine.y,    spine.z,    spine.w,    chest.x,    chest.y,    chest.z,
                                chest.w,    s.sourceError, s.spineError, s.chestError};
        for (float v : values) {
            text += ',';
            AppendFixed3(text, v);
        }
        text += '\n';
    };
    for (const ParitySample& s : _paritySamples) {
        row(s, "legacy_krb", s.legacySource, s.legacyCombined, s.legacySpine, s.legacyChest);
        row(s, "direct_combiner", s.directSource, s.directCombined, s.directSpine, s.directChest);
    }

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (file) file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a write error that appears only then is still caught by the
    // next check.
    if (file) file.close();
    if (!file) {
        // The samples and flags stay unchanged on failure, so a later call tries the export again.
        engine::Log::Error("[SpineCombiner] Failed to export parity CSV: cannot write " + path, this);
        return;
    }
    _parityRecording = false;
    _parityExported = true;
    _lastExportPath = path;
}
