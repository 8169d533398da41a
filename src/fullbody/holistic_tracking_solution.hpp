#pragma once
// The full-body tracking solution: owns the full-body frame source and, for every merged frame the source
// raises, decides whether it carries a new body pose, a new hand packet or only a new holistic frame,
// mirrors it when the user's mirroring differs from the source's, and hands the parts on: the 555-joint
// pose to the pose feed, the 33 pose visibilities to the source puppet's visibility smoother, the hand
// landmarks to the source puppet's hand solvers and then to the hand late pass, the face weights to the
// full-body face solver. Main thread only.
//
// Start: one frame after the component starts, Play() unless a start routine exists or deferAutoPlay.
// Play: Stop() first when a start routine was ever made since the last Stop (every Play makes a new
//   source); clears isPaused; creates the source on the own object, subscribes OnSourceFrame; starts Run.
// Run: not running, krb.poseStreamLive := false, SourceOpening for one frame; then a start result other
//   than Ok logs "[ORVAT-Solution] 数据源启动失败:<name or number> <LastError>" and reports InputError(1, "")
//   to the manager (no retry; frames are ignored until the next Play); Ok resets the calibrations when
//   resetCalibration is set (then clears it) and starts running.
// Stop: not running, paused, the late pass's input trust reset, the routine stopped, the source
//   unsubscribed, disabled and destroyed. The last sequence numbers and the source time base survive
//   Play and Stop.
//
// Mirroring: SourcePreMirrored is true without a source or for a source other than the shared source,
// else the shared source's flag; MirrorAvatar = manager.isHorizontallyFlipped when not pre-mirrored, its
// negation when pre-mirrored, false without manager.
//
// OnSourceFrame (ignored unless running and not paused): tracked = PoseTracked flag and PersonTracked;
// a new pose (tracked: a new PoseSequence; untracked: a new FrameSequence) is fed to the pose feed, with
// source time (timestamp - earliest timestamp seen) / 1000. A frame with the same FrameSequence as the
// last one is a body-pose frame: it hands on a new hand packet at most, without visibilities and face.
// Otherwise the visibilities, then the hands (a new packet; or, with no hands or no person, an empty
// application), then the face weights.
//
// Hands: slot handedness >= 0.5 is right, swapped when mirrored (x := 1 - x); a side's second slot is
// ignored. Submitted to the late pass in width units with y up (y * -height / width).
//
// Scene references may be missing: each step that needs one is skipped. Nothing allocates per frame: the
// mirrored joints and the four hand buffers are members, the frame is read in place.
#include <array>
#include <cstdint>
#include <optional>

#include "face/face_blend_shape_schema.hpp"
#include "fullbody/avatar_pose_mirror.hpp"
#include "fullbody/smplx_finger_driver.hpp"
#include "platform/engine/event.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/vector.hpp"
#include "tracking/amode_constants.hpp"
#include "tracking/amode_source.hpp"
#include "tracking/amode_tracking_frame.hpp"

namespace Orvat {

namespace Tolvane {
class AvatarBody;
class AvatarFace;
class AvatarHandLeft;
class AvatarHandRight;
class VisibilityManager;
}  // namespace Tolvane
class FingerFix;
class HandFingerLatePass;
class LandmarkWebcamTestMulti;
class MoCapAnimBlender;
class PelmSharedSource;
class TolvaneManager;

class HolisticTrackingSolution : public engine::Component {
public:
    static constexpr int SchemaCount = ::Orvat::Tolvane::FaceBlendShapeSchema::Count;              // 52
    static constexpr int SourceCount = AModeNative::AModeConstants::FaceBlendshapeCount;            // 53
    static constexpr int JointCount = AModeNative::AModeConstants::JointCount;                      // 555
    static constexpr int HandLandmarks = 21;
    static constexpr const char* SmplxAvatarName = "TolvaneAvatarAMode";
    static constexpr const char* DebugTag = "[ORVAT-Solution]";
    static constexpr float HandInUseHoldSeconds = 0.25f;

    // ---- scene references ----
    engine::Ref<Tolvane::AvatarHandLeft> lh;
    engine::Ref<Tolvane::AvatarHandRight> rh;
    engine::Ref<Tolvane::VisibilityManager> vm;  // not read: the target is the manager's body solver's
    engine::Ref<Tolvane::AvatarBody> krb;
    engine::Ref<Tolvane::AvatarFace> krf;
    engine::Ref<MoCapAnimBlender> mcab;
    engine::Ref<LandmarkWebcamTestMulti> multiPoseFeed;
    engine::Ref<TolvaneManager> manager;

