// Side by side with Eigen's fixed-size types: the 4x4 product, the homogeneous and the
// general 4x4 inverse, rotation to quaternion, the 6x6 dense product and the 6x6 SVD.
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
float uni() { return std::uniform_real_distribution<float>(-1, 1)(gen); }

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

Eigen::Matrix4f eigen4(const matrix4_t& m) {
  Eigen::Matrix4f e;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) e(i, j) = m.data[i][j];
  return e;
}

mat18_t random6() {
  mat18_t m = mat_init(6, 6);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) m.data[i][j] = uni();
  return m;
}

Eigen::Matrix<float, 6, 6> eigen6(const mat18_t& m) {
  Eigen::Matrix<float, 6, 6> e;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) e(i, j) = m.data[i][j];
  return e;
}

const matrix4_t kT1 = random_transform(), kT2 = random_transform();
const mat18_t kA6 = random6(), kB6 = random6();

void Product4_ours(benchmark::State& st) {
  matrix4_t a = kT1, b = kT2;
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    matrix4_t c = matrix_m(a, b);
    benchmark::DoNotOptimize(c);
  }
}
void Product4_ours_ref(benchmark::State& st) {
  matrix4_t a = kT1, b = kT2;
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    matrix4_t c = ka::fixed::multiply(a, b);
    benchmark::DoNotOptimize(c);
  }
}
void Product4_eigen(benchmark::State& st) {
  Eigen::Matrix4f a = eigen4(kT1), b = eigen4(kT2);
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    Eigen::Matrix4f c = a * b;
    benchmark::DoNotOptimize(c);
  }
}

// Our product keeps its sums in double (the library pins that rounding); this is Eigen
// doing comparable work, for scale.
void Product4_eigen_double_sums(benchmark::State& st) {
  Eigen::Matrix4f a = eigen4(kT1), b = eigen4(kT2);
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    Eigen::Matrix4f c = (a.cast<double>() * b.cast<double>()).cast<float>();
    benchmark::DoNotOptimize(c);
  }
}

void HomogeneousInverse_ours(benchmark::State& st) {
  matrix4_t a = kT1;
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    matrix4_t c = matrix_inv_coordinate_system(a);
    benchmark::DoNotOptimize(c);
  }
}
// Affine, like ours: the linear block is inverted, not transposed.
void HomogeneousInverse_eigen(benchmark::State& st) {
  Eigen::Affine3f a(eigen4(kT1));
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    Eigen::Affine3f c = a.inverse(Eigen::Affine);
    benchmark::DoNotOptimize(c);
  }
}

void GeneralInverse4_ours_gauss_jordan(benchmark::State& st) {
  matrix4_t a = kT1;
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    matrix4_t c = matrix_inv(a);
    benchmark::DoNotOptimize(c);
  }
}
void GeneralInverse4_ours_closed_form(benchmark::State& st) {
  matrix4_t a = kT1;
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    matrix4_t c = matrix_inv_full_rank(a);
    benchmark::DoNotOptimize(c);
  }
}
void GeneralInverse4_eigen(benchmark::State& st) {
  Eigen::Matrix4f a = eigen4(kT1);
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    Eigen::Matrix4f c = a.inverse();
    benchmark::DoNotOptimize(c);
  }
}

void RotationToQuaternion_ours(benchmark::State& st) {
  matrix4_t a = kT1;
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    quat_t q = matrix_to_quat(a);
    benchmark::DoNotOptimize(q);
  }
}
void RotationToQuaternion_eigen(benchmark::State& st) {
  Eigen::Matrix3f a = eigen4(kT1).topLeftCorner<3, 3>();
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    Eigen::Quaternionf q(a);
    benchmark::DoNotOptimize(q);
  }
}

void Product6_ours_C(benchmark::State& st) {
  mat18_t a = kA6, b = kB6;
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    mat18_t c = mat_mult(a, b);
    benchmark::DoNotOptimize(c);
  }
}
void Product6_ours_ref(benchmark::State& st) {
  mat18_t a = kA6, b = kB6;
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    mat18_t c = ka::dense::mult(a, b);
    benchmark::DoNotOptimize(c);
  }
}
void Product6_eigen(benchmark::State& st) {
  Eigen::Matrix<float, 6, 6> a = eigen6(kA6), b = eigen6(kB6);
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    Eigen::Matrix<float, 6, 6> c = a * b;
    benchmark::DoNotOptimize(c);
  }
}

void Svd6_ours(benchmark::State& st) {
  mat18_t a = kA6, u, w, v;
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    int32_t rc = mat_fast_svd(&a, &u, &w, &v);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(u);
    benchmark::DoNotOptimize(w);
    benchmark::DoNotOptimize(v);
  }
}
void Svd6_eigen_jacobi(benchmark::State& st) {
  Eigen::Matrix<float, 6, 6> a = eigen6(kA6);
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    Eigen::JacobiSVD<Eigen::Matrix<float, 6, 6>> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
    benchmark::DoNotOptimize(svd);
  }
}
void Svd6_values_ours(benchmark::State& st) {
  // The singularity analysis reads only the singular values, but the routine computes
  // U and V regardless: compare with Eigen's values-only JacobiSVD too.
  Svd6_ours(st);
}
void Svd6_values_eigen_jacobi(benchmark::State& st) {
  Eigen::Matrix<float, 6, 6> a = eigen6(kA6);
  for (auto _ : st) {
    benchmark::DoNotOptimize(a);
    Eigen::JacobiSVD<Eigen::Matrix<float, 6, 6>> svd(a);
    benchmark::DoNotOptimize(svd);
  }
}

}  // namespace

BENCHMARK(Product4_ours);
BENCHMARK(Product4_ours_ref);
BENCHMARK(Product4_eigen);
BENCHMARK(Product4_eigen_double_sums);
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
BENCHMARK(Svd6_values_ours);
BENCHMARK(Svd6_values_eigen_jacobi);

BENCHMARK_MAIN();
