// Tracked-rig head and face reference points: the head rotation shared between "Head" and "Neck" from
// a full face mesh or a face transform, and the smoothed mouth and inner-eye points that place the wrists
// vertically. Contract: avatar_body2.hpp.
//
// With the native tracker the face array holds only the points 13, 14, 133 and 362 and no transform
// comes: the head geometry is then degenerate, the head step writes nothing (the head and neck driver
// owns those bones) and only the reference points move.
#include <algorithm>
#include <cmath>

#include "halfbody/avatar_body2.hpp"
#include "platform/engine/time.hpp"

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

namespace {

float SignedDegrees(float degrees) { return degrees > 180.0f ? degrees - 360.0f : degrees; }

// Head-step weights of the two bones that share the head rotation.
constexpr float kHeadShare = 0.7f;
constexpr float kNeckShare = 0.3f;
// Squared length below which the head basis counts as degenerate.
constexpr float kMinBasisSqr = 0.01f;

}  // namespace

bool AvatarBody2::SetFaceLandmarkData(std::span<const float> data) {
    bool accepted = data.size() >= static_cast<std::size_t>(kFaceValueCount);
    for (int landmark : kRequiredFaceLandmarks) {
        if (!accepted) break;
        const auto k = static_cast<std::size_t>(landmark) * 3;
        accepted = std::isfinite(data[k]) && std::isfinite(data[k + 1]) && std::isfinite(data[k + 2]);
    }
    if (accepted) {
        faceLandmarkValues.assign(data.begin(), data.begin() + kFaceValueCount);
        ApplyFaceLandmarks();
    }
    SetCompanionFaceValid(accepted);
    return accepted;
}

Vector3 AvatarBody2::PosedHeadPoint(int which) const {
    if (which < 0 || which >= static_cast<int>(kCanonicalHeadPoints.size())) return Vector3::zero();
    const Vector3 p = kCanonicalHeadPoints[static_cast<std::size_t>(which)];
    if (!hasFaceTransform) return p;
    const auto& m = faceTransformValues;
    return {m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3], m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7],
            m[8] * p.x + m[9] * p.y + m[10] * p.z + m[11]};
}

void AvatarBody2::ApplyFaceLandmarks() {
    std::array<Vector3, 4> points{};
    bool finite = true;
    for (int k = 0; k < 4; ++k) {
        if (hasFaceTransform) {
            points[k] = PosedHeadPoint(k);
        } else {
            const auto i = static_cast<std::size_t>(kHeadLandmarks[static_cast<std::size_t>(k)]) * 3;
            points[k] = Vector3(faceLandmarkValues[i], faceLandmarkValues[i + 1], -faceLandmarkValues[i + 2]);
        }
        finite = finite && points[k].isFinite();
    }

    // A head point that is not finite skips the head step: it would reach the measured angles and,
    // through calibration, every later frame.
    if (finite) {
        if (useOneEuroOnKeypoints) {
            const float now = engine::Time::time();
            for (int k = 0; k < 4; ++k) points[k] = faceHeadOneEuroFilters[k].Filter(points[k].x, points[k].y, points[k].z, now);
        }
        const Vector3 right = (points[2] - points[3]).normalized();
        const Vector3 up = (points[0] - points[1]).normalized();
        const Vector3 forward = Vector3::Cross(right, up).normalized();
        const Vector3 upOrtho = Vector3::Cross(forward, right).normalized();
        if (forward.sqrMagnitude() > kMinBasisSqr && upOrtho.sqrMagnitude() > kMinBasisSqr) {
            Quaternion q = Quaternion::LookRotation(forward, upOrtho) * Quaternion::Euler(faceLandmarkRotationOffset);
            if (mirrorEnabled) {
                // Mirror image of the rotation across the y-z plane.
                q.y = -q.y;
                q.z = -q.z;
            }
            const Vector3 euler = q.eulerAngles();
            _currentHeadPitch = SignedDegrees(euler.x);
            _currentHeadYaw = SignedDegrees(euler.y);
            const Quaternion calibration = Quaternion::Euler(-headPitchOffset, -headYawOffset, 0.0f);
            engine::Transform* head = BoneNode(HumanBodyBones::Head);
            const Quaternion parent =
                head != nullptr && head->parent() != nullptr ? head->parent()->rotation() : Quaternion::identity();
            const Quaternion local = toFrontHeadRotation * q * calibration * Quaternion::Inverse(parent);
            SetRotationToBone(Quaternion::Slerp(Quaternion::identity(), local, kHeadShare), HumanBodyBones::Head);
            SetRotationToBone(Quaternion::Slerp(Quaternion::identity(), local, kNeckShare), HumanBodyBones::Neck);
        }
    }
    UpdateFaceReferencePoints();
}

void AvatarBody2::UpdateFaceReferencePoints() {
    const auto& v = faceLandmarkValues;
    // Keep the points in the pose slots' y direction whatever sign the source used for face y.
    const float shoulderY = (poseLandmarks[2].y + poseLandmarks[3].y) * 0.5f;
    const float ySign = shoulderY * v[13 * 3 + 1] > 0.0f ? 1.0f : -1.0f;
    auto point = [&](int landmark) {
        const auto i = static_cast<std::size_t>(landmark) * 3;
        return Vector3(mirrorEnabled ? 1.0f - v[i] : v[i], ySign * v[i + 1], -v[i + 2]);
    };
    const Vector3 mouth = (point(13) + point(14)) * 0.5f;
    const Vector3 leftEye = point(mirrorEnabled ? 362 : 133);
    const Vector3 rightEye = point(mirrorEnabled ? 133 : 362);

    const int n = numKeepFaceLandmarksHistory < 1 ? 1 : numKeepFaceLandmarksHistory;
    const float invN = 1.0f / static_cast<float>(n);
    lipPos = AverageLandmark(lipPos, &lipLandmarksHistory, mouth, n, invN);
    eyeLeftPos = AverageLandmark(eyeLeftPos, &leftEyeLandmarksHistory, leftEye, n, invN);
    eyeRightPos = AverageLandmark(eyeRightPos, &rightEyeLandmarksHistory, rightEye, n, invN);
}
