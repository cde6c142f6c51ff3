// The ratio handling and the rotations the three jogs share.
#include <algorithm>
#include <cmath>

#include "jog.hpp"

namespace ka::plan {

// Turns the speed ratio into one decision per period for a jog and supplies the rotation
// conversions for its poses. The cases are tested in order: a latched stop, a jog not yet planned,
// a stop or lowering while braking, plain braking, then a ratio change. The caller acts on the
// returned plan, while the speed record, follow and count are updated here and carry the decision
// into the next period.
JogRatio jog_ratio_step(SpeedRecord& record, JogFollow& follow, float limit, float sense,
                        int32_t& count, float speed, bool braking) {
  JogRatio r;
  const float in_force = record.in_force();
  const float planned = record.planned();
  r.change_speed = sense * limit * in_force;
  auto follow_to = [&](float target, bool to_rest) {
    follow.active = true;
    // Once set, this stays set until the jog is initialised again, and the target remains 0.
    follow.to_rest = follow.to_rest || to_rest;
    r.target = follow.to_rest ? 0.0f : target;
    record.set_mode(1);
    record.set_change_speed(r.target);
    r.plan = JogPlan::Follow;
    return r;
  };
  // Tested first, so raising the ratio cannot revive a jog that is stopping.
  if (follow.to_rest) return follow_to(0.0f, true);
  if (count == 0) {
    if (in_force == 0.0f) {
      r.plan = JogPlan::Idle;
      return r;
    }
    record.set_planned(in_force);
    record.set_mode(0);
    r.bound = r.change_speed;
    r.plan = JogPlan::Fresh;
    return r;
  }
  const bool faster = std::fabs(speed) > std::fabs(r.change_speed);
  // Ratio 0, a release while a lowering is followed, or a lowering below the speed while the
  // jog brakes: down to rest at the acceleration limit (a braking that is under way is not
  // restarted from zero deceleration).
  if (in_force == 0.0f || (braking && (follow.active || faster))) return follow_to(0.0f, true);
  // Ordinary braking needs no new plan; the caller brakes along the profile it has.
  if (braking) return r;
  const bool changed =
      std::fabs(static_cast<double>(planned) - static_cast<double>(in_force)) > 1e-6;
  if (!follow.active && !changed) return r;
  record.set_planned(in_force);
  // At 0.8 rad/s with a 1 rad/s limit, lowering the ratio to 0.5 follows down to 0.5, while
  // raising it to 0.9 re-plans.
  if (faster) return follow_to(r.change_speed, false);
  // A follow that has reached its target also arrives here, changed ratio or not, and continues on
  // a new profile.
  follow.active = false;
  record.set_mode(0);
  record.set_change_speed(r.change_speed);
  // 0 is reserved for a jog without a plan and would lead to a fresh start.
  count = 1;
  r.bound = r.change_speed;
  r.plan = JogPlan::Replan;
  return r;
}

// Builds Rz * Ry * Rx from angles in radians; euler_of undoes this order.
Mat3 rotation_of(const float euler[3]) {
  const float cx = std::cos(euler[0]), sx = std::sin(euler[0]);
  const float cy = std::cos(euler[1]), sy = std::sin(euler[1]);
  const float cz = std::cos(euler[2]), sz = std::sin(euler[2]);
  Mat3 r;
  r.m[0][0] = cz * cy;
  r.m[0][1] = cz * sy * sx - sz * cx;
  r.m[0][2] = cz * sy * cx + sz * sx;
  r.m[1][0] = sz * cy;
  r.m[1][1] = sz * sy * sx + cz * cx;
  r.m[1][2] = sz * sy * cx - cz * sx;
  r.m[2][0] = -sy;
  r.m[2][1] = cy * sx;
  r.m[2][2] = cy * cx;
  return r;
}

Mat3 mat_mul(const Mat3& a, const Mat3& b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  return r;
}

// Normalises the axis first, so its length does not affect the turn. A positive angle about z
// takes x towards y.
Mat3 rodrigues(const float axis[3], float angle) {
  const float n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  Mat3 k{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  // A zero axis turns nothing (cos(angle) times the identity would scale the orientation).
  if (!(n > 0.0f) || !std::isfinite(angle)) return k;
  const float ax = axis[0] / n, ay = axis[1] / n, az = axis[2] / n;
  const float c = std::cos(angle), s = std::sin(angle), v = 1.0f - c;
  k.m[0][0] = c + ax * ax * v;
  k.m[0][1] = ax * ay * v - az * s;
  k.m[0][2] = ax * az * v + ay * s;
  k.m[1][0] = ax * ay * v + az * s;
  k.m[1][1] = c + ay * ay * v;
  k.m[1][2] = ay * az * v - ax * s;
  k.m[2][0] = ax * az * v - ay * s;
  k.m[2][1] = ay * az * v + ax * s;
  k.m[2][2] = c + az * az * v;
  return k;
}

euler_t euler_of(const Mat3& r) {
  euler_t e;
  const float h = std::sqrt(r.m[2][1] * r.m[2][1] + r.m[2][2] * r.m[2][2]);
  e.ry = std::atan2(-r.m[2][0], h);
  // At pitch +-90 degrees only one combination of rx and rz is defined, so rx takes it all: pitch
  // 90 with rx 30 and rz 10 comes back as rx 20, rz 0.
  if (h < 1e-6f) {
    e.rz = 0.0f;
    e.rx = std::atan2(-r.m[1][2], r.m[1][1]);
  } else {
    e.rx = std::atan2(r.m[2][1], r.m[2][2]);
    e.rz = std::atan2(r.m[1][0], r.m[0][0]);
  }
  return e;
}

// Uses the same Rz * Ry * Rx order as rotation_of; rz of 90 degrees gives w = z = 0.707.
quat_t half_angle_quat(const euler_t& e) {
  const float cx = std::cos(e.rx * 0.5f), sx = std::sin(e.rx * 0.5f);
  const float cy = std::cos(e.ry * 0.5f), sy = std::sin(e.ry * 0.5f);
  const float cz = std::cos(e.rz * 0.5f), sz = std::sin(e.rz * 0.5f);
  return quat_t{cx * cy * cz + sx * sy * sz, sx * cy * cz - cx * sy * sz,
                cx * sy * cz + sx * cy * sz, cx * cy * sz - sx * sy * cz};
}

}  // namespace ka::plan
