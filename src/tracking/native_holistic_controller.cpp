/*
 * Runs the tracker from the engine's lifecycle calls: starting passes the camera permission and
 * interface version checks, and each Update then settles the orientation and polls the preview and
 * the newest frame. isStarted_ gates the polling, and latestFrame_ is the shared record from which
 * the model and face rig properties are derived. Sequence numbers remembered between polls keep
 * FrameUpdated and PreviewUpdated from being raised twice for the same data. Exceptions from the
 * tracker are logged at the entry points, so a failing step ends that call but not later ones.
 */
#include "tracking/native_holistic_controller.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "app/pelm_analytics.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/android/permission.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/input.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"
#include "tracking/native_holistic_android.hpp"
#include "tracking/native_holistic_bridge.hpp"
#include "tracking/native_holistic_stats.hpp"

namespace Pelm::NativeHolistic {

namespace {

constexpr const char* kLogPrefix = "[NativeHolistic] ";

// The orientation lock and debounce are timed with this clock, the preview rate and the debug
// check with RealNow. A stored time may only be compared with the clock it came from.
double UnscaledNow() { return engine::Time::unscaledTimeAsDouble(); }
double RealNow() { return engine::Time::realtimeSinceStartupAsDouble(); }

// An integer as the platform's integer parse reads it: optional surrounding white space, an optional
// sign, decimal digits, within the 32-bit range.
bool TryParseInt(std::string_view text, int& value) {
    auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    // std::from_chars accepts a minus sign but no plus sign, so the plus is removed first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Requiring the parse to end at the last character refuses texts such as "60fps"; a number
    // outside the 32-bit range comes back as an error in ec.
    return ec == std::errc() && ptr == end;
}

bool IsFourWay(int value) { return value >= 1 && value <= 4; }

}  // namespace

NativeHolisticController::NativeHolisticController() = default;
NativeHolisticController::~NativeHolisticController() = default;

void NativeHolisticController::LogException(const std::exception& e) const {
    engine::Log::Exception(std::string(kLogPrefix) + e.what(), this);
}

// ---- lifecycle ----

void NativeHolisticController::Awake() {
    // Gives readers of latestFrame_ a usable orientation before the first frame has been copied.
    latestFrame_.Info.Orientation = lastTrackerOrientation_;
    engine::Screen::SetAutorotateToPortrait(true);
    engine::Screen::SetAutorotateToPortraitUpsideDown(true);
    engine::Screen::SetAutorotateToLandscapeLeft(true);
    engine::Screen::SetAutorotateToLandscapeRight(true);
    engine::Screen::SetOrientation(engine::ScreenOrientation::LandscapeLeft);
    // A configured 5 becomes 2 seconds, and a negative value becomes 0, which ends the lock at
    // once. Until then ApplyOrientation leaves the display in the landscape orientation set above.
    const double delay = std::clamp(static_cast<double>(displayOrientationUnlockDelaySeconds), 0.0, 2.0);
    orientationLockUntil_ = UnscaledNow() + delay;
}

void NativeHolisticController::OnEnable() {
    if (startOnEnable) StartTracking();
}

void NativeHolisticController::OnDisable() { StopTracking(); }

void NativeHolisticController::OnDestroy() {
    // Must come before the clear: it moves the current texture into retiredTextures_, which then
    // frees it together with the older ones.
    DestroyPreviewTexture();
    retiredTextures_.clear();
}

void NativeHolisticController::Update() {
    try {
        ApplyDebugFrameRate();
        // Runs without a started tracker too, so the display follows the device and the debounce
        // already has a stable reading when tracking starts.
        UpdateOrientation(false);
        if (isStarted_) {
            // The preview is polled before the frame, so a FrameUpdated handler already sees the
            // newest preview texture and orientation. An exception here skips the remaining steps
            // until the next Update.
            PollPreview();
            PollFrame();
            PelmAnalytics::SampleTracking(*this);
        }
    } catch (const std::exception& e) {
        LogException(e);
    }
}

// Pause is forwarded while started; on resume the display request is forgotten so that the orientation
// is put back with force (the platform may have turned the display while the application was away).
void NativeHolisticController::OnApplicationPause(bool paused) {
    try {
        if (isStarted_) NativeHolisticAndroid::SetPaused(paused);
        if (!paused) {
            hasRequestedDisplay_ = false;
            UpdateOrientation(true);
        }
    } catch (const std::exception& e) {
        LogException(e);
    }
}

// ---- start and stop ----

std::string NativeHolisticController::ModelPath() const {
    std::filesystem::path path(engine::Application::streamingAssetsPath());
    // Appending an absolute path replaces what stands before it, so modelDirectory and
    // holisticModelFile must be relative to stay under the streaming assets folder.
    path /= modelDirectory;
    path /= holisticModelFile;
    return path.string();
}

void NativeHolisticController::StartTracking() {
    try {
        StartTrackingUnguarded();
    } catch (const std::exception& e) {
        LogException(e);
    }
}

void NativeHolisticController::StartTrackingUnguarded() {
    // A failed start also sets isStarted_, so trying again needs StopTracking first.
    if (isStarted_) return;
    if (!android::Permission::HasUserAuthorizedPermission(CameraPermission)) {
        // isStarted_ stays false here; the granted callback calls StartTracking again and passes
        // this check then.
        RequestCameraPermission();
        return;
    }

    const std::uint32_t abi = NativeHolisticAndroid::GetAbiVersion();
    // Checked before Start, so no buffer is fetched from a tracker whose interface differs from
    // the one expected here.
    if (abi != ExpectedAbiVersion) {
        lastError_ = "Native tracker interface version " + std::to_string(abi) +
                     " does not match the version " + std::to_string(ExpectedAbiVersion) +
                     " this application was built for.";
        engine::Log::Error(kLogPrefix + lastError_, this);
        return;
    }

    // The limits hold whatever was configured: an inference rate of 120 is passed as 60 and one of
    // 0 as 5. If Start throws, isStarted_ remains false and a later StartTracking can try again.
    startResult_ = NativeHolisticAndroid::Start(ModelPath(), std::clamp(maxInferenceFps, 5, 60),
                                                std::clamp(previewMaxDimension, 256, 640),
                                                std::clamp(previewFps, 1, 30), mirrorPreview);
    isStarted_ = true;  // also after a failed start: the model properties report the failure
    // Read after a successful start as well, because an undersized buffer is reported only through
    // this text while the result can still be Ok.
    lastError_ = NativeHolisticBridge::GetLastError();
    // Force is needed: an orientation applied before the tracker existed was recorded in
    // lastTrackerOrientation_ but never reached it, and without force an unchanged value would not
    // be sent again.
    UpdateOrientation(true);
    if (startResult_ != NativeStartResult::Ok) {
        engine::Log::Error(std::string(kLogPrefix) + "Start returned " + ToString(startResult_) + ": " + lastError_,
                           this);
    }
}

// One request at a time. The answers come on a later frame; a controller destroyed in the meantime
// ignores them.
void NativeHolisticController::RequestCameraPermission() {
    if (permissionRequestOutstanding_) return;
    permissionRequestOutstanding_ = true;
    engine::Ref<NativeHolisticController> self(this);
    android::PermissionCallbacks callbacks;
    callbacks.PermissionGranted = [self](const std::string&) {
        NativeHolisticController* c = self.get();
        if (c == nullptr) return;
        // Cleared before StartTracking, which may have to ask again; with the flag still set that
        // request would be dropped.
        c->permissionRequestOutstanding_ = false;
        c->StartTracking();
    };
    callbacks.PermissionDenied = [self](const std::string&) {
        NativeHolisticController* c = self.get();
        if (c == nullptr) return;
        c->OnPermissionDenied();
    };
    android::Permission::RequestUserPermission(CameraPermission, std::move(callbacks));
}

void NativeHolisticController::OnPermissionDenied() {
    permissionRequestOutstanding_ = false;
    // isStarted_ is still false, so the model properties all stay false and the denial shows only
    // through the start result and the error text.
    startResult_ = NativeStartResult::CameraPermissionDenied;
    lastError_ = CameraPermissionDeniedText;
    NativeHolisticAndroid::MarkCameraPermissionDenied();
}

// The state is cleared even when the tracker's stop throws, so that a later start begins afresh.
void NativeHolisticController::StopTracking() {
    if (!isStarted_) return;
    try {
        NativeHolisticAndroid::Stop();
    } catch (const std::exception& e) {
        LogException(e);
    }
    isStarted_ = false;
    previewFpsValue_ = 0.0f;
    // Zero means that no earlier preview exists, so the first one after a restart yields no rate
    // from the time spent stopped.
    lastPreviewRealtime_ = 0.0;
    lastFrameSequence_ = 0;
    // PollCpuPreview accepts only rising numbers. With the old value kept, a restarted tracker
    // counting from the beginning would show no preview until it had passed that value.
    lastPreviewSequence_ = 0;
    DestroyPreviewTexture();
}

void NativeHolisticController::RefreshLastError() { lastError_ = NativeHolisticBridge::GetLastError(); }

// ---- debug frame rate ----

void NativeHolisticController::ApplyDebugFrameRate() {
    // A negative time means that the check is finished, so the property is read at most once after
    // its time has come.
    if (debugFrameRateCheckAt_ < 0.0 || RealNow() < debugFrameRateCheckAt_) return;
    // Set before the read, so that a property call that throws is not repeated on every Update.
    debugFrameRateCheckAt_ = -1.0;
    try {
        const std::optional<std::string> value = android::NativeHolisticTracker::getDebugProp(DebugFrameRateProperty);
        int fps = 0;
        if (!value || value->empty() || !TryParseInt(*value, fps) || fps <= 0) return;
        engine::Application::SetTargetFrameRate(fps);
        engine::Log::Info(std::string(kLogPrefix) + DebugFrameRateProperty + " \u2192 targetFrameRate " +
                              std::to_string(fps),
                          this);
    } catch (const std::exception&) {
        // A debug property that cannot be read is ignored.
    }
}

// ---- orientation ----

NativeDisplayOrientation NativeHolisticController::ToNativeOrientation(int value) {
    // Everything outside 2 to 4 becomes Portrait, so this conversion cannot fail;
    // TryToNativeOrientation is the one that tells an unusable reading apart.
    return (value >= 2 && value <= 4) ? static_cast<NativeDisplayOrientation>(value) : NativeDisplayOrientation::Portrait;
}

engine::ScreenOrientation NativeHolisticController::ToScreenOrientation(int value) {
    return (value >= 2 && value <= 4) ? static_cast<engine::ScreenOrientation>(value) : engine::ScreenOrientation::Portrait;
}

bool NativeHolisticController::TryToNativeOrientation(int value, NativeDisplayOrientation& orientation) {
    if (IsFourWay(value)) {
        orientation = static_cast<NativeDisplayOrientation>(value);
        return true;
    }
    // Zero is none of the four orientations; use the output only when the result is true.
    orientation = static_cast<NativeDisplayOrientation>(0);
    return false;
}

void NativeHolisticController::UpdateOrientation(bool force) {
    ApplyOrientation(ResolveOrientation(), force);
}

// The stable physical orientation when there is one (fed by this reading when it is one of the four);
// otherwise the display's own orientation.
NativeDisplayOrientation NativeHolisticController::ResolveOrientation() {
    NativeDisplayOrientation reading;
    if (usePhysicalDeviceOrientation &&
        TryToNativeOrientation(static_cast<int>(engine::Input::deviceOrientation()), reading)) {
        // A reading outside the four skips this call and leaves the candidate and its start time
        // as they are, so a short unusable reading does not restart the debounce.
        UpdateStablePhysicalOrientation(reading);
    }
    if (hasStablePhysical_) return stablePhysical_;
    return ToNativeOrientation(static_cast<int>(engine::Screen::orientation()));
}

void NativeHolisticController::UpdateStablePhysicalOrientation(NativeDisplayOrientation reading) {
    const double now = UnscaledNow();
    if (hasCandidate_ && candidatePhysical_ == reading) {
        if (hasStablePhysical_ && stablePhysical_ == reading) return;
        const double debounce = std::clamp(static_cast<double>(physicalOrientationDebounceSeconds), 0.0, 0.5);
        if (now - candidateSince_ >= debounce) {
            stablePhysical_ = reading;
            hasStablePhysical_ = true;
        }
        return;
    }
    candidatePhysical_ = reading;
    candidateSince_ = now;
    hasCandidate_ = true;
    if (!hasStablePhysical_) {
        stablePhysical_ = reading;  // the first reading is taken without delay
        hasStablePhysical_ = true;
    }
}

// The display is steered only after the start-up lock; the tracker follows at once.
void NativeHolisticController::ApplyOrientation(NativeDisplayOrientation orientation, bool force) {
    // Force does not override the lock. Nothing is recorded while locked, so the first call after
    // it finds hasRequestedDisplay_ false and steers the display even if the orientation has not
    // changed since.
    if (synchronizeScreenOrientation && UnscaledNow() >= orientationLockUntil_) {
        const NativeDisplayOrientation display = ToNativeOrientation(static_cast<int>(orientation));
        if (force || !hasRequestedDisplay_ || requestedDisplay_ != display) {
            requestedDisplay_ = display;
            hasRequestedDisplay_ = true;
            const engine::ScreenOrientation target = ToScreenOrientation(static_cast<int>(display));
            // The request counts as made even when the display already stands right, so later
            // unforced calls with the same orientation leave it alone.
            if (engine::Screen::orientation() != target) engine::Screen::SetOrientation(target);
        }
    }
    if (force || orientation != lastTrackerOrientation_) {
        lastTrackerOrientation_ = orientation;
        latestFrame_.Info.Orientation = orientation;
        NativeHolisticAndroid::SetOrientation(orientation);
    }
}

// ---- frame poll ----

void NativeHolisticController::PollFrame() {
    if (NativeHolisticAndroid::GetLatestFrame(latestFrame_) < 1) return;
    const NativeFrameInfo& info = latestFrame_.Info;
    // Comes before the sequence test because a copy also succeeds when no new frame has arrived,
    // and the error flag may be set on such a copy.
    if (info.Has(NativeTrackingFlags::Error)) RefreshLastError();
    if (info.FrameSequence == lastFrameSequence_) return;
    // Stored before the event is raised, so a handler that throws does not get the same frame
    // again on the next Update.
    lastFrameSequence_ = info.FrameSequence;
    NativeHolisticStats::PoseFps = info.PoseFps;
    NativeHolisticStats::Touch();
    FrameUpdated.Raise(latestFrame_);
}

// ---- preview poll ----

void NativeHolisticController::PollPreview() { PollCpuPreview(); }

// A new texture is filled completely before it replaces the old one. Each early return leaves the
// shown texture in place and lastPreviewSequence_ unchanged, so the next Update tries again.
void NativeHolisticController::PollCpuPreview() {
    NativePreviewInfo info;
    if (NativeHolisticAndroid::GetPreviewInfo(info) < 1) return;
    if (info.Sequence == 0 || info.Sequence <= lastPreviewSequence_) return;
    if (info.Width <= 0 || info.Height <= 0) return;
    // Four bytes per RGBA pixel, so 640 x 480 needs 1,228,800. The 64-bit product keeps large
    // reported sizes from overflowing before they are compared.
    const std::int64_t expected = static_cast<std::int64_t>(info.Width) * info.Height * 4;
    if (static_cast<std::int64_t>(info.ByteCount) != expected) return;

    std::unique_ptr<engine::Texture2D> made;
    engine::Texture2D* target = previewTexture_.get();
    // The texture is reused while its size matches. The destroyed test is separate because the
    // pointer can outlive the engine's texture.
    if (usesExternalPreview_ || target == nullptr || target->destroyed() || target->width() != info.Width ||
        target->height() != info.Height) {
        made = std::make_unique<engine::Texture2D>(info.Width, info.Height, engine::TextureFormat::RGBA32,
                                                   /*mipChain=*/false, /*linear=*/false);
        made->name = PreviewTextureName;
        made->wrapMode = engine::TextureWrapMode::Clamp;
        made->filterMode = engine::FilterMode::Bilinear;
        // The copy below writes ByteCount bytes straight into the raw data, so the texture must
        // hold exactly that many.
        if (static_cast<std::int64_t>(made->byteSize()) != expected) {
            made->Destroy();
            return;
        }
        target = made.get();
    } else if (static_cast<std::int64_t>(target->byteSize()) != expected) {
        return;
    }

    const std::span<std::uint8_t> raw = target->GetRawTextureData();
    const int copied = NativeHolisticAndroid::CopyPreviewRgba(raw.data(), info.ByteCount, info.Sequence);
    if (copied != info.ByteCount) {
        if (made) made->Destroy();
        return;
    }
    // The texture stays readable because the next preview of the same size is written into the
    // same raw data.
    target->Apply(/*updateMipmaps=*/false, /*makeNoLongerReadable=*/false);
    if (made) {
        // Retires the old texture first; moving the new one in directly would free the old object
        // while receivers of PreviewUpdated may still hold its pointer.
        DestroyPreviewTexture();
        previewTexture_ = std::move(made);
    }
    // Set before publishing, so that handlers read the orientation belonging to this picture.
    previewOrientation_ = info.Orientation;
    PublishPreview(info.Sequence);
}

void NativeHolisticController::PublishPreview(std::uint64_t sequence) {
    const double now = RealNow();
    if (lastPreviewRealtime_ > 0.0) {
        const double gap = now - lastPreviewRealtime_;
        // Gaps this small would give absurd rates and are left out. Otherwise the first rate is
        // taken whole and later ones move the value part of the way: from 20, a gap of 0.04 s
        // gives a rate of 25 and adds PreviewFpsSmoothing times 5.
        if (gap > 0.0001) {
            const float rate = static_cast<float>(1.0 / gap);
            previewFpsValue_ = previewFpsValue_ <= 0.0f
                                   ? rate
                                   : previewFpsValue_ + (rate - previewFpsValue_) * PreviewFpsSmoothing;
        }
    }
    lastPreviewRealtime_ = now;
    lastPreviewSequence_ = sequence;
    PreviewUpdated.Raise(previewTexture_.get());
}

void NativeHolisticController::DestroyPreviewTexture() {
    if (previewTexture_) RetireTexture(std::move(previewTexture_));
    usesExternalPreview_ = false;
    externalPreviewHandle_ = 0;
}

// Destroy ends the engine's texture, but the object stays owned by the list until OnDestroy, so an
// old pointer can still be asked whether it is destroyed.
void NativeHolisticController::RetireTexture(std::unique_ptr<engine::Texture2D> texture) {
    texture->Destroy();
    retiredTextures_.push_back(std::move(texture));
}

// ---- derived state ----

const char* NativeHolisticController::PreviewTransport() const {
    if (usesExternalPreview_) return "GPU";
    if (previewTexture_) return "CPU";
    return "--";
}

// Loading, ready and failed exclude one another, and the ready flag wins over the error flag. All
// three are false when the tracker has started with the result CameraPermissionDenied and neither
// flag is set.
bool NativeHolisticController::ModelLoading() const {
    const NativeFrameInfo& i = latestFrame_.Info;
    return isStarted_ && startResult_ == NativeStartResult::Ok && !i.Has(NativeTrackingFlags::MediaPipeReady) &&
           !i.Has(NativeTrackingFlags::Error);
}

bool NativeHolisticController::ModelReady() const {
    // StopTracking does not clear latestFrame_, so the isStarted_ test is what keeps old flags
    // from showing after a stop.
    return isStarted_ && latestFrame_.Info.Has(NativeTrackingFlags::MediaPipeReady);
}

bool NativeHolisticController::ModelLoadFailed() const {
    const NativeFrameInfo& i = latestFrame_.Info;
    const bool badStart =
        startResult_ != NativeStartResult::Ok && startResult_ != NativeStartResult::CameraPermissionDenied;
    return isStarted_ && !i.Has(NativeTrackingFlags::MediaPipeReady) && (badStart || i.Has(NativeTrackingFlags::Error));
}

bool NativeHolisticController::FaceRigLoading() const {
    return isStarted_ && startResult_ == NativeStartResult::Ok && latestFrame_.Info.Has(NativeTrackingFlags::FaceRigLoading);
}

bool NativeHolisticController::FaceRigReady() const {
    return isStarted_ && latestFrame_.Info.Has(NativeTrackingFlags::FaceRigReady);
}

bool NativeHolisticController::FaceRigFailed() const {
    return isStarted_ && latestFrame_.Info.Has(NativeTrackingFlags::FaceRigFailed);
}

}  // namespace Pelm::NativeHolistic
