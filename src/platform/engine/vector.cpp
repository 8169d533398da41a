#include "platform/engine/vector.hpp"

#include "platform/engine/quaternion.hpp"

namespace engine {

namespace {
constexpr float kNormalizeMinLength = 1e-5f;
constexpr float kEqualSqrDistance = 9.9999994e-11f;
constexpr float kAngleMinLengthProduct = 1e-15f;
}  // namespace

// ---- Vector2 ----

Vector2 Vector2::normalized() const {
    const float mag = magnitude();
    if (mag > kNormalizeMinLength) return *this / mag;
    return zero();
}

float Vector2::Distance(Vector2 a, Vector2 b) { return (a - b).magnitude(); }

Vector2 Vector2::Lerp(Vector2 a, Vector2 b, float t) {
    t = Mathf::Clamp01(t);
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t};
}

float Vector2::Angle(Vector2 from, Vector2 to) {
    const float denom = Mathf::Sqrt(from.sqrMagnitude() * to.sqrMagnitude());
    if (denom < kAngleMinLengthProduct) return 0.0f;
    const float d = Mathf::Clamp(Dot(from, to) / denom, -1.0f, 1.0f);
    return Mathf::Acos(d) * Mathf::Rad2Deg;
}

bool operator==(Vector2 a, Vector2 b) {
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy < kEqualSqrDistance;
}

// ---- Vector3 ----

Vector3 Vector3::normalized() const {
    const float mag = magnitude();
    if (mag > kNormalizeMinLength) return *this / mag;
    return zero();
}

float Vector3::Distance(Vector3 a, Vector3 b) { return Mathf::Sqrt(SqrDistance(a, b)); }

Vector3 Vector3::Lerp(Vector3 a, Vector3 b, float t) { return LerpUnclamped(a, b, Mathf::Clamp01(t)); }

Vector3 Vector3::LerpUnclamped(Vector3 a, Vector3 b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t};
}

// Worked in double. A vector of length <= 1e-5 has no direction, so the result is then the plain Lerp.
// Opposite directions turn about the same axis FromToRotation uses for them (world up made perpendicular
// to `a`, or +x for vertical `a`), so the path is defined.
Vector3 Vector3::Slerp(Vector3 a, Vector3 b, float t) {
    t = Mathf::Clamp01(t);
    const double la = std::sqrt((double)a.x * a.x + (double)a.y * a.y + (double)a.z * a.z);
    const double lb = std::sqrt((double)b.x * b.x + (double)b.y * b.y + (double)b.z * b.z);
    if (la <= kNormalizeMinLength || lb <= kNormalizeMinLength) return Lerp(a, b, t);
    const double ax = a.x / la, ay = a.y / la, az = a.z / la;
    const double bx = b.x / lb, by = b.y / lb, bz = b.z / lb;
    const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    const double sinAngle = std::sqrt(cx * cx + cy * cy + cz * cz);
    const double cosAngle = ax * bx + ay * by + az * bz;
    const double angle = std::atan2(sinAngle, cosAngle);
    // Unit vector perpendicular to a in the plane of the turn.
    double px, py, pz;
    if (sinAngle > 1e-12) {
        px = bx - ax * cosAngle;
        py = by - ay * cosAngle;
        pz = bz - az * cosAngle;
        const double lp = std::sqrt(px * px + py * py + pz * pz);
        px /= lp;
        py /= lp;
        pz /= lp;
    } else if (cosAngle > 0.0) {
        px = py = pz = 0.0;  // same direction: nothing to turn
    } else {
        const Quaternion half = Quaternion::FromToRotation(a, b);  // (axis, 0)
        const double kx = half.x, ky = half.y, kz = half.z;
        px = ky * az - kz * ay;  // axis x a
        py = kz * ax - kx * az;
        pz = kx * ay - ky * ax;
    }
    const double turn = angle * t;
    const double c = std::cos(turn), s = std::sin(turn);
    const double len = la + (lb - la) * t;
    return {(float)((ax * c + px * s) * len), (float)((ay * c + py * s) * len), (float)((az * c + pz * s) * len)};
}

Vector3 Vector3::Min(Vector3 a, Vector3 b) {
    return {Mathf::Min(a.x, b.x), Mathf::Min(a.y, b.y), Mathf::Min(a.z, b.z)};
}

Vector3 Vector3::Max(Vector3 a, Vector3 b) {
    return {Mathf::Max(a.x, b.x), Mathf::Max(a.y, b.y), Mathf::Max(a.z, b.z)};
}

