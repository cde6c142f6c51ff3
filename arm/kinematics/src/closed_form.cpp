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

// Running base-to-frame transform by columns: x, y, z axes and origin, kept in scalars so
// that the whole chain stays in registers.
struct Vec {
  double v0, v1, v2;
};
struct Frame {
  Vec x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1}, p{0, 0, 0};
};

// Quadrant signs of the reduced angle: sin = fs*A + fc*B, cos = fc*A - fs*B.
constexpr double kQuadA[4] = {1, 0, -1, 0};
constexpr double kQuadB[4] = {0, 1, 0, -1};

// Sine and cosine of one joint angle, rounded to single precision. Joint angles stay within a
// few turns, where a reduction by a double pi/2 (error below 1e-14) and short polynomials give
// the correctly rounded float values at a fraction of the cost of the libm call, without a
// branch on the quadrant (joint angles are random to the branch predictor). Larger or
// non-finite angles, never converted to an integer, take the library function.
struct Angle {
  double c, s;
  explicit Angle(float theta) {
    const double x = theta;
    if (!(std::fabs(x) < 64.0)) {
      c = static_cast<double>(std::cos(theta));
      s = static_cast<double>(std::sin(theta));
      return;
    }
    const double turns = x * 0.63661977236758134308;
    const int count = static_cast<int>(turns + std::copysign(0.5, turns));  // |count| <= 41
    const double r = x - static_cast<double>(count) * 1.57079632679489661923;
    const double r2 = r * r;
    const double sr =
        r + r * r2 * (-1.0 / 6 + r2 * (1.0 / 120 + r2 * (-1.0 / 5040 + r2 * (1.0 / 362880 + r2 * (-1.0 / 39916800)))));
    const double cr =
        1.0 + r2 * (-0.5 + r2 * (1.0 / 24 + r2 * (-1.0 / 720 + r2 * (1.0 / 40320 + r2 * (-1.0 / 3628800 +
                                                                                       r2 * (1.0 / 479001600))))));
    const double fs = static_cast<float>(sr), fc = static_cast<float>(cr);
    const double qa = kQuadA[count & 3], qb = kQuadB[count & 3];
    s = fs * qa + fc * qb;
    c = fc * qa - fs * qb;
  }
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
  Frame f = shoulder_modified<T::minus90, true, kQuellc>(joint(q, dh, 0), d[0], joint(q, dh, 1), a[1], d[1]);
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
  Frame f = shoulder_modified<T::plus90, false, false>(joint(q, dh, 0), d[0], joint(q, dh, 1), 0, 0);
  link_modified<T::zero, true, false>(f, joint(q, dh, 2), a[2], 0);
  link_modified<T::plus90, false, true>(f, joint(q, dh, 3), 0, d[3]);
  link_modified<T::minus90, false, false>(f, joint(q, dh, 4), 0, 0);
  link_modified<T::plus90, false, true>(f, joint(q, dh, 5), 0, d[5]);
  return shape(f, kind);
}

// Standard convention; twists -90, 90, -90, 90, -90, 90, 0; lengths d1, d3, d5, d7.
KA_API matrix4_t forward_kinematics_velto(const float* q, int kind, dh_value_t dh) {
  const float* d = dh.param.d;
  Frame f = shoulder_standard_velto(joint(q, dh, 0), d[0], joint(q, dh, 1));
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
  Frame f = shoulder_modified<T::minus90, true, false>(joint(q, dh, 0), d[0], joint(q, dh, 1), a[1], 0);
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
  Frame f = shoulder_modified<T::minus90, false, false>(joint(q, dh, 0), d[0], joint(q, dh, 1), 0, 0);
  link_modified<T::plus90, false, true>(f, joint(q, dh, 2), 0, d[2]);
  link_modified<T::plus90, true, false>(f, joint(q, dh, 3), a[3], 0);
  link_modified<T::minus90, true, true>(f, joint(q, dh, 4), a[4], d[4]);
  link_modified<T::plus90, false, false>(f, joint(q, dh, 5), 0, 0);
  link_modified<T::plus90, true, true>(f, joint(q, dh, 6), a[6], d[6]);
  return shape(f, kind);
}

}  // extern "C"
