#pragma once
// The scene's single landmark-frame router.
//
// It decides which input source is effective (the native holistic tracker through the frame adapter, or
// the developer source), and takes every holistic frame along one road: the static RawFrameReceived
// event (before anything touches the frame), mirroring in place when the source's mirroring differs
// from MirrorInput, then a fixed fan-out to the half-body solvers and the face channel stores:
//    1. RawFrameReceived(frame, sourcePreMirrored)
//    2. mirror in place when sourcePreMirrored != MirrorInput
//    3. MediaPipeCompare::Mirrored := whether it mirrored
//    4. aspect: yAspect (0.5625 when <= 0 or not finite); SetVerticalScale only when it changed
//    5. pose: legacy body and visibility manager inputs, SpineCombiner::SubmitPoseWorld, SetPoseData
//    6. SetFaceTransform
//    7. face points: legacy body faceLandmarks, SetFaceLandmarkData
//    8. face weights: SetExternalBlendShapeSource then SetExternalTrackingData on every face store
//    9. hands, left then right: legacy hand inputs, SetHandData, IsPoseWristFallbackActive
//   10. legacy body FixeUpdate
//   11. SpineCombiner::CompareWithLegacySource with the legacy rig's hips (bone point 24) local rotation
//   12. legacy right-hand FixeUpdate, then left-hand, each skipped while that side's fallback is active
// It also answers PersonPresent: a frame with a pose arrived less than 0.25 s ago on the monotonic
// timer (engine::Stopwatch, which follows the test clock when that is manual).
//
// References: avatarReceiver, leftHand, rightHand and visibilityManager are required by the fan-out;
// avatarBody and keypointRecorder are optional. When the component starts it logs one error per missing
// required reference; from then on every absent (or destroyed) reference is skipped, never dereferenced.
//
// The per-frame path allocates nothing: the 24-value pose slots and the 1434-value face array handed to
// AvatarBody2 are members, reused each frame (receivers must copy what they keep). Main thread only,
// except PersonPresent and MarkPoseReceived, which are atomic and may be used from any thread.
//
// Developer UDP source (input source PythonMediaPipe): a receive thread on bindAddress:port takes "PMP1"
// frame datagrams and "ORVP" JPEG preview chunks (python_media_pipe_frame.hpp,
// preview_chunk_reassembler.hpp) and hands the newest frame and the newest complete JPEG to the main
// thread under one lock; the router's update passes the JPEG on to a decode thread (newest wins, see
// engine::JpegDecodeWorker), puts a finished decode into PreviewTexture and runs the fan-out with the
// frame (sourcePreMirrored = false). A slow image thus delays only its own appearance, never the frame.
// See StartReceiver and UpdatePythonSource for the rules.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/media_pipe_keypoint_recorder.hpp"
#include "face/face_blend_shape_schema.hpp"
#include "face/face_cap_result.hpp"
#include "filters/visibility_manager.hpp"
#include "halfbody/avatar_body.hpp"
#include "halfbody/avatar_body2.hpp"
#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "halfbody/spine_combiner.hpp"
#include "platform/engine/event.hpp"
#include "platform/engine/jpeg_decode_worker.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/texture.hpp"
#include "platform/net/ip_address.hpp"
#include "platform/net/receive_thread.hpp"
#include "tracking/holistic_frame.hpp"
#include "tracking/preview_chunk_reassembler.hpp"
#include "tracking/python_media_pipe_frame.hpp"

