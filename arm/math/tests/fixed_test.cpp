// 4x4 and 7x7 fixed records: shapes, pivoting, closed-form inverses and the band inverse,
// against Eigen in double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "oracle.hpp"

using namespace oracle;

namespace {

matrix4_t m4(int r, int c, std::initializer_list<double> v) {
  return rec<matrix4_t>(r, c, v);
}

template <class R>
bool outside_block_zero(const R& r) {
  const int cap = sizeof r.data / sizeof r.data[0];
  for (int i = 0; i < cap; ++i)
    for (int j = 0; j < cap; ++j)
      if ((i >= r.rows || j >= r.cols) && r.data[i][j] != 0.0f) return false;
  return true;
}

TEST(Fixed4, ProductShapesReadOnlyTheirBlock) {
  rng g(1);
  const matrix4_t T = transform(g.rotation(), {0.1, -0.2, 0.3});
  const matrix4_t p = m4(4, 1, {1, 2, 3, 1});
  const matrix4_t tp = matrix_m(T, p);
  EXPECT_EQ(tp.rows, 4);
  EXPECT_EQ(tp.cols, 1);
  EXPECT_TRUE(outside_block_zero(tp));
  EXPECT_LT(max_abs(E(tp) - E(T) * E(p)), 1e-6);

  // A.cols = 3 reads only rows 0-2 of B, whatever B's header says.
  matrix4_t a = m4(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 10});
  matrix4_t b = m4(4, 1, {1, 1, 1, 1000});
  const matrix4_t ab = matrix_m(a, b);
  EXPECT_EQ(ab.rows, 3);
  EXPECT_EQ(ab.cols, 1);
  EXPECT_FLOAT_EQ(ab.data[0][0], 6);
  EXPECT_FLOAT_EQ(ab.data[2][0], 25);
  EXPECT_TRUE(outside_block_zero(ab));
}

TEST(Fixed4, ProductSumsFloatProductsInDouble) {
  // 1e8 + 1 - 1e8: a float running sum loses the 1, a double accumulator keeps it.
  const matrix4_t a = m4(1, 3, {1e8, 1, -1e8});
  const matrix4_t b = m4(3, 1, {1, 1, 1});
  EXPECT_EQ(matrix_m(a, b).data[0][0], 1.0f);
}

// Every element of the product, bit for bit, against a scalar loop written here: float
// products widened to double, summed from 0.0 in k order, one rounding; zeros outside the
// clamped block and the headers kept. Headers of every kind (negative, 0..4, beyond the
// capacity) and values that overflow, underflow, cancel and carry signed zeros, infinities
// and NaN; B's unread rows and columns hold garbage the product must not see.
matrix4_t scalar_product(const matrix4_t& a, const matrix4_t& b) {
  const auto clamp = [](int v) { return v < 0 ? 0 : (v > 4 ? 4 : v); };
  matrix4_t r{};
  r.rows = a.rows;
  r.cols = b.cols;
  for (int i = 0; i < clamp(a.rows); ++i)
    for (int j = 0; j < clamp(b.cols); ++j) {
      double acc = 0.0;
      for (int k = 0; k < clamp(a.cols); ++k) {
        const float p = a.data[i][k] * b.data[k][j];
        acc += static_cast<double>(p);
      }
      r.data[i][j] = static_cast<float>(acc);
    }
  return r;
}

float awkward(rng& g) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  const float u = static_cast<float>(g.uniform());
  switch (g.integer(0, 15)) {
    case 0:
      return u * 3e19f;  // products overflow to infinity
    case 1:
      return u * 1e-20f;  // products fall to subnormals or zero
    case 2:
      return g.integer(0, 1) ? 0.0f : -0.0f;
    case 3:
      return g.integer(0, 1) ? inf : -inf;
    case 4:
      return g.integer(0, 7) ? u * 1e8f : std::numeric_limits<float>::quiet_NaN();
    case 5:
      return std::numeric_limits<float>::denorm_min() * static_cast<float>(g.integer(-9, 9));
    default:
      return u;
  }
}

