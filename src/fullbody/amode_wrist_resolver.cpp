/*
 * Builds the palm basis in two passes. TryBuildPalmFrame works from the knuckle offsets, fills the
 * quality numbers on the way and hands the frame to ValidateFrame, which orthonormalises it once
 * more and rebuilds the rotation. The qualities are measured against the first basis, and the
 * second pass leaves them as they are.
 */
#include "fullbody/amode_wrist_resolver.hpp"

#include <algorithm>

namespace Orvat::AmodeWristResolver {

namespace {

constexpr double kMin = 1e-12;

double Clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace

bool TryBuildPalmFrame(const PalmPoints& points, Quat forearmWorldRotation, bool pointsAreForearmLocal,
                       Vec3 cameraForward, PalmFrame& frame) {
    // An early return leaves valid false, though forwardLength and projectedWidth may already hold
    // this hand's measurements.
    frame = PalmFrame{};
    if (!points.IsFinite()) return false;
    Vec3 a5 = points.p5 - points.p0, a9 = points.p9 - points.p0;
    Vec3 a13 = points.p13 - points.p0, a17 = points.p17 - points.p0;
    Quat toForearm = Quat::Identity();
    if (!pointsAreForearmLocal) {
        Quat forearm;
        if (!Quat::TryNormalize(forearmWorldRotation, forearm)) return false;
        toForearm = Quat::Inverse(forearm);
        a5 = Quat::Rotate(toForearm, a5);
        a9 = Quat::Rotate(toForearm, a9);
        a13 = Quat::Rotate(toForearm, a13);
        a17 = Quat::Rotate(toForearm, a17);
    }

    const Vec3 mean = (a5 + a9 + a13 + a17) / 4.0;
    frame.forwardLength = mean.Magnitude();
    Vec3 forward;
    if (!Vec3::TryNormalize(mean, forward, kMin)) return false;

    // Index side against little side: knuckles at 3, 1, -1 and -3 across the palm give (4 - (-4))
    // / 2 = 4.
    const Vec3 width = ((a5 + a9) - (a13 + a17)) / 2.0;
    const Vec3 projected = width - Vec3::Dot(width, forward) * forward;
    frame.projectedWidth = projected.Magnitude();
    Vec3 side, normal;
    if (!Vec3::TryNormalize(projected, side, kMin)) return false;
    if (!Vec3::TryNormalize(Vec3::Cross(forward, side), normal, kMin)) return false;
    if (!Vec3::TryNormalize(Vec3::Cross(normal, forward), side, kMin)) return false;
    if (!Vec3::TryNormalize(Vec3::Cross(forward, side), normal, kMin)) return false;

    Vec3 camera;
    if (!Vec3::TryNormalize(cameraForward, camera, kMin)) camera = Vec3::Forward();
    // The camera axis must be in the same space as the normal, so it takes the same rotation as
    // the points. With forearm-local points the caller has to pass a forearm-local axis.
    if (!pointsAreForearmLocal) camera = Quat::Rotate(toForearm, camera);
    frame.faceOn = std::min(std::fabs(Vec3::Dot(normal, camera)), 1.0);

    const Vec3 triangles[4] = {Vec3::Cross(a5, a9), Vec3::Cross(a9, a13), Vec3::Cross(a13, a17),
                               Vec3::Cross(a5, a17)};
    double sum = 0.0;
    int count = 0;
    for (const Vec3& t : triangles) {
        Vec3 n;
        // A knuckle pair in line with the wrist has no normal and is left out of the mean rather
        // than counted as 0. The absolute value below makes the winding irrelevant.
        if (!Vec3::TryNormalize(t, n, kMin)) continue;
        sum += std::fabs(Vec3::Dot(n, normal));
        ++count;
    }
    const double rawConsensus = count > 0 ? sum / count : 0.0;
    frame.triangleConsensus = Clamp01(rawConsensus);

    const double lengths = a5.Magnitude() * a9.Magnitude();
    frame.legacyCondition = lengths > kMin ? Clamp01(Vec3::Cross(a5, a9).Magnitude() / lengths) : 0.0;

    const double widthLength = width.Magnitude();
    // Share of the width that survives the projection: a width of 5 with 3 of it along forward
    // keeps 4, a ratio of 0.8.
    const double widthRatio = widthLength > kMin ? std::min(frame.projectedWidth / widthLength, 1.0) : 0.0;
    frame.geometryQuality = Clamp01(std::min(widthRatio, rawConsensus));

    frame.forward = forward;
    frame.side = side;
    frame.normal = normal;
    frame.rotation = Quat::FromBasis(side, normal, forward);
    frame.valid = true;
    return ValidateFrame(frame);
}

// The frame is written only after the last normalisation has passed, so a false return leaves it
// as it came in.
bool ValidateFrame(PalmFrame& frame) {
    if (!frame.valid || !frame.forward.IsFinite() || !frame.side.IsFinite() || !frame.normal.IsFinite() ||
        !frame.rotation.IsFinite())
        return false;
    Vec3 forward, side, normal;
    if (!Vec3::TryNormalize(frame.forward, forward, kMin)) return false;
    if (!Vec3::TryNormalize(frame.side - Vec3::Dot(frame.side, forward) * forward, side, kMin)) return false;
    if (!Vec3::TryNormalize(Vec3::Cross(forward, side), normal, kMin)) return false;
    frame.forward = forward;
    frame.side = side;
    frame.normal = normal;
    frame.rotation = Quat::FromBasis(side, normal, forward);
    return true;
}

}  // namespace Orvat::AmodeWristResolver
