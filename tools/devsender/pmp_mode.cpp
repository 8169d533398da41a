/*
 * Sends tracking frames and JPEG previews over loopback UDP, taken from a live synthetic performer
 * or from a recording. RunPmpMode asks Feed for the next raw frame image, FrameFromImage unpacks
 * it into a PythonMediaPipeFrame, and a replayed frame is then mirrored. When a preview is due,
 * the feed's own picture or a drawing of the landmarks is encoded, cut up by ChunkJpeg and sent
 * ahead of its frame. EncodeFrame then serialises the frame itself. The frame, canvas and byte
 * buffers are reused on each pass, so stale contents have to be masked by flags or overwritten.
 */
#include "pmp_mode.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <random>
#include <thread>
#include <utility>

#include "platform/android/holistic_feed.hpp"
#include "platform/android/replay_file.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/engine/image_conversion.hpp"
#include "platform/net/udp_socket.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"

namespace devsender::pmp {

namespace {

using android::FrameImage;
using Tolvane::HolisticFrame;
using Tolvane::PythonMediaPipeFrame;
using P = Tolvane::PythonMediaPipeProtocol;

// Indices into the full face array for the four face points a frame image stores. Their order must
// match the order of the records at FrameImage::FacePoints.
constexpr int kFacePoints[4] = {13, 14, 133, 362};
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;
// The synthetic performer's landscape view (a webcam's 640 x 480 picture).
constexpr int kPerformerOrientation = 3;

// The tracker stores image landmarks in the frame of its display orientation; this turns them upright
// (the inverse of how the performer encodes them).
void Upright(int orientation, float& x, float& y) {
    const float ox = x, oy = y;
    switch (orientation) {
        case 2: x = 1.0f - ox, y = 1.0f - oy; break;
        case 3: x = oy, y = 1.0f - ox; break;
        case 4: x = 1.0f - oy, y = ox; break;
        default: break;
    }
}

struct Landmark {
    float x, y, z, visibility;
};

// Reads one record at a byte offset through memcpy, so the image needs no float alignment. Five
// floats are read and the fifth is dropped. The caller must keep block and index inside the image.
Landmark ReadLandmark(std::span<const std::byte> image, std::size_t block, std::size_t index) {
    float v[5];
    std::memcpy(v, image.data() + block + index * FrameImage::LandmarkSize, sizeof v);
    return {v[0], v[1], v[2], v[3]};
}

// Writes x, y, z triples and drops the visibility. Only x and y are turned, because a rotation
// within the picture leaves depth unchanged. out needs room for three floats per hand landmark.
void ReadHand(std::span<const std::byte> image, std::size_t block, int orientation, std::span<float> out) {
    for (std::size_t k = 0; k < HolisticFrame::HandLandmarkCount; ++k) {
        Landmark l = ReadLandmark(image, block, k);
        Upright(orientation, l.x, l.y);
        out[k * 3] = l.x, out[k * 3 + 1] = l.y, out[k * 3 + 2] = l.z;
    }
}

// Low byte first, independent of the host's byte order, as in the other Put helpers.
void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void PutFloats(std::vector<std::uint8_t>& out, std::span<const float> values) {
    for (float f : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        PutU32(out, bits);
    }
}

// Draws a 5 x 5 square at normalised coordinates with y counted from the top. Non-finite input is
// dropped before lround, whose result would be unspecified for it, and pixels off the canvas are
// skipped one by one.
void Dot(engine::Texture2D& canvas, float x, float y, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    const int w = canvas.width(), h = canvas.height();
    const int cx = static_cast<int>(std::lround(x * w)), cy = static_cast<int>(std::lround(y * h));
    auto pixels = canvas.GetRawTextureData();
    for (int py = cy - 2; py <= cy + 2; ++py) {
        for (int px = cx - 2; px <= cx + 2; ++px) {
            if (px < 0 || py < 0 || px >= w || py >= h) continue;
            // Texture rows run bottom to top.
            const std::size_t at = (static_cast<std::size_t>(h - 1 - py) * w + px) * 3;
            pixels[at] = r, pixels[at + 1] = g, pixels[at + 2] = b;
        }
    }
}

// A record's RGBA preview (rows top first) into an RGB24 texture (rows bottom first).
bool CopyPreview(const android::PreviewImage& preview, engine::Texture2D& canvas) {
    if (preview.width <= 0 || preview.height <= 0 ||
        preview.rgba.size() < static_cast<std::size_t>(preview.width) * preview.height * 4)
        return false;
    if ((canvas.width() != preview.width || canvas.height() != preview.height) &&
        !canvas.Reinitialize(preview.width, preview.height))
        return false;
    auto pixels = canvas.GetRawTextureData();
    const int w = preview.width, h = preview.height;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* src = preview.rgba.data() + static_cast<std::size_t>(y) * w * 4;
        std::uint8_t* dst = pixels.data() + static_cast<std::size_t>(h - 1 - y) * w * 3;
        for (int x = 0; x < w; ++x) dst[x * 3] = src[x * 4], dst[x * 3 + 1] = src[x * 4 + 1], dst[x * 3 + 2] = src[x * 4 + 2];
    }
    canvas.Apply(false);
    return true;
}

// The two feeds behind one call: the frame image, its capture time and a preview when the feed has one.
class Feed {
public:
    bool Open(const PmpModeOptions& options, std::ostream& err) {
        // Keeps a pointer to the options for the loop setting, so they must outlive the feed.
        options_ = &options;
        if (options.replayFile.empty()) {
            performer_ = std::make_unique<android::SyntheticPerformer>();
            if (!performer_->ok()) {
                err << "tolvane-devsender: the default avatar for the synthetic performer cannot be loaded\n";
                return false;
            }
            return true;
        }
        if (!reader_.Open(options.replayFile)) {
            err << "tolvane-devsender: " << reader_.error() << "\n";
            return false;
        }
        return true;
    }
    // Having no performer is what marks a replay, so the answer is meaningful only after a
    // successful Open.
    bool replay() const { return performer_ == nullptr; }

