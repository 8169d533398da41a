#pragma once
// Stand-in for the Java class tech.quenbrook.pelm.nativeholistic.NativeHolisticTracker: the same member
// list, argument order and result conventions, with scripted answers and a feed instead of a camera and
// a model. Main thread only.
//
// Behaviour:
// - Frames are made on demand: copyLatestFrame reads the tracker clock (the script's clock, by default
//   the engine's real time) and, when a new tick of 1/rate seconds has begun since start (rate = the
//   maximum inference rate given to start, clamped to 1..240), asks the feed for the newest tick only
//   (skipped ticks are dropped, as a tracker that overwrites its result would). Every published frame
//   advances the frame, pose, hand and face sequences by one; FrameTimestampMs (and the pose, hand and
//   face times) is the tick's capture time in whole milliseconds since the tracker was constructed.
//   Without a feed, frames carry only the status flags (nobody in view).
// - copyLatestFrame returns 1 once a frame was published in this run (again for the same frame), else
//   0; 0 also when not running. While paused no new frames are made.
// - The model is ready (MediaPipeReady) modelLoadSeconds after start; before that the feed is not asked
//   and frames carry only status flags. The face rig, once enabled, reports FaceRigLoading for
//   faceRigLoadSeconds, then FaceRigReady (with FaceFromFaceRig on frames with a face) or FaceRigFailed.
// - A start whose scripted result is not 0 leaves the tracker stopped (no frames).
// - copyPreview(s) copies the preview with sequence s into the preview buffer (what fits) and returns
//   the image's full byte count, even when the buffer is smaller, so the caller's capacity check matters.
// - Scripted throws: a member listed in script.throws throws android::JavaException with that message
//   (the constructor and the static members included).
// - getDebugProp(name) returns the environment variable of the same name (null when unset).
// - Both direct buffers are made (or remade for new scripted capacities) by start; before it they are null.
// - A recorder, when set, receives every published frame image and preview; a write failure is logged once
//   per run.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/android/holistic_feed.hpp"
#include "platform/android/java.hpp"

namespace android {

class ReplayWriter;

enum class TrackerMember {
    Constructor,
    getAbiVersion,
    getCameraAuthorizationStatus,
    markCameraPermissionDenied,
    start,
    getFrameBuffer,
    getPreviewBuffer,
    stop,
    setPaused,
    getConfigSummary,
    setFaceRigEnabled,
    setOrientation,
    copyLatestFrame,
    getPreviewInfo,
    copyPreview,
    getLastError,
    openAppSettings,
    getDebugProp,
    acquireMulticastLock,
    Count,
};

// Camera-authorisation codes of the stand-in (1 and 2 are the two "denied" codes the application reads).
struct CameraAuthorization {
    static constexpr int NotDetermined = 0;
    static constexpr int Restricted = 1;
    static constexpr int Denied = 2;
    static constexpr int Authorized = 3;
};

struct TrackerScript {
    int abiVersion = 5;
    int startResult = 0;
    std::optional<std::string> lastError;  // nullopt: getLastError returns null
    int cameraAuthorizationStatus = CameraAuthorization::Authorized;
    // Replaces the composed configuration summary; `configSummaryNull` makes the result null.
    std::optional<std::string> configSummary;
    bool configSummaryNull = false;
    // Members that throw, with the exception message.
    std::map<TrackerMember, std::string> throws;
    // Buffer capacities in bytes, applied at every start; frame buffer default 3724, preview default
    // previewMaxDimension^2 * 4. A negative value makes the getter return null.
    std::int64_t frameBufferCapacity = 3724;
    std::optional<std::int64_t> previewBufferCapacity;
    double modelLoadSeconds = 0.0;
    bool faceSupported = true;
    double faceRigLoadSeconds = 0.5;
    bool faceRigFails = false;
    bool errorFlag = false;  // every frame carries the Error bit
    bool multicastLockResult = true;
    // false: frames are published exactly as the feed wrote them, header included (boundary tests).
    bool stampHeader = true;
    // Tracker clock in seconds; empty: engine real time since start-up.
    std::function<double()> clock;
    // Source of frames (may be null) and an optional recorder of what is published. Not owned.
    HolisticFeed* feed = nullptr;
    ReplayWriter* recorder = nullptr;
};

// Arguments of the last start call.
struct TrackerStartArgs {
    std::string modelPath;
    int maxInferenceFps = 0;
    int previewMaxDimension = 0;
    int previewFps = 0;
    bool mirrorPreview = false;
};

class NativeHolisticTracker {
public:
    // The constructor the application calls. Throws when script.throws names the Constructor.
    explicit NativeHolisticTracker(Activity activity);
    ~NativeHolisticTracker();
    NativeHolisticTracker(const NativeHolisticTracker&) = delete;
    NativeHolisticTracker& operator=(const NativeHolisticTracker&) = delete;

