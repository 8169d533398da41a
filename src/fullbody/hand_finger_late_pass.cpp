/*
 * Puts hand and finger rotations on the puppet late in the frame, for side 0 (left) and side 1
 * (right). Submit scores an incoming landmark sample and stores it with its side; LateUpdate later
 * picks one path for the frame: relaxed fingers, the hybrid wrist path, the finger-only path, or
 * the side transition's own Decide. A path takes a sample as new once, by its submit serial, and
 * between samples works from the poses it kept. The hybrid path has its own trust state in _hybrid
 * but writes its poses and stamps into the side transition, so that the transition's dropout and
 * recovery code can carry on from them. Init has to run first, because LateUpdate does nothing
 * without a ready finger driver and the Access objects reach the rig through the pass pointer set
 * there.
 */
#include "fullbody/hand_finger_late_pass.hpp"

#include <algorithm>
#include <cmath>

#include "filters/motion_clock.hpp"
#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "fullbody/smplx_finger_driver.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "platform/engine/humanoid.hpp"

namespace Orvat {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

namespace {
// Side 0 is left and side 1 is right in the per-side arrays; the bone pairs built in Init follow
// the same order.
constexpr bool IsLeft(int side) { return side == 0; }
constexpr std::size_t Index(int side) { return static_cast<std::size_t>(side); }
}  // namespace

// ---- setup and input ----

void HandFingerLatePass::Init(SmplxFingerDriver* fingers, MoCapAnimBlender* transitionSettings) {
    _fingers = fingers;
    _transitionSettings = transitionSettings;
    // The component lookups are skipped when a reference is already held, so a repeated Init can
    // swap the driver and settings while keeping the rig, and still restarts the transition state
    // below.
    if (!_controller) _controller = GetComponent<AvatarControllerSmplx>();
    if (!_animator) _animator = GetComponent<engine::Animator>();
    for (int side = 0; side < 2; ++side) {
        // The side transition knows the rig only through its Access object, which forwards to this
        // pass; both fields must be set before the first Decide.
        _access[Index(side)].pass = this;
        _access[Index(side)].isLeft = IsLeft(side);
    }
    if (engine::Animator* animator = _animator.get()) {
        _poseBones = {animator->GetBoneTransform(HumanBodyBones::LeftHand),
                      animator->GetBoneTransform(HumanBodyBones::RightHand)};
        _lowerArmBones = {animator->GetBoneTransform(HumanBodyBones::LeftLowerArm),
                          animator->GetBoneTransform(HumanBodyBones::RightLowerArm)};
    }
    ResetTransitionState();
    _fullBodySmplxHandsActive = false;
}

// Scores the sample and stores it under the same unscaled time stamp. The palm-area limits are
// read again for each sample, so changed blender settings apply from the next submission on.
std::int64_t HandFingerLatePass::Submit(bool isLeft, const HandInput& input) {
    const int side = isLeft ? 0 : 1;
    const float now = MotionClock::unscaledTime();
    const HandInput copy = input;
    const PalmAreaSettings area{PalmAreaFull(), PalmAreaNone(), PalmAreaCutoffHz()};
    _quality[Index(side)].Accumulate(copy.landmarks, now, area, BodyHandAxisRate(isLeft));
    return _side[Index(side)].Submit(input, now);
}

// Drops the trust and the stored input of both sides but not the kept valid poses; LateUpdate
// calls ResetTransitionState as well when it changes between relaxed and tracked hands.
void HandFingerLatePass::ResetInputTrust() {
    if (_fingers != nullptr) _fingers->ClearForearmRoll();
    for (int side = 0; side < 2; ++side) {
        ResetHybridTrust(side, "input trust reset", /*clearObservation=*/true);
        ResetFingerTrust(side, "input trust reset");
        _side[Index(side)].ForgetInput();
    }
}

// Ends wrist trust and any running recovery. hasValidPose, lastOutputPose and lastValidAt stay
// untouched on purpose: HybridFallback, usually called right after, needs them to leave the last
// pose gradually instead of dropping it.
void HandFingerLatePass::ResetHybridTrust(int side, std::string_view /*reason*/, bool clearObservation) {
    if (side < 0 || side > 1) return;
    HybridSide& h = _hybrid[Index(side)];
    HandSideTransition& s = _side[Index(side)];
    h.active = false;
    h.entryCount = 0;
    s.recovering = false;
    s.ClearBranchTracking();
    s.wasValid = false;
    // Without an observation the next good packet has nothing to be compared with and counts as
    // consistent, so entry starts again at a count of 1. Negative infinity makes the age of the
    // missing observation exceed the gap limit.
    if (clearObservation) {
        h.hasObservation = false;
        h.lastObservationAt = HandSideTransition::NegativeInfinity;
    }
}

// Leaves hasFingerPose and the stored input alone; the finger-only path must collect its required
// number of valid packages again before it writes.
void HandFingerLatePass::ResetFingerTrust(int side, std::string_view /*reason*/) {
    if (side < 0 || side > 1) return;
    _hybrid[Index(side)].fingerInputTrusted = false;
    _hybrid[Index(side)].fingerConsecutiveValidPackages = 0;
}

void HandFingerLatePass::ResetTransitionState() {
    for (int side = 0; side < 2; ++side) {
        _side[Index(side)].ResetTransition();
        // Replaces the whole hybrid record, so finger trust, the finger pose flag and the last
        // seen loss generation go too, not just the wrist trust.
        _hybrid[Index(side)] = HybridSide{};
    }
    _hybridWasEnabled = false;
}

// ---- settings ----

HandFingerLatePass::Settings HandFingerLatePass::ReadSettings() const {
    Settings s;
    const MoCapAnimBlender* blender = _transitionSettings.get();
    // With no blender the defaults are returned with present false; PolicyFor then chooses direct,
    // and neither the relaxed mode nor the confidence blend can apply.
    if (blender == nullptr) return s;
    s.present = true;
    s.fingersFromAmode = blender->fingersFromAmode;
    s.holdSeconds = blender->handMpHoldSeconds;
    s.fadeSeconds = blender->handMpFadeSeconds;
    s.copyHandSmplxFingerAnim = blender->copyHandSmplxFingerAnim;
    const TolvaneManager* manager = blender->manager.get();
    // A missing manager counts as not enhanced, which also rules out relaxed fingers.
    s.enhancedNotUpperBody =
        manager != nullptr && manager->enhancedmode == 1 && manager->flat != Tolvane::MoCapMode::upperbody;
    return s;
}

HandSideTransition::Policy HandFingerLatePass::PolicyFor(const Settings& settings) const {
    HandSideTransition::Policy policy;
    // Any one of the three is enough for direct: full trust in the input, no settings, or
    // fingersFromAmode switched off. The hybrid path clears the flag again for itself.
    policy.direct = trustInputFully || !settings.present || !settings.fingersFromAmode;
    policy.holdSeconds = settings.holdSeconds;
    policy.fadeSeconds = settings.fadeSeconds;
    return policy;
}

// The same test as `relaxed` in LateUpdate, which evaluates it on settings it has already read.
// Change both together, or callers are told of a different mode from the one applied.
bool HandFingerLatePass::FullBodySmplxHandsRequested() const {
    const Settings s = ReadSettings();
    return s.present && s.enhancedNotUpperBody && s.copyHandSmplxFingerAnim;
}

// Must match `blend` in LateUpdate, which decides whether the quality score is taken into account
// by Decide.
bool HandFingerLatePass::ConfidenceBlendApplies() const {
    const Settings s = ReadSettings();
    return s.present && s.enhancedNotUpperBody;
}

// Asks for the switch, a blender with fingersFromAmode, and a controller that has a pose and
// drives the hands. Because the pose is part of the test, losing it counts as a hybrid switch in
// LateUpdate and clears the trust.
bool HandFingerLatePass::HybridWristEnabled() const {
    if (!UseHybridMpWristTrust) return false;
    const MoCapAnimBlender* blender = _transitionSettings.get();
    const AvatarControllerSmplx* controller = _controller.get();
    return blender != nullptr && blender->fingersFromAmode && controller != nullptr && controller->HasPose &&
           controller->driveHands;
}

float HandFingerLatePass::PalmAreaFull() const {
    const MoCapAnimBlender* blender = _transitionSettings.get();
    return blender != nullptr ? blender->palmAreaFullTrust : PalmAreaFullFallback;
}

float HandFingerLatePass::PalmAreaNone() const {
    const MoCapAnimBlender* blender = _transitionSettings.get();
    return blender != nullptr ? blender->palmAreaNoTrust : PalmAreaNoneFallback;
}

float HandFingerLatePass::PalmAreaCutoffHz() const {
    const MoCapAnimBlender* blender = _transitionSettings.get();
    const float hz = blender != nullptr ? blender->palmAreaCutoffHz : PalmAreaCutoffFallback;
    // At 0 the filtered score would freeze and below 0 diverge.
    return std::max(hz, HandQualitySignals::MinimumCutoffHz);
}

// Finds the feed through blender, manager and solution and keeps it once found; while any link is
// missing the search is repeated on the next call. A result of -1 from here means there is no feed
// to ask.
float HandFingerLatePass::BodyHandAxisRate(bool isLeft) {
    if (!_confMulti) {
        const MoCapAnimBlender* blender = _transitionSettings.get();
        const TolvaneManager* manager = blender != nullptr ? blender->manager.get() : nullptr;
        const HolisticTrackingSolution* solution = manager != nullptr ? manager->solution.get() : nullptr;
        if (solution != nullptr) _confMulti = solution->multiPoseFeed;
    }
    const LandmarkWebcamTestMulti* feed = _confMulti.get();
    return feed != nullptr ? feed->SmplxHandAxisRate(isLeft) : -1.0f;
}

FingerSolveMetadata HandFingerLatePass::MakeRecord(int side, bool fresh, std::uint8_t solveMode) {
    FingerSolveMetadata record;
    // With diagnostics off a default record is returned and solveSerial does not advance, so no
    // logic may depend on that serial.
    if (!HandStabilityDiagnostics::IsActive()) return record;
    HandSideTransition& s = _side[Index(side)];
    const float now = MotionClock::unscaledTime();
    record.left = IsLeft(side) ? 1 : 0;
    if (const AvatarControllerSmplx* controller = _controller.get())
        record.poseSerial = static_cast<std::int64_t>(controller->PoseSerial());
    record.mpSubmitSerial = s.submitSerial;
    record.packetTimestamp = static_cast<std::int64_t>(s.input.packetTimestamp);
    record.solveSerial = ++s.solveSerial;
    // Clamped so that a stamp later than the current time reads as age 0 rather than a negative
    // age.
    record.sampleAge = std::max(now - s.submittedAt, 0.0f);
    record.fresh = fresh ? 1 : 0;
    record.reused = fresh ? 0 : 1;
    record.solveMode = solveMode;
    record.trustCount = static_cast<std::uint8_t>(_hybrid[Index(side)].fingerConsecutiveValidPackages);
    record.trusted = _hybrid[Index(side)].fingerInputTrusted ? 1 : 0;
    // Mode 1 is the finger-only path, which leaves the hand bone alone; modes 0 (transition) and 2
    // (hybrid) are recorded as writing it. The flag is set before the solve and says nothing about
    // its success.
    record.handWritten = solveMode == 1 ? 0 : 1;
    return record;
}

// ---- per frame ----

void HandFingerLatePass::LateUpdate() {
    SmplxFingerDriver* fingers = _fingers;
    // The paths below and the Access methods use _fingers without a check of their own and rely on
    // this one.
    if (fingers == nullptr || !fingers->Ready()) return;
    const Settings settings = ReadSettings();
    const bool relaxed = settings.present && settings.enhancedNotUpperBody && settings.copyHandSmplxFingerAnim;
    // Either direction of the change clears trust and poses, so nothing gathered before the
    // relaxed mode is resumed after it. _hybridWasEnabled becomes false too, so a hybrid path that
    // is enabled on return goes through its own switch reset.
    if (relaxed != _fullBodySmplxHandsActive) {
        ResetInputTrust();
        ResetTransitionState();
        _fullBodySmplxHandsActive = relaxed;
    }
    if (relaxed) {
        fingers->ApplyRelaxedFingers(true);
        fingers->ApplyRelaxedFingers(false);
        return;
    }

    const bool hybridEnabled = HybridWristEnabled();
    // The kept poses and stamps cannot cross this switch. The hybrid path stamps lastValidAt with
    // MotionClock::time(), the other paths with unscaledTime(), so an old stamp would give a
    // meaningless age; negative infinity removes it.
    if (hybridEnabled != _hybridWasEnabled) {
        for (int side = 0; side < 2; ++side) {
            ResetHybridTrust(side, "hybrid switched", /*clearObservation=*/true);
            _hybrid[Index(side)].hasFingerPose = false;
            HandSideTransition& s = _side[Index(side)];
            s.hasValidPose = false;
            s.dropoutPoseReady = false;
            s.lastValidAt = HandSideTransition::NegativeInfinity;
        }
        _hybridWasEnabled = hybridEnabled;
    }
    if (hybridEnabled) {
        for (int side = 0; side < 2; ++side) LateUpdateHybridWrist(side, settings);
        return;
    }
    // Hybrid requested but its conditions not met: the frame ends here, leaving the hands as they
    // are instead of handing them to one of the paths below.
    if (HybridWristRequested()) return;
    if (UseSmplxWristFingerOnlyExperiment) {
        for (int side = 0; side < 2; ++side) LateUpdateSmplxWristFingerOnly(side, settings);
        return;
    }

    const HandSideTransition::Policy policy = PolicyFor(settings);
    const float now = MotionClock::unscaledTime();
    const bool blend = settings.present && settings.enhancedNotUpperBody;
    for (int side = 0; side < 2; ++side) {
        HandSideTransition& s = _side[Index(side)];
        FingerSolveMetadata record = MakeRecord(side, s.Fresh(), 0);
        const HandSideTransition::Confidence confidence{blend, _quality[Index(side)].Confidence()};
        s.Decide(_access[Index(side)], policy, confidence, now, record);
    }
}

// ---- rig access ----

bool HandFingerLatePass::Access::HasHandBone() const { return pass->HandBone(isLeft ? 0 : 1) != nullptr; }

// A missing bone reads as identity, and SetHandLocal ignores the write in that case, so neither
// call needs a bone to be present.
Quaternion HandFingerLatePass::Access::HandLocal() const {
    const engine::Transform* bone = pass->HandBone(isLeft ? 0 : 1);
    return bone != nullptr ? bone->localRotation() : Quaternion::identity();
}

void HandFingerLatePass::Access::SetHandLocal(Quaternion rotation) {
    if (engine::Transform* bone = pass->HandBone(isLeft ? 0 : 1)) bone->SetLocalRotation(rotation);
}

bool HandFingerLatePass::Access::Solve(const HandInput& input, FingerSolveMetadata& record) {
    return pass->_fingers->Solve(isLeft, input.landmarks, record, input.metricDepth);
}

// The target and alternate rotations are dropped and just the success is reported; taking the
// candidate over is the separate AcceptCandidate step. The hybrid path calls the same driver
// function directly because it needs the target.
bool HandFingerLatePass::Access::CalculateCandidate(const HandInput& input, FingerSolveMetadata& record) {
    Quaternion target, alternate;
    return pass->_fingers->CalculateCandidateInternal(isLeft, input.landmarks, record, /*calculateAlternate=*/false,
                                                      /*fingersOnlyFromSmplxHand=*/false, input.metricDepth, target,
                                                      alternate);
}

bool HandFingerLatePass::Access::AcceptCandidate() { return pass->_fingers->AcceptCandidate(isLeft, 0); }

bool HandFingerLatePass::Access::ReapplyLastAccepted() { return pass->_fingers->ReapplyLastAccepted(isLeft); }

void HandFingerLatePass::Access::BlendFingersTowardRelaxed(float mpWeight) {
    pass->_fingers->BlendFingersTowardRelaxed(isLeft, mpWeight);
}

// ---- hybrid wrist path ----

bool HandFingerLatePass::TryGetHybridPalmQuality(std::span<const Vector3> landmarks,
                                                 std::span<const Vector3> rawLandmarks, double& geometryQuality,
                                                 double& triangleConsensus, double& legacyCondition) {
    using namespace AmodeWristResolver;
    // Zeroed before any early return. LateUpdateHybridWrist ignores the return value, so after a
    // failure these zeros are what HybridPalmQualityGood judges.
    geometryQuality = triangleConsensus = legacyCondition = 0.0;
    if (landmarks.size() < HandSideTransition::LandmarkCount) return false;
    // Negating x and z is a half turn about y, for example (1, 2, 3) to (-1, 2, -3). It is a
    // rotation and not a mirroring, so a left palm stays a left palm.
    auto point = [](Vector3 v) { return Vec3{-double(v.x), double(v.y), -double(v.z)}; };
    auto points = [&](std::span<const Vector3> l) {
        return PalmPoints{point(l[0]), point(l[5]), point(l[9]), point(l[13]), point(l[17])};
    };
    PalmFrame frame;
    if (!TryBuildPalmFrame(points(landmarks), Quat::Identity(), /*pointsAreForearmLocal=*/true, Vec3::Forward(), frame))
        return false;
    geometryQuality = frame.geometryQuality;
    triangleConsensus = frame.triangleConsensus;
    legacyCondition = frame.legacyCondition;
    PalmFrame raw;
    // The raw landmarks replace the legacy condition alone; geometry quality and consensus stay
    // those of the processed landmarks. If raw points are absent or give no frame, the processed
    // value remains.
    if (rawLandmarks.size() >= HandSideTransition::LandmarkCount &&
        TryBuildPalmFrame(points(rawLandmarks), Quat::Identity(), true, Vec3::Forward(), raw))
        legacyCondition = raw.legacyCondition;
    return true;
}

bool HandFingerLatePass::HybridPalmQualityGood(double geometryQuality, double triangleConsensus,
                                               double legacyCondition) {
    // One weak measure is enough to fail the packet, and a NaN fails as well because its
    // comparison is false.
    return geometryQuality >= HybridMinimumGeometryQuality && triangleConsensus >= HybridMinimumTriangleConsensus &&
           legacyCondition >= HybridMinimumLegacyCondition;
}

// Gives the hand to the transition's dropout handling when there is a valid pose to leave.
// Otherwise the bone keeps its present rotation, which is recorded as the last output.
void HandFingerLatePass::HybridFallback(int side, const HandSideTransition::Policy& policy, float now) {
    HandSideTransition& s = _side[Index(side)];
    Access& access = _access[Index(side)];
    if (s.hasValidPose) {
        s.InvalidTransition(access, policy, now);
    } else {
        s.lastOutputPose = access.HandLocal();
        s.state = HandTrackState::Body;
    }
}

void HandFingerLatePass::ApplyHybridActivePose(int side, const HandSideTransition::Policy& policy, float now) {
    HandSideTransition& s = _side[Index(side)];
    if (s.recovering) s.ApplyRecovery(_access[Index(side)], policy, now);
    else _access[Index(side)].SetHandLocal(s.mpTargetPose);
}

// Call it after the step angles have been computed: they compare the new packet with the values
// overwritten here. base is the hand's local rotation, forearm the lower arm's world rotation.
void HandFingerLatePass::StoreHybridObservation(int side, float now, Quaternion mp, Quaternion relative,
                                                Quaternion base, Quaternion forearm) {
    HybridSide& h = _hybrid[Index(side)];
    h.hasObservation = true;
    h.lastObservationAt = now;
    h.previousMp = mp;
    h.previousRelative = relative;
    h.previousBase = base;
    h.previousForearm = forearm;
}

// Runs one side of the hybrid path. Without a new packet it keeps, or lets go of, the current
// pose; with one it solves a wrist candidate, checks it against the body's hand rotation and the
// previous observation, and writes it only while the side is active. Several packets are needed to
// become active, and one bad packet ends it.
void HandFingerLatePass::LateUpdateHybridWrist(int side, const Settings& settings) {
    HandSideTransition& s = _side[Index(side)];
    HybridSide& h = _hybrid[Index(side)];
    Access& access = _access[Index(side)];
    const bool isLeft = IsLeft(side);
    // observations, recovery start and lastValidAt all use this clock within the path, so their
    // differences are valid; do not mix in the unscaled time used elsewhere.
    const float now = MotionClock::time();
    HandSideTransition::Policy policy = PolicyFor(settings);
    policy.direct = false;
    const float hold = std::max(policy.holdSeconds, 0.0f);
    // Dates the last valid pose back by the hold time, so no hold is left when the fallback
    // begins. With now = 10 s and a hold of 0.5 s it becomes 9.5 s, an age equal to the hold. Call
    // it before HybridFallback, which works from that stamp.
    auto restartDropoutClock = [&] {
        s.lastValidAt = now - hold;
        s.dropoutPoseReady = false;
    };

    // No new packet. An inactive side stays in its fallback, an active one whose last observation
    // is too old loses trust, and an active one within the gap limit repeats its pose and fingers.
    if (!s.Fresh()) {
        if (!h.active) {
            HybridFallback(side, policy, now);
            if (h.hasFingerPose) _fingers->ReapplyLastAcceptedFingers(isLeft);
        } else if (now - h.lastObservationAt > HybridMaximumObservationGapSeconds) {
            restartDropoutClock();
            ResetHybridTrust(side, "stale", true);
            HybridFallback(side, policy, now);
        } else {
            ApplyHybridActivePose(side, policy, now);
            if (h.hasFingerPose) _fingers->ReapplyLastAcceptedFingers(isLeft);
            s.lastOutputPose = access.HandLocal();
        }
        return;
    }

    // Set before the checks, so a packet rejected by one of the early returns below is marked as
    // used as well.
    s.lastSolvedSubmitSerial = s.submitSerial;
    // A changed generation means tracking was lost since the last packet, even if this packet has
    // landmarks again. The packet is then spent on the reset and not solved.
    const bool generationChanged = s.input.lossGeneration != h.lastObservedLossGeneration;
    h.lastObservedLossGeneration = s.input.lossGeneration;
    auto resetAndFallback = [&](std::string_view reason) {
        ResetHybridTrust(side, reason, true);
        HybridFallback(side, policy, now);
        s.lastOutputPose = access.HandLocal();
    };
    if (generationChanged || !s.HasInput()) return resetAndFallback("lost");
    // Unlike the loss above, a long gap does not discard the packet: trust is cleared and the
    // packet goes on to count as the first one of a new entry.
    if (h.hasObservation && now - h.lastObservationAt > HybridMaximumObservationGapSeconds) {
        if (h.active) restartDropoutClock();
        ResetHybridTrust(side, "gap", true);
    }
    engine::Transform* hand = HandBone(side);
    engine::Transform* lowerArm = LowerArmBone(side);
    if (hand == nullptr || lowerArm == nullptr) return resetAndFallback("bones");
    // Must be read before anything below writes the hand: it is the reference for the offset and
    // the value restored if the fingers fail.
    const Quaternion base = hand->localRotation();
    const Quaternion forearm = lowerArm->rotation();
    FingerSolveMetadata record = MakeRecord(side, true, 2);
    Quaternion mp, alternate;
    if (!_fingers->CalculateCandidateInternal(isLeft, s.input.landmarks, record, false, false, s.input.metricDepth, mp,
                                              alternate))
        return resetAndFallback("candidate");
    const double mpLength = std::sqrt(double(mp.x) * mp.x + double(mp.y) * mp.y + double(mp.z) * mp.z +
                                      double(mp.w) * mp.w);
    // A near-zero quaternion has no direction to normalise. The negated comparison also catches a
    // NaN length, which a plain `<=` would let through.
    if (!mp.isFinite() || !(mpLength > 1e-12)) return resetAndFallback("rotation");
    mp = mp.normalized();
    // The wrist turn on top of the body's hand rotation. With base at 30 degrees and mp at 50
    // about the same axis it is 20; if both then turn by 10, mpStep is 10 but relativeStep stays
    // 0, which separates arm motion from a wrist jump.
    const Quaternion relative = Quaternion::Inverse(base) * mp;
    const float offset = Quaternion::Angle(base, mp);
    const float mpStep = Quaternion::Angle(h.previousMp, mp);
    const float relativeStep = Quaternion::Angle(h.previousRelative, relative);
    const float baseStep = Quaternion::Angle(h.previousBase, base);
    const float forearmStep = Quaternion::Angle(h.previousForearm, forearm);
    double geometry = 0, consensus = 0, legacy = 0;
    TryGetHybridPalmQuality(s.input.landmarks, s.input.rawLandmarks, geometry, consensus, legacy);
    const bool good = HybridPalmQualityGood(geometry, consensus, legacy);

    bool writing = false, activated = false;
    if (!h.active) {
        if (offset <= HybridMaximumEntryOffsetDegrees && good) {
            // With no earlier observation the step angles compare against leftover values, so they
            // are not consulted.
            const bool consistent = !h.hasObservation ||
                                    (baseStep <= HybridMaximumEntryBaseStepDegrees &&
                                     relativeStep <= HybridMaximumEntryRelativeStepDegrees &&
                                     mpStep <= HybridMaximumEntryMpStepDegrees &&
                                     forearmStep <= HybridMaximumEntryForearmStepDegrees);
            // An inconsistent packet restarts the count at 1, not 0, because it is itself the
            // first packet of the new series. If three were required, a count of 2 followed by a
            // jump would need two more consistent packets.
            h.entryCount = consistent ? std::min(h.entryCount + 1, HybridEntryRequiredPackages) : 1;
            StoreHybridObservation(side, now, mp, relative, base, forearm);
            if (h.entryCount >= HybridEntryRequiredPackages) {
                h.active = true;
                activated = writing = true;
            }
        } else {
            h.hasObservation = false;
            h.lastObservationAt = HandSideTransition::NegativeInfinity;
        }
    } else {
        // A jump of the candidate is held against it only while forearm and base are nearly still,
        // since then no arm movement accounts for it. During fast arm motion the step test is off
        // and palm quality alone decides.
        const bool steadyArm = forearmStep < HybridMaximumEntryForearmStepDegrees &&
                               baseStep < HybridMaximumEntryBaseStepDegrees && h.hasObservation;
        const bool unsupported = steadyArm && (mpStep > HybridUnsupportedStepDegrees ||
                                               relativeStep > HybridUnsupportedStepDegrees);
        if (!good || unsupported) {
            ResetHybridTrust(side, good ? "unsupported_step" : "quality", true);
        } else {
            h.entryCount = HybridEntryRequiredPackages;
            StoreHybridObservation(side, now, mp, relative, base, forearm);
            writing = true;
        }
    }

    if (writing) {
        s.mpTargetPose = mp;
        if (activated) {
            // Recovery starts from the pose last shown if there was a valid one, else from the
            // body's rotation, so the hand does not snap to the new target on activation.
            s.recoveryFromPose = s.hasValidPose ? s.lastOutputPose : base;
            s.ClearBranchTracking();
            s.recoveryStartedAt = now;
            s.recovering = true;
            s.BeginBranchTracking();
        }
        ApplyHybridActivePose(side, policy, now);
        // The fingers are applied relative to the hand as it now stands, so the wrist must be
        // written first. If they fail, the wrist is put back to base before the fallback, which
        // may record the bone's rotation as the last output.
        if (!_fingers->ApplyFingersFromCurrentHand(isLeft)) {
            hand->SetLocalRotation(base);
            ResetHybridTrust(side, "fingers", true);
            HybridFallback(side, policy, now);
        } else {
            h.hasFingerPose = true;
            s.lastAcceptedSubmitSerial = s.submitSerial;
            s.lastValidAt = now;
            s.hasValidPose = true;
            s.wasValid = true;
            s.dropoutPoseReady = false;
            s.state = HandTrackState::Tracked;
        }
    } else {
        HybridFallback(side, policy, now);
        // The wrist is not trusted, but the fingers of this packet are still used on top of the
        // fallback hand; hence they come after HybridFallback.
        if (_fingers->ApplyFingersFromCurrentHand(isLeft)) h.hasFingerPose = true;
    }
    // Read back from the bone because the recovery or the fallback may have written something
    // other than the target; the next recovery can start from it.
    s.lastOutputPose = access.HandLocal();
}

// ---- finger-only experiment ----

float HandFingerLatePass::FingerSilenceTimeout(const Settings& settings) const {
    if (!settings.present) return FingerCallbackSilenceTimeoutFloor;
    // The floor keeps a short or zero hold from revoking finger trust between ordinary packets.
    return std::max(settings.holdSeconds, FingerCallbackSilenceTimeoutFloor);
}

// Drives the fingers from landmarks and leaves the wrist to the body pose. Trust needs several
// valid packages; until then nothing is written, and afterwards the last accepted fingers are
// reapplied on frames without a new packet.
void HandFingerLatePass::LateUpdateSmplxWristFingerOnly(int side, const Settings& settings) {
    HandSideTransition& s = _side[Index(side)];
    HybridSide& h = _hybrid[Index(side)];
    const bool isLeft = IsLeft(side);
    const float now = MotionClock::unscaledTime();
    const float timeout = FingerSilenceTimeout(settings);
    if (!s.Fresh()) {
        // Silence is measured from the last submission, so an input that stops arriving loses its
        // trust here and the reapplying below ends in the same frame.
        if (h.fingerConsecutiveValidPackages > 0 && now - s.submittedAt > timeout) ResetFingerTrust(side, "silence");
        if (h.fingerInputTrusted) _fingers->ReapplyLastAcceptedFingers(isLeft);
        return;
    }
    s.lastSolvedSubmitSerial = s.submitSerial;
    if (s.input.lossGeneration != h.lastObservedLossGeneration) {
        h.lastObservedLossGeneration = s.input.lossGeneration;
        ResetFingerTrust(side, "lost");
        return;
    }
    // Compares the two latest submissions, not frames. Trust is cleared but the packet is still
    // solved and can count as the first of the new series.
    if (s.submittedAt - s.previousSubmittedAt > timeout) ResetFingerTrust(side, "gap");
    if (!s.HasInput()) {
        ResetFingerTrust(side, "input");
        return;
    }
    FingerSolveMetadata record = MakeRecord(side, true, 1);
    Quaternion hand, alternate;
    if (!_fingers->CalculateCandidateInternal(isLeft, s.input.landmarks, record, false, /*fingersOnlyFromSmplxHand=*/true,
                                              s.input.metricDepth, hand, alternate)) {
        ResetFingerTrust(side, "candidate");
        return;
    }
    h.fingerConsecutiveValidPackages = std::min(h.fingerConsecutiveValidPackages + 1, FingerTrustRequiredPackages);
    // With a requirement of 3, the packets that bring the count to 1 and 2 stop here and the third
    // is accepted. The count is capped at the requirement.
    if (h.fingerConsecutiveValidPackages < FingerTrustRequiredPackages && !h.fingerInputTrusted) return;
    if (!_fingers->AcceptFingerOnlyCandidate(isLeft)) {
        ResetFingerTrust(side, "accept");
        return;
    }
    h.fingerInputTrusted = true;
    s.lastAcceptedSubmitSerial = s.submitSerial;
    s.lastValidAt = now;
}

// ---- small helpers ----

bool HandFingerLatePass::CandidateAnatomicallyImpossible(bool isLeft) {
    // The search runs once, and finding nothing is remembered too, so a FingerFix added later is
    // not noticed. The object itself is tried before its children.
    if (!_fingerFixSearched) {
        _fingerFixSearched = true;
        FingerFix* fix = GetComponent<FingerFix>();
        if (fix == nullptr) fix = GetComponentInChildren<FingerFix>(true);
        _fingerFix = fix;
    }
    const FingerFix* fix = _fingerFix.get();
    // False also stands for "cannot tell": no FingerFix, no driver, or any of the eight finger
    // rotations missing from the candidate.
    if (fix == nullptr || _fingers == nullptr) return false;
    constexpr HumanBodyBones kLeft[2][4] = {
        {HumanBodyBones::LeftIndexProximal, HumanBodyBones::LeftMiddleProximal, HumanBodyBones::LeftRingProximal,
         HumanBodyBones::LeftLittleProximal},
        {HumanBodyBones::LeftIndexIntermediate, HumanBodyBones::LeftMiddleIntermediate,
         HumanBodyBones::LeftRingIntermediate, HumanBodyBones::LeftLittleIntermediate}};
    constexpr HumanBodyBones kRight[2][4] = {
        {HumanBodyBones::RightIndexProximal, HumanBodyBones::RightMiddleProximal, HumanBodyBones::RightRingProximal,
         HumanBodyBones::RightLittleProximal},
        {HumanBodyBones::RightIndexIntermediate, HumanBodyBones::RightMiddleIntermediate,
         HumanBodyBones::RightRingIntermediate, HumanBodyBones::RightLittleIntermediate}};
    const auto& bones = isLeft ? kLeft : kRight;
    std::array<Quaternion, 4> proximal{}, intermediate{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (!_fingers->TryGetCandidateRotation(bones[0][i], proximal[i])) return false;
        if (!_fingers->TryGetCandidateRotation(bones[1][i], intermediate[i])) return false;
    }
    int hyperextended = 0, overCurled = 0;
    fix->CountOutOfRangeFingers(isLeft, proximal, intermediate, hyperextended, overCurled);
    // Four fingers are passed in, without the thumb, so more than 3 means that all four bend
    // wrongly in the same way. Two hyperextended and two over-curled fingers do not reach it.
    return hyperextended > 3 || overCurled > 3;
}

float HandFingerLatePass::Norm180(float degrees) {
    // fmod keeps the sign and gives a value between -360 and 360, so one correction is enough: 190
    // becomes -170, and 550 becomes 190 and then -170. Both 180 and -180 are left as they are.
    float d = std::fmod(degrees, 360.0f);
    if (d > 180.0f) d -= 360.0f;
    if (d < -180.0f) d += 360.0f;
    return d;
}

Quaternion HandFingerLatePass::MatchQuaternionHemisphere(Quaternion reference, Quaternion value) {
    // q and -q are the same rotation, so flipping the sign changes no pose; it puts value on the
    // reference's side, so that componentwise blending between them takes the short way.
    return Quaternion::Dot(reference, value) < 0.0f ? -value : value;
}

}  // namespace Orvat