    enum class Result { Frame, End, Error };
    // Produces the next frame in image_ and its capture time. The performer is sampled at the
    // requested time and does not run out. A replay ignores seconds and fps and hands out records
    // in file order with their recorded times, so its pacing comes from the caller alone.
    Result Next(double seconds, double fps, std::int64_t& timestampMicroseconds, std::ostream& err) {
        if (!replay()) {
            // The buffer is reused, so it is zeroed first to keep values of the previous frame out
            // of fields that are not written this time.
            std::fill(image_.begin(), image_.end(), std::byte{0});
            android::FeedRequest request;
            request.captureTimeSeconds = seconds;
            request.rate = fps;
            request.orientation = kPerformerOrientation;
            request.mirror = false;
            preview_.present = false;
            performer_->FillFrame(request, image_, preview_);
            timestampMicroseconds = std::llround(seconds * 1e6);
            return Result::Frame;
        }
        android::ReplayReader::Status status = reader_.Next(record_);
        // Rewinds at most once per call. The recordsRead test makes a recording without records
        // end normally instead of being started over.
        if (status == android::ReplayReader::Status::End && options_->loop && reader_.recordsRead() > 0) {
            reader_.Rewind();
            status = reader_.Next(record_);
        }
        if (status == android::ReplayReader::Status::Error) {
            err << "tolvane-devsender: " << reader_.error() << "\n";
            return Result::Error;
        }
        if (status != android::ReplayReader::Status::Record) return Result::End;
        // Bounded by the smaller of the two sizes, so neither buffer is overrun.
        std::memcpy(image_.data(), record_.frame.data(), std::min(image_.size(), record_.frame.size()));
        timestampMicroseconds = record_.captureTimeMicroseconds;
        return Result::Frame;
    }
    std::span<const std::byte> image() const { return image_; }
    // Each feed keeps its picture in a different place; the reference is valid until the next call
    // of Next changes it.
    const android::PreviewImage& preview() const { return replay() ? record_.preview : preview_; }

private:
    const PmpModeOptions* options_ = nullptr;
    std::unique_ptr<android::SyntheticPerformer> performer_;
    android::ReplayReader reader_;
    android::ReplayRecord record_;
    android::PreviewImage preview_;
    // Sized once to FrameImage::Size, the only length FrameFromImage accepts.
    std::vector<std::byte> image_ = std::vector<std::byte>(FrameImage::Size);
};

}  // namespace

