/*
 * Receives tracking datagrams on a background thread and publishes them as frames and preview
 * images on the main thread. Handle decodes each accepted datagram and leaves the result in Shared
 * under its lock; Update swaps out what is new, releases the lock, and only then fills
 * latestFrame_ and raises events, so handlers do not hold up reception. StartReceiver creates a
 * fresh Shared per run, while Counters and the sequence numbers carry on across runs. Within
 * Update the preview and the topology come before the frame, because ApplyFrame reports the
 * texture's size and sequence and its event exposes the face indices.
 */
#include "tracking/amode_python_receiver.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"
#include "platform/net/ip_address.hpp"
#include "platform/net/udp_socket.hpp"

namespace Orvat::AModeNative {
namespace {

using PythonUdp::DatagramType;
using PythonUdp::Drop;

// Sizes the per-reason counters. Drop::Count has to stay the last enumerator, because CountDrop
// and stats() use the reasons as array indices below it.
constexpr std::size_t kDropKinds = static_cast<std::size_t>(Drop::Count);

// Raises an event and turns an exception from it into a log entry, so the rest of the main-thread
// step still runs. The text in `what` is used only when the thrown object is not a std::exception
// and carries no message of its own.
template <class Event, class Arg>
void RaiseGuarded(Event& event, Arg&& arg, const engine::Component* context, const char* what) {
    try {
        event.Raise(std::forward<Arg>(arg));
    } catch (const std::exception& e) {
        engine::Log::Exception(e.what(), context);
    } catch (...) {
        engine::Log::Exception(what, context);
    }
}

}  // namespace

// Atomic because the receive thread adds while stats() may read from another thread. Relaxed
// additions are enough: the numbers are independent tallies and no other data is published through
// them.
struct AModePythonReceiver::Counters {
    std::atomic<std::uint64_t> frames{0}, topologies{0}, chunks{0}, previews{0};
    std::atomic<std::uint64_t> nonLoopback{0}, truncated{0}, notOrv{0};
    std::atomic<std::uint64_t> droppedFrames{0}, droppedTopologies{0}, droppedChunks{0};
    std::atomic<std::uint64_t> byReason[kDropKinds] = {};

    // Counts one drop twice, by datagram kind and by reason. Callers exclude Drop::None first, so
    // the sum over the reasons matches droppedFrames plus droppedTopologies. Chunk drops have no
    // Drop reason and bypass this method.
    void CountDrop(Drop reason, std::atomic<std::uint64_t>& kind) {
        kind.fetch_add(1, std::memory_order_relaxed);
        byReason[static_cast<std::size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
    }
};

// What the receive thread and the main thread share: the fields from `latest` to `threadError` are
// guarded by `lock`; the receive thread's own working storage follows them.
struct AModePythonReceiver::Shared {
    std::mutex lock;
    // One of three frame records that rotate by pointer swap: the thread writes `decoding`,
    // `latest` waits under the lock, and the main thread reads applying_. No two owners hold the
    // same record, so decoding and applying need no lock.
    std::unique_ptr<DecodedFrame> latest = std::make_unique<DecodedFrame>();
    bool hasLatest = false;
    std::vector<std::uint8_t> latestJpeg;
    std::uint16_t latestJpegWidth = 0;
    std::uint16_t latestJpegHeight = 0;
    bool hasJpeg = false;
    std::vector<std::int16_t> faceIndices;
    FaceIndexKind faceIndexKind = FaceIndexKind::Edges;
    // Tells "no topology yet" from a held one that happens to be empty. It starts false in each
    // run, so the first topology after a restart is passed on even if it equals the previous
    // run's.
    bool faceIndicesHeld = false;
    bool faceIndicesDirty = false;
    ::Tolvane::PreviewChunkReassembler pendingPreviews;
    std::string threadError;

    // Receive thread only.
    std::unique_ptr<DecodedFrame> decoding = std::make_unique<DecodedFrame>();
    PythonUdp::FaceTopology topology;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(net::kMaxDatagramBytes);

