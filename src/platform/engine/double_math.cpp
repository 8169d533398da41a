/*
 * Normalises, inverts and applies rotations in double precision. Degenerate input yields a fixed
 * fallback (zero, identity or the unchanged vector) instead of NaN, and the other quaternion
 * functions build on the same squared-norm threshold.
 */
#include "platform/engine/double_math.hpp"

namespace engine {

bool Vector3d::TryNormalize(Vector3d value, Vector3d& normalized, double minimumMagnitude) {
    // Written before any check so each failure path leaves a defined result; value is a copy, so
    // both arguments may name the same variable.
    normalized = Zero();
    if (!value.IsFinite()) return false;
    const double m = value.Magnitude();
    // Finite components can still overflow when squared: 1e200 gives an infinite length. The
    // negated comparison also rejects a NaN minimum.
    if (!std::isfinite(m) || !(m > minimumMagnitude)) return false;
    normalized = value / m;
    return true;
}

bool QuaternionD::TryNormalize(QuaternionD value, QuaternionD& normalized) {
    normalized = Identity();
    if (!value.IsFinite()) return false;
    const double n2 = value.SqrMagnitude();
    if (!(n2 > 1e-24)) return false;
    const double n = std::sqrt(n2);
    normalized = {value.x / n, value.y / n, value.z / n, value.w / n};
    return true;
}

QuaternionD QuaternionD::NormalizeOrIdentity(QuaternionD value) {
    QuaternionD out;
    TryNormalize(value, out);
    return out;
}

QuaternionD QuaternionD::Inverse(QuaternionD value) {
    if (!value.IsFinite()) return Identity();
    const double n2 = value.SqrMagnitude();
    if (!(n2 > 1e-24)) return Identity();
    return {-value.x / n2, -value.y / n2, -value.z / n2, value.w / n2};
}

Vector3d QuaternionD::Rotate(QuaternionD q, Vector3d v) {
    QuaternionD u;
    if (!TryNormalize(q, u)) return v;
    // v + 2w (u x v) + 2 u x (u x v), u the vector part.
    const Vector3d axis{u.x, u.y, u.z};
    // For a quarter turn about y and v = (0, 0, 1), t is (1.414, 0, 0); the terms below add (1, 0,
    // 0) and (0, 0, -1), giving (1, 0, 0).
    const Vector3d t = 2.0 * Vector3d::Cross(axis, v);
    return v + u.w * t + Vector3d::Cross(axis, t);
}

QuaternionD QuaternionD::FromBasis(Vector3d side, Vector3d normal, Vector3d forward) {
    // Columns x = side, y = normal, z = forward.
    const double m00 = side.x, m10 = side.y, m20 = side.z;
    const double m01 = normal.x, m11 = normal.y, m21 = normal.z;
    const double m02 = forward.x, m12 = forward.y, m22 = forward.z;
    const double trace = m00 + m11 + m22;
    QuaternionD q;
    // For an orthonormal basis this holds when w is the largest component in size. Each branch
    // divides by four times its largest component, so s stays at least 2. A half turn about y has
    // diagonal (-1, 1, -1) and takes the m11 branch with s = 4, y = 1.
    if (trace >= m00 && trace >= m11 && trace >= m22) {
        const double s = std::sqrt(trace + 1.0) * 2.0;
        q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25 * s};
    } else if (m00 >= m11 && m00 >= m22) {
        const double s = std::sqrt(1.0 + m00 - m11 - m22) * 2.0;
        q = {0.25 * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
    } else if (m11 >= m22) {
        const double s = std::sqrt(1.0 + m11 - m00 - m22) * 2.0;
        q = {(m01 + m10) / s, 0.25 * s, (m12 + m21) / s, (m02 - m20) / s};
    } else {
        const double s = std::sqrt(1.0 + m22 - m00 - m11) * 2.0;
        q = {(m02 + m20) / s, (m12 + m21) / s, 0.25 * s, (m10 - m01) / s};
    }
    // Absorbs small errors in the basis; NaN input ends as identity.
    return NormalizeOrIdentity(q);
}

QuaternionD operator*(QuaternionD a, QuaternionD b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
            a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

}  // namespace engine
