/*
 * Small float value types with two, three and four components, passed and returned by value, plus
 * the arithmetic on them. Short formulas sit inline; longer ones are only declared. Lengths build
 * on one another: magnitude takes the root of sqrMagnitude, and each != is the negation of its ==.
 * No type keeps hidden state, so the order of calls doesn't matter, except for the velocity a
 * caller carries through SmoothDamp.
 */
#pragma once
// Vectors with the engine's conventions: left-handed, +x right, +y up, +z forward. float32 throughout.
#include "platform/engine/mathf.hpp"

namespace engine {

struct Vector2 {
    float x = 0.0f, y = 0.0f;

    constexpr Vector2() = default;
    constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}

    static constexpr Vector2 zero() { return {0.0f, 0.0f}; }
    static constexpr Vector2 one() { return {1.0f, 1.0f}; }

    // Index 0 gives x and every other index gives y, so an index out of range aliases y instead of
    // failing.
    float& operator[](int i) { return i == 0 ? x : y; }
    float operator[](int i) const { return i == 0 ? x : y; }

    // Skips the root, so compare it with a squared limit: (3, 4) gives 25 here and 5 from
    // magnitude.
    float sqrMagnitude() const { return x * x + y * y; }
    float magnitude() const { return Mathf::Sqrt(sqrMagnitude()); }
    // Zero when the length is <= 1e-5.
    Vector2 normalized() const;

    static float Dot(Vector2 a, Vector2 b) { return a.x * b.x + a.y * b.y; }
    static float Distance(Vector2 a, Vector2 b);
    static Vector2 Lerp(Vector2 a, Vector2 b, float t);
    static Vector2 Scale(Vector2 a, Vector2 b) { return {a.x * b.x, a.y * b.y}; }
    // Degrees; 0 when |a||b| < 1e-15.
    static float Angle(Vector2 from, Vector2 to);
};

constexpr Vector2 operator+(Vector2 a, Vector2 b) { return {a.x + b.x, a.y + b.y}; }
constexpr Vector2 operator-(Vector2 a, Vector2 b) { return {a.x - b.x, a.y - b.y}; }
constexpr Vector2 operator-(Vector2 a) { return {-a.x, -a.y}; }
constexpr Vector2 operator*(Vector2 a, float d) { return {a.x * d, a.y * d}; }
constexpr Vector2 operator*(float d, Vector2 a) { return {a.x * d, a.y * d}; }
// The divisor isn't checked: with IEEE floats a zero yields infinities, or NaN for a component
// that is zero too.
constexpr Vector2 operator/(Vector2 a, float d) { return {a.x / d, a.y / d}; }
// Engine equality: squared distance < 9.9999994e-11.
bool operator==(Vector2 a, Vector2 b);
// Defined through == so the two can't disagree: vectors within the tolerance are not unequal, even
// if their bits differ.
inline bool operator!=(Vector2 a, Vector2 b) { return !(a == b); }

struct Vector3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;

    constexpr Vector3() = default;
    constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    // Leaves z at 0, which lets a planar point be written as {x, y}.
    constexpr Vector3(float x_, float y_) : x(x_), y(y_), z(0.0f) {}

    static constexpr Vector3 zero() { return {0.0f, 0.0f, 0.0f}; }
    static constexpr Vector3 one() { return {1.0f, 1.0f, 1.0f}; }
    static constexpr Vector3 up() { return {0.0f, 1.0f, 0.0f}; }
    static constexpr Vector3 down() { return {0.0f, -1.0f, 0.0f}; }
    static constexpr Vector3 right() { return {1.0f, 0.0f, 0.0f}; }
    static constexpr Vector3 left() { return {-1.0f, 0.0f, 0.0f}; }
    static constexpr Vector3 forward() { return {0.0f, 0.0f, 1.0f}; }
    static constexpr Vector3 back() { return {0.0f, 0.0f, -1.0f}; }

    // Indices other than 0 and 1 all land on z, with no range check.
    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

    float sqrMagnitude() const { return x * x + y * y + z * z; }
    float magnitude() const { return Mathf::Sqrt(sqrMagnitude()); }
    // Zero when the length is <= 1e-5.
    Vector3 normalized() const;
    // Changes this vector in place, while the static Normalize(v) below returns a new one and
    // leaves its argument alone. Both go through normalized(), so they treat very short vectors
    // alike.
    void Normalize() { *this = normalized(); }
    // Tests the components only. A finite vector can still have an infinite sqrMagnitude: 1e20
    // squared is 1e40, beyond the float maximum of about 3.4e38.
    bool isFinite() const { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

    static float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    // Component formula; in the left-handed frame Cross(right, up) = forward.
    static Vector3 Cross(Vector3 a, Vector3 b) {
        // For right (1, 0, 0) and up (0, 1, 0) only the last term is non-zero: 1 * 1 - 0 * 0 = 1,
        // which is forward. Swapping the arguments flips the sign, and parallel inputs give zero.
        return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    }
    static Vector3 Scale(Vector3 a, Vector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
    static float Distance(Vector3 a, Vector3 b);
    // Compare with a squared radius: (1, 2, 3) to (1, 5, 7) gives 0 + 9 + 16 = 25, a distance of
    // 5.
    static float SqrDistance(Vector3 a, Vector3 b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z); }
    static Vector3 Normalize(Vector3 v) { return v.normalized(); }
    static Vector3 Lerp(Vector3 a, Vector3 b, float t);
    static Vector3 LerpUnclamped(Vector3 a, Vector3 b, float t);
    // Direction interpolated by angle, length linearly; t clamped to [0, 1].
    static Vector3 Slerp(Vector3 a, Vector3 b, float t);
    static Vector3 Min(Vector3 a, Vector3 b);
    static Vector3 Max(Vector3 a, Vector3 b);
    static Vector3 MoveTowards(Vector3 current, Vector3 target, float maxDistanceDelta);
    static Vector3 ClampMagnitude(Vector3 v, float maxLength);
    // Degrees, from the clamped cosine; 0 when sqrt(|a|^2 |b|^2) < 1e-15.
    static float Angle(Vector3 from, Vector3 to);
    // Angle(from, to), negated when Dot(axis, Cross(from, to)) < 0.
    static float SignedAngle(Vector3 from, Vector3 to, Vector3 axis);
    static Vector3 Project(Vector3 v, Vector3 onNormal);
    // v minus its component along planeNormal; v unchanged when |n|^2 < Mathf::Epsilon.
    static Vector3 ProjectOnPlane(Vector3 v, Vector3 planeNormal);
    static Vector3 Reflect(Vector3 inDirection, Vector3 inNormal);
    // Per-component critically damped spring; the max-speed clamp acts on the change's length.
    static Vector3 SmoothDamp(Vector3 current, Vector3 target, Vector3& currentVelocity,
                              float smoothTime, float maxSpeed, float deltaTime);
    // Passes an infinite speed limit, so the clamp never binds. currentVelocity is a reference
    // because it carries the motion from call to call; keep one variable per smoothed value.
    static Vector3 SmoothDamp(Vector3 current, Vector3 target, Vector3& currentVelocity,
                              float smoothTime, float deltaTime) {
        return SmoothDamp(current, target, currentVelocity, smoothTime, Mathf::Infinity, deltaTime);
    }
};

