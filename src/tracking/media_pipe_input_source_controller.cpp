#include "tracking/media_pipe_input_source_controller.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <type_traits>

#include "diagnostics/media_pipe_compare.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"
#include "tracking/native_holistic_scene_adapter.hpp"

namespace Tolvane {

namespace {

constexpr detail::BlendShapePairTable kBlendShapePairs = detail::BuildBlendShapeMirrorPairs();
static_assert(kBlendShapePairs.count == 20, "the 52 schema names hold 20 left/right pairs");

// Index of the first legacy bone point that is not a landmark point: the hips.
constexpr int kHipsBonePoint = 24;

bool IsPresent(std::span<const float> values) { return !values.empty(); }

// x -> 1 - x (image) or -x (world) for 33 landmarks of four values, then the left/right pairs swapped.
void MirrorPose(std::span<float> pose, bool world) {
    if (pose.size() < static_cast<std::size_t>(HolisticFrame::PoseLength)) return;
    for (int i = 0; i < HolisticFrame::PoseLandmarkCount; ++i) {
        float& x = pose[static_cast<std::size_t>(i) * 4];
        x = world ? -x : 1.0f - x;
    }
    for (const auto& [a, b] : MediaPipeInputSourceController::PoseMirrorPairs) {
        for (int k = 0; k < 4; ++k) std::swap(pose[a * 4 + k], pose[b * 4 + k]);
    }
}

void MirrorHandX(std::span<float> hand) {
    for (std::size_t i = 0; i + 2 < hand.size(); i += 3) hand[i] = 1.0f - hand[i];
}

// Points that are all zero are absent and stay so; pairs outside the array are skipped.
void MirrorFace(std::span<float> face) {
    const std::size_t points = face.size() / 3;
    for (std::size_t p = 0; p < points; ++p) {
        float* v = &face[p * 3];
        if (v[0] == 0.0f && v[1] == 0.0f && v[2] == 0.0f) continue;
        v[0] = 1.0f - v[0];
    }
    for (const auto& [a, b] : MediaPipeInputSourceController::FaceMirrorRowPairs) {
        if (static_cast<std::size_t>(a) >= points || static_cast<std::size_t>(b) >= points) continue;
        for (int k = 0; k < 3; ++k) std::swap(face[a * 3 + k], face[b * 3 + k]);
    }
}

// Reflection of the x axis on both sides: S * M * S with S = diag(-1, 1, 1, 1) flips the sign of row 0
// and column 0 except their common element. The index set is symmetric, so it holds for row-major and
// column-major storage alike.
void MirrorFaceTransform(std::span<float> m) {
    if (m.size() < static_cast<std::size_t>(HolisticFrame::FaceTransformLength)) return;
    for (int i : {1, 2, 3, 4, 8, 12}) m[i] = -m[i];
}

}  // namespace

std::span<const std::pair<int, int>> MediaPipeInputSourceController::blendShapeMirrorPairs() {
    return {kBlendShapePairs.pairs.data(), static_cast<std::size_t>(kBlendShapePairs.count)};
}

engine::Event<HolisticFrame&, bool>& MediaPipeInputSourceController::RawFrameReceived() {
    static engine::Event<HolisticFrame&, bool> event;
    return event;
}

MediaPipeInputSourceController::InputSource MediaPipeInputSourceController::Effective(InputSource value) {
    if (value == InputSource::EngineSolution || value == InputSource::Auto) return InputSource::NativeIos;
    return value;
}

NativeHolisticSceneAdapter* MediaPipeInputSourceController::nativeAdapter() const { return _nativeAdapter.get(); }

// ---- lifecycle ----

MediaPipeInputSourceController::MediaPipeInputSourceController()
    : _previewDecoder(PreviewDecodeThreadName, "[MediaPipeInput] Preview JPEG", engine::TextureFormat::RGB24,
                      engine::JpegLimits{PreviewMaxPixels, PreviewMaxScans}) {}

MediaPipeInputSourceController::~MediaPipeInputSourceController() { StopReceiver(); }

void MediaPipeInputSourceController::Start() {
    ResolveSpineCombiner();
    ResolveFaceResults();
    LogMissingReferences();
    ApplySource(true);
    _started = true;
    SyncReceiver();
}

void MediaPipeInputSourceController::Update() {
    ApplySource(false);
    SyncReceiver();
    UpdatePythonSource();
}

void MediaPipeInputSourceController::OnEnable() {
    // The first enable comes right after AddComponent, before the scene has set bindAddress and port:
    // the receiver then starts at Start. Later enables start it here.
    if (_started) SyncReceiver();
}

void MediaPipeInputSourceController::OnDisable() {
    StopReceiver();
    _receiverFailed = false;
    if (_previewTexture != nullptr) {
        _previewTexture->Destroy();
        _previewTexture.reset();
    }
    ClearExternalFaceInput();
}

void MediaPipeInputSourceController::LogMissingReferences() {
    auto report = [this](bool present, const char* field, const char* type) {
        if (present) return;
        engine::Log::Error(std::string("[MediaPipeInput] Missing required reference ") + field + " (" + type +
                               "); its part of the fan-out is skipped.",
                           this);
    };
    report(avatarReceiver.get() != nullptr, "avatarReceiver", "AvatarBody2");
    report(leftHand.get() != nullptr, "leftHand", "Tolvane.AvatarHandLeft");
    report(rightHand.get() != nullptr, "rightHand", "Tolvane.AvatarHandRight");
    report(visibilityManager.get() != nullptr, "visibilityManager", "Tolvane.VisibilityManager");
}

// Applies inputSource when it changed since the last application (or always with force). The native
// source (effective NativeIos) empties the face stores' input and activates the frame adapter; the
// developer source empties the input and deactivates the adapter; any other value clears the stores'
// external input and deactivates the adapter.
void MediaPipeInputSourceController::ApplySource(bool force) {
    const auto requested = static_cast<std::int32_t>(inputSource);
    if (!force && requested == _appliedSource) return;
    _appliedSource = requested;
    const InputSource effective = Effective(inputSource);

    if (AvatarBody2* body2 = avatarReceiver.get()) body2->ClearPoseWristFallbackHistory();
    ResolveFaceResults();

    if (effective == InputSource::PythonMediaPipe || effective == InputSource::NativeIos) {
        SetExternalFaceInput({}, false, false);
        if (effective == InputSource::NativeIos) {
            NativeHolisticSceneAdapter* adapter = _nativeAdapter.get();
            if (adapter == nullptr) adapter = GetComponent<NativeHolisticSceneAdapter>();
            if (adapter == nullptr) adapter = gameObject()->AddComponent<NativeHolisticSceneAdapter>();
            _nativeAdapter = adapter;
            if (adapter != nullptr) adapter->Activate(this);
            return;
        }
    } else {
        ClearExternalFaceInput();
    }
    if (NativeHolisticSceneAdapter* adapter = _nativeAdapter.get()) adapter->Deactivate();
}

// ---- developer UDP source ----

// Counters shared by the main thread and every receive thread of this router.
struct PythonUdpCounters {
    std::atomic<std::uint64_t> datagrams{0}, truncated{0}, nonLoopbackSenders{0}, framesDecoded{0},
        framesReplaced{0}, framesApplied{0}, previewsDecoded{0};
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(PythonFrameDrop::Count_)> frameDrops{};
    std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(PreviewChunkDrop::Count_)> chunkDrops{};
    // Chunk outcomes of earlier receiver runs (each run has its own reassembler).
    PreviewChunkStats chunksBefore;  // main thread only
};

// What one receiver run shares between its receive thread and the main thread. Created at every start
// (so a receive thread that outlived a stop keeps its own), all storage allocated then: the receive
// path allocates nothing.
struct PythonReceiverState {
    explicit PythonReceiverState(std::shared_ptr<PythonUdpCounters> c, bool loopback)
        : counters(std::move(c)), loopbackOnly(loopback) {}

