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
