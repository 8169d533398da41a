/*
 * Merges two event streams into the one latestFrame_ record. OnHolisticFrame writes hands, pose
 * landmarks, face weights and the flag word, while OnAModeFrame writes joints, person box,
 * keypoints and timings; both finish in Raise. The PoseTracked bit and PersonTracked are what they
 * share: the body step sets them, and the holistic step carries the bit over and clears both when
 * the pose goes stale. Body results that come before the first holistic frame are merged silently
 * and go out with that frame. OnEnable and OnDisable must stay mirror images, because both
 * subscriptions capture this.
 */
#include "tracking/pelm_shared_source.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <string_view>

#include "face/face_blend_shape_schema.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"
#include "tracking/pelm_amode_android_source.hpp"

namespace Orvat {
namespace {

using AModeNative::AModeConstants;
using AModeNative::NativeFlags;
using AModeNative::NativeStartResult;
using AModeNative::NativeTrackingFrame;
using Router = ::Tolvane::MediaPipeInputSourceController;

constexpr char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    return true;
}

// Built by name comparison on the first call only; later face frames just read the finished table.
const std::array<int, AModeConstants::FaceBlendshapeCount>& OrvatFromArkit() {
    static const std::array<int, AModeConstants::FaceBlendshapeCount> table = detail::BuildOrvatFromArkit();
    return table;
}

// Nearest integer, halves to even (the default rounding mode), at least 1.
std::int32_t RoundSide(double value) {
    const double r = std::nearbyint(value);
    // The negated test also sends NaN to 1. With the default aspect, 640 * 0.5625 gives 360.
    if (!(r >= 1.0)) return 1;
    return r > 1e9 ? 1000000000 : static_cast<std::int32_t>(r);
}

}  // namespace

std::array<int, AModeConstants::FaceBlendshapeCount> detail::BuildOrvatFromArkit() {
    std::array<int, AModeConstants::FaceBlendshapeCount> table{};
    const auto& schema = ::Tolvane::FaceBlendShapeSchema::Names;
    for (std::size_t i = 0; i < table.size(); ++i) {
        // A name without a schema match keeps -1, which WriteFace turns into weight 0.
        table[i] = -1;
        for (std::size_t k = 0; k < schema.size(); ++k) {
            if (EqualsIgnoreCase(AModeConstants::FaceBlendshapeNames[i], schema[k])) {
                table[i] = static_cast<int>(k);
                break;
            }
        }
    }
    return table;
}

PelmSharedSource::PelmSharedSource() = default;
PelmSharedSource::~PelmSharedSource() = default;

std::string PelmSharedSource::SourceName() const {
    const PelmAModeAndroidSource* inner = _amodeComponent.get();
    return "Pelm shared (Holistic from Pelm receiver + AMode from " + (inner ? inner->SourceName() : std::string("none")) +
           ")";
}

NativeStartResult PelmSharedSource::StartResult() const {
    const PelmAModeAndroidSource* inner = _amodeComponent.get();
    return inner ? inner->StartResult() : NativeStartResult::InvalidArguments;
}

std::string PelmSharedSource::LastError() const {
    const PelmAModeAndroidSource* inner = _amodeComponent.get();
    return inner ? inner->LastError() : std::string();
}

engine::EventToken PelmSharedSource::AddFrameUpdated(AModeNative::FrameHandler handler) {
    return frameUpdated_.Add(std::move(handler));
}

void PelmSharedSource::RemoveFrameUpdated(engine::EventToken token) { frameUpdated_.Remove(token); }

void PelmSharedSource::OnEnable() {
    // A fresh inner source may start at a sequence number already seen; without this reset its
    // result would be taken for a repeat.
    _lastAmodePoseSequence = 0;
    PelmAModeAndroidSource* inner = gameObject() ? gameObject()->AddComponent<PelmAModeAndroidSource>() : nullptr;
    _amodeComponent = inner;
    if (inner != nullptr)
        amodeToken_ = inner->AddFrameUpdated([this](const NativeTrackingFrame& a) { OnAModeFrame(a); });
    rawFrameToken_ =
        Router::RawFrameReceived().Add([this](::Tolvane::HolisticFrame& f, bool preMirrored) { OnHolisticFrame(f, preMirrored); });
}

void PelmSharedSource::OnDisable() {
    // The router's event is static and can outlive this component, so its handler must not stay
    // registered.
    Router::RawFrameReceived().Remove(rawFrameToken_);
    rawFrameToken_ = {};
    if (PelmAModeAndroidSource* inner = _amodeComponent.get()) {
        // Unsubscribing comes before the stop, so nothing raised while the inner source shuts down
        // can reach OnAModeFrame.
        inner->RemoveFrameUpdated(amodeToken_);
        inner->SetEnabled(false);
        engine::Object::Destroy(inner);
    }
    amodeToken_ = {};
    _amodeComponent.reset();
}

