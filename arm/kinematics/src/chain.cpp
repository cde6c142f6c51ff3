// DH link transforms and the generic chain by frame name.
#include <cmath>
#include <cstring>

#include "chain.hpp"
#include "ka_kinematics.h"
#include "robot_store.hpp"
#include "sincos.hpp"

namespace ka::kin {

// Holds the products of the last call to either kin_universal_kinematics_Tn or
// forward_kinematics_double_arm through the exports. The internal overloads write to the record
// their caller passes, so they leave this one alone.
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
  // The float nearest pi/2 misses it by about 4.4e-8, so cos() would give about -4.4e-8 instead of
  // 0 and leak tiny terms into every product. The 1e-5 window catches that.
  const auto near = [](double diff) {
    return std::fabs(static_cast<double>(static_cast<float>(diff))) < 1e-5;
  };
  if (std::fabs(al) < 1e-5) return {1.0f, 0.0f};
  if (near(al - 1.5707963267949)) return {0.0f, 1.0f};
  if (near(al + 1.5707963267949)) return {0.0f, -1.0f};
  if (near(al - 3.141592653589793) || near(al + 3.141592653589793)) return {-1.0f, 0.0f};
  return {std::cos(alpha), std::sin(alpha)};
}

// The bound is the array capacity, not the dof: index 7 must stay valid on a 6-joint model because
// the double-arm mount is read from it.
bool index_ok(int i) {
  return i >= 0 && i < LIBALGO_MAX_JOINTS;
}

// The single-precision terms of one link.
struct LinkTerms {
  float d, a, ca, sa, ct, st;
};

// Starts from an all-zero record, so a fill writes only the entries its convention can make
// non-zero. The sine and cosine come in ready-made, which lets link_transforms compute them for
// all joints at once.
template <typename Fill>
matrix4_t link(int i, const dh_params_t& dh, float ct, float st, Fill fill) {
  const TwistCS tw = twist(dh.alpha[i]);
  const LinkTerms t{dh.d[i], dh.a[i], tw.c, tw.s, ct, st};
  matrix4_t m{};
  m.rows = 4;
  m.cols = 4;
  m.data[3][3] = 1.0f;
  fill(m.data, t);
  return m;
}

// Rx(alpha) Tx(a) Rz(theta) Tz(d). The translation does not depend on theta: alpha -90 degrees (ca
// 0, sa -1) with d 0.1 gives (a, 0.1, 0).
matrix4_t modified_link(int i, const dh_params_t& dh, float ct, float st) {
  return link(i, dh, ct, st, [](float(&m)[4][4], const LinkTerms& t) {
    m[0][0] = t.ct;
    m[0][1] = -t.st;
    m[0][3] = t.a;
    m[1][0] = t.st * t.ca;
    m[1][1] = t.ct * t.ca;
    m[1][2] = -t.sa;
    m[1][3] = -t.sa * t.d;
    m[2][0] = t.st * t.sa;
    m[2][1] = t.ct * t.sa;
    m[2][2] = t.ca;
    m[2][3] = t.ca * t.d;
  });
}

// Rz(theta) Tz(d) Tx(a) Rx(alpha). Here the length turns with the joint: a 0.5 at theta 90 degrees
// gives the translation (0, 0.5, d).
matrix4_t standard_link(int i, const dh_params_t& dh, float ct, float st) {
  return link(i, dh, ct, st, [](float(&m)[4][4], const LinkTerms& t) {
    m[0][0] = t.ct;
    m[0][1] = -t.st * t.ca;
    m[0][2] = t.st * t.sa;
    m[0][3] = t.a * t.ct;
    m[1][0] = t.st;
    m[1][1] = t.ct * t.ca;
    m[1][2] = -t.ct * t.sa;
    m[1][3] = t.a * t.st;
    m[2][1] = t.sa;
    m[2][2] = t.ca;
    m[2][3] = t.d;
  });
}

using LinkFn = matrix4_t (*)(int, const dh_params_t&, float, float);

