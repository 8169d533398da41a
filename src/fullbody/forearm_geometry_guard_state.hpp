#pragma once
// Forearm collapse guard of the pose feed: per track and side, the ratio of forearm length (elbow to
// wrist) over shoulder width (joints 195 to 196) is compared with a baseline learned from the track's
// own poses. When it falls below the enter ratio (or the side's geometry turns non-finite) the side's
// elbow, wrist and three hand joints are held at their last accepted positions, carried by the torso's
// rotation since then (or only by the shoulder's translation when the torso turned more than 90 degrees
// in one step), until the ratio is back at the exit ratio for the recovery count of poses. A hold with
// valid geometry times out after 1 s and restarts the warm-up; a hold on invalid geometry lasts while the
// geometry stays invalid. The shoulder itself is never changed.
//
// Joints are the SMPL-X block of the 555-joint frame in camera millimetres. Times are engine unscaled
// seconds. Plain data and functions; no allocation.
#include <cstdint>
#include <span>

#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace Orvat {

// Hold record of one side: kept for inspection, it produces no output.
struct ArmLockLog {
    float holdStart = 0.0f;  // unscaled seconds
    int holdPackets = 0;
    float minRatio = 0.0f;
    float maxRatio = 0.0f;
    float nextProgress = 0.0f;
    bool translateOnly = false;
    bool lastLoggedTranslateOnly = false;
    int translatePackets = 0;
    float bodyStepDeg = 0.0f;
    bool timeoutLogged = false;
    float holdSeconds = 0.0f;  // duration, written when the record closes
};

// Guard state of one track and side (the right and the left state have the same fields).
struct ForearmGeometryGuardState {
    int warmupCount = 0;
    float baselineForearmOverShoulders = 0.0f;
    bool holding = false;
    int recoveryGoodPackets = 0;
    bool hasAcceptedPose = false;
    engine::Vector3 acceptedShoulder{}, acceptedElbow{}, acceptedWrist{}, acceptedMiddle1{}, acceptedThumb{},
        acceptedMiddle{};
    bool hasAcceptedBodyFrame = false;
    engine::Quaternion acceptedBodyFrame = engine::Quaternion::identity();
    bool hasLastAppliedBodyFrame = false;
    engine::Quaternion lastAppliedBodyFrame = engine::Quaternion::identity();
    ArmLockLog log;
};
using RightForearmGeometryGuardState = ForearmGeometryGuardState;
using LeftForearmGeometryGuardState = ForearmGeometryGuardState;

// The joints one side's guard reads and holds.
struct ForearmSide {
    int shoulder, elbow, wrist, middle1, thumb, middle;
    int jointsNeeded;  // the frame must hold this many joints for the side to be guarded
};
inline constexpr ForearmSide kRightForearm{196, 198, 200, 205, 219, 220, 221};
inline constexpr ForearmSide kLeftForearm{195, 197, 199, 204, 217, 218, 219};

// The guard's settings (both sides share them). Out-of-range values are clamped where they are read:
// warm-up and recovery to at least 1, enter to 0.1..0.95, exit to enter..1, alpha to 0..1.
struct ForearmGuardSettings {
    int warmupPackets = 8;
    float enterRatio = 0.65f;
    float exitRatio = 0.8f;
    int recoveryPackets = 3;
    float baselineAlpha = 0.05f;
};

struct ForearmGuard {
    static constexpr float ArmBodyFrameMaxStepDegrees = 90.0f;
    static constexpr float ArmLockTimeoutSeconds = 1.0f;
    static constexpr float ArmLockProgressIntervalSeconds = 1.0f;

    // One processed pose of one side (the frame holds at least side.jointsNeeded joints): warm-up,
    // watch, hold or release as described above; held joints are written into `joints` in place.
    static void Guard(ForearmGeometryGuardState& state, const ForearmSide& side, const ForearmGuardSettings& settings,
                      std::span<engine::Vector3> joints, float now);

    // Torso frame from the hips 180, 181 and the shoulders 195, 196: +Z forward (across x up), +Y up
    // (shoulder mid-point above the hip mid-point, made orthogonal to the shoulder line). False (and
    // identity) when a joint is non-finite or the frame is degenerate. `joints` holds at least 197.
    static bool TryBuildArmBodyFrame(std::span<const engine::Vector3> joints, engine::Quaternion& frame);

    // Closes the record of a holding state (its duration from holdStart to now).
    static void CloseRecord(ForearmGeometryGuardState& state, float now);
};

}  // namespace Orvat
