#pragma once
// Developer full-body frame source: a desktop process runs the body model and the holistic model and
// sends the results to UDP 127.0.0.1:5054 (datagram layouts in orv_datagram.hpp and
// preview_chunk_reassembler.hpp). This component (execution order -500) receives them on a background
// thread, keeps the newest decoded frame, and on the main thread copies it into its one LatestFrame and
// raises FrameUpdated. It also reassembles the chunked JPEG camera preview and raises PreviewUpdated with
// its texture. It is an IAModeSource of its own: no factory creates it and the shared source never merges
// it; it runs only where a scene places it.
//
// Enabled: binds 127.0.0.1:`port` (receive timeout 250 ms, receive buffer 4 MiB) and starts the thread
// "ORVAT Python UDP Receiver" (Linux shows its first 15 bytes); StartResult 0, LastError empty. A failure
// closes the socket and gives StartResult -5 (CameraUnavailable), LastError "cannot bind
// udp://127.0.0.1:<port>: <system text>" and that text logged as an error with the prefix "[AModePython] ".
// Disabled: the thread is stopped (flag cleared, socket shut down, joined within 500 ms, then closed) and
// the preview texture destroyed.
//
// Receive thread, per datagram: a sender that is not a loopback address is dropped (the socket is bound
// to loopback); then by type: frame -> decoded into a spare record and swapped in as the newest (an
// unconsumed older one is replaced); face topology -> held when none is held yet or its count or kind
// differs from the held one (same count and kind with other values are ignored); preview chunk -> the
// shared reassembler (count mismatch restarts the image, at most 1024 chunks and 8 MiB per image, partial
// images older than 1 s dropped, at most 4 pending), a completed JPEG replaces an undecoded older one.
// Every dropped datagram is counted by reason (stats()). A receive error other than a timeout ends the
// loop; the next main-thread step sets LastError "receiver stopped: <text>" and logs it with the prefix.
//
// Main thread (Update), in this order:
//   1. a receive-thread error, as above;
//   2. preview: a completed JPEG is handed to the decode thread (engine::JpegDecodeWorker: newest wins,
//      at most PreviewMaxPixels and PreviewMaxScans, over that refused with a rate-limited warning), and
//      a decode finished since the last step goes into PreviewTexture (made on first use: 2 x 2 RGB24,
//      no mipmaps, "ORVAT Python Preview (JPEG)", clamped, bilinear; it takes the image's size). The
//      header's width and height are not trusted for the allocation: the decoded size is what counts.
//      A JPEG that fails to decode ends only this preview step. PreviewFps follows
//      1 / interval of real time (first value taken as is, then moved a fifth of the way), intervals of
//      0.0001 s or less are ignored; PreviewUpdated is raised;
//   3. a held topology marked new goes to FaceIndices / FaceIndexKind, FaceSequence + 1;
//   4. the newest decoded frame fills LatestFrame: AbiVersion 7, JointCount 555, FrameSequence + 1,
//      FrameTimestampMs = timestamp / 1000 (truncated), preview size = the texture's (else the frame's
//      size), flags 323 (+ 4 with ModelsReady) + 16 with a preview texture + 8 with joints (PersonTracked
//      1, PoseSequence + 1) + 512 with hands (HandSequence + 1) + 128 with face vertices (FaceSequence + 1);
//      hands and face vertices that disappear advance their sequences once; weights fill the 53 entries
//      (the rest zeroed); keypoints and pose landmarks copied when present. Hand slots not filled are
//      zeroed. FrameUpdated is raised;
//   5. with no new frame, after more than StaleSeconds of real time since the last one (and only once per
//      silence): rates, PersonTracked, FaceVertexCount and HandCount 0, the CameraFrame, PoseTracked,
//      FaceTracked and HandsTracked flags cleared, the Has... flags false, FaceSequence, HandSequence and
//      FrameSequence + 1, FrameUpdated raised.
//
// Threads: the receive thread touches only the state it shares with the main thread, under one lock
// (newest frame, newest JPEG, topology, pending previews); JPEG decoding runs on the decode thread;
// events and texture updates run on the main thread. Nothing allocates per datagram or per frame in steady state (records and buffers are swapped,
// not copied). Exceptions from handlers are caught and logged with this component; nothing is thrown.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/event.hpp"
#include "platform/engine/jpeg_decode_worker.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/texture.hpp"
#include "platform/net/receive_thread.hpp"
#include "tracking/amode_source.hpp"
#include "tracking/orv_datagram.hpp"
#include "tracking/preview_chunk_reassembler.hpp"

namespace Orvat::AModeNative {

class AModePythonReceiver : public engine::Component, public IAModeSource {
public:
    static constexpr const char* BindAddress = "127.0.0.1";
    static constexpr int Port = 5054;
    static constexpr int ProtocolVersion = PythonUdp::ProtocolVersion;
    static constexpr int ReceiveTimeoutMs = 250;
    static constexpr int ReceiveBufferBytes = 4194304;
    static constexpr double StaleSeconds = 1.0;
    static constexpr int PreviewMaxPending = 4;
    static constexpr const char* ThreadName = "ORVAT Python UDP Receiver";
    static constexpr const char* PreviewTextureName = "ORVAT Python Preview (JPEG)";
    static constexpr const char* LogPrefix = "[AModePython] ";
    // Caps on the decoded preview: 3840 x 2160 pixels, and scans of a progressive JPEG (common encoders
    // write 10).
    static constexpr std::int64_t PreviewMaxPixels = 3840LL * 2160LL;
    static constexpr int PreviewMaxScans = 32;
    static constexpr const char* PreviewDecodeThreadName = "ORVAT Preview JPEG Decoder";
    // Flag words of a received frame (Running + CameraFrame + FaceSupported + HandsReady, and with
    // ModelsReady when the sender reports it).
    static constexpr std::uint32_t BaseFlags = 323;
    static constexpr std::uint32_t BaseFlagsModelsReady = 327;

