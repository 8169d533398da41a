#pragma once
// The performer's scripted motion: a pose (bone rotations and face weights) as a pure function of time,
// looping every kPerformerLoopSeconds.
//
// Pose rotations are relative to each bone's bind local rotation (local = bind * rotation), about the
// bone's bind axes. For the default avatar every bind rotation is identity, so the axes are the avatar
// root's: x towards the avatar's own right, y up, z forwards (the way it faces); a positive angle about
// y turns +z towards +x (left-handed engine frame). Face weights are named after the performer's own
// sides: EyeBlinkLeft closes the performer's left eye.
//
// The loop (seconds into it; every piece starts and ends at rest, so the loop is continuous):
//   0-4   both arms rise sideways from hanging (10 degrees out) to 150 degrees and come down; brows up
//   4-8   elbows bend forwards (left once, right twice) with the arms slightly out
//   0-8   speech-like jaw opening
//   8-12  the performer's right hand waves (upper arm out to the side, forearm up, swinging 25 degrees);
//         lips funnel and pucker
//   12-16 smile; a wink of the performer's left eye around 14
//   always: head yaw 25 degrees (period 8 s), nod 12 degrees (period 4 s), slight spine sway (period
//         16 s), blinks of both eyes at 3, 7, 11 and 15 s (0.25 s each)
#include <array>

#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/quaternion.hpp"

namespace android {

inline constexpr double kPerformerLoopSeconds = 16.0;
inline constexpr int kPerformerFaceWeightCount = 52;

struct PerformerPose {
    // Per humanoid bone (engine numbering); identity leaves the bone at bind.
    std::array<engine::Quaternion, engine::kHumanBoneCount> bones{};
    // Face weights 0 to 1 in the tracker's channel order (ARKit order), performer's own sides.
    std::array<float, kPerformerFaceWeightCount> face{};

    // Bind pose (the avatar's T-pose) with a neutral face.
    void SetRest();
    engine::Quaternion& operator[](engine::HumanBodyBones bone) { return bones[engine::ToIndex(bone)]; }
    const engine::Quaternion& operator[](engine::HumanBodyBones bone) const { return bones[engine::ToIndex(bone)]; }
};

// Angle helpers in the performer's terms (degrees), for scripts and tests.
// Upper arm raised sideways: 0 hangs down, 90 is the T-pose, 180 points up.
engine::Quaternion ArmElevation(bool leftSide, float degrees);
// Forearm bent forwards at the elbow (0 straight).
engine::Quaternion ElbowFlex(bool leftSide, float degrees);
// Head turned towards the performer's own left (positive) or right, and nodded down (positive pitch).
engine::Quaternion HeadTurn(float yawToLeftDegrees, float pitchDownDegrees);

// The scripted pose at `seconds` (any finite value; wrapped into the loop, negative times included).
void ScriptedPerformerPose(double seconds, PerformerPose& out);

}  // namespace android
