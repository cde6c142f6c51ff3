// QR, LU, determinant, rank, diagonal, inverse and normal-equation pseudo-inverse against
// Eigen, over seeded random and ill-conditioned matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "oracle.hpp"
#include "twins.hpp"

// Checks factorizations by their defining identities, such as Q * R and L * U giving back the
// input, and checks determinants, ranks and inverses against Eigen. The typed tests run on both
// twins through W, while QR, LU and the normal-equation pseudo-inverse are exercised on float
// records. For the random rank, determinant and inverse cases the reference is computed from the
// record after conversion, so narrowing to float is not counted as an error. Refused input is
// tested for its return code or value and, for the inverse, for an output left as it was.
extern "C" float directCalculateDetA(mat18_t A);
extern "C" double directCalculateDetAD(mat18d_t A);

using namespace oracle;

namespace {

// GoogleTest numbers the typed runs as Factor/0 and Factor/1. The plain TEST(Factor, ...) cases
// share the name but do not use this fixture.
template <class W>
class Factor : public ::testing::Test {};
using Twins = ::testing::Types<FloatTwin, DoubleTwin>;
TYPED_TEST_SUITE(Factor, Twins);

template <class M>
M R(int r, int c, std::initializer_list<double> v) {
  return rec<M>(r, c, v);
}

mat18_t F(int r, int c, std::initializer_list<double> v) {
  return rec<mat18_t>(r, c, v);
}

// Gives the largest magnitude below the diagonal, or 0 when there is nothing there. std::fmax
// passes over NaN, so a NaN must be caught by a separate allFinite check, as QrCases does.
double strict_lower(const MatXd& m) {
  double x = 0;
  for (int i = 0; i < m.rows(); ++i)
    for (int j = 0; j < i && j < m.cols(); ++j) x = std::fmax(x, std::fabs(m(i, j)));
  return x;
}

TEST(Factor, QrCases) {
  mat18_t q, r;
  mat_qr(F(2, 2, {2, 0, 0, 3}), &q, &r);
  // The minus signs cancel: -1 * -2 gives back 2. The exact comparison pins this sign choice.
  EXPECT_EQ(E(r), E(F(2, 2, {-2, 0, 0, -3})));
  EXPECT_EQ(E(q), E(F(2, 2, {-1, 0, 0, -1})));
  // Mended: a zero leading element and zero sub-columns still give a triangular R, no NaN.
  for (const mat18_t& a : {F(2, 2, {0, 2, 2, 3}), F(2, 2, {2, 0, 0, 0}), F(2, 2, {0, 1, 1, 0}),
                           F(3, 3, {0, 1, 2, 0, 3, 4, 0, 5, 6}), mat_init(3, 2)}) {
    mat_qr(a, &q, &r);
    EXPECT_TRUE(E(q).allFinite() && E(r).allFinite());
    // The comparison is with exactly 0, so the eliminated elements must be stored as zeros and not
    // left as rounding residue.
    EXPECT_EQ(strict_lower(E(r)), 0);
    EXPECT_LT(max_abs(E(q) * E(r) - E(a)), 4e-6);
    EXPECT_LT(max_abs(E(q).transpose() * E(q) - MatXd::Identity(q.rows, q.cols)), 4e-6);
  }
}

TEST(Factor, QrPropertiesOnRandomShapes) {
  rng g(40);
  for (auto [m, n] :
       {std::pair{1, 1}, {4, 4}, {6, 6}, {7, 6}, {6, 7}, {18, 18}, {18, 3}, {3, 18}}) {
    const mat18_t a = from_eigen<mat18_t>(g.conditioned(m, n, 4));
    mat18_t q, r;
    mat_qr(a, &q, &r);
    ASSERT_EQ(q.rows, m);
    ASSERT_EQ(q.cols, m);
    ASSERT_EQ(r.rows, m);
    ASSERT_EQ(r.cols, n);
    EXPECT_LT(max_abs(E(q) * E(r) - E(a)), 4e-6 * m) << m << "x" << n;
    EXPECT_LT(max_abs(E(q).transpose() * E(q) - MatXd::Identity(m, m)), 4e-6 * m);
    EXPECT_EQ(strict_lower(E(r)), 0);
    // |R(k,k)| are those of Eigen's Householder QR.
    const MatXd er = E(a).householderQr().matrixQR().triangularView<Eigen::Upper>();
    // For full-rank input R is unique up to the sign of its rows, so magnitudes are compared.
    for (int k = 0; k < std::min(m, n); ++k)
      EXPECT_NEAR(std::fabs(r.data[k][k]), std::fabs(er(k, k)), 1e-5);
  }
}

// A vector becomes a square matrix and a matrix gives the column of its diagonal: the 4x2 case has
// rows {1, 2} and {3, 4} first, hence 1 and 4. A 1x1 record gives an empty result.
TYPED_TEST(Factor, DiagonalCases) {
  using W = TypeParam;
  using M = typename W::M;
  EXPECT_EQ(W::diag(R<M>(1, 1, {5})).rows, 0);
  EXPECT_EQ(W::is_equal(W::diag(R<M>(3, 1, {1, 2, 3})), R<M>(3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3})),
            1);
  EXPECT_EQ(W::is_equal(W::diag(R<M>(1, 2, {1, 2})), R<M>(2, 2, {1, 0, 0, 2})), 1);
  EXPECT_EQ(W::is_equal(W::diag(R<M>(4, 2, {1, 2, 3, 4, 5, 6, 7, 8})), R<M>(2, 1, {1, 4})), 1);
}