// Unpacks the flat frame image into separate arrays and has-flags. Returns false, with out
// untouched, if the size is wrong. The arrays of an untracked part keep what an earlier call left
// in them, so readers must test the flag first, as EncodeFrame and DrawLandmarks do.
bool FrameFromImage(std::span<const std::byte> image, PythonMediaPipeFrame& out) {
    if (image.size() != FrameImage::Size) return false;
    const auto flags = FrameImage::Get<std::uint32_t>(image, FrameImage::Flags);
    const auto orientation = FrameImage::Get<std::int32_t>(image, FrameImage::Orientation);

    out.hasPose = out.hasPoseWorld = (flags & FrameImage::FlagPoseTracked) != 0;
    if (out.hasPose) {
        for (std::size_t i = 0; i < HolisticFrame::PoseLandmarkCount; ++i) {
            Landmark l = ReadLandmark(image, FrameImage::PoseImage, i);
            Upright(orientation, l.x, l.y);
            // World landmarks are copied as stored; only the image landmarks above are turned
            // upright.
            const Landmark w = ReadLandmark(image, FrameImage::PoseWorld, i);
            const float p[4] = {l.x, l.y, l.z, l.visibility}, q[4] = {w.x, w.y, w.z, w.visibility};
            std::copy(p, p + 4, out.pose.begin() + static_cast<std::ptrdiff_t>(i * 4));
            std::copy(q, q + 4, out.poseWorld.begin() + static_cast<std::ptrdiff_t>(i * 4));
        }
    }
    out.hasLeftHand = (flags & FrameImage::FlagLeftHandTracked) != 0;
    if (out.hasLeftHand) ReadHand(image, FrameImage::LeftHandImage, orientation, out.leftHand);
    out.hasRightHand = (flags & FrameImage::FlagRightHandTracked) != 0;
    if (out.hasRightHand) ReadHand(image, FrameImage::RightHandImage, orientation, out.rightHand);

    const bool face = (flags & FrameImage::FlagFaceTracked) != 0;
    out.hasFace = out.hasFaceBlendShapes = out.hasFaceTransform = face;
    out.faceFromFaceRig = face && (flags & FrameImage::FlagFaceFromFaceRig) != 0;
    if (face) {
        // Only four points of the face are known. Zeroing the rest keeps the array defined when
        // EncodeFrame sends it whole.
        out.face.fill(0.0f);
        for (std::size_t k = 0; k < 4; ++k) {
            Landmark l = ReadLandmark(image, FrameImage::FacePoints, k);
            Upright(orientation, l.x, l.y);
            // Three floats per point, so point 133 starts at offset 399.
            float* p = &out.face[static_cast<std::size_t>(kFacePoints[k]) * 3];
            p[0] = l.x, p[1] = l.y, p[2] = l.z;
        }
        std::memcpy(out.faceBlendShapes.data(), image.data() + FrameImage::BlendShapes, 52 * sizeof(float));
        float columns[16];
        std::memcpy(columns, image.data() + FrameImage::FaceTransform, sizeof columns);
        // Transposes the matrix from column order to row order: element 12 of the source, row 0 of
        // column 3, lands at index 3.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) out.faceTransform[r * 4 + c] = columns[c * 4 + r];
    }

    // The preview's size is preferred, and the camera's size stands in when either preview
    // dimension is missing. If that is not positive either, the frame is marked as having no size
    // and its values become 0, which also avoids dividing by zero for yAspect. A 640 x 480 picture
    // gives 0.75.
    int width = FrameImage::Get<std::int32_t>(image, FrameImage::PreviewWidth);
    int height = FrameImage::Get<std::int32_t>(image, FrameImage::PreviewHeight);
    if (width <= 0 || height <= 0) {
        width = FrameImage::Get<std::int32_t>(image, FrameImage::CameraWidth);
        height = FrameImage::Get<std::int32_t>(image, FrameImage::CameraHeight);
    }
    out.hasFrameSize = width > 0 && height > 0;
    out.frameWidth = out.hasFrameSize ? static_cast<float>(width) : 0.0f;
    out.frameHeight = out.hasFrameSize ? static_cast<float>(height) : 0.0f;
    out.yAspect = out.hasFrameSize ? out.frameHeight / out.frameWidth : 0.0f;
    return true;
}

