#pragma once
// Hand solver of the full-body source puppet ("TolvaneAvatarKRB"), one design for both sides
// (AvatarHandLeft and AvatarHandRight pick the side's constants). The full-body tracking solution writes
// the hand's 21 landmarks (normalised image x, y, depth in width units; x already mirrored), sets
// `received` and `validInput`, and calls FixeUpdate, right hand first.
//
// One solve (nothing at all while `received` is false):
//   tracked    lastValidTime := motion-clock unscaled time; the landmarks go through the bank's hand
//              filters (filteredlandmarks; the raw ones are kept in diagnosticConsumedLandmarks); curls
//              from the joint angles (thumb 0.2..0.5 rad, the others 0..100 degrees -> 0..1); raw
//              reliability l (ComputeSizeReliability, or with useRobustGate off the wrist-to-middle
//              knuckle distance 0.02..0.035 cubed); lerp := Kalman then One Euro of l; the hand's look
//              rotation from the palm (One Euro filtered, rr) and the four knuckle segments' look
//              rotations;
//   missing    depre falls by 0.1 per solve (0 after ten) and lerp := Kalman of depre * l;
//   posing     (both cases, L = lerp) the hand bone's world rotation := nlerp(rotFromArm, rr, L); the
//              spread of each long finger from its marker against the hand; every finger bone's local
//              rotation from the Euler tables x curl x L; inout := HandSpread::Inout x L. A lost hand
//              therefore relaxes as lerp falls.
//
// ComputeSizeReliability: smoothstep of the landmarks' x/y bounding-box diagonal over handSizeRange
// times one minus the smoothstep of the mean 3D movement since the previous valid solve over
// jitterRange (1 on the first frame).
//
// Binding (Start, or the first solve when Start has not run): the rig and the filter bank of the own
// object, and four markers ("indexL".."pinkyL" or "indexR".."pinkyR") placed at the proximal finger
// objects ("index1.L".."pinky1.R") under their parents. Without a built bank (the body solver's
// InitFilter) or without the markers the solve is skipped altogether (lerp keeps its value, the input
// flags stay as written), and the first skip logs a warning. Bones the rig lacks are not written. Main thread only;
// nothing allocates per solve.
#include <array>
#include <span>

#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace Orvat::Tolvane {

class FilterManager;

class SourceHandSolver : public engine::Component {
public:
    static constexpr int LandmarkCount = 21;
    static constexpr int MarkerCount = 4;  // index, middle, ring, little

    // ---- input, written by the tracking solution before every solve ----
    std::array<engine::Vector3, LandmarkCount> landmarks{};
    bool received = false;
    bool validInput = false;
    // World rotation of the lower arm (the body pose solve's; zero, read as identity, when unset).
    engine::Quaternion rotFromArm{0.0f, 0.0f, 0.0f, 0.0f};

    // ---- output ----
    float lerp = 0.0f;  // hand reliability after Kalman and One Euro smoothing, 0..1
    float l = 0.0f;     // last raw reliability
    float depre = 1.0f;
    float lastValidTime = -999.0f;  // motion-clock unscaled time of the last valid solve
    std::array<engine::Vector3, LandmarkCount> filteredlandmarks{};
    std::array<engine::Vector3, LandmarkCount> diagnosticConsumedLandmarks{};
    float lthumb = 0.0f, lindex = 0.0f, lmiddle = 0.0f, lring = 0.0f, lpinky = 0.0f;  // curls 0..1
    float thumb = 0.0f;                                            // radians, times lerp
    float index = 0.0f, middle = 0.0f, ring = 0.0f, pinky = 0.0f;  // degrees, times lerp
    float inout = 0.0f;                                            // finger spread 0..1.5, times lerp
    float handSize = 0.0f, dbgHandJitter = 0.0f;
    engine::Quaternion rot = engine::Quaternion::identity();
    engine::Quaternion rr = engine::Quaternion::identity();
    engine::Quaternion rotindex = engine::Quaternion::identity(), rotmid = engine::Quaternion::identity(),
                       rotring = engine::Quaternion::identity(), rotpinky = engine::Quaternion::identity();
    double diagnosticFilterTimestamp = 0.0;
    float diagnosticFilterDt = 0.0f;

    // ---- settings (code defaults) ----
    bool useRobustGate = true;
    engine::Vector2 handSizeRange{0.05f, 0.12f};
    float sizeHysteresisFactor = 0.7f;
    engine::Vector2 jitterRange{0.004f, 0.02f};
    // Euler degrees per unit curl and unit lerp. The left solver never reads its four knuckle tables;
    // the right one rewrites them every solve.
    engine::Vector3 lthumb1, lthumb2, lthumb3;
    engine::Vector3 lindex1, lindex2, lindex3;
    engine::Vector3 lmiddle1, lmiddle2, lmiddle3;
    engine::Vector3 lring1, lring2, lring3;
    engine::Vector3 lpinky1, lpinky2, lpinky3;

    void Start() override;
    // One solve step (spelt so: its callers use this name).
    void FixeUpdate();
    // The robust reliability of 21 filtered landmarks (updates handSize, dbgHandJitter and the previous
    // frame); 0 with fewer landmarks.
    float ComputeSizeReliability(std::span<const engine::Vector3> points);

    bool isLeft() const { return left_; }
    // Rig, bank and markers were found.
    bool bound() const { return bound_; }
    engine::Transform* Marker(int finger) const { return markers_[static_cast<std::size_t>(finger)].get(); }

protected:
    explicit SourceHandSolver(bool left);

private:
    void Bind();
    bool BankBuilt() const;
    void SolveTracked(FilterManager& bank);
    void Pose();

    bool left_;
    bool bindTried_ = false;
    bool bound_ = false;
    bool warned_ = false;
    engine::Ref<engine::Animator> animator_;
    engine::Ref<FilterManager> bank_;
    std::array<engine::Ref<engine::Transform>, MarkerCount> markers_{};
    engine::Quaternion handOffset_, markerOffset_;

    std::array<engine::Vector3, LandmarkCount> _prevFiltered{};
    bool _prevFilteredValid = false;
    bool _sizeLatch = false;
};

}  // namespace Orvat::Tolvane
