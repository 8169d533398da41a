#pragma once
// Generation 3 of the earlier blenders (see mo_cap_anim_blender.hpp for binding and weights): the legacy
// rig's rotation first passes a soft-edged dead zone (changes under `deadZoneThreshold` degrees from the
// last accepted input are dropped; up to `deadZoneSmoothRange` degrees beyond it they pass at the squared
// fraction of the way through the edge), then an input smooth-damp; the blend with the idle rig is then
// smooth-damped once more on the way out. Both smooth-damps are MoCapAnimBlender4::SmoothDampQuaternion
// (at a zero frame time the rotation holds and the velocity is zeroed).
#include "halfbody/mo_cap_anim_blender.hpp"

class MoCapAnimBlender3 : public MoCapAnimBlenderBase {
public:
    // Raw, smoothed and accepted input := the legacy bone's current local rotation, both velocities := 0,
    // last output := the own bone's current local rotation (bound positions only).
    void Calibrate() override;

    // Share of the way from the last accepted input to a raw rotation `angle` degrees from it: 0 below the
    // threshold, ((angle - threshold) / range)^2 inside the edge, 1 beyond it (and always with the zone off).
    float AcceptFraction(float angle) const;

    float inputSmoothTime = 0.05f;  // seconds
    float inputMaxSpeed = 150.0f;
    float outputSmoothTime = 0.02f;
    float outputMaxSpeed = 200.0f;
    bool enableDeadZone = true;
    float deadZoneThreshold = 0.5f;  // degrees
    float deadZoneSmoothRange = 1.0f;

    std::array<engine::Quaternion, kBoneCount> rawInputRotations{}, smoothedInputRotations{}, lastAcceptedInputs{};
    std::array<engine::Vector4, kBoneCount> inputVelocities{}, outputVelocities{};

protected:
    void OnBound() override;
    void BlendBones(float dt) override;
};