// Flips a frame left to right in place. The view is bound to the frame's own arrays, so changes
// made through it reach the frame without copying back.
void MirrorFrame(PythonMediaPipeFrame& frame) {
    HolisticFrame view;
    frame.BindTo(view);
    // The router's own mirroring; it swaps the two hand views, so the storage is swapped after it.
    Tolvane::MediaPipeInputSourceController::MirrorGeometryInPlace(view);
    Tolvane::MediaPipeInputSourceController::MirrorBlendShapes(view.faceBlendShapes);
    // The flags are swapped along with the arrays, so a frame with only a left hand ends up with
    // only a right one.
    std::swap(frame.leftHand, frame.rightHand);
    std::swap(frame.hasLeftHand, frame.hasRightHand);
}

// Serialises a frame as a 20-byte header followed by the parts its flags name. Every version other
// than the legacy one is written as the current version. A legacy frame loses blend shapes, face
// transform and frame size even if they are present, because their flags are left out.
void EncodeFrame(const PythonMediaPipeFrame& frame, std::vector<std::uint8_t>& out) {
    const bool v2 = frame.version != P::LegacyProtocolVersion;
    std::uint16_t flags = 0;
    if (frame.hasPose) flags |= P::HasPose;
    if (frame.hasPoseWorld) flags |= P::HasPoseWorld;
    if (frame.hasFace) flags |= P::HasFace;
    if (frame.hasLeftHand) flags |= P::HasLeftHand;
    if (frame.hasRightHand) flags |= P::HasRightHand;
    if (v2 && frame.hasFaceBlendShapes) flags |= P::HasFaceBlendShapes;
    // Describes where the blend shapes come from, so it is set only when they are sent too.
    if (v2 && frame.hasFaceBlendShapes && frame.faceFromFaceRig) flags |= P::FaceFromFaceRig;
    if (v2 && frame.hasFaceTransform) flags |= P::HasFaceTransform;
    if (v2 && frame.hasFrameSize) flags |= P::HasFrameSize;

    out.clear();
    out.insert(out.end(), {'P', 'M', 'P', '1'});
    PutU16(out, v2 ? P::ProtocolVersion : P::LegacyProtocolVersion);
    PutU16(out, flags);
    PutU32(out, frame.sequence);
    // Made unsigned before the shift; low word first, the two halves form one little-endian 64-bit
    // value.
    const auto ts = static_cast<std::uint64_t>(frame.timestampMicroseconds);
    PutU32(out, static_cast<std::uint32_t>(ts));
    PutU32(out, static_cast<std::uint32_t>(ts >> 32));
    // Tests the flags and not the has-members, so the payload agrees with the header for both
    // versions. The receiver gets no offsets, which makes this order part of the format.
    if (flags & P::HasPose) PutFloats(out, frame.pose);
    if (flags & P::HasPoseWorld) PutFloats(out, frame.poseWorld);
    if (flags & P::HasFace) PutFloats(out, frame.face);
    if (flags & P::HasLeftHand) PutFloats(out, frame.leftHand);
    if (flags & P::HasRightHand) PutFloats(out, frame.rightHand);
    if (flags & P::HasFaceBlendShapes) PutFloats(out, frame.faceBlendShapes);
    if (flags & P::HasFaceTransform) PutFloats(out, frame.faceTransform);
    if (flags & P::HasFrameSize) {
        const float size[2] = {frame.frameWidth, frame.frameHeight};
        PutFloats(out, size);
    }
}

// Splits one encoded image into datagrams that each repeat the sequence, chunk count and size, so
// they can be put together in any order. An image needing more than kMaxChunks chunks yields an
// empty list.
void ChunkJpeg(std::uint32_t sequence, std::span<const std::uint8_t> jpeg, std::uint16_t width,
               std::uint16_t height, int chunkBytes, std::vector<std::vector<std::uint8_t>>& out) {
    // At the upper limit, 65000 bytes plus the 20-byte header still fit the 65507 bytes that a UDP
    // datagram can carry over IPv4.
    const std::size_t step = static_cast<std::size_t>(std::clamp(chunkBytes, 1, 65000));
    // Rounds up, with a minimum of one: 20000 bytes at a step of 8000 give 3 chunks, and an empty
    // image gives a single chunk that is only a header.
    const std::size_t count = std::max<std::size_t>(1, (jpeg.size() + step - 1) / step);
    if (count > static_cast<std::size_t>(Tolvane::PreviewChunkReassembler::kMaxChunks)) {
        out.clear();
        return;
    }
    // Resizing instead of clearing keeps the inner vectors, whose memory is then reused for the
    // next preview.
    out.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t>& d = out[i];
        d.clear();
        d.insert(d.end(), {'O', 'R', 'V', 'P'});
        PutU16(d, Tolvane::kPreviewProtocolVersion);
        PutU16(d, 0);
        PutU32(d, sequence);
        PutU16(d, static_cast<std::uint16_t>(i));
        PutU16(d, static_cast<std::uint16_t>(count));
        PutU16(d, width);
        PutU16(d, height);
        const std::size_t begin = std::min(jpeg.size(), i * step);
        const std::size_t end = std::min(jpeg.size(), begin + step);
        d.insert(d.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(begin),
                 jpeg.begin() + static_cast<std::ptrdiff_t>(end));
    }
}

