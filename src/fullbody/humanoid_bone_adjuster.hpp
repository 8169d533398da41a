#pragma once
// A simple lift for a humanoid puppet: finds the lowest humanoid bone and raises the hips so that
// nothing sinks below the floor plane y = 0. A foot, toe or arm bone below 0 lifts the hips by its
// depth plus footOffset; any other lowest bone lifts them smoothly once it is under 0.1: by the
// penetration below 0.1 plus elseOffset x smoothstep(penetration / elseOffset). Lying face up (the
// forward axis of hips, spine or chest within 30 degrees of world up), only the torso bones count.
// Leg bones of a side that the SMPL-X controller excludes from the floor contact are skipped.
//
// Runs in the late pass at the default order 0; placed after the controller on the same object it
// runs after it (creation order breaks the tie). Nothing without a humanoid rig with hips. Main
// thread only; no allocation.
#include <limits>

#include "fullbody/avatar_controller_smplx.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"

namespace Orvat {

class HumanoidBoneAdjuster : public engine::Component {
public:
    float footOffset = 0.02f;  // metres
    float elseOffset = 0.1f;   // metres, width of the gradual lift
    engine::Ref<engine::Animator> animator;             // the same object's when empty
    engine::Ref<AvatarControllerSmplx> smplxController;  // the same object's when empty; may stay empty

    // ---- Results of the last frame ----
    engine::HumanBodyBones LastLowestBone = engine::HumanBodyBones::LastBone;
    float LastHipLiftY = 0.0f;
    float LastLowestY = std::numeric_limits<float>::max();
    bool LastLowestIsFoot = false;
    bool LastTorsoFacingUp = false;

    void Start() override;
    void LateUpdate() override;
    // One lift (the late pass's work).
    void Adjust();
};

}  // namespace Orvat
