#pragma once
// The developer sender's full-body mode: the synthetic performer as the desktop body-model sender would
// deliver it to the full-body receiver (127.0.0.1:5054): "ORV1" frames, an "ORVF" face topology and a
// chunked "ORVP" JPEG preview (layouts in src/tracking/orv_datagram.hpp and
// src/tracking/preview_chunk_reassembler.hpp).
//
// What the frames carry, all from one camera (FullBodyCamera: 2 m in front, 1.2 m high, focal 480 px)
// seeing a 640 x 480 landscape image, not mirrored (a desktop webcam's picture as captured):
//   - joints: the SMPL-X block (joints 179 to 220, in the order of AModeConstants::SmplxJointNames) from
//     the performer's humanoid bones, in millimetres, x right, y down, z away from the camera; joints
//     the humanoid rig has no bone for (nose, ears, toes, heels, finger tips) are placed from nearby
//     bones. Every other joint is 0. 2D joints are the pinhole projection in pixels;
//   - 17 keypoints (pixels, confidence 1 inside the image, 0 outside) and the person box around the
//     projected block, confidence 0.95;
//   - both hands (handedness 0 left, 1 right, the performer's own sides; 21 landmarks from the finger
//     bones, normalised image x, y and z relative to the wrist in units of the image width);
//   - a face mesh of FaceGridSide x FaceGridSide vertices spread over the face (normalised image u, v),
//     whose triangle topology goes out once a second (the receiver ignores repeats);
//   - the 53 face weights from the performer's 52 (entry 0, "_neutral", 0);
//   - the flags HasPose, HasHands, HasFace, ModelsReady, HasBlendshapes, HasKeypoints.
// The preview is the projected skeleton drawn on a grey 640 x 480 image, JPEG, cut into chunks of at most
// chunkBytes payload bytes.
//
// Only loopback targets are accepted. Nothing throws; failures are reported through the return values.
#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <vector>

#include "platform/android/synthetic_performer.hpp"
#include "platform/net/ip_address.hpp"

namespace devsender::orv {

struct OrvModeOptions {
    net::Endpoint target = {net::IpAddress::LoopbackV4(), 5054};
    double fps = 30.0;            // frames per second, clamped to 1..240
    double seconds = 0.0;         // run time; 0 runs until `stop`
    int previewEvery = 2;         // one preview per this many frames; 0 sends none
    int chunkBytes = 8000;        // payload bytes per preview chunk, clamped to 256..60000
    int jpegQuality = 70;
};

// The camera of the mode: 2 m in front of the performer, 1.2 m high, focal 480 px, the whole body in
// view (the performer's own default frames a half-body user, legs out of the image).
android::PerformerCamera FullBodyCamera();

// Builds the datagrams of the performer at a capture time, seen through the performer's camera. Reuses
// its buffers; main thread only.
class OrvDatagramSource {
public:
    static constexpr int FrameWidth = 640;
    static constexpr int FrameHeight = 480;
    static constexpr int FaceGridSide = 9;

    explicit OrvDatagramSource(android::SyntheticPerformer& performer);

    // The frame datagram for capture time `seconds`.
    const std::vector<std::uint8_t>& Frame(double seconds, std::uint32_t sequence);
    // The face topology datagram (triangles over the face grid).
    const std::vector<std::uint8_t>& Topology();
    // The preview of the last Frame() as chunk datagrams of one image.
    const std::vector<std::vector<std::uint8_t>>& Preview(std::uint32_t sequence, int chunkBytes, int quality);

    // The last frame's joints in millimetres (555 x 3) and pixels (555 x 2), for checks.
    std::span<const float> joints3D() const { return joints3D_; }
    std::span<const float> joints2D() const { return joints2D_; }

private:
    void Build(double seconds);

    android::SyntheticPerformer& performer_;
    android::PerformerSkeleton skeleton_;
    android::PerformerPose pose_;
    std::vector<float> joints3D_;
    std::vector<float> joints2D_;
    std::vector<std::uint8_t> frame_;
    std::vector<std::uint8_t> topology_;
    std::vector<std::vector<std::uint8_t>> chunks_;
};

// Sends frames at the set rate until the run time is over or `stop` is set. Returns 0, or 1 (with a
// line on `err`) for a non-loopback target, an avatar that cannot be loaded or a socket failure.
int RunOrvMode(const OrvModeOptions& options, const std::atomic<bool>& stop, std::ostream& out, std::ostream& err);

}  // namespace devsender::orv
