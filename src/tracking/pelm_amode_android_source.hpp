#pragma once
// The boundary to the plugin's full-body body model on Android (Java class
// tech.quenbrook.pelm.nativeholistic.AModeBodyAndroid), and its iOS counterpart, which cannot run in this
// build.
//
// PelmAModeAndroidSource (execution order -500) starts the model when enabled, polls its 11,400-byte
// result buffer once per frame, copies every new result into its one LatestFrame and raises FrameUpdated
// (only for a new pose sequence), and stops the model when disabled. It keeps static status values for
// the heads-up display.
//
// Start: class lookup, start(current activity); a throw from either gives StartResult -1, LastError
// "AMode start failed: <message>", ModelLoadFailed at once and the error "[AModeBody] AMode start failed:
// <message>". Then getResultBuffer: a null buffer, address 0 or a throw (logged) give StartResult -1 and
// LastError "AMode result buffer unavailable."; a buffer with less than ResultBufferSize bytes counts as missing too
// (every poll would read past its end): StartResult -1, LastError "AMode result buffer too small: <n>
// bytes, at least 11400 needed." and that text logged once as an error with the prefix. A source that did
// not start stays enabled but idle (no polls).
//
// Poll (each Update while started): copyLatest(last pose sequence); the flags word sets the static
// model-ready and load-error state on every poll; a results-per-second window of 0.5 s of unscaled time
// counts every result, skipped ones included (a step of n in the sequence counts n; the first result of a
// run counts nothing). A new result fills LatestFrame from the buffer (AbiVersion 7, JointCount 555,
// keypoints only when present: otherwise the old ones stay), refreshes LastError from getLastError while
// the Error bit is set, and raises FrameUpdated. A throw from copyLatest skips that poll and is logged
// once per run.
//
// Result values are checked as they are copied: joints (3D and 2D together) holding a value that is not
// finite or beyond engine::MaxInputMagnitude count as absent for that result (zeroed, PersonTracked 0 and
// PoseTracked cleared), so do keypoints (HasKeypoints false); such a header value becomes 0. One warning
// per 10 s reports it.
//
// Exceptions from handlers are caught and logged with this component; nothing leaves it. Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/engine/event.hpp"
#include "platform/engine/input_check.hpp"
#include "platform/engine/object.hpp"
#include "tracking/amode_source.hpp"

namespace android {
class DirectByteBuffer;
}

namespace Orvat {

class PelmAModeAndroidSource : public engine::Component, public AModeNative::IAModeSource {
public:
    static constexpr const char* JavaClass = "tech.quenbrook.pelm.nativeholistic.AModeBodyAndroid";
    static constexpr std::int64_t ResultBufferSize = 11400;

    // Result buffer offsets.
    static constexpr int OffFlags = 0;
    static constexpr int OffFrameW = 4;
    static constexpr int OffFrameH = 8;
    static constexpr int OffPerson = 12;
    static constexpr int OffPoseSeq = 16;
    static constexpr int OffFrameSeq = 24;
    static constexpr int OffPoseTs = 32;
    static constexpr int OffFrameTs = 40;
    static constexpr int OffStats = 48;  // camera fps, pose fps, detector, joint model, total ms
    static constexpr int OffBox = 68;    // x1, y1, x2, y2, detector confidence
    static constexpr int OffHasKp = 88;
    static constexpr int OffJoints3D = 96;
    static constexpr int OffJoints2D = 6756;
    static constexpr int OffKeypoints = 11196;

    static constexpr float RateWindowSeconds = 0.5f;
    static constexpr float FreshSeconds = 1.0f;

    PelmAModeAndroidSource();
    ~PelmAModeAndroidSource() override;

    int executionOrder() const override { return -500; }
    void OnEnable() override;
    void Update() override;
    void OnDisable() override;
    void OnApplicationPause(bool paused) override;