// Bits equal, except that any NaN matches any NaN (the payload is the hardware's choice).
::testing::AssertionResult same_record(const matrix4_t& got, const matrix4_t& want) {
  if (got.rows != want.rows || got.cols != want.cols)
    return ::testing::AssertionFailure() << "header " << got.rows << "x" << got.cols;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      const float x = got.data[i][j], y = want.data[i][j];
      if (std::isnan(x) && std::isnan(y)) continue;
      if (std::memcmp(&x, &y, sizeof x) != 0)
        return ::testing::AssertionFailure()
               << "element " << i << "," << j << ": " << x << " instead of " << y;
    }
  return ::testing::AssertionSuccess();
}

TEST(Fixed4, ProductBitIdenticalToScalarLoopForEveryShape) {
  rng g(34);
  const int16_t headers[] = {-32768, -1, 0, 1, 2, 3, 4, 5, 300};
  int checked = 0;
  for (int16_t ar : headers)
    for (int16_t ac : headers)
      for (int16_t bc : headers)
        for (int trial = 0; trial < 3; ++trial) {
          matrix4_t a, b;
          a.rows = ar;
          a.cols = ac;
          b.rows = headers[g.integer(0, 8)];
          b.cols = bc;
          for (auto* m : {&a, &b})
            for (auto& row : m->data)
              for (float& x : row) x = trial == 0 ? static_cast<float>(g.uniform()) : awkward(g);
          const matrix4_t want = scalar_product(a, b);
          ASSERT_TRUE(same_record(matrix_m(a, b), want))
              << ar << "x" << ac << " times " << b.rows << "x" << bc << ", trial " << trial;
          ++checked;
        }
  EXPECT_EQ(checked, 9 * 9 * 9 * 3);
}

// Headers above the capacity are clamped for every loop (ASan sees no stray access).
TEST(Fixed4, OversizedHeadersStayInsideTheRecord) {
  matrix4_t big = unit_matrix(4);
  big.rows = 9;
  big.cols = 300;
  const matrix4_t p = matrix_m(big, big);
  EXPECT_EQ(p.rows, 9);
  EXPECT_EQ(to_eigen(p.data, 4, 4), MatXd::Identity(4, 4));
  EXPECT_EQ(to_eigen(matrix_inv(big).data, 4, 4), MatXd::Identity(4, 4));
  EXPECT_EQ(to_eigen(matrix_t(big).data, 4, 4), MatXd::Identity(4, 4));
  matrix_more_t big7 = unit_matrix_dim7(7);
  big7.rows = 12;
  EXPECT_EQ(to_eigen(matrix_m_dim7(big7, big7).data, 7, 7), MatXd::Identity(7, 7));
  EXPECT_EQ(unit_matrix_dim7(30).rows, 30);
}

TEST(Fixed4, SumSignAndScaling) {
  const matrix4_t a = m4(2, 2, {1, 2, 3, 4}), b = m4(2, 2, {10, 20, 30, 40});
  struct Case {
    int sign;
    float first;
  } cases[] = {{1, 11}, {0, -9}, {-5, -9}};
  for (const auto& c : cases) EXPECT_EQ(matrix_a(a, b, c.sign).data[0][0], c.first) << c.sign;
  EXPECT_EQ(matrix_m_num(a, 2).data[1][1], 8.0f);
  const matrix4_t t = matrix_t(m4(3, 1, {1, 2, 3}));
  EXPECT_EQ(t.rows, 1);
  EXPECT_EQ(t.cols, 3);
  EXPECT_EQ(t.data[0][2], 3.0f);
  EXPECT_TRUE(outside_block_zero(t));
}

