#include "platform/engine/matrix.hpp"

namespace engine {

Matrix4x4 Matrix4x4::identity() {
    Matrix4x4 r;
    r(0, 0) = r(1, 1) = r(2, 2) = r(3, 3) = 1.0f;
    return r;
}

Matrix4x4 Matrix4x4::Translate(Vector3 t) {
    Matrix4x4 r = identity();
    r(0, 3) = t.x;
    r(1, 3) = t.y;
    r(2, 3) = t.z;
    return r;
}

// The rotation matrix of q (q assumed unit), the same expansion as Quaternion * Vector3.
Matrix4x4 Matrix4x4::Rotate(Quaternion q) {
    const float x2 = q.x * 2.0f, y2 = q.y * 2.0f, z2 = q.z * 2.0f;
    const float xx = q.x * x2, yy = q.y * y2, zz = q.z * z2;
    const float xy = q.x * y2, xz = q.x * z2, yz = q.y * z2;
    const float wx = q.w * x2, wy = q.w * y2, wz = q.w * z2;
    Matrix4x4 r;
    r(0, 0) = 1.0f - (yy + zz);
    r(1, 0) = xy + wz;
    r(2, 0) = xz - wy;
    r(0, 1) = xy - wz;
    r(1, 1) = 1.0f - (xx + zz);
    r(2, 1) = yz + wx;
    r(0, 2) = xz + wy;
    r(1, 2) = yz - wx;
    r(2, 2) = 1.0f - (xx + yy);
    r(3, 3) = 1.0f;
    return r;
}

Matrix4x4 Matrix4x4::Scale(Vector3 s) {
    Matrix4x4 r;
    r(0, 0) = s.x;
    r(1, 1) = s.y;
    r(2, 2) = s.z;
    r(3, 3) = 1.0f;
    return r;
}

// Translate(t) * Rotate(r) * Scale(s): scale first, then rotation, then translation.
Matrix4x4 Matrix4x4::TRS(Vector3 t, Quaternion r, Vector3 s) {
    Matrix4x4 m = Rotate(r);
    for (int row = 0; row < 3; ++row) {
        m(row, 0) *= s.x;
        m(row, 1) *= s.y;
        m(row, 2) *= s.z;
    }
    m(0, 3) = t.x;
    m(1, 3) = t.y;
    m(2, 3) = t.z;
    return m;
}

Matrix4x4 Matrix4x4::FromColumnMajor(const float* values) {
    Matrix4x4 r;
    for (int i = 0; i < 16; ++i) r.m[i] = values[i];
    return r;
}

// Index i outside [0, 3] is a caller error (the storage is read out of range).
Vector4 Matrix4x4::GetColumn(int i) const { return {m[i * 4], m[i * 4 + 1], m[i * 4 + 2], m[i * 4 + 3]}; }
Vector4 Matrix4x4::GetRow(int i) const { return {m[i], m[4 + i], m[8 + i], m[12 + i]}; }

void Matrix4x4::SetColumn(int i, Vector4 c) {
    m[i * 4] = c.x;
    m[i * 4 + 1] = c.y;
    m[i * 4 + 2] = c.z;
    m[i * 4 + 3] = c.w;
}

void Matrix4x4::SetRow(int i, Vector4 r) {
    m[i] = r.x;
    m[4 + i] = r.y;
    m[8 + i] = r.z;
    m[12 + i] = r.w;
}

// A point whose w comes out 0 gives infinite or NaN components.
Vector3 Matrix4x4::MultiplyPoint(Vector3 p) const {
    const Matrix4x4& a = *this;
    const float x = a(0, 0) * p.x + a(0, 1) * p.y + a(0, 2) * p.z + a(0, 3);
    const float y = a(1, 0) * p.x + a(1, 1) * p.y + a(1, 2) * p.z + a(1, 3);
    const float z = a(2, 0) * p.x + a(2, 1) * p.y + a(2, 2) * p.z + a(2, 3);
    const float w = a(3, 0) * p.x + a(3, 1) * p.y + a(3, 2) * p.z + a(3, 3);
    const float inv = 1.0f / w;
    return {x * inv, y * inv, z * inv};
}

Vector3 Matrix4x4::MultiplyPoint3x4(Vector3 p) const {
    const Matrix4x4& a = *this;
    return {a(0, 0) * p.x + a(0, 1) * p.y + a(0, 2) * p.z + a(0, 3),
            a(1, 0) * p.x + a(1, 1) * p.y + a(1, 2) * p.z + a(1, 3),
            a(2, 0) * p.x + a(2, 1) * p.y + a(2, 2) * p.z + a(2, 3)};
}

Vector3 Matrix4x4::MultiplyVector(Vector3 v) const {
    const Matrix4x4& a = *this;
    return {a(0, 0) * v.x + a(0, 1) * v.y + a(0, 2) * v.z,
            a(1, 0) * v.x + a(1, 1) * v.y + a(1, 2) * v.z,
            a(2, 0) * v.x + a(2, 1) * v.y + a(2, 2) * v.z};
}

Matrix4x4 Matrix4x4::transpose() const {
    Matrix4x4 r;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) r(row, col) = (*this)(col, row);
    return r;
}

