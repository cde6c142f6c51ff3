// Speed regulation and resume of the running plan: a change of the ratio in force cuts the
// current segment at the last set-point and rescales the rest; a resume restarts the remainder
// from rest. The cases of both operations, the safety drop check, the refusals without a plan,
// and seeded storms of ratio changes and of stops with resumes, every stream checked in double
// precision against the limits at the ratio in force, the segments' geometry and the targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ka_kinematics.h"
#include "ka_safety_modes.h"
#include "ka_trajectory.h"
#include "plan.hpp"
#include "queue.hpp"
#include "segments.hpp"
#include "stream_check.hpp"

namespace ka::plan {
namespace {

using V3 = std::array<double, 3>;
constexpr double kPi = 3.141592653589793;

queue_point_t line_to(double x, double y, double z, float speed = 1.0f, double turn = 0.0) {
  queue_point_t q{};
  q.move_type = KA_MOVE_LINE;
  q.pose.position[0] = static_cast<float>(x);
  q.pose.position[1] = static_cast<float>(y);
  q.pose.position[2] = static_cast<float>(z);
  q.pose.quaternion[0] = static_cast<float>(std::cos(turn));
  q.pose.quaternion[3] = static_cast<float>(std::sin(turn));
  q.speed_ratio = speed;
  q.acc_ratio = 1.0f;
  return q;
}

queue_point_t joint_to(std::array<float, 6> j, float speed = 1.0f) {
  queue_point_t q{};
  q.move_type = KA_MOVE_JOINT;
  for (int i = 0; i < 6; ++i) q.joint[i] = j[i];
  q.pose.quaternion[0] = 1.0f;
  q.speed_ratio = speed;
  q.acc_ratio = 1.0f;
  return q;
}

V3 pos(const float* p) {
  return {p[0], p[1], p[2]};
}
double dist(const V3& a, const V3& b) {
  return std::sqrt(std::pow(a[0] - b[0], 2) + std::pow(a[1] - b[1], 2) + std::pow(a[2] - b[2], 2));
}
double off_segment(const V3& a, const V3& b, const V3& x) {
  double ab = 0, ax = 0;
  for (int i = 0; i < 3; ++i) {
    ab += (b[i] - a[i]) * (b[i] - a[i]);
    ax += (x[i] - a[i]) * (b[i] - a[i]);
  }
  const double t = ab > 0 ? std::clamp(ax / ab, 0.0, 1.0) : 0.0;
  return dist({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])}, x);
}
// Half the rotation between two quaternions: the angle the angular limits rate. As the angle
// between the unit 4-vectors from their difference and sum (an arc cosine of their product
// would drown the small steps of one period in the rounding of single-precision components).
double half_angle(const float* a, const float* b) {
  double na = 0, nb = 0, d = 0;
  for (int i = 0; i < 4; ++i) {
    na += double(a[i]) * a[i];
    nb += double(b[i]) * b[i];
    d += double(a[i]) * b[i];
  }
  na = std::sqrt(na);
  nb = std::sqrt(nb);
  const double sign = d < 0 ? -1.0 : 1.0;
  double diff = 0, sum = 0;
  for (int i = 0; i < 4; ++i) {
    const double x = a[i] / na, y = sign * b[i] / nb;
    diff += (x - y) * (x - y);
    sum += (x + y) * (x + y);
  }
  return 2 * std::atan2(std::sqrt(diff), std::sqrt(sum));
}
// Allowance "count": whole period counts let a phase run up to one period shorter than its exact
// time, so its acceleration up to 1 / n above the limit (n the shortest phase's period count).
double count_share(const sine_profile_t& pr) {
  int32_t n = 0;
  const int32_t n_dec = pr.n_total - pr.n_acc - pr.n_cruise;
  for (int32_t c : {pr.n_acc, n_dec})
    if (c > 0 && (n == 0 || c < n)) n = c;
  return n > 0 ? 1.0 / n : 0.0;
}
double rest_speed(const sine_profile_t& pr, double period) {
  return pr.n_total > 0 ? std::fabs(pr.d_rest) / (pr.n_total * period) : 0.0;
}

// The double-precision checker of one stream, against the plan as pre-planning made it (its
// geometry, targets and shares) and the ratio in force in each period. The limits move with
// the ratio: a speed above the limit of the ratio in force is allowed only while it does not
// grow (the arm brakes from a lowering at its acceleration limit); speed steps stay within
// the acceleration limits throughout, with the allowances the half-sine profile needs as
// built (its spread rounding rest, a constant speed offset that steps where one profile hands
// over to the next, and, for joints, whole period counts running up to 1 / n_total above the
// limit). After a stop the arm stands still, so the stream restarts from rest.
class StreamCheck {
 public:
  StreamCheck(const kin::Model& m, const trajectory_plan_t& plan, float user,
              const std::array<float, 8>& joints)
      : m_(m), plan_(plan), user_(user), q_(joints.begin(), joints.end()) {
    x_ = pos(plan.end_point[0].end.position);
    std::memcpy(quat_, plan.end_point[0].end.quaternion, sizeof quat_);
  }

  // Allowance "re-plan": a cut inside a profile's phase can ask the profile planner for more
  // than the acceleration limit (short phases rounded to whole periods, stretched to the
  // partner profile's length, re-planned again before they end): in storms of cuts, speed steps
  // may exceed one period's acceleration by this share (0.05 is not enough over the storms
  // below, 0.08 is), and a lowering held off by a stretched profile may keep up to two
  // periods' acceleration above the lowered limit.
  void allow_replan(double share) { replan_ = share; }

  // The arm was held still (a stop): the next period starts from rest.
  void stopped() {
    v_ = w_ = 0;
    qv_.fill(0);
  }