void DrawLandmarks(const PythonMediaPipeFrame& frame, engine::Texture2D& canvas) {
    auto pixels = canvas.GetRawTextureData();
    const int w = canvas.width(), h = canvas.height();
    if (pixels.size() < static_cast<std::size_t>(w) * h * 3) return;
    for (int row = 0; row < h; ++row) {
        // A vertical gradient from 50 in the first stored row to 90 in the last. As rows are
        // stored from the bottom, the picture is lighter at the top. The max keeps a canvas one
        // row high from dividing by zero.
        const auto grey = static_cast<std::uint8_t>(50 + 40 * row / std::max(1, h - 1));
        std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(row) * w * 3, w * 3, grey);
    }
    if (frame.hasPose)
        for (std::size_t i = 0; i < HolisticFrame::PoseLandmarkCount; ++i)
            Dot(canvas, frame.pose[i * 4], frame.pose[i * 4 + 1], 255, 255, 255);
    auto hand = [&](const auto& values, std::uint8_t r, std::uint8_t g) {
        for (std::size_t k = 0; k < HolisticFrame::HandLandmarkCount; ++k)
            Dot(canvas, values[k * 3], values[k * 3 + 1], r, g, 40);
    };
    if (frame.hasLeftHand) hand(frame.leftHand, 40, 220);
    if (frame.hasRightHand) hand(frame.rightHand, 220, 40);
    // Only these four points are drawn, as FrameFromImage leaves the rest of the face at 0 and
    // they would pile up in the top left corner.
    if (frame.hasFace)
        for (int p : kFacePoints) Dot(canvas, frame.face[p * 3], frame.face[p * 3 + 1], 240, 220, 0);
    canvas.Apply(false);
}