TEST(Fixed4, IdentityAndZeroHeaders) {
  const matrix4_t z = zero_matrix(2, 3);
  EXPECT_EQ(z.rows, 2);
  EXPECT_EQ(z.cols, 3);
  const matrix4_t u5 = unit_matrix(5);
  EXPECT_EQ(u5.rows, 5);
  EXPECT_EQ(to_eigen(u5.data, 4, 4), MatXd(Mat4d::Identity()));
  EXPECT_EQ(unit_matrix(0).rows, 0);
  EXPECT_EQ(unit_matrix(-2).rows, -2);
  EXPECT_EQ(unit_matrix_dim7(3).data[2][2], 1.0f);
  EXPECT_EQ(unit_matrix_dim7(3).data[3][3], 0.0f);
}

TEST(Fixed4, GaussJordanPivoting) {
  const matrix4_t swap = m4(2, 2, {0, 1, 1, 0});
  const matrix4_t inv = matrix_inv(swap);
  EXPECT_EQ(E(inv), E(swap));
  // A permutation that needs both a row and a column exchange.
  const matrix4_t p = m4(3, 3, {0, 0, 2, 3, 0, 0, 0, 5, 0});
  EXPECT_LT(max_abs(E(matrix_inv(p)) - E(p).inverse()), 1e-7);
  // A 3x3 block inside a record whose column 3 carries data: the column comes back.
  matrix4_t a = m4(3, 3, {4, 1, 0, 1, 3, 1, 0, 1, 2});
  a.data[0][3] = 7;
  a.data[3][3] = 9;
  const matrix4_t ai = matrix_inv(a);
  EXPECT_EQ(ai.data[0][3], 7.0f);
  EXPECT_EQ(ai.data[3][3], 9.0f);
  EXPECT_LT(max_abs(to_eigen(ai.data, 3, 3) - to_eigen(a.data, 3, 3).inverse()), 1e-6);
  // A zero row has no inverse: the elements come back non-finite, nothing crashes.
  const matrix4_t sing = matrix_inv(m4(2, 2, {1, 2, 0, 0}));
  EXPECT_FALSE(std::isfinite(sing.data[0][0]) && std::isfinite(sing.data[1][1]) &&
               std::isfinite(sing.data[0][1]) && std::isfinite(sing.data[1][0]));
}

TEST(Fixed4, ThreeInversesAgreeWithEigen) {
  rng g(2);
  for (int n = 0; n < 300; ++n) {
    const matrix4_t T = transform(g.rotation(), {g.uniform(), g.uniform(), g.uniform()});
    const Mat4d ref = E(T).inverse();
    EXPECT_LT(max_abs(E(matrix_inv(T)) - ref), 2e-6);
    EXPECT_LT(max_abs(E(matrix_inv_full_rank(T)) - ref), 2e-6);
    EXPECT_LT(max_abs(E(matrix_inv_coordinate_system(T)) - ref), 2e-6);
    // A general well-conditioned 4x4.
    const MatXd A = g.conditioned(4, 4, 1.0) * 3.0;
    const matrix4_t a = from_eigen<matrix4_t>(A);
    const MatXd Ainv = E(a).inverse();
    const double scale = max_abs(Ainv);
    EXPECT_LT(max_abs(E(matrix_inv(a)) - Ainv), 2e-5 * scale);
    EXPECT_LT(max_abs(E(matrix_inv_full_rank(a)) - Ainv), 2e-5 * scale);
  }
}

TEST(Fixed4, FullRankForcesHeaderAndTransformInvertsNonOrthonormalBlock) {
  matrix4_t a = from_eigen<matrix4_t>(Mat4d::Identity() * 2.0);
  a.rows = 3;
  a.cols = 3;
  const matrix4_t inv = matrix_inv_full_rank(a);
  EXPECT_EQ(inv.rows, 4);
  EXPECT_EQ(inv.cols, 4);
  EXPECT_EQ(inv.data[3][3], 0.5f);
  // A scaled rotation block is inverted exactly, not transposed.
  const matrix4_t t = m4(4, 4, {2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3, 0, 0, 0, 1});
  const matrix4_t ti = matrix_inv_coordinate_system(t);
  EXPECT_LT(max_abs(E(ti) - E(t).inverse()), 1e-7);
  EXPECT_FALSE(std::isfinite(matrix_inv_coordinate_system(zero_matrix(4, 4)).data[0][0]));
}