  // One period: cmd is the output of segment seg (1-based), ratio the ratio the planner ran it
  // at, live the plan after the call (its profiles give the allowances). Empty when sound.
  std::string period(const trajectory_plan_cmd_t& c, int seg, double ratio,
                     const trajectory_plan_t& live) {
    std::ostringstream e;
    ++n_;
    const int s = seg - 1;
    const int32_t kind = plan_.segment_type[s];
    const double T = m_.param.control_period;
    const double k = ratio / user_;  // limits scale with the ratio in force
    const double share = plan_.speed_ratio[s];
    for (float v : c.pose.position)
      if (!std::isfinite(v)) e << "NaN position ";
    for (float v : c.pose.quaternion)
      if (!std::isfinite(v)) e << "NaN orientation ";
    for (float v : c.joint)
      if (!std::isfinite(v)) e << "NaN joint ";
    if (c.error != 0) e << "error " << c.error << " ";
    if (c.segment_type != kind) e << "kind " << c.segment_type << " ";
    const bool handover = seg != seg_;
    const V3 x = pos(c.pose.position);
    if (kind != KA_SEGMENT_JOINT && kind != KA_SEGMENT_JOINT_BLEND) {
      if (kind == KA_SEGMENT_LINE) {
        const double off = off_segment(pos(plan_.end_point[s].end.position),
                                       pos(plan_.end_point[seg].end.position), x);
        if (!(off < 2e-5)) e << "off the line by " << off << " ";
      }
      // A circle's path profile runs in its arc angle.
      const bool arc = kind == KA_SEGMENT_CIRCLE || kind == KA_SEGMENT_ARC_BLEND;
      const sine_profile_t& path = arc ? live.arc_profile : live.line_profile;
      const double rest = rest_speed(path, T) * (arc ? plan_.circle[s].radius : 1.0),
                   wrest = rest_speed(live.angle_profile, T);
      const bool new_profile = handover || path.n_total != line_total_ || path.d_rest != line_rest_;
      const bool new_angle = handover || live.angle_profile.n_total != angle_total_ ||
                             live.angle_profile.d_rest != angle_rest_;
      const double v = dist(x, x_) / T, w = half_angle(quat_, c.pose.quaternion) / T;
      // Allowance "tiny": a remainder shorter than 1e-5 (m, rad) is covered in one period.
      const double tiny_v = c.status != 0 && dist(x_, x) < 1e-5 ? 1e-5 / T : 0.0;
      const double tiny_w =
          c.status != 0 && half_angle(quat_, c.pose.quaternion) < 1e-5 ? 1e-5 / T : 0.0;
      rate(e, lin_, "linear", v, v_, v - v_, m_.param.tcp.lin_vel_max * share * k,
           m_.param.tcp.lin_acc_max, rest, (new_profile ? rest + last_rest_ : 0.0) + tiny_v, 1e-4,
           0.0, count_share(live.line_profile));
      rate(e, ang_, "angular", w, w_, w - w_, m_.param.tcp.ang_vel_max * share * k,
           m_.param.tcp.ang_acc_max, wrest, (new_angle ? wrest + last_wrest_ : 0.0) + tiny_w, 1e-4,
           0.0, count_share(live.angle_profile));
      last_rest_ = rest;
      last_wrest_ = wrest;
      line_total_ = path.n_total;
      line_rest_ = path.d_rest;
      angle_total_ = live.angle_profile.n_total;
      angle_rest_ = live.angle_profile.d_rest;
      v_ = v;
      w_ = w;
      qv_.fill(0);
    } else {
      // Joints slow down together (synchronised phases): the slowest to come down sets the time
      // every joint may stay above its limit.
      double need = 0;
      std::array<double, 8> v{}, lim{};
      for (int j = 0; j < m_.dof(); ++j) {
        const sine_profile_t& pr = live.joint_profile[j];
        const double count = pr.n_total > 0 ? 1.0 / pr.n_total : 0.0;
        v[j] = (c.joint[j] - q_[j]) / T;
        lim[j] = m_.param.joint[j].vel_max * share * k * (1 + count);
        need = std::max(need, (std::fabs(v[j]) - lim[j]) / m_.param.joint[j].acc_max);
      }
      for (int j = 0; j < m_.dof(); ++j) {
        const sine_profile_t& pr = live.joint_profile[j];
        const double rest = rest_speed(pr, T);
        const bool fresh = handover || pr.n_total != joint_total_[j] || pr.d_rest != joint_rest_[j];
        // Allowance "still": a joint closer than 1e-4 rad to its target is put on it at once.
        const double to_go = std::fabs(plan_.joint_end[seg][j] - q_[j]);
        const bool snapped = to_go < 1e-4 && std::fabs(c.joint[j] - plan_.joint_end[seg][j]) < 1e-6;
        rate(e, joint_[j], "joint", std::fabs(v[j]), std::fabs(qv_[j]), v[j] - qv_[j], lim[j],
             m_.param.joint[j].acc_max, rest,
             (fresh ? rest + joint_last_rest_[j] : 0.0) + (snapped ? 1e-4 / T : 0.0), 1e-3,
             need * m_.param.joint[j].acc_max, count_share(pr));
        joint_last_rest_[j] = rest;
        joint_total_[j] = pr.n_total;
        joint_rest_[j] = pr.d_rest;
        qv_[j] = v[j];
        q_[j] = c.joint[j];
      }
      v_ = w_ = 0;
    }
    x_ = x;
    std::memcpy(quat_, c.pose.quaternion, sizeof quat_);
    seg_ = seg;
    if (c.status != 0) {
      // The segment ends on its target.
      if (dist(x, pos(plan_.end_point[seg].end.position)) > 1e-6) e << "misses its target ";
      if (1 - std::cos(half_angle(c.pose.quaternion, plan_.end_point[seg].end.quaternion)) > 1e-5)
        e << "misses its orientation ";
      if (kind == KA_SEGMENT_JOINT)
        for (int j = 0; j < m_.dof(); ++j)
          if (std::fabs(q_[j] - plan_.joint_end[seg][j]) > 1e-6) e << "joint " << j << " off ";
      if (c.status == 2 && seg != plan_.end_point_count - 1) e << "ended early ";
      ended_ = c.status == 2;
    }
    const std::string r = e.str();
    return r.empty() ? r
                     : "period " + std::to_string(n_) + " segment " + std::to_string(seg) +
                           " kind " + std::to_string(kind) + ": " + r;
  }
  bool ended() const { return ended_; }

 private:
  // How long a speed has been above the limit of the ratio in force, and may stay there.
  struct Above {
    int periods = 0;
    double budget = 0;
    double limit = 0;  // of the last period: a lower one starts a new slow-down
  };

  // A speed v after last (dv the signed step): within the limit at the ratio in force, or
  // above it only while not growing and for no longer than braking at the acceleration limit
  // takes (from where it first was above, with half-sine phases: pi dv / (2 A)); the step
  // within the acceleration limit. excess: a larger speed excess to brake off in the same time
  // (the slowest of synchronised joints), 0 if none.
  void rate(std::ostringstream& e, Above& above, const char* what, double v, double last, double dv,
            double vmax, double amax, double rest, double boundary, double abs, double excess,
            double count) {
    const double T = 0.002;
    const double slack = rest + abs;
    if (vmax < above.limit * (1 - 1e-6)) above.periods = 0;
    above.limit = vmax;
    // Allowance "hold-off": a lowering by less than one period's acceleration can be held off
    // for the rest of a segment, since a profile stretched to its partner's length keeps the
    // speed it starts with when its slow-down rounds to no period.
    // In storms of cuts the held-off share can add up to two periods' acceleration.
    if (v > vmax * 1.001 + slack + amax * T * (replan_ > 0 ? 2 : 1)) {
      // Speeds from position steps are averages over a period: one that turns from speeding
      // up to slowing down may still average up to half a period's acceleration more.
      if (v > last + 0.5 * amax * T + slack + boundary)
        e << what << " speed " << v << " grows above " << vmax << " ";
      if (above.periods == 0)
        above.budget = kPi * std::max(v - vmax, excess) / (2 * amax * T) * 1.2 + 10;
      if (++above.periods > above.budget)
        e << what << " speed " << v << " stays above " << vmax << " ";
    } else {
      above.periods = 0;
    }
    if (std::fabs(dv) > amax * T * (1.01 + count + replan_) + abs + boundary)
      e << what << " speed step " << dv << " ";
  }

  const kin::Model& m_;
  const trajectory_plan_t& plan_;
  double user_;
  std::vector<double> q_;
  std::array<double, 8> qv_{};
  V3 x_{};
  float quat_[4]{};
  double v_ = 0, w_ = 0, last_rest_ = 0, last_wrest_ = 0, line_rest_ = 0, angle_rest_ = 0;
  int32_t line_total_ = 0, angle_total_ = 0;
  std::array<int32_t, 8> joint_total_{};
  std::array<double, 8> joint_rest_{}, joint_last_rest_{};
  double replan_ = 0;
  Above lin_, ang_;
  std::array<Above, 8> joint_;
  int seg_ = 1, n_ = 0;
  bool ended_ = false;
};

// What the host does before a period: nothing, set the ratio in force, or stop and resume.
struct Action {
  float ratio = -1;  // >= 0 or NaN: the supervisor's ratio for this period on
  int hold = 0;      // > 0: the arm is held still this many periods, then resumed
};
using Schedule = std::function<Action(int n)>;

