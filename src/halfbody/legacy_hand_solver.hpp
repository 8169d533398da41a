#pragma once
// Legacy hand solver of the half-body line (one design for both sides; AvatarHandLeft and
// AvatarHandRight pick the mirrored constants). It sits on the legacy solver rig beside the filter bank.
//
// Per routed frame the router sets `received`, `validInput` and, for a present hand, the 21 hand
// landmarks (normalised image x, y and relative depth z), then calls FixeUpdate unless the tracked-rig
// solver's pose-wrist fallback for this side is active. The body solver writes `rotFromArm` (lower-arm
// world rotation) before the hands run.
//
// Published: `lerp`, the hand confidence in [0, 1] (exactly 1 while the hand is tracked; after a loss it
// follows the filter bank's scalar filter towards 0, the target reaching 0 after ten calls), and the curls
// lthumb, lindex, lmiddle, lring, lpinky in [0, 1]. Written on the rig: the hand bone's world rotation
// (nlerp from rotFromArm to the filtered palm rotation by `lerp`) and the fifteen finger bones' local
// rotations (Euler degrees: joint vectors scaled by curl and confidence, proximal joints from curl and a
// spread measured against four reference objects created at start).
//
// Binding (Start): the humanoid Animator and the FilterManager of the same object, the four proximal
// finger nodes ("index1.L", "middle1.L", "ring1.L", "pinky1.L", or ".R"), and the reference objects
// "indexL".."pinkyL" (or "indexR".."pinkyR") created at those nodes' world pose under their parents. When
// any of these is missing an error names it and the solver stays inert: FixeUpdate then only clears
// `received` and `validInput`. Degenerate landmarks give zero vectors and zero angles, never NaN.
// Main thread only; no allocation per frame.
#include <array>

#include "filters/filter_manager.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace Tolvane {

class LegacyHandSolver : public engine::Component {
public:
    static constexpr int kLandmarkCount = 21;
    static constexpr int kFingerCount = 4;  // index, middle, ring, little

    void Start() override;
    // One solve from the current inputs (name spelled so).
    virtual void FixeUpdate();

    bool isLeft() const { return left_; }
    // Start found everything the solve needs.
    bool bound() const { return bound_; }

    // ---- router inputs ----
    std::array<engine::Vector3, kLandmarkCount> landmarks{};  // (x, y, z) in normalised image coordinates
    bool received = false;
    bool validInput = false;
    engine::Quaternion rotFromArm = engine::Quaternion::identity();  // written by the body solver

    // ---- outputs ----
    float lerp = 0.0f;  // hand confidence: 1 while tracked, decaying after loss
    float lthumb = 0.0f, lindex = 0.0f, lmiddle = 0.0f, lring = 0.0f, lpinky = 0.0f;  // curls 0..1

    // ---- joint angles at full curl, Euler degrees (scene values may replace them) ----
    // The proximal vectors of the four long fingers are kept for the scene; the proximal rotation is
    // built from spread and curl instead.
    engine::Vector3 lthumb1, lthumb2, lthumb3;
    engine::Vector3 lindex1, lindex2, lindex3;
    engine::Vector3 lmiddle1, lmiddle2, lmiddle3;
    engine::Vector3 lring1, lring2, lring3;
    engine::Vector3 lpinky1, lpinky2, lpinky3;

    // ---- state of the last valid frame ----
    engine::Quaternion rot = engine::Quaternion::identity();  // palm look rotation
    engine::Quaternion rr = engine::Quaternion::identity();   // filtered wrist target rotation
    std::array<engine::Quaternion, kFingerCount> fingerLook{  // first-segment look rotations
        engine::Quaternion::identity(), engine::Quaternion::identity(), engine::Quaternion::identity(),
        engine::Quaternion::identity()};
    float thumb = 0.0f;  // radians
    float index = 0.0f, middle = 0.0f, ring = 0.0f, pinky = 0.0f;  // degrees
    float l = 0.0f;       // palm-size confidence
    float depre = 1.0f;   // fade factor after a loss
    std::array<engine::Vector3, kLandmarkCount> filteredlandmarks{};

    // ---- binding ----
    engine::Ref<engine::Animator> animator;
    engine::Ref<FilterManager> fm;
    // Reference objects "index", "middle", "ring", "pinky" + side letter, under the proximal bones' parents.
    std::array<engine::Ref<engine::Transform>, kFingerCount> references{};

protected:
    explicit LegacyHandSolver(bool left);

private:
    void Solve();
    void WriteBones();

    bool left_;
    bool bound_ = false;
    // The side's constant offsets as rotations (Euler of the side's degrees), made once.
    engine::Quaternion wristOffset_;
    engine::Quaternion refOffset_;
    engine::Ref<engine::Transform> hand_;
    std::array<engine::Ref<engine::Transform>, 15> fingers_{};  // thumb..little, proximal..distal
    // Per finger bone the last Euler angles written and their rotation, reused while the angles repeat
    // bit for bit (a curl clamped at 0 or 1 gives the same angles frame after frame).
    struct EulerMemo {
        engine::Vector3 euler;
        engine::Quaternion rotation;
        bool valid = false;
    };
    std::array<EulerMemo, 15> fingerEuler_{};
};

}  // namespace Tolvane
