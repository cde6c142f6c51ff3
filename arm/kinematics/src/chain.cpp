// DH link transforms and the generic chain by frame name.
#include <cmath>
#include <cstring>

#include "chain.hpp"
#include "ka_kinematics.h"
#include "robot_store.hpp"

namespace ka::kin {

ChainProducts chain_products{};

namespace {

struct TwistCS {
  float c, s;
};

// The usual twists 0, +-90 and 180 degrees give exact zeros and ones. The pi/2 constant is the
// decimal 1.5707963267949 of the controller, and each difference is rounded to float before
// it is compared.
TwistCS twist(float alpha) {
  const double al = alpha;
  const auto near = [](double diff) { return std::fabs(static_cast<double>(static_cast<float>(diff))) < 1e-5; };
  if (std::fabs(al) < 1e-5) return {1.0f, 0.0f};
  if (near(al - 1.5707963267949)) return {0.0f, 1.0f};
  if (near(al + 1.5707963267949)) return {0.0f, -1.0f};
  if (near(al - 3.141592653589793) || near(al + 3.141592653589793)) return {-1.0f, 0.0f};
  return {std::cos(alpha), std::sin(alpha)};
}

matrix4_t identity() {
  matrix4_t m{};
  m.rows = 4;
  m.cols = 4;
  for (int i = 0; i < 4; ++i) m.data[i][i] = 1.0f;
  return m;
}

bool index_ok(int i) { return i >= 0 && i < LIBALGO_MAX_JOINTS; }

}  // namespace

void model_angles(const float* q, const char* mode, float* theta) {
  const bool modeling = is_modeling_mode(mode);
  for (int i = 0; i < robot.dof && i < LIBALGO_MAX_JOINTS; ++i)
    theta[i] = modeling ? q[i] : q[i] + robot.dh.param.offset[i];
}

matrix4_t link_transform(int i, const dh_params_t& dh, const float* theta) {
  return robot.robot_type == LIBALGO_MODEL_VELTO ? kin_get_SDH_Ti(i, &dh, theta) : kin_get_MDH_Ti(i, &dh, theta);
}

}  // namespace ka::kin

using namespace ka::kin;

extern "C" {

KA_API matrix4_t kin_get_MDH_Ti(int i, const dh_params_t* dh, const float* theta) {
  if (!index_ok(i) || dh == nullptr || theta == nullptr) return identity();
  const float d = dh->d[i], a = dh->a[i];
  const TwistCS tw = twist(dh->alpha[i]);
  const float ct = std::cos(theta[i]), st = std::sin(theta[i]);
  matrix4_t m{};
  m.rows = 4;
  m.cols = 4;
  m.data[0][0] = ct;
  m.data[0][1] = -st;
  m.data[0][3] = a;
  m.data[1][0] = st * tw.c;
  m.data[1][1] = ct * tw.c;
  m.data[1][2] = -tw.s;
  m.data[1][3] = -tw.s * d;
  m.data[2][0] = st * tw.s;
  m.data[2][1] = ct * tw.s;
  m.data[2][2] = tw.c;
  m.data[2][3] = tw.c * d;
  m.data[3][3] = 1.0f;
  return m;
}

KA_API matrix4_t kin_get_SDH_Ti(int i, const dh_params_t* dh, const float* theta) {
  if (!index_ok(i) || dh == nullptr || theta == nullptr) return identity();
  const float d = dh->d[i], a = dh->a[i];
  const TwistCS tw = twist(dh->alpha[i]);
  const float ct = std::cos(theta[i]), st = std::sin(theta[i]);
  matrix4_t m{};
  m.rows = 4;
  m.cols = 4;
  m.data[0][0] = ct;
  m.data[0][1] = -st * tw.c;
  m.data[0][2] = st * tw.s;
  m.data[0][3] = a * ct;
  m.data[1][0] = st;
  m.data[1][1] = ct * tw.c;
  m.data[1][2] = -ct * tw.s;
  m.data[1][3] = a * st;
  m.data[2][1] = tw.s;
  m.data[2][2] = tw.c;
  m.data[2][3] = d;
  m.data[3][3] = 1.0f;
  return m;
}

KA_API matrix4_t kin_universal_kinematics_Tn(const float* q, const char* mode, const char* name) {
  const robot_param_t& r = robot;
  matrix4_t f = identity();
  if (q != nullptr) {
    float theta[LIBALGO_MAX_JOINTS] = {};
    model_angles(q, mode, theta);
    for (int i = 0; i < r.dof && i < LIBALGO_MAX_JOINTS; ++i) {
      f = matrix_m(f, link_transform(i, r.dh.param, theta));
      if (i == 1) chain_products.t02 = f;
      if (i == 4) chain_products.t05 = f;
      if (i == 5) chain_products.t06 = f;
    }
  }
  const auto is = [name](const char* want) { return name != nullptr && std::strcmp(name, want) == 0; };
  if (is("T0n")) return f;
  if (is("T0t")) return matrix_m(f, r.tool_matrix);
  if (is("Tbn")) return matrix_m(r.install_matrix, f);
  if (is("Tbt")) return matrix_m(matrix_m(r.install_matrix, f), r.tool_matrix);
  if (is("Twn")) return matrix_m(matrix_m(r.work_matrix, r.install_matrix), f);
  if (is("Twt")) return matrix_m(matrix_m(matrix_m(r.work_matrix, r.install_matrix), f), r.tool_matrix);
  if (is("T02")) return chain_products.t02;
  if (is("T05")) return chain_products.t05;
  if (is("T06")) return chain_products.t06;
  return matrix_m(r.work_matrix, r.install_matrix);
}

}  // extern "C"
