#pragma once
// The developer sender's holistic mode: what a desktop MediaPipe process would send to the router's
// developer source (127.0.0.1:5052): one "PMP1" frame datagram per frame and a JPEG preview cut into
// "ORVP" chunk datagrams (layouts in src/tracking/python_media_pipe_frame.hpp and
// src/tracking/preview_chunk_reassembler.hpp).
//
// Frames come from one of two feeds, both written in the holistic tracker's frame-image layout:
//   - the synthetic performer, seen in a 640 x 480 landscape image (display orientation 3), not
//     mirrored: a desktop webcam's picture as captured;
//   - a replay recording (android::ReplayReader). Recorded frames are the tracker's, pre-mirrored, so
//     they are mirrored back before sending (developer frames are not pre-mirrored).
// Conversion to a frame datagram (FrameFromImage): image landmarks are turned upright from the frame's
// orientation (2: (1 - x, 1 - y), 3: (y, 1 - x), 4: (1 - y, x)); pose and world pose keep their
// visibility; hands carry x, y, z of their image landmarks; the face block holds the tracker's four face
// points (13, 14, 133, 362) with every other point 0 (absent); the weights and the face transform
// (turned from columns to rows) go with a tracked face, the face-rig flag with them; the frame size is
// the upright preview size of the header (the camera size when that is 0). Untracked parts are left out.
// Version 1 frames leave out the weights, transform and size.
//
// Previews: a replay record's own RGBA preview, else a drawing of the frame's landmarks on a grey image
// of the frame's size; JPEG (quality 1..100), chunks of at most chunkBytes payload bytes, sent in the
// chosen order (reverse or shuffled orders exercise the receiver's reassembly).
//
// Only loopback targets are accepted. Nothing throws; failures come back as return values.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "platform/engine/texture.hpp"
#include "platform/net/ip_address.hpp"
#include "tracking/python_media_pipe_frame.hpp"

namespace devsender::pmp {

enum class ChunkOrder { Forward, Reverse, Shuffle };

struct PmpModeOptions {
    net::Endpoint target = {net::IpAddress::LoopbackV4(), 5052};
    double fps = 30.0;          // frames per second, clamped to 1..240
    double seconds = 0.0;       // run time; 0 runs until `stop` (or the end of a replay)
    long frames = 0;            // stop after this many frames; 0: no limit
    int previewEvery = 2;       // one preview per this many frames; 0 sends none
    int chunkBytes = 8000;      // payload bytes per preview chunk, clamped to 256..60000
    int jpegQuality = 70;
    int protocolVersion = 2;    // 1 or 2
    ChunkOrder chunkOrder = ChunkOrder::Forward;
    std::string replayFile;     // empty: the synthetic performer
    bool loop = false;          // start a replay again at its end
};

// Fills `out` from a tracker frame image (android::FrameImage layout, FrameImage::Size bytes) as the
// file comment describes; false for an image of another size. Allocates nothing.
bool FrameFromImage(std::span<const std::byte> image, Tolvane::PythonMediaPipeFrame& out);

// Mirrors a frame in place the way the router does (x -> 1 - x, left/right swapped, face transform and
// weights reflected); applied twice it gives the frame back.
void MirrorFrame(Tolvane::PythonMediaPipeFrame& frame);

// Writes the frame datagram of `frame` for frame.version (1 or 2; anything else is written as 2):
// the blocks whose has* flags are set, in wire order. Reuses `out`'s storage.
void EncodeFrame(const Tolvane::PythonMediaPipeFrame& frame, std::vector<std::uint8_t>& out);

// Cuts a JPEG into chunk datagrams of image `sequence` with at most chunkBytes payload bytes each
// (chunkBytes clamped to 1..65000; at least one chunk, at most 1024: a JPEG that needs more chunks gives
// none). Width and height go into bytes 16-19. Reuses the vectors in `out`.
void ChunkJpeg(std::uint32_t sequence, std::span<const std::uint8_t> jpeg, std::uint16_t width,
               std::uint16_t height, int chunkBytes, std::vector<std::vector<std::uint8_t>>& out);

// Draws the frame's landmarks (upright, normalised) on a grey RGB24 texture of the given size: pose
// white, left hand green, right hand red, face points yellow.
void DrawLandmarks(const Tolvane::PythonMediaPipeFrame& frame, engine::Texture2D& canvas);

// Sends frames until the run time or frame count is reached, a replay ends (without loop) or `stop`
// is set; prints a line per second and a summary on `out`. Returns 0, or 1 (with a line on `err`) for
// a non-loopback target, a feed that cannot be opened or a socket failure.
int RunPmpMode(const PmpModeOptions& options, const std::atomic<bool>& stop, std::ostream& out, std::ostream& err);

}  // namespace devsender::pmp