constexpr Vector3 operator+(Vector3 a, Vector3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr Vector3 operator-(Vector3 a, Vector3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr Vector3 operator-(Vector3 a) { return {-a.x, -a.y, -a.z}; }
constexpr Vector3 operator*(Vector3 a, float d) { return {a.x * d, a.y * d, a.z * d}; }
constexpr Vector3 operator*(float d, Vector3 a) { return {a.x * d, a.y * d, a.z * d}; }
constexpr Vector3 operator/(Vector3 a, float d) { return {a.x / d, a.y / d, a.z / d}; }
inline Vector3& operator+=(Vector3& a, Vector3 b) { return a = a + b; }
inline Vector3& operator-=(Vector3& a, Vector3 b) { return a = a - b; }
inline Vector3& operator*=(Vector3& a, float d) { return a = a * d; }
// The divisor is taken by value, so v /= v.x divides all three components by the old x.
inline Vector3& operator/=(Vector3& a, float d) { return a = a / d; }
// Engine equality: squared distance < 9.9999994e-11.
bool operator==(Vector3 a, Vector3 b);
inline bool operator!=(Vector3 a, Vector3 b) { return !(a == b); }

struct Vector4 {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 0.0f;

    constexpr Vector4() = default;
    constexpr Vector4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
    // Extends a Vector3 with an explicit w; in homogeneous coordinates that is 1 for a point and 0
    // for a direction.
    constexpr Vector4(Vector3 v, float w_) : x(v.x), y(v.y), z(v.z), w(w_) {}

    static constexpr Vector4 zero() { return {0.0f, 0.0f, 0.0f, 0.0f}; }

    // Indices other than 0, 1 and 2 all reach w.
    float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }

    // Counts w as well, so (0, 0, 0, 1) has length 1; use xyz() first when only the spatial length
    // matters.
    float sqrMagnitude() const { return x * x + y * y + z * z + w * w; }
    float magnitude() const { return Mathf::Sqrt(sqrMagnitude()); }
    // Zero when the length is <= 1e-5.
    Vector4 normalized() const;
    static float Dot(Vector4 a, Vector4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
    static Vector4 Lerp(Vector4 a, Vector4 b, float t);
    // Drops w without dividing by it: (2, 4, 6, 2) becomes (2, 4, 6), not (1, 2, 3).
    Vector3 xyz() const { return {x, y, z}; }
};

constexpr Vector4 operator+(Vector4 a, Vector4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
constexpr Vector4 operator-(Vector4 a, Vector4 b) { return {a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
constexpr Vector4 operator-(Vector4 a) { return {-a.x, -a.y, -a.z, -a.w}; }
constexpr Vector4 operator*(Vector4 a, float d) { return {a.x * d, a.y * d, a.z * d, a.w * d}; }
constexpr Vector4 operator*(float d, Vector4 a) { return {a.x * d, a.y * d, a.z * d, a.w * d}; }
constexpr Vector4 operator/(Vector4 a, float d) { return {a.x / d, a.y / d, a.z / d, a.w / d}; }
bool operator==(Vector4 a, Vector4 b);
inline bool operator!=(Vector4 a, Vector4 b) { return !(a == b); }

}  // namespace engine
