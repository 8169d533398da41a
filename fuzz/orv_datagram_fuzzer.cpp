// Fuzz target: one datagram into the developer full-body decoders (port 5054, "ORV1" frames and "ORVF"
// face topologies). Besides memory safety it checks what a decoded datagram promises: at most two hand
// slots, at most 4096 face vertices, 1 to 53 weights when present, only finite values in what is kept,
// and topology indices inside the face capacity.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "tracking/orv_datagram.hpp"

namespace {

using namespace Orvat::AModeNative;

void RequireFinite(const float* values, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(values[i])) std::abort();
}

void CheckFrame(const PythonUdp::DecodedFrame& f) {
    const float header[] = {f.CameraFps, f.PoseFps, f.DetectorMs, f.LandmarkMs, f.TotalMs,
                            f.BoxX1,     f.BoxY1,   f.BoxX2,      f.BoxY2,      f.Conf};
    RequireFinite(header, 10);
    if (f.FrameWidth < 0 || f.FrameHeight < 0) std::abort();
    if (f.HasJoints) {
        RequireFinite(f.Joints3D.data(), f.Joints3D.size());
        RequireFinite(f.Joints2D.data(), f.Joints2D.size());
    }
    if (f.HandCount < 0 || f.HandCount > PythonUdp::MaxHands || (!f.HasHands && f.HandCount != 0)) std::abort();
    RequireFinite(f.Hands.data(), static_cast<std::size_t>(f.HandCount) * PythonUdp::HandValues);
    if (f.FaceVertexCount < 0 || f.FaceVertexCount > PythonUdp::MaxFaceVertices) std::abort();
    RequireFinite(f.FaceUV.data(), static_cast<std::size_t>(f.FaceVertexCount) * 2);
    if (f.HasFaceBlendshapes != (f.FaceBlendshapeCount >= 1 && f.FaceBlendshapeCount <= PythonUdp::MaxBlendshapes))
        std::abort();
    RequireFinite(f.FaceBlendshapes.data(), static_cast<std::size_t>(f.FaceBlendshapeCount));
    if (f.HasKeypoints) RequireFinite(f.Keypoints.data(), f.Keypoints.size());
    if (f.HasMpPose) RequireFinite(f.MpPose.data(), f.MpPose.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static PythonUdp::DecodedFrame frame;  // about 45 KiB, decoded into in place as the receiver does
    static PythonUdp::FaceTopology topology;
    const std::span<const std::uint8_t> datagram(data, size);
    switch (PythonUdp::Classify(datagram)) {
        case PythonUdp::DatagramType::Frame:
            if (PythonUdp::DecodeFrame(datagram, frame) == PythonUdp::Drop::None) CheckFrame(frame);
            break;
        case PythonUdp::DatagramType::FaceTopology:
            if (PythonUdp::DecodeFaceTopology(datagram, topology) == PythonUdp::Drop::None) {
                if (size != PythonUdp::TopologyHeaderSize + 2 * topology.Indices.size()) std::abort();
                for (std::int16_t i : topology.Indices)
                    if (i < 0 || i >= PythonUdp::MaxFaceVertices) std::abort();
            }
            break;
        default:
            // Not one of the two: both decoders must refuse it.
            if (PythonUdp::DecodeFrame(datagram, frame) != PythonUdp::Drop::NotOrv) std::abort();
            if (PythonUdp::DecodeFaceTopology(datagram, topology) != PythonUdp::Drop::NotOrv) std::abort();
            break;
    }
    return 0;
}
