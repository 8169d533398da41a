#pragma once
// Hand contacts between two humanoid rigs of other proportions. A muscle-space pose copy keeps joint
// angles, not positions, so hands that touch each other or the face on the source float apart or pass
// through each other on the target. Once per frame a contact proxy is built from the source: its head,
// neck and hands scaled about its hips by s = (target arm length) / (source arm length), and one target
// point per hand, pulled towards the other hand when the hands are close (a clap). Then each target arm
// is re-aimed by an analytic two-bone solve so that the hand reaches its proxy target placed relative to
// the target's own head, blended in by a weight that is high for bent arms and for close hands and 0
// for a straight arm with the hands apart.
//
// All positions and rotations are world values of humanoid bones. Arm length: (|LUA - LLA| + |LLA - LH|
// + |RUA - RLA| + |RLA - RH|) / 2 over the upper arm, lower arm and hand positions.
// Clap weight of a hand distance d: 1 up to kClapRadius, falling linearly to 0 at twice that
// (0.5 at 0.3 m, 0 from 0.4 m); each hand target moves kHandClapOffset * clap towards the other hand.
// Reach weight of an arm with bone lengths a, b and the goal g from the shoulder: clamp01(1 - g / (a + b)).
// The arm solve turns the lower arm (the elbow angle towards the law-of-cosines angle for g) and then
// the upper arm (the shoulder-to-hand direction onto the goal direction), each as
// slerp(rotation, correction * rotation, w) with w = max(reach, clap); at w <= 1e-4 no bone is touched.
// The hand bone keeps its local rotation. Nothing here allocates. Main thread only.
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace hand_contact {

struct HandContactSettings {
    static constexpr float kClapRadius = 0.2f;       // metres: clap weight 1 below, 0 from twice this
    static constexpr float kHandClapOffset = 0.02f;  // metres each hand target moves at clap weight 1
    static constexpr float kHandHeightOffset = 0.0f; // metres both targets move along the proxy's up
};

// The contact proxy, in the source's world space, scaled about the source hips. When a build stops
// early only `valid` changes (to false); the other fields keep the last completed build.
struct HandContactProxy {
    bool valid = false;
    engine::Vector3 head{}, neck{};
    engine::Vector3 handL{}, handR{};
    engine::Vector3 targetL{}, targetR{};  // after the clap pull and the height offset
    engine::Quaternion handRotL{}, handRotR{};  // source hand world rotations at the build
};

// World values of the source bones the proxy is built from. Without a neck the head stands in for it.
struct ContactSourcePose {
    engine::Vector3 hips{}, head{}, neck{}, spine{};
    bool hasNeck = false, hasSpine = false;
    engine::Vector3 upperArmL{}, lowerArmL{}, handL{};
    engine::Vector3 upperArmR{}, lowerArmR{}, handR{};
    engine::Quaternion handRotL{}, handRotR{};
};

// The weights of one arm solve.
struct ArmSolveWeights {
    float weight = 0.0f;  // the one used: max(reach, clap), or 0 when nothing was touched
    float reach = 0.0f;
    float clap = 0.0f;
};

// See the file comment. Not finite in, not finite out.
float ClapWeight(float handDistance);
float ArmLength(engine::Vector3 upperL, engine::Vector3 lowerL, engine::Vector3 handL, engine::Vector3 upperR,
                engine::Vector3 lowerR, engine::Vector3 handR);

// Fills the proxy from the source pose and the target's arm length. False (valid false) when the
// source arm length is below 1e-4 m or not finite (a source with a non-finite pose gives no proxy).
bool BuildContactProxy(const ContactSourcePose& source, float targetArmLength, HandContactProxy& proxy);

// Re-aims the arm upper -> lower -> hand at `goal` (world), with the clap weight of this hand (see the
// file comment). The elbow step is skipped for a straight or flat-folded arm (|normalised cross|^2 <=
// 0.5), the shoulder step when the hand or the goal is at the shoulder (squared distance <= 1e-8).
ArmSolveWeights SolveArm(engine::Transform& upper, engine::Transform& lower, const engine::Transform& hand,
                         engine::Vector3 goal, float clapWeight);

// (target root rotation) * Inverse(source root rotation), the roots being the animators' objects: maps
// an offset measured in the source avatar's frame into the target avatar's frame.
engine::Quaternion FrameFix(const engine::Animator& source, const engine::Animator& target);

// BuildContactProxy over the rigs' bones. False (valid false) when a source hips, head, upper arm,
// lower arm or hand, or a target upper arm, lower arm or hand is missing, or as BuildContactProxy.
bool BuildProxy(const engine::Animator& source, const engine::Animator& target, HandContactProxy& proxy);

// Re-aims one target arm (left or right) at the goal target head + FrameFix * (proxy target - proxy
// head), the clap weight taken from the proxy's hand distance. Weight 0 without touching anything when
// the target head or one of this side's arm bones is missing. Call only with a valid proxy.
ArmSolveWeights SolveHand(bool left, const engine::Animator& source, const engine::Animator& target,
                          const HandContactProxy& proxy);

}  // namespace hand_contact
