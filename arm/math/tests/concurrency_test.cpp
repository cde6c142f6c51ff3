// The math keeps no state: the same calls from several threads at once give the same
// results as from one (and ThreadSanitizer sees no shared write).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "oracle.hpp"

namespace {

float work(unsigned seed) {
  oracle::rng g(seed);
  const mat18_t a = oracle::from_eigen<mat18_t>(g.conditioned(7, 6, 2));
  mat18_t u, w, v, e, vec, inv;
  float acc = static_cast<float>(mat_fast_svd(&a, &u, &w, &v));
  acc += mat_cond(a) + mat_det(mat_mult(mat_T(a), a));
  acc += static_cast<float>(mat_hermitian_eig(100, 1e-6f, mat_mult(mat_T(a), a), &e, &vec));
  acc += static_cast<float>(mat_inv(mat_mult(mat_T(a), a), &inv));
  const matrix4_t t = oracle::transform(g.rotation(), {0.1, 0.2, 0.3});
  const pose_t p = transformation_matrix_to_pose(matrix_m(t, matrix_inv_coordinate_system(t)));
  return acc + p.euler[0] + w.data[0][0] + e.data[0][0] + inv.data[0][0];
}

TEST(Concurrency, CallsFromManyThreadsAgreeWithOne) {
  std::vector<float> serial(8), parallel(8);
  for (unsigned i = 0; i < 8; ++i) serial[i] = work(100 + i);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 8; ++i)
    threads.emplace_back([i, &parallel] { parallel[i] = work(100 + i); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(serial, parallel);
}

}  // namespace