void PelmSharedSource::OnDestroy() {
    // Normally gone with OnDisable already; a component destroyed while disabled never subscribed.
    Router::RawFrameReceived().Remove(rawFrameToken_);
}

// Runs as the last step of a merge, so a throwing handler finds the record complete and cannot
// leave it half written.
void PelmSharedSource::Raise() {
    try {
        frameUpdated_.Raise(latestFrame_);
    } catch (const std::exception& e) {
        engine::Log::Exception(e.what(), this);
    } catch (...) {
        engine::Log::Exception("unknown exception from a FrameUpdated handler", this);
    }
}

void PelmSharedSource::OnHolisticFrame(const ::Tolvane::HolisticFrame& f, bool sourcePreMirrored) {
    if (!isActiveAndEnabled()) return;
    AModeNative::NativeFrameInfo& info = latestFrame_.Info;

    sourcePreMirrored_ = sourcePreMirrored;
    info.AbiVersion = AModeNative::NativeFrameInfo::CurrentAbiVersion;
    // The first frame gets 1, and any value above 0 is also what lets OnAModeFrame start raising.
    info.FrameSequence = ++_frameSequence;
    info.FrameTimestampMs = f.timestampMicroseconds / 1000;

    // A size estimated here counts as set: later holistic frames keep it, whatever their aspect,
    // until a body result brings a positive size. An aspect of 0.75 gives 640 x 480, and 2.0 gives
    // 320 x 640.
    if (info.FrameWidth <= 0 || info.FrameHeight <= 0) {
        double a = f.yAspect;
        if (!(std::isfinite(a) && a > 0.0)) a = DefaultYAspect;
        if (a > 1.0) {
            info.FrameHeight = DefaultLongSide;
            info.FrameWidth = RoundSide(DefaultLongSide / a);
        } else {
            info.FrameWidth = DefaultLongSide;
            info.FrameHeight = RoundSide(DefaultLongSide * a);
        }
    }

    // Testing PersonTracked makes the drop happen once per loss, and the test above 0 skips the -1
    // start value. A result merged at 10.0 s is dropped by the first holistic frame after 10.75 s.
    // This must run before the flags are rebuilt below, which copy PoseTracked. The joints
    // themselves stay in the record.
    if (info.PersonTracked != 0 && _lastPoseRealtime > 0.0 &&
        engine::Time::realtimeSinceStartupAsDouble() - _lastPoseRealtime > PoseStaleSeconds) {
        info.PersonTracked = 0;
        info.Clear(NativeFlags::PoseTracked);
        info.PoseSequence = ++_poseSequence;
        latestFrame_.HasKeypoints = false;
    }

    // WriteHand returns 1 for a filled slot and 0 otherwise, so count doubles as the next free
    // slot.
    int count = WriteHand(f.leftHand, 0.0f, 0);
    count += WriteHand(f.rightHand, 1.0f, count);
    for (int slot = count; slot < NativeTrackingFrame::HandSlotCount; ++slot) {
        float* s = latestFrame_.Hands.data() + slot * NativeTrackingFrame::HandSlotLength;
        std::fill(s, s + NativeTrackingFrame::HandSlotLength, 0.0f);
    }
    // Steps on every frame with a hand and once when the last hand goes, then holds: hand counts
    // 2, 0, 0 give step, step, hold. The old HandCount is needed here, so it is updated
    // afterwards.
    if (count != latestFrame_.HandCount || count > 0) ++latestFrame_.HandSequence;
    latestFrame_.HandCount = count;

    if (!f.pose.empty()) {
        latestFrame_.HasMpPose = f.pose.size() >= static_cast<std::size_t>(::Tolvane::HolisticFrame::PoseLength);
        if (latestFrame_.HasMpPose) {
            for (int i = 0; i < NativeTrackingFrame::MpPoseLandmarkCount; ++i) {
                // Four source values become five, with the last fixed at 1: landmark 2 is read
                // from index 8 and written at index 10.
                float* dst = latestFrame_.MpPose.data() + i * 5;
                const float* src = f.pose.data() + i * 4;
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
                dst[3] = src[3];
                dst[4] = 1.0f;
            }
        }
    } else {
        latestFrame_.HasMpPose = false;
    }

    WriteFace(f);

    // Only PoseTracked survives from the old word, so hand and face bits of an earlier frame
    // cannot linger. ModelsReady learned in OnAModeFrame also becomes visible only here.
    std::uint32_t flags = info.Flags & Bits(NativeFlags::PoseTracked);
    flags |= _modelsReady ? BaseFlagsModelsReady : BaseFlags;
    if (count > 0) flags |= Bits(NativeFlags::HandsTracked);
    if (latestFrame_.HasFaceBlendshapes) flags |= Bits(NativeFlags::FaceTracked);
    info.Flags = flags;

    Raise();
}

