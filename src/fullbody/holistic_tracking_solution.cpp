/*
 * Turns the source's merged tracking frames into input for the avatar's body, hand, finger and
 * face solvers. Play creates and subscribes the source, Run checks its start result a frame later,
 * and only after an Ok does OnSourceFrame let frames through. There, sequence numbers choose the
 * path: a new pose goes to the pose feed, a new hand packet through HandOff to the hand solvers
 * and the finger late pass, and visibilities and face weights go out only when the frame sequence
 * changes. The pose step sets _personPresent, which gates the hands, so it has to run before them.
 * Joints, visibilities, hands and face all ask MirrorAvatar, so they swap sides together.
 */
#include "fullbody/holistic_tracking_solution.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "diagnostics/visibility_trace.hpp"
#include "face/orvat_avatar_face.hpp"
#include "filters/motion_clock.hpp"
#include "filters/orvat_visibility_manager.hpp"
#include "fullbody/hand_finger_late_pass.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "fullbody/orvat_avatar_body.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "hands/avatar_hand_left.hpp"
#include "hands/avatar_hand_right.hpp"
#include "hands/hand_spread.hpp"
#include "platform/engine/log.hpp"
#include "tracking/pelm_shared_source.hpp"

namespace Orvat {
namespace {

using AModeNative::AModeConstants;
using AModeNative::NativeFlags;
using AModeNative::NativeStartResult;
using AModeNative::NativeTrackingFrame;

// Folds only A to Z; other bytes must match exactly, and strings of different length are never
// equal.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Linear search that returns the first match. It is slow, but FaceSourceIndexOfArkit calls it only
// while building its table.
int SourceIndexOf(std::string_view name) {
    for (int s = 0; s < HolisticTrackingSolution::SourceCount; ++s)
        if (EqualsIgnoringAsciiCase(AModeConstants::FaceBlendshapeNames[s], name)) return s;
    return -1;
}

}  // namespace

const std::array<int, HolisticTrackingSolution::SchemaCount>& HolisticTrackingSolution::FaceSourceIndexOfArkit() {
    // Built once, on the first call; later calls return the same array, so the name comparisons
    // cost nothing per frame.
    static const std::array<int, SchemaCount> table = [] {
        std::array<int, SchemaCount> t{};
        for (int k = 0; k < SchemaCount; ++k) t[k] = SourceIndexOf(::Orvat::Tolvane::FaceBlendShapeSchema::Names[k]);
        return t;
    }();
    return table;
}

const std::array<int, HolisticTrackingSolution::SourceCount>& HolisticTrackingSolution::FacePartner() {
    static const std::array<int, SourceCount> table = [] {
        std::array<int, SourceCount> t{};
        for (int s = 0; s < SourceCount; ++s) {
            // Each weight starts as its own partner, so an unsided name, or a sided one whose
            // counterpart is not in the list, maps to itself.
            t[s] = s;
            const std::string_view name = AModeConstants::FaceBlendshapeNames[s];
            std::string other;
            if (name.ends_with("Left")) {
                // Swaps the suffix: 4 characters come off for "Left", 5 for "Right". Unlike
                // SourceIndexOf, the comparison below is case-sensitive.
                other = std::string(name.substr(0, name.size() - 4)) + "Right";
            } else if (name.ends_with("Right")) {
                other = std::string(name.substr(0, name.size() - 5)) + "Left";
            } else {
                continue;
            }
            for (int o = 0; o < SourceCount; ++o)
                if (AModeConstants::FaceBlendshapeNames[o] == other) t[s] = o;
        }
        return t;
    }();
    return table;
}

void HolisticTrackingSolution::ApplyFaceBlendshapes(const AModeNative::NativeTrackingFrame& frame) {
    Tolvane::AvatarFace* face = krf.get();
    if (!blendshape || face == nullptr) return;
    face->received = true;
    // Cleared before the weights are checked, so a frame without weights leaves the solver with
    // received set, validInput unset and the old bsv values untouched.
    face->validInput = false;
    if (!frame.HasFaceBlendshapes) return;
    // A cap of none is kept; any other value follows the origin of this frame's weights and may
    // change from frame to frame.
    if (face->cap != Tolvane::FaceCap::none)
        face->cap = frame.FaceBlendshapesFromFaceRig ? Tolvane::FaceCap::qesh : Tolvane::FaceCap::ebrin;
    const bool mirror = MirrorAvatar();
    const auto& sourceOf = FaceSourceIndexOfArkit();
    const auto& partner = FacePartner();
    for (int k = 0; k < SchemaCount; ++k) {
        int s = sourceOf[k];
        // The partner table is indexed by source weight, not by schema entry, so the swap must
        // follow the schema lookup. When mirrored, an entry for a "...Left" weight reads the
        // "...Right" one. The check on s keeps -1 from being used as an index.
        if (mirror && s >= 0) s = partner[s];
        face->bsv[k] = s < 0 ? 0.0f : frame.FaceBlendshapes[s];
    }
    face->validInput = true;
}

// ---- source and start ----

AModeNative::IAModeSource* HolisticTrackingSolution::CreateSource(engine::GameObject* host) {
    return AModeNative::AModeSources::Create(host);
}

// _source is a plain pointer, so it is handed out only while the component reference still holds;
// callers must handle null.
AModeNative::IAModeSource* HolisticTrackingSolution::Source() const { return _sourceComponent ? _source : nullptr; }

HandFingerLatePass* HolisticTrackingSolution::HandLatePass() const { return _handLate.get(); }

void HolisticTrackingSolution::Start() { StartCoroutine(AutoPlay()); }

engine::Routine HolisticTrackingSolution::AutoPlay() {
    co_await engine::NextFrame{};
    // Checked after the wait, so a Play() or a deferAutoPlay set during that first frame prevents
    // a second start.
    if (!_hasRun && !deferAutoPlay) Play();
}

void HolisticTrackingSolution::OnDestroy() { Stop(); }

void HolisticTrackingSolution::Play() {
    // Stop also drops the source, so the creation branch below runs again and a restart gets a new
    // source instead of reusing the old one.
    if (_hasRun) Stop();
    isPaused = false;
    if (!_sourceComponent) {
        _source = CreateSource(gameObject());
        // A null source casts to null. Source() then returns null too, and Run ends without
        // reporting an error.
        _sourceComponent = dynamic_cast<engine::Component*>(_source);
        _sharedSource = dynamic_cast<PelmSharedSource*>(_source);
        if (_source != nullptr) {
            // Frames may arrive from here on, but OnSourceFrame drops them until Run has set
            // _running.
            _frameToken = _source->AddFrameUpdated([this](const NativeTrackingFrame& f) { OnSourceFrame(f); });
            _previewToken = _source->AddPreviewUpdated([](engine::Texture*) {});
        }
    }
    _hasRun = true;
    _run = StartCoroutine(Run());
}

void HolisticTrackingSolution::Stop() {
    _sourceOpening = false;
    _running = false;
    isPaused = true;
    if (HandFingerLatePass* late = _handLate.get()) late->ResetInputTrust();
    if (_run.valid()) StopCoroutine(_run);
    _run = {};
    _hasRun = false;
    if (engine::Component* component = _sourceComponent.get()) {
        // The handlers are removed with their tokens before the component is destroyed and the
        // tokens are cleared, because the frame handler captures this object.
        _source->RemoveFrameUpdated(_frameToken);
        _source->RemovePreviewUpdated(_previewToken);
        component->SetEnabled(false);
        engine::Object::Destroy(component);
    }
    _frameToken = {};
    _previewToken = {};
    _source = nullptr;
    _sourceComponent.reset();
    _sharedSource.reset();
}

engine::Routine HolisticTrackingSolution::Run() {
    _running = false;
    if (Tolvane::AvatarBody* body = krb.get()) body->poseStreamLive = false;
    _sourceOpening = true;
    co_await engine::NextFrame{};
    _sourceOpening = false;
    AModeNative::IAModeSource* source = Source();
    // _running stays false on this exit and on the failed start below, while _hasRun stays true,
    // so the next Play goes through Stop first.
    if (source == nullptr) co_return;
    const NativeStartResult result = source->StartResult();
    if (result != NativeStartResult::Ok) {
        engine::Log::Error(std::string(DebugTag) + " 数据源启动失败:" + AModeNative::ToString(result) + " " +
                               source->LastError(),
                           this);
        if (TolvaneManager* m = manager.get()) m->InputError(1, "");
        co_return;
    }
    // Reached only after an Ok start, so a failed start leaves the request pending for the next
    // Play. Each target is reset only if it is present.
    if (resetCalibration) {
        if (Tolvane::AvatarBody* body = krb.get()) body->ResetCalibration();
        if (Tolvane::AvatarFace* face = krf.get()) face->ResetCalibration();
        if (MoCapAnimBlender* blender = mcab.get())
            blender->srcInitPositionAmode = engine::Vector3(0.0f, MoCapAnimBlender::DefaultHipsHeight, 0.0f);
        if (LandmarkWebcamTestMulti* feed = multiPoseFeed.get()) feed->ClearCalibrationAndRecapturePelv();
        resetCalibration = false;
    }
    _running = true;
    // Keeps the routine alive with nothing left to do; Stop ends it through the handle in _run.
    for (;;) co_await engine::NextFrame{};
}

// ---- mirroring ----

bool HolisticTrackingSolution::SourcePreMirrored() const {
    if (Source() == nullptr) return true;
    const PelmSharedSource* shared = _sharedSource.get();
    return shared == nullptr || shared->SourcePreMirrored();
}

bool HolisticTrackingSolution::MirrorAvatar() const {
    const TolvaneManager* m = manager.get();
    if (m == nullptr) return false;
    // With a manager the result is true exactly when the two flags differ: a pre-mirrored source
    // with isHorizontallyFlipped false gives true, and with it true gives false.
    return SourcePreMirrored() ? !m->isHorizontallyFlipped : m->isHorizontallyFlipped;
}

namespace {
template <class Hand>
bool HandInUse(const Hand* hand) {
    // A time of 0 or below counts as never valid; the negated comparison also rejects NaN.
    if (hand == nullptr || !(hand->lastValidTime > 0.0f)) return false;
    // The hold bridges short dropouts: with a last valid time of 10.0 a hand still counts as in
    // use at 10.2 but not at 10.3.
    return MotionClock::unscaledTime() - hand->lastValidTime <= HolisticTrackingSolution::HandInUseHoldSeconds;
}
}  // namespace

bool HolisticTrackingSolution::MpLeftHandInUse() const { return HandInUse(lh.get()); }
bool HolisticTrackingSolution::MpRightHandInUse() const { return HandInUse(rh.get()); }

// ---- per frame ----

void HolisticTrackingSolution::OnSourceFrame(const NativeTrackingFrame& frame) {
    if (!_running || isPaused) return;
    const AModeNative::NativeFrameInfo info = frame.Info;
    // Comes before any hand-off, so the y scale matches this frame's size and the late pass, once
    // it can be created, is there for the packet below.
    SetupFingerSolve(info.FrameWidth, info.FrameHeight);
    // Only the shared source's flag is read; for another source the presence of face weights
    // stands in for it.
    _faceTracked = _sharedSource ? info.Has(NativeFlags::FaceTracked) : frame.HasFaceBlendshapes;
    Tolvane::HandSpread::SourceFrameSize = {info.FrameWidth, info.FrameHeight};

    const bool tracked = info.Has(NativeFlags::PoseTracked) && info.PersonTracked != 0;
    // Must be compared before _lastFrameSequence is overwritten below; both newPose and the early
    // return further down depend on it.
    const bool sameFrame = info.FrameSequence == _lastFrameSequence;
    const bool newPose = tracked ? info.PoseSequence != _lastPoseSequence : !sameFrame;
    _lastFrameSequence = info.FrameSequence;

    if (newPose) {
        if (LandmarkWebcamTestMulti* feed = multiPoseFeed.get()) {
            // The pose sequence is recorded only when a feed takes the pose, so without a feed a
            // tracked pose still counts as new on the next frame.
            _lastPoseSequence = info.PoseSequence;
            // Changes only with a fed pose. Frames that bring just hands are gated by the value
            // from the last fed pose.
            _personPresent = tracked && frame.HasMpPose;
            AvatarPoseMirror::Box box{info.BoxX1, info.BoxY1, info.BoxX2, info.BoxY2};
            const std::int64_t time = tracked ? info.PoseTimestampMs : info.FrameTimestampMs;
            std::span<const float> joints = frame.Joints3D;
            if (MirrorAvatar()) {
                // Mirrors into a member buffer because the frame is const; joints then points to
                // that buffer, which the next mirrored pose overwrites.
                AvatarPoseMirror::MirrorJoints(frame.Joints3D, _mirroredJoints, JointCount);
                joints = _mirroredJoints;
                box = AvatarPoseMirror::MirrorBox(box, static_cast<float>(info.FrameWidth));
            }
            // A negative base means unset. Moving the base back to an earlier timestamp keeps the
            // source time from going negative: with base 5000, a time of 5033 gives 0.033 s, and a
            // later 4000 becomes the new base and gives 0.
            if (_sourceTimeBaseMs < 0 || time < _sourceTimeBaseMs) _sourceTimeBaseMs = time;
            const std::int64_t sourceFrame =
                static_cast<std::int64_t>(tracked ? info.PoseSequence : info.FrameSequence);
            const double sourceTime = static_cast<double>(time - _sourceTimeBaseMs) * 0.001;
            ++_feed.poses;
            if (tracked) ++_feed.trackedPoses;
            _feed.tracked = tracked;
            _feed.sourceFrame = sourceFrame;
            _feed.sourceTime = sourceTime;
            _feed.box = box;
            feed->FeedExternalPose(joints, JointCount, tracked, box.x1, box.y1, box.x2, box.y2, info.DetectorConf,
                                   info.FrameWidth, info.FrameHeight, sourceFrame, sourceTime);
        }
    }

    const bool newHands = frame.HandSequence != _lastHandSequence;
    // A repeated frame must not reach the code below, which would feed visibilities and face again
    // and could count another loss for both hands.
    if (sameFrame) {
        if (newHands) HandOff(frame);
        return;
    }
    FeedVisibility(frame, tracked, tracked && frame.HasMpPose, _personPresent);
    if (newHands) {
        HandOff(frame);
    } else if (frame.HandCount == 0 || !_personPresent) {
        // No new packet, but no usable hands either: both sides are marked received and invalid,
        // and the solvers run on that. The late pass gets no submission here; the raised loss
        // counts reach it with the next packet. If hands and a person are present without a new
        // packet, the hand state is left alone.
        ApplyHands(frame, 0);
        if (Tolvane::AvatarHandRight* right = rh.get()) right->FixeUpdate();
        if (Tolvane::AvatarHandLeft* left = lh.get()) left->FixeUpdate();
    }
    ApplyFaceBlendshapes(frame);
}

void HolisticTrackingSolution::SetupFingerSolve(int w, int h) {
    // A zero or negative size keeps the previous scale. At 1280 x 720 the scale is 0.5625. A new
    // size changes the units of the submitted landmarks, so the input trust built on the old ones
    // is reset.
    if (w > 0 && h > 0 && (w != _fingerFrameW || h != _fingerFrameH)) {
        _fingerFrameW = w;
        _fingerFrameH = h;
        _handYScale = static_cast<float>(h) / static_cast<float>(w);
        if (HandFingerLatePass* late = _handLate.get()) late->ResetInputTrust();
    }
    // Everything below runs until it succeeds once. While the puppet is missing or its driver is
    // not ready, the next accepted frame tries again.
    if (_fingerDriver) return;
    engine::GameObject* puppet = engine::GameObject::Find(SmplxAvatarName);
    if (puppet == nullptr) {
        _warnedNoSmplxAvatar = true;
        return;
    }
    _fingerDriver.emplace(puppet);
    if (!_fingerDriver->Ready()) {
        // An empty optional is what lets the next frame retry; a driver that is not ready must not
        // stay in it.
        _fingerDriver.reset();
        return;
    }
    HandFingerLatePass* late = puppet->GetComponent<HandFingerLatePass>();
    if (late == nullptr) late = puppet->AddComponent<HandFingerLatePass>();
    MoCapAnimBlender* transition = mcab.get();
    // The manager's blender is the fallback when this component has no reference of its own; it
    // may still be null when passed on.
    if (transition == nullptr && manager) transition = manager->mcab.get();
    // Passes the address of the driver inside the optional. Resetting or replacing _fingerDriver
    // after this point would make that address invalid.
    late->Init(&*_fingerDriver, transition);
    // Full trust would force the direct policy, which has no hold or fade for a lost hand.
    late->trustInputFully = false;
    _handLate = late;
    FingerFix* fix = puppet->GetComponent<FingerFix>();
    if (fix == nullptr) fix = puppet->AddComponent<FingerFix>();
    fix->SetEnabled(true);
    _fingerFixOnAvatar = fix;
}

void HolisticTrackingSolution::FeedVisibility(const NativeTrackingFrame& frame, bool sourceTracked, bool gateRaw,
                                              bool person) {
    // Looked up once and then kept; while the manager, its body solver or the component is
    // missing, the frame is skipped and the lookup repeats.
    if (!_visibility) {
        TolvaneManager* m = manager.get();
        Tolvane::AvatarBody* body = m != nullptr ? m->krb.get() : nullptr;
        if (body == nullptr) return;
        _visibility = body->GetComponent<Tolvane::VisibilityManager>();
    }
    Tolvane::VisibilityManager* target = _visibility.get();
    if (target == nullptr) return;
    auto& out = target->WorldPoseVisibilities;
    // Zeroed first, so a frame without a pose reports every landmark as invisible instead of
    // keeping the last values.
    out.fill(0.0f);
    if (frame.HasMpPose) {
        const bool mirror = MirrorAvatar();
        const auto& partner = AvatarPoseMirror::MpPosePartner();
        const int n = std::min<int>(static_cast<int>(out.size()), AvatarPoseMirror::MpPoseCount);
        for (int i = 0; i < n; ++i) {
            const int m = mirror ? partner[i] : i;
            // Each landmark takes five floats with the visibility at offset 3, so landmark 11 is
            // read from index 58. When mirrored, the value comes from the landmark's partner on
            // the other side.
            const float v = frame.MpPose[5 * m + 3];
            // NaN needs its own test because it passes both the comparison and std::min; it
            // becomes 0, as do negative values, and 1.2 becomes 1.
            out[i] = (std::isnan(v) || v < 0.0f) ? 0.0f : std::min(v, 1.0f);
        }
    }
    VisibilityTrace::Write(frame, sourceTracked, gateRaw, person, out, target, manager.get(), multiPoseFeed.get());
    target->valid = frame.HasMpPose;
    // Set even without a pose; received together with an unset valid tells that a frame came but
    // held nothing to use.
    target->received = true;
}

void HolisticTrackingSolution::ApplyHands(const NativeTrackingFrame& frame, int handCount) {
    const bool mirror = MirrorAvatar();
    bool gotLeft = false, gotRight = false;
    Tolvane::AvatarHandLeft* left = lh.get();
    Tolvane::AvatarHandRight* right = rh.get();
    // Bounds the source's count by the slots the frame really has, which keeps the pointer below
    // inside Hands.
    const int slots = std::clamp(handCount, 0, NativeTrackingFrame::HandSlotCount);
    for (int i = 0; i < slots; ++i) {
        const float* slot = frame.Hands.data() + i * NativeTrackingFrame::HandSlotLength;
        // The inequality flips the side when mirrored: a handedness of 0.9 is right normally and
        // left when mirrored.
        const bool isRight = (slot[0] >= 0.5f) != mirror;
        // The first slot for a side wins. A slot whose hand component is missing is skipped
        // without setting the got flag, so that side counts as lost.
        if (isRight ? (gotRight || right == nullptr) : (gotLeft || left == nullptr)) continue;
        auto& dst = isRight ? right->landmarks : left->landmarks;
        for (int j = 0; j < HandLandmarks; ++j) {
            // The coordinates start at index 2, three per landmark, so landmark 20 uses indices 62
            // to 64.
            const float x = slot[2 + 3 * j];
            dst[j] = engine::Vector3(mirror ? 1.0f - x : x, slot[3 + 3 * j], slot[4 + 3 * j]);
        }
        (isRight ? gotRight : gotLeft) = true;
    }
    if (left != nullptr) {
        left->received = true;
        // A side without a slot keeps its old landmarks; only this flag tells the solver not to
        // take them as new.
        left->validInput = gotLeft;
    }
    if (right != nullptr) {
        right->received = true;
        right->validInput = gotRight;
    }
    // Also counts when the hand component is missing, and on the empty applications made without a
    // new packet.
    if (!gotLeft) ++_leftHandLossGeneration;
    if (!gotRight) ++_rightHandLossGeneration;
}

void HolisticTrackingSolution::HandOff(const NativeTrackingFrame& frame) {
    // Stored first because SubmitHandsForFingers passes it on as the packet's timestamp.
    _lastHandSequence = frame.HandSequence;
    // Without a person the packet's hands are treated as absent, and both sides count a loss.
    ApplyHands(frame, _personPresent ? frame.HandCount : 0);
    const Tolvane::AvatarHandLeft* left = lh.get();
    const Tolvane::AvatarHandRight* right = rh.get();
    // Freshness and loss counts are copied before the solvers run, so the submission describes
    // this packet whatever the solvers do to validInput.
    _lhFreshForFingers = left != nullptr && left->validInput;
    _rhFreshForFingers = right != nullptr && right->validInput;
    _lhLossGenerationForFingers = _leftHandLossGeneration;
    _rhLossGenerationForFingers = _rightHandLossGeneration;
    if (Tolvane::AvatarHandRight* r = rh.get()) r->FixeUpdate();
    if (Tolvane::AvatarHandLeft* l = lh.get()) l->FixeUpdate();
    // Comes after both solvers because it reads their filtered landmarks.
    SubmitHandsForFingers();
}

namespace {
// Normalised image landmarks to width units, y up.
void ToWidthUnits(std::span<const engine::Vector3> src, std::span<engine::Vector3> dst, float yScale) {
    // src must hold at least as many points as dst, which the callers check. x is a fraction of
    // the width and y of the height, so scaling y by height / width gives both one unit: at 1280 x
    // 720, (0.5, 0.5) becomes (0.5, -0.28125).
    for (std::size_t j = 0; j < dst.size(); ++j) dst[j] = engine::Vector3(src[j].x, -src[j].y * yScale, src[j].z);
}
}  // namespace

void HolisticTrackingSolution::SubmitHandsForFingers() {
    HandFingerLatePass* late = _handLate.get();
    if (late == nullptr) return;
    auto submit = [&](bool isLeft, bool valid, std::span<const engine::Vector3> raw,
                      std::span<const engine::Vector3> filtered, std::span<engine::Vector3> dst,
                      std::span<engine::Vector3> rawDst, std::int64_t lossGeneration) {
        // Too few filtered points turn a fresh side into a lost one, so the first() call below
        // never reaches past the end.
        valid = valid && filtered.size() >= HandLandmarks;
        HandInput input;
        if (valid) {
            ToWidthUnits(filtered.first(HandLandmarks), dst, _handYScale);
            // Raw points are optional: if there are too few, the packet stays valid and
            // rawLandmarks stays empty.
            if (raw.size() >= HandLandmarks) {
                ToWidthUnits(raw.first(HandLandmarks), rawDst, _handYScale);
                input.rawLandmarks = rawDst;
            }
        }
        input.valid = valid;
        // Set for an invalid side too: dst was not written, so it still holds the side's last
        // valid landmarks, or zeros before the first. The spans point to member arrays, one pair
        // per side, so they stay valid after this call and the right hand does not overwrite the
        // left.
        input.landmarks = dst;
        input.packetTimestamp = _lastHandSequence;
        input.lossGeneration = lossGeneration;
        input.metricDepth = false;
        late->Submit(isLeft, input);
    };
    const Tolvane::AvatarHandLeft* left = lh.get();
    const Tolvane::AvatarHandRight* right = rh.get();
    // A missing hand component gives empty spans and an unset fresh flag, so it is still
    // submitted, as a lost side with its loss count.
    submit(true, _lhFreshForFingers, left ? std::span<const engine::Vector3>(left->diagnosticConsumedLandmarks)
                                          : std::span<const engine::Vector3>(),
           left ? std::span<const engine::Vector3>(left->filteredlandmarks) : std::span<const engine::Vector3>(),
           _leftHandForFingers, _leftRawHandForWristTrust, _lhLossGenerationForFingers);
    submit(false, _rhFreshForFingers, right ? std::span<const engine::Vector3>(right->diagnosticConsumedLandmarks)
                                            : std::span<const engine::Vector3>(),
           right ? std::span<const engine::Vector3>(right->filteredlandmarks) : std::span<const engine::Vector3>(),
           _rightHandForFingers, _rightRawHandForWristTrust, _rhLossGenerationForFingers);
}

}  // namespace Orvat
