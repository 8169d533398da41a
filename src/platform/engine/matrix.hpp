#pragma once
// 4x4 float matrix, column-major storage as the engine keeps it: m[col * 4 + row]; element (row, col).
// Column vectors: a point p maps to M * (p, 1).
#include "platform/engine/quaternion.hpp"

namespace engine {

struct Matrix4x4 {
    float m[16] = {0};  // column-major

    float& operator()(int row, int col) { return m[col * 4 + row]; }
    float operator()(int row, int col) const { return m[col * 4 + row]; }

    static Matrix4x4 identity();
    static Matrix4x4 zero() { return {}; }
    static Matrix4x4 Translate(Vector3 t);
    static Matrix4x4 Rotate(Quaternion q);
    static Matrix4x4 Scale(Vector3 s);
    static Matrix4x4 TRS(Vector3 t, Quaternion r, Vector3 s);
    // Filled from 16 values in column-major order.
    static Matrix4x4 FromColumnMajor(const float* values);

    Vector4 GetColumn(int i) const;
    Vector4 GetRow(int i) const;
    void SetColumn(int i, Vector4 c);
    void SetRow(int i, Vector4 r);

    Vector3 MultiplyPoint(Vector3 p) const;    // full projective transform (divides by w)
    Vector3 MultiplyPoint3x4(Vector3 p) const; // affine: rotation/scale then translation
    Vector3 MultiplyVector(Vector3 v) const;   // upper 3x3 only

    Matrix4x4 transpose() const;
    // General inverse, computed in double; the zero matrix when singular (|det| <= 1e-12 times the
    // product of the column lengths) or not finite.
    Matrix4x4 inverse() const;
    float determinant() const;
    // Rotation of the upper 3x3 with the scale removed: LookRotation(z column, y column). A mirrored 3x3
    // reads as a negative x scale, so TRS(t, rotation(), lossyScale()) rebuilds an orthogonal matrix.
    Quaternion rotation() const;
    // Column lengths of the upper 3x3; x negated when its determinant is negative.
    Vector3 lossyScale() const;
};

Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b);
Vector4 operator*(const Matrix4x4& a, Vector4 v);

}  // namespace engine
