#pragma once
// Palm frame of a hand from its wrist and four knuckles, in double precision: the frame the hybrid wrist
// path of the hand late pass judges palm quality with. Double precision keeps the palm-plane products
// exact enough for near-edge-on palms, where float cancellation would decide the quality.
//
// TryBuildPalmFrame(points, forearm, pointsAreForearmLocal, cameraForward, frame):
//   a5..a17 = knuckles - wrist (rotated into forearm space by forearm^-1 unless already local);
//   forward = normalised mean of the four; side = the knuckle width ((a5 + a9) - (a13 + a17)) / 2 made
//   perpendicular to forward; normal = forward x side, then side and normal re-orthogonalised;
//   faceOn = |normal . camera axis| (camera forward (0, 0, 1) when it does not normalise);
//   triangleConsensus = mean |n_k . normal| over the knuckle-pair triangle normals that normalise;
//   legacyCondition = |a5 x a9| / (|a5| |a9|); geometryQuality = min(width kept by the projection,
//   consensus); rotation = FromBasis(side, normal, forward). All qualities lie in [0, 1]. False (and a
//   cleared frame) for non-finite points or a degenerate palm. Nothing allocates.
#include <cmath>

#include "platform/engine/double_math.hpp"

namespace Orvat::AmodeWristResolver {

using Vec3 = engine::Vector3d;
using Quat = engine::QuaternionD;

struct PalmPoints {
    Vec3 p0, p5, p9, p13, p17;  // wrist, index, middle, ring and little knuckles
    bool IsFinite() const {
        return p0.IsFinite() && p5.IsFinite() && p9.IsFinite() && p13.IsFinite() && p17.IsFinite();
    }
};

struct PalmFrame {
    bool valid = false;
    Vec3 forward, side, normal;
    Quat rotation;
    double forwardLength = 0.0;
    double projectedWidth = 0.0;
    double faceOn = 0.0;
    double triangleConsensus = 0.0;
    double geometryQuality = 0.0;
    double legacyCondition = 0.0;
};

bool TryBuildPalmFrame(const PalmPoints& points, Quat forearmWorldRotation, bool pointsAreForearmLocal,
                       Vec3 cameraForward, PalmFrame& frame);
// Re-orthonormalises a built frame (forward, side across it, normal = forward x side, the rotation from
// that basis); false when the frame is not valid, not finite or a normalisation fails.
bool ValidateFrame(PalmFrame& frame);

}  // namespace Orvat::AmodeWristResolver
