#pragma once
// One full-body frame: the body model's result for one person (555 joints in 3D and in the image, 17
// keypoints, the person box) with what the holistic tracker saw in the same camera frame (hands, pose
// landmarks, face weights).
//
// Every array is allocated once, at its full length, when the record is made; producers keep one record
// for their whole life and overwrite it in place, so handlers must copy what they keep. A new record is
// all zeros, FaceIndexKind Triangles, no face indices and every Has... flag false.
//
// Units and axes: Joints3D in millimetres, camera space (x right, y down, z away from the camera);
// Joints2D in image pixels (u, v); hand landmarks and MpPose in normalised image coordinates.
#include <array>
#include <cstdint>
#include <vector>

#include "tracking/amode_constants.hpp"
#include "tracking/amode_frame_info.hpp"

namespace Orvat::AModeNative {

class NativeTrackingFrame {
public:
    static constexpr int Joints3DLength = AModeConstants::JointCount * 3;  // 1665
    static constexpr int Joints2DLength = AModeConstants::JointCount * 2;  // 1110
    static constexpr int FaceUVLength = 8192;                              // 4096 vertices x (u, v)
    static constexpr int MaxFaceVertices = FaceUVLength / 2;
    static constexpr int HandSlotLength = 128;
    static constexpr int HandSlotCount = 2;
    static constexpr int HandsLength = HandSlotLength * HandSlotCount;  // 256
    static constexpr int HandLandmarkValues = 63;                       // 21 x (x, y, z), at slot values 2..64
    static constexpr int KeypointsLength = AModeConstants::KeypointCount * 3;  // 51
    static constexpr int MpPoseLandmarkCount = 33;
    static constexpr int MpPoseLength = MpPoseLandmarkCount * 5;  // 165: x, y, z, visibility, presence

    NativeFrameInfo Info{};
    std::array<float, Joints3DLength> Joints3D{};
    std::array<float, Joints2DLength> Joints2D{};
    std::array<float, FaceUVLength> FaceUV{};
    std::int32_t FaceVertexCount = 0;  // valid vertices in FaceUV
    std::uint64_t FaceSequence = 0;    // changes when the face mesh (topology or vertices) changes
    std::vector<std::int16_t> FaceIndices;  // none until a topology arrives
    AModeNative::FaceIndexKind FaceIndexKind = AModeNative::FaceIndexKind::Triangles;
    // Two slots of 128 values: [0] handedness (0 left, 1 right), [1] 1.0 (slot valid), [2..64] 21
    // landmarks x (x, y, z), [65..127] zero.
    std::array<float, HandsLength> Hands{};
    std::int32_t HandCount = 0;  // filled slots, 0 to 2
    std::uint64_t HandSequence = 0;
    // Order of AModeConstants::FaceBlendshapeNames.
    std::array<float, AModeConstants::FaceBlendshapeCount> FaceBlendshapes{};
    bool HasFaceBlendshapes = false;
    bool FaceBlendshapesFromFaceRig = false;
    // 17 keypoints x (u, v, confidence), order of AModeConstants::KeypointNames.
    std::array<float, KeypointsLength> Keypoints{};
    bool HasKeypoints = false;
    std::array<float, MpPoseLength> MpPose{};
    bool HasMpPose = false;
};

}  // namespace Orvat::AModeNative
