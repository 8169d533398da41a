#pragma once
// Spine solver on the tracked rig: builds one torso orientation (the hip basis) from the world pose
// landmarks 11, 12 (shoulders) and 23, 24 (hips) of every routed frame, and in the late pass (order
// 7090, after the blender has read the rig) writes a blend of it into the Spine and Chest local
// rotations: pitch scaled by sourcePitchScale, yaw from the landmarks, roll kept from the current spine,
// the tilt limited to a cone about +y, shared 30 % spine / 70 % chest.
//
// Input contract (SubmitPoseWorld): 33 world landmarks in metres, pose order; 33 visibilities each.
// Missing, short or non-finite input, a mean score visibility below estimatedThreshold and degenerate
// geometry reject the frame quietly; the last accepted basis stays in force. Calibration requests are
// consumed by the first pose whose four torso points are finite, before the score and geometry gates.
//
// The live instance registers itself as ActiveInstance when it wakes (the newest wins) and unregisters
// when destroyed. A parity diagnostic compares the basis with the legacy rig's hips local rotation and
// exports a CSV ("spine_parity_yyyyMMdd_HHmmss.csv" in the data folder). Main thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "filters/one_euro_filter.hpp"
#include "halfbody/mo_cap_mode.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/input.hpp"
#include "platform/engine/object.hpp"

class SpineCombiner : public engine::Component {
public:
    static constexpr int PoseCount = 33;
    static constexpr float KalmanQ = 0.001f;
    static constexpr float MinDirectionLengthSquared = 0.000001f;
    // Depth-axis measurement noise set by SetMoCapMode / SetSensitivity.
    static constexpr float KalmanDepthNoise = 0.15f;
    // -3.169 degrees about +x, post-multiplied onto the hip basis.
    static engine::Quaternion LegacyKrbHipBasisCorrection();
    // Landmarks whose world visibilities are averaged into the score (left hip twice: 16 entries).
    static constexpr std::array<int, 16> EstimatedScoreLandmarks = {2, 5, 7, 8, 0, 11, 12, 23,
                                                                    23, 24, 25, 26, 27, 28, 31, 32};

    // Per-axis scalar Kalman filter of one point. Reset sets prediction and covariance to zero, so the
    // first outputs rise from the origin towards the measurement.
    class LegacyKalmanVector3 {
    public:
        void SetParameters(float q, engine::Vector3 r) {
            q_ = q;
            r_ = r;
        }
        void Reset() {
            prediction_ = engine::Vector3::zero();
            p_ = engine::Vector3::zero();
        }
        engine::Vector3 Update(engine::Vector3 observed);
        engine::Vector3 r() const { return r_; }
        float q() const { return q_; }

    private:
        float q_ = KalmanQ;
        engine::Vector3 r_{0.0015f, 0.0015f, 0.0015f};
        engine::Vector3 prediction_{};
        engine::Vector3 p_{};
    };

    struct ParitySample {
        int frame = 0;
        double time = 0.0;
        engine::Quaternion legacySource, directSource, legacyCombined, directCombined;
        engine::Quaternion legacySpine, directSpine, legacyChest, directChest;
        float sourceError = 0.0f, spineError = 0.0f, chestError = 0.0f;
    };

    // Settings (scene-overridable; the setters of a scene clamp into the stated ranges).
    int sensitivity = 5;                        // 1..5
    bool bypassKalman = false;
    bool useOneEuroOnKeypoints = false;
    float estimatedThreshold = 0.3f;            // 0..1
    bool holdLastPoseWhenTrackingLost = true;
    float keypointFrequency = 30.0f;            // Hz, >= 0.001
    float keypointDcutoff = 1.0f;               // >= 0.001
    float upperMinCutoff = 1.5f, upperBeta = 0.5f;
    float lowerMinCutoff = 0.3f, lowerBeta = 0.5f;
    bool applyLegacyKrbHipBasisCorrection = true;
    float sourcePitchScale = 0.5f;              // 0..1
    bool applySourceYaw = true;
    float spineWeight = 0.3f, chestWeight = 0.7f;  // 0..1
    bool limitWaistToCone = true;
    float waistConeHalfAngle = 45.0f;           // degrees, 0..90
    engine::KeyCode parityRecordKey = engine::KeyCode::F10;

    // Set true to take the next pose with finite torso points as the calibration (same as Calibrate()).
    bool calibrateNextPose = false;

    // The registered live instance, or null.
    static SpineCombiner* ActiveInstance();

