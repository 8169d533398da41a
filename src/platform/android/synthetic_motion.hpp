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
//
// The full-body loop (kFullBodyLoopSeconds, for the host's full-body run; seen by FullBodyCamera(), the
// feet in view of the landscape 640 x 480 frame from 2.6 m; the hips translation moves the whole figure):
//   0-16  the loop above at 2 m
//   16-18 a step of 0.27 m towards the camera, the performer's left hand reaching out, fingers up, palm
//         to the camera, held as a fist (finger joints 60 degrees, thumb joints 30) about 1.2 m from it
//   18-20 the same hand open
//   20-21 a step back to 2.6 m
//   21-24 squat: thighs horizontal, shins vertical, hips 0.37 m down and 0.37 m back
//   24-27 the left knee raised (thigh horizontal, shin hanging)
//   27-30 arms crossed in front of the chest, the wrists past the midline
//   30-30.5 out of view (a side step of 3 m), 30.5-31.5 back, 31.5-31.7 out again, then back
//   33-34 a step forwards to 2 m
#include <array>

#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace android {

inline constexpr double kPerformerLoopSeconds = 16.0;
inline constexpr double kFullBodyLoopSeconds = 34.0;
inline constexpr int kPerformerFaceWeightCount = 52;

struct PerformerPose {
    // Per humanoid bone (engine numbering); identity leaves the bone at bind.
    std::array<engine::Quaternion, engine::kHumanBoneCount> bones{};
    // Face weights 0 to 1 in the tracker's channel order (ARKit order), performer's own sides.
    std::array<float, kPerformerFaceWeightCount> face{};
    // Added to the hips' bind position (avatar root axes, metres); the whole figure follows.
    engine::Vector3 hipsTranslation{};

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
// Thigh raised forwards at the hip (0 hanging, 90 horizontal); the same for both sides.
engine::Quaternion LegRaise(float degrees);
// Shin bent backwards at the knee (0 straight).
engine::Quaternion KneeFlex(float degrees);
// Every finger joint of one hand curled by `fingerDegrees`, the thumb joints by `thumbDegrees`.
void CurlFingers(PerformerPose& pose, bool leftSide, float fingerDegrees, float thumbDegrees);
// The pieces of the full-body loop as fixed poses (at the hips translation given).
void SquatPose(PerformerPose& out);
void RaisedLeftKneePose(PerformerPose& out);
void CrossedArmsPose(PerformerPose& out);
// The left arm reaching forwards with the fingers up and the palm to the camera, fist or open.
void ReachingHandPose(PerformerPose& out, bool fist);

// The scripted pose at `seconds` (any finite value; wrapped into the loop, negative times included).
void ScriptedPerformerPose(double seconds, PerformerPose& out);
// The full-body loop's pose at `seconds` (wrapped like the above).
void FullBodyPerformerPose(double seconds, PerformerPose& out);

}  // namespace android