TEST(Fixed4, CrossSignAndArctangent) {
  const matrix4_t c = cross(m4(3, 1, {1, 0, 0}), m4(3, 1, {0, 1, 0}));
  EXPECT_EQ(c.rows, 3);
  EXPECT_EQ(c.cols, 1);
  EXPECT_EQ(c.data[2][0], 1.0f);
  EXPECT_TRUE(outside_block_zero(c));

  struct SignCase {
    float x;
    int32_t s;
  } signs[] = {{-0.0f, 0},
               {0.0f, 0},
               {1e-30f, 1},
               {-1e-30f, -1},
               {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& s : signs) EXPECT_EQ(ka_sign(s.x), s.s) << s.x;

  const float pi = static_cast<float>(M_PI);
  struct AtanCase {
    float y, x, expect;
  } atans[] = {{1, -1, 3 * pi / 4},
               {-1, -1, -3 * pi / 4},
               {0, -1, pi},
               {-0.0f, -1, pi},
               {0, 1, 0},
               // Mended: small angles keep their precision (an arccosine returned 0 here) and
               // tiny arguments do not underflow.
               {1e-4f, 1, 1e-4f},
               {1e-30f, 1e-30f, pi / 4},
               {3e38f, 3e38f, pi / 4}};
  for (const auto& a : atans)
    EXPECT_NEAR(my_atan2f(a.y, a.x), a.expect, 1e-6f * (1 + std::fabs(a.expect)))
        << a.y << "," << a.x;
  EXPECT_TRUE(std::isnan(my_atan2f(0, 0)));
}

TEST(Fixed7, TwinsMatchEigen) {
  rng g(3);
  const MatXd A = g.conditioned(7, 7, 1.0), B = g.matrix(7, 1);
  const matrix_more_t a = from_eigen<matrix_more_t>(A), b = from_eigen<matrix_more_t>(B);
  const matrix_more_t ab = matrix_m_dim7(a, b);
  EXPECT_EQ(ab.rows, 7);
  EXPECT_EQ(ab.cols, 1);
  EXPECT_TRUE(outside_block_zero(ab));
  EXPECT_LT(max_abs(E(ab) - E(a) * E(b)), 1e-6);
  EXPECT_LT(max_abs(E(matrix_inv_dim7(a)) - E(a).inverse()), 1e-4 * max_abs(E(a).inverse()));
  EXPECT_EQ(E(matrix_t_dim7(a)), E(a).transpose());
  EXPECT_EQ(E(matrix_a_dim7(a, a, 1)), (E(a) * 2).eval());
  EXPECT_EQ(E(matrix_m_num_dim7(a, 0.5f)), (E(a) * 0.5).eval());
  // A permutation's inverse is its transpose.
  Eigen::PermutationMatrix<7> perm;
  perm.indices() << 3, 6, 0, 5, 1, 2, 4;
  const matrix_more_t p = from_eigen<matrix_more_t>(MatXd(perm.toDenseMatrix().cast<double>()));
  EXPECT_EQ(E(matrix_inv_dim7(p)), E(p).transpose());
}

matrix_more_t band(const double (&lo)[6], const double (&d)[6], const double (&hi)[6]) {
  matrix_more_t m = unit_matrix_dim7(7);
  for (int i = 1; i <= 5; ++i) {
    m.data[i][i - 1] = static_cast<float>(lo[i]);
    m.data[i][i] = static_cast<float>(d[i]);
    m.data[i][i + 1] = static_cast<float>(hi[i]);
  }
  return m;
}

TEST(Fixed7, BandInverse) {
  EXPECT_EQ(E(simp_matrix_inv77(unit_matrix_dim7(7))), MatXd::Identity(7, 7));
  const matrix_more_t m141 = band({0, 1, 1, 1, 1, 1}, {0, 4, 4, 4, 4, 4}, {0, 1, 1, 1, 1, 1});
  const matrix_more_t inv = simp_matrix_inv77(m141);
  EXPECT_EQ(inv.rows, 7);
  EXPECT_EQ(inv.cols, 7);
  EXPECT_LT(max_abs(E(matrix_m_dim7(inv, m141)) - MatXd::Identity(7, 7)), 1e-6);

  // Elements off the band and in rows 0 and 6 are not read.
  matrix_more_t junk = m141;
  junk.data[0][3] = 9;
  junk.data[6][0] = 5;
  junk.data[2][5] = 7;
  junk.rows = 2;
  EXPECT_EQ(E(simp_matrix_inv77(junk)), E(inv));

  // A regular core whose leading element is 0 (a sweep along the band would divide by
  // it), and the short-run pattern with identity rows inside the core.
  const matrix_more_t zero_lead = band({0, 2, 1, 1, 1, 1}, {0, 0, 3, 4, 4, 3}, {0, 1, 1, 1, 1, 2});
  EXPECT_LT(max_abs(E(simp_matrix_inv77(zero_lead)) - E(zero_lead).inverse()), 1e-5);
  const matrix_more_t short_run = band({0, 0, 1, 0, 0, 0}, {0, 1, 4, 1, 1, 1}, {0, 0, 1, 0, 0, 0});
  EXPECT_LT(max_abs(E(simp_matrix_inv77(short_run)) - E(short_run).inverse()), 1e-6);

  rng g(4);
  for (int n = 0; n < 200; ++n) {
    double lo[6], d[6], hi[6];
    for (int i = 0; i < 6; ++i) {
      lo[i] = g.uniform();
      hi[i] = g.uniform();
      d[i] = g.uniform(-3, 3);
    }
    const matrix_more_t m = band(lo, d, hi);
    const MatXd ref = E(m).inverse();
    if (std::fabs(E(m).determinant()) < 1e-2) continue;
    EXPECT_LT(max_abs(E(simp_matrix_inv77(m)) - ref), 1e-4 * (1 + max_abs(ref)));
  }
}

}  // namespace