// Reaches target when it is within maxDistanceDelta; a negative delta moves away.
Vector3 Vector3::MoveTowards(Vector3 current, Vector3 target, float maxDistanceDelta) {
    const Vector3 d = target - current;
    const float sqr = d.sqrMagnitude();
    if (sqr == 0.0f || (maxDistanceDelta >= 0.0f && sqr <= maxDistanceDelta * maxDistanceDelta)) return target;
    const float dist = Mathf::Sqrt(sqr);
    return current + d / dist * maxDistanceDelta;
}

Vector3 Vector3::ClampMagnitude(Vector3 v, float maxLength) {
    const float sqr = v.sqrMagnitude();
    if (sqr > maxLength * maxLength) {
        const float mag = Mathf::Sqrt(sqr);
        return v / mag * maxLength;
    }
    return v;
}

float Vector3::Angle(Vector3 from, Vector3 to) {
    const float denom = Mathf::Sqrt(from.sqrMagnitude() * to.sqrMagnitude());
    if (denom < kAngleMinLengthProduct) return 0.0f;
    const float d = Mathf::Clamp(Dot(from, to) / denom, -1.0f, 1.0f);
    return Mathf::Acos(d) * Mathf::Rad2Deg;
}

// A zero triple product counts as positive (the angle is returned unsigned).
float Vector3::SignedAngle(Vector3 from, Vector3 to, Vector3 axis) {
    const float angle = Angle(from, to);
    return Dot(axis, Cross(from, to)) < 0.0f ? -angle : angle;
}

// Zero when |onNormal|^2 < Mathf::Epsilon.
Vector3 Vector3::Project(Vector3 v, Vector3 onNormal) {
    const float sqr = Dot(onNormal, onNormal);
    if (sqr < Mathf::Epsilon) return zero();
    const float d = Dot(v, onNormal);
    return {onNormal.x * d / sqr, onNormal.y * d / sqr, onNormal.z * d / sqr};
}

Vector3 Vector3::ProjectOnPlane(Vector3 v, Vector3 planeNormal) {
    const float sqr = Dot(planeNormal, planeNormal);
    if (sqr < Mathf::Epsilon) return v;
    const float d = Dot(v, planeNormal);
    return {v.x - planeNormal.x * d / sqr, v.y - planeNormal.y * d / sqr, v.z - planeNormal.z * d / sqr};
}

// inNormal is expected to be unit length.
Vector3 Vector3::Reflect(Vector3 inDirection, Vector3 inNormal) {
    const float f = -2.0f * Dot(inNormal, inDirection);
    return {f * inNormal.x + inDirection.x, f * inNormal.y + inDirection.y, f * inNormal.z + inDirection.z};
}

// Same spring as Mathf::SmoothDamp on all three axes at once; the change is limited in length to
// maxSpeed * smoothTime, and the target counts as passed when Dot(target - current, out - target) > 0,
// which snaps to the target with zero velocity. Finite at deltaTime 0 (returns current).
Vector3 Vector3::SmoothDamp(Vector3 current, Vector3 target, Vector3& currentVelocity, float smoothTime,
                            float maxSpeed, float deltaTime) {
    smoothTime = Mathf::Max(0.0001f, smoothTime);
    const float omega = 2.0f / smoothTime;
    const float x = omega * deltaTime;
    const float k = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
    const Vector3 originalTarget = target;
    Vector3 change = current - target;
    const float maxChange = maxSpeed * smoothTime;
    const float sqr = change.sqrMagnitude();
    if (sqr > maxChange * maxChange) {
        const float mag = Mathf::Sqrt(sqr);
        change = change / mag * maxChange;
    }
    target = current - change;
    const Vector3 temp = (currentVelocity + change * omega) * deltaTime;
    currentVelocity = (currentVelocity - temp * omega) * k;
    Vector3 output = target + (change + temp) * k;
    if (Dot(originalTarget - current, output - originalTarget) > 0.0f) {
        output = originalTarget;
        currentVelocity = zero();
    }
    return output;
}

bool operator==(Vector3 a, Vector3 b) { return Vector3::SqrDistance(a, b) < kEqualSqrDistance; }

// ---- Vector4 ----

Vector4 Vector4::normalized() const {
    const float mag = magnitude();
    if (mag > kNormalizeMinLength) return *this / mag;
    return zero();
}

Vector4 Vector4::Lerp(Vector4 a, Vector4 b, float t) {
    t = Mathf::Clamp01(t);
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}

bool operator==(Vector4 a, Vector4 b) { return (a - b).sqrMagnitude() < kEqualSqrDistance; }

}  // namespace engine