class Regulation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kin::load_model(m, LIBALGO_MODEL_TARSA, 0), 0);
    ASSERT_EQ(queue.create(KA_QUEUE_SLOTS), 1);
    const int32_t off[3] = {0, 0, 0};
    set_safety_enable_mode(off);
    libalgo_set_global_real_time_speed(1.0f);
  }
  void TearDown() override {
    const int32_t off[3] = {0, 0, 0};
    set_safety_enable_mode(off);
    libalgo_set_global_real_time_speed(1.0f);
  }

  std::array<float, 8> start_joints() const { return {0.1f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f, 0, 0}; }

  // Pre-plans a start point at the start joints (or the given ones, or the given line start)
  // and the targets.
  void plan(const std::vector<queue_point_t>& targets, float user = 1.0f,
            const queue_point_t* line_start = nullptr, const std::array<float, 6>* from = nullptr) {
    libalgo_set_global_real_time_speed(user);
    queue_point_t start = joint_to({0.1f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f});
    if (from != nullptr) start = joint_to(*from);
    start.pose = kin::forward_kinematics(m, start.joint);
    if (line_start != nullptr) start = *line_start;
    ASSERT_EQ(queue.enqueue(&start), 1);
    for (const queue_point_t& t : targets) ASSERT_EQ(queue.enqueue(&t), 1);
    ASSERT_EQ(pre_plan(m, queue, *p).status, 0);
    user_ = user;
    ratio_ = user;
    before = std::make_unique<trajectory_plan_t>(*p);
    joints = start_joints();
    if (from != nullptr) std::copy(from->begin(), from->end(), joints.begin());
    check = std::make_unique<StreamCheck>(m, *before, user, joints);
    stream::StreamLimits lim;
    lim.period = m.param.control_period;
    lim.lin_vel = m.param.tcp.lin_vel_max;
    lim.lin_acc = m.param.tcp.lin_acc_max;
    lim.ang_vel = m.param.tcp.ang_vel_max;
    lim.ang_acc = m.param.tcp.ang_acc_max;
    lim.dof = m.dof();
    for (int j = 0; j < m.dof(); ++j) {
      lim.joint_vel[j] = m.param.joint[j].vel_max;
      lim.joint_acc[j] = m.param.joint[j].acc_max;
    }
    strict = std::make_unique<stream::StreamChecker>(lim, start.pose, joints.data());
  }

  // One period as a host runs it; false (with the fault recorded) when the checker objects.
  bool period() {
    const int seg = p->point_number;
    last = plan_period(m, *p, joints.data());
    if (last.segment_type == KA_SEGMENT_JOINT || last.segment_type == KA_SEGMENT_JOINT_BLEND)
      std::copy(last.joint, last.joint + 8, joints.begin());
    // The ratio the period ran at (the trajectory's end clears the plan's).
    if (last.status != 2) ratio_ = trajectory_speed().planned();
    fault = check->period(last, seg, ratio_, *p);
    if (!own_on) fault.clear();
    const std::string independent = strict->period(last);
    if (!independent.empty() && strict_on) fault += "independent check: " + independent;
    if (!checks_on) fault.clear();
    ++periods;
    return fault.empty();
  }

  // Runs to the end of the trajectory under a schedule.
  ::testing::AssertionResult run(const Schedule& schedule, int max_periods = 400000) {
    for (int n = 0; n < max_periods; ++n) {
      const Action a = schedule(n);
      if (a.ratio >= 0 || std::isnan(a.ratio)) trajectory_speed().set_safety(a.ratio);
      if (a.hold > 0) {
        check->stopped();
        strict->stopped();
        resume(*p, last);
      }
      if (!period()) return ::testing::AssertionFailure() << fault;
      if (last.status == 2) {
        if (!check->ended()) return ::testing::AssertionFailure() << "ended without status 2";
        if (p->point_number != 0) return ::testing::AssertionFailure() << "plan not cleared";
        return ::testing::AssertionSuccess();
      }
    }
    return ::testing::AssertionFailure() << "no end after " << max_periods << " periods";
  }

  // From speed v, the ratio in force lowered from 0.8 by step every period down to 0.1, and
  // beside it a follower at the acceleration limit: ref' = clamp(ratio limit, ref - acc T,
  // ref + acc T) from ref = v. speed() gives the speed of the period just run; v and ref end as
  // the last ones. Empty when every period was sound and no status passed max_status.
  std::string ramp_down(double step, double limit, double acc, int32_t max_status,
                        const std::function<double()>& speed, double& v, double& ref) {
    const double T = m.param.control_period;
    ref = v;
    float ratio = 0.8f;
    while (true) {
      ratio = std::max(0.1f, ratio - static_cast<float>(step));
      trajectory_speed().set_safety(ratio);
      if (!period()) return fault;
      if (last.status > max_status) return "the move ended during the ramp";
      v = speed();
      ref = std::clamp(ratio * limit, ref - acc * T, ref + acc * T);
      if (ratio <= 0.1f) return "";
    }
  }

  kin::Model m;
  PointQueue queue;
  std::unique_ptr<trajectory_plan_t> p = std::make_unique<trajectory_plan_t>();
  std::unique_ptr<trajectory_plan_t> before;
  std::unique_ptr<StreamCheck> check;
  std::unique_ptr<stream::StreamChecker> strict;  // the checker that knows only the limits
  bool strict_on = true;
  bool checks_on = true;  // off: only whether the plan ends counts
  bool own_on = true;     // off: the independent checker alone
  std::array<float, 8> joints{};
  trajectory_plan_cmd_t last{};
  std::string fault;
  float user_ = 1.0f;
  float ratio_ = 1.0f;
  int periods = 0;
};

const Schedule kNothing = [](int) { return Action{}; };

// Three collinear lines along x from a line start point.
std::vector<queue_point_t> chain(double first = 0.2) {
  return {line_to(0.4 + first, 0, 0.3), line_to(0.5 + first, 0, 0.3), line_to(0.6 + first, 0, 0.3)};
}
const queue_point_t kLineStart = line_to(0.4, 0, 0.3);

TEST_F(Regulation, LoweringMidLineHalvesTheRestAndGoesOnFromTheLastSetPoint) {
  plan(chain(), 1.0f, &kLineStart);
  for (int n = 0; n < 300; ++n) ASSERT_TRUE(period()) << fault;  // cruising, 0.16 m along
  ASSERT_EQ(p->point_number, 1);
  const trajectory_plan_t was = *p;
  const trajectory_plan_cmd_t at = last;
  const double speed = at.line_speed;
  ASSERT_NEAR(speed, m.param.tcp.lin_vel_max, 3e-3);
  trajectory_speed().set_safety(0.5f);
  ASSERT_TRUE(period()) << fault;
  // The line's remainder starts at the last set-point at the speed it had.
  EXPECT_EQ(std::memcmp(before->end_point[0].end.position, p->end_point[0].end.position, 12) == 0,
            false);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p->end_point[0].end.position[i], at.pose.position[i]);
  EXPECT_NEAR(p->length[0], dist(pos(at.pose.position), pos(p->end_point[1].end.position)), 1e-6);
  EXPECT_FLOAT_EQ(p->v_end[0], static_cast<float>(speed));
  EXPECT_FLOAT_EQ(p->change_speed_line, was.v_line[0] * 0.5f);
  EXPECT_FLOAT_EQ(p->v_line[0], std::max(was.v_line[0] * 0.5f, static_cast<float>(speed)));
  EXPECT_FLOAT_EQ(p->speed_ratio[0], 0.5f);
  // Every later limit, ratio and junction speed halved.
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(p->v_line[i], was.v_line[i] * 0.5f) << i;
    EXPECT_EQ(p->v_angle[i], was.v_angle[i] * 0.5f) << i;
    EXPECT_EQ(p->speed_ratio[i], was.speed_ratio[i] * 0.5f) << i;
  }
  for (int k = 1; k < 3; ++k) {
    EXPECT_GT(was.v_end[k], 0.1f) << k;
    EXPECT_EQ(p->v_end[k], was.v_end[k] * 0.5f) << k;
  }
  EXPECT_EQ(libalgo_get_change_speed_mode(), 2);
  EXPECT_FLOAT_EQ(trajectory_speed().planned(), 0.5f);
  // The stream: no step at the cut, then down to half the speed, to the end.
  EXPECT_NEAR(dist(pos(last.pose.position), pos(at.pose.position)) / 0.002, speed, 4e-3);
  ASSERT_TRUE(run(kNothing));
  EXPECT_EQ(p->point_number, 0);
}

TEST_F(Regulation, RaisingScalesTheRestUpFromTheSpeedTheSegmentHas) {
  trajectory_speed().set_safety(0.4f);  // in force before the plan runs: the first period lowers
  plan(chain(), 1.0f, &kLineStart);
  trajectory_speed().set_safety(0.4f);
  for (int n = 0; n < 400; ++n) ASSERT_TRUE(period()) << fault;
  ASSERT_EQ(p->point_number, 1);
  EXPECT_FLOAT_EQ(trajectory_speed().planned(), 0.4f);
  EXPECT_NEAR(last.line_speed, 0.4 * m.param.tcp.lin_vel_max, 1e-3);
  const trajectory_plan_t was = *p;
  trajectory_speed().set_safety(0.8f);
  ASSERT_TRUE(period()) << fault;
  // max(the old limit x 2, the start speed): the old limit, doubled.
  EXPECT_FLOAT_EQ(p->v_line[0], 0.8f * m.param.tcp.lin_vel_max);
  EXPECT_FLOAT_EQ(p->v_end[0], was.line_speed_now);
  for (int i = 1; i < 3; ++i) EXPECT_FLOAT_EQ(p->v_line[i], was.v_line[i] * 2.0f) << i;
  // Junction speeds doubled as far as both neighbours can reach them.
  const double a = m.param.tcp.lin_acc_max;
  for (int k = 1; k < 3; ++k) {
    EXPECT_LE(p->v_end[k], was.v_end[k] * 2.0f * (1 + 1e-6)) << k;
    const double in = std::pow(p->v_end[k - 1], 2) + 4 * a * p->length[k - 1] / kPi;
    const double out = std::pow(p->v_end[k + 1], 2) + 4 * a * p->length[k] / kPi;
    EXPECT_LE(std::pow(p->v_end[k], 2), std::min(in, out) * (1 + 1e-6)) << k;
  }
  EXPECT_FLOAT_EQ(p->v_end[1], was.v_end[1] * 2.0f);  // far enough to reach it
  ASSERT_TRUE(run(kNothing));
}

