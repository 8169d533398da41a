/*
 * Decides, for one arm side at a time, whether a new pose is kept as it is or overwritten with the
 * last accepted one. Guard turns the pose into a ratio and then learns from it during warm-up,
 * stores it through Accept, or passes it to HoldAndCount, which opens the record, rewrites the
 * distal joints through Hold and updates the counters. A hold replays what Accept last stored, so
 * one state must stay with one track and side and see its poses in time order.
 */
#include "fullbody/forearm_geometry_guard_state.hpp"

#include <cmath>
#include <limits>

#include "platform/engine/mathf.hpp"

namespace Orvat {

namespace {

using engine::Mathf;
using engine::Quaternion;
using engine::Vector3;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

bool IsFinite(const Quaternion& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Stores the pose a later hold replays. The torso frame also becomes the reference for the next
// step; when it cannot be built both flags drop, and Hold then follows the shoulder only.
void Accept(ForearmGeometryGuardState& s, const ForearmSide& side, std::span<const Vector3> joints) {
    s.hasAcceptedPose = true;
    s.acceptedShoulder = joints[side.shoulder];
    s.acceptedElbow = joints[side.elbow];
    s.acceptedWrist = joints[side.wrist];
    s.acceptedMiddle1 = joints[side.middle1];
    s.acceptedThumb = joints[side.thumb];
    s.acceptedMiddle = joints[side.middle];
    const bool built = ForearmGuard::TryBuildArmBodyFrame(joints, s.acceptedBodyFrame);
    s.hasAcceptedBodyFrame = built;
    s.hasLastAppliedBodyFrame = built;
    if (built) s.lastAppliedBodyFrame = s.acceptedBodyFrame;
}

void OpenRecord(ArmLockLog& log, float now) {
    log = ArmLockLog{};
    log.holdStart = now;
    // Infinite start limits let the first finite ratio set both minimum and maximum. A hold made
    // of invalid poses alone keeps them infinite.
    log.minRatio = Mathf::Infinity;
    log.maxRatio = Mathf::NegativeInfinity;
    log.nextProgress = now + ForearmGuard::ArmLockProgressIntervalSeconds;
}

// Runs after Hold because it reads the translateOnly flag set there. The ratio is relative to the
// baseline, or NaN for invalid geometry, which counts as a packet but leaves the limits alone.
void CountHeld(ArmLockLog& log, float ratio, float now) {
    ++log.holdPackets;
    if (std::isfinite(ratio)) {
        log.minRatio = Mathf::Min(log.minRatio, ratio);
        log.maxRatio = Mathf::Max(log.maxRatio, ratio);
    }
    if (log.translateOnly) ++log.translatePackets;
    if (log.translateOnly != log.lastLoggedTranslateOnly) log.lastLoggedTranslateOnly = log.translateOnly;
    // Reached only while geometry is invalid: with valid geometry Guard ends a hold of this age
    // before it gets here.
    if (now - log.holdStart >= ForearmGuard::ArmLockTimeoutSeconds) log.timeoutLogged = true;
    if (now >= log.nextProgress) log.nextProgress = now + ForearmGuard::ArmLockProgressIntervalSeconds;
}

// The five distal joints at their accepted positions, carried by the torso rotation since the accepted
// pose about the current shoulder, or moved with the shoulder only.
void Hold(ForearmGeometryGuardState& s, const ForearmSide& side, std::span<Vector3> joints) {
    // Set first as the fallback; only a torso step within the limit clears it.
    s.log.translateOnly = true;
    s.log.bodyStepDeg = kNaN;
    const Vector3 shoulder = joints[side.shoulder];
    Vector3* const distal[5] = {&joints[side.elbow], &joints[side.wrist], &joints[side.middle1], &joints[side.thumb],
                                &joints[side.middle]};
    const Vector3 accepted[5] = {s.acceptedElbow, s.acceptedWrist, s.acceptedMiddle1, s.acceptedThumb,
                                 s.acceptedMiddle};
    Quaternion current;
    if (s.hasAcceptedBodyFrame && ForearmGuard::TryBuildArmBodyFrame(joints, current)) {
        const Quaternion ref = s.hasLastAppliedBodyFrame ? s.lastAppliedBodyFrame : s.acceptedBodyFrame;
        // q and -q are the same rotation, hence the absolute value, and the cap keeps rounding
        // from handing Acos more than 1. A dot product of 0.966 is a half angle of 15 degrees, so
        // a step of 30. Above 0.999999, about 0.16 degrees, the step counts as zero.
        const float h = Mathf::Min(Mathf::Abs(Quaternion::Dot(ref, current)), 1.0f);
        const float step = h > 0.999999f ? 0.0f : 2.0f * Mathf::Acos(h) * Mathf::Rad2Deg;
        s.log.bodyStepDeg = step;
        if (step <= ForearmGuard::ArmBodyFrameMaxStepDegrees) {
            s.log.translateOnly = false;
            // The step is measured from the last applied frame but the turn from the accepted one,
            // so a gradual turn may exceed 90 degrees in total: torso frames at 60 and then 120
            // degrees are two steps of 60, and the arm is carried through the full 120.
            const Quaternion turn = current * Quaternion::Inverse(s.acceptedBodyFrame);
            for (int k = 0; k < 5; ++k) *distal[k] = shoulder + turn * (accepted[k] - s.acceptedShoulder);
            s.lastAppliedBodyFrame = current;
            s.hasLastAppliedBodyFrame = true;
            return;
        }
    }
    // A torso turn that large in one step is more likely a bad frame than a real turn: follow the
    // shoulder only, and keep the last applied frame as the reference.
    const Vector3 offset = shoulder.isFinite() ? shoulder - s.acceptedShoulder : Vector3::zero();
    // With a non-finite shoulder the offset is zero and the joints stay where they were accepted,
    // so the held joints remain finite.
    for (int k = 0; k < 5; ++k) *distal[k] = accepted[k] + offset;
}

// Holds the pose, opening the hold (and its record) when the side was not holding, and counts it.
void HoldAndCount(ForearmGeometryGuardState& s, const ForearmSide& side, std::span<Vector3> joints, float ratio,
                  float now) {
    if (!s.holding) {
        OpenRecord(s.log, now);
        s.holding = true;
        s.recoveryGoodPackets = 0;
    }
    Hold(s, side, joints);
    CountHeld(s.log, ratio, now);
}

}  // namespace

// Must run before the caller clears the holding flag, otherwise no duration is written; it leaves
// the flag to the caller.
void ForearmGuard::CloseRecord(ForearmGeometryGuardState& state, float now) {
    if (!state.holding) return;
    state.log.holdSeconds = now - state.log.holdStart;
}

bool ForearmGuard::TryBuildArmBodyFrame(std::span<const Vector3> joints, Quaternion& frame) {
    frame = Quaternion::identity();
    const Vector3 lhip = joints[180], rhip = joints[181], lsho = joints[195], rsho = joints[196];
    if (!lhip.isFinite() || !rhip.isFinite() || !lsho.isFinite() || !rsho.isFinite()) return false;
    Vector3 across = rsho - lsho;
    const float acrossLength = across.magnitude();
    if (!std::isfinite(acrossLength) || acrossLength <= 0.000001f) return false;
    across = across / acrossLength;
    Vector3 up = (lsho + rsho) * 0.5f - (lhip + rhip) * 0.5f;
    // Removes the part of up that runs along the shoulder line: across (1,0,0) and up (0.3,1,0)
    // leave (0,1,0). If the two are parallel nothing remains, and the length test rejects the
    // frame.
    up = up - across * Vector3::Dot(up, across);
    const float upLength = up.magnitude();
    if (!std::isfinite(upLength) || upLength <= 0.000001f) return false;
    up = up / upLength;
    Vector3 forward = Vector3::Cross(across, up);
    const float forwardLength = forward.magnitude();
    if (!std::isfinite(forwardLength) || forwardLength <= 0.000001f) return false;
    forward = forward / forwardLength;
    const Vector3 orthoUp = Vector3::Cross(forward, across).normalized();
    const Quaternion look = Quaternion::LookRotation(forward, orthoUp);
    if (!IsFinite(look)) return false;
    frame = look;
    return true;
}

void ForearmGuard::Guard(ForearmGeometryGuardState& s, const ForearmSide& side, const ForearmGuardSettings& settings,
                         std::span<Vector3> joints, float now) {
    const float width = Vector3::Distance(joints[195], joints[196]);
    const bool geometryOk = joints[side.shoulder].isFinite() && joints[side.elbow].isFinite() &&
                            joints[side.wrist].isFinite() && joints[side.middle1].isFinite() &&
                            joints[side.thumb].isFinite() && joints[side.middle].isFinite();
    float ratio = kNaN;
    bool valid = false;
    // The width test also covers the opposite shoulder, which geometryOk does not look at.
    if (std::isfinite(width) && width > 0.000001f && geometryOk) {
        const float forearm = Vector3::Distance(joints[side.elbow], joints[side.wrist]);
        if (std::isfinite(forearm) && forearm >= 0.0f) {
            ratio = forearm / width;
            valid = std::isfinite(ratio) && ratio >= 0.0f;
        }
    }

    if (!valid) {
        // Never let a broken side into the filters once there is a pose to hold; no time-out here.
        if (s.hasAcceptedPose) HoldAndCount(s, side, joints, kNaN, now);
        return;
    }

    const float alpha = Mathf::Clamp(settings.baselineAlpha, 0.0f, 1.0f);
    // The warm-up baseline is a running mean: ratios 0.6 and 0.7 give 0.65. Each counted pose is
    // accepted at once, so invalid geometry can be held before the baseline is complete. A
    // zero-length forearm is neither counted nor accepted.
    if (s.warmupCount < Mathf::Max(1, settings.warmupPackets)) {
        if (ratio <= 0.000001f) return;
        ++s.warmupCount;
        s.baselineForearmOverShoulders += (ratio - s.baselineForearmOverShoulders) / static_cast<float>(s.warmupCount);
        Accept(s, side, joints);
        return;
    }

    // With a baseline of 0.625, a forearm of 150 over shoulders of 400 gives 0.375 and u = 0.6,
    // below the default enter ratio; a forearm of 210 gives u = 0.84, above the default exit
    // ratio.
    const float u = ratio / Mathf::Max(s.baselineForearmOverShoulders, 0.00001f);
    const float enter = Mathf::Clamp(settings.enterRatio, 0.1f, 0.95f);
    if (s.holding) {
        // Keeping exit at or above enter gives hysteresis: at u = 0.7 with the defaults a held
        // side stays held, while a free one is accepted.
        const float exit = Mathf::Max(Mathf::Min(settings.exitRatio, 1.0f), enter);
        if (u >= exit) {
            ++s.recoveryGoodPackets;
            // Good poses short of the count fall through and are still held.
            if (s.recoveryGoodPackets >= Mathf::Max(1, settings.recoveryPackets)) {
                CloseRecord(s, now);
                s.holding = false;
                s.recoveryGoodPackets = 0;
                s.baselineForearmOverShoulders += (ratio - s.baselineForearmOverShoulders) * alpha;
                Accept(s, side, joints);
                return;
            }
        } else {
            s.recoveryGoodPackets = 0;
        }
        // The age runs from the opening of the hold and includes time spent on invalid geometry,
        // so a long invalid hold can end here at its first valid pose.
        if (now - s.log.holdStart >= ArmLockTimeoutSeconds) {
            // A collapse that long is the person's real pose (or a changed view): learn it afresh.
            CloseRecord(s, now);
            s.warmupCount = 0;
            s.baselineForearmOverShoulders = 0.0f;
            s.holding = false;
            s.recoveryGoodPackets = 0;
            Accept(s, side, joints);
            return;
        }
        HoldAndCount(s, side, joints, u, now);
        return;
    }

    if (u < enter && s.hasAcceptedPose) {
        HoldAndCount(s, side, joints, u, now);
        return;
    }
    // A held pose never reaches this update, so a collapse cannot drag the baseline down. At alpha
    // 0.05 a ratio of 0.6 moves 0.625 to 0.62375.
    s.baselineForearmOverShoulders += (ratio - s.baselineForearmOverShoulders) * alpha;
    Accept(s, side, joints);
}

}  // namespace Orvat