namespace {

// The inverses without a status give an all-NaN block for an input that is not finite where
// they read it, so that no finite matrix can pass for its inverse; mat_inv reports -1.
TEST(FixedInverses, NonFiniteInputGivesNanBlocks) {
  const float bad_values[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};
  const auto all_nan = [](const auto& r, int rows, int cols) {
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j)
        if (!std::isnan(r.data[i][j])) return false;
    return true;
  };
  rng g(7);
  for (float bad : bad_values) {
    matrix4_t T = transform(g.rotation(), {0.1, -0.2, 0.3});
    T.data[1][3] = bad;  // a translation element: read by every 4x4 inverse
    EXPECT_TRUE(all_nan(matrix_inv(T), 4, 4));
    EXPECT_TRUE(all_nan(matrix_inv_full_rank(T), 4, 4));
    const matrix4_t c = matrix_inv_coordinate_system(T);
    EXPECT_TRUE(all_nan(c, 3, 4));
    EXPECT_EQ(c.data[3][3], 1.0f);
    // An element outside the block matrix_inv reads leaves its result alone.
    matrix4_t three = transform(g.rotation(), {0, 0, 0});
    three.rows = three.cols = 3;
    three.data[3][0] = bad;
    const matrix4_t inv3 = matrix_inv(three);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_TRUE(std::isfinite(inv3.data[i][j]));

    matrix_more_t A = unit_matrix_dim7(7);
    A.data[2][3] = 0.5f;
    A.data[3][2] = bad;
    EXPECT_TRUE(all_nan(matrix_inv_dim7(A), 7, 7));
    EXPECT_TRUE(all_nan(simp_matrix_inv77(A), 7, 7));

    mat18_t M = mat_eye(5, 5), out = mat_eye(5, 5);
    M.data[4][1] = bad;
    EXPECT_EQ(mat_inv(M, &out), -1);
    EXPECT_EQ(out.data[0][0], 1.0f);  // not written
  }
}

}  // namespace