TYPED_TEST(Factor, RankIsRowEchelonAndTransposeInvariant) {
  using W = TypeParam;
  using M = typename W::M;
  // Column 1 holds no pivot, so the search must move on to column 2 while staying on row 1.
  // Stepping both together would find rank 0.
  EXPECT_EQ(W::rank(0, 1e-6, R<M>(2, 2, {0, 1, 0, 0})), 1);  // mended: was 0
  EXPECT_EQ(W::rank(1, 1e-6, R<M>(2, 2, {0, 1, 0, 0})), 1);
  EXPECT_EQ(W::rank(0, 1e-6, W::eye(3, 3)), 3);
  rng g(41);
  for (int t = 0; t < 40; ++t) {
    const int m = g.integer(1, 18), n = g.integer(1, 18), k = g.integer(0, std::min(m, n));
    Eigen::VectorXd s = Eigen::VectorXd::Zero(std::min(m, n));
    // The nonzero values are at least 0.5, far above the 1e-3 threshold, while the others are zero
    // up to rounding. k may be 0, which gives a zero matrix.
    for (int i = 0; i < k; ++i) s(i) = g.uniform(0.5, 2);
    const M a = from_eigen<M>(g.with_singular_values(m, n, s));
    Eigen::FullPivLU<MatXd> lu(E(a));
    lu.setThreshold(1e-3);
    EXPECT_EQ(W::rank(0, 1e-3, a), lu.rank()) << m << "x" << n << " rank " << k;
    EXPECT_EQ(W::rank(1, 1e-3, a), lu.rank());
  }
}

TYPED_TEST(Factor, DeterminantByPivotedElimination) {
  using W = TypeParam;
  using M = typename W::M;
  using T = typename W::T;
  testing::internal::CaptureStderr();
  EXPECT_EQ(W::det(W::init(2, 3)), std::numeric_limits<T>::infinity());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "A is not a square matrix.");
  // The empty determinant is 1, the empty product. In the case expected to give -1 from a 3x3,
  // clearing column 1 leaves rows {0, 0, 1} and {0, 1, 1}, so the second pivot needs a row
  // exchange, and that exchange turns 1 into -1.
  struct Case {
    M a;
    double det;
  } cases[] = {
      {W::init(0, 0), 1},
      {R<M>(1, 1, {-4}), -4},
      {R<M>(2, 2, {0, 1, 1, 0}), -1},
      {R<M>(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 10}), -3},
      {R<M>(3, 3, {1, 1, 0, 1, 1, 1, 0, 1, 1}), -1},  // mended: was -2
      {R<M>(2, 2, {1, 2, 2, 4}), 0},
  };
  for (const auto& c : cases) EXPECT_NEAR(double(W::det(c.a)), c.det, 1e-5);
  rng g(42);
  for (int n = 1; n <= 18; ++n) {
    const M a = from_eigen<M>(g.matrix(n, n) * 2.0);
    const double ref = E(a).partialPivLu().determinant();
    // Adding 1 to |ref| makes the bound absolute for small determinants and relative for large
    // ones.
    EXPECT_NEAR(double(W::det(a)), ref, 1e3 * W::eps * n * (1 + std::fabs(ref))) << n;
  }
  // Mended: a zero in the corner of an 18x18 no longer starts an n! expansion (that would
  // never end; its cost is measured in the math benchmark).
  M z = from_eigen<M>(g.matrix(18, 18));
  // The zero is set after conversion, so the first pivot is exactly 0 and elimination has to begin
  // with a row exchange.
  z.data[0][0] = 0;
  const double d = double(W::det(z));
  EXPECT_NEAR(d, E(z).partialPivLu().determinant(), 1e4 * W::eps * (1 + std::fabs(d)));
}

TEST(Factor, CofactorReferenceDeterminant) {
  rng g(43);
  // Cofactor expansion costs on the order of n! products, so n stops at 7, where that is 5040.
  for (int n = 1; n <= 7; ++n) {
    const MatXd a = g.matrix(n, n);
    const double ref = a.determinant();
    EXPECT_NEAR(directCalculateDetAD(from_eigen<mat18d_t>(a)), ref, 1e-12);
    EXPECT_NEAR(directCalculateDetA(from_eigen<mat18_t>(a)), ref, 1e-5);
  }
  EXPECT_EQ(directCalculateDetA(F(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 10})), -3.0f);
  // A non-square input gives 0 here, not the infinity that W::det returns.
  EXPECT_EQ(directCalculateDetA(F(2, 3, {})), 0.0f);
}

