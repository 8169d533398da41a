#pragma once
// Left/right mirroring of the full-body frame: the partner tables of its SMPL-X block, of the holistic
// pose landmarks and of the body model's face weights, and the horizontal mirror of the joint array.
//
// Each table entry holds the index of its mirror partner; an entry without one holds its own index.
// - SmplxPartner (42, index = joint - 179): the joint whose name swaps a leading 'l'/'r'.
// - MpPosePartner (33): the holistic pose landmarks' left/right pairs (0 is the nose, 1..10 the eyes, ears
//   and mouth corners, then 11..32 odd/even pairs).
// - FacePartner (53): the weight whose name swaps a "Left"/"Right" ending.
// The tables are built once, on first use, and never change.
#include <array>
#include <span>

#include "tracking/amode_constants.hpp"

namespace Orvat {

class AvatarPoseMirror {
public:
    static constexpr int SmplxFirstJoint = 179;
    static constexpr int SmplxCount = AModeNative::AModeConstants::SmplxJointCount;  // 42
    static constexpr int MpPoseCount = 33;
    static constexpr int FaceCount = AModeNative::AModeConstants::FaceBlendshapeCount;  // 53

    static const std::array<int, SmplxCount>& SmplxPartner();
    static const std::array<int, MpPoseCount>& MpPosePartner();
    static const std::array<int, FaceCount>& FacePartner();

    // dst := the pose of src seen in a horizontally flipped image: every joint j < jointCount becomes
    // (-x, y, z); when jointCount > 220 (the SMPL-X block 179..220 is present) each block joint then
    // takes its partner's reflected position. Joints outside the block are only reflected. Both spans
    // hold x, y, z per joint; jointCount is cut to what both hold (<= 0 writes nothing). src and dst
    // must not overlap.
    static void MirrorJoints(std::span<const float> src, std::span<float> dst, int jointCount);

    struct Box {
        float x1, y1, x2, y2;
    };
    // The person box (source pixels) in the flipped image: (W - x2, y1, W - x1, y2).
    static Box MirrorBox(Box box, float frameWidth) { return {frameWidth - box.x2, box.y1, frameWidth - box.x1, box.y2}; }
};

}  // namespace Orvat