// Returns 0 when a limit, the end of the recording or stop ends the run, and 1 when the target,
// socket or feed fails. The target is checked before anything is opened.
int RunPmpMode(const PmpModeOptions& options, const std::atomic<bool>& stop, std::ostream& out, std::ostream& err) {
    if (!net::IsLoopback(options.target.address)) {
        err << "tolvane-devsender: only loopback targets are accepted, not " << options.target.ToString() << "\n";
        return 1;
    }
    net::UdpSocket socket;
    if (!socket.Open(net::UdpSocket::FamilyFor(options.target.address))) {
        err << "tolvane-devsender: cannot open a UDP socket: " << socket.lastError() << "\n";
        return 1;
    }
    Feed feed;
    if (!feed.Open(options, err)) return 1;

    // The finite test comes first because clamp would hand a NaN straight through.
    const double fps = std::clamp(std::isfinite(options.fps) ? options.fps : 30.0, 1.0, 240.0);
    const int quality = std::clamp(options.jpegQuality, 1, 100);
    const int chunkBytes = std::clamp(options.chunkBytes, 256, 60000);
    // A fixed seed makes the shuffled chunk order repeat from run to run, so a receiver problem
    // can be reproduced.
    std::mt19937 rng(5052);
    PythonMediaPipeFrame frame;
    std::vector<std::uint8_t> datagram;
    std::vector<std::vector<std::uint8_t>> chunks;
    engine::Texture2D canvas(kDefaultWidth, kDefaultHeight, engine::TextureFormat::RGB24, false);
    std::uint32_t previewSequence = 0;
    long frames = 0, previews = 0, chunkCount = 0, sendFailures = 0;

    // Returns false only for a closed socket, which ends the run. A failed send is counted for the
    // report and the loop goes on.
    auto send = [&](const std::vector<std::uint8_t>& d) {
        const net::SendStatus status = socket.SendTo(options.target, std::span<const std::uint8_t>(d));
        if (status == net::SendStatus::Failed) ++sendFailures;
        return status != net::SendStatus::Closed;
    };
    auto report = [&](const char* what) {
        out << "tolvane-devsender: " << what << frames << " frames, " << previews << " previews (" << chunkCount
            << " chunks) to " << options.target.ToString();
        if (sendFailures > 0) out << ", " << sendFailures << " sends failed";
        // Flushed each time so that progress shows up at once even when the output is a pipe.
        out << std::endl;
    };

    const auto start = std::chrono::steady_clock::now();
    auto lastReport = start;
    for (long i = 0;; ++i) {
        // Computed from the frame number, so the schedule does not drift: frame 45 at 30 fps is
        // due at 1.5 s.
        const double t = static_cast<double>(i) / fps;
        // Checked before the wait, so --frames 5 sends frames 0 to 4 and ends without sleeping for
        // a sixth. A limit of 0 means none.
        if (stop.load() || (options.frames > 0 && i >= options.frames) ||
            (options.seconds > 0.0 && t >= options.seconds))
            break;
        std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(t)));
        std::int64_t timestamp = 0;
        const Feed::Result result = feed.Next(t, fps, timestamp, err);
        if (result == Feed::Result::Error) return 1;
        if (result == Feed::Result::End) break;

        FrameFromImage(feed.image(), frame);
        // The performer was asked for an unmirrored view in Feed::Next, so only recorded frames
        // are flipped here. It must come before the landmarks are drawn, so that the drawing
        // matches the datagram.
        if (feed.replay()) MirrorFrame(frame);
        frame.version = static_cast<std::uint16_t>(options.protocolVersion == 1 ? 1 : 2);
        frame.sequence = static_cast<std::uint32_t>(i + 1);
        frame.timestampMicroseconds = timestamp;

        // The first test also keeps a value of 0 away from the modulo. With the default of 2,
        // frames 0, 2, 4 and so on get a preview.
        if (options.previewEvery > 0 && i % options.previewEvery == 0) {
            bool drawn = CopyPreview(feed.preview(), canvas);
            if (!drawn) {
                // Uses the frame's own size so that the drawing has the aspect ratio the landmarks
                // were normalised to.
                const int w = frame.hasFrameSize ? static_cast<int>(frame.frameWidth) : kDefaultWidth;
                const int h = frame.hasFrameSize ? static_cast<int>(frame.frameHeight) : kDefaultHeight;
                if (canvas.width() != w || canvas.height() != h) canvas.Reinitialize(w, h);
                DrawLandmarks(frame, canvas);
            }
            const std::vector<std::uint8_t> jpeg = engine::ImageConversion::EncodeToJPG(canvas, quality);
            // Previews count by themselves from 1, so their sequence differs from the frame's:
            // with one preview per 2 frames, frame 3 goes with preview 2.
            ChunkJpeg(++previewSequence, jpeg, static_cast<std::uint16_t>(canvas.width()),
                      static_cast<std::uint16_t>(canvas.height()), chunkBytes, chunks);
            // Reordering happens after the chunk indices are written, so it changes only the order
            // of sending and not the contents.
            if (options.chunkOrder == ChunkOrder::Reverse) std::reverse(chunks.begin(), chunks.end());
            if (options.chunkOrder == ChunkOrder::Shuffle) std::shuffle(chunks.begin(), chunks.end(), rng);
            for (const auto& c : chunks) {
                if (!send(c)) {
                    err << "tolvane-devsender: the socket closed: " << socket.lastError() << "\n";
                    return 1;
                }
            }
            chunkCount += static_cast<long>(chunks.size());
            ++previews;
        }
        EncodeFrame(frame, datagram);
        if (!send(datagram)) {
            err << "tolvane-devsender: the socket closed: " << socket.lastError() << "\n";
            return 1;
        }
        ++frames;
        const auto now = std::chrono::steady_clock::now();
        // Timed by the clock and not by frames, so a report comes at most once a second at any
        // frame rate.
        if (now - lastReport >= std::chrono::seconds(1)) {
            lastReport = now;
            report("");
        }
    }
    report("done: ");
    return 0;
}

}  // namespace devsender::pmp
