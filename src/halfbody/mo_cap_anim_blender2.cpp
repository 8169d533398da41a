/*
 * Treats the blended pose as an input that arrives at a lower rate than the output and fills the
 * passes in between. Every InputPeriod passes BlendBones samples a new input; on the others it
 * interpolates between the last two samples and, when enabled, extrapolates beyond the newer one.
 * The target is then limited in angle and smoothed with the shared damping step. OnBound derives
 * the smoothing settings and resets the history, while Calibrate restarts the history from the
 * current pose.
 */
#include "halfbody/mo_cap_anim_blender2.hpp"

#include <cmath>
#include <cstddef>

#include "platform/engine/mathf.hpp"

using engine::HumanBodyBones;
using engine::Quaternion;

namespace {

constexpr float kRadToDeg = 57.29577951308232f;
constexpr float kDegToRad = 0.017453292519943295f;

// Keeps zero, negative, infinite and NaN rates out of the divisions below.
bool Positive(float v) { return std::isfinite(v) && v > 0.0f; }

}  // namespace

MoCapAnimBlender2::BoneType MoCapAnimBlender2::TypeOf(HumanBodyBones bone) {
    using B = HumanBodyBones;
    const int id = static_cast<int>(bone);
    // Depends on the finger ids forming one unbroken run from the left thumb to the right little
    // finger. Bones matched neither here nor in the switch, such as hips, spine, neck and head,
    // count as Body.
    if (id >= static_cast<int>(B::LeftThumbProximal) && id <= static_cast<int>(B::RightLittleDistal))
        return BoneType::Finger;
    switch (bone) {
        case B::LeftShoulder: case B::RightShoulder: case B::LeftUpperArm: case B::RightUpperArm:
        case B::LeftLowerArm: case B::RightLowerArm: case B::LeftHand: case B::RightHand:
        case B::LeftUpperLeg: case B::RightUpperLeg: case B::LeftLowerLeg: case B::RightLowerLeg:
        case B::LeftFoot: case B::RightFoot: case B::LeftToes: case B::RightToes:
            return BoneType::Limb;
        default:
            return BoneType::Body;
    }
}

float MoCapAnimBlender2::MaxAngle(BoneType type) const {
    switch (type) {
        case BoneType::Limb: return limbBoneMaxAngle;
        case BoneType::Finger: return fingerBoneMaxAngle;
        case BoneType::Body: break;
    }
    return bodyBoneMaxAngle;
}

int MoCapAnimBlender2::InputPeriod() const {
    if (!Positive(inputFrameRate) || !Positive(outputFrameRate)) return 1;
    // Rounding to 0 (output at most half the input rate) would make "every r-th pass" a division by zero.
    const int r = engine::Mathf::RoundToInt(outputFrameRate / inputFrameRate);
    return r < 1 ? 1 : r;
}

void MoCapAnimBlender2::OnBound() {
    const bool rates = Positive(inputFrameRate) && Positive(outputFrameRate);
    frameRateRatio = rates ? outputFrameRate / inputFrameRate : 1.0f;
    if (useAdaptiveSmoothing && rates) {
        // With 30 inputs and 60 outputs per second the smooth time is halved and the speed limit
        // doubled. Both are computed here only, so rates changed after binding alter InputPeriod
        // but not these two values.
        adaptiveSmoothTime = baseSmoothTime * inputFrameRate / outputFrameRate;
        adaptiveMaxAngularSpeed = baseMaxAngularSpeed * outputFrameRate / inputFrameRate;
    } else {
        adaptiveSmoothTime = baseSmoothTime;
        adaptiveMaxAngularSpeed = baseMaxAngularSpeed;
    }
    frameCounter = 0;
    lastInputRotations.fill(Quaternion::identity());
    currentInputRotations.fill(Quaternion::identity());
    predictedRotations.fill(Quaternion::identity());
    rotationVelocities.fill(engine::Vector3{});
    angularVelocities.fill(engine::Vector4{});
    previousFrameRotations = currentJointsRotation;
}

