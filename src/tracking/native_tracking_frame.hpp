#pragma once
// One native tracker result as the application keeps it: the frame header and ten fixed-length arrays.
// The tracking controller owns one instance and overwrites it in place on every poll; the arrays never
// change size or address. A reader that needs the frame to stay unchanged past the current call copies it.
// A new frame is all zeros (every sequence 0: no result yet).
//
// Image landmarks are in the tracker's image frame (x right, y down, 0 to 1), which is upright when the
// display is in portrait; Info.Orientation tells how the frame was produced.
#include <array>

#include "platform/engine/matrix.hpp"
#include "tracking/native_frame_info.hpp"
#include "tracking/native_holistic_constants.hpp"
#include "tracking/native_landmark.hpp"

namespace Pelm::NativeHolistic {

class NativeTrackingFrame {
public:
    static constexpr int PoseLandmarkCount = 33;
    static constexpr int HandLandmarkCount = 21;
    static constexpr int FacePointCount = 4;
    static constexpr int BlendShapeCount = 52;
    static constexpr int FaceTransformLength = 16;
    // Face-mesh point numbers of FaceArmImage[0..3].
    static constexpr std::array<int, FacePointCount> FacePointIndices = {13, 14, 133, 362};

    NativeFrameInfo Info{};
    std::array<NativeLandmark, PoseLandmarkCount> PoseImage{};
    std::array<NativeLandmark, PoseLandmarkCount> PoseWorld{};  // metres
    std::array<NativeLandmark, HandLandmarkCount> LeftHandImage{};
    std::array<NativeLandmark, HandLandmarkCount> LeftHandWorld{};  // metres
    std::array<NativeLandmark, HandLandmarkCount> RightHandImage{};
    std::array<NativeLandmark, HandLandmarkCount> RightHandWorld{};  // metres
    // Face-mesh points 13, 14, 133 and 362, in that order, image coordinates.
    std::array<NativeLandmark, FacePointCount> FaceArmImage{};
    // Weights in the order of NativeHolisticConstants::FaceBlendShapeNames.
    std::array<float, BlendShapeCount> FaceBlendShapes{};
    // 4x4 face transform, column after column.
    std::array<float, FaceTransformLength> FaceTransform{};

    // FaceTransform as a matrix: element k is (row k % 4, column k / 4); no change of axes or handedness.
    engine::Matrix4x4 GetRawFaceTransform() const { return engine::Matrix4x4::FromColumnMajor(FaceTransform.data()); }
};

}  // namespace Pelm::NativeHolistic
