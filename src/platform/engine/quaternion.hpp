#pragma once
// Rotation quaternion (x, y, z, w), float32, in the engine's left-handed, y-up, +z-forward frame.
// Product: Hamilton product; a * b applies b first, then a. q * v rotates v.
// Euler angles are in degrees and mean Ry(y) * Rx(x) * Rz(z): z first, then x, then y.
#include "platform/engine/vector.hpp"

namespace engine {

struct Quaternion {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;

    constexpr Quaternion() = default;
    constexpr Quaternion(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}

    static constexpr Quaternion identity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }

    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }

    static float Dot(Quaternion a, Quaternion b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
    // The conjugate (not divided by the squared norm), as the engine does for non-unit inputs too.
    static Quaternion Inverse(Quaternion q) { return {-q.x, -q.y, -q.z, q.w}; }

    // Rotation of `angle` degrees about `axis` (normalised here; zero axis gives identity).
    static Quaternion AngleAxis(float angle, Vector3 axis);
    // Inverse of AngleAxis on the normalised quaternion: angle in [0, 360] degrees (above 180 when w < 0),
    // unit axis ((1,0,0) for identity).
    void ToAngleAxis(float& angle, Vector3& axis) const;

    static Quaternion Euler(float x, float y, float z);
    static Quaternion Euler(Vector3 e) { return Euler(e.x, e.y, e.z); }
    // Read back each angle in [0, 360), so Euler(eulerAngles()) is the same rotation. The gimbal branch
    // near pitch +-90 degrees is documented at the definition.
    Vector3 eulerAngles() const;

    // Rotation taking +z onto forward and +y into the plane of forward and upwards.
    // Zero forward gives identity. Forward parallel to upwards (or zero upwards): FromToRotation(+z, forward).
    static Quaternion LookRotation(Vector3 forward, Vector3 upwards);
    static Quaternion LookRotation(Vector3 forward) { return LookRotation(forward, Vector3::up()); }
    // Shortest arc from `from` to `to`; identity when either has length <= 1e-5. Opposite vectors: a half
    // turn about world up made perpendicular to `from` (+x when `from` is vertical).
    static Quaternion FromToRotation(Vector3 from, Vector3 to);

    // Angle between two rotations in degrees: 2*acos(min(|dot|, 1)), 0 when min(|dot|, 1) > 0.999999.
    static float Angle(Quaternion a, Quaternion b);

    // Spherical interpolation along the shorter arc; t clamped to [0, 1]. Inputs are normalised first
    // (zero gives identity) and the result is unit length.
    static Quaternion Slerp(Quaternion a, Quaternion b, float t);
    // Spherical interpolation along the shorter arc, t not clamped (extrapolates: t = 2 doubles the turn).
    static Quaternion SlerpUnclamped(Quaternion a, Quaternion b, float t);
    // Normalised linear interpolation along the shorter arc; t clamped to [0, 1].
    static Quaternion Lerp(Quaternion a, Quaternion b, float t);
    static Quaternion LerpUnclamped(Quaternion a, Quaternion b, float t);
    static Quaternion RotateTowards(Quaternion from, Quaternion to, float maxDegreesDelta);

    // Unit quaternion; identity when the length is below Mathf::Epsilon (unlike Vector3's 1e-5 rule).
    static Quaternion Normalize(Quaternion q);
    Quaternion normalized() const { return Normalize(*this); }
    void Normalize() { *this = Normalize(*this); }
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w); }

    Vector3 forward() const;  // this * (0, 0, 1)
    Vector3 up() const;       // this * (0, 1, 0)
    Vector3 right() const;    // this * (1, 0, 0)
};

// Hamilton product: (a * b) * v == a * (b * v). Defined here (like Normalize) so the per-bone hierarchy
// walks inline them; the results are the same as out of line (no contraction, no reassociation).
inline Quaternion operator*(Quaternion a, Quaternion b) {
#if defined(__GNUC__) && !defined(__clang__)
    // The same four products and three sums per component, in the same order, four components at a
    // time: every lane rounds exactly as the scalar expression below does.
    typedef float F4 __attribute__((vector_size(16)));
    typedef int I4 __attribute__((vector_size(16)));
    const F4 A = {a.x, a.y, a.z, a.w};
    const F4 B = {b.x, b.y, b.z, b.w};
    const F4 p1 = __builtin_shuffle(A, I4{3, 3, 3, 3}) * B;
    const F4 p2 = __builtin_shuffle(A, I4{0, 1, 2, 0}) * __builtin_shuffle(B, I4{3, 3, 3, 0});
    const F4 p3 = __builtin_shuffle(A, I4{1, 2, 0, 1}) * __builtin_shuffle(B, I4{2, 0, 1, 1});
    const F4 p4 = __builtin_shuffle(A, I4{2, 0, 1, 2}) * __builtin_shuffle(B, I4{1, 2, 0, 2});
    // x, y, z add the second and third products, w subtracts them.
    const I4 wLane = {0, 0, 0, -1};
    const F4 s1 = (F4)(((I4)(p1 + p2) & ~wLane) | ((I4)(p1 - p2) & wLane));
    const F4 s2 = (F4)(((I4)(s1 + p3) & ~wLane) | ((I4)(s1 - p3) & wLane));
    const F4 r = s2 - p4;
    return {r[0], r[1], r[2], r[3]};
#else
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z,
            a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x,
            a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
#endif
}

// The rotation matrix of q applied to v (q * v * q^-1 expanded for a unit q).
inline Vector3 operator*(Quaternion q, Vector3 v) {
    const float x2 = q.x * 2.0f, y2 = q.y * 2.0f, z2 = q.z * 2.0f;
    const float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
    const float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
    const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
    return {(1.0f - (yy + zz)) * v.x + (xy - wz) * v.y + (xz + wy) * v.z,
            (xy + wz) * v.x + (1.0f - (xx + zz)) * v.y + (yz - wx) * v.z,
            (xz - wy) * v.x + (yz + wx) * v.y + (1.0f - (xx + yy)) * v.z};
}

inline Quaternion Quaternion::Normalize(Quaternion q) {
    const double len = std::sqrt((double)q.x * q.x + (double)q.y * q.y + (double)q.z * q.z + (double)q.w * q.w);
    if (len < (double)Mathf::Epsilon) return identity();
    return {(float)(q.x / len), (float)(q.y / len), (float)(q.z / len), (float)(q.w / len)};
}
inline Quaternion operator-(Quaternion q) { return {-q.x, -q.y, -q.z, -q.w}; }
// Engine equality: Dot(a, b) > 0.999999, so q and -q compare unequal.
bool operator==(Quaternion a, Quaternion b);
inline bool operator!=(Quaternion a, Quaternion b) { return !(a == b); }

}  // namespace engine
