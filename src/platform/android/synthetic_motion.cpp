#include "platform/android/synthetic_motion.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "face/face_blend_shape_schema.hpp"

namespace android {
namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using Schema = Tolvane::FaceBlendShapeSchema;

static_assert(Schema::Count == kPerformerFaceWeightCount);
constexpr int kBlinkLeft = Schema::IndexOf("EyeBlinkLeft");
constexpr int kBlinkRight = Schema::IndexOf("EyeBlinkRight");
constexpr int kJawOpen = Schema::IndexOf("JawOpen");
constexpr int kFunnel = Schema::IndexOf("MouthFunnel");
constexpr int kPucker = Schema::IndexOf("MouthPucker");
constexpr int kSmileLeft = Schema::IndexOf("MouthSmileLeft");
constexpr int kSmileRight = Schema::IndexOf("MouthSmileRight");
constexpr int kBrowInnerUp = Schema::IndexOf("BrowInnerUp");
static_assert(kBlinkLeft >= 0 && kBlinkRight >= 0 && kJawOpen >= 0 && kFunnel >= 0 && kPucker >= 0 &&
              kSmileLeft >= 0 && kSmileRight >= 0 && kBrowInnerUp >= 0);

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Raised-cosine bump over s in [0, 1]: 0 at both ends, 1 in the middle.
double Bump(double s) { return 0.5 * (1.0 - std::cos(kTwoPi * s)); }

double SmoothStep(double s) {
    s = std::clamp(s, 0.0, 1.0);
    return s * s * (3.0 - 2.0 * s);
}

// 0 at both ends of [0, 1], 1 in between, with 15 % ramps.
double Envelope(double s) { return SmoothStep(s / 0.15) * SmoothStep((1.0 - s) / 0.15); }

float F(double v) { return static_cast<float>(v); }

}  // namespace

void PerformerPose::SetRest() {
    bones.fill(Quaternion::identity());
    face.fill(0.0f);
    hipsTranslation = engine::Vector3(0.0f, 0.0f, 0.0f);
}

// The left arm points along -x at bind, the right along +x; a turn about +z lifts +x and lowers -x.
Quaternion ArmElevation(bool leftSide, float degrees) {
    const float z = 90.0f - degrees;
    return Quaternion::Euler(0.0f, 0.0f, leftSide ? z : -z);
}

// A turn about +y moves -x (left forearm) towards +z and +x (right forearm) towards -z.
Quaternion ElbowFlex(bool leftSide, float degrees) {
    return Quaternion::Euler(0.0f, leftSide ? degrees : -degrees, 0.0f);
}

// The performer's left is -x; a positive turn about +x tips +z (the face) down.
Quaternion HeadTurn(float yawToLeftDegrees, float pitchDownDegrees) {
    return Quaternion::Euler(pitchDownDegrees, -yawToLeftDegrees, 0.0f);
}

// A turn about +x tips -y (a hanging thigh) towards -z at positive angles, so forwards is negative.
Quaternion LegRaise(float degrees) { return Quaternion::Euler(-degrees, 0.0f, 0.0f); }

Quaternion KneeFlex(float degrees) { return Quaternion::Euler(degrees, 0.0f, 0.0f); }

// Fingers point along -x (left) or +x (right) at bind, palm down; a turn about +z lowers -x and lifts +x.
void CurlFingers(PerformerPose& pose, bool leftSide, float fingerDegrees, float thumbDegrees) {
    const int first = engine::ToIndex(leftSide ? HumanBodyBones::LeftThumbProximal : HumanBodyBones::RightThumbProximal);
    for (int k = 0; k < 15; ++k) {
        const float degrees = k < 3 ? thumbDegrees : fingerDegrees;
        pose.bones[first + k] = Quaternion::Euler(0.0f, 0.0f, leftSide ? degrees : -degrees);
    }
}

