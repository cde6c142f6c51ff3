// An independent double-precision checker of the set-point stream a host receives from the
// trajectory planner: it knows nothing of the planner's profiles or records, only the limits it
// is given and the set-points themselves.
//
//   StreamLimits lim = ...;            // the arm's limits, written by the test
//   StreamChecker check(lim, start);   // the start pose and joints
//   check.period(cmd);                 // every period; "" when sound
//   check.stopped();                   // the host held the arm still (a stop)
//
// Every period: no NaN; for Cartesian set-points the velocity VECTOR (the position step over the
// period) within the linear limit and its change within one period's linear acceleration, never
// turning back against the last period's motion, the orientation's half-angle rate and its change
// within the angular limits; for joint set-points every joint's speed and its change within its
// own limits, for every kind of segment (joint blends and spline runs included). One allowance,
// "rounding": two single-precision roundings of each coordinate per period (the set-points are
// floats), 0.5 % of a speed limit and 1 % of one period's acceleration on each step
// (StreamLimits::step_share; the planner's single-precision profiles step up to 0.1 % above).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <string>

#include "ka_plan.h"

namespace ka::plan::stream {

struct StreamLimits {
  double period = 0.002;
  double lin_vel = 0, lin_acc = 0, ang_vel = 0, ang_acc = 0;
  int dof = 6;
  std::array<double, 8> joint_vel{}, joint_acc{};
  // Allowance "rounding" of the orientation: the turn one period's float quaternions may show
  // at rest (rad; four single-precision roundings).
  double turn_rounding = 4.8e-7;
  // Allowance "rounding" on every speed step, as a share of one period's acceleration.
  double step_share = 0.01;
  // false: Cartesian steps are checked on the speed's magnitude only (plans whose limits were
  // set by hand, not capped for their bend), and the motion may turn.
  bool vector = true;
};

// Extra room on one period's speed steps (m/s, rad/s), for what a caller knows of that period
// (a profile's rounding rest where one segment hands over to the next, a start at speed).
struct StepSlack {
  double linear = 0, angular = 0;
};

// The figures of a stream: the largest speed step per kind of motion, as a share of one period's
// acceleration (1 is the limit).
struct StreamFigures {
  double cartesian_step = 0, angular_step = 0, joint_step = 0;
};

class StreamChecker {
 public:
  StreamChecker(const StreamLimits& lim, const pose_t& start, const float* joints) : lim_(lim) {
    for (int i = 0; i < 3; ++i) x_[i] = start.position[i];
    for (int i = 0; i < 4; ++i) q_[i] = start.quaternion[i];
    for (int j = 0; j < 8; ++j) joint_[j] = joints != nullptr ? joints[j] : 0.0;
  }

  // The arm was held still: the next period starts from rest.
  void stopped() {
    v_ = {0, 0, 0};
    w_ = 0;
    qd_.fill(0);
  }

  const StreamFigures& figures() const { return fig_; }