namespace {

// Cofactor expansion in double. adj receives the adjugate (transpose of the cofactor matrix) in the
// same column-major layout; the determinant is returned.
double Adjugate(const float* src, double* adj) {
    double a[16];
    for (int i = 0; i < 16; ++i) a[i] = src[i];
    // 2x2 minors of rows 0-1 (s) and rows 2-3 (c) over each pair of columns.
    auto e = [&](int r, int c) { return a[c * 4 + r]; };
    const double s0 = e(0, 0) * e(1, 1) - e(1, 0) * e(0, 1);
    const double s1 = e(0, 0) * e(1, 2) - e(1, 0) * e(0, 2);
    const double s2 = e(0, 0) * e(1, 3) - e(1, 0) * e(0, 3);
    const double s3 = e(0, 1) * e(1, 2) - e(1, 1) * e(0, 2);
    const double s4 = e(0, 1) * e(1, 3) - e(1, 1) * e(0, 3);
    const double s5 = e(0, 2) * e(1, 3) - e(1, 2) * e(0, 3);
    const double c5 = e(2, 2) * e(3, 3) - e(3, 2) * e(2, 3);
    const double c4 = e(2, 1) * e(3, 3) - e(3, 1) * e(2, 3);
    const double c3 = e(2, 1) * e(3, 2) - e(3, 1) * e(2, 2);
    const double c2 = e(2, 0) * e(3, 3) - e(3, 0) * e(2, 3);
    const double c1 = e(2, 0) * e(3, 2) - e(3, 0) * e(2, 2);
    const double c0 = e(2, 0) * e(3, 1) - e(3, 0) * e(2, 1);
    const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    auto out = [&](int r, int c, double v) { adj[c * 4 + r] = v; };
    out(0, 0, e(1, 1) * c5 - e(1, 2) * c4 + e(1, 3) * c3);
    out(0, 1, -e(0, 1) * c5 + e(0, 2) * c4 - e(0, 3) * c3);
    out(0, 2, e(3, 1) * s5 - e(3, 2) * s4 + e(3, 3) * s3);
    out(0, 3, -e(2, 1) * s5 + e(2, 2) * s4 - e(2, 3) * s3);
    out(1, 0, -e(1, 0) * c5 + e(1, 2) * c2 - e(1, 3) * c1);
    out(1, 1, e(0, 0) * c5 - e(0, 2) * c2 + e(0, 3) * c1);
    out(1, 2, -e(3, 0) * s5 + e(3, 2) * s2 - e(3, 3) * s1);
    out(1, 3, e(2, 0) * s5 - e(2, 2) * s2 + e(2, 3) * s1);
    out(2, 0, e(1, 0) * c4 - e(1, 1) * c2 + e(1, 3) * c0);
    out(2, 1, -e(0, 0) * c4 + e(0, 1) * c2 - e(0, 3) * c0);
    out(2, 2, e(3, 0) * s4 - e(3, 1) * s2 + e(3, 3) * s0);
    out(2, 3, -e(2, 0) * s4 + e(2, 1) * s2 - e(2, 3) * s0);
    out(3, 0, -e(1, 0) * c3 + e(1, 1) * c1 - e(1, 2) * c0);
    out(3, 1, e(0, 0) * c3 - e(0, 1) * c1 + e(0, 2) * c0);
    out(3, 2, -e(3, 0) * s3 + e(3, 1) * s1 - e(3, 2) * s0);
    out(3, 3, e(2, 0) * s3 - e(2, 1) * s1 + e(2, 2) * s0);
    return det;
}

}  // namespace