// Slot layout: handedness, a 1, the landmark values from index 2, then zeros. A rejected hand
// leaves the slot untouched; the caller zeroes it.
int PelmSharedSource::WriteHand(std::span<const float> hand, float handedness, int slot) {
    if (hand.size() < static_cast<std::size_t>(NativeTrackingFrame::HandLandmarkValues) || slot < 0 ||
        slot >= NativeTrackingFrame::HandSlotCount)
        return 0;
    float* s = latestFrame_.Hands.data() + slot * NativeTrackingFrame::HandSlotLength;
    s[0] = handedness;
    s[1] = 1.0f;
    std::memcpy(s + 2, hand.data(), NativeTrackingFrame::HandLandmarkValues * sizeof(float));
    std::fill(s + 2 + NativeTrackingFrame::HandLandmarkValues, s + NativeTrackingFrame::HandSlotLength, 0.0f);
    return 1;
}

void PelmSharedSource::WriteFace(const ::Tolvane::HolisticFrame& f) {
    latestFrame_.FaceBlendshapesFromFaceRig = f.faceFromFaceRig;
    latestFrame_.HasFaceBlendshapes = !f.faceBlendShapes.empty();
    if (!latestFrame_.HasFaceBlendshapes) return;
    const auto& map = OrvatFromArkit();
    for (std::size_t i = 0; i < map.size(); ++i) {
        const int k = map[i];
        latestFrame_.FaceBlendshapes[i] =
            (k >= 0 && static_cast<std::size_t>(k) < f.faceBlendShapes.size()) ? f.faceBlendShapes[k] : 0.0f;
    }
}

void PelmSharedSource::OnAModeFrame(const NativeTrackingFrame& a) {
    AModeNative::NativeFrameInfo& info = latestFrame_.Info;
    const AModeNative::NativeFrameInfo& in = a.Info;

    // Latches: once reported, readiness stays set, even across disabling and enabling again.
    _modelsReady = _modelsReady || in.Has(NativeFlags::ModelsReady);
    if (in.FrameWidth > 0 && in.FrameHeight > 0) {
        info.FrameWidth = in.FrameWidth;
        info.FrameHeight = in.FrameHeight;
    }
    info.JointCount = AModeConstants::JointCount;
    info.CameraFps = in.CameraFps;
    info.PoseFps = in.PoseFps;
    info.DetectorMs = in.DetectorMs;
    info.LandmarkMs = in.LandmarkMs;
    info.TotalMs = in.TotalMs;

    const bool tracked = in.Has(NativeFlags::PoseTracked) && in.PersonTracked != 0;

    // A repeated sequence holds no new joints, so the only news taken from it is that the person
    // is gone. That drop uses the frame's timestamp and goes out with the next Raise, since this
    // path returns without one. A sequence of 0 right after enabling also lands here.
    if (in.PoseSequence == _lastAmodePoseSequence) {
        if (in.PersonTracked == 0 && info.PersonTracked != 0) {
            info.PersonTracked = 0;
            info.PoseTimestampMs = in.FrameTimestampMs;
            info.PoseSequence = ++_poseSequence;
            info.Clear(NativeFlags::PoseTracked);
            latestFrame_.HasKeypoints = false;
        }
        return;
    }

    _lastAmodePoseSequence = in.PoseSequence;
    info.PoseSequence = ++_poseSequence;
    info.PoseTimestampMs = in.PoseTimestampMs;
    _lastPoseRealtime = engine::Time::realtimeSinceStartupAsDouble();
    info.PersonTracked = tracked ? 1 : 0;
    info.BoxX1 = in.BoxX1;
    info.BoxY1 = in.BoxY1;
    info.BoxX2 = in.BoxX2;
    info.BoxY2 = in.BoxY2;
    info.DetectorConf = in.DetectorConf;
    // Without a tracked person the old joints remain, so readers must check PoseTracked before
    // using them.
    if (tracked) {
        latestFrame_.Joints3D = a.Joints3D;
        latestFrame_.Joints2D = a.Joints2D;
        info.Set(NativeFlags::PoseTracked);
    } else {
        info.Clear(NativeFlags::PoseTracked);
    }
    latestFrame_.HasKeypoints = a.HasKeypoints;
    if (a.HasKeypoints) latestFrame_.Keypoints = a.Keypoints;

    if (_frameSequence > 0 && isActiveAndEnabled()) Raise();
}

}  // namespace Orvat