TEST(Factor, LuStopsAtABadPivot) {
  mat18_t l, u;
  // The second pivot is 4 - 2 * 2 = 0, below the 1e-6 limit.
  EXPECT_EQ(mat_lu(1e-6f, F(2, 2, {1, 2, 2, 4}), &l, &u), 0);
  EXPECT_EQ(u.data[1][1], 0.0f);
  // Mended: a zero intermediate pivot is reported, not divided by.
  EXPECT_EQ(mat_lu(1e-6f, F(3, 3, {0, 1, 2, 1, 2, 3, 4, 5, 7}), &l, &u), 0);
  EXPECT_TRUE(E(l).allFinite() && E(u).allFinite());
  mat18_t nan = F(2, 2, {1, 2, 3, 4});
  // Comparisons with NaN are false, so the pivot test must be worded so that a NaN counts as bad.
  nan.data[1][1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(mat_lu(1e-6f, nan, &l, &u), 0);
  rng g(44);
  for (auto [m, n] : {std::pair{4, 4}, {6, 6}, {7, 5}, {5, 7}, {18, 18}}) {
    // Diagonally dominant, so no pivoting is needed.
    MatXd a = g.matrix(m, n);
    for (int i = 0; i < std::min(m, n); ++i) a(i, i) += 2.0 * n;
    const mat18_t A = from_eigen<mat18_t>(a);
    ASSERT_EQ(mat_lu(1e-6f, A, &l, &u), 1) << m << "x" << n;
    EXPECT_EQ(l.rows, m);
    EXPECT_EQ(l.cols, m);
    EXPECT_EQ(u.rows, m);
    EXPECT_EQ(u.cols, n);
    // No permutation is returned, so L * U must give the rows of A in their original order.
    EXPECT_LT(max_abs(E(l) * E(u) - E(A)), 1e-5 * n);
    EXPECT_EQ(strict_lower(E(u)), 0);  // mended: tall matrices are eliminated to the end
    for (int i = 0; i < m; ++i) EXPECT_EQ(l.data[i][i], 1.0f);
  }
}

TYPED_TEST(Factor, InverseCases) {
  using W = TypeParam;
  using M = typename W::M;
  // The codes are 0 for a wrong shape or a null output, -1 for a singular matrix and 1 for
  // success. The sentinel shows that a refused call leaves the caller's record alone.
  const M sentinel = R<M>(1, 1, {42});
  M out = sentinel;
  EXPECT_EQ(W::inv(W::init(2, 3), &out), 0);
  EXPECT_EQ(W::is_equal(out, sentinel), 1);
  EXPECT_EQ(W::inv(R<M>(2, 2, {1, 2, 2, 4}), &out), -1);
  EXPECT_EQ(W::is_equal(out, sentinel), 1);
  EXPECT_EQ(W::inv(R<M>(2, 2, {0, 1, 1, 0}), &out), 1);
  EXPECT_EQ(W::is_equal(out, R<M>(2, 2, {0, 1, 1, 0})), 1);
  EXPECT_EQ(W::inv(W::init(0, 0), &out), 1);
  EXPECT_EQ(out.rows, 0);
  EXPECT_EQ(W::inv(W::eye(2, 2), nullptr), 0);
}

TYPED_TEST(Factor, InverseAgainstEigenOverConditioning) {
  using W = TypeParam;
  using M = typename W::M;
  rng g(45);
  for (int n = 1; n <= 18; ++n)
    for (double decades : {0.0, 2.0, 4.0}) {
      const M a = from_eigen<M>(g.conditioned(n, n, decades));
      M out;
      ASSERT_EQ(W::inv(a, &out), 1);
      const MatXd ref = E(a).inverse();
      const double cond = std::pow(10.0, decades);
      // The error of a computed inverse grows with the condition number, so the bound is scaled by
      // it as well as by the size of the inverse.
      EXPECT_LT(max_abs(E(out) - ref), 100 * n * W::eps * cond * max_abs(ref))
          << n << " 1e" << decades;
    }
}

TEST(Factor, NormalEquationPseudoInverse) {
  const mat18_t p = mat_pinv(F(3, 2, {1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(mat_is_equal(p, F(2, 3, {1, 0, 0, 0, 1, 0})), 1);
  // The columns are equal, so the 2x2 Gram matrix is filled with 14 and cannot be inverted. Unlike
  // mat_pinv_svd, this route answers rank-deficient input with an empty record.
  EXPECT_EQ(mat_pinv(F(3, 2, {1, 1, 2, 2, 3, 3})).rows, 0);
  rng g(46);
  for (auto [m, n] : {std::pair{6, 6}, {7, 6}, {6, 7}, {3, 1}, {1, 3}, {18, 6}}) {
    // One decade is enough here because forming the normal equations squares the condition number,
    // from 10 to 100.
    const mat18_t a = from_eigen<mat18_t>(g.conditioned(m, n, 1));
    const mat18_t pi = mat_pinv(a);
    ASSERT_EQ(pi.rows, n);
    ASSERT_EQ(pi.cols, m);
    const MatXd ref = E(a).completeOrthogonalDecomposition().pseudoInverse();
    EXPECT_LT(max_abs(E(pi) - ref), 1e-4) << m << "x" << n;
  }
}

}  // namespace