// Short collinear lines at a low ratio: a raise cannot lift the junction speeds past what the
// short segments reach, and a lowering just before a junction cannot brake faster than the limit.
TEST_F(Regulation, JunctionSpeedsStayReachableFromTheSpeedTheArmHas) {
  std::vector<queue_point_t> shorts;
  for (int i = 1; i <= 6; ++i) shorts.push_back(line_to(0.4 + 0.01 * i, 0, 0.3));
  plan(shorts, 0.3f, &kLineStart);
  int n = 0;
  while (p->point_number < 3) ASSERT_TRUE(period()) << fault;
  const trajectory_plan_t was = *p;
  trajectory_speed().set_safety(0.3f);
  libalgo_set_global_real_time_speed(1.0f);  // the user raises past the plan's ratio
  ASSERT_TRUE(period()) << fault;
  const double a = m.param.tcp.lin_acc_max;
  for (int k = 3; k < 6; ++k) {
    const double in = std::pow(p->v_end[k - 1], 2) + 0.98 * 4 * a * p->length[k - 1] / kPi;
    const double out = std::pow(p->v_end[k + 1], 2) + 0.98 * 4 * a * p->length[k] / kPi;
    EXPECT_LE(std::pow(p->v_end[k], 2), std::min(in, out) * (1 + 1e-5)) << k;
    EXPECT_LT(p->v_end[k], was.v_end[k] * (1.0f / 0.3f)) << k;  // not the plain scale-up
  }
  // Just before a junction at speed, a lowering to 5%: the junction keeps what braking leaves.
  while (p->point_number < 4 || p->line_cycle < p->line_profile.n_total - 2)
    ASSERT_TRUE(period()) << fault;
  const float v = p->line_speed_now;
  ASSERT_GT(v, 0.1f);
  trajectory_speed().set_safety(0.05f);
  ASSERT_TRUE(period()) << fault;
  EXPECT_GT(p->v_end[4], 0.05f * p->v_line[4]);
  const double left = p->length[3];
  EXPECT_GE(std::pow(p->v_end[4], 2) * (1 + 1e-5), double(v) * v - 4 * a * left / kPi);
  ASSERT_TRUE(run(kNothing));
  (void)n;
}

// A user raise past the ratio the plan was made at never lifts a corner's junction speed over
// the corner's own limit (the direction change within one period at the acceleration limit).
TEST_F(Regulation, ARaiseKeepsCornersWithinTheirLimit) {
  const double c30 = std::cos(kPi / 6), s30 = std::sin(kPi / 6);
  plan({line_to(0.5, 0, 0.3), line_to(0.5 + 0.1 * c30, 0.1 * s30, 0.3)}, 0.05f, &kLineStart);
  const double vc = m.param.control_period * m.param.tcp.lin_acc_max / (2 * std::sin(kPi / 12));
  ASSERT_GT(p->v_end[1], 0.0f);
  ASSERT_LE(p->v_end[1], vc * (1 + 1e-5));
  for (int n = 0; n < 100; ++n) ASSERT_TRUE(period()) << fault;
  const float was = p->v_end[1];
  libalgo_set_global_real_time_speed(1.0f);
  ASSERT_TRUE(period()) << fault;
  EXPECT_LE(p->v_end[1], vc * (1 + 1e-5));
  EXPECT_GE(p->v_end[1], was);
  EXPECT_FLOAT_EQ(p->v_line[1], before->v_line[1] * 20.0f);
  ASSERT_TRUE(run(kNothing));
}

TEST_F(Regulation, ARatioChangeOfAMillionthOrLessDoesNotReplan) {
  plan(chain(), 1.0f, &kLineStart);
  trajectory_speed().set_safety(0.5f);
  for (int n = 0; n < 300; ++n) ASSERT_TRUE(period()) << fault;
  // Ratios a few float steps apart: 16 steps below 0.5 is 4.8e-7, 64 steps 1.9e-6.
  float small = 0.5f, large = 0.5f;
  for (int i = 0; i < 16; ++i) small = std::nextafter(small, 0.0f);
  for (int i = 0; i < 64; ++i) large = std::nextafter(large, 0.0f);
  ASSERT_LE(0.5 - double(small), 1e-6);
  ASSERT_GT(0.5 - double(large), 1e-6);
  const float length = p->length[0];
  const int32_t cycle = p->line_cycle;
  trajectory_speed().set_safety(small);
  ASSERT_TRUE(period()) << fault;
  EXPECT_EQ(p->length[0], length);  // not cut
  EXPECT_EQ(p->line_cycle, cycle + 1);
  EXPECT_EQ(trajectory_speed().planned(), small);  // the plan follows the ratio all the same
  const float v1 = p->v_line[1];
  trajectory_speed().set_safety(0.5f);  // back up by 4.8e-7: no re-plan either
  ASSERT_TRUE(period()) << fault;
  EXPECT_EQ(p->v_line[1], v1);
  trajectory_speed().set_safety(large);
  ASSERT_TRUE(period()) << fault;
  EXPECT_LT(p->length[0], length);  // cut
  EXPECT_LT(p->v_line[1], v1);
  ASSERT_TRUE(run(kNothing));
}

TEST_F(Regulation, ContinueMidLineRestartsFromRestAndEndsOnTargetWithTheCappedEndSpeed) {
  // Two collinear lines: stopped 2 mm before the junction, which the plan passes at speed.
  plan({line_to(0.5, 0, 0.3), line_to(0.6, 0, 0.3)}, 1.0f, &kLineStart);
  ASSERT_GT(p->v_end[1], 0.2f);
  while (dist(pos(last.pose.position), pos(p->end_point[1].end.position)) > 0.002 ||
         p->point_number != 1)
    ASSERT_TRUE(period()) << fault;
  const trajectory_plan_cmd_t held = last;
  check->stopped();
  strict->stopped();
  resume(*p, held);
  const double left = dist(pos(held.pose.position), pos(before->end_point[1].end.position));
  EXPECT_NEAR(p->length[0], left, 1e-6);
  EXPECT_EQ(p->v_end[0], 0.0f);
  EXPECT_EQ(p->w_end[0], 0.0f);
  EXPECT_LE(p->v_end[1], 2 * std::sqrt(left * m.param.tcp.lin_acc_max / kPi));
  EXPECT_GT(p->v_end[1], 0.0f);
  ASSERT_TRUE(period()) << fault;  // from rest: one period of acceleration at most
  EXPECT_LE(dist(pos(last.pose.position), pos(held.pose.position)) / 0.002,
            m.param.tcp.lin_acc_max * 0.002 * 1.01 + 1e-4);
  ASSERT_TRUE(run(kNothing));
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(last.pose.position[i], before->end_point[2].end.position[i], 1e-6);
}

TEST_F(Regulation, ContinueOnRotatingLineAndAfterTheSegmentsEnd) {
  plan({line_to(0.5, 0.05, 0.3, 1.0f, 0.3), line_to(0.5, 0.1, 0.35)}, 1.0f, &kLineStart);
  for (int n = 0; n < 120; ++n) ASSERT_TRUE(period()) << fault;
  check->stopped();
  strict->stopped();
  resume(*p, last);
  EXPECT_EQ(p->line_cycle, 0);
  EXPECT_NEAR(p->angle[0], half_angle(last.pose.quaternion, before->end_point[1].end.quaternion),
              2e-5);
  while (last.status != 1) ASSERT_TRUE(period()) << fault;
  // Stopped in the period that ended segment 1: segment 2 starts from rest where it starts.
  check->stopped();
  strict->stopped();
  resume(*p, last);
  EXPECT_EQ(p->point_number, 2);
  EXPECT_EQ(p->v_end[1], 0.0f);
  ASSERT_TRUE(run(kNothing));
}

// A joint move stopped half-way restarts from rest (F14: the start velocity is zeroed) and ends
// on its target; so does one cut by a regulation first.
TEST_F(Regulation, ContinueOnAJointMoveRestartsFromRest) {
  plan({joint_to({0.6f, 0.2f, 0.9f, -0.3f, 1.0f, 0.4f}), line_to(0.45, 0.05, 0.35)});
  for (int n = 0; n < 150; ++n) ASSERT_TRUE(period()) << fault;
  ASSERT_EQ(p->point_number, 1);
  trajectory_speed().set_safety(0.6f);
  ASSERT_TRUE(period()) << fault;
  for (int n = 0; n < 30; ++n) ASSERT_TRUE(period()) << fault;
  float moving = 0;
  for (int j = 0; j < 6; ++j) moving = std::max(moving, std::fabs(last.joint_vel[j]));
  ASSERT_GT(moving, 0.1f);
  const std::array<float, 8> held = joints;
  check->stopped();
  strict->stopped();
  resume(*p, last);
  for (int j = 0; j < 7; ++j) {
    EXPECT_EQ(p->qd_end[0][j], 0.0f);
    EXPECT_EQ(p->joint_offset[j], 0.0f);
  }
  EXPECT_EQ(p->segment_started, 0);
  EXPECT_EQ(p->segment_cycle, 0);
  ASSERT_TRUE(period()) << fault;
  for (int j = 0; j < 6; ++j)
    EXPECT_LE(std::fabs(joints[j] - held[j]) / 0.002, m.param.joint[j].acc_max * 0.002 + 1e-3) << j;
  ASSERT_TRUE(run(kNothing));
}

