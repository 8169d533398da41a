#pragma once
// Keypoint recorder: a developer instrument that buffers every landmark frame the router accepts and
// writes them as one CSV table per recording span.
//
// Off by default: recording starts when the toggle key (F11) goes down or `recording` is set, and while
// off RecordPythonFrame is one flag read with no allocation. While recording, every frame the router
// hands over is copied ("python" frames; the router refills its own arrays, so references would make
// every buffered frame the last one) into a buffer guarded by a lock; the router calls from its UDP
// receive thread and from the main thread. Switching recording off exports the buffer (so a recording
// survives an app that is killed rather than quit), and so does quitting. A successful export empties
// the buffer; a failed one logs "[MediaPipeRecorder] Export failed: <reason>" and keeps the frames for the
// next export. The buffer holds at most maxBufferedFrames (54000); reaching it stops the recording (and so exports).
//
// File: <data folder>/<exportFolderName>/<filePrefix>_yyyyMMdd_HHmmss_fff.csv, created new (a taken name
// gets "_2", "_3" ...), UTF-8 without byte-order mark, '\n' line ends, numbers with '.'. Frames are paired
// by source timestamp with application frames ("unity"), of which this system has no producer, so every
// row pair holds one router frame and "missing_counterpart"; the rig columns stay empty.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/humanoid.hpp"
#include "platform/engine/input.hpp"
#include "platform/engine/object.hpp"

class AvatarFingers;

namespace Tolvane {

// One buffered frame; owns copies of the arrays it was given (empty: the array was absent).
struct RecordedKeypointFrame {
    enum class Source { Python, Unity };
    Source source = Source::Python;
    std::uint32_t sequence = 0;
    std::int64_t sourceTimestampUs = 0;
    std::int64_t recordedTimestampUs = 0;  // Unix microseconds when buffered
    std::vector<float> pose, poseWorld, face, leftHand, rightHand;
};

// An application frame and a router frame matched by time; either may be missing.
struct KeypointFramePair {
    const RecordedKeypointFrame* unity = nullptr;
    const RecordedKeypointFrame* python = nullptr;
    std::int64_t timestampUs = 0;
    bool complete() const { return unity != nullptr && python != nullptr; }
};

// The table's plain parts, testable without a scene.
class KeypointTable {
public:
    static constexpr int ColumnCount = 1743;
    // Face-mesh points kept of the 468 (x, y, z each), in this order.
    static constexpr std::array<int, 12> FaceIndicesInUse = {10, 13, 14, 21, 133, 152, 172, 234, 251, 362, 397, 454};
    static constexpr std::size_t FullFaceValues = 468 * 3;

    // Mean of two timestamps rounded toward zero without overflow.
    static std::int64_t PairTimestamp(std::int64_t a, std::int64_t b);
    // Greedy pairing by smallest time difference (ties: application frame, then router frame, in
    // timestamp-then-sequence order) within `toleranceUs` (negative counts as 0); every frame appears
    // in exactly one pair. Pairs are sorted by pair timestamp. The pointers refer into `frames`.
    static std::vector<KeypointFramePair> BuildPairs(const std::vector<RecordedKeypointFrame>& frames,
                                                     std::int64_t toleranceUs);
    static void AppendHeader(std::string& out);
    // Two rows per pair (application frame first), each ended by '\n'.
    static void AppendRows(std::string& out, const std::vector<KeypointFramePair>& pairs);
};

class MediaPipeKeypointRecorder : public engine::Component {
public:
    static constexpr int DefaultMaxBufferedFrames = 54000;  // 30 minutes at 30 frames per second

    // Settings.
    bool recording = false;  // requested state; a change is applied on the next frame
    engine::KeyCode toggleKey = engine::KeyCode::F11;
    std::string exportFolderName = "KeypointRecordings";
    std::string filePrefix = "Pelm_keypoints";
    float pairingToleranceMilliseconds = 20.0f;  // negative counts as 0
    // Frames the buffer holds before recording stops; set before recording starts.
    int maxBufferedFrames = DefaultMaxBufferedFrames;

    // sequence and source timestamp (microseconds) of the frame; each array may be none. Any thread;
    // returns at once when not recording. The views are valid during the call only: the frame keeps
    // copies (the face reduced to FaceIndicesInUse, none when it has fewer than 1404 values).
    virtual void RecordPythonFrame(std::uint32_t sequence, std::int64_t sourceTimestampMicroseconds,
                                   std::span<const float> pose, std::span<const float> poseWorld,
                                   std::span<const float> face, std::span<const float> leftHand,
                                   std::span<const float> rightHand);

    // Keeps fingerSolver when one is given; when the tracked or the output rig differs from the kept
    // ones (a destroyed rig counts as none), keeps both and increments bindingGeneration. Never fails.
    void RebindAvatarSources(engine::Animator* trackedRig, engine::Animator* outputRig, AvatarFingers* fingerSolver);

    // Main thread. Switching off while recording exports what is buffered. When it returns false no
    // frame is appended any more, whatever another thread is doing.
    void SetRecording(bool enabled);
    // Main thread: writes the buffer now (nothing when empty); true when a file was written, and its path.
    bool Export();

    bool isRecording() const { return recordingActive_.load(std::memory_order_acquire); }
    int bufferedFrameCount() const;
    const std::string& lastExportPath() const { return lastExportPath_; }

    engine::Animator* trackedRig() const { return trackedRig_.get(); }
    engine::Animator* outputRig() const { return outputRig_.get(); }
    AvatarFingers* fingerSolver() const { return fingerSolver_.get(); }
    std::uint32_t bindingGeneration() const { return bindingGeneration_; }

    void Start() override;
    void Update() override;
    void OnApplicationQuit() override;

private:
    void LogBufferFull();

    mutable std::mutex lock_;
    std::vector<RecordedKeypointFrame> frames_;  // guarded by lock_
    std::atomic<bool> recordingActive_{false};   // written under lock_, read without it as a fast exit
    std::atomic<bool> bufferFull_{false};        // set by the appending thread when the cap stopped it
    std::string lastExportPath_;

    engine::Ref<engine::Animator> trackedRig_;
    engine::Ref<engine::Animator> outputRig_;
    engine::Ref<AvatarFingers> fingerSolver_;
    std::uint32_t bindingGeneration_ = 0;
};

}  // namespace Tolvane