namespace Tolvane {

class NativeHolisticSceneAdapter;
struct PythonReceiverState;
struct PythonUdpCounters;

// Counters of the developer UDP source since the router was created (all receiver runs together).
// Every datagram received whole counts in `datagrams` and then in exactly one of: nonLoopbackSenders,
// frameDrops[reason], chunkDrops[reason], framesDecoded, or one of the chunk outcomes in `chunks`.
struct PythonUdpStats {
    std::uint64_t datagrams = 0;           // received whole
    std::uint64_t truncated = 0;           // longer than the 64 KiB receive buffer; dropped
    std::uint64_t nonLoopbackSenders = 0;  // dropped: a non-loopback sender while bound to loopback
    std::uint64_t framesDecoded = 0;       // frame datagrams decoded and handed to the main thread
    std::uint64_t framesReplaced = 0;      // decoded frames replaced by a newer one before being applied
    std::array<std::uint64_t, static_cast<std::size_t>(PythonFrameDrop::Count_)> frameDrops{};
    std::array<std::uint64_t, static_cast<std::size_t>(PreviewChunkDrop::Count_)> chunkDrops{};
    PreviewChunkStats chunks;              // what the reassembler did with valid chunks
    std::uint64_t framesApplied = 0;       // frames run through the fan-out (main thread)
    std::uint64_t previewsDecoded = 0;     // JPEGs decoded into PreviewTexture
    std::uint64_t previewsFailed = 0;      // complete JPEGs that did not decode (refused ones included)
    std::uint64_t previewsRefused = 0;     // over PreviewMaxPixels or PreviewMaxScans
    std::uint64_t previewsReplaced = 0;    // replaced by a newer one before being decoded or shown

    std::uint64_t frameDropCount(PythonFrameDrop reason) const {
        return frameDrops[static_cast<std::size_t>(reason)];
    }
    std::uint64_t chunkDropCount(PreviewChunkDrop reason) const {
        return chunkDrops[static_cast<std::size_t>(reason)];
    }
};

namespace detail {
// Pairs (i, j) of schema names where names[i] ends in "Left" (ordinal) and names[j] is the same name
// with "Right" in its place; in the order of i.
struct BlendShapePairTable {
    std::array<std::pair<int, int>, FaceBlendShapeSchema::Count> pairs{};
    int count = 0;
};
constexpr BlendShapePairTable BuildBlendShapeMirrorPairs() {
    constexpr std::string_view left = "Left";
    constexpr std::string_view right = "Right";
    BlendShapePairTable table;
    const auto& names = FaceBlendShapeSchema::Names;
    for (int i = 0; i < FaceBlendShapeSchema::Count; ++i) {
        const std::string_view name = names[i];
        if (name.size() < left.size() || name.substr(name.size() - left.size()) != left) continue;
        const std::string_view stem = name.substr(0, name.size() - left.size());
        for (int j = 0; j < FaceBlendShapeSchema::Count; ++j) {
            const std::string_view other = names[j];
            if (other.size() == stem.size() + right.size() && other.substr(0, stem.size()) == stem &&
                other.substr(stem.size()) == right) {
                table.pairs[table.count++] = {i, j};
                break;
            }
        }
    }
    return table;
}
}  // namespace detail

class MediaPipeInputSourceController : public engine::Component {
public:
    using HolisticFrame = Tolvane::HolisticFrame;

    enum class InputSource : std::int32_t {
        EngineSolution = 0,
        PythonMediaPipe = 1,
        NativeIos = 2,  // the native tracker, on every platform
        Auto = 3,
    };

    static constexpr float PersonTimeoutSeconds = 0.25f;

    // Developer UDP source.
    static constexpr int LegacyProtocolVersion = PythonMediaPipeProtocol::LegacyProtocolVersion;
    static constexpr int ProtocolVersion = PythonMediaPipeProtocol::ProtocolVersion;
    static constexpr int PreviewHeaderSize = static_cast<int>(kPreviewHeaderSize);
    static constexpr int PreviewProtocolVersion = kPreviewProtocolVersion;
    static constexpr int PreviewMaxPending = PreviewChunkReassembler::kMaxPending;
    static constexpr int ReceiveTimeoutMs = 250;
    static constexpr int ReceiveBufferBytes = 4 * 1024 * 1024;
    static constexpr std::chrono::milliseconds ReceiverStopBound{500};
    static constexpr const char* ReceiveThreadName = "Python MediaPipe UDP Receiver";
    static constexpr const char* PreviewTextureName = "Pelm Python Preview (JPEG)";
    // Largest JPEG (width x height) decoded into PreviewTexture, and most scans of a progressive one
    // (common encoders write 10); images over either are refused with a warning (rate-limited).
    static constexpr std::int64_t PreviewMaxPixels = 2048LL * 2048LL;
    static constexpr int PreviewMaxScans = 32;
    static constexpr const char* PreviewDecodeThreadName = "Preview JPEG Decoder";
    static constexpr float DefaultYAspect = 0.5625f;  // 9 / 16, used while a source reports none