void MoCapAnimBlender2::Calibrate() {
    // Gives both input samples the same rotation, so interpolation starts at rest in the present
    // pose. An empty position gets identity.
    for (std::size_t i = 0; i < kBoneCount; ++i) {
        const engine::Transform* own = selfJoints[i].get();
        const Quaternion q = own != nullptr ? own->localRotation() : Quaternion::identity();
        lastInputRotations[i] = currentInputRotations[i] = predictedRotations[i] = q;
    }
    rotationVelocities.fill(engine::Vector3{});
    angularVelocities.fill(engine::Vector4{});
    frameCounter = 0;
}

void MoCapAnimBlender2::BlendBones(float dt) {
    // Counted before the test, so after a reset the first sample is taken on pass r, not on the
    // first pass.
    ++frameCounter;
    const int r = InputPeriod();
    isNewInputFrame = frameCounter % r == 0;
    // With r = 4 alpha runs 0, 0.25, 0.5, 0.75, starting at 0 on the pass that takes a sample.
    interpolationAlpha = enableInterpolation ? static_cast<float>(frameCounter % r) / static_cast<float>(r) : 1.0f;
    const bool predictRate = Positive(inputFrameRate);

    for (int i = 0; i < kBoneCount; ++i) {
        if (!Bound(i)) continue;
        const auto k = static_cast<std::size_t>(i);
        const Quaternion blended = Blend(i, srcJoints[k]->localRotation());

        if (isNewInputFrame) {
            lastInputRotations[k] = currentInputRotations[k];
            currentInputRotations[k] = blended;
            if (enablePrediction) {
                // The change is taken on the left, current = delta * last, and the prediction
                // below multiplies on the same side; the two must agree.
                const Quaternion delta = currentInputRotations[k] * Quaternion::Inverse(lastInputRotations[k]);
                float angle = 0.0f;
                engine::Vector3 axis;
                delta.ToAngleAxis(angle, axis);
                // Takes the short way round: 350 degrees becomes -10 about the same axis.
                if (angle > 180.0f) angle -= 360.0f;  // (-180, 180]
                // Angle per input period times the input rate gives radians per second: 10 degrees
                // at 30 inputs is about 5.24.
                rotationVelocities[k] = predictRate ? axis * (angle * kDegToRad * inputFrameRate) : engine::Vector3{};
            }
        }

        Quaternion target;
        const float alpha = interpolationAlpha;
        if (!enableInterpolation) {
            // The first half of the period moves from the last sample to the current one, arriving
            // at alpha 0.5; the second half can then go on into the prediction.
            target = currentInputRotations[k];
        } else if (enablePrediction && alpha > 0.5f && predictRate) {
            const engine::Vector3 v = rotationVelocities[k];
            const float speed = v.magnitude();
            // At 5.24 radians per second, 30 inputs and alpha 0.75, this is 5.24 * 0.25 * 2 / 30,
            // or about 5 degrees. The slerp below takes half of that, so the target leads by about
            // 2.5 degrees.
            const float degrees = speed * (alpha - 0.5f) * 2.0f / inputFrameRate * kRadToDeg;
            // A tiny angle skips the prediction, which also avoids dividing by a speed of 0.
            predictedRotations[k] = degrees < 0.001f
                                        ? currentInputRotations[k]
                                        : Quaternion::AngleAxis(degrees, v * (1.0f / speed)) * currentInputRotations[k];
            target = Quaternion::Slerp(currentInputRotations[k], predictedRotations[k], 2.0f * (alpha - 0.5f));
        } else {
            target = Quaternion::Slerp(lastInputRotations[k], currentInputRotations[k], 2.0f * alpha);
        }

        const Quaternion last = currentJointsRotation[k];
        // q and -q are the same rotation; choosing the sign nearer the last output keeps the later
        // steps on the short path.
        if (Quaternion::Dot(target, last) < 0.0f) target = -target;
        if (enableRangeLimiting) {
            const float m = MaxAngle(TypeOf(bonesToUse[k]));
            const float a = Quaternion::Angle(target, last);
            // Moves the target back along the arc to exactly m degrees from the last output: with
            // m = 30 and a = 60 it lands halfway. The limit applies per pass and is not scaled by
            // dt.
            if (a > m) target = Quaternion::Slerp(last, target, m / a);
        }
        previousFrameRotations[k] = last;
        const Quaternion out =
            SmoothDampRenormalized(last, target, angularVelocities[k], adaptiveSmoothTime, adaptiveMaxAngularSpeed, dt);
        selfJoints[k]->SetLocalRotation(out);
        currentJointsRotation[k] = out;
    }
}
