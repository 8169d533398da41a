#pragma once
// Generation 2 of the earlier blenders (see mo_cap_anim_blender.hpp for binding and weights): assumes the
// tracking arrives at `inputFrameRate` and the display runs at `outputFrameRate`, takes a new input on
// every r-th late pass (r = output / input rate rounded half to even, at least 1), interpolates between
// the last two inputs or extrapolates from the last one in the second half of an input period, limits
// the change per frame by bone type (body 45, limb 90, finger 60 degrees) and smooth-damps the result.
//
// Guards: a rounded ratio below 1 (output rate at most half the input rate, or a rate <= 0 or not
// finite) counts as 1, so every pass is an input frame; a non-positive input rate disables the
// prediction and the adaptive scaling (the base smoothing values apply). The rates are read at binding
// (adaptive smoothing) and on every pass (r, prediction).
#include "halfbody/mo_cap_anim_blender.hpp"

class MoCapAnimBlender2 : public MoCapAnimBlenderBase {
public:
    enum class BoneType { Body = 0, Limb = 1, Finger = 2 };
    // Hips, spine, chest, neck, head and any unlisted bone: Body; shoulders, arms, hands, legs, feet and
    // toes: Limb; the 30 finger bones: Finger.
    static BoneType TypeOf(engine::HumanBodyBones bone);

    // Inputs of every position := the own bone's current local rotation (identity where empty), both
    // velocity sets and the pass counter := 0.
    void Calibrate() override;

    // The pass rhythm for the current rates: r >= 1.
    int InputPeriod() const;

    float inputFrameRate = 30.0f;
    float outputFrameRate = 60.0f;
    bool enableInterpolation = true;
    bool enablePrediction = true;
    float baseSmoothTime = 0.05f;
    float baseMaxAngularSpeed = 10.0f;
    bool useAdaptiveSmoothing = true;
    bool enableRangeLimiting = true;
    float bodyBoneMaxAngle = 45.0f;  // degrees per frame
    float limbBoneMaxAngle = 90.0f;
    float fingerBoneMaxAngle = 60.0f;

    float frameRateRatio = 2.0f;  // output / input rate, set at binding
    int frameCounter = 0;
    bool isNewInputFrame = false;
    float interpolationAlpha = 0.0f;
    float adaptiveSmoothTime = 0.05f;
    float adaptiveMaxAngularSpeed = 10.0f;
    std::array<engine::Quaternion, kBoneCount> lastInputRotations{}, currentInputRotations{}, predictedRotations{};
    std::array<engine::Vector3, kBoneCount> rotationVelocities{};  // prediction, radians per second about the axis
    std::array<engine::Quaternion, kBoneCount> previousFrameRotations{};  // output before this pass
    std::array<engine::Vector4, kBoneCount> angularVelocities{};  // smooth-damp, per component

protected:
    void OnBound() override;
    void BlendBones(float dt) override;

private:
    float MaxAngle(BoneType type) const;
};