    // Landmark pairs swapped by mirroring (MediaPipe pose indices); landmark 0 stays in place.
    static constexpr std::array<std::pair<int, int>, 16> PoseMirrorPairs = {{
        {1, 4}, {2, 5}, {3, 6}, {7, 8}, {9, 10}, {11, 12}, {13, 14}, {15, 16},
        {17, 18}, {19, 20}, {21, 22}, {23, 24}, {25, 26}, {27, 28}, {29, 30}, {31, 32},
    }};
    // Face-mesh points swapped by mirroring.
    static constexpr std::array<std::pair<int, int>, 2> FaceMirrorRowPairs = {{{133, 362}, {234, 454}}};
    // Left/right weight pairs of the schema (20 with the 52 names), derived from the names.
    static std::span<const std::pair<int, int>> blendShapeMirrorPairs();

    // Raised for every frame before anything else touches it, with sourcePreMirrored (true for native
    // frames). Listeners copy what they need during the call: the frame is mirrored in place right after.
    // An exception from a listener is logged; the fan-out goes on.
    static engine::Event<HolisticFrame&, bool>& RawFrameReceived();

    // ---- scene settings and references ----
    InputSource inputSource = InputSource::Auto;
    engine::Ref<AvatarBody2> avatarReceiver;                   // required
    engine::Ref<Tolvane::AvatarBody> avatarBody;               // optional legacy body solver
    engine::Ref<Tolvane::AvatarHandLeft> leftHand;             // required
    engine::Ref<Tolvane::AvatarHandRight> rightHand;           // required
    engine::Ref<Tolvane::VisibilityManager> visibilityManager; // required
    engine::Ref<Tolvane::MediaPipeKeypointRecorder> keypointRecorder;  // optional
    // The user's mirror setting (written by the application manager, read by the frame adapter).
    bool MirrorInput = true;
    // Where the developer UDP source listens (read when the receiver starts).
    std::string bindAddress = "127.0.0.1";
    int port = 5052;

    InputSource source() const { return inputSource; }
    void SetSource(InputSource value) { inputSource = value; }
    // NativeIos for EngineSolution and Auto, else the value itself.
    InputSource EffectiveSource() const { return Effective(inputSource); }
    static InputSource Effective(InputSource value);

    // The frame adapter's entry (main thread). Ignores a null frame, and any frame while the input source
    // is PythonMediaPipe or outside 0..3. Otherwise marks presence, hands the frame to the keypoint
    // recorder (if set) and runs the fan-out as a pre-mirrored frame.
    void SubmitExternalFrame(HolisticFrame* frame);
    // The fan-out of one frame (steps 1-12 in the file comment).
    void ApplyPythonFrame(HolisticFrame& frame, bool sourcePreMirrored);

    // True when a frame with a pose arrived less than PersonTimeoutSeconds ago; false before the first.
    bool PersonPresent() const;
    // Stores the current monotonic time as the last pose arrival (when `frame` has a pose). Thread-safe.
    void MarkPoseReceived(const HolisticFrame& frame);

    // Mirrors x of the whole frame in place (see the definitions): image x -> 1 - x, world x -> -x,
    // left/right pairs and the hand views swapped, face-transform elements 1, 2, 3, 4, 8, 12 negated,
    // left/right weight pairs swapped. Short arrays are handled as each step states.
    static void MirrorGeometryInPlace(HolisticFrame& frame);
    static void MirrorBlendShapes(std::span<float> weights);

    // The aspect the last frame carried (0.5625 until a frame says otherwise).
    float frameYAspect() const { return frameYAspect_; }
    // The adapter found or added when the native source was applied (null before).
    NativeHolisticSceneAdapter* nativeAdapter() const;

    // ---- developer UDP source ----
    // The decoded JPEG preview (RGB24, the image's size), or null before the first one and after the
    // router is disabled (the texture is destroyed then).
    engine::Texture2D* PreviewTexture() const { return _previewTexture.get(); }
    bool PreviewRow0IsTop() const { return false; }
    // Raised on the main thread after each successfully decoded preview, with PreviewTexture (in the
    // first update after the decode thread finished it).
    engine::Event<engine::Texture2D*>& PreviewUpdated() { return _previewUpdated; }