    bool blendshape = false;        // feed the face solver (set by the manager's face-capture option)
    bool resetCalibration = false;  // the next successful start resets the calibrations
    bool deferAutoPlay = false;     // set by the body-mode switch: no automatic start
    bool isPaused = false;

    // Entry k: index among the frame's face weights of schema name k (case-insensitive), or -1.
    static const std::array<int, SchemaCount>& FaceSourceIndexOfArkit();
    // Entry s: the index of the weight with the other side's name ("...Left" <-> "...Right"), or s
    // itself for "_neutral" and the unsided weights.
    static const std::array<int, SourceCount>& FacePartner();

    void Start() override;
    void OnDestroy() override;

    void Play();
    void Stop();
    void Pause() { isPaused = true; }
    void Resume() { isPaused = false; }
    void OnSourceFrame(const AModeNative::NativeTrackingFrame& frame);

    AModeNative::IAModeSource* Source() const;
    bool SourceOpening() const { return _sourceOpening; }
    bool Running() const { return _running; }
    HandFingerLatePass* HandLatePass() const;
    bool FaceTracked() const { return _faceTracked; }
    bool PersonPresent() const { return _running && !isPaused && _personPresent; }
    bool MpLeftHandInUse() const;
    bool MpRightHandInUse() const;
    bool SourcePreMirrored() const;
    bool MirrorAvatar() const;

    // What was last handed to the pose feed, and how many poses were (for the status line).
    struct FeedRecord {
        std::uint64_t poses = 0;         // FeedExternalPose calls
        std::uint64_t trackedPoses = 0;  // of which tracked
        bool tracked = false;
        std::int64_t sourceFrame = 0;
        double sourceTime = 0.0;
        AvatarPoseMirror::Box box{};
    };
    const FeedRecord& LastFeed() const { return _feed; }
    // Loss counts of the hand packets (+1 whenever a packet lacks that side).
    std::int64_t LeftHandLossGeneration() const { return _leftHandLossGeneration; }
    std::int64_t RightHandLossGeneration() const { return _rightHandLossGeneration; }

    void ApplyFaceBlendshapes(const AModeNative::NativeTrackingFrame& frame);

protected:
    // The frame source for `host`; the shared source by default. A test may hand in a double.
    virtual AModeNative::IAModeSource* CreateSource(engine::GameObject* host);

private:
    engine::Routine Run();
    engine::Routine AutoPlay();
    void SetupFingerSolve(int w, int h);
    void FeedVisibility(const AModeNative::NativeTrackingFrame& frame, bool sourceTracked, bool gateRaw, bool person);
    void ApplyHands(const AModeNative::NativeTrackingFrame& frame, int handCount);
    void HandOff(const AModeNative::NativeTrackingFrame& frame);
    void SubmitHandsForFingers();

    AModeNative::IAModeSource* _source = nullptr;
    engine::Ref<engine::Component> _sourceComponent;
    engine::Ref<PelmSharedSource> _sharedSource;  // the source when it is the shared one
    engine::EventToken _frameToken;
    engine::EventToken _previewToken;
    engine::RoutineHandle _run;
    bool _hasRun = false;  // a start routine was made since the last Stop (running, failed or ended)
    bool _sourceOpening = false;
    bool _running = false;

    std::uint64_t _lastFrameSequence = 0, _lastPoseSequence = 0, _lastHandSequence = 0;
    std::int64_t _sourceTimeBaseMs = -1;
    bool _personPresent = false;
    bool _faceTracked = false;
    FeedRecord _feed;
    std::array<float, AModeNative::NativeTrackingFrame::Joints3DLength> _mirroredJoints{};

    std::optional<SmplxFingerDriver> _fingerDriver;
    engine::Ref<HandFingerLatePass> _handLate;
    engine::Ref<FingerFix> _fingerFixOnAvatar;
    bool _warnedNoSmplxAvatar = false;
    int _fingerFrameW = 0, _fingerFrameH = 0;
    float _handYScale = 1.0f;

    std::array<engine::Vector3, HandLandmarks> _leftHandForFingers{}, _rightHandForFingers{};
    std::array<engine::Vector3, HandLandmarks> _leftRawHandForWristTrust{}, _rightRawHandForWristTrust{};
    bool _lhFreshForFingers = false, _rhFreshForFingers = false;
    std::int64_t _lhLossGenerationForFingers = 0, _rhLossGenerationForFingers = 0;
    std::int64_t _leftHandLossGeneration = 0, _rightHandLossGeneration = 0;

    engine::Ref<Tolvane::VisibilityManager> _visibility;
};

}  // namespace Orvat