  std::string period(const trajectory_plan_cmd_t& c, const StepSlack& slack = {}) {
    std::ostringstream e;
    ++n_;
    for (float v : c.pose.position)
      if (!std::isfinite(v)) e << "NaN position ";
    for (float v : c.pose.quaternion)
      if (!std::isfinite(v)) e << "NaN orientation ";
    for (int j = 0; j < lim_.dof; ++j)
      if (!std::isfinite(c.joint[j])) e << "NaN joint ";
    if (!e.str().empty()) return at(e.str());
    kind_ = c.segment_type;
    const double T = lim_.period;
    const bool joint =
        c.segment_type == KA_SEGMENT_JOINT || c.segment_type == KA_SEGMENT_JOINT_BLEND;
    if (joint) {
      for (int j = 0; j < lim_.dof; ++j) {
        const double noise = 2.0 * rounding(joint_[j]) / T;
        const double v = (double(c.joint[j]) - joint_[j]) / T;
        const double dv = v - qd_[j];
        const double vmax = lim_.joint_vel[j], amax = lim_.joint_acc[j] * T;
        if (std::fabs(v) > vmax * 1.005 + noise) e << "joint " << j << " speed " << v << " ";
        if (std::fabs(dv) > amax + lim_.joint_acc[j] * T * lim_.step_share + 2 * noise)
          e << "joint " << j << " step " << dv << " (" << dv / amax << " of the limit) ";
        fig_.joint_step = std::max(fig_.joint_step, std::fabs(dv) / amax);
        qd_[j] = v;
        joint_[j] = c.joint[j];
      }
      // The pose of a joint segment is its start until it ends, then its end pose: the
      // Cartesian stream goes on from there at rest.
      if (c.status != 0) {
        for (int i = 0; i < 3; ++i) x_[i] = c.pose.position[i];
        for (int i = 0; i < 4; ++i) q_[i] = c.pose.quaternion[i];
        v_ = {0, 0, 0};
        w_ = 0;
        boundary_ = true;
      }
      return at(e.str());
    }
    // Joints are not commanded in Cartesian periods; a joint move after them starts at rest.
    qd_.fill(0);
    std::array<double, 3> v{};
    double noise = 0;
    for (int i = 0; i < 3; ++i) {
      v[i] = (double(c.pose.position[i]) - x_[i]) / T;
      noise = std::max(noise, 2.0 * rounding(x_[i]) / T);
    }
    noise *= std::sqrt(3.0);
    const double speed = length(v);
    std::array<double, 3> dv{v[0] - v_[0], v[1] - v_[1], v[2] - v_[2]};
    const double amax = lim_.lin_acc * T;
    if (speed > lim_.lin_vel * 1.005 + noise) e << "linear speed " << speed << " ";
    const double step = lim_.vector ? length(dv) : std::fabs(speed - length(v_));
    if (step > amax * (1 + lim_.step_share) + 2 * noise + slack.linear)
      e << "linear step " << step << " (" << step / amax << " of the limit) ";
    fig_.cartesian_step = std::max(fig_.cartesian_step, step / amax);
    // Within a segment the motion never turns back (at a segment's end it may turn a corner).
    const double back = v[0] * v_[0] + v[1] * v_[1] + v[2] * v_[2];
    if (back < 0 && speed > 4 * noise && length(v_) > 4 * noise && !boundary_ && lim_.vector)
      e << "turns back (" << speed << " after " << length(v_) << ") ";
    boundary_ = c.status != 0;
    const double w = half_angle(q_, c.pose.quaternion) / T;
    const double wn = lim_.turn_rounding / T;
    if (w > lim_.ang_vel * 1.005 + wn) e << "angular speed " << w << " ";
    if (std::fabs(w - w_) > lim_.ang_acc * T * (1 + lim_.step_share) + 2 * wn + slack.angular)
      e << "angular step " << w - w_ << " (" << (w - w_) / (lim_.ang_acc * T) << " of the limit) ";
    fig_.angular_step = std::max(fig_.angular_step, std::fabs(w - w_) / (lim_.ang_acc * T));
    v_ = v;
    w_ = w;
    for (int i = 0; i < 3; ++i) x_[i] = c.pose.position[i];
    for (int i = 0; i < 4; ++i) q_[i] = c.pose.quaternion[i];
    return at(e.str());
  }

 private:
  // One single-precision rounding of a value of this size.
  static double rounding(double x) { return std::max(std::fabs(x), 1e-3) * 6e-8; }
  static double length(const std::array<double, 3>& a) {
    return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  }

 public:
  // Half the rotation between two orientations (the rate the angular limits bound), from the
  // chord between the unit 4-vectors (an arc cosine would drown small steps in rounding).
  static double half_angle(const double* a, const float* b) {
    double na = 0, nb = 0, d = 0;
    for (int i = 0; i < 4; ++i) {
      na += a[i] * a[i];
      nb += double(b[i]) * b[i];
      d += a[i] * b[i];
    }
    const double s = d < 0 ? -1.0 : 1.0;
    double chord = 0;
    for (int i = 0; i < 4; ++i) {
      const double u = a[i] / std::sqrt(na) - s * double(b[i]) / std::sqrt(nb);
      chord += u * u;
    }
    return 2.0 * std::asin(std::min(1.0, std::sqrt(chord) / 2.0));
  }

 private:
  std::string at(const std::string& fault) const {
    return fault.empty()
               ? fault
               : "period " + std::to_string(n_) + " kind " + std::to_string(kind_) + ": " + fault;
  }

  StreamLimits lim_;
  double x_[3]{}, q_[4]{};
  std::array<double, 3> v_{};
  double w_ = 0;
  std::array<double, 8> joint_{}, qd_{};
  StreamFigures fig_;
  bool boundary_ = true;  // the last period ended a segment (or none ran yet)
  int32_t kind_ = 0;
  int n_ = 0;
};

}  // namespace ka::plan::stream