// theta is indexed like the DH arrays, so it must reach entry i. The angle is used as given;
// dh->offset is not added.
matrix4_t single_link(int i, const dh_params_t* dh, const float* theta, LinkFn fn) {
  if (!index_ok(i) || dh == nullptr || theta == nullptr) return identity4();
  float s, c;
  sincos_angles(&theta[i], 1, &s, &c);
  return fn(i, *dh, c, s);
}

}  // namespace

// Entries from dof upward are not written, so the caller initialises theta. A q of 0.1 with offset
// 1.5 gives 1.6, or 0.1 in modeling mode.
void model_angles(const Model& m, const float* q, const char* mode, float* theta) {
  const bool modeling = is_modeling_mode(mode);
  const float* offset = m.dh().offset;
  for (int i = 0; i < m.param.dof && i < LIBALGO_MAX_JOINTS; ++i)
    theta[i] = modeling ? q[i] : q[i] + offset[i];
}

int link_transforms(const Model& m, const float* theta, matrix4_t* links) {
  const int n = m.dof();
  float s[LIBALGO_MAX_JOINTS], c[LIBALGO_MAX_JOINTS];
  sincos_angles(theta, n, s, c);
  const LinkFn fn = m.standard_dh() ? standard_link : modified_link;
  for (int i = 0; i < n; ++i) links[i] = fn(i, m.dh(), c[i], s[i]);
  return n;
}

matrix4_t kin_universal_kinematics_Tn(const Model& m, const float* q, const char* mode,
                                      const char* name, ChainProducts& products) {
  const robot_param_t& r = m.param;
  // With a null q or dof 0 this identity stands in for the chain.
  matrix4_t f = identity4();
  if (q != nullptr) {
    float theta[LIBALGO_MAX_JOINTS] = {};
    model_angles(m, q, mode, theta);
    matrix4_t links[LIBALGO_MAX_JOINTS];
    const int n = link_transforms(m, theta, links);
    for (int i = 0; i < n; ++i) {
      f = rigid_product(f, links[i]);
      // i counts from 0, so T02 is complete after i == 1. A null q or a chain too short to reach a
      // product leaves its previous value, which the T02, T05 and T06 names then return.
      if (i == 1) products.t02 = f;
      if (i == 4) products.t05 = f;
      if (i == 5) products.t06 = f;
    }
  }
  const auto is = [name](const char* want) {
    return name != nullptr && std::strcmp(name, want) == 0;
  };
  if (is("T0n")) return f;
  if (is("T0t")) return rigid_product(f, r.tool_matrix);
  if (is("Tbn")) return rigid_product(r.install_matrix, f);
  if (is("Tbt")) return rigid_product(rigid_product(r.install_matrix, f), r.tool_matrix);
  // work_matrix is already the inverse of the work frame, so it goes leftmost without another
  // inversion.
  if (is("Twn")) return rigid_product(rigid_product(r.work_matrix, r.install_matrix), f);
  if (is("Twt"))
    return rigid_product(rigid_product(rigid_product(r.work_matrix, r.install_matrix), f),
                         r.tool_matrix);
  if (is("T02")) return products.t02;
  if (is("T05")) return products.t05;
  if (is("T06")) return products.t06;
  // Reached by a null or unknown name: base to work coordinates, without the chain.
  return rigid_product(r.work_matrix, r.install_matrix);
}

}  // namespace ka::kin

using namespace ka::kin;

extern "C" {

KA_API matrix4_t kin_get_MDH_Ti(int i, const dh_params_t* dh, const float* theta) {
  return single_link(i, dh, theta, modified_link);
}

KA_API matrix4_t kin_get_SDH_Ti(int i, const dh_params_t* dh, const float* theta) {
  return single_link(i, dh, theta, standard_link);
}

KA_API matrix4_t kin_universal_kinematics_Tn(const float* q, const char* mode, const char* name) {
  return ka::kin::kin_universal_kinematics_Tn(store_model(), q, mode, name, chain_products);
}

}  // extern "C"
