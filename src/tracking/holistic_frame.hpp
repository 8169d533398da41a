#pragma once
// One holistic landmark frame as it travels from a producer (the native frame adapter, later the
// developer UDP source) through the input router to the solvers.
//
// The frame does not own its arrays: every array field is a view into storage that the producer keeps
// and refills for each frame. An empty view means "none": that part is not tracked in this frame.
// The router and every listener work on the frame during the call only, and the router mirrors the
// viewed values in place (and may swap the two hand views), so a producer must refill its buffers and
// reset its views before every submit. Listeners that need data after the call copy it.
//
// Layouts (all f32):
//   pose, poseWorld   33 landmarks x (x, y, z, visibility); image values normalised to the upright image
//                     (x right, y down, 0..1), world values in metres. MediaPipe pose order.
//   face              468 face-mesh points x (x, y, z) in normalised image coordinates; a point whose three
//                     values are all 0 counts as absent. The native tracker fills only points 13, 14, 133
//                     and 362 of a full-length array.
//   leftHand/rightHand 21 landmarks x (x, y, z), normalised image coordinates, landmark 0 the wrist.
//   faceBlendShapes   52 weights in the order of Tolvane::FaceBlendShapeSchema::Names.
//   faceTransform     4x4 face transform, row after row (the native tracker leaves it empty).
// Shorter arrays than these lengths are tolerated by the router (it reads only complete entries).
#include <cstdint>
#include <span>

namespace Tolvane {

struct HolisticFrame {
    static constexpr int PoseLandmarkCount = 33;
    static constexpr int PoseLength = PoseLandmarkCount * 4;  // 132
    static constexpr int FacePointCount = 468;
    static constexpr int FaceLength = FacePointCount * 3;  // 1404
    static constexpr int HandLandmarkCount = 21;
    static constexpr int HandLength = HandLandmarkCount * 3;  // 63
    static constexpr int BlendShapeCount = 52;
    static constexpr int FaceTransformLength = 16;

    std::uint32_t sequence = 0;             // frame number of the source
    std::int64_t timestampMicroseconds = 0;  // frame time on the source's clock
    std::span<float> pose;
    std::span<float> poseWorld;
    std::span<float> face;
    std::span<float> leftHand;
    std::span<float> rightHand;
    std::span<float> faceBlendShapes;
    std::span<float> faceTransform;
    // Height over width of the upright camera image; 0 or less means the source did not report it.
    float yAspect = 0.0f;
    // The weights come from the tracker's face rig rather than from the holistic model.
    bool faceFromFaceRig = false;

    // Sets every array to none and the scalars to their defaults.
    void Clear() { *this = HolisticFrame{}; }
};

}  // namespace Tolvane