    void Handle(std::span<const std::uint8_t> datagram, Counters& counters);
    bool Receive(net::UdpSocket& socket, Counters& counters);
};

// Runs on the receive thread. Decoding is done before the lock is taken and a failed decode
// returns before the swap, so the main thread sees only complete results and waits briefly at
// most.
void AModePythonReceiver::Shared::Handle(std::span<const std::uint8_t> datagram, Counters& counters) {
    switch (PythonUdp::Classify(datagram)) {
        case DatagramType::None:
            counters.notOrv.fetch_add(1, std::memory_order_relaxed);
            return;
        case DatagramType::Frame: {
            const Drop drop = PythonUdp::DecodeFrame(datagram, *decoding);
            if (drop != Drop::None) {
                counters.CountDrop(drop, counters.droppedFrames);
                return;
            }
            {
                std::lock_guard guard(lock);
                // Replaces a frame that was not yet picked up. Two frames between two Updates
                // raise the `frames` counter by 2 but FrameSequence by 1, and only the second is
                // shown.
                std::swap(decoding, latest);
                hasLatest = true;
            }
            counters.frames.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        case DatagramType::FaceTopology: {
            const Drop drop = PythonUdp::DecodeFaceTopology(datagram, topology);
            if (drop != Drop::None) {
                counters.CountDrop(drop, counters.droppedTopologies);
                return;
            }
            {
                std::lock_guard guard(lock);
                if (!faceIndicesHeld || faceIndices.size() != topology.Indices.size() ||
                    faceIndexKind != topology.Kind) {
                    // Swapping hands the old index buffer back to `topology` for reuse by the next
                    // decode. After this, topology.Indices no longer holds what was just received.
                    faceIndices.swap(topology.Indices);
                    faceIndexKind = topology.Kind;
                    faceIndicesHeld = true;
                    faceIndicesDirty = true;
                }
            }
            counters.topologies.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        case DatagramType::PreviewChunk: {
            const ::Tolvane::PreviewChunkDecodeResult decoded = ::Tolvane::DecodePreviewChunk(datagram);
            if (!decoded.ok()) {
                counters.droppedChunks.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            bool completed = false;
            {
                std::lock_guard guard(lock);
                const auto outcome = pendingPreviews.Add(decoded.chunk, engine::Stopwatch::GetTimestamp());
                if (outcome == ::Tolvane::PreviewChunkOutcome::Completed) {
                    // The size is read before SwapCompleted exchanges the finished image's bytes,
                    // while completed() still describes that image.
                    latestJpegWidth = pendingPreviews.completed().width;
                    latestJpegHeight = pendingPreviews.completed().height;
                    completed = pendingPreviews.SwapCompleted(latestJpeg);
                    // Keeps an earlier JPEG that is still waiting available when the swap reports
                    // that it delivered nothing.
                    hasJpeg = hasJpeg || completed;
                }
            }
            counters.chunks.fetch_add(1, std::memory_order_relaxed);
            if (completed) counters.previews.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
}

// One pass of the receive loop; false ends it.
bool AModePythonReceiver::Shared::Receive(net::UdpSocket& socket, Counters& counters) {
    const net::ReceiveResult result = socket.ReceiveFrom(std::span<std::uint8_t>(buffer));
    switch (result.status) {
        case net::ReceiveStatus::TimedOut: {
            // Quiet line: partial images must not outlive their age limit just because nothing arrives.
            std::lock_guard guard(lock);
            pendingPreviews.ExpireOlderThan(engine::Stopwatch::GetTimestamp());
            return true;
        }
        case net::ReceiveStatus::Closed:
            return false;
        case net::ReceiveStatus::Truncated:
            counters.truncated.fetch_add(1, std::memory_order_relaxed);
            return true;
        case net::ReceiveStatus::Error: {
            // An ICMP port-unreachable reported on the socket is not the receiver's failure.
            if (result.error == ECONNREFUSED) return true;
            std::lock_guard guard(lock);
            // The text is stored before the loop ends, so ApplyThreadError can find it once the
            // thread reports that it has finished.
            threadError = result.errorText();
            return false;
        }
        case net::ReceiveStatus::Received:
            break;
    }
    // Bound to loopback: only local senders are expected; anything else is a stray or a spoof.
    if (!net::IsLoopback(result.sender.address)) {
        counters.nonLoopback.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    // Only the first result.bytes bytes belong to this datagram; the buffer is reused and the rest
    // may be left from a longer one.
    Handle(std::span<const std::uint8_t>(buffer.data(), result.bytes), counters);
    return true;
}

// ---------------------------------------------------------------------------------------------------

AModePythonReceiver::AModePythonReceiver()
    : previewDecoder_(PreviewDecodeThreadName, LogPrefix + std::string("Preview JPEG"), engine::TextureFormat::RGB24,
                      engine::JpegLimits{PreviewMaxPixels, PreviewMaxScans}),
      counters_(std::make_shared<Counters>()),
      applying_(std::make_unique<DecodedFrame>()) {}

// Ends both worker threads while the members they use still exist.
AModePythonReceiver::~AModePythonReceiver() { StopReceiver(); }

std::string AModePythonReceiver::SourceName() const {
    return "Windows Python (AMode + MediaPipe via UDP 127.0.0.1:" + std::to_string(port) + ")";
}

engine::EventToken AModePythonReceiver::AddFrameUpdated(FrameHandler handler) {
    return frameUpdated_.Add(std::move(handler));
}
void AModePythonReceiver::RemoveFrameUpdated(engine::EventToken token) { frameUpdated_.Remove(token); }
engine::EventToken AModePythonReceiver::AddPreviewUpdated(PreviewHandler handler) {
    return previewUpdated_.Add(std::move(handler));
}
void AModePythonReceiver::RemovePreviewUpdated(engine::EventToken token) { previewUpdated_.Remove(token); }

void AModePythonReceiver::OnEnable() { StartReceiver(); }

// Stopping comes first, so no decode is running when its target texture goes. OnDestroy repeats
// both steps, which does no harm after a disable: the texture pointer is already null and the
// shared state already released.
void AModePythonReceiver::OnDisable() {
    StopReceiver();
    DestroyPreviewTexture();
}

void AModePythonReceiver::OnDestroy() {
    StopReceiver();
    DestroyPreviewTexture();
}

// Records a failed start in the result, the error text and the log together. boundPort_ goes to 0,
// so callers do not take the requested port for a bound one.
void AModePythonReceiver::FailStart(const std::string& message) {
    startResult_ = NativeStartResult::CameraUnavailable;
    lastError_ = "cannot bind udp://" + std::string(BindAddress) + ":" + std::to_string(port) + ": " + message;
    boundPort_ = 0;
    engine::Log::Error(LogPrefix + lastError_, this);
}

void AModePythonReceiver::StartReceiver() {
    // A second call while the thread is started leaves the running receiver and its state alone.
    if (thread_.started()) return;
    const std::optional<net::Endpoint> endpoint = net::Endpoint::Parse(BindAddress, port);
    // BindAddress is a constant, so a failed parse is put down to the port, for example 70000.
    if (!endpoint) {
        FailStart("port outside 0 to 65535");
        return;
    }
    net::UdpSocket socket;
    // The steps stop at the first failure, so lastError() describes the step that failed. The
    // timeout is set before the thread starts because the receive loop relies on waking up on a
    // quiet line to expire partial images.
    if (!socket.Open(net::AddressFamily::IPv4) || !socket.Bind(*endpoint) ||
        !socket.SetReceiveTimeout(ReceiveTimeoutMs) || socket.SetReceiveBuffer(ReceiveBufferBytes) < 0) {
        FailStart(socket.lastError());
        return;  // the socket closes with its destruction
    }
    // Read before the socket moves into the thread. With port 0 this is the only source of the
    // number the system picked.
    const std::optional<net::Endpoint> local = socket.localEndpoint();
    auto shared = std::make_shared<Shared>();
    // The body holds its own references: a thread that outlives a timed-out stop still has valid state.
    auto body = [shared, counters = counters_](net::UdpSocket& s) { return shared->Receive(s, *counters); };
    if (!thread_.Start(ThreadName, std::move(socket), std::move(body))) {
        FailStart(thread_.error());
        return;
    }
    // Published only after the thread has started, so after a failed start shared_ stays null and
    // Update has nothing to poll.
    shared_ = std::move(shared);
    previewDecoder_.Start();
    boundPort_ = local ? local->port : 0;
    threadFailureReported_ = false;
    startResult_ = NativeStartResult::Ok;
    lastError_.clear();
}

// The thread is stopped before shared_ is released. Frames, JPEGs and topologies not yet picked up
// are discarded with it; latestFrame_ keeps its last contents.
void AModePythonReceiver::StopReceiver() {
    thread_.Stop(net::ReceiveThread::kDefaultStopBound);
    previewDecoder_.Stop();  // cancels a decode in flight and drops what the run left
    shared_.reset();
    boundPort_ = 0;
}

void AModePythonReceiver::DestroyPreviewTexture() {
    if (!previewTexture_) return;
    previewTexture_->Destroy();
    // The move leaves previewTexture_ null, which makes a repeated call a no-op and lets the next
    // decoded preview create a new texture.
    retiredTextures_.push_back(std::move(previewTexture_));
}

// Each counter is loaded on its own, so while the thread runs the figures may be a few datagrams
// apart rather than one exact snapshot.
AModePythonReceiver::Stats AModePythonReceiver::stats() const {
    const Counters& c = *counters_;
    Stats s;
    s.frames = c.frames.load();
    s.topologies = c.topologies.load();
    s.chunks = c.chunks.load();
    s.previews = c.previews.load();
    s.droppedNonLoopback = c.nonLoopback.load();
    s.droppedTruncated = c.truncated.load();
    s.droppedNotOrv = c.notOrv.load();
    s.droppedFrames = c.droppedFrames.load();
    s.droppedTopologies = c.droppedTopologies.load();
    s.droppedChunks = c.droppedChunks.load();
    for (std::size_t i = 0; i < kDropKinds; ++i) s.dropsByReason[i] = c.byReason[i].load();
    if (shared_) s.reassembly = shared_->pendingPreviews.stats();
    return s;
}

int AModePythonReceiver::pendingPreviewCount() const {
    if (!shared_) return 0;
    std::lock_guard guard(shared_->lock);
    return shared_->pendingPreviews.pendingCount();
}

std::size_t AModePythonReceiver::pendingPreviewBytes() const {
    if (!shared_) return 0;
    std::lock_guard guard(shared_->lock);
    return shared_->pendingPreviews.pendingBytes();
}

// ---------------------------------------------------------------------------------------------------
// Main-thread step

void AModePythonReceiver::Update() {
    ApplyThreadError();
    const double now = engine::Time::realtimeSinceStartupAsDouble();
    if (shared_) ApplyPreview(now);

    bool haveFrame = false;
    if (shared_) {
        std::lock_guard guard(shared_->lock);
        if (shared_->hasLatest) {
            // The record applied last goes back into the rotation as storage. Its old contents are
            // not mistaken for a new frame because hasLatest is cleared with the swap.
            std::swap(shared_->latest, applying_);
            shared_->hasLatest = false;
            haveFrame = true;
        }
        if (shared_->faceIndicesDirty) {
            // Copied rather than swapped, because Handle compares the next topology with the held
            // indices. The change raises no event of its own; handlers see it with the next frame
            // or stale notice.
            latestFrame_.FaceIndices.assign(shared_->faceIndices.begin(), shared_->faceIndices.end());
            latestFrame_.FaceIndexKind = shared_->faceIndexKind;
            latestFrame_.FaceSequence += 1;
            shared_->faceIndicesDirty = false;
        }
    }
    if (haveFrame) {
        ApplyFrame(*applying_, now);
    } else {
        ApplyStale(now);
    }
}

void AModePythonReceiver::ApplyThreadError() {
    // The flag is set on the first look at a finished thread, so one failure gives one log entry
    // rather than one per Update. StartReceiver clears it for the next run.
    if (!shared_ || threadFailureReported_ || !thread_.finished()) return;
    threadFailureReported_ = true;
    std::string text;
    {
        std::lock_guard guard(shared_->lock);
        // Moves the text out under the lock, so building the message and logging happen without
        // it. An empty text means the loop recorded no receive error, and the thread's own failure
        // text is tried next.
        text.swap(shared_->threadError);
    }
    if (text.empty()) text = thread_.failure();
    if (text.empty()) return;  // the socket went away under the loop: ends silently
    lastError_ = "receiver stopped: " + text;
    engine::Log::Error(LogPrefix + lastError_, this);
}

// The newest complete JPEG goes to the decode thread; a decode finished since the last frame becomes
// the texture. Both hand-overs swap buffers, so this step costs the same whatever the image.
void AModePythonReceiver::ApplyPreview(double now) {
    bool taken = false;
    {
        std::lock_guard guard(shared_->lock);
        if (shared_->hasJpeg) {
            jpeg_.swap(shared_->latestJpeg);
            shared_->hasJpeg = false;
            taken = true;
        }
    }
    // Submitting and collecting are independent: the image collected below may come from an
    // earlier Update, and a finished decode is collected even when no new JPEG arrived.
    if (taken) previewDecoder_.Submit(jpeg_);
    if (!previewDecoder_.PollDecoded(this)) return;
    if (!previewTexture_) {
        // The header's size is not used for the allocation: the decoded image sets the real one.
        previewTexture_ = std::make_unique<engine::Texture2D>(2, 2, engine::TextureFormat::RGB24, false);
        previewTexture_->name = PreviewTextureName;
        previewTexture_->wrapMode = engine::TextureWrapMode::Clamp;
        previewTexture_->filterMode = engine::FilterMode::Bilinear;
    }
    // Leaving here keeps the sequence, the rate and the event unchanged, so previewSequence_
    // counts images that reached the texture, not JPEGs received.
    if (!previewDecoder_.TakeDecoded(*previewTexture_)) return;

    // The first image only sets the time base, as there is no interval yet. After that a 0.05 s
    // interval gives 20, and a following 0.04 s interval (rate 25) moves it to 20 + 5 * 0.2 = 21.
    // The lower limit on dt also prevents a division by zero.
    if (sawPreview_) {
        const double dt = now - lastPreviewRealtime_;
        if (dt > 0.0001) {
            const float rate = static_cast<float>(1.0 / dt);
            previewFps_ = previewFps_ <= 0.0f ? rate : previewFps_ + (rate - previewFps_) * 0.2f;
        }
    }
    sawPreview_ = true;
    lastPreviewRealtime_ = now;
    previewSequence_ += 1;
    engine::Texture* texture = previewTexture_.get();
    RaiseGuarded(previewUpdated_, texture, this, "unknown exception from a PreviewUpdated handler");
}

// Rewrites latestFrame_ in place from one decoded record and raises FrameUpdated last, when all
// fields agree. Optional parts that are missing are marked by a count or flag while their old data
// stays in the arrays, so readers must check those before using the data.
void AModePythonReceiver::ApplyFrame(const DecodedFrame& d, double now) {
    NativeTrackingFrame& f = latestFrame_;
    NativeFrameInfo& info = f.Info;
    sawPacket_ = true;
    lastPacketRealtime_ = now;

    info.AbiVersion = NativeFrameInfo::CurrentAbiVersion;
    info.FrameWidth = d.FrameWidth;
    info.FrameHeight = d.FrameHeight;
    frameSequence_ += 1;
    info.FrameSequence = frameSequence_;
    // Microseconds to whole milliseconds: 1999 becomes 1.
    info.FrameTimestampMs = d.TimestampUs / 1000;
    if (previewTexture_) {
        info.PreviewWidth = previewTexture_->width();
        info.PreviewHeight = previewTexture_->height();
    } else {
        info.PreviewWidth = d.FrameWidth;
        info.PreviewHeight = d.FrameHeight;
    }
    info.PreviewSequence = previewSequence_;
    info.JointCount = AModeConstants::JointCount;
    info.CameraFps = d.CameraFps;
    info.PoseFps = d.PoseFps;
    info.DetectorMs = d.DetectorMs;
    info.LandmarkMs = d.LandmarkMs;
    info.TotalMs = d.TotalMs;
    info.BoxX1 = d.BoxX1;
    info.BoxY1 = d.BoxY1;
    info.BoxX2 = d.BoxX2;
    info.BoxY2 = d.BoxY2;
    info.DetectorConf = d.Conf;

    // The flags are rebuilt for each frame, so nothing from the previous one lingers. With models
    // ready, a preview texture and joints but no hands or face: 327 + 16 + 8 = 351.
    std::uint32_t flags = d.ModelsReady() ? BaseFlagsModelsReady : BaseFlags;
    if (previewTexture_) flags |= Bits(NativeFlags::PreviewReady);

    if (d.HasJoints) {
        info.PersonTracked = 1;
        f.Joints3D = d.Joints3D;
        f.Joints2D = d.Joints2D;
        // Written only with joints, so during a gap PoseTimestampMs and PoseSequence still refer
        // to the last frame that had a body.
        info.PoseTimestampMs = info.FrameTimestampMs;
        poseSequence_ += 1;
        info.PoseSequence = poseSequence_;
        flags |= Bits(NativeFlags::PoseTracked);
    } else {
        info.PersonTracked = 0;  // the joints keep their old values
    }

    const int previousHands = f.HandCount;
    int hands = 0;
    if (d.HasHands && d.HandCount > 0) {
        hands = d.HandCount;
        const std::size_t filled = static_cast<std::size_t>(hands) * NativeTrackingFrame::HandSlotLength;
        // Copies the filled slots in one block and zeroes the rest: with one hand, HandSlotLength
        // floats are copied and the other slots cleared. HandCount must fit the array, since the
        // copy itself does not limit it.
        std::memcpy(f.Hands.data(), d.Hands.data(), filled * sizeof(float));
        std::fill(f.Hands.begin() + static_cast<std::ptrdiff_t>(filled), f.Hands.end(), 0.0f);
        f.HandSequence += 1;
        flags |= Bits(NativeFlags::HandsTracked);
    } else if (previousHands != 0) {
        // Present with no hands, or absent: the hands changed only if some were there.
        f.HandSequence += 1;
    }
    f.HandCount = hands;

    const int vertices = d.HasFace ? d.FaceVertexCount : 0;
    if (vertices > 0) {
        // Two floats per vertex. Entries past the new count keep older values, so FaceVertexCount
        // sets the readable length.
        std::memcpy(f.FaceUV.data(), d.FaceUV.data(), static_cast<std::size_t>(vertices) * 2 * sizeof(float));
        f.FaceSequence += 1;
        flags |= Bits(NativeFlags::FaceTracked);
    } else if (f.FaceVertexCount > 0) {
        f.FaceSequence += 1;
    }
    f.FaceVertexCount = vertices;

    if (d.HasFaceBlendshapes) {
        f.HasFaceBlendshapes = true;
        f.FaceBlendshapesFromFaceRig = d.FaceFromFaceRig();
        // Weights beyond the received count are zeroed, so a shorter set does not mix with values
        // from an earlier, longer one.
        const auto count = static_cast<std::ptrdiff_t>(d.FaceBlendshapeCount);
        std::copy(d.FaceBlendshapes.begin(), d.FaceBlendshapes.begin() + count, f.FaceBlendshapes.begin());
        std::fill(f.FaceBlendshapes.begin() + count, f.FaceBlendshapes.end(), 0.0f);
    } else {
        f.HasFaceBlendshapes = false;
        f.FaceBlendshapesFromFaceRig = false;
    }

    f.HasKeypoints = d.HasKeypoints;
    if (d.HasKeypoints) f.Keypoints = d.Keypoints;
    f.HasMpPose = d.HasMpPose;
    if (d.HasMpPose) f.MpPose = d.MpPose;

    info.Flags = flags;
    // Set for any frame, even one without a person: it means that a later silence still has to be
    // announced.
    wasTracked_ = true;
    RaiseGuarded(frameUpdated_, f, this, "unknown exception from a FrameUpdated handler");
}

void AModePythonReceiver::ApplyStale(double now) {
    // Exactly StaleSeconds is not yet stale: with the last frame at 10.0, nothing happens at 11.0
    // and the reset comes at the first Update after it. Before the first frame there is nothing to
    // reset.
    if (!sawPacket_ || !wasTracked_ || now - lastPacketRealtime_ <= StaleSeconds) return;
    NativeTrackingFrame& f = latestFrame_;
    NativeFrameInfo& info = f.Info;
    info.CameraFps = 0.0f;
    info.PoseFps = 0.0f;
    info.PersonTracked = 0;
    f.FaceVertexCount = 0;
    f.HandCount = 0;
    // Only the per-frame flags are cleared. The others, such as Running and PreviewReady, stay as
    // the last frame left them, and so do the joint values.
    info.Clear(NativeFlags::CameraFrame);
    info.Clear(NativeFlags::PoseTracked);
    info.Clear(NativeFlags::FaceTracked);
    info.Clear(NativeFlags::HandsTracked);
    f.HasFaceBlendshapes = false;
    f.HasKeypoints = false;
    f.HasMpPose = false;
    // The sequences advance so that consumers comparing numbers notice the loss, even if no face
    // or hands were present before.
    f.FaceSequence += 1;
    f.HandSequence += 1;
    frameSequence_ += 1;
    info.FrameSequence = frameSequence_;
    // Cleared before the event, so this notice is not repeated until ApplyFrame sets it again.
    wasTracked_ = false;
    RaiseGuarded(frameUpdated_, f, this, "unknown exception from a FrameUpdated handler");
}

}  // namespace Orvat::AModeNative
