#pragma once
// Body solver of the full-body source puppet ("TolvaneAvatarKRB"). Its pose solve is dormant (nothing
// writes its pose inputs), so only these parts run:
// - binding at Start: the filter bank and the two hand solvers of its own object, the humanoid rig of
//   its own object, the hips, upper and lower legs, feet and toes, and the upper-leg fix-up: an upper leg
//   not below the hips and within 0.1 of their height is moved to 0.01 below them (same x and z; this
//   moves the puppet's bone). A rig that is missing or not human leaves "Animator is not human." in
//   ErrorMessage and binds nothing.
// - InitFilter: builds the filter bank the hand solvers use (the only builder; it must run before them).
// - SetMoCapMode / SetSensitivity: retune the bank (upperbody holds shoulders and hips at R 0.15).
// - Calibrate(status): 0 also raises `calibrate`; every call re-bases the hip reference: (baseX, baseY)
//   := the image midpoint of pose landmarks 23 and 24 with (spanX, spanZ) := (2, 5) when their
//   visibilities sum to more than 1.9, else (0.5, 0.5).
// - ResetCalibration: the four pitch and yaw angles := 0.
// Missing references make the operation that needs them do nothing. Main thread only.
#include <array>
#include <string>

#include "platform/engine/object.hpp"
#include "platform/engine/vector.hpp"

namespace engine {
class Animator;
}

namespace Orvat::Tolvane {

class FilterManager;
class AvatarHandLeft;
class AvatarHandRight;

// Capture mode of the full-body line (not the half-body line's enum of the same name).
enum class MoCapMode : int { jump = 0, flat = 1, upperbody = 2 };

class AvatarBody : public engine::Component {
public:
    static constexpr int PoseLandmarkCount = 33;
    static constexpr float DefaultHipsHeight = 0.8787938f;

    // ---- references (bound at Start from the own object when not set) ----
    engine::Ref<FilterManager> fm;
    engine::Ref<AvatarHandLeft> lh;
    engine::Ref<AvatarHandRight> rh;
    engine::Ref<engine::Animator> animator;

    // ---- settings and state ----
    MoCapMode mocapmode = MoCapMode::jump;
    bool calibrate = false;  // consumed by the pose solve, which does not run
    float baseX = 0.5f, baseY = 0.5f, spanX = 2.0f, spanZ = 5.0f;
    float pitchdeg = 0.0f, pitchdeglower = 0.0f, pitchdegupper = 0.0f, pitchdegfeet = 0.0f, yawdeg = 0.0f;
    engine::Vector3 movementSenstivity{0.005f, 0.005f, 0.005f};  // spelt so
    bool poseStreamLive = false;  // cleared by the tracking solution's start, read by nothing
    std::string ErrorMessage;

    // ---- pose inputs (nothing writes them in this system) ----
    std::array<engine::Vector3, PoseLandmarkCount> PoseLandmarks{};
    std::array<float, PoseLandmarkCount> PoseVisibilities{};

    void Start() override;

    // Binds `rig` as above; false (with ErrorMessage) when it is missing or not human.
    bool MapToAvatarBone(engine::Animator* rig);
    void InitFilter(int sensitivity);
    void SetMoCapMode(MoCapMode mode);
    void SetSensitivity(int sensitivity);
    void Calibrate(int status);
    void ResetCalibration();

private:
    engine::Ref<engine::Transform> hips_;
};

}  // namespace Orvat::Tolvane