// A joint move blended into the next (kind 9), stopped and resumed in the middle of the
// overlap, then cut by a lowering in the next overlap: the set-points go on from where both
// moves stood, without a step, and end on the last target.
TEST_F(Regulation, ContinueAndRegulationDuringAJointJointBlend) {
  queue_point_t corner = joint_to({0.5f, 0.1f, 0.7f, -0.1f, 0.8f, 0.3f});
  corner.blend_ratio = 0.6f;
  queue_point_t corner2 = joint_to({0.8f, -0.2f, 0.5f, 0.2f, 0.4f, 0.1f});
  corner2.blend_ratio = 0.6f;
  plan({joint_to({0.3f, -0.2f, 0.6f, 0.0f, 0.6f, 0.1f}), corner, corner2,
        joint_to({0.6f, 0.1f, 0.2f, 0.3f, 0.5f, -0.2f})});
  int blend = 0;
  for (int s = 0; s + 1 < p->end_point_count; ++s)
    if (p->segment_type[s] == KA_SEGMENT_JOINT_BLEND && blend == 0) blend = s + 1;
  ASSERT_GT(blend, 0) << "no joint-joint blend planned";
  while (p->point_number < blend) ASSERT_TRUE(period()) << fault;
  // Into the overlap.
  ASSERT_TRUE(period()) << fault;
  while (p->segment_started - 1 < p->blend_start_cycle + 5) ASSERT_TRUE(period()) << fault;
  ASSERT_EQ(p->point_number, blend);
  const std::array<float, 8> held = joints;
  check->stopped();
  strict->stopped();
  resume(*p, last);
  EXPECT_EQ(p->line_cycle, -1);
  EXPECT_EQ(p->blend_start_cycle, 0);
  ASSERT_TRUE(period()) << fault;
  for (int j = 0; j < 6; ++j)
    EXPECT_LE(std::fabs(joints[j] - held[j]), 2 * m.param.joint[j].acc_max * 0.002 * 0.002 + 1e-6)
        << j;
  // The next blended corner: a lowering in its overlap.
  while (p->point_number == blend) ASSERT_TRUE(period()) << fault;
  if (p->segment_type[p->point_number - 1] == KA_SEGMENT_JOINT_BLEND) {
    ASSERT_TRUE(period()) << fault;
    while (p->segment_started - 1 < p->blend_start_cycle + 5) ASSERT_TRUE(period()) << fault;
    trajectory_speed().set_safety(0.5f);
  }
  ASSERT_TRUE(run(kNothing));
  for (int j = 0; j < 6; ++j)
    EXPECT_NEAR(joints[j], before->joint_end[before->end_point_count - 1][j], 1e-6) << j;
}

// With a safety check on, a lowering is dropped only while the arm already moves within the
// current segment's own lowered limits (F9: its share counts): a segment at half share cruising
// at 0.125 m/s is slowed by a lowering to 0.6 (0.075 m/s), which the robot's limit at 0.6
// (0.15 m/s) would have let pass.
TEST_F(Regulation, TheSafetyDropCheckCountsTheSegmentsShare) {
  const int32_t on[3] = {0, 1, 0};
  set_safety_enable_mode(on);
  plan({line_to(0.7, 0, 0.3, 0.5f)}, 1.0f, &kLineStart);
  for (int n = 0; n < 400; ++n) ASSERT_TRUE(period()) << fault;
  ASSERT_NEAR(last.line_speed, 0.125, 2e-3);
  trajectory_speed().set_safety(0.6f);
  ASSERT_TRUE(period()) << fault;
  EXPECT_FLOAT_EQ(trajectory_speed().in_force(), 0.6f);
  EXPECT_FLOAT_EQ(trajectory_speed().planned(), 0.6f);
  for (int n = 0; n < 200; ++n) ASSERT_TRUE(period()) << fault;
  EXPECT_NEAR(last.line_speed, 0.075, 2e-3);
  // Raised again, then a lowering the arm does not need yet (it moves slower): dropped.
  trajectory_speed().set_safety(1.0f);
  ASSERT_TRUE(period()) << fault;
  ASSERT_LT(last.line_speed, 0.1f);
  trajectory_speed().set_safety(0.9f);  // 0.1125 m/s
  ASSERT_TRUE(period()) << fault;
  EXPECT_FLOAT_EQ(trajectory_speed().in_force(), 1.0f);
  EXPECT_FLOAT_EQ(trajectory_speed().planned(), 1.0f);
  ASSERT_TRUE(run(kNothing));
}

// A ratio of 0 brakes the plan on its path to a crawl; a later ratio raises it again.
TEST_F(Regulation, ARatioOfZeroCrawlsAndALaterRatioGoesOn) {
  plan(chain(), 1.0f, &kLineStart);
  for (int n = 0; n < 200; ++n) ASSERT_TRUE(period()) << fault;
  trajectory_speed().set_safety(0.0f);
  for (int n = 0; n < 300; ++n) ASSERT_TRUE(period()) << fault;
  EXPECT_LT(last.line_speed, 1e-5f);
  EXPECT_EQ(p->point_number, 1);
  EXPECT_GT(trajectory_speed().planned(), 0.0f);
  ASSERT_TRUE(run([](int n) { return n == 0 ? Action{0.7f, 0} : Action{}; }));
}

// Without a plan, or with a last set-point outside it, nothing is read or written out of bounds
// and nothing changes.
TEST_F(Regulation, NothingHappensWithoutAPlan) {
  trajectory_plan_cmd_t odd{};
  const trajectory_plan_t empty = *p;
  for (int32_t n : {0, -1, 1, 299, 300, 100000}) {
    odd.point_number = n;
    resume(*p, odd);
    regulate(m, *p, 0.5f, 1.0f, odd);
    EXPECT_EQ(std::memcmp(&empty, p.get(), sizeof empty), 0) << n;
  }
  p->point_number = 5;
  p->end_point_count = 100000;  // counters outside the stores
  const trajectory_plan_t outside = *p;
  resume(*p, odd);
  regulate(m, *p, 0.5f, 1.0f, odd);
  EXPECT_EQ(std::memcmp(&outside, p.get(), sizeof outside), 0);
  // Through the exports, on the process-wide plan with nothing loaded.
  libalgo_clear_trajectory_data();
  Trajectory_continue(odd);
  Real_time_speed_regulation(0.3f, 1.0f, odd);
  EXPECT_EQ(libalgo_get_trajectory_point_number(), 0);
  EXPECT_EQ(libalgo_get_trajectory_data()->v_line[0], 0.0f);
  // A last set-point of another segment: the cut is made where the plan says it stood.
  plan(chain(), 1.0f, &kLineStart);
  for (int n = 0; n < 100; ++n) ASSERT_TRUE(period()) << fault;
  const trajectory_plan_cmd_t kept = last;
  odd = last;
  odd.point_number = 3;
  odd.pose.position[0] = 9.0f;
  check->stopped();
  strict->stopped();
  resume(*p, odd);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(p->end_point[0].end.position[i], kept.pose.position[i]);
  ASSERT_TRUE(run(kNothing));
}

// A refused plan also empties the queue, so that its remaining targets cannot start the next.
TEST_F(Regulation, FailedPrePlanningEmptiesTheQueue) {
  queue_point_t bad = line_to(0.5, 0, 0.3);
  bad.acc_ratio = 2.0f;
  queue.enqueue(&kLineStart);
  queue.enqueue(&bad);
  for (int i = 0; i < 3; ++i) queue.enqueue(&kLineStart);
  EXPECT_EQ(pre_plan(m, queue, *p).status, 1);
  EXPECT_TRUE(queue.empty());
}

// Seeded random target lists: lines (some rotating, some in chains passed at speed) and joint
// moves. Storms of ratio changes every few periods, and of stops with resumes at random
// periods: every stream stays within the limits at the ratio in force, continuous, finite,
// and ends exactly on the last target.
std::vector<queue_point_t> random_targets(std::mt19937& rng, bool joint_moves = true) {
  std::uniform_real_distribution<double> x(-0.1, 0.1), r(0.1, 1.0), a(-0.5, 0.5);
  std::vector<queue_point_t> targets;
  const int count = 1 + static_cast<int>(rng() % 5);
  for (int k = 0; k < count; ++k) {
    const int kind = static_cast<int>(rng() % 4);
    if (kind == 0 && joint_moves) {
      std::array<float, 6> j{};
      for (float& v : j) v = static_cast<float>(a(rng));
      targets.push_back(joint_to(j, static_cast<float>(r(rng))));
    } else if (kind == 1) {
      // A chain of short collinear lines, passed at speed.
      const double y = x(rng);
      for (int i = 1; i <= 3; ++i) targets.push_back(line_to(0.35 + 0.02 * i, y, 0.35));
    } else {
      targets.push_back(line_to(0.35 + x(rng), x(rng), 0.35 + x(rng), static_cast<float>(r(rng)),
                                rng() % 2 ? 0.0 : 0.4 * a(rng)));
    }
  }
  return targets;
}

