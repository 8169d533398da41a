#include "platform/engine/quaternion.hpp"

namespace engine {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegToRad = kPi / 180.0;
constexpr double kRadToDeg = 180.0 / kPi;

struct DVec {
    double x, y, z;
};

DVec Cross(DVec a, DVec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(DVec a, DVec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Length(DVec a) { return std::sqrt(Dot(a, a)); }
DVec Scaled(DVec a, double s) { return {a.x * s, a.y * s, a.z * s}; }
DVec ToD(Vector3 v) { return {v.x, v.y, v.z}; }

// Unit quaternion from double components; identity when they are all zero.
Quaternion FromDouble(double x, double y, double z, double w) {
    const double len = std::sqrt(x * x + y * y + z * z + w * w);
    if (!(len > 0.0)) return Quaternion::identity();
    return {(float)(x / len), (float)(y / len), (float)(z / len), (float)(w / len)};
}

// Rotation whose matrix has the orthonormal columns r (image of +x), u (+y), f (+z); right-handed in
// the component sense (Cross(r, u) == f). Branches on the largest of trace and diagonal for accuracy.
Quaternion FromBasis(DVec r, DVec u, DVec f) {
    const double m00 = r.x, m10 = r.y, m20 = r.z;
    const double m01 = u.x, m11 = u.y, m21 = u.z;
    const double m02 = f.x, m12 = f.y, m22 = f.z;
    const double trace = m00 + m11 + m22;
    if (trace > 0.0) {
        const double s = std::sqrt(trace + 1.0) * 2.0;  // 4w
        return FromDouble((m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25 * s);
    }
    if (m00 > m11 && m00 > m22) {
        const double s = std::sqrt(1.0 + m00 - m11 - m22) * 2.0;  // 4x
        return FromDouble(0.25 * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s);
    }
    if (m11 > m22) {
        const double s = std::sqrt(1.0 + m11 - m00 - m22) * 2.0;  // 4y
        return FromDouble((m01 + m10) / s, 0.25 * s, (m12 + m21) / s, (m02 - m20) / s);
    }
    const double s = std::sqrt(1.0 + m22 - m00 - m11) * 2.0;  // 4z
    return FromDouble((m02 + m20) / s, (m12 + m21) / s, 0.25 * s, (m10 - m01) / s);
}

// Axis of the half turn that takes unit `a` onto -a: world up with its component along `a` removed, or,
// when `a` is within about 0.06 degrees of vertical, +x with its component along `a` removed. A
// horizontal `a` therefore turns about +y (a pure yaw), which is what a body facing backwards needs.
DVec HalfTurnAxis(DVec a) {
    DVec axis = {-a.y * a.x, 1.0 - a.y * a.y, -a.y * a.z};  // up - (a . up) a
    double len = Length(axis);
    if (len < 1e-3) {
        axis = {1.0 - a.x * a.x, -a.x * a.y, -a.x * a.z};  // right - (a . right) a
        len = Length(axis);
    }
    return Scaled(axis, 1.0 / len);
}

// Wraps degrees into [0, 360) and returns float; a value that rounds up to 360 reads 0, and -0 reads 0.
float WrapDegrees(double deg) {
    deg = std::fmod(deg, 360.0);
    if (deg < 0.0) deg += 360.0;
    float f = (float)deg;
    if (f >= 360.0f) f = 0.0f;
    return f + 0.0f;
}

}  // namespace

bool operator==(Quaternion a, Quaternion b) { return Quaternion::Dot(a, b) > 0.999999f; }

Quaternion Quaternion::AngleAxis(float angle, Vector3 axis) {
    const Vector3 n = axis.normalized();
    if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) return identity();
    const double half = (double)angle * kDegToRad * 0.5;
    const float s = (float)std::sin(half);
    return {n.x * s, n.y * s, n.z * s, (float)std::cos(half)};
}

// The quaternion is normalised first. Angles above 180 come from a negative w (q and -q give angles
// a and 360 - a with opposite axes). When the rotation is (almost) none, the axis is +x.
void Quaternion::ToAngleAxis(float& angle, Vector3& axis) const {
    const Quaternion q = Normalize(*this);
    const double w = Mathf::Clamp(q.w, -1.0f, 1.0f);
    angle = (float)(2.0 * std::acos(w) * kRadToDeg);
    const double s = std::sqrt((double)q.x * q.x + (double)q.y * q.y + (double)q.z * q.z);
    if (s > 1e-6) {
        axis = {(float)(q.x / s), (float)(q.y / s), (float)(q.z / s)};
    } else {
        axis = Vector3::right();
    }
}

// AngleAxis(y, up) * AngleAxis(x, right) * AngleAxis(z, forward), multiplied out and evaluated in double.
Quaternion Quaternion::Euler(float x, float y, float z) {
    const double hx = (double)x * kDegToRad * 0.5, hy = (double)y * kDegToRad * 0.5, hz = (double)z * kDegToRad * 0.5;
    // sin(+-0) is +-0 and cos(+-0) is 1 exactly: a zero angle (common: one-axis turns) skips libm.
    const auto sinOf = [](double h) { return h == 0.0 ? h : std::sin(h); };
    const auto cosOf = [](double h) { return h == 0.0 ? 1.0 : std::cos(h); };
    const double sx = sinOf(hx), cx = cosOf(hx);
    const double sy = sinOf(hy), cy = cosOf(hy);
    const double sz = sinOf(hz), cz = cosOf(hz);
    return {(float)(cy * sx * cz + sy * cx * sz), (float)(sy * cx * cz - cy * sx * sz),
            (float)(cy * cx * sz - sy * sx * cz), (float)(cy * cx * cz + sy * sx * sz)};
}

// Decomposition of R = Ry(y) Rx(x) Rz(z), evaluated in double on the normalised quaternion:
//   x = asin(-R12) = asin(2(wx - yz)), clamped to [-90, 90];
//   y = atan2(R02, R22), z = atan2(R10, R11).
// Gimbal lock: when cos(x) < 1e-6 the rotation only fixes y - z (x = +90) or y + z (x = -90); then z
// is 0 and y carries the whole turn: y = atan2(R01, R00) at +90, atan2(-R01, R00) at -90. The error
// this makes is below 1e-6 rad. Every angle is then wrapped into [0, 360). The zero quaternion reads 0.
Vector3 Quaternion::eulerAngles() const {
    double qx = x, qy = y, qz = z, qw = w;
    const double len = std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw);
    if (!(len > 0.0)) return Vector3::zero();
    qx /= len;
    qy /= len;
    qz /= len;
    qw /= len;
    const double r00 = 1.0 - 2.0 * (qy * qy + qz * qz);
    const double r01 = 2.0 * (qx * qy - qw * qz);
    const double r02 = 2.0 * (qx * qz + qw * qy);
    const double r10 = 2.0 * (qx * qy + qw * qz);
    const double r11 = 1.0 - 2.0 * (qx * qx + qz * qz);
    const double r22 = 1.0 - 2.0 * (qx * qx + qy * qy);
    double sinX = 2.0 * (qw * qx - qy * qz);
    sinX = sinX > 1.0 ? 1.0 : (sinX < -1.0 ? -1.0 : sinX);
    const double cosX = std::sqrt(r10 * r10 + r11 * r11);
    double ex, ey, ez;
    if (cosX < 1e-6) {
        ex = sinX > 0.0 ? 90.0 : -90.0;
        ey = (sinX > 0.0 ? std::atan2(r01, r00) : std::atan2(-r01, r00)) * kRadToDeg;
        ez = 0.0;
    } else {
        ex = std::asin(sinX) * kRadToDeg;
        ey = std::atan2(r02, r22) * kRadToDeg;
        ez = std::atan2(r10, r11) * kRadToDeg;
    }
    return {WrapDegrees(ex), WrapDegrees(ey), WrapDegrees(ez)};
}

// Basis: F = forward / |forward|, R = Cross(upwards, F) / |...|, U = Cross(F, R); evaluated in double.
// Zero forward (length <= 1e-5) gives identity. When upwards is zero or within 1e-6 rad of parallel to
// forward, there is no plane to put +y in; the result is then FromToRotation(+z, forward), the shortest
// turn that aims +z, so +y ends where that turn takes it.
Quaternion Quaternion::LookRotation(Vector3 forward, Vector3 upwards) {
    DVec f = ToD(forward);
    const double lf = Length(f);
    if (!(lf > 1e-5)) return identity();
    f = Scaled(f, 1.0 / lf);
    const DVec u = ToD(upwards);
    DVec r = Cross(u, f);
    const double lr = Length(r);
    const double lu = Length(u);
    if (!(lr > 1e-6 * lu)) return FromToRotation(Vector3::forward(), forward);
    r = Scaled(r, 1.0 / lr);
    return FromBasis(r, Cross(f, r), f);
}

// Shortest arc: normalise(Cross(a, b), 1 + Dot(a, b)) for the unit directions a, b, in double. Either
// vector of length <= 1e-5 gives identity. Opposite directions (where that quaternion vanishes) give a
// half turn about HalfTurnAxis(a): world up made perpendicular to `from`, or +x when `from` is vertical.
Quaternion Quaternion::FromToRotation(Vector3 from, Vector3 to) {
    DVec a = ToD(from), b = ToD(to);
    const double la = Length(a), lb = Length(b);
    if (!(la > 1e-5) || !(lb > 1e-5)) return identity();
    a = Scaled(a, 1.0 / la);
    b = Scaled(b, 1.0 / lb);
    const DVec c = Cross(a, b);
    const double w = 1.0 + engine::Dot(a, b);
    if (engine::Dot(c, c) + w * w < 1e-20) {
        const DVec axis = HalfTurnAxis(a);
        return {(float)axis.x, (float)axis.y, (float)axis.z, 0.0f};
    }
    return FromDouble(c.x, c.y, c.z, w);
}

float Quaternion::Angle(Quaternion a, Quaternion b) {
    const float d = Mathf::Min(Mathf::Abs(Dot(a, b)), 1.0f);
    return d > 0.999999f ? 0.0f : Mathf::Acos(d) * 2.0f * Mathf::Rad2Deg;
}

Quaternion Quaternion::Slerp(Quaternion a, Quaternion b, float t) { return SlerpUnclamped(a, b, Mathf::Clamp01(t)); }

// Both inputs are normalised (Normalize's rules) and b is negated when Dot(a, b) < 0, so the path is
// the shorter arc and q, -q give the same result. Evaluated in double; the angle comes from atan2 of
// |a - b| and |a + b|, accurate at every separation. The result is unit length.
Quaternion Quaternion::SlerpUnclamped(Quaternion a, Quaternion b, float t) {
    a = Normalize(a);
    b = Normalize(b);
    double ax = a.x, ay = a.y, az = a.z, aw = a.w;
    double bx = b.x, by = b.y, bz = b.z, bw = b.w;
    if (ax * bx + ay * by + az * bz + aw * bw < 0.0) {
        bx = -bx;
        by = -by;
        bz = -bz;
        bw = -bw;
    }
    const double dx = ax - bx, dy = ay - by, dz = az - bz, dw = aw - bw;
    const double sx = ax + bx, sy = ay + by, sz = az + bz, sw = aw + bw;
    const double d2 = dx * dx + dy * dy + dz * dz + dw * dw, s2 = sx * sx + sy * sy + sz * sz + sw * sw;
    double wa, wb;
    if ((t == 0.0f || t == 1.0f) && std::isfinite(d2 + s2)) {
        // The end points: both branches below give exactly these weights here (x / x is 1, sin 0 is 0).
        wa = t == 0.0f ? 1.0 : 0.0;
        wb = 1.0 - wa;
        return FromDouble(ax * wa + bx * wb, ay * wa + by * wb, az * wa + bz * wb, aw * wa + bw * wb);
    }
    const double omega = 2.0 * std::atan2(std::sqrt(d2), std::sqrt(s2));
    const double sinOmega = std::sin(omega);
    if (sinOmega < 1e-9) {
        wa = 1.0 - t;
        wb = t;
    } else {
        wa = std::sin((1.0 - t) * omega) / sinOmega;
        wb = std::sin(t * omega) / sinOmega;
    }
    return FromDouble(ax * wa + bx * wb, ay * wa + by * wb, az * wa + bz * wb, aw * wa + bw * wb);
}

Quaternion Quaternion::Lerp(Quaternion a, Quaternion b, float t) { return LerpUnclamped(a, b, Mathf::Clamp01(t)); }

// b is negated when Dot(a, b) < 0 (shorter arc); the blend is then normalised with Normalize's rules
// (identity when it vanishes).
Quaternion Quaternion::LerpUnclamped(Quaternion a, Quaternion b, float t) {
    if (Dot(a, b) < 0.0f) b = -b;
    const float s = 1.0f - t;
    return Normalize({a.x * s + b.x * t, a.y * s + b.y * t, a.z * s + b.z * t, a.w * s + b.w * t});
}

// Turns from towards to by at most maxDegreesDelta (never past to); a negative delta turns away.
Quaternion Quaternion::RotateTowards(Quaternion from, Quaternion to, float maxDegreesDelta) {
    const float angle = Angle(from, to);
    if (angle == 0.0f) return to;
    return SlerpUnclamped(from, to, Mathf::Min(1.0f, maxDegreesDelta / angle));
}

// The length is taken in double, so only a quaternion of length below the smallest subnormal, that is
// the zero quaternion, gives identity; any other is scaled to unit length.
Vector3 Quaternion::forward() const { return *this * Vector3::forward(); }
Vector3 Quaternion::up() const { return *this * Vector3::up(); }
Vector3 Quaternion::right() const { return *this * Vector3::right(); }

}  // namespace engine
