// Closed-form forward kinematics of every model family.
//
// Forward kinematics runs in every control cycle of the planner and inside the numeric
// inverse kinematics, so no link matrix is multiplied here. Each family's twists (0 or +-90
// degrees) are fixed at compile time: a link then turns into a handful of multiply-adds on
// the columns of the running frame, the zero lengths of the family vanish, and the whole
// function is straight-line code with one single-precision sine and cosine per joint. The
// sums run in double and are rounded once, so the result equals the chain product of the
// generic chain to single-precision rounding.
#include <cmath>

#include "ka_kinematics.h"
#include "ka_robot_param.h"

namespace ka::kin {
namespace {

enum class Twist { zero, plus90, minus90 };

// Running base-to-frame transform by columns: x, y, z axes and origin.
struct Frame {
  double x[3] = {1, 0, 0};
  double y[3] = {0, 1, 0};
  double z[3] = {0, 0, 1};
  double p[3] = {0, 0, 0};
};

// Sine and cosine of one joint angle, single precision as the arm's controller evaluates them.
struct Angle {
  double c, s;
  explicit Angle(float theta) : c(std::cos(theta)), s(std::sin(theta)) {}
};

template <Twist tw>
inline void twist_about_x(Frame& f) {
  if constexpr (tw == Twist::plus90) {  // y' = z, z' = -y
    for (int i = 0; i < 3; ++i) {
      const double y = f.y[i];
      f.y[i] = f.z[i];
      f.z[i] = -y;
    }
  } else if constexpr (tw == Twist::minus90) {  // y' = -z, z' = y
    for (int i = 0; i < 3; ++i) {
      const double y = f.y[i];
      f.y[i] = -f.z[i];
      f.z[i] = y;
    }
  }
}

inline void turn_about_z(Frame& f, const Angle& t) {
  for (int i = 0; i < 3; ++i) {
    const double x = f.x[i], y = f.y[i];
    f.x[i] = t.c * x + t.s * y;
    f.y[i] = t.c * y - t.s * x;
  }
}

inline void shift(double* p, const double* axis, double length) {
  for (int i = 0; i < 3; ++i) p[i] += length * axis[i];
}

// Modified convention: Rx(alpha) Tx(a) Rz(theta) Tz(d). A length of the family that is 0 is
// left out at compile time (kA / kD false).
template <Twist tw, bool kA, bool kD>
inline void link_modified(Frame& f, const Angle& t, float a, float d) {
  if constexpr (kA) shift(f.p, f.x, a);
  twist_about_x<tw>(f);
  turn_about_z(f, t);
  if constexpr (kD) shift(f.p, f.z, d);
}

// Standard convention: Rz(theta) Tz(d) Tx(a) Rx(alpha).
template <Twist tw, bool kD>
inline void link_standard(Frame& f, const Angle& t, float d) {
  if constexpr (kD) shift(f.p, f.z, d);
  turn_about_z(f, t);
  twist_about_x<tw>(f);
}

// The record shaped by kind: 4x4 transform, 3x3 rotation, 3x1 position, or 0x0 zeros.
matrix4_t shape(const Frame& f, int kind) {
  matrix4_t m{};
  const double* col[3] = {f.x, f.y, f.z};
  switch (kind) {
    case KA_FK_KIND_TRANSFORM:
      m.rows = 4;
      m.cols = 4;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m.data[i][j] = static_cast<float>(col[j][i]);
        m.data[i][3] = static_cast<float>(f.p[i]);
      }
      m.data[3][3] = 1.0f;
      break;
    case KA_FK_KIND_ROTATION:
      m.rows = 3;
      m.cols = 3;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.data[i][j] = static_cast<float>(col[j][i]);
      break;
    case KA_FK_KIND_POSITION:
      m.rows = 3;
      m.cols = 1;
      for (int i = 0; i < 3; ++i) m.data[i][0] = static_cast<float>(f.p[i]);
      break;
    default:
      break;
  }
  return m;
}

inline Angle joint(const float* q, const dh_value_t& dh, int j, float extra = 0.0f) {
  return Angle(q[j] + dh.param.offset[j] + extra);
}

constexpr float kPiF = 3.14159265358979323846f;

using T = Twist;

// The Quell family; QuellC adds the shoulder offset d2 and the half turn of joints 5 and 6.
template <bool kQuellc>
matrix4_t quell(const float* q, int kind, const dh_value_t& dh) {
  const float* d = dh.param.d;
  const float* a = dh.param.a;
  const float half_turn = kQuellc ? kPiF : 0.0f;
  Frame f;
  link_modified<T::zero, false, true>(f, joint(q, dh, 0), 0, d[0]);
  link_modified<T::minus90, true, kQuellc>(f, joint(q, dh, 1), a[1], d[1]);
  link_modified<T::zero, true, false>(f, joint(q, dh, 2), a[2], 0);
  link_modified<T::plus90, true, true>(f, joint(q, dh, 3), a[3], d[3]);
  link_modified<T::minus90, false, false>(f, joint(q, dh, 4, half_turn), 0, 0);
  link_modified<T::minus90, false, true>(f, joint(q, dh, 5, half_turn), 0, d[5]);
  return shape(f, kind);
}

}  // namespace
}  // namespace ka::kin

