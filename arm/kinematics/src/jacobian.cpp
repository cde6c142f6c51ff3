// Geometric Jacobians and the two singularity tests.
#include <cmath>

#include "chain.hpp"
#include "ka_jacobian.h"
#include "ka_kinematics.h"
#include "robot_store.hpp"

namespace ka::kin {
namespace {

// The elbow joint's stretched position is not at 0 on the arms with an elbow offset.
double elbow_correction(int robot_type) {
  switch (robot_type) {
    case 3:
    case 10:
      return 0.1690176847631309;
    case 7:
    case 11:
      return 0.21700376721746303;
    default:
      return 0.0;
  }
}

// Backward recursion over the joints: U runs from the joint's frame to the end frame (the
// flange, or the tool when `tool`). Joint j of the modified convention turns about z of frame
// j, of the standard convention about z of frame j - 1: hence the order of update and write.
// `end` (may be null) receives the base-to-end transform that the recursion has built.
matrix_more_t end_frame_jacobian(const Model& m, const float* q, const char* mode, bool tool,
                                 matrix4_t* end) {
  if (q == nullptr) {
    // No joint vector: a zero matrix of the model's shape (and an identity end frame).
    matrix_more_t zero{};
    zero.rows = 6;
    zero.cols = static_cast<int16_t>(m.dof() < 7 ? m.dof() : 7);
    if (end != nullptr) *end = identity4();
    return zero;
  }
  matrix4_t u = tool ? m.param.tool_matrix : identity4();
  float theta[LIBALGO_MAX_JOINTS] = {};
  model_angles(m, q, mode, theta);
  const bool standard = m.standard_dh();
  matrix4_t links[LIBALGO_MAX_JOINTS];
  const int all = link_transforms(m, theta, links);
  const int n = all < 7 ? all : 7;  // the record holds 7 columns
  matrix_more_t jac{};
  jac.rows = 6;
  jac.cols = static_cast<int16_t>(n);
  for (int j = n - 1; j >= 0; --j) {
    if (standard) u = rigid_product(links[j], u);
    const float px = u.data[0][3], py = u.data[1][3];
    for (int c = 0; c < 3; ++c) {
      // Columns n, o, a of U: the end frame's axes seen from the joint frame.
      jac.data[c][j] = u.data[1][c] * px - u.data[0][c] * py;
      jac.data[3 + c][j] = u.data[2][c];
    }
    if (!standard) u = rigid_product(links[j], u);
  }
  if (end != nullptr) *end = u;
  return jac;
}

}  // namespace

matrix_more_t kin_calc_jacobe_Jn(const Model& m, const float* q, const char* mode) {
  return end_frame_jacobian(m, q, mode, false, nullptr);
}
matrix_more_t kin_calc_jacobe_Jt(const Model& m, const float* q, const char* mode) {
  return end_frame_jacobian(m, q, mode, true, nullptr);
}

// The tool-frame Jacobian turned into the work frame: [R 0; 0 R] Jt with R the rotation of
// "Twt" = W*I*F*T. The recursion for Jt has already built F*T, so the chain is not evaluated a
// second time.
matrix_more_t kin_calc_jacobe_J0(const Model& m, const float* q, const char* mode) {
  matrix4_t flange_tool;
  const matrix_more_t jt = end_frame_jacobian(m, q, mode, true, &flange_tool);
  const matrix4_t twt =
      rigid_product(rigid_product(m.param.work_matrix, m.param.install_matrix), flange_tool);
  matrix_more_t j0{};
  j0.rows = jt.rows;
  j0.cols = jt.cols;
  for (int c = 0; c < jt.cols; ++c)
    for (int block = 0; block < 6; block += 3)
      for (int i = 0; i < 3; ++i) {
        double s = 0.0;
        for (int k = 0; k < 3; ++k)
          s += static_cast<double>(twt.data[i][k] * jt.data[block + k][c]);
        j0.data[block + i][c] = static_cast<float>(s);
      }
  return j0;
}

int kin_robot_singularity_analyse(const Model& m, const float* q, const char* mode,
                                  float* shoulder_distance, ChainProducts& products) {
  const robot_param_t& r = m.param;
  const SingularityThresholds& thresholds = m.singularity;
  // A joint vector that is missing or not finite cannot be judged regular.
  if (q == nullptr || !all_finite(q, m.dof())) {
    if (shoulder_distance != nullptr) *shoulder_distance = std::nanf("");
    return KA_SINGULARITY_SHOULDER;
  }
  const bool six = r.dof == 6;
  const float elbow_q = six ? q[2] : q[3];
  const float wrist_q = six ? q[4] : q[5];

  (void)kin_universal_kinematics_Tn(m, q, mode, "T0n", products);  // refreshes the partial products
  const matrix4_t& wrist_frame = six ? products.t05 : products.t06;
  const float p[3] = {wrist_frame.data[0][3], wrist_frame.data[1][3], wrist_frame.data[2][3]};
  const int axis = (!six && r.robot_type == LIBALGO_MODEL_VELTO) ? 1 : 2;
  const float v[3] = {products.t02.data[0][axis], products.t02.data[1][axis],
                      products.t02.data[2][axis]};

  // c = z0 x v; the distance of the wrist point from the plane spanned by z0 and v.
  const float c[2] = {-v[1], v[0]};
  const float cn = std::sqrt(c[0] * c[0] + c[1] * c[1]);
  // With the joint-2 axis along the base axis (an arm without twists) that plane does not
  // exist: the wrist point's distance from the base axis is the measure left.
  const float s =
      cn > 0.0f ? std::fabs(c[0] * p[0] + c[1] * p[1]) / cn : std::sqrt(p[0] * p[0] + p[1] * p[1]);
  if (shoulder_distance != nullptr) *shoulder_distance = s;
  if (s < thresholds.shoulder) return KA_SINGULARITY_SHOULDER;

  const float e = std::fabs(elbow_q + static_cast<float>(elbow_correction(r.robot_type)));
  const auto near_pi = [](float x, float window) {
    return std::fabs(static_cast<float>(static_cast<double>(x) - 3.141592653589793)) < window;
  };
  if (e < thresholds.elbow || near_pi(e, thresholds.elbow)) return KA_SINGULARITY_ELBOW;
  // The wrist joint's value as given: on the 7-joint arms that is the machine angle, whatever
  // the joint's offset (see the header).
  const float w = std::fabs(wrist_q);
  if (w < thresholds.wrist || near_pi(w, thresholds.wrist)) return KA_SINGULARITY_WRIST;
  return KA_SINGULARITY_NONE;
}

int kin_robot_singularity_analyse(const Model& m, const float* q, const char* mode,
                                  float* shoulder_distance) {
  ChainProducts products{};
  return kin_robot_singularity_analyse(m, q, mode, shoulder_distance, products);
}

}  // namespace ka::kin

