// Universal singularity test: the smallest singular value of the flange Jacobian.
#include <cmath>

#include "ka_jacobian.h"
#include "ka_math.h"
#include "robot_store.hpp"

namespace ka::kin {

int kine_robot_universal_singularity_analyse(const Model& m, const float* q, float* threshold) {
  float t = 0.01f;
  if (threshold != nullptr) {
    if (*threshold < 0.0f) *threshold = -*threshold;
    t = *threshold > 1.0f ? 1.0f : *threshold;
  }
  // A joint value that is not a number cannot be judged regular.
  if (q == nullptr || !all_finite(q, m.param.dof)) return KA_SINGULARITY_ELBOW;
  mat18_t jac = matrix_more_to_mat(kin_calc_jacobe_Jn(m, q, "machine"));
  if (jac.rows < jac.cols) jac = mat_T(jac);  // decompose a matrix with at least as many rows
  mat18_t u, w, v;
  if (mat_fast_svd(&jac, &u, &w, &v) != KA_SVD_OK) return KA_SINGULARITY_ELBOW;
  float smallest = 1000.0f;
  for (int i = 0; i < w.rows; ++i) {
    const float x = std::fabs(w.data[i][0]);
    if (!std::isfinite(x)) return KA_SINGULARITY_ELBOW;
    if (x < smallest) smallest = x;
  }
  return t >= smallest ? KA_SINGULARITY_SHOULDER : KA_SINGULARITY_NONE;
}

}  // namespace ka::kin

extern "C" {

KA_API int kine_robot_universal_singularity_analyse(const float* q, float* threshold) {
  return ka::kin::kine_robot_universal_singularity_analyse(ka::kin::store_model(), q, threshold);
}

}  // extern "C"