    int getAbiVersion();
    int getCameraAuthorizationStatus();
    void markCameraPermissionDenied();
    int start(const std::string& modelPath, int maxInferenceFps, int previewMaxDimension, int previewFps,
              bool mirrorPreview);
    std::shared_ptr<DirectByteBuffer> getFrameBuffer();
    std::shared_ptr<DirectByteBuffer> getPreviewBuffer();
    void stop();
    void setPaused(bool paused);
    std::optional<std::string> getConfigSummary();
    void setFaceRigEnabled(bool on);
    void setOrientation(int orientation);
    int copyLatestFrame();
    int getPreviewInfo();
    int copyPreview(std::int64_t expectedSequence);
    std::optional<std::string> getLastError();

    static void openAppSettings(Activity activity);
    static std::optional<std::string> getDebugProp(const std::string& name);
    static bool acquireMulticastLock(Activity activity);

    // --- Script and inspection (not part of the Java class) ---
    // The script new trackers copy at construction; the static members read it directly.
    static TrackerScript& DefaultScript();
    // This tracker's own script, changeable while it runs.
    TrackerScript& script() { return script_; }
    // The newest live tracker, or null.
    static NativeHolisticTracker* Current();
    // Constructor calls (successful or not) since the last reset.
    static int ConstructionCount();
    // Calls of a member on this tracker (static members: across all, see StaticCallCount).
    int CallCount(TrackerMember member) const { return calls_[static_cast<int>(member)]; }
    static int StaticCallCount(TrackerMember member);
    const TrackerStartArgs& lastStartArgs() const { return startArgs_; }
    bool running() const { return running_; }
    bool paused() const { return paused_; }
    bool faceRigEnabled() const { return faceRigEnabled_; }
    int orientation() const { return orientation_; }
    std::uint64_t frameSequence() const { return frameSequence_; }
    // Default script, counters and Current() back to their start state.
    static void ResetForTests();

private:
    void Count(TrackerMember member);
    void ThrowIfScripted(TrackerMember member) const;
    double Now() const;
    void MakeFrame(long long tick, double sinceStart);
    void Publish();
    std::uint32_t StatusFlags(double sinceStart) const;
    std::uint32_t ComposeFlags(std::uint32_t imageFlags, double sinceStart) const;
    void Record(double captureTime, std::span<const std::byte> image);

    TrackerScript script_;
    std::array<int, static_cast<int>(TrackerMember::Count)> calls_{};
    TrackerStartArgs startArgs_;
    std::shared_ptr<DirectByteBuffer> frameBuffer_;
    std::shared_ptr<DirectByteBuffer> previewBuffer_;
    std::vector<std::byte> work_;  // the newest frame image, published by copyLatestFrame
    PreviewImage feedPreview_;     // what the feed hands over (reused)
    std::vector<std::uint8_t> preview_;  // the newest preview image (reused)
    std::int32_t previewWidth_ = 0, previewHeight_ = 0, previewOrientation_ = 1;
    std::uint64_t previewSequence_ = 0;
    double epoch_ = 0.0;      // clock reading at construction
    double recordOrigin_ = -1.0;  // clock reading at the first start with a recorder; recorded times count from it
    double startTime_ = 0.0;  // clock reading at start
    double rate_ = 30.0;
    long long lastTick_ = -1;
    bool running_ = false;
    bool paused_ = false;
    bool havePublished_ = false;
    bool recordFailed_ = false;
    bool faceRigEnabled_ = false;
    double faceRigSince_ = 0.0;
    int orientation_ = 1;
    std::uint64_t frameSequence_ = 0, poseSequence_ = 0, handSequence_ = 0, faceSequence_ = 0;
};

}  // namespace android
