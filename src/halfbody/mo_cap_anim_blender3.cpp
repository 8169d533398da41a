/*
 * Carries a bound bone's rotation from the source rig to the output rig through two filters in a
 * row. The dead zone and the first smooth-damp steady the input, Blend mixes that with the idle
 * rig, and the second smooth-damp shapes what is written. The filters' memory sits in per-bone
 * arrays that the next pass continues from; Calibrate reseeds them from the current poses.
 */
#include "halfbody/mo_cap_anim_blender3.hpp"

#include <cstddef>

#include "halfbody/mo_cap_anim_blender4.hpp"

using engine::Quaternion;

void MoCapAnimBlender3::OnBound() {
    rawInputRotations.fill(Quaternion::identity());
    smoothedInputRotations.fill(Quaternion::identity());
    lastAcceptedInputs.fill(Quaternion::identity());
    inputVelocities.fill(engine::Vector4{});
    outputVelocities.fill(engine::Vector4{});
}

void MoCapAnimBlender3::Calibrate() {
    for (int i = 0; i < kBoneCount; ++i) {
        if (!Bound(i)) continue;
        const auto k = static_cast<std::size_t>(i);
        const Quaternion src = srcJoints[k]->localRotation();
        rawInputRotations[k] = smoothedInputRotations[k] = lastAcceptedInputs[k] = src;
        inputVelocities[k] = outputVelocities[k] = engine::Vector4{};
        currentJointsRotation[k] = selfJoints[k]->localRotation();
    }
}

float MoCapAnimBlender3::AcceptFraction(float angle) const {
    if (!enableDeadZone) return 1.0f;
    if (angle < deadZoneThreshold) return 0.0f;
    // Reached only with a positive range, so the division is safe.
    if (angle < deadZoneThreshold + deadZoneSmoothRange) {
        // With threshold 0.5 and range 1.0, an angle of 1.0 gives u = 0.5 and a share of 0.25, so
        // the accepted input moves 0.25 degrees.
        const float u = (angle - deadZoneThreshold) / deadZoneSmoothRange;
        return u * u;
    }
    return 1.0f;
}

void MoCapAnimBlender3::BlendBones(float dt) {
    for (int i = 0; i < kBoneCount; ++i) {
        if (!Bound(i)) continue;
        const auto k = static_cast<std::size_t>(i);
        const Quaternion raw = srcJoints[k]->localRotation();
        rawInputRotations[k] = raw;
        Quaternion accepted = raw;
        if (enableDeadZone) {
            const float f = AcceptFraction(Quaternion::Angle(raw, lastAcceptedInputs[k]));
            if (f <= 0.0f)
                accepted = lastAcceptedInputs[k];
            else if (f < 1.0f)
                accepted = Quaternion::Slerp(lastAcceptedInputs[k], raw, f);
        }
        // The next pass measures from the accepted rotation, not the raw one, so slow drift adds
        // up until it leaves the zone.
        lastAcceptedInputs[k] = accepted;
        smoothedInputRotations[k] = MoCapAnimBlender4::SmoothDampQuaternion(
            smoothedInputRotations[k], accepted, inputVelocities[k], inputSmoothTime, inputMaxSpeed, dt);
        const Quaternion blended = Blend(i, smoothedInputRotations[k]);
        // Starts from the last output kept here, not from the bone, so a rotation written to the
        // bone in between is not picked up.
        const Quaternion out = MoCapAnimBlender4::SmoothDampQuaternion(currentJointsRotation[k], blended,
                                                                      outputVelocities[k], outputSmoothTime,
                                                                      outputMaxSpeed, dt);
        selfJoints[k]->SetLocalRotation(out);
        currentJointsRotation[k] = out;
    }
}
