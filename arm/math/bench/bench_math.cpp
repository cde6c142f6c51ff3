// Side by side with Eigen's fixed-size types: the 4x4 product, the homogeneous and the
// general 4x4 inverse, rotation to quaternion, the 6x6 dense product and the 6x6 SVD; and the
// 18x18 determinant of a matrix whose first pivot is zero.
// "C" rows call the exported functions (records by value, as hosts call them); "ref" rows
// call the internal templates by reference, as the other layers of the library can.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>
#include <random>

#include "dense.hpp"
#include "fixed.hpp"
#include "ka_math.h"

namespace {

std::mt19937 gen(7);
float uni() {
  return std::uniform_real_distribution<float>(-1, 1)(gen);
}

matrix4_t random_transform() {
  const Eigen::Quaternionf q = Eigen::Quaternionf(uni(), uni(), uni(), uni()).normalized();
  matrix4_t m{};
  m.rows = m.cols = 4;
  const Eigen::Matrix3f r = q.toRotationMatrix();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) m.data[i][j] = r(i, j);
    m.data[i][3] = uni();
  }
  m.data[3][3] = 1;
  return m;
}

mat18_t random6() {
  mat18_t m = mat_init(6, 6);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) m.data[i][j] = uni();
  return m;
}

template <int N, class R>
Eigen::Matrix<float, N, N> eigen_of(const R& m) {
  Eigen::Matrix<float, N, N> e;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) e(i, j) = m.data[i][j];
  return e;
}

// An 18x18 with a zero in its corner: the elimination pivots past it (a cofactor expansion
// started there would take n! steps).
template <class M>
M corner_zero18() {
  M m{};
  m.rows = m.cols = 18;
  for (int i = 0; i < 18; ++i)
    for (int j = 0; j < 18; ++j) m.data[i][j] = uni();
  m.data[0][0] = 0;
  return m;
}

const matrix4_t kT1 = random_transform(), kT2 = random_transform();
const mat18_t kA6 = random6(), kB6 = random6();
const mat18_t kZ18 = corner_zero18<mat18_t>();
const mat18d_t kZ18d = corner_zero18<mat18d_t>();

// One loop for every row: the inputs are opaque to the optimiser on each pass and the
// result is kept.
template <class F, class... In>
void run(benchmark::State& st, F f, In... in) {
  for (auto _ : st) {
    (benchmark::DoNotOptimize(in), ...);
    auto out = f(in...);
    benchmark::DoNotOptimize(out);
  }
}

using E4 = Eigen::Matrix4f;
using E6 = Eigen::Matrix<float, 6, 6>;

void Product4_ours(benchmark::State& st) {
  run(st, matrix_m, kT1, kT2);
}
void Product4_ours_ref(benchmark::State& st) {
  run(
      st, [](const matrix4_t& a, const matrix4_t& b) { return ka::fixed::multiply(a, b); }, kT1,
      kT2);
}
void Product4_eigen(benchmark::State& st) {
  run(
      st, [](const E4& a, const E4& b) -> E4 { return a * b; }, eigen_of<4>(kT1), eigen_of<4>(kT2));
}
// Our product keeps its sums in double (the library pins that rounding); this is Eigen
// doing comparable work, for scale.
void Product4_eigen_double_sums(benchmark::State& st) {
  run(
      st,
      [](const E4& a, const E4& b) -> E4 {
        return (a.cast<double>() * b.cast<double>()).cast<float>();
      },
      eigen_of<4>(kT1), eigen_of<4>(kT2));
}

// The same Eigen work behind the exported call's own interface: records by value, a call
// the optimiser may neither inline nor re-sign. This is the row to hold the C row against;
// the inlined rows above pay no argument copies and no call.
#if defined(__clang__)
#define BENCH_OPAQUE [[clang::noinline]]
#else
#define BENCH_OPAQUE [[gnu::noipa]]
#endif
BENCH_OPAQUE matrix4_t eigen_double_sums_by_value(matrix4_t a, matrix4_t b) {
  using Rec = Eigen::Matrix<float, 4, 4, Eigen::RowMajor>;
  matrix4_t r;
  r.rows = a.rows;
  r.cols = b.cols;
  Eigen::Map<Rec>(&r.data[0][0]) = (Eigen::Map<const Rec>(&a.data[0][0]).cast<double>() *
                                    Eigen::Map<const Rec>(&b.data[0][0]).cast<double>())
                                       .cast<float>();
  return r;
}
void Product4_eigen_double_sums_by_value(benchmark::State& st) {
  run(st, eigen_double_sums_by_value, kT1, kT2);
}