    // Starts the receiver on bindAddress:port (nothing when it is already receiving). Failures are
    // logged as errors and leave no receiver:
    //   "[MediaPipeInput] Invalid bind address: <address>"   not an IP literal (net::IpAddress::Parse)
    //   "[MediaPipeInput] Invalid UDP port: <port>"          outside 0..65535
    //   "[MediaPipeInput] Failed to bind udp://<address>:<port>: <system text>"
    // The socket gets a 250 ms receive timeout and a 4 MiB receive buffer; the thread runs as
    // ReceiveThreadName (cut to 15 bytes by the system). While bound to a loopback address, datagrams
    // from non-loopback senders are dropped (counted). Called by the router itself (see Update); public
    // for tests and tools.
    void StartReceiver();
    // Stops the receive thread within ReceiverStopBound (the socket is closed after the thread ended),
    // then the preview decode thread (a decode in flight is cancelled), and drops a frame or JPEG not yet
    // applied. Nothing when not receiving.
    void StopReceiver();
    // The receive thread is running (between a successful StartReceiver and StopReceiver, or until the
    // main thread has reported a receive error).
    bool receiving() const;
    // The address and port the receiver is bound to (the system's port when `port` is 0); empty while
    // not receiving.
    std::optional<net::Endpoint> receiverEndpoint() const { return _receiverEndpoint; }
    PythonUdpStats pythonUdpStats() const;

    MediaPipeInputSourceController();
    ~MediaPipeInputSourceController() override;

    void Start() override;
    void Update() override;
    void OnEnable() override;
    void OnDisable() override;

private:
    void SyncReceiver();
    void UpdatePythonSource();
    bool ReportReceiveError();
    void ApplyPythonPreview();
    void ApplyPythonFrameFromReceiver();

    void ApplySource(bool force);
    void ResolveSpineCombiner();
    void ResolveFaceResults();
    void LogMissingReferences();
    void SetExternalFaceInput(std::span<const float> values, bool tracked, bool fromFaceRig);
    void ClearExternalFaceInput();
    void ApplyPose(std::span<const float> pose, std::span<const float> poseWorld);
    void ApplyFace(std::span<const float> face);
    template <class Hand>
    bool ApplyHand(Hand* hand, std::span<const float> landmarks, bool isLeftHand);
    void CompareDirectSpineWithLegacyKrb();

    std::array<engine::Vector3, HolisticFrame::PoseLandmarkCount> _directSpineWorldLandmarks{};
    std::array<float, HolisticFrame::PoseLandmarkCount> _directSpineWorldVisibilities{};
    std::array<float, HolisticFrame::PoseLandmarkCount> _directSpineImageVisibilities{};
    std::array<float, 24> _poseData{};
    std::array<float, 1434> _faceData{};
    engine::Ref<SpineCombiner> _spineCombiner;
    std::vector<engine::Ref<Tolvane::FaceCapResult>> _faceResults;
    std::vector<Tolvane::FaceCapResult*> _faceSearch;  // scratch for the scene search
    engine::Ref<NativeHolisticSceneAdapter> _nativeAdapter;
    std::int32_t _appliedSource = -1;
    float frameYAspect_ = DefaultYAspect;
    std::atomic<std::int64_t> _lastPoseTicks{0};

    // Developer UDP source. The receive thread shares only *_python (kept alive by the thread too, so a
    // thread that outlives a stop never touches freed memory) and the counters.
    bool _started = false;
    bool _receiverFailed = false;  // start or receive failed: not retried until deselected or re-enabled
    std::shared_ptr<PythonUdpCounters> _pythonCounters;
    std::shared_ptr<PythonReceiverState> _python;
    std::optional<net::Endpoint> _receiverEndpoint;
    std::unique_ptr<PythonMediaPipeFrame> _appliedFrame;  // main thread: the frame being applied
    HolisticFrame _pythonView;                            // views into *_appliedFrame
    std::vector<std::uint8_t> _previewJpeg;               // main thread: the JPEG being handed on
    engine::JpegDecodeWorker _previewDecoder;              // runs while the receiver does
    std::unique_ptr<engine::Texture2D> _previewTexture;
    engine::Event<engine::Texture2D*> _previewUpdated;
    net::ReceiveThread _receiveThread;  // declared last: stopped first on destruction
};

}  // namespace Tolvane