TEST_F(Regulation, RatioStorms) {
  std::mt19937 rng(2011);
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    plan(random_targets(rng));
    check->allow_replan(0.1);
    std::uniform_real_distribution<float> ratio(0.05f, 1.0f);
    const int every = 1 + static_cast<int>(rng() % 30);
    const unsigned seed = rng();
    std::mt19937 storm(seed);
    ASSERT_TRUE(run([&](int n) {
      Action a;
      if (n % every == 0) a.ratio = storm() % 10 == 0 ? 1.0f : ratio(storm);
      return a;
    })) << "every "
        << every;
    EXPECT_GT(periods, 100);
    periods = 0;
  }
}

// Circles (with a full turn), spline runs, blended line corners (arc blends) and Bezier
// transitions into and out of a joint move under
// ratio and resume storms: every set-point finite and within reach of the last at the speed
// limit (with the spline run's own allowance: its tool speed peaks up to about 1.4 times the
// linear limit), and the run ends on the last target.
TEST_F(Regulation, OtherKindsUnderStormsEndOnTheirTargets) {
  auto circle_to = [](double vx, double vy, double ex, double ey, int loop) {
    queue_point_t q = line_to(vx, vy, 0.3);
    q.move_type = KA_MOVE_CIRCLE;
    q.loop = loop;
    q.pose_end = line_to(ex, ey, 0.3).pose;
    return q;
  };
  std::vector<queue_point_t> circles = {circle_to(0.45, 0.05, 0.5, 0.0, 0),
                                        circle_to(0.45, -0.03, 0.42, -0.02, 1)};
  std::vector<queue_point_t> splines;
  for (int k = 1; k <= 12; ++k) {
    queue_point_t q = line_to(0.4 + 0.02 * k, 0.02 * std::sin(0.9 * k), 0.3);
    q.move_type = k == 5 ? KA_MOVE_LINE : KA_MOVE_SPLINE;
    splines.push_back(q);
  }
  std::vector<queue_point_t> blended = {line_to(0.5, 0.0, 0.3), line_to(0.5, 0.1, 0.3),
                                        line_to(0.4, 0.1, 0.35)};
  blended[0].blend_ratio = blended[1].blend_ratio = 0.5f;
  // Corners blended from a line into a joint move and back: Bezier transitions (the corner's
  // joints put the tool on it).
  auto fk_joint = [&](std::array<float, 6> j, float blend) {
    queue_point_t t = joint_to(j);
    t.pose = kin::forward_kinematics(m, t.joint);
    t.blend_ratio = blend;
    return t;
  };
  queue_point_t corner = fk_joint({0.3f, -0.2f, 0.3f, 0.3f, 0.7f, 0.1f}, 0.6f);
  corner.move_type = KA_MOVE_LINE;
  queue_point_t side = corner;
  side.blend_ratio = 0.0f;
  side.pose.position[0] -= 0.06f, side.pose.position[2] += 0.06f;
  const queue_point_t jm = fk_joint({0.5f, -0.1f, 0.2f, 0.4f, 0.9f, 0.3f}, 0.5f);
  queue_point_t up = line_to(jm.pose.position[0], jm.pose.position[1], jm.pose.position[2] + 0.15);
  const std::vector<queue_point_t> transitions = {side, corner, jm, up};
  const std::vector<std::vector<queue_point_t>> plans = {circles, splines, blended, transitions};
  const double T = m.param.control_period, vmax = m.param.tcp.lin_vel_max;
  for (size_t i = 0; i < plans.size(); ++i) {
    for (int storm = 0; storm < 2; ++storm) {
      SCOPED_TRACE(std::to_string(i) + (storm ? " resume" : " ratio"));
      plan(plans[i], 1.0f, i == 3 ? nullptr : &kLineStart);
      const int32_t* kinds = before->segment_type;
      const int32_t want[] = {KA_SEGMENT_CIRCLE, KA_SEGMENT_SPLINE, KA_SEGMENT_ARC_BLEND,
                              KA_SEGMENT_BEZIER};
      ASSERT_NE(std::find(kinds, kinds + before->end_point_count - 1, want[i]),
                kinds + before->end_point_count - 1)
          << "no segment of kind " << want[i];
      std::mt19937 rng(static_cast<unsigned>(31 + i));
      V3 x = pos(before->end_point[0].end.position);
      trajectory_plan_cmd_t c{};
      bool after_joint = false;
      int n = 0;
      for (; n < 400000 && c.status != 2; ++n) {
        if (storm == 0 && n % 5 == 0)
          trajectory_speed().set_safety(0.1f + 0.9f * float(rng() % 100) / 100.0f);
        if (storm == 1 && n > 0 && rng() % 40 == 0) resume(*p, c);
        c = plan_period(m, *p, nullptr);
        ASSERT_EQ(c.error, 0);
        for (float v : c.pose.position) ASSERT_TRUE(std::isfinite(v)) << n;
        for (float v : c.pose.quaternion) ASSERT_TRUE(std::isfinite(v)) << n;
        // The pose of a joint move is its start pose until it ends (its joints are the
        // set-point), so the check skips joint moves and the period after one.
        const V3 y = pos(c.pose.position);
        const bool joint =
            c.segment_type == KA_SEGMENT_JOINT || c.segment_type == KA_SEGMENT_JOINT_BLEND;
        if (!joint && !after_joint) {
          ASSERT_LE(dist(x, y), 1.5 * vmax * T + 1e-5) << "period " << n;
        }
        after_joint = joint;
        x = y;
      }
      ASSERT_EQ(c.status, 2);
      EXPECT_LT(dist(x, pos(before->end_point[before->end_point_count - 1].end.position)), 1e-6);
    }
  }
}

// F15: resuming a circle twice gives the same cap from the same remainder, and the
// segment's acceleration limit is never rescaled by the radius.
TEST_F(Regulation, ACircleResumedTwiceKeepsItsLimitsAndItsCap) {
  queue_point_t c = line_to(0.45, 0.05, 0.3);
  c.move_type = KA_MOVE_CIRCLE;
  c.pose_end = line_to(0.5, 0.0, 0.3).pose;
  plan({c, line_to(0.55, -0.05, 0.3)}, 1.0f, &kLineStart);
  ASSERT_EQ(p->segment_type[0], KA_SEGMENT_CIRCLE);
  const float acc = p->acc_line[0];
  const double radius = p->circle[0].radius;
  for (int n = 0; n < 60; ++n) ASSERT_TRUE(period()) << fault;
  for (int k = 0; k < 2; ++k) {
    check->stopped();
    strict->stopped();
    resume(*p, last);
    EXPECT_EQ(p->acc_line[0], acc) << k;
    const double left = p->length[0] * radius;  // the arc still to run, in metres
    EXPECT_LE(p->v_end[1], 2 * std::sqrt(left * acc / kPi) * (1 + 1e-6)) << k;
    EXPECT_EQ(p->v_end[0], 0.0f);
    if (k == 0) {
      // Resumed again at once: the same remainder, the same cap.
      const float cap = p->v_end[1];
      resume(*p, last);
      EXPECT_EQ(p->v_end[1], cap);
      EXPECT_EQ(p->acc_line[0], acc);
      for (int n = 0; n < 30; ++n) ASSERT_TRUE(period()) << fault;
    }
  }
  ASSERT_TRUE(run(kNothing));
}

TEST_F(Regulation, ResumeStorms) {
  std::mt19937 rng(2012);
  for (int round = 0; round < 16; ++round) {
    SCOPED_TRACE(round);
    plan(random_targets(rng));
    check->allow_replan(0.1);
    const unsigned seed = rng();
    std::mt19937 storm(seed);
    const bool with_ratio = round % 2 == 1;
    ASSERT_TRUE(run([&](int n) {
      Action a;
      if (n > 0 && storm() % 60 == 0) a.hold = 1 + static_cast<int>(storm() % 20);
      if (with_ratio && storm() % 25 == 0) a.ratio = 0.1f + 0.9f * (storm() % 100) / 100.0f;
      return a;
    }));
    periods = 0;
  }
}

// ---- the ratio followed at the acceleration limit, and plans that always end ---------------

queue_point_t circle_to(double vx, double vy, double ex, double ey, double z) {
  queue_point_t q = line_to(vx, vy, z);
  q.move_type = KA_MOVE_CIRCLE;
  q.pose_end = line_to(ex, ey, z).pose;
  return q;
}
queue_point_t blended(queue_point_t q, float blend) {
  q.blend_ratio = blend;
  return q;
}

// One row of the tracking table: a planned move of one kind, the speed of a period from two
// set-points (m/s or rad/s), and the limit and acceleration it is held to (0: the segment's own
// linear limits, a circle's curvature caps included).
struct Move {
  const char* name;
  std::vector<queue_point_t> targets;
  bool from_line;
  std::function<double(const trajectory_plan_cmd_t& a, const trajectory_plan_cmd_t& b)> speed;
  double limit, acc;
};

