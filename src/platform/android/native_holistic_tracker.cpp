/*
 * Plays a scripted tracker that makes frames only when polled. start fixes the rate, sizes the two
 * direct buffers and resets the run; copyLatestFrame turns elapsed clock time into a tick, has
 * MakeFrame fill work_ from the feed and stamp the header, and Publish copies the result to the
 * frame buffer. Previews arrive with frames, so getPreviewInfo and then copyPreview have something
 * to give only after a poll that brought one. Instance members read the tracker's own script copy,
 * the Java class's static members the shared default script.
 */
#include "platform/android/native_holistic_tracker.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/android/replay_file.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"

namespace android {
namespace {

using FI = FrameImage;

// Process-wide state. staticCalls is sized by Count, so a new TrackerMember must be listed before
// Count.
struct Globals {
    TrackerScript defaultScript;
    NativeHolisticTracker* current = nullptr;
    int constructions = 0;
    std::array<int, static_cast<int>(TrackerMember::Count)> staticCalls{};
};

Globals& G() {
    static Globals g;
    return g;
}

void ThrowIfIn(const TrackerScript& script, TrackerMember member) {
    auto it = script.throws.find(member);
    if (it != script.throws.end()) throw JavaException(it->second);
}

double DefaultClock() { return engine::Time::realtimeSinceStartupAsDouble(); }

}  // namespace

// The attempt is counted before the scripted exception, so a failed construction shows in
// ConstructionCount but never becomes Current. The script is copied before Now runs, because the
// clock comes from script_.
NativeHolisticTracker::NativeHolisticTracker(Activity) {
    Globals& g = G();
    ++g.constructions;
    ThrowIfIn(g.defaultScript, TrackerMember::Constructor);
    script_ = g.defaultScript;
    ++calls_[static_cast<int>(TrackerMember::Constructor)];
    work_.assign(FI::Size, std::byte{0});
    epoch_ = Now();
    g.current = this;
}

NativeHolisticTracker::~NativeHolisticTracker() {
    // A newer tracker may have taken the slot; destroying an older one must not clear it.
    if (G().current == this) G().current = nullptr;
}

// Instance members call this first and ThrowIfScripted second, so a call that throws still counts
// and leaves the rest of the state as it was.
void NativeHolisticTracker::Count(TrackerMember member) { ++calls_[static_cast<int>(member)]; }

void NativeHolisticTracker::ThrowIfScripted(TrackerMember member) const { ThrowIfIn(script_, member); }

double NativeHolisticTracker::Now() const { return script_.clock ? script_.clock() : DefaultClock(); }

int NativeHolisticTracker::getAbiVersion() {
    Count(TrackerMember::getAbiVersion);
    ThrowIfScripted(TrackerMember::getAbiVersion);
    return script_.abiVersion;
}

int NativeHolisticTracker::getCameraAuthorizationStatus() {
    Count(TrackerMember::getCameraAuthorizationStatus);
    ThrowIfScripted(TrackerMember::getCameraAuthorizationStatus);
    return script_.cameraAuthorizationStatus;
}

void NativeHolisticTracker::markCameraPermissionDenied() {
    Count(TrackerMember::markCameraPermissionDenied);
    ThrowIfScripted(TrackerMember::markCameraPermissionDenied);
    script_.cameraAuthorizationStatus = CameraAuthorization::Denied;
}

// Even a scripted failure renews buffers, arguments and counters; only running_ and the feed's
// restart depend on the result. The face rig, the orientation and the recording origin carry over
// from run to run.
int NativeHolisticTracker::start(const std::string& modelPath, int maxInferenceFps, int previewMaxDimension,
                                 int previewFps, bool mirrorPreview) {
    Count(TrackerMember::start);
    ThrowIfScripted(TrackerMember::start);
    startArgs_ = {modelPath, maxInferenceFps, previewMaxDimension, previewFps, mirrorPreview};

    // A buffer of unchanged capacity is kept, old bytes included, so one the caller already holds
    // stays in use after a restart. After a change of capacity the caller must fetch the new one.
    if (script_.frameBufferCapacity < 0) {
        frameBuffer_.reset();
    } else if (!frameBuffer_ || frameBuffer_->capacity() != script_.frameBufferCapacity) {
        frameBuffer_ = std::make_shared<DirectByteBuffer>(static_cast<std::size_t>(script_.frameBufferCapacity));
    }
    const std::int64_t dimension = std::max(previewMaxDimension, 0);
    // Computed in 64 bits: a dimension of 640 gives 640 * 640 * 4 = 1638400 bytes, while 32768
    // gives 4294967296, more than an int holds.
    const std::int64_t previewCapacity = script_.previewBufferCapacity.value_or(dimension * dimension * 4);
    if (previewCapacity < 0) {
        previewBuffer_.reset();
    } else if (!previewBuffer_ || previewBuffer_->capacity() != previewCapacity) {
        previewBuffer_ = std::make_shared<DirectByteBuffer>(static_cast<std::size_t>(previewCapacity));
    }

    running_ = script_.startResult == 0;
    paused_ = false;
    havePublished_ = false;
    // Below tick 0, so the first poll of a run already makes a frame.
    lastTick_ = -1;
    rate_ = std::clamp(maxInferenceFps, 1, 240);
    startTime_ = Now();
    // Set once and kept across restarts, so the records of a second run continue after the first
    // run's instead of starting at zero again.
    if (script_.recorder && recordOrigin_ < 0.0) recordOrigin_ = startTime_;
    frameSequence_ = poseSequence_ = handSequence_ = faceSequence_ = 0;
    previewSequence_ = 0;
    recordFailed_ = false;
    if (running_ && script_.feed) script_.feed->Restart();
    return script_.startResult;
}

std::shared_ptr<DirectByteBuffer> NativeHolisticTracker::getFrameBuffer() {
    Count(TrackerMember::getFrameBuffer);
    ThrowIfScripted(TrackerMember::getFrameBuffer);
    return frameBuffer_;
}

std::shared_ptr<DirectByteBuffer> NativeHolisticTracker::getPreviewBuffer() {
    Count(TrackerMember::getPreviewBuffer);
    ThrowIfScripted(TrackerMember::getPreviewBuffer);
    return previewBuffer_;
}

void NativeHolisticTracker::stop() {
    Count(TrackerMember::stop);
    ThrowIfScripted(TrackerMember::stop);
    running_ = false;
    paused_ = false;
}

void NativeHolisticTracker::setPaused(bool paused) {
    Count(TrackerMember::setPaused);
    ThrowIfScripted(TrackerMember::setPaused);
    paused_ = paused;
}

std::optional<std::string> NativeHolisticTracker::getConfigSummary() {
    Count(TrackerMember::getConfigSummary);
    ThrowIfScripted(TrackerMember::getConfigSummary);
    if (script_.configSummaryNull) return std::nullopt;
    if (script_.configSummary) return *script_.configSummary;
    // key=value items separated by ";", in a fixed order.
    std::string s;
    s += "abi=" + std::to_string(script_.abiVersion);
    s += ";backend=stand-in";
    s += ";model=" + startArgs_.modelPath;
    // The summary shows the values given to start, not the ones in use: 500 stays 500 here
    // although rate_ is clamped to 240.
    s += ";maxInferenceFps=" + std::to_string(startArgs_.maxInferenceFps);
    s += ";previewMaxDimension=" + std::to_string(startArgs_.previewMaxDimension);
    s += ";previewFps=" + std::to_string(startArgs_.previewFps);
    s += std::string(";mirror=") + (startArgs_.mirrorPreview ? "true" : "false");
    s += std::string(";faceSupported=") + (script_.faceSupported ? "true" : "false");
    s += std::string(";faceRig=") + (faceRigEnabled_ ? "on" : "off");
    s += std::string(";feed=") + (script_.feed ? "yes" : "none");
    return s;
}

void NativeHolisticTracker::setFaceRigEnabled(bool on) {
    Count(TrackerMember::setFaceRigEnabled);
    ThrowIfScripted(TrackerMember::setFaceRigEnabled);
    // Only the change from off to on starts the loading time; without this test a repeated call
    // would put a ready rig back to loading.
    if (on && !faceRigEnabled_) faceRigSince_ = Now();
    faceRigEnabled_ = on;
}

void NativeHolisticTracker::setOrientation(int orientation) {
    Count(TrackerMember::setOrientation);
    ThrowIfScripted(TrackerMember::setOrientation);
    orientation_ = orientation;
}

std::uint32_t NativeHolisticTracker::StatusFlags(double sinceStart) const {
    std::uint32_t flags = FI::FlagRunning | FI::FlagCameraFrame;
    if (script_.faceSupported) flags |= FI::FlagFaceSupported;
    if (sinceStart >= script_.modelLoadSeconds) flags |= FI::FlagMediaPipeReady;
    if (paused_) flags |= FI::FlagPaused;
    if (previewSequence_ > 0) flags |= FI::FlagPreviewReady;
    if (faceRigEnabled_) {
        // With the rig enabled at 2.0 s and a load time of 0.5 s, 2.4 s reports loading and 2.5 s
        // reports ready or failed.
        if (Now() - faceRigSince_ < script_.faceRigLoadSeconds)
            flags |= FI::FlagFaceRigLoading;
        else
            flags |= script_.faceRigFails ? FI::FlagFaceRigFailed : FI::FlagFaceRigReady;
    }
    if (script_.errorFlag) flags |= FI::FlagError;
    return flags;
}

std::uint32_t NativeHolisticTracker::ComposeFlags(std::uint32_t imageFlags, double sinceStart) const {
    // Only the FeedFlags bits of the image survive; the rest is rebuilt from the present state, so
    // copyLatestFrame can run this again on a header already stamped.
    std::uint32_t flags = (imageFlags & FI::FeedFlags) | StatusFlags(sinceStart);
    if ((flags & FI::FlagFaceRigReady) && (flags & FI::FlagFaceTracked)) flags |= FI::FlagFaceFromFaceRig;
    return flags;
}

// Builds the image for one tick in work_, in this order: feed data, preview size, tracker header.
// Recording comes last so that the recorder gets the finished bytes.
void NativeHolisticTracker::MakeFrame(long long tick, double sinceStart) {
    const std::span<std::byte> image(work_);
    std::fill(work_.begin(), work_.end(), std::byte{0});
    // The struct is reused, so without this a frame made without asking the feed would count and
    // record the last preview as a new one.
    feedPreview_.present = false;

    // Time of the tick, not of the poll: at rate 30 a poll 0.25 s after start falls in tick 7,
    // captured at 7 / 30 = 0.2333 s.
    const double captureTime = static_cast<double>(tick) / rate_;
    const bool modelReady = sinceStart >= script_.modelLoadSeconds;
    if (modelReady && script_.feed) {
        FeedRequest request;
        request.captureTimeSeconds = captureTime;
        request.rate = rate_;
        request.orientation = orientation_;
        request.mirror = startArgs_.mirrorPreview;
        request.previewMaxDimension = startArgs_.previewMaxDimension;
        request.previewFps = startArgs_.previewFps;
        if (!script_.feed->FillFrame(request, image, feedPreview_)) return;  // nothing new for this tick
    }

    if (feedPreview_.present && feedPreview_.width > 0 && feedPreview_.height > 0) {
        // A 320 by 240 image needs 320 * 240 * 4 = 307200 bytes. With fewer, the image is ignored
        // and the earlier preview and its sequence stay; extra bytes are cut off.
        const std::size_t bytes = static_cast<std::size_t>(feedPreview_.width) * feedPreview_.height * 4;
        if (feedPreview_.rgba.size() >= bytes) {
            preview_.assign(feedPreview_.rgba.begin(), feedPreview_.rgba.begin() + static_cast<std::ptrdiff_t>(bytes));
            previewWidth_ = feedPreview_.width;
            previewHeight_ = feedPreview_.height;
            previewOrientation_ = feedPreview_.orientation;
            ++previewSequence_;
        }
    }
    if (previewSequence_ > 0) {
        FI::Put<std::int32_t>(image, FI::PreviewWidth, previewWidth_);
        FI::Put<std::int32_t>(image, FI::PreviewHeight, previewHeight_);
    }

    havePublished_ = true;
    if (!script_.stampHeader) {
        Record(captureTime, image);
        return;
    }

    // The tracker's own fields.
    const std::uint32_t flags = ComposeFlags(FI::Get<std::uint32_t>(image, FI::Flags), sinceStart);
    // For a start 2 s after construction, tick 45 at rate 30 gives 2000 + 1500 = 3500. The small
    // addend keeps a product rounded to just below a whole number from losing a millisecond.
    const std::int64_t timeMs = static_cast<std::int64_t>(std::floor((startTime_ - epoch_ + captureTime) * 1000.0 + 1e-6));
    const float rate = static_cast<float>(rate_);
    FI::Put<std::uint32_t>(image, FI::AbiVersion, static_cast<std::uint32_t>(script_.abiVersion));
    FI::Put<std::uint32_t>(image, FI::Flags, flags);
    FI::Put<std::uint64_t>(image, FI::FrameSequence, ++frameSequence_);
    FI::Put<std::uint64_t>(image, FI::PoseSequence, ++poseSequence_);
    FI::Put<std::uint64_t>(image, FI::HandSequence, ++handSequence_);
    FI::Put<std::uint64_t>(image, FI::FaceSequence, ++faceSequence_);
    FI::Put<std::uint64_t>(image, FI::PreviewSequenceHeader, previewSequence_);
    FI::Put<std::int64_t>(image, FI::FrameTimestampMs, timeMs);
    FI::Put<std::int64_t>(image, FI::PoseTimestampMs, timeMs);
    FI::Put<std::int64_t>(image, FI::HandTimestampMs, timeMs);
    FI::Put<std::int64_t>(image, FI::FaceTimestampMs, timeMs);
    FI::Put<std::int32_t>(image, FI::Orientation, orientation_);
    FI::Put<std::int32_t>(image, FI::PoseCount, (flags & FI::FlagPoseTracked) ? 33 : 0);
    FI::Put<std::int32_t>(image, FI::LeftHandCount, (flags & FI::FlagLeftHandTracked) ? 21 : 0);
    FI::Put<std::int32_t>(image, FI::RightHandCount, (flags & FI::FlagRightHandTracked) ? 21 : 0);
    FI::Put<float>(image, FI::CameraFps, rate);
    FI::Put<float>(image, FI::PoseFps, rate);
    FI::Put<float>(image, FI::HandFps, rate);
    FI::Put<float>(image, FI::FaceFps, script_.faceSupported ? rate : 0.0f);
    Record(captureTime, image);
}

void NativeHolisticTracker::Record(double captureTime, std::span<const std::byte> image) {
    if (!script_.recorder) return;
    // Times count from the first start, so a replay delivers each record at the tick it was made in.
    if (recordOrigin_ < 0.0) recordOrigin_ = startTime_;
    // First start at clock 10 s, this one at 25 s, capture time 0.5 s: (25 - 10 + 0.5) * 1e6 =
    // 15500000.
    const auto micros = static_cast<std::int64_t>(std::llround((startTime_ - recordOrigin_ + captureTime) * 1e6));
    // Write stands first in the condition, so it is tried for each frame even after a failure;
    // only the log line is held back.
    if (!script_.recorder->Write(micros, image, feedPreview_.present ? &feedPreview_ : nullptr) && !recordFailed_) {
        recordFailed_ = true;  // one report per run; the tracker goes on without the recording
        engine::Log::Error("[Replay] " + script_.recorder->error());
    }
}

void NativeHolisticTracker::Publish() {
    // Bytes 0-3487 and 3512-3723: the frame; the preview block belongs to getPreviewInfo.
    if (!frameBuffer_) return;
    std::byte* dst = frameBuffer_->address();
    const std::size_t capacity = static_cast<std::size_t>(frameBuffer_->capacity());
    // Both copies are cut to the capacity: a buffer of 3724 bytes takes 3488 and 212, one of 3600
    // takes 3488 and 88, and one of 3500 takes 3488 and no second part.
    const std::size_t first = std::min<std::size_t>(FI::PreviewSequence, capacity);
    if (first > 0) std::memcpy(dst, work_.data(), first);
    if (capacity > FI::ComparisonBlendShapes) {
        const std::size_t rest = std::min(capacity, FI::Size) - FI::ComparisonBlendShapes;
        std::memcpy(dst + FI::ComparisonBlendShapes, work_.data() + FI::ComparisonBlendShapes, rest);
    }
}

int NativeHolisticTracker::copyLatestFrame() {
    Count(TrackerMember::copyLatestFrame);
    ThrowIfScripted(TrackerMember::copyLatestFrame);
    if (!running_) return 0;
    const double sinceStart = Now() - startTime_;
    if (!paused_) {
        // A clock reading before start counts as tick 0. The small addend keeps a poll at a tick's
        // exact time in that tick: 0.1 s at rate 30 gives 3 even if the product comes out just
        // under it. The clock runs on during a pause, so the next tick after it jumps ahead.
        const auto tick = static_cast<long long>(std::floor(std::max(sinceStart, 0.0) * rate_ + 1e-9));
        if (tick > lastTick_) {
            // Noted before the feed is asked, so a tick for which it has nothing is not asked for
            // again.
            lastTick_ = tick;
            MakeFrame(tick, sinceStart);
        }
    }
    if (!havePublished_) return 0;
    if (!script_.stampHeader) {
        Publish();
        return 1;
    }
    // Status bits follow the tracker's state also when no new frame was made.
    const std::uint32_t imageFlags = FI::Get<std::uint32_t>(std::span<const std::byte>(work_), FI::Flags);
    FI::Put<std::uint32_t>(std::span<std::byte>(work_), FI::Flags, ComposeFlags(imageFlags, sinceStart));
    Publish();
    return 1;
}

int NativeHolisticTracker::getPreviewInfo() {
    Count(TrackerMember::getPreviewInfo);
    ThrowIfScripted(TrackerMember::getPreviewInfo);
    // The 24 bytes written below end at offset 3512, so a smaller buffer cannot take them.
    if (!running_ || previewSequence_ == 0 || !frameBuffer_ ||
        frameBuffer_->capacity() < static_cast<std::int64_t>(FI::ComparisonBlendShapes))
        return 0;
    const std::span<std::byte> block(frameBuffer_->address(), static_cast<std::size_t>(frameBuffer_->capacity()));
    FI::Put<std::uint64_t>(block, FI::PreviewSequence, previewSequence_);
    FI::Put<std::int32_t>(block, FI::PreviewWidthBlock, previewWidth_);
    FI::Put<std::int32_t>(block, FI::PreviewHeightBlock, previewHeight_);
    FI::Put<std::int32_t>(block, FI::PreviewByteCount, static_cast<std::int32_t>(preview_.size()));
    FI::Put<std::int32_t>(block, FI::PreviewOrientation, previewOrientation_);
    return 1;
}

int NativeHolisticTracker::copyPreview(std::int64_t expectedSequence) {
    Count(TrackerMember::copyPreview);
    ThrowIfScripted(TrackerMember::copyPreview);
    // Any sequence but the newest gets 0, and so does a negative one, which the cast turns into a
    // huge unsigned number.
    if (!running_ || previewSequence_ == 0 || static_cast<std::uint64_t>(expectedSequence) != previewSequence_ ||
        !previewBuffer_)
        return 0;
    const std::size_t fits = std::min<std::size_t>(preview_.size(), static_cast<std::size_t>(previewBuffer_->capacity()));
    if (fits > 0) std::memcpy(previewBuffer_->address(), preview_.data(), fits);
    return static_cast<int>(preview_.size());
}

std::optional<std::string> NativeHolisticTracker::getLastError() {
    Count(TrackerMember::getLastError);
    ThrowIfScripted(TrackerMember::getLastError);
    return script_.lastError;
}

// Static members have no tracker, so their counts and exceptions come from the process-wide state,
// and a tracker's CallCount does not see them.
void NativeHolisticTracker::openAppSettings(Activity) {
    ++G().staticCalls[static_cast<int>(TrackerMember::openAppSettings)];
    ThrowIfIn(G().defaultScript, TrackerMember::openAppSettings);
    engine::Log::Info("NativeHolisticTracker.openAppSettings: the system settings screen of the application opens");
}

std::optional<std::string> NativeHolisticTracker::getDebugProp(const std::string& name) {
    ++G().staticCalls[static_cast<int>(TrackerMember::getDebugProp)];
    ThrowIfIn(G().defaultScript, TrackerMember::getDebugProp);
    // A variable that is set but empty gives an empty string, not null.
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool NativeHolisticTracker::acquireMulticastLock(Activity) {
    ++G().staticCalls[static_cast<int>(TrackerMember::acquireMulticastLock)];
    ThrowIfIn(G().defaultScript, TrackerMember::acquireMulticastLock);
    return G().defaultScript.multicastLockResult;
}

TrackerScript& NativeHolisticTracker::DefaultScript() { return G().defaultScript; }

NativeHolisticTracker* NativeHolisticTracker::Current() { return G().current; }

int NativeHolisticTracker::ConstructionCount() { return G().constructions; }

int NativeHolisticTracker::StaticCallCount(TrackerMember member) { return G().staticCalls[static_cast<int>(member)]; }

void NativeHolisticTracker::ResetForTests() {
    Globals& g = G();
    g.defaultScript = TrackerScript{};
    g.constructions = 0;
    g.staticCalls.fill(0);
    // A tracker still alive keeps working; it is only no longer "current".
    g.current = nullptr;
}

}  // namespace android
