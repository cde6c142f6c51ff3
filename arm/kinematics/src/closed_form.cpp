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
#include <cstdint>

#include "chain.hpp"
#include "ka_kinematics.h"
#include "ka_robot_param.h"
#include "sincos.hpp"

namespace ka::kin {
namespace {

enum class Twist { zero, plus90, minus90 };

// Running base-to-frame transform by columns: x, y, z axes and origin, kept in scalars so
// that the whole chain stays in registers.
struct Vec {
  double v0, v1, v2;
};
struct Frame {
  Vec x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, p{0, 0, 0};
};

struct Angle {
  double c, s;
};

// Sines and cosines of the joint angles theta_j = q_j + offset_j (+ pi on joints 5 and 6 for
// QuellC), all joints at once.
template <int kJoints>
struct Angles {
  // Eight lanes each: the sines and cosines are computed four at a time, in place.
  alignas(16) float s[8], c[8];
  Angles(const float* q, const dh_value_t& dh, float half_turn_56) {
    alignas(16) float theta[8] = {};
    for (int j = 0; j < kJoints; ++j)
      theta[j] = q[j] + dh.param.offset[j] + (j == 4 || j == 5 ? half_turn_56 : 0.0f);
    sincos_padded(theta, kJoints, s, c);
  }
  Angle operator[](int j) const { return Angle{c[j], s[j]}; }
};

template <Twist tw>
inline void twist_about_x(Frame& f) {
  if constexpr (tw == Twist::plus90) {  // y' = z, z' = -y
    const Vec y = f.y;
    f.y = f.z;
    f.z = Vec{-y.v0, -y.v1, -y.v2};
  } else if constexpr (tw == Twist::minus90) {  // y' = -z, z' = y
    const Vec y = f.y;
    f.y = Vec{-f.z.v0, -f.z.v1, -f.z.v2};
    f.z = y;
  }
}

inline void turn_about_z(Frame& f, const Angle& t) {
  const Vec x = f.x, y = f.y;
  f.x = Vec{t.c * x.v0 + t.s * y.v0, t.c * x.v1 + t.s * y.v1, t.c * x.v2 + t.s * y.v2};
  f.y = Vec{t.c * y.v0 - t.s * x.v0, t.c * y.v1 - t.s * x.v1, t.c * y.v2 - t.s * x.v2};
}

inline void shift(Vec& p, const Vec& axis, double length) {
  p = Vec{p.v0 + length * axis.v0, p.v1 + length * axis.v1, p.v2 + length * axis.v2};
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

// The first two links written out: every family starts with a twist-0 modified link (or the
// Velto's -90 standard link) followed by a +-90 twist, so the zeros of the base frame are
// never multiplied.
template <Twist tw2, bool kA2, bool kD2>
inline Frame shoulder_modified(const Angle& t1, float d1, const Angle& t2, float a2, float d2) {
  static_assert(tw2 != Twist::zero, "every family twists at joint 2");
  constexpr double sign = tw2 == Twist::plus90 ? 1.0 : -1.0;
  Frame f;
  f.x = Vec{t2.c * t1.c, t2.c * t1.s, sign * t2.s};
  f.y = Vec{-t2.s * t1.c, -t2.s * t1.s, sign * t2.c};
  f.z = Vec{sign * t1.s, -sign * t1.c, 0.0};
  f.p = Vec{0.0, 0.0, d1};
  if constexpr (kA2) f.p = Vec{a2 * t1.c, a2 * t1.s, static_cast<double>(d1)};
  if constexpr (kD2) shift(f.p, f.z, d2);
  return f;
}

inline Frame shoulder_standard_velto(const Angle& t1, float d1, const Angle& t2) {
  Frame f;
  f.x = Vec{t2.c * t1.c, t2.c * t1.s, -t2.s};
  f.y = Vec{-t1.s, t1.c, 0.0};
  f.z = Vec{t2.s * t1.c, t2.s * t1.s, t2.c};
  f.p = Vec{0.0, 0.0, d1};
  return f;
}

// The record shaped by kind: 4x4 transform, 3x3 rotation, 3x1 position, or 0x0 zeros.
matrix4_t shape(const Frame& f, int kind) {
  matrix4_t m{};
  if (kind == KA_FK_KIND_TRANSFORM) {  // the common case, written out
    m.rows = 4;
    m.cols = 4;
    const Vec col[4] = {f.x, f.y, f.z, f.p};
    for (int j = 0; j < 4; ++j) {
      m.data[0][j] = static_cast<float>(col[j].v0);
      m.data[1][j] = static_cast<float>(col[j].v1);
      m.data[2][j] = static_cast<float>(col[j].v2);
    }
    m.data[3][3] = 1.0f;
    return m;
  }
  const auto put_rotation = [&m, &f] {
    const Vec col[3] = {f.x, f.y, f.z};
    for (int j = 0; j < 3; ++j) {
      m.data[0][j] = static_cast<float>(col[j].v0);
      m.data[1][j] = static_cast<float>(col[j].v1);
      m.data[2][j] = static_cast<float>(col[j].v2);
    }
  };
  const auto put_position = [&m, &f](int column) {
    m.data[0][column] = static_cast<float>(f.p.v0);
    m.data[1][column] = static_cast<float>(f.p.v1);
    m.data[2][column] = static_cast<float>(f.p.v2);
  };
  switch (kind) {
    case KA_FK_KIND_TRANSFORM:
      m.rows = 4;
      m.cols = 4;
      put_rotation();
      put_position(3);
      m.data[3][3] = 1.0f;
      break;
    case KA_FK_KIND_ROTATION:
      m.rows = 3;
      m.cols = 3;
      put_rotation();
      break;
    case KA_FK_KIND_POSITION:
      m.rows = 3;
      m.cols = 1;
      put_position(0);
      break;
    default:
      break;
  }
  return m;
}

constexpr float kPiF = 3.14159265358979323846f;

using T = Twist;

// The Quell family; QuellC adds the shoulder offset d2 and the half turn of joints 5 and 6.
template <bool kQuellc>
matrix4_t quell(const float* q, int kind, const dh_value_t& dh) {
  const float* d = dh.param.d;
  const float* a = dh.param.a;
  const Angles<6> t(q, dh, kQuellc ? kPiF : 0.0f);
  Frame f = shoulder_modified<T::minus90, true, kQuellc>(t[0], d[0], t[1], a[1], d[1]);
  link_modified<T::zero, true, false>(f, t[2], a[2], 0);
  link_modified<T::plus90, true, true>(f, t[3], a[3], d[3]);
  link_modified<T::minus90, false, false>(f, t[4], 0, 0);
  link_modified<T::minus90, false, true>(f, t[5], 0, d[5]);
  return shape(f, kind);
}

}  // namespace
}  // namespace ka::kin

namespace ka::kin {

// Twists 0, 90, 0, 90, -90, 90; lengths d1, d4, d6, a3.
matrix4_t closed_form_tarsa(const float* q, int kind, const dh_value_t& dh) {
  const float* d = dh.param.d;
  const float* a = dh.param.a;
  const Angles<6> t(q, dh, 0.0f);
  Frame f = shoulder_modified<T::plus90, false, false>(t[0], d[0], t[1], 0, 0);
  link_modified<T::zero, true, false>(f, t[2], a[2], 0);
  link_modified<T::plus90, false, true>(f, t[3], 0, d[3]);
  link_modified<T::minus90, false, false>(f, t[4], 0, 0);
  link_modified<T::plus90, false, true>(f, t[5], 0, d[5]);
  return shape(f, kind);
}

// Standard convention; twists -90, 90, -90, 90, -90, 90, 0; lengths d1, d3, d5, d7.
matrix4_t closed_form_velto(const float* q, int kind, const dh_value_t& dh) {
  const float* d = dh.param.d;
  const Angles<7> t(q, dh, 0.0f);
  Frame f = shoulder_standard_velto(t[0], d[0], t[1]);
  link_standard<T::minus90, true>(f, t[2], d[2]);
  link_standard<T::plus90, false>(f, t[3], 0);
  link_standard<T::minus90, true>(f, t[4], d[4]);
  link_standard<T::plus90, false>(f, t[5], 0);
  link_standard<T::zero, true>(f, t[6], d[6]);
  return shape(f, kind);
}

// Twists 0, -90, 0, 90, -90, -90; lengths d1, d4, d6, a2, a3, a4 (entries a[1], a[2], a[3]).
matrix4_t closed_form_quellb(const float* q, int kind, const dh_value_t& dh) {
  return quell<false>(q, kind, dh);
}

// The QuellB geometry with the shoulder offset d2, and a half turn on joints 5 and 6: with
// the QuellC factory offsets (0 on both) this gives the flange of the QuellB arms' 180 degree
// offsets.
matrix4_t closed_form_quellc(const float* q, int kind, const dh_value_t& dh) {
  return quell<true>(q, kind, dh);
}

// Twists 0, -90, 0, 0, 90, -90; lengths d1, d4, d5, d6, a2, a3, a4.
matrix4_t closed_form_nimb(const float* q, int kind, const dh_value_t& dh) {
  const float* d = dh.param.d;
  const float* a = dh.param.a;
  const Angles<6> t(q, dh, 0.0f);
  Frame f = shoulder_modified<T::minus90, true, false>(t[0], d[0], t[1], a[1], 0);
  link_modified<T::zero, true, false>(f, t[2], a[2], 0);
  link_modified<T::zero, true, true>(f, t[3], a[3], d[3]);
  link_modified<T::plus90, false, true>(f, t[4], 0, d[4]);
  link_modified<T::minus90, false, true>(f, t[5], 0, d[5]);
  return shape(f, kind);
}

// Twists 0, -90, 90, 90, -90, 90, 90; lengths d1, d3, d5, d7, a4, a5, a7.
matrix4_t closed_form_holl(const float* q, int kind, const dh_value_t& dh) {
  const float* d = dh.param.d;
  const float* a = dh.param.a;
  const Angles<7> t(q, dh, 0.0f);
  Frame f = shoulder_modified<T::minus90, false, false>(t[0], d[0], t[1], 0, 0);
  link_modified<T::plus90, false, true>(f, t[2], 0, d[2]);
  link_modified<T::plus90, true, false>(f, t[3], a[3], 0);
  link_modified<T::minus90, true, true>(f, t[4], a[4], d[4]);
  link_modified<T::plus90, false, false>(f, t[5], 0, 0);
  link_modified<T::plus90, true, true>(f, t[6], a[6], d[6]);
  return shape(f, kind);
}

ClosedFormFn closed_form_of(int code) {
  switch (static_cast<std::uint8_t>(code)) {
    case 1:
      return closed_form_velto;
    case 3:
    case 10:
      return closed_form_quellb;
    case 4:
      return closed_form_quellc;
    case 5:
    case 6:
    case 8:
      return closed_form_nimb;
    case 7:
    case 11:
      return closed_form_holl;
    default:
      return closed_form_tarsa;
  }
}

}  // namespace ka::kin

extern "C" {

KA_API matrix4_t forward_kinematics_tarsa(const float* q, int kind, dh_value_t dh) {
  return q != nullptr ? ka::kin::closed_form_tarsa(q, kind, dh) : matrix4_t{};
}

KA_API matrix4_t forward_kinematics_velto(const float* q, int kind, dh_value_t dh) {
  return q != nullptr ? ka::kin::closed_form_velto(q, kind, dh) : matrix4_t{};
}

KA_API matrix4_t forward_kinematics_quellb(const float* q, int kind, dh_value_t dh) {
  return q != nullptr ? ka::kin::closed_form_quellb(q, kind, dh) : matrix4_t{};
}

KA_API matrix4_t forward_kinematics_quellc(const float* q, int kind, dh_value_t dh) {
  return q != nullptr ? ka::kin::closed_form_quellc(q, kind, dh) : matrix4_t{};
}

KA_API matrix4_t forward_kinematics_nimb(const float* q, int kind, dh_value_t dh) {
  return q != nullptr ? ka::kin::closed_form_nimb(q, kind, dh) : matrix4_t{};
}

KA_API matrix4_t forward_kinematics_holl(const float* q, int kind, dh_value_t dh) {
  return q != nullptr ? ka::kin::closed_form_holl(q, kind, dh) : matrix4_t{};
}

}  // extern "C"