float Matrix4x4::determinant() const {
    double adj[16];
    return (float)Adjugate(m, adj);
}

// Evaluated in double. Singular means |det| <= 1e-12 times the product of the column lengths (by
// Hadamard's bound that product is the largest |det| the columns allow, so the test does not depend on
// the matrix's scale); the zero matrix is returned then, and also when the input is not finite.
Matrix4x4 Matrix4x4::inverse() const {
    double adj[16];
    const double det = Adjugate(m, adj);
    double bound = 1.0;
    for (int c = 0; c < 4; ++c) {
        double sq = 0.0;
        for (int r = 0; r < 4; ++r) sq += (double)m[c * 4 + r] * m[c * 4 + r];
        bound *= std::sqrt(sq);
    }
    if (!std::isfinite(det) || !(std::fabs(det) > 1e-12 * bound)) return zero();
    Matrix4x4 r;
    const double inv = 1.0 / det;
    for (int i = 0; i < 16; ++i) r.m[i] = (float)(adj[i] * inv);
    return r;
}

// LookRotation(z column, y column): the rotation that aims +z along the z column with +y in the plane
// of the y and z columns. Exact for an orthogonal 3x3 with any positive scale; when the 3x3 mirrors,
// this is the rotation of the matrix with its x column negated, matching lossyScale's negative x, so
// TRS(t, rotation(), lossyScale()) rebuilds the matrix. Shear is not removed, only ignored. Degenerate
// columns follow LookRotation (zero z column: identity).
Quaternion Matrix4x4::rotation() const {
    return Quaternion::LookRotation(GetColumn(2).xyz(), GetColumn(1).xyz());
}

// Lengths of the upper 3x3 columns; x is negative when the 3x3 mirrors (see rotation()).
Vector3 Matrix4x4::lossyScale() const {
    const Vector3 c0 = GetColumn(0).xyz(), c1 = GetColumn(1).xyz(), c2 = GetColumn(2).xyz();
    const float sx = c0.magnitude(), sy = c1.magnitude(), sz = c2.magnitude();
    const double det = (double)c0.x * ((double)c1.y * c2.z - (double)c1.z * c2.y) -
                       (double)c0.y * ((double)c1.x * c2.z - (double)c1.z * c2.x) +
                       (double)c0.z * ((double)c1.x * c2.y - (double)c1.y * c2.x);
    return {det < 0.0 ? -sx : sx, sy, sz};
}

Matrix4x4 operator*(const Matrix4x4& a, const Matrix4x4& b) {
    Matrix4x4 r;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col)
            r(row, col) = a(row, 0) * b(0, col) + a(row, 1) * b(1, col) + a(row, 2) * b(2, col) + a(row, 3) * b(3, col);
    return r;
}

Vector4 operator*(const Matrix4x4& a, Vector4 v) {
    return {a(0, 0) * v.x + a(0, 1) * v.y + a(0, 2) * v.z + a(0, 3) * v.w,
            a(1, 0) * v.x + a(1, 1) * v.y + a(1, 2) * v.z + a(1, 3) * v.w,
            a(2, 0) * v.x + a(2, 1) * v.y + a(2, 2) * v.z + a(2, 3) * v.w,
            a(3, 0) * v.x + a(3, 1) * v.y + a(3, 2) * v.z + a(3, 3) * v.w};
}

}  // namespace engine