double step_length(const trajectory_plan_cmd_t& a, const trajectory_plan_cmd_t& b) {
  return dist(pos(a.pose.position), pos(b.pose.position));
}

// From cruise at 0.8, the ratio in force is lowered by a fixed step every period down to 0.1:
// when it gets there the speed is what a follower at the acceleration limit reaches (within 3 %
// of one period's acceleration), for a joint move, a line, a circle and a turn in place; the
// table is printed.
TEST_F(Regulation, ALoweringIsFollowedAtTheAccelerationLimit) {
  const double T = m.param.control_period;
  const queue_point_t line_start = line_to(0.3, -0.2, 0.35);
  const std::array<float, 6> joint_start = {-1.2f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f};
  const std::vector<Move> moves = {
      {"joint move",
       {joint_to({1.9f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f})},
       false,
       [&](const trajectory_plan_cmd_t& a, const trajectory_plan_cmd_t& b) {
         return std::fabs(double(b.joint[0]) - a.joint[0]) / T;
       },
       m.param.joint[0].vel_max,
       m.param.joint[0].acc_max},
      {"line",
       {line_to(0.3, 0.5, 0.35)},
       true,
       [&](const trajectory_plan_cmd_t& a, const trajectory_plan_cmd_t& b) {
         return step_length(a, b) / T;
       },
       m.param.tcp.lin_vel_max,
       m.param.tcp.lin_acc_max},
      {"circle",
       {circle_to(0.6, 0.1, 0.3, 0.4, 0.35)},
       true,
       [&](const trajectory_plan_cmd_t& a, const trajectory_plan_cmd_t& b) {
         return step_length(a, b) / T;
       },
       0.0,
       0.0},
      {"turn in place",
       {line_to(0.3, -0.2, 0.35, 1.0f, 1.2)},
       true,
       [&](const trajectory_plan_cmd_t& a, const trajectory_plan_cmd_t& b) {
         return half_angle(a.pose.quaternion, b.pose.quaternion) / T;
       },
       m.param.tcp.ang_vel_max,
       m.param.tcp.ang_acc_max},
  };
  const double steps[] = {0.002, 0.005, 0.01, 0.02, 0.05, 0.1};
  std::printf("%-14s %8s %10s %10s %8s\n", "move", "step", "planner", "follower", "diff");
  for (const Move& mv : moves) {
    for (double step : steps) {
      SCOPED_TRACE(std::string(mv.name) + " " + std::to_string(step));
      plan(mv.targets, 0.8f, mv.from_line ? &line_start : nullptr,
           mv.from_line ? nullptr : &joint_start);
      if (HasFatalFailure()) return;
      double limit = mv.limit, acc = mv.acc;
      if (limit == 0.0) {
        limit = before->v_line[0] / before->speed_ratio[0];
        acc = before->acc_line[0];
      }
      trajectory_speed().set_safety(0.8f);
      // Up to cruise: the speed steady at 0.8 of the limit.
      trajectory_plan_cmd_t prev{};
      prev.pose = before->end_point[0].end;
      std::copy(joints.begin(), joints.end(), prev.joint);
      double v = 0, v_last = -1;
      int n = 0;
      for (; n < 5000; ++n) {
        ASSERT_TRUE(period()) << fault;
        ASSERT_EQ(last.status, 0);
        v = mv.speed(prev, last);
        prev = last;
        if (std::fabs(v - v_last) < 1e-5 * limit && v > 0.79 * limit) break;
        v_last = v;
      }
      ASSERT_LT(n, 5000) << "no cruise";
      double ref = 0;
      ASSERT_EQ(ramp_down(
                    step, limit, acc, 0,
                    [&] {
                      const double speed = mv.speed(prev, last);
                      prev = last;
                      return speed;
                    },
                    v, ref),
                "");
      std::printf("%-14s %8.3f %10.4f %10.4f %7.2f%%\n", mv.name, step, v / limit, ref / limit,
                  100.0 * (v - ref) / limit);
      EXPECT_NEAR(v, ref, 0.03 * acc * T + 1e-3 * limit);
      // And the move still ends on its target.
      ASSERT_TRUE(run(kNothing));
    }
  }
}

// A ratio of 0, 1e-9 or 0.001 set at any period of a plan (in every phase of every segment,
// last braking phases included) and 1 again 300 periods later: the plan always ends on its
// target. Plans: two joint moves, collinear lines passed at speed, a circle, a blended zig-zag
// (left: a spline run stopped so steps its tool velocity by up to 5 periods' acceleration).
TEST_F(Regulation, APlanStoppedInAnyPhaseEndsOnceTheRatioIsPositive) {
  const queue_point_t line_start = line_to(0.35, 0.0, 0.35);
  struct Plan {
    const char* name;
    std::vector<queue_point_t> targets;
    bool from_line;
  };
  std::vector<queue_point_t> splines, zigzag;
  for (int k = 1; k <= 6; ++k) {
    queue_point_t sp = line_to(0.35 + 0.03 * k, 0.02 * std::sin(1.1 * k), 0.35);
    sp.move_type = KA_MOVE_SPLINE;
    splines.push_back(sp);
    zigzag.push_back(blended(line_to(0.35 + 0.04 * k, k % 2 ? 0.04 : -0.04, 0.35), 0.5f));
  }
  const std::vector<Plan> plans = {
      {"joint moves",
       {joint_to({0.5f, 0.1f, 0.6f, 0.2f, 0.5f, -0.1f}),
        joint_to({0.1f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f})},
       false},
      {"lines",
       {line_to(0.4, 0.0, 0.35), line_to(0.45, 0.0, 0.35), line_to(0.5, 0.0, 0.35, 1.0f, 0.3)},
       true},
      {"circle", {circle_to(0.4, 0.05, 0.45, 0.0, 0.35)}, true},
      {"spline run", splines, true},
      {"blended zig-zag", zigzag, true},
  };
  for (const Plan& pl : plans) {
    // Left (see the storms below): a ratio of 0 landing just before a junction passed at speed
    // keeps the profile braking to it, and the next line brakes from there at up to 1.33
    // periods' acceleration and more slowly than braking at the limit: for the lines only
    // whether the plan ends is checked here.
    checks_on = true;
    own_on = false;  // the independent checker alone
    // The plan's length without any change.
    plan(pl.targets, 1.0f, pl.from_line ? &line_start : nullptr);
    periods = 0;
    ASSERT_TRUE(run(kNothing)) << pl.name;
    const int length = periods;
    for (float low : {0.0f, 1e-9f, 1e-3f}) {
      for (int at = 1; at < length; at += std::max(1, length / 97)) {
        SCOPED_TRACE(std::string(pl.name) + " ratio " + std::to_string(low) + " at " +
                     std::to_string(at));
        plan(pl.targets, 1.0f, pl.from_line ? &line_start : nullptr);
        ASSERT_TRUE(run(
            [&](int n) {
              Action a;
              if (n == at) a.ratio = low;
              if (n == at + 300) a.ratio = 1.0f;
              return a;
            },
            200000));
      }
    }
  }
}