using ka::kin::store_model;

extern "C" {

KA_API matrix_more_t kin_calc_jacobe_Jn(const float* q, const char* mode) {
  return ka::kin::kin_calc_jacobe_Jn(store_model(), q, mode);
}
KA_API matrix_more_t kin_calc_jacobe_Jt(const float* q, const char* mode) {
  return ka::kin::kin_calc_jacobe_Jt(store_model(), q, mode);
}
KA_API matrix_more_t kin_calc_jacobe_J0(const float* q, const char* mode) {
  return ka::kin::kin_calc_jacobe_J0(store_model(), q, mode);
}

KA_API void kin_singularity_thresholds_init(void) {
  ka::kin::detail::store_instance.singularity = {};
}

KA_API void kin_set_singularity_thresholds(float elbow, float wrist, float shoulder) {
  ka::kin::detail::store_instance.singularity =
      ka::kin::SingularityThresholds{elbow, wrist, shoulder};
}

KA_API void kin_get_singularity_thresholds(float* elbow, float* wrist, float* shoulder) {
  const ka::kin::SingularityThresholds& t = store_model().singularity;
  if (elbow != nullptr) *elbow = t.elbow;
  if (wrist != nullptr) *wrist = t.wrist;
  if (shoulder != nullptr) *shoulder = t.shoulder;
}

// The export refreshes the store's chain products, as the chain export does.
KA_API int kin_robot_singularity_analyse(const float* q, const char* mode,
                                         float* shoulder_distance) {
  return ka::kin::kin_robot_singularity_analyse(store_model(), q, mode, shoulder_distance,
                                                ka::kin::chain_products);
}

}  // extern "C"