    int executionOrder() const override { return 7090; }
    void Awake() override;
    void Update() override;
    void LateUpdate() override;
    void OnDisable() override;
    void OnDestroy() override;
    void OnApplicationQuit() override;

    // Returns whether a new hip basis was stored. Array arguments are views valid during the call;
    // empty means none.
    virtual bool SubmitPoseWorld(std::span<const engine::Vector3> worldLandmarks,
                                 std::span<const float> worldVisibilities,
                                 std::span<const float> imageVisibilities, bool tracked);
    // The legacy rig's hips local rotation, once per routed frame after the legacy body solve; records
    // one parity sample per submitted frame while recording.
    virtual void CompareWithLegacySource(engine::Quaternion legacySourceHipLocalRotation);

    // Sensitivity clamped to 1..5; Kalman filters get (q, (n, n, n)) and are reset; One Euro rebuilt.
    void InitFilter(int value);
    // Stores the mode, retunes every Kalman filter to (q, (n, n, 0.15)) whatever the mode; no reset.
    void SetMoCapMode(Tolvane::MoCapMode mode);
    // Sensitivity clamped to 1..5; retunes to (q, (n, n, 0.15)) only in upperbody mode; no reset.
    void SetSensitivity(int value);
    void Calibrate() { calibrateNextPose = true; }
    // Pitches and yaw := 0; a pending calibration request is dropped.
    void ResetCalibration();
    void ClearTracking(bool clearLastRotation);
    // Binds this tracked rig (null: the rig on the own object at the next resolution). Returns IsReady.
    bool BindAnimator(engine::Animator* rig);

    void StartParityRecording();
    void StopParityRecording();

    // Euler (pitch wrapped to (-180, 180] times pitchScale, yaw of source (or of the spine), roll of
    // the spine).
    static engine::Quaternion CalculateCombinedRotation(engine::Quaternion sourceHipLocalRotation,
                                                        engine::Quaternion currentSpineLocalRotation,
                                                        float pitchScale, bool includeSourceYaw);
    // Rotates q's up axis back onto the cone of half angle maxTiltDegrees about +y (unchanged inside).
    static engine::Quaternion LimitToCone(engine::Quaternion q, float maxTiltDegrees);

    bool IsReady() const { return _spineBone.get() != nullptr; }
    bool HasSourceRotation() const { return _hasSourceRotation; }
    bool PoseTracked() const { return _poseTracked; }
    bool IsParityRecording() const { return _parityRecording; }
    engine::Quaternion SourceHipLocalRotation() const { return _sourceHipLocalRotation; }
    Tolvane::MoCapMode MoCapMode() const { return _mocapMode; }
    float PitchUpper() const { return _pitchUpper; }
    float PitchLower() const { return _pitchLower; }
    float Yaw() const { return _yaw; }
    const std::vector<ParitySample>& ParitySamples() const { return _paritySamples; }
    const LegacyKalmanVector3& HipFilter(int index) const { return _hipFilters[static_cast<std::size_t>(index)]; }
    engine::Transform* SpineBone() const { return _spineBone.get(); }
    engine::Transform* ChestBone() const { return _chestBone.get(); }
    // Path of the last file written by the export, empty before.
    const std::string& LastExportPath() const { return _lastExportPath; }

private:
    void ResolveBones();
    void ResetFilters();
    void ApplyUpperBodyKalman();
    void CaptureCalibration(std::span<const engine::Vector3> p, bool lowerBodyVisible);
    engine::Vector3 ReadPoint(int index, engine::Vector3 p, float pitch);
    void ExportParity();

    std::array<LegacyKalmanVector3, 4> _hipFilters{};
    std::array<std::optional<OneEuroFilter3>, 4> _oneEuroFilters{};
    engine::Ref<engine::Animator> _animator;
    engine::Ref<engine::Transform> _spineBone;
    engine::Ref<engine::Transform> _chestBone;
    Tolvane::MoCapMode _mocapMode = Tolvane::MoCapMode::jump;
    engine::Quaternion _sourceHipLocalRotation = engine::Quaternion::identity();
    float _pitchUpper = 0.0f, _pitchLower = 0.0f, _yaw = 0.0f;
    bool _hasSourceRotation = false;
    bool _poseTracked = false;
    std::int64_t _submittedFrameSequence = 0;
    bool _parityRecording = false;
    bool _parityExported = false;
    std::vector<ParitySample> _paritySamples;
    std::int64_t _lastComparedSequence = -1;
    std::string _lastExportPath;
};