void HomogeneousInverse_ours(benchmark::State& st) {
  run(st, matrix_inv_coordinate_system, kT1);
}
// Affine, like ours: the linear block is inverted, not transposed.
void HomogeneousInverse_eigen(benchmark::State& st) {
  run(
      st, [](const Eigen::Affine3f& a) -> Eigen::Affine3f { return a.inverse(Eigen::Affine); },
      Eigen::Affine3f(eigen_of<4>(kT1)));
}

void GeneralInverse4_ours_gauss_jordan(benchmark::State& st) {
  run(st, matrix_inv, kT1);
}
void GeneralInverse4_ours_closed_form(benchmark::State& st) {
  run(st, matrix_inv_full_rank, kT1);
}
void GeneralInverse4_eigen(benchmark::State& st) {
  run(
      st, [](const E4& a) -> E4 { return a.inverse(); }, eigen_of<4>(kT1));
}

void RotationToQuaternion_ours(benchmark::State& st) {
  run(st, matrix_to_quat, kT1);
}
void RotationToQuaternion_eigen(benchmark::State& st) {
  run(
      st, [](const Eigen::Matrix3f& a) { return Eigen::Quaternionf(a); },
      Eigen::Matrix3f(eigen_of<4>(kT1).topLeftCorner<3, 3>()));
}

void Product6_ours_C(benchmark::State& st) {
  run(st, mat_mult, kA6, kB6);
}
void Product6_ours_ref(benchmark::State& st) {
  run(
      st, [](const mat18_t& a, const mat18_t& b) { return ka::dense::mult(a, b); }, kA6, kB6);
}
void Product6_eigen(benchmark::State& st) {
  run(
      st, [](const E6& a, const E6& b) -> E6 { return a * b; }, eigen_of<6>(kA6), eigen_of<6>(kB6));
}

struct svd_out {
  mat18_t u, w, v;
  int32_t rc;
};
void Svd6_ours(benchmark::State& st) {
  run(
      st,
      [](const mat18_t& a) {
        svd_out o;
        o.rc = mat_fast_svd(&a, &o.u, &o.w, &o.v);
        return o;
      },
      kA6);
}
void Svd6_eigen_jacobi(benchmark::State& st) {
  run(
      st,
      [](const E6& a) {
        return Eigen::JacobiSVD<E6>(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
      },
      eigen_of<6>(kA6));
}
// The singularity analysis reads only the singular values; ours computes U and V anyway.
void Svd6_eigen_jacobi_values_only(benchmark::State& st) {
  run(
      st, [](const E6& a) { return Eigen::JacobiSVD<E6>(a); }, eigen_of<6>(kA6));
}

void Det18_corner_zero_ours(benchmark::State& st) {
  run(st, mat_det, kZ18);
}
void Det18_corner_zero_ours_double(benchmark::State& st) {
  run(st, matD_det, kZ18d);
}

}  // namespace

BENCHMARK(Product4_ours);
BENCHMARK(Product4_ours_ref);
BENCHMARK(Product4_eigen);
BENCHMARK(Product4_eigen_double_sums);
BENCHMARK(Product4_eigen_double_sums_by_value);
BENCHMARK(HomogeneousInverse_ours);
BENCHMARK(HomogeneousInverse_eigen);
BENCHMARK(GeneralInverse4_ours_gauss_jordan);
BENCHMARK(GeneralInverse4_ours_closed_form);
BENCHMARK(GeneralInverse4_eigen);
BENCHMARK(RotationToQuaternion_ours);
BENCHMARK(RotationToQuaternion_eigen);
BENCHMARK(Product6_ours_C);
BENCHMARK(Product6_ours_ref);
BENCHMARK(Product6_eigen);
BENCHMARK(Svd6_ours);
BENCHMARK(Svd6_eigen_jacobi);
BENCHMARK(Svd6_eigen_jacobi_values_only);
BENCHMARK(Det18_corner_zero_ours);
BENCHMARK(Det18_corner_zero_ours_double);

BENCHMARK_MAIN();