using namespace ka::kin;

extern "C" {

// Twists 0, 90, 0, 90, -90, 90; lengths d1, d4, d6, a3.
KA_API matrix4_t forward_kinematics_tarsa(const float* q, int kind, dh_value_t dh) {
  const float* d = dh.param.d;
  const float* a = dh.param.a;
  Frame f;
  link_modified<T::zero, false, true>(f, joint(q, dh, 0), 0, d[0]);
  link_modified<T::plus90, false, false>(f, joint(q, dh, 1), 0, 0);
  link_modified<T::zero, true, false>(f, joint(q, dh, 2), a[2], 0);
  link_modified<T::plus90, false, true>(f, joint(q, dh, 3), 0, d[3]);
  link_modified<T::minus90, false, false>(f, joint(q, dh, 4), 0, 0);
  link_modified<T::plus90, false, true>(f, joint(q, dh, 5), 0, d[5]);
  return shape(f, kind);
}

// Standard convention; twists -90, 90, -90, 90, -90, 90, 0; lengths d1, d3, d5, d7.
KA_API matrix4_t forward_kinematics_velto(const float* q, int kind, dh_value_t dh) {
  const float* d = dh.param.d;
  Frame f;
  link_standard<T::minus90, true>(f, joint(q, dh, 0), d[0]);
  link_standard<T::plus90, false>(f, joint(q, dh, 1), 0);
  link_standard<T::minus90, true>(f, joint(q, dh, 2), d[2]);
  link_standard<T::plus90, false>(f, joint(q, dh, 3), 0);
  link_standard<T::minus90, true>(f, joint(q, dh, 4), d[4]);
  link_standard<T::plus90, false>(f, joint(q, dh, 5), 0);
  link_standard<T::zero, true>(f, joint(q, dh, 6), d[6]);
  return shape(f, kind);
}

// Twists 0, -90, 0, 90, -90, -90; lengths d1, d4, d6, a2, a3, a4 (entries a[1], a[2], a[3]).
KA_API matrix4_t forward_kinematics_quellb(const float* q, int kind, dh_value_t dh) {
  return quell<false>(q, kind, dh);
}

// The QuellB geometry with the shoulder offset d2, and a half turn on joints 5 and 6: with
// the QuellC factory offsets (0 on both) this gives the flange of the QuellB arms' 180 degree
// offsets.
KA_API matrix4_t forward_kinematics_quellc(const float* q, int kind, dh_value_t dh) {
  return quell<true>(q, kind, dh);
}

// Twists 0, -90, 0, 0, 90, -90; lengths d1, d4, d5, d6, a2, a3, a4.
KA_API matrix4_t forward_kinematics_nimb(const float* q, int kind, dh_value_t dh) {
  const float* d = dh.param.d;
  const float* a = dh.param.a;
  Frame f;
  link_modified<T::zero, false, true>(f, joint(q, dh, 0), 0, d[0]);
  link_modified<T::minus90, true, false>(f, joint(q, dh, 1), a[1], 0);
  link_modified<T::zero, true, false>(f, joint(q, dh, 2), a[2], 0);
  link_modified<T::zero, true, true>(f, joint(q, dh, 3), a[3], d[3]);
  link_modified<T::plus90, false, true>(f, joint(q, dh, 4), 0, d[4]);
  link_modified<T::minus90, false, true>(f, joint(q, dh, 5), 0, d[5]);
  return shape(f, kind);
}

// Twists 0, -90, 90, 90, -90, 90, 90; lengths d1, d3, d5, d7, a4, a5, a7.
KA_API matrix4_t forward_kinematics_holl(const float* q, int kind, dh_value_t dh) {
  const float* d = dh.param.d;
  const float* a = dh.param.a;
  Frame f;
  link_modified<T::zero, false, true>(f, joint(q, dh, 0), 0, d[0]);
  link_modified<T::minus90, false, false>(f, joint(q, dh, 1), 0, 0);
  link_modified<T::plus90, false, true>(f, joint(q, dh, 2), 0, d[2]);
  link_modified<T::plus90, true, false>(f, joint(q, dh, 3), a[3], 0);
  link_modified<T::minus90, true, true>(f, joint(q, dh, 4), a[4], d[4]);
  link_modified<T::plus90, false, false>(f, joint(q, dh, 5), 0, 0);
  link_modified<T::plus90, true, true>(f, joint(q, dh, 6), a[6], d[6]);
  return shape(f, kind);
}

}  // extern "C"
