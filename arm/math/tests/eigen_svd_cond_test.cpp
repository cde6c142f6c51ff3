// Golub-Reinsch SVD, eigenvalues, full SVD, SVD pseudo-inverse and condition number
// against Eigen (JacobiSVD, SelfAdjointEigenSolver, EigenSolver) on random, graded,
// repeated and rank-deficient inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "oracle.hpp"

using namespace oracle;

namespace {

// Checks the float SVD and eigenvalue routines by multiplying their factors back together and by
// comparing spectra with Eigen. Outputs are first filled with a known pattern in the refusal
// tests, which shows whether a refused call wrote nothing or set headers alone. A shared helper
// holds the properties that a successful mat_fast_svd must meet, and the tests feed it random,
// graded, repeated and zero singular values. The last tests cover the full SVD, the pseudo-inverse
// and the condition number, including how they report input they cannot handle.
mat18_t F(int r, int c, std::initializer_list<double> v) {
  return rec<mat18_t>(r, c, v);
}

// The routines may return values in another order than Eigen, so both lists are sorted before they
// are paired by index.
std::vector<double> sorted_desc(const Eigen::VectorXd& v) {
  std::vector<double> s(v.data(), v.data() + v.size());
  std::sort(s.rbegin(), s.rend());
  return s;
}

// The 77x77 header matches no result these tests expect, so it shows whether a call wrote it. The
// fill covers the whole storage and not the extent in the header.
mat18_t filled(float x) {
  mat18_t m;
  m.rows = 77;
  m.cols = 77;
  for (auto& row : m.data)
    for (auto& e : row) e = x;
  return m;
}

// The first and last stored elements are sampled, which catches a call that cleared or copied the
// block before it refused.
void expect_untouched(const mat18_t& m, float x) {
  EXPECT_EQ(m.rows, 77);
  EXPECT_EQ(m.data[0][0], x);
  EXPECT_EQ(m.data[17][17], x);
}

TEST(FastSvd, ShapeAndInputRefusals) {
  mat18_t u = filled(7), w = filled(7), v = filled(7);
  const mat18_t wide = mat_init(3, 4);
  EXPECT_EQ(mat_fast_svd(&wide, &u, &w, &v), KA_SVD_WIDE);
  expect_untouched(u, 7);
  expect_untouched(w, 7);
  expect_untouched(v, 7);

  const mat18_t huge = mat_init(19, 19), tall = mat_init(19, 3);  // mended: 19 rows refused too
  // The 19x3 case shows that too many rows are enough for a refusal, even with few columns. Unlike
  // the wide case, this refusal does set the output headers.
  for (const mat18_t* a : {&huge, &tall}) {
    u = filled(7), w = filled(7), v = filled(7);
    EXPECT_EQ(mat_fast_svd(a, &u, &w, &v), KA_SVD_TOO_LARGE);
    EXPECT_EQ(u.rows, a->rows);
    EXPECT_EQ(u.cols, a->cols);
    EXPECT_EQ(w.rows, a->cols);
    EXPECT_EQ(w.cols, 1);
    EXPECT_EQ(v.rows, a->cols);
    EXPECT_EQ(u.data[0][0], 7.0f);  // headers only
  }

  for (float bad :
       {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    mat18_t a = mat_eye(6, 6);
    // The bad value sits off the diagonal, so checking the diagonal alone would not find it. U
    // must stay untouched, which means the input is examined before anything is copied into U.
    a.data[3][2] = bad;
    u = filled(7), w = filled(7), v = filled(7);
    EXPECT_EQ(mat_fast_svd(&a, &u, &w, &v), KA_SVD_NOT_FINITE);  // mended: was out of bounds
    expect_untouched(u, 7);
  }
  // A null input shares its code with an oversized one, so the caller cannot tell the two apart by
  // the result.
  EXPECT_EQ(mat_fast_svd(nullptr, &u, &w, &v), KA_SVD_TOO_LARGE);
  const mat18_t e = mat_init(4, 0);
  EXPECT_EQ(mat_fast_svd(&e, &u, &w, &v), KA_SVD_OK);
  EXPECT_EQ(u.rows, 4);
  EXPECT_EQ(u.cols, 0);
  EXPECT_EQ(v.rows, 0);
}

TEST(FastSvd, WorkedCases) {
  mat18_t u, w, v;
  const mat18_t id = mat_eye(3, 3);
  ASSERT_EQ(mat_fast_svd(&id, &u, &w, &v), KA_SVD_OK);
  EXPECT_EQ(E(w), MatXd::Ones(3, 1));
  // U and V are both negative, and the signs cancel in U * W * V^T. The exact comparison pins this
  // sign choice, so an algorithm that flips both would fail here though its decomposition is
  // valid.
  EXPECT_EQ(E(u), -MatXd::Identity(3, 3));
  EXPECT_EQ(E(v), -MatXd::Identity(3, 3));

  const mat18_t d = F(3, 3, {1, 0, 0, 0, 3, 0, 0, 0, 2});
  ASSERT_EQ(mat_fast_svd(&d, &u, &w, &v), KA_SVD_OK);
  EXPECT_EQ(E(w), E(F(3, 1, {1, 3, 2})));  // input order, not sorted
  EXPECT_EQ(E(u), -MatXd::Identity(3, 3));
  EXPECT_EQ(E(v), -MatXd::Identity(3, 3));

  const mat18_t z = mat_init(4, 3);
  ASSERT_EQ(mat_fast_svd(&z, &u, &w, &v), KA_SVD_OK);
  EXPECT_EQ(E(w), MatXd::Zero(3, 1));
  EXPECT_EQ(E(v), MatXd::Identity(3, 3));
  // Even with zero singular values, U must have orthonormal columns and not zero ones.
  EXPECT_EQ(E(u), MatXd::Identity(4, 3));

  // The input may be the record that receives U.
  mat18_t a = F(2, 2, {3, 1, 1, 3});
  ASSERT_EQ(mat_fast_svd(&a, &a, &w, &v), KA_SVD_OK);
  // The input is written out again because a now holds U.
  EXPECT_LT(max_abs(E(a) * E(w).asDiagonal() * E(v).transpose() - E(F(2, 2, {3, 1, 1, 3}))), 1e-6);
}

// Expects at least as many rows as columns, since wide input is refused. A failed ASSERT returns
// from this helper and not from the calling test, so the caller's loop goes on.
void check_decomposition(const MatXd& A, double tol_rel) {
  const mat18_t a = from_eigen<mat18_t>(A);
  mat18_t u, w, v;
  ASSERT_EQ(mat_fast_svd(&a, &u, &w, &v), KA_SVD_OK);
  const MatXd U = E(u), Wv = E(w), V = E(v), Ae = E(a);
  const int n = a.cols;
  // The Frobenius norm is at least the largest singular value and sets the scale of the error. The
  // floor keeps the bound above 0 for a zero matrix, where a strict less-than could not hold.
  const double smax = std::max(Ae.norm(), 1e-30);
  EXPECT_LT(max_abs(U * Wv.col(0).asDiagonal() * V.transpose() - Ae), tol_rel * smax);
  EXPECT_LT(max_abs(U.transpose() * U - MatXd::Identity(n, n)), tol_rel);
  EXPECT_LT(max_abs(V.transpose() * V - MatXd::Identity(n, n)), tol_rel);
  EXPECT_GE(Wv.minCoeff(), 0.0);
  const auto ours = sorted_desc(Wv.col(0)),
             ref = sorted_desc(Eigen::JacobiSVD<MatXd>(Ae).singularValues());
  // The bound follows the size of the whole matrix, so a tiny singular value is not held to its
  // own relative accuracy.
  for (int i = 0; i < n; ++i) EXPECT_NEAR(ours[i], ref[i], tol_rel * smax) << i;
}

TEST(FastSvd, PropertiesAgainstJacobiSvd) {
  rng g(50);
  for (auto [m, n] : {std::pair{1, 1}, {6, 6}, {7, 6}, {18, 1}, {18, 18}, {12, 7}})
    for (int rep = 0; rep < 5; ++rep) {
      SCOPED_TRACE(std::to_string(m) + "x" + std::to_string(n));
      check_decomposition(g.matrix(m, n), 4e-6 * n);
      check_decomposition(g.conditioned(m, n, 6), 4e-6 * n);  // graded over six decades
    }
  // Repeated and zero singular values.
  for (int rep = 0; rep < 5; ++rep) {
    Eigen::VectorXd s(6);
    // Vectors that share a repeated value can be rotated among themselves, so they are judged by
    // reconstruction and orthogonality and not against Eigen's vectors.
    s << 2, 2, 2, 1, 0, 0;
    check_decomposition(g.with_singular_values(7, 6, s), 2e-5);
    s << 1, 1, 1, 1, 1, 1;
    check_decomposition(g.with_singular_values(6, 6, s), 2e-5);
  }
}

TEST(Eigen, MagnitudesOfGeneralAndSymmetricMatrices) {
  mat18_t e = filled(7);
  EXPECT_EQ(mat_eig(1000, 1e-6f, mat_init(2, 3), &e), 0);
  expect_untouched(e, 7);
  EXPECT_EQ(mat_eig(0, 1e-6f, mat_eye(2, 2), &e), -1);
  ASSERT_EQ(mat_eig(1000, 1e-6f, F(2, 2, {2, 0, 0, 3}), &e), 1);
  EXPECT_EQ(E(e), E(F(2, 1, {2, 3})));
  // mat_eig gives magnitudes, so -4 comes back as 4. This is why the reference below takes
  // absolute values.
  ASSERT_EQ(mat_eig(1000, 1e-6f, F(1, 1, {-4}), &e), 1);  // mended: a 1x1 has its eigenvalue
  EXPECT_EQ(E(e), E(F(1, 1, {4})));

  rng g(51);
  for (int n = 2; n <= 18; n += 4) {
    // Real, well separated eigenvalues of a non-symmetric matrix: S diag S^-1.
    Eigen::VectorXd lam(n);
    // The signs alternate but the magnitudes stay apart: for i = 0 to 3 the values are 1, -2.5, 4
    // and -5.5.
    for (int i = 0; i < n; ++i) lam(i) = (i % 2 ? -1 : 1) * (1.0 + 1.5 * i);
    const MatXd S = g.conditioned(n, n, 1);
    const mat18_t a = from_eigen<mat18_t>(S * lam.asDiagonal() * S.inverse());
    ASSERT_EQ(mat_eig(1000, 1e-6f, a, &e), 1) << n;
    const auto ours = sorted_desc(E(e).col(0));
    const auto ref = sorted_desc(Eigen::EigenSolver<MatXd>(E(a)).eigenvalues().cwiseAbs());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(ours[i], ref[i], 1e-3 * ref[0]) << n;
  }
  // Complex eigenvalues never converge to a diagonal: reported, not passed off as done.
  EXPECT_EQ(mat_eig(200, 1e-6f, F(2, 2, {0, -1, 1, 0}), &e), KA_EIG_NOT_CONVERGED);
}

// Success is 0 here, whereas mat_eig returns 1 on success and 0 for a shape it refuses, so the two
// results cannot be tested alike.
TEST(Eigen, SymmetricDecomposition) {
  mat18_t e = filled(7), v = filled(7);
  EXPECT_EQ(mat_hermitian_eig(1000, 1e-6f, F(2, 2, {1, 2, 0, 1}), &e, &v), -1);
  EXPECT_EQ(mat_hermitian_eig(1000, 1e-6f, mat_init(2, 3), &e, &v), -1);  // settled: refused
  EXPECT_EQ(mat_hermitian_eig(0, 1e-6f, mat_eye(2, 2), &e, &v), -1);
  expect_untouched(e, 7);
  expect_untouched(v, 7);
  ASSERT_EQ(mat_hermitian_eig(1000, 1e-6f, F(2, 2, {2, 0, 0, 3}), &e, &v), 0);
  EXPECT_EQ(E(e), E(F(2, 1, {2, 3})));
  EXPECT_EQ(E(v).cwiseAbs(), MatXd::Identity(2, 2));  // eigenvectors up to sign

  // The orthogonal-looking [[1,1],[1,-1]] has eigenvalues +-sqrt(2), with their signs.
  ASSERT_EQ(mat_hermitian_eig(1000, 1e-6f, F(2, 2, {1, 1, 1, -1}), &e, &v), 0);
  EXPECT_NEAR(std::max(e.data[0][0], e.data[1][0]), std::sqrt(2.0f), 1e-6f);
  EXPECT_NEAR(std::min(e.data[0][0], e.data[1][0]), -std::sqrt(2.0f), 1e-6f);

  rng g(52);
  for (int n = 2; n <= 18; ++n) {
    const MatXd B = g.matrix(n, n);
    MatXd A = B + B.transpose();
    // When n is a multiple of 3, A is orthogonal times its own transpose, nearly the identity.
    // That gives an n-fold eigenvalue of 1, which the random sums are unlikely to contain.
    if (n % 3 == 0)
      A = g.with_singular_values(n, n, Eigen::VectorXd::Ones(n)), A = (A * A.transpose()).eval();
    const mat18_t a = from_eigen<mat18_t>(A);
    ASSERT_EQ(mat_hermitian_eig(1000, 1e-6f, a, &e, &v), 0) << n;
    const MatXd Ae = E(a), V = E(v), D = E(e).col(0).asDiagonal();
    // This ties each vector to its value column by column. Correct values with their vectors
    // swapped would pass the spectrum check below but fail here.
    EXPECT_LT(max_abs(Ae * V - V * D), 2e-5 * n) << n;
    EXPECT_LT(max_abs(V.transpose() * V - MatXd::Identity(n, n)), 2e-6 * n);
    const auto ours = sorted_desc(E(e).col(0));
    const auto ref = sorted_desc(Eigen::SelfAdjointEigenSolver<MatXd>(Ae).eigenvalues());
    for (int i = 0; i < n; ++i) EXPECT_NEAR(ours[i], ref[i], 1e-5 * n) << n;
  }
}

TEST(Svd, FullDecompositionPairsItsVectors) {
  mat18_t u, s, v;
  mat_svd(F(2, 2, {3, 0, 0, 4}), &u, &s, &v);
  EXPECT_EQ(E(s), E(F(2, 2, {3, 0, 0, 4})));
  EXPECT_EQ(E(u), -MatXd::Identity(2, 2));
  EXPECT_EQ(E(v), -MatXd::Identity(2, 2));
  // Mended: the singular vectors belong together (this one rebuilt diag(-3, -4)).
  mat_svd(F(2, 2, {0, 3, 4, 0}), &u, &s, &v);
  EXPECT_LT(max_abs(E(u) * E(s) * E(v).transpose() - E(F(2, 2, {0, 3, 4, 0}))), 1e-6);

  rng g(53);
  // Wide shapes such as 6x7 and 3x18 belong here because mat_svd must accept them, although
  // mat_fast_svd refuses them.
  for (auto [m, n] : {std::pair{6, 6}, {7, 6}, {6, 7}, {1, 5}, {5, 1}, {18, 18}, {3, 18}}) {
    const mat18_t a = from_eigen<mat18_t>(g.conditioned(m, n, 3));
    mat_svd(a, &u, &s, &v);
    // The shapes are asserted first because the matrix products below need matching sizes.
    ASSERT_EQ(u.rows, m);
    ASSERT_EQ(u.cols, m);
    ASSERT_EQ(s.rows, m);
    ASSERT_EQ(s.cols, n);
    ASSERT_EQ(v.rows, n);
    ASSERT_EQ(v.cols, n);
    EXPECT_LT(max_abs(E(u) * E(s) * E(v).transpose() - E(a)), 4e-6 * std::max(m, n))
        << m << "x" << n;
    EXPECT_LT(max_abs(E(u).transpose() * E(u) - MatXd::Identity(m, m)), 4e-6 * m);
    EXPECT_LT(max_abs(E(v).transpose() * E(v) - MatXd::Identity(n, n)), 4e-6 * n);
  }
  mat18_t bad = mat_eye(3, 3);
  bad.data[1][1] = std::numeric_limits<float>::infinity();
  mat_svd(bad, &u, &s, &v);
  // mat_svd is called without a status, so three empty records are the sign of failure.
  EXPECT_EQ(u.rows + s.rows + v.rows, 0);
}

TEST(Svd, PseudoInverseAndCondition) {
  // 1e-6 is small beside 2 and is dropped as zero. Inverting it would put about 1e6 in the corner.
  EXPECT_EQ(mat_is_equal(mat_pinv_svd(F(2, 2, {2, 0, 0, 1e-6})), F(2, 2, {0.5, 0, 0, 0})), 1);
  // Rank-deficient inputs satisfy the Moore-Penrose identities (the Gram-matrix route
  // invented a singular value of about 5e-4 for such a matrix).
  rng g(54);
  for (auto [m, n, k] : {std::tuple{2, 2, 1}, {3, 3, 2}, {7, 6, 4}, {6, 7, 5}, {18, 6, 6}}) {
    Eigen::VectorXd s = Eigen::VectorXd::Zero(std::min(m, n));
    // For {7, 6, 4} the singular values are 1, 2, 3, 4, 0, 0, which leaves a clear gap between
    // kept and dropped ones.
    for (int i = 0; i < k; ++i) s(i) = 1.0 + i;
    const mat18_t a = from_eigen<mat18_t>(g.with_singular_values(m, n, s));
    const mat18_t p = mat_pinv_svd(a);
    ASSERT_EQ(p.rows, n);
    ASSERT_EQ(p.cols, m);
    const MatXd A = E(a), P = E(p);
    // The four identities together fix the pseudo-inverse uniquely, so no reference matrix is
    // needed.
    EXPECT_LT(max_abs(A * P * A - A), 2e-5) << m << "x" << n;
    EXPECT_LT(max_abs(P * A * P - P), 2e-5);
    EXPECT_LT(max_abs((A * P).transpose() - A * P), 2e-5);
    EXPECT_LT(max_abs((P * A).transpose() - P * A), 2e-5);
  }
  EXPECT_NEAR(mat_cond(F(2, 2, {1, 0, 0, 100})), 100.0f, 1e-4f);  // mended: was 0.01
  // A single column has one singular value, here 5, so the ratio of largest to smallest is 1.
  EXPECT_EQ(mat_cond(F(2, 1, {3, 4})), 1.0f);                     // mended: was NaN
  EXPECT_EQ(mat_cond(F(2, 2, {1, 0, 0, 0})), std::numeric_limits<float>::infinity());
  EXPECT_TRUE(std::isnan(mat_cond(mat_init(0, 0))));
  for (auto [m, n] : {std::pair{6, 6}, {7, 6}, {6, 7}}) {
    const mat18_t a = from_eigen<mat18_t>(g.conditioned(m, n, 3));
    const Eigen::VectorXd sv = Eigen::JacobiSVD<MatXd>(E(a)).singularValues();
    EXPECT_NEAR(mat_cond(a), sv(0) / sv(sv.size() - 1), 1e-2 * sv(0) / sv(sv.size() - 1));
  }
}

}  // namespace