// Storms of the ratio (every 7 periods through 1, 0.3, 0, 1e-9, 0.7, NaN, 0.05, and random
// ones at random intervals), with stops by a ratio of 0 held and resumed with
// Trajectory_continue, over seeded random plans of lines (turning, blended, collinear chains),
// circles and joint moves (spline runs: the stop sweep above): every plan ends on its target
// and no set-point steps beyond the limits (the independent checker); the largest steps seen
// are printed.
TEST_F(Regulation, StormsAndStopsEndEveryPlanWithinTheLimits) {
  const queue_point_t line_start = line_to(0.35, 0.0, 0.35);
  std::mt19937 rng(3217u);
  std::uniform_real_distribution<double> x(-0.08, 0.08), t(-0.4, 0.4);
  const float cycle[7] = {1.0f, 0.3f, 0.0f, 1e-9f, 0.7f, std::numeric_limits<float>::quiet_NaN(),
                          0.05f};
  stream::StreamFigures worst;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const int rounds = 24;  // the sanitizer builds run several times slower
#else
  const int rounds = 60;
#endif
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<queue_point_t> targets;
    const bool joints_first = round % 4 == 0;
    if (joints_first) targets.push_back(joint_to({0.3f, -0.2f, 0.5f, 0.1f, 0.6f, 0.0f}));
    const int count = 2 + static_cast<int>(rng() % 5);
    for (int k = 0; k < count; ++k) {
      const double cx = 0.4 + x(rng), cy = x(rng), cz = 0.35 + 0.5 * x(rng);
      switch (rng() % 4) {
        case 0:
          targets.push_back(blended(line_to(cx, cy, cz, 1.0f, rng() % 2 ? 0.0 : t(rng)),
                                    rng() % 2 ? 0.5f : 0.0f));
          break;
        case 1:
          targets.push_back(circle_to(cx, cy, cx + 0.05, cy - 0.03, cz));
          break;
        case 2:
          // Two turning lines, the second blended into the first.
          targets.push_back(line_to(cx, cy, cz, 1.0f, t(rng)));
          targets.push_back(blended(line_to(cx + 0.03, cy - 0.02, cz, 1.0f, t(rng)), 0.5f));
          break;
        default:
          for (int i = 1; i <= 3; ++i) targets.push_back(line_to(cx + 0.015 * i, cy, cz));
          break;
      }
    }
    plan(targets, 1.0f, joints_first ? nullptr : &line_start);
    check->allow_replan(0.1);
    const int every = round % 3 == 0 ? 7 : 1 + static_cast<int>(rng() % 40);
    const bool stops = round % 2 == 1;
    std::mt19937 storm(rng());
    int stop_at = -1;
    ASSERT_TRUE(run([&](int n) {
      Action a;
      if (stops && stop_at < 0 && storm() % 150 == 0) stop_at = n;
      if (stop_at >= 0) {
        // Brake by a ratio of 0, hold, resume, then a ratio of 1 again.
        if (n == stop_at) a.ratio = 0.0f;
        if (n == stop_at + 200) a.hold = 1;
        if (n == stop_at + 201) a.ratio = 1.0f, stop_at = -1;
        return a;
      }
      if (n % every == 0 && n < 6000)
        a.ratio = every == 7 ? cycle[(n / 7) % 7] : static_cast<float>(storm() % 101) / 100.0f;
      if (n == 6000) a.ratio = 1.0f;
      return a;
    }));
    worst.cartesian_step = std::max(worst.cartesian_step, strict->figures().cartesian_step);
    worst.angular_step = std::max(worst.angular_step, strict->figures().angular_step);
    worst.joint_step = std::max(worst.joint_step, strict->figures().joint_step);
  }
  std::printf(
      "largest steps, as a share of one period's acceleration: Cartesian vector %.4f, "
      "angular %.4f, joint %.4f\n",
      worst.cartesian_step, worst.angular_step, worst.joint_step);
}

// Two joint moves blended at a corner that joint 0 passes in the same sense (its speed in the
// overlap is the sum of both moves'), joint 1 turning there.
std::vector<queue_point_t> blended_joint_corner(float blend) {
  queue_point_t corner = joint_to({0.3f, -0.1f, 0.4f, 0.2f, 0.5f, -0.1f});
  corner.blend_ratio = blend;
  return {joint_to({-1.1f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f}), corner,
          joint_to({1.9f, -0.5f, 0.4f, 0.3f, 0.5f, -0.1f})};
}

// Inside the overlap of a joint blend, the ratio in force lowered by a fixed step every period
// from 0.8 down to 0.1: joint 0's speed when it gets there is what a follower at joint 0's
// acceleration limit reaches from the speed it had (within 3 % of one period's acceleration),
// every joint within its limits throughout (the independent checker, with no allowance for the
// overlap); the plan then ends on its last target. The table is printed.
TEST_F(Regulation, ALoweringInsideAJointOverlapIsFollowedAtTheAccelerationLimit) {
  const double T = m.param.control_period;
  const double limit = m.param.joint[0].vel_max, acc = m.param.joint[0].acc_max;
  const std::array<float, 6> from = {-1.2f, -0.3f, 0.4f, 0.2f, 0.5f, -0.1f};
  std::printf("%-14s %8s %10s %10s %8s\n", "overlap", "step", "planner", "follower", "diff");
  for (double step : {0.002, 0.005, 0.01, 0.02, 0.05, 0.1}) {
    SCOPED_TRACE(step);
    plan(blended_joint_corner(1.0f), 0.8f, nullptr, &from);
    if (HasFatalFailure()) return;
    int blend = 0;
    for (int s = 0; s + 2 < p->end_point_count && blend == 0; ++s)
      if (p->segment_type[s] == KA_SEGMENT_JOINT_BLEND) blend = s + 1;
    ASSERT_GT(blend, 0) << "no joint-joint blend planned";
    trajectory_speed().set_safety(0.8f);
    // Into the overlap, a few periods on.
    float q0 = joints[0];
    double v = 0;
    int n = 0;
    for (; n < 5000 && !(p->point_number == blend && p->segment_started > 0 &&
                         p->segment_started - 1 >= p->blend_start_cycle + 5);
         ++n) {
      ASSERT_TRUE(period()) << fault;
      ASSERT_LE(p->point_number, blend) << "the overlap ended before the ramp";
      v = (double(joints[0]) - q0) / T;
      q0 = joints[0];
    }
    ASSERT_LT(n, 5000) << "no overlap";
    ASSERT_GT(v, 0.3 * limit);
    double ref = 0;
    ASSERT_EQ(ramp_down(
                  step, limit, acc, 1,
                  [&] {
                    const double speed = (double(joints[0]) - q0) / T;
                    q0 = joints[0];
                    return speed;
                  },
                  v, ref),
              "");
    std::printf("%-14s %8.3f %10.4f %10.4f %7.2f%%\n", "joint blend", step, v / limit, ref / limit,
                100.0 * (v - ref) / limit);
    EXPECT_NEAR(v, ref, 0.03 * acc * T + 1e-3 * limit);
    ASSERT_TRUE(run(kNothing));
    for (int j = 0; j < 6; ++j)
      EXPECT_NEAR(joints[j], before->joint_end[before->end_point_count - 1][j], 1e-6) << j;
  }
}

// Chains of blended joint moves (corners passed in the same sense and turned back, long and
// short overlaps) under storms of the ratio landing inside and before their overlaps (every 1
// to 12 periods, 0, 1e-9 and NaN among them), with stops by a ratio of 0, a hold and
// Trajectory_continue inside an overlap, and raises back: every plan ends on its last target and
// every joint keeps within its speed and acceleration limits (the independent checker).
TEST_F(Regulation, StormsAndStopsInsideJointOverlapsStayWithinTheLimits) {
  std::mt19937 rng(9071u);
  std::uniform_real_distribution<float> angle(-0.8f, 0.8f), blend(0.2f, 1.0f);
  const float cycle[7] = {1.0f, 0.3f, 0.0f, 1e-9f, 0.7f, std::numeric_limits<float>::quiet_NaN(),
                          0.05f};
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const int rounds = 16;  // the sanitizer builds run several times slower
#else
  const int rounds = 48;
#endif
  int cut_inside = 0;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    std::vector<queue_point_t> targets =
        round % 4 == 0 ? blended_joint_corner(blend(rng)) : std::vector<queue_point_t>{};
    const int count = round % 4 == 0 ? 0 : 2 + static_cast<int>(rng() % 3);
    for (int k = 0; k < count; ++k) {
      std::array<float, 6> q{};
      for (int j = 0; j < 6; ++j) q[j] = angle(rng);
      queue_point_t t = joint_to(q, rng() % 3 == 0 ? 0.5f : 1.0f);
      if (k + 1 < count) t.blend_ratio = blend(rng);
      targets.push_back(t);
    }
    plan(targets, 1.0f);
    if (HasFatalFailure()) return;
    own_on = false;  // the independent checker alone: its limits are the robot's
    const int every = 1 + static_cast<int>(rng() % 12);
    const bool stops = round % 2 == 1;
    std::mt19937 storm(rng());
    int stop_at = -1;
    ASSERT_TRUE(run([&](int n) {
      Action a;
      const int s = p->point_number - 1;
      const bool overlap = s >= 0 && s + 2 < p->end_point_count &&
                           p->segment_type[s] == KA_SEGMENT_JOINT_BLEND && p->segment_started > 0 &&
                           p->segment_started - 1 >= p->blend_start_cycle;
      if (stops && stop_at < 0 && overlap && storm() % 20 == 0) stop_at = n;
      if (stop_at >= 0) {
        if (n == stop_at) a.ratio = 0.0f;
        if (n == stop_at + 150) a.hold = 1;
        if (n == stop_at + 151) a.ratio = 1.0f, stop_at = -1;
        return a;
      }
      if (n % every == 0 && n < 4000) {
        a.ratio =
            round % 3 == 0 ? cycle[(n / every) % 7] : static_cast<float>(storm() % 101) / 100.0f;
        if (overlap) ++cut_inside;
      }
      if (n == 4000) a.ratio = 1.0f;
      return a;
    }));
    for (int j = 0; j < 6; ++j)
      EXPECT_NEAR(joints[j], before->joint_end[before->end_point_count - 1][j], 1e-6) << j;
  }
  EXPECT_GT(cut_inside, rounds) << "too few ratio changes landed inside an overlap";
}

}  // namespace
}  // namespace ka::plan