void SquatPose(PerformerPose& out) {
    out.hipsTranslation = out.hipsTranslation + engine::Vector3(0.0f, -0.37f, -0.37f);
    out[HumanBodyBones::LeftUpperLeg] = out[HumanBodyBones::RightUpperLeg] = LegRaise(90.0f);
    out[HumanBodyBones::LeftLowerLeg] = out[HumanBodyBones::RightLowerLeg] = KneeFlex(90.0f);
}

void RaisedLeftKneePose(PerformerPose& out) {
    out[HumanBodyBones::LeftUpperLeg] = LegRaise(90.0f);
    out[HumanBodyBones::LeftLowerLeg] = KneeFlex(90.0f);
}

// Upper arms forwards and 25 degrees across the body (the hand is 0.53 m out, the shoulder 0.175 m from
// the midline, so the wrist passes it by about 0.05 m), the left arm a little lower than the right.
void CrossedArmsPose(PerformerPose& out) {
    out[HumanBodyBones::LeftUpperArm] = Quaternion::Euler(0.0f, 115.0f, 0.0f) * Quaternion::Euler(0.0f, 0.0f, 8.0f);
    out[HumanBodyBones::RightUpperArm] = Quaternion::Euler(0.0f, -115.0f, 0.0f) * Quaternion::Euler(0.0f, 0.0f, 8.0f);
}

void ReachingHandPose(PerformerPose& out, bool fist) {
    // The arm turned forwards about +y; the hand then turned about the world's x so the fingers point up
    // and the palm (down at bind) faces +z, the camera.
    const Quaternion arm = Quaternion::Euler(0.0f, 90.0f, 0.0f);
    const Quaternion handWorld = Quaternion::Euler(-90.0f, 0.0f, 0.0f) * arm;
    out[HumanBodyBones::LeftUpperArm] = arm;
    out[HumanBodyBones::LeftHand] = Quaternion::Inverse(arm) * handWorld;
    CurlFingers(out, true, fist ? 60.0f : 0.0f, fist ? 30.0f : 0.0f);
}

void FullBodyPerformerPose(double seconds, PerformerPose& out) {
    double u = std::isfinite(seconds) ? std::fmod(seconds, kFullBodyLoopSeconds) : 0.0;
    if (u < 0.0) u += kFullBodyLoopSeconds;
    if (!(u >= 0.0 && u < kFullBodyLoopSeconds)) u = 0.0;
    if (u < 16.0) {
        ScriptedPerformerPose(u, out);
        return;
    }
    out.SetRest();
    // Distance from the camera beyond 2 m, as a hips translation away from it.
    constexpr float kBack = 0.6f;
    auto back = [&](double share) { out.hipsTranslation = engine::Vector3(0.0f, 0.0f, F(-kBack * share)); };
    // Each held pose eases in and out over its first and last 0.5 s.
    auto ease = [](double t, double length) { return F(SmoothStep(t / 0.5) * SmoothStep((length - t) / 0.5)); };
    PerformerPose held;
    held.SetRest();
    float weight = 0.0f;
    if (u < 20.0) {
        ReachingHandPose(held, u < 18.0);
        held.hipsTranslation = engine::Vector3(0.0f, 0.0f, 0.27f);  // a step in: the hand 1.2 m from the camera
        weight = ease(u - 16.0, 4.0);
    } else if (u < 21.0) {
        back(SmoothStep(u - 20.0));
    } else if (u < 33.0) {
        back(1.0);
        if (u < 24.0) {
            SquatPose(held);
            weight = ease(u - 21.0, 3.0);
        } else if (u < 27.0) {
            RaisedLeftKneePose(held);
            weight = ease(u - 24.0, 3.0);
        } else if (u < 30.0) {
            CrossedArmsPose(held);
            weight = ease(u - 27.0, 3.0);
        } else if ((u >= 30.0 && u < 30.5) || (u >= 31.5 && u < 31.7)) {
            out.hipsTranslation.x = 3.0f;
        }
    } else {
        back(1.0 - SmoothStep(u - 33.0));
    }
    if (weight > 0.0f) {
        for (int b = 0; b < engine::kHumanBoneCount; ++b)
            out.bones[b] = Quaternion::Slerp(out.bones[b], held.bones[b], weight);
        out.hipsTranslation = out.hipsTranslation + held.hipsTranslation * weight;
    }
}