    // ---- IAModeSource ----
    std::string SourceName() const override;
    AModeNative::NativeStartResult StartResult() const override { return startResult_; }
    std::string LastError() const override { return lastError_; }
    engine::EventToken AddFrameUpdated(AModeNative::FrameHandler handler) override;
    void RemoveFrameUpdated(engine::EventToken token) override;
    // This source has no preview: adding gives an invalid token, removing does nothing.
    engine::EventToken AddPreviewUpdated(AModeNative::PreviewHandler handler) override;
    void RemovePreviewUpdated(engine::EventToken token) override;

    const AModeNative::NativeTrackingFrame& LatestFrame() const { return latestFrame_; }
    float PreviewFps() const { return 0.0f; }
    bool PreviewRow0IsTop() const { return true; }
    void SetStartResult(AModeNative::NativeStartResult value) { startResult_ = value; }
    bool IsStarted() const { return isStarted_; }

    // ---- static status for the heads-up display ----
    static float InferenceFps();
    // Running and a result less than 1 s of unscaled time ago.
    static bool InferenceFresh();
    static bool ModelLoading();
    static bool ModelReady();
    static bool ModelLoadFailed();
    // Static status back to its process-start values (tests only).
    static void ResetStatusForTests();

private:
    void StartModel();
    void StopModel();
    void Poll();
    void FillLatestFrame();
    void FailStart(std::string message);

    AModeNative::NativeTrackingFrame latestFrame_;
    AModeNative::NativeStartResult startResult_ = AModeNative::NativeStartResult::InvalidArguments;
    std::string lastError_;
    bool isStarted_ = false;
    engine::Event<const AModeNative::NativeTrackingFrame&> frameUpdated_;

    bool _engine = false;  // the class handle was made
    std::shared_ptr<android::DirectByteBuffer> _bufferObject;
    const std::byte* _buffer = nullptr;
    std::uint64_t _lastPoseSequence = 0;
    int _countedResults = 0;
    float _countStart = 0.0f;
    bool copyFailureLogged_ = false;
    engine::RateLimitedLog badValueLog_;
};

// The iOS counterpart: in this build its native bridge is empty, so it never starts.
class PelmAModeIosSource : public engine::Component, public AModeNative::IAModeSource {
public:
    static constexpr const char* ModelDirectory = "AMode";
    static constexpr int MaxInferenceFps = 30;
    static constexpr const char* NotOnThisPlatformText = "AMode native body inference runs only in an iOS device build.";

    // The native bridge; every function does nothing and reports nothing.
    struct Bridge {
        static void Stop() {}
        static void SetPaused(int paused) {}
        static int GetLatestFrame(AModeNative::NativeFrameInfo& info, float* joints3D, int joints3DCapacity,
                                  float* joints2D, int joints2DCapacity) {
            return 0;
        }
        static int GetKeypoints(float* destination, int capacity, std::uint64_t& poseSequence) {
            poseSequence = 0;
            return 0;
        }
        static std::string GetLastError() { return ""; }
    };

    int executionOrder() const override { return -500; }
    void OnEnable() override;
    void Update() override;
    void OnDisable() override;

    std::string SourceName() const override;
    AModeNative::NativeStartResult StartResult() const override { return startResult_; }
    std::string LastError() const override { return lastError_; }
    engine::EventToken AddFrameUpdated(AModeNative::FrameHandler handler) override;
    void RemoveFrameUpdated(engine::EventToken token) override;
    engine::EventToken AddPreviewUpdated(AModeNative::PreviewHandler handler) override { return {}; }
    void RemovePreviewUpdated(engine::EventToken token) override {}

    const AModeNative::NativeTrackingFrame& LatestFrame() const { return latestFrame_; }
    float PreviewFps() const { return 0.0f; }
    bool PreviewRow0IsTop() const { return true; }
    bool IsStarted() const { return isStarted_; }

    static float InferenceFps();
    static bool InferenceFresh();

private:
    AModeNative::NativeTrackingFrame latestFrame_;
    AModeNative::NativeStartResult startResult_ = AModeNative::NativeStartResult::InvalidArguments;
    std::string lastError_;
    bool isStarted_ = false;
    engine::Event<const AModeNative::NativeTrackingFrame&> frameUpdated_;
    int _countedResults = 0;
    float _countStart = 0.0f;
};

}  // namespace Orvat
