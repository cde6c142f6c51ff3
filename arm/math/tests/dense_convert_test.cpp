// Conversions between record kinds, transform utilities, pose difference vectors and the
// tridiagonal solver.
#include <gtest/gtest.h>

#include <cmath>

#include "oracle.hpp"
#include "twins.hpp"

using namespace oracle;

namespace {

// Each TYPED_TEST runs once per twin. The twin W supplies the record type M, the element type T,
// the tolerance unit eps and the functions under test, so one body covers float and double.
template <class W>
class Convert : public ::testing::Test {};
using Twins = ::testing::Types<FloatTwin, DoubleTwin>;
TYPED_TEST_SUITE(Convert, Twins);

template <class M>
M R(int r, int c, std::initializer_list<double> v) {
  return rec<M>(r, c, v);
}

template <class M>
M dense_transform(const Eigen::Quaterniond& q, const Eigen::Vector3d& t) {
  // Starting from the identity leaves the bottom row at 0 0 0 1. The arithmetic is in double, and
  // from_eigen makes the record at the end.
  Mat4d m = Mat4d::Identity();
  m.topLeftCorner<3, 3>() = q.toRotationMatrix();
  m.topRightCorner<3, 1>() = t;
  return from_eigen<M>(m);
}

Eigen::Vector3d angle_axis(const Mat3d& r) {
  const Eigen::AngleAxisd aa(r);
  return aa.angle() * aa.axis();
}

TEST(Convert, FixedAndDenseRecordsRoundTrip) {
  const matrix4_t v = rec<matrix4_t>(3, 1, {1, 2, 3});
  const mat18_t d = matrix_to_mat(v);
  EXPECT_EQ(d.rows, 3);
  EXPECT_EQ(d.cols, 1);
  EXPECT_EQ(d.data[2][0], 3.0f);
  const matrix4_t back = mat_to_matrix(d);
  EXPECT_EQ(back.rows, 3);
  EXPECT_EQ(back.cols, 1);
  EXPECT_EQ(back.data[1][0], 2.0f);
  // Values fill row by row: with 7 columns the eighth lands in [1][0], which the check below
  // reads. A mix-up of rows and columns would move it.
  const matrix_more_t m7 = rec<matrix_more_t>(6, 7, {1, 2, 3, 4, 5, 6, 7, 8});
  const mat18_t d7 = matrix_more_to_mat(m7);
  EXPECT_EQ(d7.rows, 6);
  EXPECT_EQ(d7.cols, 7);
  EXPECT_EQ(d7.data[1][0], 8.0f);
  EXPECT_EQ(E(mat_to_matrix_more(d7)), E(m7));
  // Mended: a dense record above the fixed capacity is copied only up to it.
  mat18_t big = mat_eye(9, 9);
  // The header keeps 9 rows although the array holds 4, so the elements are read through an
  // explicit 4x4 view and not through the header.
  const matrix4_t clipped = mat_to_matrix(big);
  EXPECT_EQ(clipped.rows, 9);
  EXPECT_EQ(to_eigen(clipped.data, 4, 4), MatXd::Identity(4, 4));
  EXPECT_EQ(to_eigen(mat_to_matrix_more(big).data, 7, 7), MatXd::Identity(7, 7));
}

TEST(Convert, ArraysRoundThroughFloat) {
  mat18_t m = mat_init(2, 2);
  const double src[] = {0.1, 0.2, 0.3, 0.4};
  array_to_mat(src, &m);
  EXPECT_EQ(m.data[0][0], 0.1f);
  EXPECT_EQ(m.data[1][1], 0.4f);
  double dst[4] = {};
  mat_to_array(dst, m);
  // 0.1 rounded to float and widened back is 0.10000000149011612; the double record below returns
  // 0.3 unchanged.
  EXPECT_EQ(dst[0], 0.10000000149011612);
  mat18d_t md = matD_init(2, 2);
  array_to_matD(src, &md);
  double dd[4] = {};
  matD_to_array(dd, md);
  EXPECT_EQ(dd[2], 0.3);
  // A null array must be tolerated; these two calls pass by returning.
  array_to_mat(nullptr, &m);
  mat_to_array(nullptr, m);
}

TYPED_TEST(Convert, TransformUtilities) {
  using W = TypeParam;
  using M = typename W::M;
  const M tf = R<M>(4, 4, {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1});
  EXPECT_EQ(W::is_equal(W::T2p(tf), R<M>(3, 1, {1, 2, 3})), 1);
  EXPECT_EQ(W::is_equal(W::T2R(tf), W::eye(3, 3)), 1);
  // A non-square record sums the diagonal up to the shorter side: 1 + 5 = 6. An empty one gives 0.
  EXPECT_EQ(W::trace(R<M>(2, 3, {1, 2, 3, 4, 5, 6})), 6);
  EXPECT_EQ(W::trace(W::init(0, 0)), 0);
  EXPECT_EQ(W::is_equal(W::add_scalar(R<M>(3, 1, {1, 2, 3}), 1), R<M>(3, 1, {2, 3, 4})), 1);
  EXPECT_EQ(W::is_zeros(R<M>(3, 1, {0, 0, 0})), 1);
  // These two lines bracket the zero threshold: 1e-20 counts as zero, 1e-10 does not.
  EXPECT_EQ(W::is_zeros(R<M>(3, 1, {1e-20, 0, 0})), 1);
  EXPECT_EQ(W::is_zeros(R<M>(3, 1, {1e-10, 0, 0})), 0);
  EXPECT_EQ(W::is_equal(W::vex(R<M>(3, 3, {0, -3, 2, 3, 0, -1, -2, 1, 0})), R<M>(3, 1, {1, 2, 3})),
            1);
  // A matrix that is not skew is averaged with its negated transpose: the z entry is (0 - 1) / 2 =
  // -0.5.
  EXPECT_EQ(W::is_equal(W::vex(R<M>(3, 3, {0, 1, 0, 0, 0, 0, 0, 0, 0})), R<M>(3, 1, {0, 0, -0.5})),
            1);

  using T = typename W::T;
  T a[3] = {1, 0, 0}, b[3] = {0, 1, 0}, out[3];
  W::arr_cross(a, b, out);
  EXPECT_EQ(out[2], 1);
  // Mended: the output may be one of the inputs.
  T u[3] = {1, 2, 3}, v[3] = {4, 5, 6};
  // Writing straight into u would spoil the second component: with u[0] already -3 it would be 3 *
  // 4 + 3 * 6 = 30 instead of 6.
  W::arr_cross(u, v, u);
  EXPECT_EQ(u[0], -3);
  EXPECT_EQ(u[1], 6);
  EXPECT_EQ(u[2], -3);

  // Mended: the homogeneous inverse is computed (it returned its argument).
  rng g(30);
  for (int n = 0; n < 50; ++n) {
    const M t = dense_transform<M>(g.rotation(), g.matrix(3, 1));
    const M ti = W::homogen_inv(t);
    EXPECT_EQ(ti.rows, 4);
    EXPECT_EQ(ti.cols, 4);
    // Eigen's general inverse of the rounded record is the reference, so rounding of the input is
    // not counted as error.
    EXPECT_LT(max_abs(E(ti) - E(t).inverse()), 64 * W::eps);
  }
}

TYPED_TEST(Convert, PoseDifferenceCases) {
  using W = TypeParam;
  using M = typename W::M;
  const double tol = std::is_same_v<W, FloatTwin> ? 2e-7 : 1e-15;
  // Checks the six rows, position first and rotation last. A failed ASSERT leaves just this
  // lambda, not the calling test. The message prints i - 1 because the index was already advanced.
  auto expect6 = [&](const M& v, std::initializer_list<double> e, double t) {
    ASSERT_EQ(v.rows, 6);
    ASSERT_EQ(v.cols, 1);
    int i = 0;
    for (double x : e) EXPECT_NEAR(double(v.data[i++][0]), x, t) << "row " << i - 1;
  };
  const M I = W::eye(4, 4);
  // A tolerance of 0 demands exact zeros for equal poses.
  expect6(W::Tdiff(I, I), {0, 0, 0, 0, 0, 0}, 0);
  expect6(W::aa_diff(I, I), {0, 0, 0, 0, 0, 0}, 0);
  M tx = I;
  tx.data[0][3] = static_cast<typename W::T>(0.1);
  expect6(W::Tdiff(I, tx), {0.1, 0, 0, 0, 0, 0}, tol);
  // The frame convention: Tdiff in T1's axes, the angle-axis error in base axes.
  const M rz = dense_transform<M>(
      Eigen::Quaterniond(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ())), {0, 0, 0});
  M rzt = rz;
  rzt.data[0][3] = static_cast<typename W::T>(0.1);
  // The base displacement (0.1, 0, 0) seen from axes turned a quarter about z is (0, -0.1, 0);
  // aa_diff below keeps it in base axes.
  expect6(W::Tdiff(rz, rzt), {0, -0.1, 0, 0, 0, 0}, tol);
  expect6(W::aa_diff(rz, rzt), {0.1, 0, 0, 0, 0, 0}, tol);
  const double eps = 1e-3;
  const M small = dense_transform<M>(
      Eigen::Quaterniond(Eigen::AngleAxisd(eps, Eigen::Vector3d::UnitZ())), {0, 0, 0});
  // Tdiff reports the sine of the small turn, aa_diff the angle itself. They differ by about
  // 1.7e-10 here, which the double tolerances can tell apart and the float ones cannot.
  expect6(W::Tdiff(I, small), {0, 0, 0, 0, 0, std::sin(eps)}, 4 * tol);
  expect6(W::aa_diff(I, small), {0, 0, 0, 0, 0, eps}, 40 * tol);
  // Exact half turns, by the diagonal (skew part exactly zero).
  expect6(W::aa_diff(I, R<M>(4, 4, {-1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1})),
          {0, 0, 0, 0, 0, M_PI}, tol * 20);
  expect6(W::aa_diff(I, R<M>(4, 4, {1, 0, 0, 0, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1})),
          {0, 0, 0, M_PI, 0, 0}, tol * 20);
  // Mended: a half turn about an axis off the coordinate axes, (1, -1, 0)/sqrt(2).
  const M diag_turn = R<M>(4, 4, {0, -1, 0, 0, -1, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1});
  const M v = W::aa_diff(I, diag_turn);
  const double h = M_PI / std::sqrt(2.0);
  // The sign of the first component selects which of the two equivalent axes to expect; each
  // component then has magnitude pi / sqrt(2), about 2.22.
  const double sgn = v.data[3][0] > 0 ? 1 : -1;  // a and -a are the same half turn
  expect6(v, {0, 0, 0, sgn * h, -sgn * h, 0}, tol * 40);
  // A half turn about z whose sine and cosine were rounded to float: through atan2.
  const float c = std::cos(static_cast<float>(M_PI)), s = std::sin(static_cast<float>(M_PI));
  // The float sine of pi is about -8.7e-8, not zero, so a tiny skew part remains and its sign
  // picks the axis direction. The check below therefore takes the absolute value.
  const M rpi = R<M>(4, 4, {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  const M vp = W::aa_diff(I, rpi);
  EXPECT_NEAR(std::fabs(double(vp.data[5][0])), M_PI, 1e-6);
  EXPECT_NEAR(double(vp.data[3][0]), 0, 1e-6);
}

TYPED_TEST(Convert, PoseDifferencesAgainstEigen) {
  using W = TypeParam;
  using M = typename W::M;
  const double tol = std::is_same_v<W, FloatTwin> ? 2e-5 : 1e-12;
  rng g(31);
  for (int n = 0; n < 500; ++n) {
    const Eigen::Quaterniond q1 = g.rotation();
    // Include rotations right up to the half turn, where the skew part fades away.
    const double angle = n < 100 ? M_PI - g.uniform(0, 0.2) : g.uniform(0, M_PI);
    const Eigen::Vector3d axis = g.matrix(3, 1).normalized();
    // Multiplying on the left makes the extra turn one about base axes, so R2 * R1^T recovers
    // angle and axis.
    const Eigen::Quaterniond q2 = Eigen::Quaterniond(Eigen::AngleAxisd(angle, axis)) * q1;
    const M t1 = dense_transform<M>(q1, g.matrix(3, 1)),
            t2 = dense_transform<M>(q2, g.matrix(3, 1));
    // References are built from the rounded records rather than from q1 and q2, so the tolerance
    // covers the function's own error.
    const MatXd T1 = E(t1), T2 = E(t2);
    const Mat3d R1 = T1.topLeftCorner(3, 3), R2 = T2.topLeftCorner(3, 3);
    const M aa = W::aa_diff(t1, t2);
    Eigen::Vector3d ref = angle_axis(R2 * R1.transpose());
    Eigen::Vector3d got(double(aa.data[3][0]), double(aa.data[4][0]), double(aa.data[5][0]));
    // Within 1e-3 of pi rounding may choose either axis direction, so the reference is flipped to
    // the side of the result. Farther from pi a wrong sign still fails.
    if (ref.norm() > M_PI - 1e-3 && got.dot(ref) < 0) ref = -ref;  // a half turn has two names
    EXPECT_LT((got - ref).norm(), tol / 4) << n << " angle " << angle;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(double(aa.data[i][0]), T2(i, 3) - T1(i, 3), tol);
    const M td = W::Tdiff(t1, t2);
    const Mat3d Q = R1.transpose() * R2;
    const Eigen::Vector3d dp = R1.transpose() * (T2.topRightCorner(3, 1) - T1.topRightCorner(3, 1));
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(double(td.data[i][0]), dp(i), tol);
      // j and k follow i cyclically, so i = 2 compares half of Q(1, 0) - Q(0, 1), the z part of
      // the skew matrix in T1's axes.
      const int j = (i + 1) % 3, k = (i + 2) % 3;
      EXPECT_NEAR(double(td.data[3 + i][0]), 0.5 * (Q(k, j) - Q(j, k)), tol);
    }
  }
}

TYPED_TEST(Convert, TridiagonalCases) {
  using W = TypeParam;
  using M = typename W::M;
  // Each case gives a system and its known solution. Besides the plain one they cover b as a row,
  // a zero in the leading corner that forces a row exchange, and sizes 1 and 2.
  struct Case {
    M A, b;
    std::vector<double> x;
  } cases[] = {
      {R<M>(3, 3, {2, 1, 0, 1, 2, 1, 0, 1, 2}), R<M>(3, 1, {4, 8, 8}), {1, 2, 3}},
      {R<M>(3, 3, {2, 1, 0, 1, 2, 1, 0, 1, 2}), R<M>(1, 3, {4, 8, 8}), {1, 2, 3}},
      {R<M>(3, 3, {0, 1, 0, 1, 2, 1, 0, 1, 3}), R<M>(3, 1, {2, 8, 11}), {1, 2, 3}},
      {R<M>(1, 1, {4}), R<M>(1, 1, {2}), {0.5}},
      {R<M>(2, 2, {0, 2, 3, 1}), R<M>(2, 1, {4, 5}), {1, 2}},
      // Mended: systems that need a row exchange beyond the first row.
      {R<M>(3, 3, {1, 1, 0, 1, 1, 1, 0, 1, 1}), R<M>(3, 1, {3, 6, 5}), {1, 2, 3}},
      // Elements off the band are never read.
      {R<M>(3, 3, {2, 1, 99, 1, 2, 1, -99, 1, 2}), R<M>(3, 1, {4, 8, 8}), {1, 2, 3}},
  };
  for (const auto& c : cases) {
    const M x = W::tridiag(c.A, c.b);
    // Checked before the elements are read, since a refused system comes back with 0 rows.
    ASSERT_EQ(x.rows, static_cast<int>(c.x.size()));
    ASSERT_EQ(x.cols, 1);
    for (size_t i = 0; i < c.x.size(); ++i) EXPECT_NEAR(double(x.data[i][0]), c.x[i], 1e-6);
  }
  // Refused: singular, the degenerate 1x1 with a zero element, a short b, n above 18.
  EXPECT_EQ(W::tridiag(R<M>(2, 2, {1, 1, 1, 1}), R<M>(2, 1, {1, 2})).rows, 0);
  EXPECT_EQ(W::tridiag(R<M>(1, 1, {0}), R<M>(1, 1, {1})).rows, 0);
  EXPECT_EQ(W::tridiag(R<M>(3, 3, {2, 1, 0, 1, 2, 1, 0, 1, 2}), R<M>(2, 1, {1, 2})).rows, 0);
  EXPECT_EQ(W::tridiag(W::eye(19, 19), W::init(19, 1)).rows, 0);

  rng g(32);
  // Random bands at each size up to 18, with no dominant diagonal, so the solver has to exchange
  // rows when a pivot is small.
  for (int n = 1; n <= 18; ++n) {
    MatXd A = MatXd::Zero(n, n);
    for (int i = 0; i < n; ++i) {
      A(i, i) = g.uniform();
      if (i + 1 < n) A(i, i + 1) = g.uniform(), A(i + 1, i) = g.uniform();
    }
    const M a = from_eigen<M>(A);
    const MatXd Ae = E(a);
    // A nearly singular draw is skipped, because there the error would reflect the matrix and not
    // the solver.
    if (Ae.fullPivLu().rcond() < 1e-3) continue;
    const MatXd b = g.matrix(n, 1);
    const MatXd ref = Ae.partialPivLu().solve(E(from_eigen<M>(b)));
    const M x = W::tridiag(a, from_eigen<M>(b));
    ASSERT_EQ(x.rows, n);
    // The bound grows with the solution, as poorly conditioned draws above the cut-off can have
    // large entries.
    EXPECT_LT(max_abs(E(x) - ref), 1e5 * W::eps * (1 + max_abs(ref))) << n;
  }
}

}  // namespace