void ScriptedPerformerPose(double seconds, PerformerPose& out) {
    out.SetRest();
    double u = std::isfinite(seconds) ? std::fmod(seconds, kPerformerLoopSeconds) : 0.0;
    if (u < 0.0) u += kPerformerLoopSeconds;
    if (!(u >= 0.0 && u < kPerformerLoopSeconds)) u = 0.0;  // -tiny + loop can round up to the loop length

    double elevationLeft = 10.0, elevationRight = 10.0;
    double flexLeft = 10.0, flexRight = 10.0;
    double waveEnvelope = 0.0, waveSwing = 0.0;
    if (u < 4.0) {
        const double b = Bump(u / 4.0);
        elevationLeft = elevationRight = 10.0 + 140.0 * b;
        out.face[kBrowInnerUp] = F(0.35 * b);
    } else if (u < 8.0) {
        const double s = (u - 4.0) / 4.0;
        elevationLeft = elevationRight = 10.0 + 15.0 * Bump(s);
        flexLeft = 10.0 + 110.0 * Bump(s);
        flexRight = 10.0 + 100.0 * Bump(2.0 * s);
    } else if (u < 12.0) {
        const double s = (u - 8.0) / 4.0;
        waveEnvelope = Envelope(s);
        waveSwing = std::sin(kTwoPi * 1.5 * (u - 8.0));
        elevationRight = 10.0 + 75.0 * waveEnvelope;
        out.face[kFunnel] = F(0.5 * Bump(s));
        out.face[kPucker] = F(0.35 * Bump(2.0 * s));
    } else {
        const double s = (u - 12.0) / 4.0;
        out.face[kSmileLeft] = out.face[kSmileRight] = F(0.6 * Bump(s));
        if (u >= 13.6 && u < 14.4) out.face[kBlinkLeft] = F(Bump((u - 13.6) / 0.8));
    }
    if (u < 8.0) out.face[kJawOpen] = F(0.4 * std::max(0.0, std::sin(kTwoPi * 1.25 * u)));

    const double blinkPhase = std::fmod(u, 4.0) - 3.0;
    if (blinkPhase >= 0.0 && blinkPhase < 0.25) {
        const float blink = F(Bump(blinkPhase / 0.25));
        out.face[kBlinkLeft] = std::max(out.face[kBlinkLeft], blink);
        out.face[kBlinkRight] = blink;
    }

    out[HumanBodyBones::Spine] = Quaternion::Euler(0.0f, F(3.0 * std::sin(kTwoPi * u / 16.0)), 0.0f);
    out[HumanBodyBones::Head] = HeadTurn(F(25.0 * std::sin(kTwoPi * u / 8.0)), F(12.0 * std::sin(kTwoPi * u / 4.0)));
    out[HumanBodyBones::LeftUpperArm] = ArmElevation(true, F(elevationLeft));
    out[HumanBodyBones::RightUpperArm] = ArmElevation(false, F(elevationRight));
    out[HumanBodyBones::LeftLowerArm] = ElbowFlex(true, F(flexLeft));
    if (waveEnvelope > 0.0) {
        // Forearm lifted in the body's plane (about +z turns +x up), swinging side to side.
        const double lift = 90.0 * waveEnvelope + 25.0 * waveEnvelope * waveSwing;
        out[HumanBodyBones::RightLowerArm] = Quaternion::Euler(0.0f, 0.0f, F(lift)) * ElbowFlex(false, 10.0f);
        out[HumanBodyBones::RightHand] = Quaternion::Euler(0.0f, 0.0f, F(15.0 * waveEnvelope * waveSwing));
    } else {
        out[HumanBodyBones::RightLowerArm] = ElbowFlex(false, F(flexRight));
    }
}

}  // namespace android
