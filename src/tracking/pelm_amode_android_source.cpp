/*
 * Bridges a Java-side body model to the engine: starts it, shares one direct byte buffer with it,
 * and turns each new result into a frame event. StartModel must find the class, start the model
 * and get a large enough buffer before Update polls. Poll asks for a result newer than the last
 * sequence, refreshes the status, lets FillLatestFrame copy and check the bytes, then raises the
 * event. Status lives in one static record per platform, so the static queries need no component
 * and all instances share it. The iOS class reports on every enable that it cannot start.
 */
#include "tracking/pelm_amode_android_source.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "platform/android/amode_body_android.hpp"
#include "platform/android/java.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"

namespace Orvat {
namespace {

using AModeNative::NativeFlags;
using AModeNative::NativeStartResult;
using AModeNative::NativeTrackingFrame;
using Source = PelmAModeAndroidSource;
using Image = android::BodyResultImage;

// The Java side's layout and this one are the same bytes.
static_assert(Source::ResultBufferSize == static_cast<std::int64_t>(Image::Size));
// These stop the build if a field moves on only one side; ReadAt would otherwise return bytes of
// another field without any error.
static_assert(Source::OffFlags == Image::Flags && Source::OffFrameW == Image::FrameWidth &&
              Source::OffFrameH == Image::FrameHeight && Source::OffPerson == Image::PersonTracked);
static_assert(Source::OffPoseSeq == Image::PoseSequence && Source::OffFrameSeq == Image::FrameSequence &&
              Source::OffPoseTs == Image::PoseTimestampMs && Source::OffFrameTs == Image::FrameTimestampMs);
static_assert(Source::OffStats == Image::CameraFps && Source::OffBox == Image::BoxX1 &&
              Source::OffHasKp == Image::HasKeypoints);
static_assert(Source::OffJoints3D == Image::Joints3D && Source::OffJoints2D == Image::Joints2D &&
              Source::OffKeypoints == Image::Keypoints);
// The three float blocks lie back to back at 4 bytes a float, so 1665 joint values put Joints2D
// 6660 bytes after Joints3D, and the array-sized copies in FillLatestFrame neither overlap nor
// leave the buffer.
static_assert(Source::OffJoints2D == Source::OffJoints3D + NativeTrackingFrame::Joints3DLength * 4);
static_assert(Source::OffKeypoints == Source::OffJoints2D + NativeTrackingFrame::Joints2DLength * 4);
static_assert(Source::ResultBufferSize == Source::OffKeypoints + NativeTrackingFrame::KeypointsLength * 4);

constexpr const char* kLogPrefix = "[AModeBody] ";

struct Status {
    float inferenceFps = 0.0f;
    bool running = false;
    bool modelsReady = false;
    bool loadError = false;
    bool startFailed = false;
    float lastResultAt = -10.0f;
};

Status& AndroidStatus() {
    static Status status;
    return status;
}

struct IosStatus {
    float inferenceFps = 0.0f;
    bool running = false;
    float lastResultAt = -10.0f;
};

IosStatus& IosState() {
    static IosStatus status;
    return status;
}

// memcpy works at any alignment, as a pointer cast would not. The offset is not checked here:
// StartModel's capacity test is what keeps reads in range. T must be trivially copyable.
template <class T>
T ReadAt(const std::byte* base, int offset) {
    T value;
    std::memcpy(&value, base + offset, sizeof(T));
    return value;
}

const char* MessageOf(const std::exception& e) { return e.what(); }

// A handler that throws is logged and the exception goes no further, so the frame loop carries on;
// Poll has already stored the sequence, and the same result is not raised again.
void RaiseGuarded(engine::Event<const NativeTrackingFrame&>& event, const NativeTrackingFrame& frame,
                  const engine::Component* context) {
    try {
        event.Raise(frame);
    } catch (const std::exception& e) {
        engine::Log::Exception(e.what(), context);
    } catch (...) {
        engine::Log::Exception("unknown exception from a FrameUpdated handler", context);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// PelmAModeAndroidSource

PelmAModeAndroidSource::PelmAModeAndroidSource() = default;
PelmAModeAndroidSource::~PelmAModeAndroidSource() = default;

std::string PelmAModeAndroidSource::SourceName() const {
    return "Android native AMode (ONNX Runtime, frames shared with Pelm NativeHolisticTracker)";
}

engine::EventToken PelmAModeAndroidSource::AddFrameUpdated(AModeNative::FrameHandler handler) {
    return frameUpdated_.Add(std::move(handler));
}
void PelmAModeAndroidSource::RemoveFrameUpdated(engine::EventToken token) { frameUpdated_.Remove(token); }
engine::EventToken PelmAModeAndroidSource::AddPreviewUpdated(AModeNative::PreviewHandler) { return {}; }
void PelmAModeAndroidSource::RemovePreviewUpdated(engine::EventToken) {}

void PelmAModeAndroidSource::OnEnable() { StartModel(); }
void PelmAModeAndroidSource::OnDisable() { StopModel(); }

void PelmAModeAndroidSource::Update() {
    if (isStarted_ && _engine && _buffer != nullptr) Poll();
}

// Before a successful start there is nothing to pause. A failed call is only logged; isStarted_
// stays true.
void PelmAModeAndroidSource::OnApplicationPause(bool paused) {
    if (!isStarted_) return;
    try {
        android::AModeBodyAndroid::setPaused(paused);
    } catch (const std::exception& e) {
        engine::Log::Error(std::string(kLogPrefix) + "setPaused failed: " + MessageOf(e), this);
    }
}

// Reached when finding the class or starting throws. startFailed is kept in the shared status, so
// ModelLoadFailed stays true until StopModel or a test reset clears it.
void PelmAModeAndroidSource::FailStart(std::string message) {
    startResult_ = NativeStartResult::InvalidArguments;
    isStarted_ = false;
    lastError_ = "AMode start failed: " + message;
    AndroidStatus().startFailed = true;
    engine::Log::Error(kLogPrefix + lastError_, this);
}

// A start that fails leaves the component enabled and idle; LastError is cleared at every start so it
// only ever explains the newest one.
void PelmAModeAndroidSource::StartModel() {
    lastError_.clear();
    copyFailureLogged_ = false;
    _lastPoseSequence = 0;
    try {
        android::AModeBodyAndroid::FindClass(JavaClass);
        // Set before start, so StopModel still calls stop when start throws; if FindClass throws,
        // this line is not reached.
        _engine = true;
        // The activity handle is needed only for the call.
        const android::Activity activity = android::CurrentActivity();
        android::AModeBodyAndroid::start(activity);
    } catch (const std::exception& e) {
        FailStart(MessageOf(e));
        return;
    }

    std::shared_ptr<android::DirectByteBuffer> buffer;
    try {
        buffer = android::AModeBodyAndroid::getResultBuffer();
    } catch (const std::exception& e) {
        engine::Log::Error(std::string(kLogPrefix) + "getResultBuffer failed: " + MessageOf(e), this);
        buffer.reset();
    }
    // _buffer is a bare address into the object, so _bufferObject must be held as long as _buffer
    // is used.
    _bufferObject = buffer;
    _buffer = buffer ? buffer->address() : nullptr;
    if (_buffer == nullptr) {
        startResult_ = NativeStartResult::InvalidArguments;
        isStarted_ = false;
        lastError_ = "AMode result buffer unavailable.";
        return;
    }
    // An older or other plugin build with a shorter buffer would have every poll read past its end.
    if (buffer->capacity() < ResultBufferSize) {
        _buffer = nullptr;
        startResult_ = NativeStartResult::InvalidArguments;
        isStarted_ = false;
        lastError_ = "AMode result buffer too small: " + std::to_string(buffer->capacity()) + " bytes, at least " +
                     std::to_string(ResultBufferSize) + " needed.";
        engine::Log::Error(kLogPrefix + lastError_, this);
        return;
    }
    startResult_ = NativeStartResult::Ok;
    isStarted_ = true;
}

// Clears the shared status first, so the queries report a stopped model even if stop throws.
// lastError_ and latestFrame_ are not touched.
void PelmAModeAndroidSource::StopModel() {
    Status& status = AndroidStatus();
    status.inferenceFps = 0.0f;
    status.running = false;
    status.modelsReady = false;
    status.loadError = false;
    status.startFailed = false;
    if (_engine) {
        try {
            android::AModeBodyAndroid::stop();
        } catch (...) {
            // Stopping is best effort: the model is gone either way.
        }
    }
    _bufferObject.reset();
    _engine = false;
    _buffer = nullptr;
    isStarted_ = false;
    _lastPoseSequence = 0;
}

void PelmAModeAndroidSource::Poll() {
    Status& status = AndroidStatus();
    // Set before the copy, so a model that is still loading counts as running from the first poll.
    status.running = true;

    std::int64_t seq = 0;
    try {
        seq = android::AModeBodyAndroid::copyLatest(static_cast<std::int64_t>(_lastPoseSequence));
    } catch (const std::exception& e) {
        // Logged once per start, since a lasting failure would otherwise write a line on every
        // poll.
        if (!copyFailureLogged_) {
            engine::Log::Error(std::string(kLogPrefix) + "copyLatest failed: " + MessageOf(e), this);
            copyFailureLogged_ = true;
        }
        return;
    }
    // Read on every successful poll, even without a new result, because ModelLoading and
    // ModelReady must follow the flags before the first pose exists.
    const auto flags = ReadAt<std::uint32_t>(_buffer, OffFlags);
    status.modelsReady = (flags & static_cast<std::uint32_t>(NativeFlags::ModelsReady)) != 0;
    status.loadError = (flags & static_cast<std::uint32_t>(NativeFlags::Error)) != 0;

    const float now = engine::Time::unscaledTime();
    // The window closes even when no results arrive, so the rate falls to 0 once they stop. The
    // real elapsed time is the divisor: 30 results in 1.5 s give 20. A _countStart of 0 only opens
    // the first window.
    if (now - _countStart >= RateWindowSeconds) {
        if (_countStart > 0.0f) status.inferenceFps = static_cast<float>(_countedResults) / (now - _countStart);
        _countedResults = 0;
        _countStart = now;
    }

    // Zero or less means nothing new: the last frame, its sequence and lastResultAt stay, so
    // InferenceFresh runs out by itself.
    if (seq <= 0) return;
    const auto sequence = static_cast<std::uint64_t>(seq);
    // The first result has nothing to be measured against and is not counted. From 10 to 13 adds
    // 3; a fall from 10 to 4 adds 1.
    if (_lastPoseSequence != 0) {
        // Skipped results count too; a step is at least 1 and capped so a wild sequence cannot overflow.
        const std::uint64_t step = sequence > _lastPoseSequence ? sequence - _lastPoseSequence : 1;
        _countedResults += static_cast<int>(std::min<std::uint64_t>(step, 1u << 20));
    }
    _lastPoseSequence = sequence;
    status.lastResultAt = now;

    FillLatestFrame();

    // Needs the flags FillLatestFrame just copied, and runs before the event so handlers find the
    // matching text. A reply without text empties lastError_.
    if (latestFrame_.Info.Has(NativeFlags::Error)) {
        try {
            std::optional<std::string> text = android::AModeBodyAndroid::getLastError();
            lastError_ = text ? std::move(*text) : std::string();
        } catch (...) {
            // The previous text stays.
        }
    }
    RaiseGuarded(frameUpdated_, latestFrame_, this);
}

// Works in two passes, in place: copy the fields into latestFrame_, then judge the copies. The
// shared buffer is only read, and the frame keeps its sequence even when blocks are refused.
void PelmAModeAndroidSource::FillLatestFrame() {
    const std::byte* b = _buffer;
    AModeNative::NativeFrameInfo& info = latestFrame_.Info;
    info.AbiVersion = AModeNative::NativeFrameInfo::CurrentAbiVersion;
    info.Flags = ReadAt<std::uint32_t>(b, OffFlags);
    info.FrameWidth = ReadAt<std::int32_t>(b, OffFrameW);
    info.FrameHeight = ReadAt<std::int32_t>(b, OffFrameH);
    info.PersonTracked = ReadAt<std::int32_t>(b, OffPerson);
    info.PoseSequence = ReadAt<std::uint64_t>(b, OffPoseSeq);
    info.FrameSequence = ReadAt<std::uint64_t>(b, OffFrameSeq);
    info.PoseTimestampMs = ReadAt<std::int64_t>(b, OffPoseTs);
    info.FrameTimestampMs = ReadAt<std::int64_t>(b, OffFrameTs);
    info.CameraFps = ReadAt<float>(b, OffStats);
    info.PoseFps = ReadAt<float>(b, OffStats + 4);
    info.DetectorMs = ReadAt<float>(b, OffStats + 8);
    info.LandmarkMs = ReadAt<float>(b, OffStats + 12);
    info.TotalMs = ReadAt<float>(b, OffStats + 16);
    info.BoxX1 = ReadAt<float>(b, OffBox);
    info.BoxY1 = ReadAt<float>(b, OffBox + 4);
    info.BoxX2 = ReadAt<float>(b, OffBox + 8);
    info.BoxY2 = ReadAt<float>(b, OffBox + 12);
    info.DetectorConf = ReadAt<float>(b, OffBox + 16);
    info.JointCount = AModeNative::AModeConstants::JointCount;
    std::memcpy(latestFrame_.Joints3D.data(), b + OffJoints3D, sizeof latestFrame_.Joints3D);
    std::memcpy(latestFrame_.Joints2D.data(), b + OffJoints2D, sizeof latestFrame_.Joints2D);
    latestFrame_.HasKeypoints = ReadAt<std::int32_t>(b, OffHasKp) != 0;
    // When absent, the array keeps the previous values, so readers must look at HasKeypoints
    // first.
    if (latestFrame_.HasKeypoints) std::memcpy(latestFrame_.Keypoints.data(), b + OffKeypoints, sizeof latestFrame_.Keypoints);

    // Outside input: unusable values make their block absent for this result.
    bool badHeader = false;
    // Each header value is judged alone: a NaN CameraFps becomes 0 while a good PoseFps stays, and
    // the joints are still used.
    for (float* v : {&info.CameraFps, &info.PoseFps, &info.DetectorMs, &info.LandmarkMs, &info.TotalMs, &info.BoxX1,
                     &info.BoxY1, &info.BoxX2, &info.BoxY2, &info.DetectorConf}) {
        if (engine::IsUsableInput(*v)) continue;
        *v = 0.0f;
        badHeader = true;
    }
    // One bad value in either array clears both, so 3D and 2D stay a pair. PersonTracked and
    // PoseTracked must go too, or the zeros would pass for a pose.
    const bool badJoints =
        !engine::AllUsableInput(latestFrame_.Joints3D) || !engine::AllUsableInput(latestFrame_.Joints2D);
    if (badJoints) {
        latestFrame_.Joints3D.fill(0.0f);
        latestFrame_.Joints2D.fill(0.0f);
        info.PersonTracked = 0;
        info.Clear(NativeFlags::PoseTracked);
    }
    const bool badKeypoints = latestFrame_.HasKeypoints && !engine::AllUsableInput(latestFrame_.Keypoints);
    if (badKeypoints) latestFrame_.HasKeypoints = false;
    if ((badHeader || badJoints || badKeypoints) && badValueLog_.Allow()) {
        std::string blocks;
        for (const auto& [bad, name] : {std::pair{badHeader, "header"}, std::pair{badJoints, "joints"},
                                        std::pair{badKeypoints, "keypoints"}}) {
            if (!bad) continue;
            if (!blocks.empty()) blocks += ", ";
            blocks += name;
        }
        engine::Log::Warning(std::string(kLogPrefix) + "Result " + std::to_string(info.PoseSequence) +
                                 ": non-finite or out-of-range values in " + blocks +
                                 "; counted as absent for this result (further reports held back for 10 s)",
                             this);
    }
}

float PelmAModeAndroidSource::InferenceFps() { return AndroidStatus().inferenceFps; }

// running is tested too, because StopModel leaves lastResultAt as it was.
bool PelmAModeAndroidSource::InferenceFresh() {
    const Status& s = AndroidStatus();
    return s.running && engine::Time::unscaledTime() - s.lastResultAt < FreshSeconds;
}

// False before the first poll and once either flag arrives; a load error ends the loading state.
bool PelmAModeAndroidSource::ModelLoading() {
    const Status& s = AndroidStatus();
    return s.running && !s.modelsReady && !s.loadError;
}

bool PelmAModeAndroidSource::ModelReady() {
    const Status& s = AndroidStatus();
    return s.running && s.modelsReady;
}

// startFailed stands alone because a failed start never gets to Poll, which is what sets running.
// An Error flag while the models are ready is not a load failure.
bool PelmAModeAndroidSource::ModelLoadFailed() {
    const Status& s = AndroidStatus();
    return s.startFailed || (s.running && !s.modelsReady && s.loadError);
}

void PelmAModeAndroidSource::ResetStatusForTests() {
    AndroidStatus() = Status{};
    IosState() = IosStatus{};
}

// ---------------------------------------------------------------------------------------------------
// PelmAModeIosSource

std::string PelmAModeIosSource::SourceName() const {
    return "iOS native AMode (Core ML, frames shared with Pelm NativeHolisticTracker)";
}

engine::EventToken PelmAModeIosSource::AddFrameUpdated(AModeNative::FrameHandler handler) {
    return frameUpdated_.Add(std::move(handler));
}
void PelmAModeIosSource::RemoveFrameUpdated(engine::EventToken token) { frameUpdated_.Remove(token); }

// Sets the same start result, error text and isStarted_ that a failed Android start sets, so
// callers can treat both alike.
void PelmAModeIosSource::OnEnable() {
    startResult_ = NativeStartResult::InvalidArguments;
    lastError_ = NotOnThisPlatformText;
    isStarted_ = false;
}

// Only the rate window while started; in this build it never starts.
void PelmAModeIosSource::Update() {
    if (!isStarted_) return;
    const float now = engine::Time::unscaledTime();
    if (now - _countStart >= PelmAModeAndroidSource::RateWindowSeconds) {
        if (_countStart > 0.0f) IosState().inferenceFps = static_cast<float>(_countedResults) / (now - _countStart);
        _countedResults = 0;
        _countStart = now;
    }
}

// Clearing running makes InferenceFresh false at once, whatever lastResultAt holds.
void PelmAModeIosSource::OnDisable() {
    IosState().running = false;
    IosState().inferenceFps = 0.0f;
}

float PelmAModeIosSource::InferenceFps() { return IosState().inferenceFps; }

bool PelmAModeIosSource::InferenceFresh() {
    const IosStatus& s = IosState();
    return s.running && engine::Time::unscaledTime() - s.lastResultAt < PelmAModeAndroidSource::FreshSeconds;
}

}  // namespace Orvat
