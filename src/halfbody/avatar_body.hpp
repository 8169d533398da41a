#pragma once
// Legacy body solver: its input arrays are written by the router every routed frame, then FixeUpdate
// runs one solve.
// Stand-in: the full component comes with its own subsystem.
//
// The arrays are created with the component and written in place; absent frame parts leave the previous
// contents. avatarBonePoint is empty until the solver binds its rig (32 points then).
#include <array>
#include <vector>

#include "halfbody/bone_point.hpp"
#include "platform/engine/object.hpp"

namespace Tolvane {

class AvatarBody : public engine::Component {
public:
    // One solve from the current inputs (name spelled so).
    virtual void FixeUpdate();

    std::array<engine::Vector3, 33> PoseLandmarks{};
    std::array<float, 33> PoseVisibilities{};
    std::array<engine::Vector3, 33> WorldPoseLandmarks{};
    std::array<float, 33> WorldPoseVisibilities{};
    std::array<engine::Vector3, 478> faceLandmarks{};
    bool received = false;
    bool validInput = false;
    bool validFaceInput = false;
    std::vector<BonePoint> avatarBonePoint;
};

}  // namespace Tolvane