    std::shared_ptr<PythonUdpCounters> counters;
    const bool loopbackOnly;  // bound to a loopback address: drop datagrams from other senders
    std::atomic<bool> _receiving{false};

    // Guarded by _frameLock: the newest decoded frame and the newest complete JPEG, not yet taken.
    std::mutex _frameLock;
    std::unique_ptr<PythonMediaPipeFrame> _latestFrame = std::make_unique<PythonMediaPipeFrame>();
    bool hasLatestFrame = false;
    std::vector<std::uint8_t> _latestPreviewJpeg;
    bool hasLatestPreviewJpeg = false;

    // Set by the receive thread when the loop ends on an error; taken by the main thread.
    std::mutex errorLock;
    std::string _receiveError;
    std::atomic<bool> hasReceiveError{false};

    // Receive thread only.
    PreviewChunkReassembler _pendingPreviews;
    std::unique_ptr<PythonMediaPipeFrame> decodeFrame = std::make_unique<PythonMediaPipeFrame>();
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(net::kMaxDatagramBytes);

    // One receive and its handling; false ends the loop.
    bool ReceiveOnce(net::UdpSocket& socket);
    void HandleDatagram(std::span<const std::uint8_t> datagram);
    void HandlePreviewChunk(std::span<const std::uint8_t> datagram);
};

bool PythonReceiverState::ReceiveOnce(net::UdpSocket& socket) {
    const net::ReceiveResult result = socket.ReceiveFrom(std::span<std::uint8_t>(buffer));
    switch (result.status) {
        case net::ReceiveStatus::TimedOut:
            _pendingPreviews.ExpireOlderThan(engine::Stopwatch::GetTimestamp());
            return _receiving.load();
        case net::ReceiveStatus::Closed:
            return false;
        case net::ReceiveStatus::Truncated:
            counters->truncated.fetch_add(1, std::memory_order_relaxed);
            return true;
        case net::ReceiveStatus::Error:
            if (_receiving.load()) {
                std::lock_guard lock(errorLock);
                _receiveError = result.errorText();
                hasReceiveError = true;
            }
            return false;
        case net::ReceiveStatus::Received:
            break;
    }
    counters->datagrams.fetch_add(1, std::memory_order_relaxed);
    if (loopbackOnly && !net::IsLoopback(result.sender.address)) {
        counters->nonLoopbackSenders.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    HandleDatagram(std::span<const std::uint8_t>(buffer.data(), result.bytes));
    return true;
}

// A datagram longer than the chunk header that begins with "ORVP" is a preview chunk; every other one is
// tried as a frame. Malformed ones are dropped and counted, never logged (a sender may flood them).
void PythonReceiverState::HandleDatagram(std::span<const std::uint8_t> datagram) {
    if (IsPreviewChunkDatagram(datagram)) {
        HandlePreviewChunk(datagram);
        return;
    }
    const PythonFrameDrop drop = DecodePythonMediaPipeFrame(datagram, *decodeFrame);
    if (drop != PythonFrameDrop::None) {
        counters->frameDrops[static_cast<std::size_t>(drop)].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    std::lock_guard lock(_frameLock);
    std::swap(decodeFrame, _latestFrame);
    if (hasLatestFrame) counters->framesReplaced.fetch_add(1, std::memory_order_relaxed);
    hasLatestFrame = true;
    // Counted once published, so a reader that sees the count finds the frame.
    counters->framesDecoded.fetch_add(1, std::memory_order_relaxed);
}

void PythonReceiverState::HandlePreviewChunk(std::span<const std::uint8_t> datagram) {
    const PreviewChunkDecodeResult decoded = DecodePreviewChunk(datagram);
    if (!decoded.ok()) {
        counters->chunkDrops[static_cast<std::size_t>(decoded.drop)].fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (_pendingPreviews.Add(decoded.chunk, engine::Stopwatch::GetTimestamp()) != PreviewChunkOutcome::Completed)
        return;
    std::lock_guard lock(_frameLock);
    _pendingPreviews.SwapCompleted(_latestPreviewJpeg);
    hasLatestPreviewJpeg = true;
}

bool MediaPipeInputSourceController::receiving() const {
    return _python != nullptr && _python->_receiving.load() && _receiveThread.started();
}

PythonUdpStats MediaPipeInputSourceController::pythonUdpStats() const {
    PythonUdpStats s;
    if (_pythonCounters == nullptr) return s;
    const PythonUdpCounters& c = *_pythonCounters;
    s.datagrams = c.datagrams.load();
    s.truncated = c.truncated.load();
    s.nonLoopbackSenders = c.nonLoopbackSenders.load();
    s.framesDecoded = c.framesDecoded.load();
    s.framesReplaced = c.framesReplaced.load();
    s.framesApplied = c.framesApplied.load();
    s.previewsDecoded = c.previewsDecoded.load();
    const engine::JpegDecodeWorker::Stats decodes = _previewDecoder.stats();
    s.previewsFailed = decodes.failed + decodes.refused;
    s.previewsRefused = decodes.refused;
    s.previewsReplaced = decodes.replaced + decodes.superseded;
    for (std::size_t i = 0; i < s.frameDrops.size(); ++i) s.frameDrops[i] = c.frameDrops[i].load();
    for (std::size_t i = 0; i < s.chunkDrops.size(); ++i) s.chunkDrops[i] = c.chunkDrops[i].load();
    s.chunks = c.chunksBefore;
    if (_python != nullptr) {
        const PreviewChunkStats now = _python->_pendingPreviews.stats();
        s.chunks.stored += now.stored;
        s.chunks.completed += now.completed;
        s.chunks.duplicates += now.duplicates;
        s.chunks.invalid += now.invalid;
        s.chunks.oversized += now.oversized;
        s.chunks.restarted += now.restarted;
        s.chunks.evicted += now.evicted;
        s.chunks.expired += now.expired;
    }
    return s;
}

// The receiver runs while the router is enabled and has started, and the developer source is selected.
// Frames of any other source never reach the solvers, so listening then would only let any local
// process mark a person present (the calibration countdown reads that) or feed the keypoint recorder;
// a closed port also keeps the normal app off the network. A failed start or a receive error is not
// retried every frame: it waits until the source is deselected or the router is disabled.
void MediaPipeInputSourceController::SyncReceiver() {
    const bool selected = inputSource == InputSource::PythonMediaPipe;
    if (!selected) _receiverFailed = false;
    const bool wanted = _started && isActiveAndEnabled() && selected && !_receiverFailed;
    if (wanted && !receiving()) {
        StartReceiver();
        if (!receiving()) _receiverFailed = true;
    } else if (!wanted && receiving()) {
        StopReceiver();
    }
}

void MediaPipeInputSourceController::StartReceiver() {
    if (receiving()) return;
    // A run that ended on a receive error still holds its socket until stopped.
    StopReceiver();

    const std::optional<net::IpAddress> address = net::IpAddress::Parse(bindAddress);
    if (!address) {
        engine::Log::Error("[MediaPipeInput] Invalid bind address: " + bindAddress, this);
        return;
    }
    const std::optional<net::Endpoint> endpoint = net::Endpoint::Create(*address, port);
    if (!endpoint) {
        engine::Log::Error("[MediaPipeInput] Invalid UDP port: " + std::to_string(port), this);
        return;
    }
    auto fail = [&](const std::string& reason) {
        engine::Log::Error("[MediaPipeInput] Failed to bind udp://" + bindAddress + ":" + std::to_string(port) +
                               ": " + reason,
                           this);
    };
    net::UdpSocket socket;
    if (!socket.Open(net::UdpSocket::FamilyFor(*address)) || !socket.Bind(*endpoint) ||
        !socket.SetReceiveTimeout(ReceiveTimeoutMs) || socket.SetReceiveBuffer(ReceiveBufferBytes) < 0) {
        fail(socket.lastError());
        return;
    }
    const std::optional<net::Endpoint> bound = socket.localEndpoint();

    if (_pythonCounters == nullptr) _pythonCounters = std::make_shared<PythonUdpCounters>();
    if (_appliedFrame == nullptr) _appliedFrame = std::make_unique<PythonMediaPipeFrame>();
    auto state = std::make_shared<PythonReceiverState>(_pythonCounters, net::IsLoopback(*address));
    state->_receiving = true;
    if (!_receiveThread.Start(ReceiveThreadName, std::move(socket),
                              [state](net::UdpSocket& s) { return state->ReceiveOnce(s); })) {
        fail(_receiveThread.error());
        return;
    }
    _python = std::move(state);
    _receiverEndpoint = bound;
    _previewDecoder.Start();
}

void MediaPipeInputSourceController::StopReceiver() {
    if (_python == nullptr) return;
    _python->_receiving = false;
    _receiveThread.Stop(ReceiverStopBound);
    _previewDecoder.Stop();  // cancels a decode in flight and drops what the run left
    ReportReceiveError();  // an error that came just before the stop is still told
    // The thread has ended (or was abandoned and no longer touches anything but its own state): keep the
    // run's chunk counters and forget the run, with any frame or JPEG it left.
    const PreviewChunkStats run = _python->_pendingPreviews.stats();
    PreviewChunkStats& total = _pythonCounters->chunksBefore;
    total.stored += run.stored;
    total.completed += run.completed;
    total.duplicates += run.duplicates;
    total.invalid += run.invalid;
    total.oversized += run.oversized;
    total.restarted += run.restarted;
    total.evicted += run.evicted;
    total.expired += run.expired;
    _python.reset();
    _receiverEndpoint.reset();
}

// Logs the error that ended the receive loop, once; true when there was one.
bool MediaPipeInputSourceController::ReportReceiveError() {
    if (_python == nullptr || !_python->hasReceiveError.load()) return false;
    std::string message;
    {
        std::lock_guard lock(_python->errorLock);
        message = std::move(_python->_receiveError);
        _python->hasReceiveError = false;
    }
    engine::Log::Error("[MediaPipeInput] Python UDP receiver stopped: " + message, this);
    return true;
}

// The per-frame step: report a receive error (whatever the source), then, for the developer source,
// pass the newest JPEG to the decoder, show a finished one, and run the newest frame through the fan-out.
void MediaPipeInputSourceController::UpdatePythonSource() {
    if (ReportReceiveError()) {
        // The loop has ended: close the socket now instead of holding the port until a disable.
        StopReceiver();
        _receiverFailed = true;
    }
    if (inputSource != InputSource::PythonMediaPipe || _python == nullptr) return;
    ApplyPythonPreview();
    ApplyPythonFrameFromReceiver();
}

// The newest complete JPEG goes to the decode thread (replacing one it has not begun); a decode that
// finished since the last frame becomes PreviewTexture. Both hand-overs swap buffers: this step costs
// the same whatever the image.
void MediaPipeInputSourceController::ApplyPythonPreview() {
    bool taken = false;
    {
        std::lock_guard lock(_python->_frameLock);
        if (_python->hasLatestPreviewJpeg) {
            std::swap(_python->_latestPreviewJpeg, _previewJpeg);
            _python->hasLatestPreviewJpeg = false;
            taken = true;
        }
    }
    if (taken) _previewDecoder.Submit(_previewJpeg);
    if (!_previewDecoder.PollDecoded(this)) return;
    // Made with the first decoded image, so PreviewTexture is never a placeholder.
    if (_previewTexture == nullptr) {
        _previewTexture = std::make_unique<engine::Texture2D>(2, 2, engine::TextureFormat::RGB24, false);
        _previewTexture->name = PreviewTextureName;
        _previewTexture->wrapMode = engine::TextureWrapMode::Clamp;
        _previewTexture->filterMode = engine::FilterMode::Bilinear;
    }
    if (!_previewDecoder.TakeDecoded(*_previewTexture)) return;
    _pythonCounters->previewsDecoded.fetch_add(1, std::memory_order_relaxed);
    try {
        _previewUpdated.Raise(_previewTexture.get());
    } catch (const std::exception& e) {
        engine::Log::Exception(e.what(), this);
    } catch (...) {
        engine::Log::Exception("unknown exception from a PreviewUpdated listener", this);
    }
}

// Presence and the keypoint recorder take developer frames here, on the main thread and only for frames
// that reach the solvers (the recorder's reference is main-thread only).
void MediaPipeInputSourceController::ApplyPythonFrameFromReceiver() {
    {
        std::lock_guard lock(_python->_frameLock);
        if (!_python->hasLatestFrame) return;
        std::swap(_python->_latestFrame, _appliedFrame);
        _python->hasLatestFrame = false;
    }
    _appliedFrame->BindTo(_pythonView);
    MarkPoseReceived(_pythonView);
    if (MediaPipeKeypointRecorder* recorder = keypointRecorder.get()) {
        recorder->RecordPythonFrame(_pythonView.sequence, _pythonView.timestampMicroseconds, _pythonView.pose,
                                    _pythonView.poseWorld, _pythonView.face, _pythonView.leftHand,
                                    _pythonView.rightHand);
    }
    _pythonCounters->framesApplied.fetch_add(1, std::memory_order_relaxed);
    ApplyPythonFrame(_pythonView, false);
}

// ---- reference resolution ----

// The spine solver already set (while it exists), else the registered instance, else the first in the
// scene.
void MediaPipeInputSourceController::ResolveSpineCombiner() {
    if (_spineCombiner.get() != nullptr) return;
    SpineCombiner* found = SpineCombiner::ActiveInstance();
    if (found == nullptr) found = engine::Object::FindObjectOfType<SpineCombiner>();
    _spineCombiner = found;
}

// Once found, the stores stay. While none of them is alive, every FaceCapResult in the scene, inactive
// ones included, is searched again (so stores made after the router started are picked up).
void MediaPipeInputSourceController::ResolveFaceResults() {
    for (const auto& store : _faceResults)
        if (store.get() != nullptr) return;
    engine::Object::FindObjectsOfType<Tolvane::FaceCapResult>(_faceSearch, true);
    if (_faceSearch.empty() && _faceResults.empty()) return;
    _faceResults.assign(_faceSearch.begin(), _faceSearch.end());
}

// ---- frames ----

void MediaPipeInputSourceController::SubmitExternalFrame(HolisticFrame* frame) {
    if (frame == nullptr) return;
    const auto value = static_cast<std::int32_t>(inputSource);
    if (inputSource == InputSource::PythonMediaPipe || value < 0 || value > 3) return;
    MarkPoseReceived(*frame);
    if (MediaPipeKeypointRecorder* recorder = keypointRecorder.get()) {
        recorder->RecordPythonFrame(frame->sequence, frame->timestampMicroseconds, frame->pose, frame->poseWorld,
                                    frame->face, frame->leftHand, frame->rightHand);
    }
    ApplyPythonFrame(*frame, true);
}

void MediaPipeInputSourceController::MarkPoseReceived(const HolisticFrame& frame) {
    if (!IsPresent(frame.pose)) return;
    // 0 means "never": a timer that happens to read 0 (a manual test clock at its start) counts as 1.
    const std::int64_t now = engine::Stopwatch::GetTimestamp();
    _lastPoseTicks.exchange(now != 0 ? now : 1);
}

bool MediaPipeInputSourceController::PersonPresent() const {
    const std::int64_t last = _lastPoseTicks.load();
    if (last == 0) return false;
    const double elapsed = static_cast<double>(engine::Stopwatch::GetTimestamp() - last);
    return elapsed < static_cast<double>(engine::Stopwatch::Frequency) * PersonTimeoutSeconds;
}

void MediaPipeInputSourceController::ApplyPythonFrame(HolisticFrame& frame, bool sourcePreMirrored) {
    try {
        RawFrameReceived().Raise(frame, sourcePreMirrored);
    } catch (const std::exception& e) {
        engine::Log::Exception(e.what(), this);
    } catch (...) {
        engine::Log::Exception("unknown exception from a RawFrameReceived listener", this);
    }

    const bool mirror = sourcePreMirrored != MirrorInput;
    if (mirror) {
        MirrorGeometryInPlace(frame);
        MirrorBlendShapes(frame.faceBlendShapes);
    }
    Pelm::NativeHolistic::MediaPipeCompare::Mirrored = mirror;

    // A non-finite aspect counts as not reported, like 0: it would otherwise reach SetVerticalScale on
    // every frame and scale every face point to NaN.
    const float aspect = (std::isfinite(frame.yAspect) && frame.yAspect > 0.0f) ? frame.yAspect : DefaultYAspect;
    if (aspect != frameYAspect_) {
        frameYAspect_ = aspect;
        if (AvatarBody2* body2 = avatarReceiver.get()) body2->SetVerticalScale(aspect);
    }

    ApplyPose(frame.pose, frame.poseWorld);
    if (AvatarBody2* body2 = avatarReceiver.get()) body2->SetFaceTransform(frame.faceTransform);
    ApplyFace(frame.face);
    SetExternalFaceInput(frame.faceBlendShapes, IsPresent(frame.faceBlendShapes), frame.faceFromFaceRig);

    const bool leftFallback = ApplyHand(leftHand.get(), frame.leftHand, true);
    const bool rightFallback = ApplyHand(rightHand.get(), frame.rightHand, false);

    if (AvatarBody* body = avatarBody.get()) body->FixeUpdate();
    CompareDirectSpineWithLegacyKrb();

    if (!rightFallback) {
        if (AvatarHandRight* hand = rightHand.get()) hand->FixeUpdate();
    }
    if (!leftFallback) {
        if (AvatarHandLeft* hand = leftHand.get()) hand->FixeUpdate();
    }
}

// Only complete landmarks are read: a short array writes the landmarks it holds and leaves the rest of
// the receivers' arrays as they were (the pose slots of a missing landmark are 0).
void MediaPipeInputSourceController::ApplyPose(std::span<const float> pose, std::span<const float> poseWorld) {
    const bool hasWorld = IsPresent(poseWorld);
    const bool hasImage = IsPresent(pose);
    AvatarBody* body = avatarBody.get();
    VisibilityManager* visibility = visibilityManager.get();
    if (body != nullptr) {
        body->received = true;
        body->validInput = hasWorld;
    }
    if (visibility != nullptr) {
        visibility->received = true;
        visibility->valid = hasWorld;
    }

    // Each array is split once into the router's own copies, which then go to the receivers whole.
    if (hasWorld) {
        const int n = std::min<int>(HolisticFrame::PoseLandmarkCount, static_cast<int>(poseWorld.size() / 4));
        for (int i = 0; i < n; ++i) {
            const float* v = &poseWorld[static_cast<std::size_t>(i) * 4];
            _directSpineWorldLandmarks[i] = engine::Vector3(v[0], v[1], v[2]);
            _directSpineWorldVisibilities[i] = v[3];
        }
        if (body != nullptr) {
            std::copy_n(_directSpineWorldLandmarks.begin(), n, body->WorldPoseLandmarks.begin());
            std::copy_n(_directSpineWorldVisibilities.begin(), n, body->WorldPoseVisibilities.begin());
        }
        if (visibility != nullptr)
            std::copy_n(_directSpineWorldVisibilities.begin(), n, visibility->WorldPoseVisibilities.begin());
    }
    if (hasImage) {
        const int n = std::min<int>(HolisticFrame::PoseLandmarkCount, static_cast<int>(pose.size() / 4));
        for (int i = 0; i < n; ++i) _directSpineImageVisibilities[i] = pose[static_cast<std::size_t>(i) * 4 + 3];
        if (body != nullptr) {
            for (int i = 0; i < n; ++i) {
                const float* v = &pose[static_cast<std::size_t>(i) * 4];
                body->PoseLandmarks[i] = engine::Vector3(v[0], v[1], v[2]);
            }
            std::copy_n(_directSpineImageVisibilities.begin(), n, body->PoseVisibilities.begin());
        }
    }

    ResolveSpineCombiner();
    if (SpineCombiner* spine = _spineCombiner.get()) {
        spine->SubmitPoseWorld(hasWorld ? std::span<const engine::Vector3>(_directSpineWorldLandmarks)
                                        : std::span<const engine::Vector3>(),
                               hasWorld ? std::span<const float>(_directSpineWorldVisibilities)
                                        : std::span<const float>(),
                               hasImage ? std::span<const float>(_directSpineImageVisibilities)
                                        : std::span<const float>(),
                               hasWorld);
    }

    AvatarBody2* body2 = avatarReceiver.get();
    if (body2 == nullptr) return;
    if (!hasImage) {
        body2->SetPoseData({});
        return;
    }
    // Slots 0 and 1 stay zero; slots 2..7 are landmarks 11..16 (shoulders, elbows, wrists).
    _poseData.fill(0.0f);
    for (int slot = 2; slot < 8; ++slot) {
        const std::size_t src = static_cast<std::size_t>(slot + 9) * 4;
        if (src + 2 >= pose.size()) break;
        for (int k = 0; k < 3; ++k) _poseData[slot * 3 + k] = pose[src + k];
    }
    body2->SetPoseData(_poseData);
}

// The array handed on holds 478 points: the frame's 468 as (x, -(y * frameYAspect), z), the ten iris
// points 468..477 zero. Points a short face array lacks are zero too.
void MediaPipeInputSourceController::ApplyFace(std::span<const float> face) {
    const bool hasFace = IsPresent(face);
    AvatarBody* body = avatarBody.get();
    if (body != nullptr) body->validFaceInput = hasFace;
    AvatarBody2* body2 = avatarReceiver.get();
    if (!hasFace) {
        if (body2 != nullptr) body2->SetFaceLandmarkData({});
        return;
    }
    const std::size_t n = std::min<std::size_t>(HolisticFrame::FacePointCount, face.size() / 3);
    const float scale = frameYAspect_;
    // x and z pass through, so both arrays take the points as one block; only y is worked out per point.
    static_assert(sizeof(engine::Vector3) == 3 * sizeof(float) && std::is_trivially_copyable_v<engine::Vector3>);
    std::memcpy(_faceData.data(), face.data(), n * 3 * sizeof(float));
    for (std::size_t p = 0; p < n; ++p) _faceData[p * 3 + 1] = -(face[p * 3 + 1] * scale);
    if (body != nullptr) std::memcpy(static_cast<void*>(body->faceLandmarks.data()), face.data(), n * 3 * sizeof(float));
    // Points n..467 of a short array, and 468..477 always (they are never written above, but a short
    // face after a full one must not leave old values behind).
    std::fill(_faceData.begin() + static_cast<std::ptrdiff_t>(n * 3), _faceData.end(), 0.0f);
    if (body2 != nullptr) body2->SetFaceLandmarkData(_faceData);
}

template <class Hand>
bool MediaPipeInputSourceController::ApplyHand(Hand* hand, std::span<const float> landmarks, bool isLeftHand) {
    const bool present = IsPresent(landmarks);
    if (hand != nullptr) {
        hand->received = true;
        hand->validInput = present;
        const std::size_t n = std::min<std::size_t>(HolisticFrame::HandLandmarkCount, landmarks.size() / 3);
        for (std::size_t i = 0; i < n; ++i)
            hand->landmarks[i] = engine::Vector3(landmarks[i * 3], landmarks[i * 3 + 1], landmarks[i * 3 + 2]);
    }
    AvatarBody2* body2 = avatarReceiver.get();
    if (body2 == nullptr) return false;
    body2->SetHandData(landmarks, isLeftHand);
    return body2->IsPoseWristFallbackActive(isLeftHand);
}

void MediaPipeInputSourceController::CompareDirectSpineWithLegacyKrb() {
    SpineCombiner* spine = _spineCombiner.get();
    AvatarBody* body = avatarBody.get();
    if (spine == nullptr || body == nullptr) return;
    if (body->avatarBonePoint.size() <= static_cast<std::size_t>(kHipsBonePoint)) return;
    engine::Transform* hips = body->avatarBonePoint[kHipsBonePoint].Transform.get();
    if (hips == nullptr) return;
    spine->CompareWithLegacySource(hips->localRotation());
}

// ---- face weights ----

// The weights take the stores' anti-jitter path when they do not come from the face rig and the source
// is MediaPipe-based: the developer source, an input-source value above 3, or any source on Android.
void MediaPipeInputSourceController::SetExternalFaceInput(std::span<const float> values, bool tracked,
                                                          bool fromFaceRig) {
    ResolveFaceResults();
    const auto value = static_cast<std::int32_t>(inputSource);
    const bool mediaPipeSource = inputSource == InputSource::PythonMediaPipe || value > 3 ||
                                 engine::Application::platform() == engine::RuntimePlatform::Android;
    const bool mediaPipe = !fromFaceRig && mediaPipeSource;
    for (const auto& ref : _faceResults) {
        FaceCapResult* store = ref.get();
        if (store == nullptr) continue;
        store->SetExternalBlendShapeSource(mediaPipe);
        store->SetExternalTrackingData(values, tracked);
    }
}

void MediaPipeInputSourceController::ClearExternalFaceInput() {
    ResolveFaceResults();
    for (const auto& ref : _faceResults)
        if (FaceCapResult* store = ref.get()) store->ClearExternalTrackingData();
}

// ---- mirroring ----

// 1. pose (image: x -> 1 - x; world: x -> -x; 16 pairs swapped; an array shorter than 132 is left alone)
// 2. the hand views swapped, x -> 1 - x in both
// 3. face: x -> 1 - x for every point that is not all zero, then (133, 362) and (234, 454) swapped
// 4. face transform (16 values or more): elements 1, 2, 3, 4, 8, 12 negated
void MediaPipeInputSourceController::MirrorGeometryInPlace(HolisticFrame& frame) {
    MirrorPose(frame.pose, false);
    MirrorPose(frame.poseWorld, true);
    std::swap(frame.leftHand, frame.rightHand);
    MirrorHandX(frame.leftHand);
    MirrorHandX(frame.rightHand);
    MirrorFace(frame.face);
    MirrorFaceTransform(frame.faceTransform);
}

// Swaps every left/right pair; pairs beyond the array's length are skipped.
void MediaPipeInputSourceController::MirrorBlendShapes(std::span<float> weights) {
    for (const auto& [a, b] : blendShapeMirrorPairs()) {
        if (static_cast<std::size_t>(a) >= weights.size() || static_cast<std::size_t>(b) >= weights.size()) continue;
        std::swap(weights[a], weights[b]);
    }
}

}  // namespace Tolvane
