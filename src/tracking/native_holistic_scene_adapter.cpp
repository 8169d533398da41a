/*
 * Turns each accepted tracker record into the one reused HolisticFrame, whose spans point into
 * buffers owned by the adapter; an empty span means the block is absent. OnNativeFrame gates,
 * checks and decodes the record, then either submits it at once or, on Android, copies the result
 * into the resampler. There TickResampler later overwrites the same buffers and frame from a
 * resampled sample, so between the callback and the next Update they hold intermediate data. Both
 * routes end in SubmitFrame followed by ApplyFaceRotation. Activate has to run first, because it
 * supplies the router, the controller and the head driver.
 */
#include "tracking/native_holistic_scene_adapter.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <type_traits>

#include "app/ui/native_landmark_overlay.hpp"
#include "halfbody/native_face_pose_driver.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"
#include "tracking/native_holistic_controller.hpp"
#include "tracking/native_tracking_frame.hpp"

namespace Tolvane {

using Pelm::NativeHolistic::NativeFrameInfo;
using Pelm::NativeHolistic::NativeHolisticController;
using Pelm::NativeHolistic::NativeLandmark;
using Pelm::NativeHolistic::NativeTrackingFlags;
using Pelm::NativeHolistic::NativeTrackingFrame;

namespace {

// The settle window, the arrival time of samples and the resample time all read this one clock, so
// they can be compared with each other.
double UnscaledNow() { return engine::Time::unscaledTimeAsDouble(); }

bool IsAndroid() { return engine::Application::platform() == engine::RuntimePlatform::Android; }

std::int32_t OrientationOf(const NativeFrameInfo& info) { return static_cast<std::int32_t>(info.Orientation); }

// Presence is checked although no buffer receives it, so a bad presence alone is enough to reject
// the whole block.
bool Usable(const NativeLandmark& p) {
    return engine::IsUsableInput(p.X) && engine::IsUsableInput(p.Y) && engine::IsUsableInput(p.Z) &&
           engine::IsUsableInput(p.Visibility) && engine::IsUsableInput(p.Presence);
}

// Checks the full array, whatever count the tracker reported; one unusable value in one landmark
// rejects the block.
template <std::size_t N>
bool Usable(const std::array<NativeLandmark, N>& block) {
    bool usable = true;
    for (const NativeLandmark& p : block) usable &= Usable(p);
    return usable;
}

// A NaN passes through std::clamp unchanged, so values must have gone through Usable before they
// get here.
float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// DecodeToUprightRaw with the orientation fixed at compile time; O = 1 stands for every orientation
// that leaves the axes as they are.
template <int O>
inline void DecodeFixed(float x, float y, float& outX, float& outY) {
    // For x = 0.2, y = 0.7 the results are: 4 gives (0.3, 0.2), 3 gives (0.7, 0.8), 2 gives (0.8,
    // 0.3), and the rest keep (0.2, 0.7).
    if constexpr (O == 4) {  // landscape right
        outX = 1.0f - y;
        outY = x;
    } else if constexpr (O == 3) {  // landscape left
        outX = y;
        outY = 1.0f - x;
    } else if constexpr (O == 2) {  // portrait upside down
        outX = 1.0f - x;
        outY = 1.0f - y;
    } else {
        outX = x;
        outY = y;
    }
}

// f(std::integral_constant<int, O>) for the frame orientation, so that the landmark loops below are
// made once per orientation instead of testing it per landmark.
template <class F>
void WithOrientation(std::int32_t orientation, F&& f) {
    switch (orientation) {
        case 4: f(std::integral_constant<int, 4>{}); break;
        case 3: f(std::integral_constant<int, 3>{}); break;
        case 2: f(std::integral_constant<int, 2>{}); break;
        // Portrait and unknown values share this case, so an unexpected orientation leaves the
        // axes alone instead of skipping the call to f.
        default: f(std::integral_constant<int, 1>{}); break;
    }
}

// x, y, z of `count` landmarks, rotated upright, into out[0 .. 3 count).
void FillHand(const NativeLandmark* landmarks, int count, std::int32_t orientation, std::vector<float>& out) {
    // The vector is not resized here: it must already hold 3 * count floats, which the constructor
    // ensures for both hands.
    float* const o = out.data();
    WithOrientation(orientation, [&](auto fixed) {
        for (int i = 0; i < count; ++i) {
            DecodeFixed<decltype(fixed)::value>(landmarks[i].X, landmarks[i].Y, o[i * 3 + 0], o[i * 3 + 1]);
            o[i * 3 + 2] = landmarks[i].Z;
        }
    });
}

// The span does not own its data. It stays valid because the buffers get their full size in the
// constructor and are only overwritten afterwards.
std::span<float> View(std::vector<float>& v) { return {v.data(), v.size()}; }

}  // namespace

// Sizes are fixed here for good: 33 * 4 = 132 floats for each pose buffer, 21 * 3 = 63 for each
// hand, 468 * 3 = 1404 for the face and 52 weights.
NativeHolisticSceneAdapter::NativeHolisticSceneAdapter()
    : _pose(PoseLength),
      _poseWorld(PoseLength),
      _leftHand(HandLength),
      _rightHand(HandLength),
      _sparseFace(SparseFaceLength),
      _blendShapes(BlendShapeCount) {}

NativeHolisticSceneAdapter::~NativeHolisticSceneAdapter() = default;

// ---- wiring ----

void NativeHolisticSceneAdapter::SetNativeSource(NativeHolisticController* controller) { _nativeSource = controller; }

void NativeHolisticSceneAdapter::SetFacePoseDriver(NativeFacePoseDriver* driver) { _facePoseDriver = driver; }

NativeHolisticController* NativeHolisticSceneAdapter::NativeSource() const { return _nativeSource.get(); }

// ---- activation ----

void NativeHolisticSceneAdapter::Activate(MediaPipeInputSourceController* pipeline) {
    // A second call while active is ignored entirely, even with another router; changing the
    // router takes a Deactivate first.
    if (_active) return;
    _pipeline = pipeline;

    // A controller wired in earlier wins, then one already on this object, and only then is a new
    // one added. The head driver below follows the same order.
    if (!_nativeSource) {
        NativeHolisticController* found = GetComponent<NativeHolisticController>();
        _nativeSource = found != nullptr ? found : gameObject()->AddComponent<NativeHolisticController>();
    }
    if (!_facePoseDriver) {
        NativeFacePoseDriver* found = GetComponent<NativeFacePoseDriver>();
        _facePoseDriver = found != nullptr ? found : gameObject()->AddComponent<NativeFacePoseDriver>();
    }

    // Samples from an earlier activation must not blend into the new one. The resampler does not
    // exist before the first Android frame. _resampledSequence is not reset here, so the numbering
    // continues across activations.
    if (_resampler) _resampler->Reset();
    ResetFrameState();

    NativeHolisticController* controller = _nativeSource.get();
    if (controller != nullptr) {
        // Removes subscriptions left from before; overwriting their tokens would leave the old
        // handlers attached with no way to remove them, and frames would arrive twice.
        Unsubscribe();
        _frameToken = controller->FrameUpdated.Add([this](const NativeTrackingFrame& f) { OnNativeFrame(&f); });
        _previewToken = controller->PreviewUpdated.Add([this](engine::Texture2D* t) { ApplyPreview(t); });
        // Tracking starts only after both handlers are attached, so no event raised from here on
        // is missed.
        controller->StartTracking();
    }

    // The preview image has to be found or built before its state can be captured, and the capture
    // has to come before a camera picture replaces the original texture, or RestorePreviewState
    // would put back the wrong one.
    EnsureRuntimeNativePreview();
    SetRuntimeNativePreviewVisible(true);
    CapturePreviewState();
    if (controller != nullptr && controller->PreviewTexture() != nullptr) ApplyPreview(controller->PreviewTexture());

    _active = true;
}

void NativeHolisticSceneAdapter::Deactivate() {
    if (!_active) return;
    if (NativeHolisticController* controller = _nativeSource.get()) {
        // Handlers go first, so nothing raised while the tracker stops can reach the adapter.
        // OnNativeFrame does not test _active itself; unsubscribing is what ends the flow of
        // frames.
        Unsubscribe();
        controller->StopTracking();
    }
    // The overlay was given the address of the controller's record, so it is told to let go of it
    // now that tracking has stopped.
    if (auto* overlay = _nativeLandmarkOverlay.get()) overlay->SetFrame(nullptr);
    if (NativeFacePoseDriver* driver = _facePoseDriver.get()) driver->ClearFaceRotation();
    RestorePreviewState();
    SetRuntimeNativePreviewVisible(false);
    _active = false;
}

void NativeHolisticSceneAdapter::Unsubscribe() {
    // The tokens belong to the controller that was wired at activation, so the wiring has to be
    // settled before Activate. If the controller is already gone, the tokens are just forgotten.
    if (NativeHolisticController* controller = _nativeSource.get()) {
        controller->FrameUpdated.Remove(_frameToken);
        controller->PreviewUpdated.Remove(_previewToken);
    }
    _frameToken = {};
    _previewToken = {};
}

void NativeHolisticSceneAdapter::OnDisable() {
    Deactivate();
    // Runs even if the adapter was inactive and Deactivate returned early, because Update advances
    // the roll regardless of _active.
    ResetPresentationInstant();
}

// An adapter activated while disabled still holds its subscriptions here.
void NativeHolisticSceneAdapter::OnDestroy() { Unsubscribe(); }

void NativeHolisticSceneAdapter::ResetFrameState() {
    _faceSourceSupported = false;
    // Zero is never stored from a real frame, since OnNativeFrame drops zero sequences; the first
    // frame with three non-zero sequences is therefore accepted.
    _lastPoseSequence = 0;
    _lastHandSequence = 0;
    _lastFaceSequence = 0;
    // No size of 0 or more equals -1, so the next accepted frame recomputes the aspect, even one
    // that reports a 0 x 0 preview. One mismatching key is enough, so the orientation key can
    // stay.
    _yAspectKeyWidth = -1;
    _yAspectKeyHeight = -1;
}

// ---- accepting a tracker frame ----

void NativeHolisticSceneAdapter::OnNativeFrame(const NativeTrackingFrame* frame) {
    if (frame == nullptr || !_pipeline) return;

    // The overlay gets every frame, including those the sequence test below drops. Its exceptions
    // end here, so a drawing failure does not cost the router its frame.
    try {
        ApplyNativeOverlay(*frame);
    } catch (const std::exception& e) {
        engine::Log::Exception(e.what(), this);
    }

    const NativeFrameInfo info = frame->Info;
    if (info.PoseSequence == 0 || info.HandSequence == 0 || info.FaceSequence == 0) return;
    // All three must differ from the last accepted frame. After 7/7/7, a frame with 8/8/7 is
    // dropped and nothing is stored, so a following 8/8/8 still passes. The test is for
    // difference, not increase, so numbers that restart lower are accepted too.
    if (info.PoseSequence == _lastPoseSequence || info.HandSequence == _lastHandSequence ||
        info.FaceSequence == _lastFaceSequence) {
        return;
    }
    _lastPoseSequence = info.PoseSequence;
    _lastHandSequence = info.HandSequence;
    _lastFaceSequence = info.FaceSequence;

    const std::int32_t orientation = OrientationOf(info);
    const double now = UnscaledNow();
    // The first frame only records its orientation and blanks nothing. A change at time 10.0 with
    // the default 0.4 s blanks a frame at 10.2 and lets one at 10.5 through; another change inside
    // the window starts it again. ResetFrameState keeps this state, so a turn made between two
    // activations also counts.
    if (!_settleOrientationSeen) {
        _settleOrientationSeen = true;
        _settleLastOrientation = orientation;
    } else if (orientation != _settleLastOrientation) {
        _settleUntil = now + orientationSettleSeconds;
        _settleLastOrientation = orientation;
    }
    const bool settling = now < _settleUntil;
    // Both the flag and a full landmark count are needed, because the loops below read a fixed
    // number of points. Settling blanks pose and hands only; face points, weights and head
    // rotation go on.
    bool poseTracked = !settling && info.Has(NativeTrackingFlags::PoseTracked) && info.PoseCount >= PoseCount;
    bool leftTracked = !settling && info.Has(NativeTrackingFlags::LeftHandTracked) && info.LeftHandCount >= HandCount;
    bool rightTracked =
        !settling && info.Has(NativeTrackingFlags::RightHandTracked) && info.RightHandCount >= HandCount;
    // A tracked block with a value that is not usable counts as absent for this frame.
    const bool badPose = poseTracked && !(Usable(frame->PoseImage) && Usable(frame->PoseWorld));
    // Kept apart from the tracked flags so that the warning below names only blocks that were
    // reported as tracked but held bad values, not blocks that were simply absent.
    const bool badLeft = leftTracked && !Usable(frame->LeftHandImage);
    const bool badRight = rightTracked && !Usable(frame->RightHandImage);
    poseTracked = poseTracked && !badPose;
    leftTracked = leftTracked && !badLeft;
    rightTracked = rightTracked && !badRight;

    // On Android, TickResampler replaces this number and the timestamp before anything is
    // submitted.
    _frame.sequence = static_cast<std::uint32_t>(info.FrameSequence);
    _frame.timestampMicroseconds = info.FrameTimestampMs * 1000;
    // The orientation is part of the key because UprightYAspect falls back to it when the preview
    // has no size.
    if (info.PreviewWidth != _yAspectKeyWidth || info.PreviewHeight != _yAspectKeyHeight ||
        orientation != _yAspectKeyOrientation) {
        _yAspectKeyWidth = info.PreviewWidth;
        _yAspectKeyHeight = info.PreviewHeight;
        _yAspectKeyOrientation = orientation;
        _yAspectCached = UprightYAspect(info.PreviewWidth, info.PreviewHeight, orientation);
    }
    _frame.yAspect = _yAspectCached;

    if (poseTracked) {
        float* const pose = _pose.data();
        float* const world = _poseWorld.data();
        WithOrientation(orientation, [&](auto fixed) {
            for (int i = 0; i < PoseCount; ++i) {
                const NativeLandmark& p = frame->PoseImage[i];
                DecodeFixed<decltype(fixed)::value>(p.X, p.Y, pose[i * 4 + 0], pose[i * 4 + 1]);
                pose[i * 4 + 2] = p.Z;
                pose[i * 4 + 3] = Clamp01(p.Visibility);
                // World landmarks are copied without rotation; only the image x and y depend on
                // the frame orientation.
                const NativeLandmark& w = frame->PoseWorld[i];
                world[i * 4 + 0] = w.X;
                world[i * 4 + 1] = w.Y;
                world[i * 4 + 2] = w.Z;
                world[i * 4 + 3] = Clamp01(w.Visibility);
            }
        });
        _frame.pose = View(_pose);
        _frame.poseWorld = View(_poseWorld);
    } else {
        // The buffers keep their old values; the empty spans alone tell readers that there is no
        // pose.
        _frame.pose = {};
        _frame.poseWorld = {};
    }

    if (leftTracked) {
        FillHand(frame->LeftHandImage.data(), HandCount, orientation, _leftHand);
        _frame.leftHand = View(_leftHand);
    } else {
        _frame.leftHand = {};
    }
    if (rightTracked) {
        FillHand(frame->RightHandImage.data(), HandCount, orientation, _rightHand);
        _frame.rightHand = View(_rightHand);
    } else {
        _frame.rightHand = {};
    }

    // FillSparseFace returns false both for missing and for unusable points, so the unusable case
    // is worked out separately for the warning.
    const bool badFace = frame->Info.Has(NativeTrackingFlags::MediaPipeFaceLandmarks) && !Usable(frame->FaceArmImage);
    _frame.face = FillSparseFace(*frame, orientation) ? View(_sparseFace) : std::span<float>{};
    // Must run before badWeights is computed, because it may set _faceSourceSupported. With the
    // other reasons for a false result ruled out there, only unusable weights remain.
    const bool weights = FillBlendShapes(*frame);
    const bool badWeights = !weights && applyFaceBlendShapes && _faceSourceSupported &&
                            info.Has(NativeTrackingFlags::FaceTracked);
    // Covers unusable values only. A transform with finite but too short axes also yields no
    // rotation, but is not reported.
    const bool badTransform = applyIosFacePose && info.Has(NativeTrackingFlags::FaceTracked) &&
                              !engine::AllUsableInput(frame->FaceTransform);
    // Allow() is asked last, so good frames do not touch the rate limit, and the text is built
    // only when it will be logged.
    if ((badPose || badLeft || badRight || badFace || badWeights || badTransform) && _badValueLog.Allow()) {
        std::string blocks;
        auto add = [&](bool bad, const char* name) {
            if (!bad) return;
            if (!blocks.empty()) blocks += ", ";
            blocks += name;
        };
        add(badPose, "pose");
        add(badLeft, "left hand");
        add(badRight, "right hand");
        add(badFace, "face points");
        add(badWeights, "blendshapes");
        add(badTransform, "face transform");
        engine::Log::Warning("[NativeHolistic] Tracker frame " + std::to_string(info.FrameSequence) +
                                 ": non-finite or out-of-range values in " + blocks +
                                 "; counted as absent for this frame (further reports held back for 10 s)",
                             this);
    }
    _frame.faceBlendShapes = weights ? View(_blendShapes) : std::span<float>{};
    _frame.faceFromFaceRig = weights && info.Has(NativeTrackingFlags::FaceFromFaceRig);
    // The transform is not passed on in the frame; the head rotation derived from it goes to the
    // head driver instead.
    _frame.faceTransform = {};

    // The head rotation travels inside the sample, so ApplyFacePose is skipped here; calling it
    // would set the unsmoothed rotation ahead of the resampled one.
    if (IsAndroid()) {
        PushResampleSample(*frame);
        return;
    }
    SubmitFrame();
    ApplyFacePose(*frame);
}

void NativeHolisticSceneAdapter::ApplyNativeOverlay(const NativeTrackingFrame& frame) {
    if (!applyNativePreview || !_active) return;
    EnsureRuntimeNativePreview();
    auto* overlay = _nativeLandmarkOverlay.get();
    if (overlay == nullptr) return;
    SetRuntimeNativePreviewVisible(true);
    NativeHolisticController* controller = _nativeSource.get();
    // The overlay lies on the picture, so the picture's orientation decides when there is one.
    // Preview and frame are polled separately and can differ for a moment around a turn.
    const auto orientation = controller != nullptr && controller->PreviewTexture() != nullptr
                                 ? controller->PreviewOrientation()
                                 : frame.Info.Orientation;
    overlay->SetFrame(&frame, orientation);
}

// The sparse face buffer is all zero apart from the four face points (which every fill writes in full)
// from its last clear until the router gets it: the router and its listeners may write into the submitted
// arrays, so a submission makes the next fill clear it again. Until then the clear is skipped (the
// Android path fills the buffer twice per frame: for the jitter buffer, then for the submission).
void NativeHolisticSceneAdapter::ClearSparseFace() {
    if (_sparseFaceClean) return;
    std::fill(_sparseFace.begin(), _sparseFace.end(), 0.0f);
    _sparseFaceClean = true;
}

void NativeHolisticSceneAdapter::SubmitFrame() {
    // Cleared before the call because listeners may write to the array during it. The other
    // buffers need no such flag: each fill overwrites them completely.
    _sparseFaceClean = false;
    // _pipeline is not tested here; both callers have already returned if there is no router.
    _pipeline->SubmitExternalFrame(&_frame);
}

bool NativeHolisticSceneAdapter::FillSparseFace(const NativeTrackingFrame& frame, std::int32_t orientation) {
    if (!frame.Info.Has(NativeTrackingFlags::MediaPipeFaceLandmarks)) return false;
    if (!Usable(frame.FaceArmImage)) return false;
    // Comes after both checks, so a rejected frame leaves the buffer and its flag untouched.
    ClearSparseFace();
    for (int i = 0; i < static_cast<int>(FaceArmIndices.size()); ++i) {
        const NativeLandmark& p = frame.FaceArmImage[i];
        // Point 133 starts at float 399 and point 362 at 1086, both well inside the 1404 floats.
        const int at = FaceArmIndices[i] * 3;
        DecodeToUprightRaw(p.X, p.Y, orientation, _sparseFace[at], _sparseFace[at + 1]);
        _sparseFace[at + 2] = p.Z;
    }
    return true;
}

bool NativeHolisticSceneAdapter::FillBlendShapes(const NativeTrackingFrame& frame) {
    // Stays set until ResetFrameState: once a frame has reported support, later frames without the
    // flag still deliver weights.
    if (frame.Info.Has(NativeTrackingFlags::FaceSupported)) _faceSourceSupported = true;
    if (!applyFaceBlendShapes || !_faceSourceSupported || !frame.Info.Has(NativeTrackingFlags::FaceTracked) ||
        !engine::AllUsableInput(frame.FaceBlendShapes)) {
        return false;
    }
    std::copy(frame.FaceBlendShapes.begin(), frame.FaceBlendShapes.end(), _blendShapes.begin());
    return true;
}

// ---- the Android path: jitter buffer ----

void NativeHolisticSceneAdapter::PushResampleSample(const NativeTrackingFrame& frame) {
    if (!_resampler) {
        _resampler = std::make_unique<NativeFrameResampler>(PoseLength, HandLength, FaceArmLength, BlendShapeCount);
    }
    // The sample is filled in place and has to be complete before Commit. Each tracked flag is
    // written on every push, the data behind it only when tracked.
    NativeFrameResampler::Sample& s = _resampler->BeginPush();
    s.YAspect = _frame.yAspect;

    // Tracked state is read from the spans, so settling and rejected values carry over. The
    // coordinates are already upright, so samples from before and after a turn share the same
    // axes.
    s.PoseTracked = !_frame.pose.empty();
    if (s.PoseTracked) {
        std::copy(_pose.begin(), _pose.end(), s.Pose.begin());
        std::copy(_poseWorld.begin(), _poseWorld.end(), s.PoseWorld.begin());
    }
    s.LeftTracked = !_frame.leftHand.empty();
    if (s.LeftTracked) std::copy(_leftHand.begin(), _leftHand.end(), s.LeftHand.begin());
    s.RightTracked = !_frame.rightHand.empty();
    if (s.RightTracked) std::copy(_rightHand.begin(), _rightHand.end(), s.RightHand.begin());

    s.FaceArmTracked = !_frame.face.empty();
    if (s.FaceArmTracked) {
        // Packs the four points from their sparse places into 12 floats: for i = 2, floats 399 to
        // 401 go to 6 to 8. TickResampler spreads them out again.
        for (int i = 0; i < static_cast<int>(FaceArmIndices.size()); ++i) {
            const int at = FaceArmIndices[i] * 3;
            s.FaceArm[i * 3 + 0] = _sparseFace[at];
            s.FaceArm[i * 3 + 1] = _sparseFace[at + 1];
            s.FaceArm[i * 3 + 2] = _sparseFace[at + 2];
        }
    }
    s.BlendTracked = !_frame.faceBlendShapes.empty();
    s.BlendFromFaceRig = _frame.faceFromFaceRig;
    if (s.BlendTracked) std::copy(_blendShapes.begin(), _blendShapes.end(), s.Blend.begin());

    engine::Quaternion rotation = engine::Quaternion::identity();
    // The rotation is stored unmirrored; ApplyFaceRotation applies the router's mirror setting as
    // it stands when the sample is played out.
    s.FaceRotTracked = applyIosFacePose && frame.Info.Has(NativeTrackingFlags::FaceTracked) &&
                       TryGetFaceRotation(frame.FaceTransform.data(), rotation);
    s.FaceRotation = s.FaceRotTracked ? rotation : engine::Quaternion::identity();

    // Passes two times in seconds: the tracker's own frame time (1500 ms becomes 1.5) and the
    // arrival time on the local clock.
    _resampler->Commit(static_cast<double>(frame.Info.FrameTimestampMs) / 1000.0, UnscaledNow());
}

void NativeHolisticSceneAdapter::Update() {
    UpdatePresentationRoll();
    TickResampler();
}

void NativeHolisticSceneAdapter::TickResampler() {
    // Off Android the resampler is never created, so Update submits nothing there and frames come
    // only from OnNativeFrame.
    if (!_resampler || !_pipeline || !_active) return;
    const NativeFrameResampler::Sample* s = _resampler->Resample(UnscaledNow());
    // Without a sample nothing is submitted and no sequence number is used up.
    if (s == nullptr) return;

    _frame.sequence = ++_resampledSequence;
    _frame.yAspect = s->YAspect;
    _frame.timestampMicroseconds = static_cast<std::int64_t>(s->Time * 1000000.0);

    // Copied into the adapter's buffers rather than viewed directly, because the router and its
    // listeners may mirror the submitted arrays in place and would otherwise alter the resampler's
    // own data.
    if (s->PoseTracked) {
        std::copy(s->Pose.begin(), s->Pose.end(), _pose.begin());
        std::copy(s->PoseWorld.begin(), s->PoseWorld.end(), _poseWorld.begin());
        _frame.pose = View(_pose);
        _frame.poseWorld = View(_poseWorld);
    } else {
        _frame.pose = {};
        _frame.poseWorld = {};
    }
    if (s->LeftTracked) {
        std::copy(s->LeftHand.begin(), s->LeftHand.end(), _leftHand.begin());
        _frame.leftHand = View(_leftHand);
    } else {
        _frame.leftHand = {};
    }
    if (s->RightTracked) {
        std::copy(s->RightHand.begin(), s->RightHand.end(), _rightHand.begin());
        _frame.rightHand = View(_rightHand);
    } else {
        _frame.rightHand = {};
    }
    if (s->FaceArmTracked) {
        // Skipped in effect right after a fresh tracker frame, whose fill already cleared the
        // buffer; on later ticks the previous submission has dropped the flag and the clear really
        // runs.
        ClearSparseFace();
        for (int i = 0; i < static_cast<int>(FaceArmIndices.size()); ++i) {
            const int at = FaceArmIndices[i] * 3;
            _sparseFace[at] = s->FaceArm[i * 3 + 0];
            _sparseFace[at + 1] = s->FaceArm[i * 3 + 1];
            _sparseFace[at + 2] = s->FaceArm[i * 3 + 2];
        }
        _frame.face = View(_sparseFace);
    } else {
        _frame.face = {};
    }
    if (s->BlendTracked) {
        std::copy(s->Blend.begin(), s->Blend.end(), _blendShapes.begin());
        _frame.faceBlendShapes = View(_blendShapes);
        _frame.faceFromFaceRig = s->BlendFromFaceRig;
    } else {
        _frame.faceBlendShapes = {};
        _frame.faceFromFaceRig = false;
    }
    _frame.faceTransform = {};

    // Taken by value before the submission, so nothing that listeners do during it can change what
    // the head driver receives.
    const engine::Quaternion rotation = s->FaceRotation;
    const bool rotationTracked = s->FaceRotTracked;
    SubmitFrame();
    ApplyFaceRotation(rotation, rotationTracked);
}

// ---- head rotation ----

// Untracked unless the face pose is wanted, the frame has a face and its transform is usable.
void NativeHolisticSceneAdapter::ApplyFacePose(const NativeTrackingFrame& frame) {
    engine::Quaternion rotation = engine::Quaternion::identity();
    const bool tracked = applyIosFacePose && frame.Info.Has(NativeTrackingFlags::FaceTracked) &&
                         TryGetFaceRotation(frame.FaceTransform.data(), rotation);
    ApplyFaceRotation(rotation, tracked);
}

void NativeHolisticSceneAdapter::ApplyFaceRotation(engine::Quaternion q, bool tracked) {
    NativeFacePoseDriver* driver = _facePoseDriver.get();
    if (driver == nullptr) return;
    if (!tracked) {
        driver->ClearFaceRotation();
        return;
    }
    MediaPipeInputSourceController* pipeline = _pipeline.get();
    // Without a router the input counts as mirrored. Negating y and z reflects the rotation left
    // to right: a yaw of 20 degrees becomes -20, while pitch is unchanged.
    if (pipeline == nullptr || pipeline->MirrorInput) {
        q.y = -q.y;
        q.z = -q.z;
    }
    // Conjugating by the half turn about z negates the x and y parts and keeps z and w, so the
    // angle is unchanged. After mirroring, (x, y, z, w) therefore ends up as (-x, y, -z, w).
    driver->SetFaceRotation(FaceMotionBasis * q * InverseFaceMotionBasis);
}

// ---- pure helpers ----

void NativeHolisticSceneAdapter::DecodeToUprightRaw(float x, float y, std::int32_t orientation, float& outX,
                                                    float& outY) {
    WithOrientation(orientation, [&](auto fixed) { DecodeFixed<decltype(fixed)::value>(x, y, outX, outY); });
}

float NativeHolisticSceneAdapter::UprightYAspect(std::int32_t previewWidth, std::int32_t previewHeight,
                                                 std::int32_t orientation) {
    // A 1280 x 720 preview gives 0.5625 and a 720 x 1280 one 1.7777778. With a known size the
    // orientation is not consulted; the test also keeps a zero width out of the division.
    if (previewWidth > 0 && previewHeight > 0) {
        return static_cast<float>(previewHeight) / static_cast<float>(previewWidth);
    }
    return (orientation == 3 || orientation == 4) ? 0.5625f : 1.7777778f;
}

bool NativeHolisticSceneAdapter::TryGetFaceRotation(const float* m, engine::Quaternion& rotation) {
    // Set first, so every early return leaves the identity behind. The pointer must not be null
    // and must have 16 readable floats.
    rotation = engine::Quaternion::identity();
    // Column-major: element (row r, column c) is m[c * 4 + r].
    if (!engine::AllUsableInput({m, 16})) return false;
    const engine::Vector3 column2{m[8], m[9], m[10]};
    const engine::Vector3 column1{m[4], m[5], m[6]};
    // The limit is a squared length, so axes shorter than 0.001 are refused. This catches an
    // all-zero matrix before forward is divided by its length.
    if (column2.sqrMagnitude() < MinBasisLengthSquared || column1.sqrMagnitude() < MinBasisLengthSquared) return false;

    // The signs of forward and up together flip the z axis on both sides of the rotation, which
    // changes its handedness. An identity matrix gives forward (0, 0, 1) and up (0, 1, 0), so it
    // stays the identity.
    engine::Vector3 forward{-column2.x, -column2.y, column2.z};
    forward = forward / forward.magnitude();
    engine::Vector3 up{column1.x, column1.y, -column1.z};
    // Removes the part of up that lies along forward, which must already have unit length: with
    // forward (0, 0, 1), an up of (0, 1, 0.2) becomes (0, 1, 0).
    up = up - forward * engine::Vector3::Dot(up, forward);
    // Up and forward that are nearly parallel leave almost nothing here, and dividing by that
    // length would give a meaningless direction.
    if (up.sqrMagnitude() < MinBasisLengthSquared) return false;
    up = up / up.magnitude();

    const engine::Quaternion q = engine::Quaternion::LookRotation(forward, up);
    if (!q.isFinite()) return false;
    rotation = q;
    return true;
}

}  // namespace Tolvane
