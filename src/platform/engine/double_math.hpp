#pragma once
// Double-precision vector and quaternion, for the few computations where float cancellation decides a
// result (near-degenerate palm planes). Same conventions as Vector3 and Quaternion: left-handed, y up;
// a * b applies b first.
#include <cmath>

namespace engine {

struct Vector3d {
    double x = 0.0, y = 0.0, z = 0.0;

    static constexpr Vector3d Zero() { return {0.0, 0.0, 0.0}; }
    static constexpr Vector3d Forward() { return {0.0, 0.0, 1.0}; }
    static double Dot(Vector3d a, Vector3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    static Vector3d Cross(Vector3d a, Vector3d b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
    double SqrMagnitude() const { return x * x + y * y + z * z; }
    double Magnitude() const { return std::sqrt(SqrMagnitude()); }
    bool IsFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }
    // False with the zero vector when a component or the length is not finite, or the length is not above
    // minimumMagnitude.
    static bool TryNormalize(Vector3d value, Vector3d& normalized, double minimumMagnitude);
};

constexpr Vector3d operator+(Vector3d a, Vector3d b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vector3d operator-(Vector3d a, Vector3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vector3d operator*(Vector3d a, double s) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Vector3d operator*(double s, Vector3d a) { return {a.x * s, a.y * s, a.z * s}; }
constexpr Vector3d operator/(Vector3d a, double s) { return {a.x / s, a.y / s, a.z / s}; }

struct QuaternionD {
    double x = 0.0, y = 0.0, z = 0.0, w = 1.0;

    static constexpr QuaternionD Identity() { return {0.0, 0.0, 0.0, 1.0}; }
    double SqrMagnitude() const { return x * x + y * y + z * z + w * w; }
    bool IsFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z) && std::isfinite(w); }
    // False with identity when a component is not finite or the squared norm is 1e-24 or less.
    static bool TryNormalize(QuaternionD value, QuaternionD& normalized);
    static QuaternionD NormalizeOrIdentity(QuaternionD value);
    // Conjugate over the squared norm; identity when not finite or the squared norm is 1e-24 or less.
    static QuaternionD Inverse(QuaternionD value);
    // v rotated by the normalised q; v unchanged when q does not normalise.
    static Vector3d Rotate(QuaternionD q, Vector3d v);
    // The rotation whose local x, y, z axes are side, normal and forward (a right-handed-in-this-frame
    // orthonormal basis is expected); largest-diagonal matrix-to-quaternion, normalised or identity.
    static QuaternionD FromBasis(Vector3d side, Vector3d normal, Vector3d forward);
};

// Hamilton product: a * b applies b first.
QuaternionD operator*(QuaternionD a, QuaternionD b);

}  // namespace engine
