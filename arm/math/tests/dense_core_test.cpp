// Dense records and arithmetic over both twins: 1-based access, capacity policy, sorting,
// printing, symmetry and equality, products and norms against Eigen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "oracle.hpp"
#include "twins.hpp"

using namespace oracle;

namespace {

// Runs the same checks over FloatTwin and DoubleTwin, so both precisions are held to one contract.
// The tests call the operations through W, build small records from literal lists, and draw larger
// ones from locally seeded generators. Exact results are compared by header, by element or with
// W::is_equal, while rounded products are compared with Eigen under a bound scaled by W::eps. The
// fixture is empty and carries no state between tests.
template <class W>
class Dense : public ::testing::Test {};
using Twins = ::testing::Types<FloatTwin, DoubleTwin>;
TYPED_TEST_SUITE(Dense, Twins);

// The list is in row-major order, so the fourth value of a 2x3 record opens its second row. M has
// to be named at the call because no argument lets it be deduced.
template <class M>
M R(int r, int c, std::initializer_list<double> v) {
  return rec<M>(r, c, v);
}

TYPED_TEST(Dense, InitAndAccessAreOneBased) {
  using W = TypeParam;
  using M = typename W::M;
  const M z = W::init(2, 3);
  EXPECT_EQ(z.rows, 2);
  EXPECT_EQ(z.cols, 3);
  EXPECT_EQ(W::is_equal(z, R<M>(2, 3, {})), 1);
  // A zero row count does not wipe the column count: the header keeps what was asked for.
  EXPECT_EQ(W::init(0, 3).cols, 3);

  const M a = R<M>(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Row and column numbers count from 1 while data counts from 0. Column 1 holds 1, 4, 7, so its
  // third element sits at data[2][0].
  const M c1 = W::get_col(a, 1);
  EXPECT_EQ(c1.rows, 3);
  EXPECT_EQ(c1.cols, 1);
  EXPECT_EQ(c1.data[2][0], 7);
  const M r3 = W::get_row(a, 3);
  EXPECT_EQ(r3.rows, 1);
  EXPECT_EQ(r3.data[0][2], 9);

  M m = a;
  // The source has 2 rows and the target 3, so the copy must stop at the shorter source and leave
  // the 8.
  W::set_col(2, &m, R<M>(2, 1, {-1, -2}));
  EXPECT_EQ(m.data[0][1], -1);
  EXPECT_EQ(m.data[1][1], -2);
  EXPECT_EQ(m.data[2][1], 8);  // only the first two elements change
  W::set_row(1, &m, R<M>(1, 3, {10, 11, 12}));
  EXPECT_EQ(m.data[0][2], 12);

  M s = a;
  W::swap_row(&s, 1, 1);
  EXPECT_EQ(W::is_equal(s, a), 1);
  M sc = R<M>(2, 3, {1, 2, 3, 4, 5, 6});
  W::swap_col(&sc, 1, 3);
  EXPECT_EQ(W::is_equal(sc, R<M>(2, 3, {3, 2, 1, 6, 5, 4})), 1);

  M v = W::init(2, 3);
  const typename W::T vals[] = {1, 2, 3, 4, 5, 6};
  // No length is passed, so the array must supply rows * cols values, here 6, in row order.
  W::set_value(&v, vals);
  EXPECT_EQ(W::is_equal(v, R<M>(2, 3, {1, 2, 3, 4, 5, 6})), 1);
}

// Out-of-range numbers and headers never reach outside the record (run under ASan).
TYPED_TEST(Dense, CapacityPolicy) {
  using W = TypeParam;
  using M = typename W::M;
  const M a = R<M>(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  // 0 and 4 lie just outside the valid 1..3, and 19 is also past the storage, so the limit under
  // test is the header's and not the capacity alone.
  for (int bad : {0, 4, -1, 19, 1000000}) {
    EXPECT_EQ(W::get_row(a, bad).rows, 0) << bad;
    EXPECT_EQ(W::get_col(a, bad).cols, 0) << bad;
    M m = a;
    W::set_row(bad, &m, a);
    W::set_col(bad, &m, a);
    W::swap_row(&m, 1, bad);
    W::swap_col(&m, bad, 2);
    EXPECT_EQ(W::is_equal(m, a), 1) << bad;
  }
  W::set_row(1, nullptr, a);
  W::swap_row(nullptr, 1, 2);

  M big = W::init(40, 40);
  // The header says 40x40 but the storage ends at KA_MAT18_CAP, so code that writes data directly
  // must stop there.
  for (int i = 0; i < KA_MAT18_CAP; ++i) big.data[i][i] = 2;
  EXPECT_EQ(W::mult(big, big).rows, 0);  // refused: a failure channel exists
  EXPECT_EQ(W::add(big, big).rows, 0);
  EXPECT_EQ(W::transpose(big).rows, 40);  // clamped: header kept, block capped
  EXPECT_EQ(W::transpose(big).data[17][17], 2);
  // Eighteen stored diagonal elements of 2 give 36; a loop that trusted the header would run to
  // 40.
  EXPECT_EQ(W::trace(big), 36);
  EXPECT_EQ(W::abs_max(big), 2);
  EXPECT_EQ(W::norm2(W::init(-5, 1)), 0);
  M out = a;
  EXPECT_EQ(W::inv(big, &out), 0);
  EXPECT_EQ(W::is_equal(out, a), 1);
  // det has no status to return, so NaN marks the refusal.
  EXPECT_TRUE(std::isnan(W::det(big)));
  EXPECT_EQ(W::rank(0, 0.5, big), KA_MAT18_CAP);
}

TYPED_TEST(Dense, MergeSortIsStableBothWays) {
  using W = TypeParam;
  using T = typename W::T;
  T v[] = {3, 1, 2};
  W::sort(0, v, 3);
  EXPECT_EQ(std::vector<T>(v, v + 3), (std::vector<T>{1, 2, 3}));
  W::sort(1, v, 3);
  EXPECT_EQ(std::vector<T>(v, v + 3), (std::vector<T>{3, 2, 1}));
  W::sort(0, v, 0);
  W::sort(0, nullptr, 5);

  // +0 and -0 compare equal but keep their bits: stability is observable.
  rng g(20);
  for (int n : {2, 7, 1000, 2000, 2001, 5000}) {
    for (int desc : {0, 1}) {
      std::vector<T> a(n);
      // Every third element is then overwritten, so the rest stay tied zeros. With n = 7, indices
      // 0, 3 and 6 change, and 1, 2, 4 and 5 keep a random sign.
      for (auto& x : a) x = g.integer(0, 1) ? T(0) : -T(0);
      for (int i = 0; i < n; i += 3) a[i] = static_cast<T>(g.integer(-5, 5));
      std::vector<T> ref = a;
      // The comparison must stay strict in both directions. Descending order made by reversing an
      // ascending sort would also reverse the ties.
      std::stable_sort(ref.begin(), ref.end(), [desc](T x, T y) { return desc ? x > y : x < y; });
      W::sort(desc, a.data(), n);
      for (int i = 0; i < n; ++i)
        ASSERT_TRUE(a[i] == ref[i] && std::signbit(a[i]) == std::signbit(ref[i])) << n << " " << i;
    }
  }
  // Comparisons with NaN are false, so the merge has to end by its indices and not by what the
  // comparisons say.
  std::vector<T> nan(301, std::numeric_limits<T>::quiet_NaN());
  for (int i = 0; i < 301; i += 2) nan[i] = T(i);
  W::sort(0, nan.data(), 301);  // no ordering promise with NaN, only safety
}

TYPED_TEST(Dense, PrintFormat) {
  using W = TypeParam;
  using M = typename W::M;
  testing::internal::CaptureStdout();
  W::print(R<M>(1, 2, {1, 2.5}));
  W::print(W::init(0, 0));
  W::print(W::init(1, 0));
  // A row ends with a comma and a newline. The 0x0 record prints its title alone, while 1x0 adds
  // the newline of its one empty row.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Mat = \n1.000000,2.500000,\nMat = \nMat = \n\n");
}

TYPED_TEST(Dense, SymmetryAndEquality) {
  using W = TypeParam;
  using M = typename W::M;
  const bool is_float = std::is_same_v<W, FloatTwin>;
  EXPECT_EQ(W::is_hermitian(R<M>(2, 2, {1, 2, 2, 1})), 1);
  EXPECT_EQ(W::is_hermitian(R<M>(2, 2, {1, 2, 2.1, 1})), 0);
  EXPECT_EQ(W::is_hermitian(R<M>(2, 3, {})), -1);
  EXPECT_EQ(W::is_hermitian(W::init(0, 0)), 1);
  // Floats near 2 are about 2.4e-7 apart, so 5e-7 survives narrowing as a difference of about
  // 4.8e-7, which the float twin accepts and the double twin rejects.
  EXPECT_EQ(W::is_hermitian(R<M>(2, 2, {1, 2, 2 + 5e-7, 1})), is_float ? 1 : 0);
  EXPECT_EQ(W::is_hermitian(R<M>(2, 2, {1, 2, 2 + 5e-11, 1})), 1);
  M n = R<M>(2, 2, {1, 0, 0, 1});
  // The NaN is on the diagonal, so a check that compares just the mirrored off-diagonal pairs
  // would miss it.
  n.data[0][0] = std::numeric_limits<typename W::T>::quiet_NaN();
  EXPECT_EQ(W::is_hermitian(n), 0);  // mended: NaN is not symmetric

  const M a = R<M>(2, 2, {1, 2, 3, 4});
  M copy = a;
  EXPECT_EQ(W::is_equal(a, copy), 1);
  copy.cols = 3;
  EXPECT_EQ(W::is_equal(a, copy), 0);
  // Two routes to the same block compare equal: every record is built cleared.
  EXPECT_EQ(W::is_equal(W::transpose(W::transpose(a)), W::kM(1, a)), 1);
  EXPECT_EQ(W::is_equal(W::get_col(a, 1), W::transpose(W::get_row(W::transpose(a), 1))), 1);
}

TYPED_TEST(Dense, ProductsAndShapesAgainstEigen) {
  using W = TypeParam;
  using M = typename W::M;
  EXPECT_EQ(W::mult(W::init(2, 3), W::init(2, 3)).rows, 0);
  const M p = W::mult(R<M>(2, 3, {1, 2, 3, 4, 5, 6}), R<M>(3, 1, {1, 1, 1}));
  EXPECT_EQ(p.rows, 2);
  EXPECT_EQ(p.cols, 1);
  EXPECT_EQ(p.data[1][0], 15);
  EXPECT_EQ(W::sub(W::init(3, 3), W::init(3, 2)).rows, 0);
  EXPECT_EQ(W::add(W::init(3, 3), W::init(2, 3)).cols, 0);
  EXPECT_EQ(W::is_equal(W::eye(2, 3), R<M>(2, 3, {1, 0, 0, 0, 1, 0})), 1);

  rng g(21);
  for (auto [r, k, c] :
       {std::tuple{1, 18, 1}, {18, 18, 18}, {6, 7, 6}, {7, 6, 1}, {3, 3, 3}, {18, 1, 18}}) {
    const MatXd A = g.matrix(r, k), B = g.matrix(k, c);
    const M a = from_eigen<M>(A), b = from_eigen<M>(B);
    // An element of the product sums k terms, so the permitted rounding error grows with k.
    const double tol = 4 * k * W::eps;
    EXPECT_LT(max_abs(E(W::mult(a, b)) - E(a) * E(b)), tol);
    EXPECT_EQ(E(W::transpose(a)), E(a).transpose());
    EXPECT_LT(max_abs(E(W::sub(a, a))), 0.5);
    EXPECT_EQ(E(W::add(a, a)), (2 * E(a)).eval());
    // Exact equality holds because scaling by 3 rounds once on both sides.
    EXPECT_EQ(W::is_equal(W::kM(3, a), from_eigen<M>(3 * E(a))), 1);
  }
}

TYPED_TEST(Dense, ExtremaNormsAndVectors) {
  using W = TypeParam;
  using M = typename W::M;
  using T = typename W::T;
  EXPECT_EQ(W::abs_min(W::init(0, 0)), T(1e10));
  EXPECT_EQ(W::abs_max(W::init(0, 0)), 0);
  // Both magnitudes exceed the 1e10 returned for an empty record, so a search that started from
  // 1e10 would give the wrong answer here.
  EXPECT_EQ(W::abs_min(R<M>(1, 2, {2e10, -2e10})), T(2e10));  // mended: the true minimum
  EXPECT_EQ(W::abs_min(R<M>(2, 1, {-3, 0.5})), T(0.5));
  M nan = R<M>(1, 3, {1, 0, -4});
  nan.data[0][1] = std::numeric_limits<T>::quiet_NaN();
  EXPECT_EQ(W::abs_max(nan), 4);
  EXPECT_EQ(W::abs_min(nan), 1);

  EXPECT_EQ(W::norm2(W::init(0, 0)), 0);
  EXPECT_EQ(W::norm2(R<M>(2, 1, {3, 4})), 5);
  EXPECT_EQ(W::norm2(R<M>(1, 2, {3, 4})), 5);           // mended: a row vector's own row
  EXPECT_EQ(W::norm_inf(R<M>(3, 1, {3, -4, 12})), 12);  // mended: every element
  EXPECT_EQ(W::norm_inf(R<M>(1, 1, {-7})), 7);
  EXPECT_EQ(W::dot(R<M>(3, 1, {1, 2, 3}), R<M>(3, 1, {4, 5, 6})), 32);

  const M a3 = R<M>(3, 1, {1, 2, 3}), b5 = R<M>(5, 1, {10, 20, 30, 40, 50});
  // The result takes the 3 rows of the first operand. The 40 and 50 of b5 are dropped, and the
  // element after the last row stays 0.
  const M s = W::vadd(a3, b5);
  EXPECT_EQ(s.rows, 3);
  EXPECT_EQ(s.data[2][0], 33);
  EXPECT_EQ(s.data[3][0], 0);
  EXPECT_EQ(W::vsub(a3, b5).data[0][0], -9);
  EXPECT_EQ(W::vminus(a3).data[1][0], -2);
  EXPECT_EQ(W::kV(2, a3).data[2][0], 6);
  EXPECT_EQ(W::is_equal(W::vzeros(4), W::vinit(4)), 1);
  EXPECT_EQ(W::vzeros(4).rows, 4);

  EXPECT_EQ(W::is_equal(W::from_skew(W::to_skew(a3)), a3), 1);
  EXPECT_EQ(W::is_equal(W::to_skew(a3), R<M>(3, 3, {0, -3, 2, 3, 0, -1, -2, 1, 0})), 1);
  rng g(22);
  const Eigen::Vector3d u = g.matrix(3, 1), v = g.matrix(3, 1);
  const M c = W::cross3(from_eigen<M>(u), from_eigen<M>(v));
  EXPECT_LT(max_abs(E(c) - MatXd(u.cross(v))), 8 * W::eps);
}

}  // namespace
