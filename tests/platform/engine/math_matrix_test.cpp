// 4x4 matrices: column-major layout, TRS composition, point/vector transforms, inverse and the
// rotation/scale read-back.
#include <gtest/gtest.h>

#include <cmath>

#include "math_test_support.hpp"
#include "platform/engine/matrix.hpp"

namespace {

using engine::Matrix4x4;
using engine::Quaternion;
using engine::Vector3;
using engine::Vector4;
using mathtest::M3;

::testing::AssertionResult MatNear(const char* ae, const char* be, const char*, const Matrix4x4& a,
                                   const Matrix4x4& b, double tol) {
    // Returns at the first element that differs by more than tol, going row by row, so the message
    // names one position and both values. A difference equal to tol passes, which lets callers
    // give 0 for values expected exactly.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(a(r, c) - b(r, c)) > tol)
                return ::testing::AssertionFailure() << ae << "(" << r << ", " << c << ") = " << a(r, c) << " but "
                                                     << be << " has " << b(r, c);
    return ::testing::AssertionSuccess();
}
// The macro hands MatNear the source text of its arguments along with their values, so a failure
// quotes the expressions the caller wrote.
#define EXPECT_MAT_EQ(a, b, tol) EXPECT_PRED_FORMAT3(MatNear, a, b, tol)

TEST(Matrix4x4Layout, ColumnMajorElementsRowsAndColumns) {
    float values[16];
    // Each element holds its own index, so a value read back tells which slot it came from.
    for (int i = 0; i < 16; ++i) values[i] = (float)i;
    Matrix4x4 m = Matrix4x4::FromColumnMajor(values);
    EXPECT_EQ(m(1, 2), 9.0f);  // column 2 starts at index 8
    EXPECT_EQ(m(3, 0), 3.0f);
    // Column 1 is the run 4 to 7, while row 1 steps by four: 1, 5, 9, 13.
    const Vector4 col = m.GetColumn(1), row = m.GetRow(1);
    EXPECT_EQ(col.x, 4.0f);
    EXPECT_EQ(col.w, 7.0f);
    EXPECT_EQ(row.x, 1.0f);
    EXPECT_EQ(row.w, 13.0f);
    EXPECT_EQ(m.transpose()(2, 1), 9.0f);

    m.SetRow(2, {20, 21, 22, 23});
    // Overlaps the row just written at (2, 3), where 32 replaces 23.
    m.SetColumn(3, {30, 31, 32, 33});
    EXPECT_EQ(m(2, 0), 20.0f);
    EXPECT_EQ(m(2, 3), 32.0f);  // the column write came last
    // Index 13 is column 3, row 1, since 13 = 3 * 4 + 1; this ties the raw array to the layout the
    // accessors use.
    EXPECT_EQ(m.m[13], 31.0f);
}

TEST(Matrix4x4Transform, TrsScalesThenRotatesThenTranslates) {
    // Ry(90) takes (x, y, z) to (z, y, -x); scale (2, 3, 4) then turn then move by (1, 2, 3).
    const Matrix4x4 m = Matrix4x4::TRS({1, 2, 3}, Quaternion::Euler(0, 90, 0), {2, 3, 4});
    // Traced: (1, 1, 1) scales to (2, 3, 4), turns to (4, 3, -2) and moves to (5, 5, 1).
    EXPECT_VEC3_EQ(m.MultiplyPoint3x4({1, 1, 1}), Vector3(5, 5, 1), 1e-6);
    EXPECT_VEC3_EQ(m.MultiplyPoint({1, 1, 1}), Vector3(5, 5, 1), 1e-6);
    // A direction takes the scale and the turn but not the move, so the result stops at (4, 3,
    // -2).
    EXPECT_VEC3_EQ(m.MultiplyVector({1, 1, 1}), Vector3(4, 3, -2), 1e-6);
    const Vector4 h = m * Vector4(1, 1, 1, 1);
    EXPECT_VEC3_EQ(h.xyz(), Vector3(5, 5, 1), 1e-6);
    EXPECT_EQ(h.w, 1.0f);
    // Rotation and translation leave the determinant alone, so it is the product of the scales, 2
    // * 3 * 4.
    EXPECT_NEAR(m.determinant(), 24.0f, 1e-5);

    EXPECT_MAT_EQ(Matrix4x4::TRS({1, 2, 3}, Quaternion::Euler(0, 90, 0), {2, 3, 4}),
                  Matrix4x4::Translate({1, 2, 3}) * Matrix4x4::Rotate(Quaternion::Euler(0, 90, 0)) *
                      Matrix4x4::Scale({2, 3, 4}),
                  1e-6);
    // Order of the product: the right factor applies first.
    EXPECT_VEC3_EQ((Matrix4x4::Translate({1, 0, 0}) * Matrix4x4::Scale({2, 2, 2})).MultiplyPoint3x4({1, 1, 1}),
                   Vector3(3, 2, 2), 0);
    // Here the move comes first: (1, 1, 1) goes to (2, 1, 1) and is then doubled, so the offset
    // doubles as well.
    EXPECT_VEC3_EQ((Matrix4x4::Scale({2, 2, 2}) * Matrix4x4::Translate({1, 0, 0})).MultiplyPoint3x4({1, 1, 1}),
                   Vector3(4, 2, 2), 0);
}

TEST(Matrix4x4Transform, RotateMatchesAxisMatrices) {
    const Matrix4x4 r = Matrix4x4::Rotate(Quaternion::Euler(30, 40, 50));
    // As the right factor applies first, the 50 degree turn comes before the 30 and the 40;
    // reordering the factors would give a different matrix.
    const M3 want = M3::Ry(40) * M3::Rx(30) * M3::Rz(50);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(r(i, j), want.m[i][j], 1e-6) << i << ", " << j;
    EXPECT_EQ(r(3, 3), 1.0f);
    EXPECT_EQ(r(0, 3), 0.0f);
}

TEST(Matrix4x4Transform, MultiplyPointDividesByW) {
    Matrix4x4 m = Matrix4x4::identity();
    m(3, 2) = 1;  // w = z
    m(3, 3) = 0;
    // The bottom row makes w equal to z, here 2, so the point is halved. MultiplyPoint3x4 on the
    // next line ignores that row and returns the point unchanged.
    EXPECT_VEC3_EQ(m.MultiplyPoint({2, 4, 2}), Vector3(1, 2, 1), 0);
    EXPECT_VEC3_EQ(m.MultiplyPoint3x4({2, 4, 2}), Vector3(2, 4, 2), 0);
}

TEST(Matrix4x4Inverse, UndoesTheTransform) {
    const Matrix4x4 m = Matrix4x4::TRS({1, 2, 3}, Quaternion::Euler(0, 90, 0), {2, 3, 4});
    EXPECT_VEC3_EQ(m.inverse().MultiplyPoint3x4({5, 5, 1}), Vector3(1, 1, 1), 1e-6);

    mathtest::Rng rng;
    for (int n = 0; n < 30; ++n) {
        // The scale ranges stay at least 0.1 away from zero, so each matrix can be inverted. The y
        // scale is negative throughout, which brings mirrored matrices into the test.
        const Matrix4x4 a = Matrix4x4::TRS({rng.Next(-5, 5), rng.Next(-5, 5), rng.Next(-5, 5)},
                                           Quaternion::Euler(rng.Next(-180, 180), rng.Next(-180, 180), rng.Next(-180, 180)),
                                           {rng.Next(0.1f, 3), rng.Next(-3, -0.1f), rng.Next(0.1f, 3)});
        // The product is checked from both sides, each against the identity.
        EXPECT_MAT_EQ(a * a.inverse(), Matrix4x4::identity(), 2e-5);
        EXPECT_MAT_EQ(a.inverse() * a, Matrix4x4::identity(), 2e-5);
    }
    // A projective matrix, and a matrix of tiny scale (the singularity test does not depend on scale).
    const float p[16] = {1.5f, 0, 0, 0, 0, 2, 0, 0, 0.2f, 0.1f, -1.02f, -1, 0, 0, -0.2f, 0};
    const Matrix4x4 proj = Matrix4x4::FromColumnMajor(p);
    // The bottom row of this matrix is (0, 0, -1, 0), so an inverse that assumed (0, 0, 0, 1)
    // there would fail.
    EXPECT_MAT_EQ(proj * proj.inverse(), Matrix4x4::identity(), 1e-5);
    // The determinant is only about 1e-9 although the matrix is a plain uniform scale, so a fixed
    // cut-off on the determinant could wrongly report it as singular.
    EXPECT_MAT_EQ(Matrix4x4::Scale({1e-3f, 1e-3f, 1e-3f}).inverse(), Matrix4x4::Scale({1e3f, 1e3f, 1e3f}), 1e-3);
}

TEST(Matrix4x4Inverse, SingularGivesZero) {
    Matrix4x4 twoEqualColumns = Matrix4x4::TRS({1, 2, 3}, Quaternion::Euler(10, 20, 30), {1, 1, 1});
    twoEqualColumns.SetColumn(1, twoEqualColumns.GetColumn(0));
    // Column 2 = 2 * column 0 exactly, but the determinant evaluates to rounding noise, not to 0.
    Matrix4x4 dependent = Matrix4x4::identity();
    // Doubling a float only raises its exponent, so 0.2, 1.4 and 0.6 in column 2 are exactly twice
    // these values even though none of them is exact in binary.
    dependent.SetColumn(0, {0.1f, 0.7f, 0.3f, 0});
    dependent.SetColumn(1, {0.7f, 0.11f, -0.37f, 0.5f});
    dependent.SetColumn(2, {0.2f, 1.4f, 0.6f, 0});
    dependent.SetColumn(3, {0.3f, 0.9f, -0.4f, 1});
    Matrix4x4 withNaN = Matrix4x4::identity();
    withNaN(1, 1) = std::nanf("");
    // Covers a matrix with nothing in it, one flattened along z, two with dependent columns and
    // one with a NaN; all must give the zero matrix.
    const Matrix4x4 cases[] = {Matrix4x4::zero(), Matrix4x4::Scale({1, 1, 0}), twoEqualColumns, dependent, withNaN};
    for (const Matrix4x4& m : cases) EXPECT_MAT_EQ(m.inverse(), Matrix4x4::zero(), 0);
}

TEST(Matrix4x4Decompose, RotationAndLossyScaleRebuildTheMatrix) {
    struct Case {
        Quaternion r;
        Vector3 s;
    } cases[] = {
        {Quaternion::Euler(10, 20, 30), {1, 1, 1}},
        {Quaternion::Euler(-80, 170, 5), {0.5f, 2, 7}},
        {Quaternion::Euler(0, 90, 0), {3, 3, 3}},
        {Quaternion::Euler(180, 0, 0), {1, 2, 3}},
    };
    // The scales in the table are all positive, so reading them back gives the same rotation and
    // scale that went in.
    for (const auto& c : cases) {
        const Matrix4x4 m = Matrix4x4::TRS({4, 5, 6}, c.r, c.s);
        EXPECT_QUAT_EQ(m.rotation(), c.r, 2e-6);
        EXPECT_VEC3_EQ(m.lossyScale(), c.s, 2e-6);
    }
    // A mirror reads as a negative x scale with the matching rotation: (1, -2, 3) = (-1, 2, 3) after a
    // half turn about z.
    const Quaternion r = Quaternion::Euler(15, -40, 60);
    const Matrix4x4 mirrored = Matrix4x4::TRS({1, 2, 3}, r, {1, -2, 3});
    EXPECT_VEC3_EQ(mirrored.lossyScale(), Vector3(-1, 2, 3), 2e-6);
    // The factor (0, 0, 1, 0) is the half turn about z. It negates x and y, so after it the scale
    // (-1, 2, 3) acts as (1, -2, 3), the one the matrix was built with.
    EXPECT_QUAT_EQ(mirrored.rotation(), r * Quaternion(0, 0, 1, 0), 2e-6);
    EXPECT_MAT_EQ(Matrix4x4::TRS({1, 2, 3}, mirrored.rotation(), mirrored.lossyScale()), mirrored, 2e-6);
    // With no axes to read a rotation from, the identity is returned.
    EXPECT_QUAT_EQ(Matrix4x4::zero().rotation(), Quaternion::identity(), 0);
}

}  // namespace