    using DecodedFrame = PythonUdp::DecodedFrame;

    // Counters since the component was made. Each received datagram counts once: in frames,
    // topologies or chunks when accepted, else in one of the drop counters.
    struct Stats {
        std::uint64_t frames = 0;      // frame datagrams decoded
        std::uint64_t topologies = 0;  // topology datagrams decoded (held or ignored as the same)
        std::uint64_t chunks = 0;      // preview chunks handed to the reassembler
        std::uint64_t previews = 0;    // complete JPEGs handed to the main thread
        std::uint64_t droppedNonLoopback = 0;
        std::uint64_t droppedTruncated = 0;  // longer than the receive buffer
        std::uint64_t droppedNotOrv = 0;
        std::uint64_t droppedFrames = 0;      // frame datagrams that failed to decode
        std::uint64_t droppedTopologies = 0;  // topology datagrams that failed to decode
        std::uint64_t droppedChunks = 0;      // chunk datagrams that failed to decode
        // Frame and topology drops by reason (index = PythonUdp::Drop).
        std::uint64_t dropsByReason[static_cast<int>(PythonUdp::Drop::Count)] = {};
        // What the reassembler did with the chunks of the current run (duplicates, restarts, evictions,
        // expiries, oversized images); zero while not receiving.
        ::Tolvane::PreviewChunkStats reassembly;
    };

    AModePythonReceiver();
    ~AModePythonReceiver() override;

    // The UDP port to bind when enabled (scene-settable, read at enable). 0 lets the system pick one, which
    // boundPort() then tells.
    int port = Port;

    int executionOrder() const override { return -500; }
    void OnEnable() override;
    void Update() override;
    void OnDisable() override;
    void OnDestroy() override;

    // ---- IAModeSource ----
    // "Windows Python (AMode + MediaPipe via UDP 127.0.0.1:<port>)".
    std::string SourceName() const override;
    NativeStartResult StartResult() const override { return startResult_; }
    std::string LastError() const override { return lastError_; }
    engine::EventToken AddFrameUpdated(FrameHandler handler) override;
    void RemoveFrameUpdated(engine::EventToken token) override;
    engine::EventToken AddPreviewUpdated(PreviewHandler handler) override;
    void RemovePreviewUpdated(engine::EventToken token) override;

    const NativeTrackingFrame& LatestFrame() const { return latestFrame_; }
    float PreviewFps() const { return previewFps_; }
    bool PreviewRow0IsTop() const { return false; }
    // Null until the first preview decodes, and after disabling.
    engine::Texture2D* PreviewTexture() const { return previewTexture_.get(); }

    // The receive thread runs.
    bool IsReceiving() const { return thread_.started(); }
    // The bound port while receiving, else 0.
    int boundPort() const { return boundPort_; }
    Stats stats() const;
    // Partial preview images held, and their payload bytes (bounded whatever arrives).
    int pendingPreviewCount() const;
    std::size_t pendingPreviewBytes() const;

private:
    struct Shared;
    struct Counters;

    void StartReceiver();
    void StopReceiver();
    void FailStart(const std::string& message);
    void ApplyThreadError();
    void ApplyPreview(double now);
    void ApplyFrame(const DecodedFrame& d, double now);
    void ApplyStale(double now);
    void DestroyPreviewTexture();

    NativeTrackingFrame latestFrame_;
    NativeStartResult startResult_ = NativeStartResult::InvalidArguments;
    std::string lastError_;
    float previewFps_ = 0.0f;
    std::unique_ptr<engine::Texture2D> previewTexture_;
    engine::JpegDecodeWorker previewDecoder_;  // runs while the receiver does
    // Destroyed textures stay allocated until this component goes, so a handler's pointer never dangles.
    std::vector<std::unique_ptr<engine::Texture2D>> retiredTextures_;
    engine::Event<const NativeTrackingFrame&> frameUpdated_;
    engine::Event<engine::Texture*> previewUpdated_;

    std::shared_ptr<Counters> counters_;
    std::shared_ptr<Shared> shared_;  // state shared with the receive thread; a new one per start
    net::ReceiveThread thread_;
    int boundPort_ = 0;
    bool threadFailureReported_ = false;

    // Main-thread state.
    std::unique_ptr<DecodedFrame> applying_;  // the record swapped out of the shared state
    std::vector<std::uint8_t> jpeg_;          // the JPEG swapped out of the shared state
    double lastPacketRealtime_ = 0.0;
    double lastPreviewRealtime_ = 0.0;
    bool sawPacket_ = false;
    bool sawPreview_ = false;
    std::uint64_t frameSequence_ = 0;
    std::uint64_t poseSequence_ = 0;
    std::uint64_t previewSequence_ = 0;
    bool wasTracked_ = false;
};

}  // namespace Orvat::AModeNative
